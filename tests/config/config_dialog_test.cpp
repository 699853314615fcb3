/*
 * Drives the interactive configuration dialogue with scripted answers and checks the questions it
 * prints, its result code and the settings it leaves behind. AskChoice is tested alone against a
 * table. DialogTest runs complete dialogues on prepared standard input and then compares the
 * transcript, the stored text and the loaded settings. Answers are positional, one line per
 * question, so adding, dropping or moving a question shifts the later answers in these scripts.
 * One test swaps in a pseudo-terminal to watch the echo setting, and the last ones run
 * RunConfiguration, which repeats the dialogue until the settings load or the input ends.
 */
#include "config/config_dialog.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "config/config_store.h"
#include "config_test_util.h"
#include "gtest/gtest.h"

namespace {

using config_test::ConfigDirTest;
using config_test::StdinFeed;
using config_test::StdinSaver;
using config_test::StdoutCapture;
using qwktest::CountOf;

// One call of AskChoice. A null current means that no value is stored. The result is 1 when the
// answer was accepted and 0 when it was not. The buffer is rewritten in place, so after holds the
// matched word, the current value for an empty answer, or the unchanged text of a refused one.
struct ChoiceCase {
  const char* current;
  const char* answer;
  int result;
  const char* after;
};

class AskChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(AskChoiceTest, MatchesAnswers) {
  const ChoiceCase& c = GetParam();
  char answer[kAnswerSize] = {};
  // The array starts zeroed and the copy leaves its last byte alone, so the text is terminated
  // whatever its length.
  std::strncpy(answer, c.answer, sizeof answer - 1);
  EXPECT_EQ(AskChoice(c.current, answer, "yes", "no", "end"), c.result) << c.answer;
  EXPECT_STREQ(answer, c.after) << c.answer;
}

// An answer matches when it starts with a whole word, ignoring case, or is the single first letter
// of one. So "nope" gives "no" and "yes please" gives "yes", but "ye" is neither. Leading blanks
// are not skipped, which is why " y" fails. An empty answer takes the current value without
// checking it against the words, as "whatever" shows, and is refused when there is no current
// value.
INSTANTIATE_TEST_SUITE_P(
    YesNo, AskChoiceTest,
    ::testing::Values(ChoiceCase{nullptr, "Y", 1, "yes"}, ChoiceCase{nullptr, "y", 1, "yes"},
                      ChoiceCase{nullptr, "YES", 1, "yes"}, ChoiceCase{nullptr, "yes please", 1, "yes"},
                      ChoiceCase{nullptr, "ye", 0, "ye"}, ChoiceCase{nullptr, "n", 1, "no"},
                      ChoiceCase{nullptr, "No", 1, "no"}, ChoiceCase{nullptr, "nope", 1, "no"},
                      ChoiceCase{nullptr, "x", 0, "x"}, ChoiceCase{nullptr, "", 0, ""},
                      ChoiceCase{"no", "", 1, "no"}, ChoiceCase{"whatever", "", 1, "whatever"},
                      ChoiceCase{"no", "y", 1, "yes"}, ChoiceCase{"no", " y", 0, " y"}));

// The three words start with different letters, so one letter is enough to choose: "Q" becomes "q"
// and selects "qwk".
TEST(AskChoiceWords, SingleLetterIsLoweredFirst) {
  char answer[kAnswerSize] = "Q";
  EXPECT_EQ(AskChoice(nullptr, answer, "no-pref", "qwk", "zeb", "end"), 1);
  EXPECT_STREQ(answer, "qwk");
  std::strcpy(answer, "z");
  EXPECT_EQ(AskChoice(nullptr, answer, "no-pref", "qwk", "zeb", "end"), 1);
  EXPECT_STREQ(answer, "zeb");
  std::strcpy(answer, "LOW");
  EXPECT_EQ(AskChoice(nullptr, answer, "idle", "low", "end"), 1);
  EXPECT_STREQ(answer, "low");
  // Words after "end" are never matched.
  std::strcpy(answer, "zeb");
  EXPECT_EQ(AskChoice(nullptr, answer, "qwk", "end", "zeb"), 0);
}

// Fixture for complete dialogues. A test usually stores a configuration with SetConfig, calls Run
// with one line per expected question, and then looks at the transcript and the stored values.
class DialogTest : public ConfigDirTest {
 protected:
  // Runs the dialogue on the given answers; what it printed.
  std::string Run(const std::string& input, int* result = nullptr) {
    // The input must be in place before the dialogue starts, because it begins reading at once.
    StdinFeed feed(input);
    StdoutCapture capture;
    // Null means that no status page callback is given; the last test of this file passes one.
    int rc = RunConfigDialog(nullptr);
    if (result != nullptr) *result = rc;
    return capture.Stop();
  }
  // Looks in the loaded store rather than in the file. The marker "<missing>" keeps an absent key
  // apart from a key stored with an empty value, a difference the proxy tests rely on.
  std::string Get(const char* section, const char* key) {
    const char* value = v3ConfigGet(&ClientConfig(), section, key);
    return value != nullptr ? value : "<missing>";
  }
};

TEST_F(DialogTest, FirstFormsOnAnEmptyConfiguration) {
  // The last line of the script holds the six advanced answers. "z" stores type=2 and "LOW" stores
  // priority=96. 150 lies outside 5-100 and becomes 100, "Y" and "n" store yes and no, and 7 lies
  // outside 1-4 and becomes machine 1.
  const std::string input =
      "Alice\n42\n"
      "ye\ny\n"              // asknet: "ye" is asked again
      "no\nyes\n"            // usereg, proxy
      "proxy.local\n3128\n"  // host, port
      "yes\nbob\nhunter2\n"  // credentials
      "yes\n"                // advanced gate
      "z\nLOW\n150\nY\nn\n7\n";
  int result = -1;
  std::string out = Run(input, &result);
  EXPECT_EQ(result, kConfigDialogDone);
  EXPECT_NE(out.find("User Name? "), std::string::npos);
  EXPECT_NE(out.find("Team Number? "), std::string::npos);
  // Printed twice because "ye" matches neither word; the repeat takes the "y" on the next line.
  EXPECT_EQ(CountOf(out, "Ask before fetching/sending work (yes/no)? "), 2u);
  EXPECT_NE(out.find("Use Internet Explorer Settings (yes/no)? "), std::string::npos);
  EXPECT_NE(out.find("Use proxy (yes/no)? "), std::string::npos);
  EXPECT_NE(out.find("Proxy Name? "), std::string::npos);
  EXPECT_NE(out.find("Proxy Port? "), std::string::npos);
  EXPECT_NE(out.find("Use username & password with proxy (yes/no)? "), std::string::npos);
  EXPECT_NE(out.find("Proxy Username? "), std::string::npos);
  EXPECT_NE(out.find("Proxy Password? "), std::string::npos);
  // Even with nothing stored, the gate and several advanced questions show a default in brackets.
  EXPECT_NE(out.find("Change advanced options [no] (yes/no)? "), std::string::npos);
  EXPECT_NE(out.find("Core Type [no-pref] (no-pref/qwk/zeb)? "), std::string::npos);
  EXPECT_NE(out.find("Core Priority [idle] (idle/low)? "), std::string::npos);
  EXPECT_NE(out.find("CPU usage requested (5-100)? "), std::string::npos);
  EXPECT_NE(out.find("Disable highly optimized assembly code [no] (no/yes)? "), std::string::npos);
  EXPECT_NE(out.find("Ignore deadline information (mainly useful if\n system clock frequently has errors)? "
                     "[no] (no/yes)? "),
            std::string::npos);
  EXPECT_NE(out.find("Machine ID (1-4) [1]? "), std::string::npos);
  // The password was typed in this run, yet the dialogue must not print it back.
  EXPECT_EQ(out.find("hunter2"), std::string::npos);

  // New keys go to the end of their section, and sections stand in the order they were first
  // needed. That is why machineid, the last answer of all, still appears in the first section,
  // behind asknet.
  EXPECT_EQ(Config(),
            "[settings]\nusername=Alice\nteam=42\nasknet=yes\nmachineid=1\n\n"
            "[http]\nusereg=no\nactive=yes\nhost=proxy.local\nport=3128\nusepasswd=yes\nproxy_name=bob\n"
            "proxy_passwd=hunter2\n\n"
            "[clienttype]\ntype=2\n\n"
            "[core]\npriority=96\ncpuusage=100\ndisableassembly=yes\nignoredeadlines=no\n\n");
  // The answer "no" to usereg must have reached the loaded settings too, not just the text.
  EXPECT_EQ(Settings().useSystemInternetSettings, 0u);
}

TEST_F(DialogTest, SecondFormsShowStoredValuesAndEnterKeepsThem) {
  // The section settings2 starts with the name of another section. Store lookups match by prefix,
  // so it is here to show that the dialogue leaves it alone.
  SetConfig(
      "[settings]\nusername=Anonymous\nteam=0\nasknet=no\n\n"
      "[http]\nactive=yes\nhost=proxy\nport=8080\nusereg=no\nusepasswd=no\n\n"
      "[clienttype]\ntype=1\n\n"
      "[core]\npriority=96\ncpuusage=50\ndisableassembly=no\nignoredeadlines=yes\n\n"
      "[settings2]\nx=1\n\n");
  const std::string before = Config();
  // Eight empty lines answer the user name, team, asking, system settings, proxy, host, port and
  // credentials questions. After "yes" at the gate, six more keep the advanced values.
  std::string out = Run("\n\n\n\n\n\n\n\nyes\n\n\n\n\n\n\n");
  EXPECT_NE(out.find("User name [Anonymous]? "), std::string::npos);
  // The wording with a stored value differs in small ways from the first form: no blank before
  // this bracket, no yes/no hint in the credentials question, and "Client Type" in place of "Core
  // Type". The tests compare these texts exactly.
  EXPECT_NE(out.find("Team Number[0]? "), std::string::npos);
  EXPECT_NE(out.find("Ask before fetching/sending work [no] (yes/no)? "), std::string::npos);
  EXPECT_NE(out.find("Use Internet Explorer Settings [no] (yes/no)? "), std::string::npos);
  EXPECT_NE(out.find("Use proxy [yes] (yes/no)? "), std::string::npos);
  EXPECT_NE(out.find("Proxy Name [proxy]? "), std::string::npos);
  EXPECT_NE(out.find("Proxy Port [8080]? "), std::string::npos);
  EXPECT_NE(out.find("Use username & password with proxy [no]? "), std::string::npos);
  EXPECT_NE(out.find("Client Type [qwk] (no-pref/qwk/zeb)? "), std::string::npos);
  EXPECT_NE(out.find("Core Priority [low] (idle/low)? "), std::string::npos);
  EXPECT_NE(out.find("CPU usage requested [50]? "), std::string::npos);
  EXPECT_NE(out.find("Disable highly optimized assembly code [no] (no/yes)? "), std::string::npos);
  EXPECT_NE(out.find("system clock frequently has errors)? [yes] (no/yes)? "), std::string::npos);
  EXPECT_NE(out.find("Machine ID (1-4) [1]? "), std::string::npos);
  // No machineid was stored, and Enter at the Machine ID question must not add the default 1 it
  // displays.
  EXPECT_EQ(Config(), before);
}

// Answers that reach the advanced questions at once: usereg=yes ends the network questions.
constexpr const char* kQuickConfig =
    "[settings]\nusername=u\nteam=1\nasknet=no\nmachineid=2\n\n[http]\nusereg=yes\n\n"
    "[clienttype]\ntype=1\n\n[core]\npriority=96\n\n";
// Keeps the user name, team, asking and system settings, so that the next line of input answers
// the gate.
constexpr const char* kToTheAdvancedGate = "\n\n\n\n";

// One advanced answer and the value it must leave in the store. The input ends right after the
// answers given here, so each case also requires that an answer is kept when the later questions
// get none.
struct AdvancedCase {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  const char* answers;  // after the gate's "yes"
  const char* section;
  const char* key;
  const char* stored;
};

// DialogTest already derives from ::testing::Test, so just the parameter interface is added;
// TestWithParam would bring in a second Test base.
class AdvancedAnswerTest : public DialogTest, public ::testing::WithParamInterface<AdvancedCase> {};

TEST_P(AdvancedAnswerTest, StoresTheAnswer) {
  SetConfig(kQuickConfig);
  std::string out = Run(std::string(kToTheAdvancedGate) + "yes\n" + GetParam().answers);
  EXPECT_EQ(Get(GetParam().section, GetParam().key), GetParam().stored) << out;
}

// Each leading empty line passes one question, so the five in Machine7 lead to the sixth, the
// machine ID. Out of range, 4 and 150 both become 100, and machine 7 becomes 1 rather than staying
// at the stored 2. "50abc" is stored as typed. Enter keeps a stored value, but with no
// disableassembly stored it writes the displayed default "no".
INSTANTIATE_TEST_SUITE_P(
    Advanced, AdvancedAnswerTest,
    ::testing::Values(AdvancedCase{"TypeZ", "z\n", "clienttype", "type", "2"},
                      AdvancedCase{"TypeQ", "Q\n", "clienttype", "type", "1"},
                      AdvancedCase{"TypeEnterKeeps", "\n", "clienttype", "type", "1"},
                      AdvancedCase{"TypeNoPref", "no-pref\n", "clienttype", "type", "0"},
                      AdvancedCase{"PriorityEnterKeeps", "\n\n", "core", "priority", "96"},
                      AdvancedCase{"PriorityLow", "\nLOW\n", "core", "priority", "96"},
                      AdvancedCase{"PriorityIdle", "\ni\n", "core", "priority", "0"},
                      AdvancedCase{"Cpu4", "\n\n4\n", "core", "cpuusage", "100"},
                      AdvancedCase{"Cpu150", "\n\n150\n", "core", "cpuusage", "100"},
                      AdvancedCase{"Cpu50abc", "\n\n50abc\n", "core", "cpuusage", "50abc"},
                      AdvancedCase{"AssemblyYes", "\n\n\nyes\n", "core", "disableassembly", "yes"},
                      AdvancedCase{"AssemblyEnterStoresNo", "\n\n\n\n", "core", "disableassembly", "no"},
                      AdvancedCase{"DeadlinesY", "\n\n\n\nY\n", "core", "ignoredeadlines", "yes"},
                      AdvancedCase{"Machine7", "\n\n\n\n\n7\n", "settings", "machineid", "1"},
                      AdvancedCase{"Machine3", "\n\n\n\n\n3\n", "settings", "machineid", "3"},
                      AdvancedCase{"MachineEnterKeeps", "\n\n\n\n\n\n", "settings", "machineid", "2"}),
    [](const ::testing::TestParamInfo<AdvancedCase>& info) { return info.param.name; });

// With no type stored, the first question uses the "Core Type" wording. The refused "foo" brings
// the question back as "Client Type", still showing no-pref, and "zeb" then stores 2.
TEST_F(DialogTest, UnmatchedClientTypeIsAskedAgainInTheSecondForm) {
  SetConfig("[settings]\nusername=u\nteam=1\nasknet=no\n\n[http]\nusereg=yes\n\n");
  std::string out = Run(std::string(kToTheAdvancedGate) + "yes\nfoo\nzeb\n");
  EXPECT_NE(out.find("Core Type [no-pref] (no-pref/qwk/zeb)? "), std::string::npos);
  EXPECT_NE(out.find("Client Type [no-pref] (no-pref/qwk/zeb)? "), std::string::npos);
  EXPECT_EQ(Get("clienttype", "type"), "2");
}

TEST_F(DialogTest, NoAtTheGateChangesNoAdvancedSetting) {
  SetConfig(kQuickConfig);
  const std::string before = Config();
  // The "z" and "LOW" after the refusal would change the type and the priority if any advanced
  // question still read them.
  std::string out = Run(std::string(kToTheAdvancedGate) + "n\nz\nLOW\n");
  EXPECT_EQ(out.find("Core Type"), std::string::npos);
  EXPECT_EQ(out.find("Client Type"), std::string::npos);
  EXPECT_EQ(Config(), before);
  EXPECT_EQ(Settings().useSystemInternetSettings, 1u);
}

// The byte 0x9b is the one-byte form of ESC [, so filtering ESC alone would let it through. Its
// literal is split because a hex escape takes in every hex digit that follows, and the 1 of "1m"
// would become part of it.
TEST_F(DialogTest, StoredValuesAreShownWithTheirControlsVisible) {
  // client.cfg may be written by the service's own user: its values never reach a terminal raw.
  SetConfig(
      "[settings]\nusername=\x1b]0;owned\x07\nteam=\x1b[2J\nasknet=\x9b"
      "1m\n\n"
      "[http]\nactive=yes\nhost=\x1b[8m\nport=8080\nusereg=no\nusepasswd=no\n\n");
  const std::string out = Run("\n\n\n\n\n\n\n\nno\n");
  // The doubled backslash makes this the four printed characters \x1b, not the control byte.
  EXPECT_NE(out.find("User name [\\x1b]0;owned\\x07]? "), std::string::npos) << out;
  EXPECT_NE(out.find("Team Number[\\x1b[2J]? "), std::string::npos) << out;
  EXPECT_NE(out.find("Ask before fetching/sending work [\\x9b1"), std::string::npos) << out;
  EXPECT_NE(out.find("[\\x1b[8m]"), std::string::npos) << out;
  // Searches the complete transcript, so a raw control byte printed outside the questions checked
  // above fails as well.
  for (const char control : {'\x1b', '\x07', '\x9b'}) EXPECT_EQ(out.find(control), std::string::npos);
}

// The 37 characters beyond the limit must be dropped together with their line. If they were left
// in the input, they would answer the team question and team would no longer be 1.
TEST_F(DialogTest, LongUserNameKeepsItsFirst63Characters) {
  SetConfig(kQuickConfig);
  const std::string name(100, 'n');
  Run(name + "\n\n\n\n\n");
  EXPECT_EQ(Get("settings", "username"), std::string(63, 'n'));
  EXPECT_EQ(Get("settings", "team"), "1");
}

// Input with CR LF line ends must store the same values as input with bare line feeds. The final
// check covers the whole configuration, not just the two answers.
TEST_F(DialogTest, AnswersEndingInCarriageReturnKeepNoneOfIt) {
  SetConfig(kQuickConfig);
  Run("Bob\r\n12\r\n\n\n\n");
  EXPECT_EQ(Get("settings", "username"), "Bob");
  EXPECT_EQ(Get("settings", "team"), "12");
  EXPECT_EQ(Config().find('\r'), std::string::npos);
}

TEST_F(DialogTest, EmptyProxyUserWithNoneStoredSkipsThePassword) {
  SetConfig("[settings]\nusername=u\nteam=1\nasknet=no\n\n[http]\nusereg=no\nactive=yes\nhost=h\nport=1\n\n");
  // Seven empty lines lead to the credentials question. "yes" asks for a proxy user, the empty
  // line gives none, and "no" must then already be the answer to the gate.
  std::string out = Run("\n\n\n\n\n\n\nyes\n\nno\n");
  EXPECT_NE(out.find("Proxy Username? "), std::string::npos);
  EXPECT_EQ(out.find("Proxy Password? "), std::string::npos);
  // The password is stored as empty although it was not asked for, while no proxy_name key is
  // created at all.
  EXPECT_EQ(Get("http", "proxy_passwd"), "");
  EXPECT_EQ(Get("http", "proxy_name"), "<missing>");
}

TEST_F(DialogTest, StoredProxyUserAsksForPasswordAndEmptyReplacesIt) {
  SetConfig(
      "[settings]\nusername=u\nteam=1\nasknet=no\n\n"
      "[http]\nusereg=no\nactive=yes\nhost=h\nport=1\nusepasswd=yes\nproxy_name=bob\nproxy_passwd=old\n\n");
  // The ninth empty line keeps the user bob, the tenth answers the password question. Enter does
  // not keep the old password there: it is replaced by an empty one.
  std::string out = Run("\n\n\n\n\n\n\n\n\n\nno\n");
  EXPECT_NE(out.find("Proxy Username [bob]? "), std::string::npos);
  EXPECT_NE(out.find("Proxy Password? "), std::string::npos);
  // Unlike the user name, a stored password is not shown in its question.
  EXPECT_EQ(out.find("old"), std::string::npos);
  EXPECT_EQ(Get("http", "proxy_passwd"), "");
}

// Reads from fd until text has come; false at the end of input or when nothing came for a long time.
bool ReadUntil(int fd, const std::string& text, std::string* seen) {
  // Applies to each wait on its own and starts again after every chunk, so it limits silence, not
  // the total time.
  constexpr int kQuietLimitMs = 10000;
  char chunk[512];
  // Searches everything gathered so far, so a text split over two reads is still found.
  while (seen->find(text) == std::string::npos) {
    pollfd ready{fd, POLLIN, 0};
    // Both a timeout (0) and an error (-1) end the wait here.
    if (poll(&ready, 1, kQuietLimitMs) != 1) return false;
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) return false;
    seen->append(chunk, static_cast<size_t>(got));
  }
  return true;
}

bool EchoOn(int terminal) {
  termios settings{};
  return tcgetattr(terminal, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
}

TEST_F(DialogTest, PasswordPromptAppearsOnlyOnceEchoIsOff) {
  // Keys typed the moment the password question shows must not be echoed: the echo is off before
  // the question is printed. The question is held up in a full pipe while the test looks at the
  // terminal's echo setting.
  constexpr auto kEchoWait = std::chrono::seconds(5);
  SetConfig(
      "[settings]\nusername=u\nteam=1\nasknet=no\n\n"
      "[http]\nusereg=no\nactive=yes\nhost=h\nport=1\nusepasswd=yes\nproxy_name=bob\n\n");
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  // The slave end can be opened only after grantpt and unlockpt.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  StdinSaver stdinSaver;
  // The dialogue must read from a real terminal here, because a pipe has no echo setting to switch
  // off.
  ASSERT_EQ(dup2(slave, STDIN_FILENO), STDIN_FILENO);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  // A small pipe needs little text to fill. The kernel may round the size, so the real capacity is
  // read back and used below.
  fcntl(out[1], F_SETPIPE_SZ, 4096);
  const int capacity = fcntl(out[1], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  // Text still buffered belongs to the old standard output and must leave before descriptor 1
  // becomes the pipe.
  std::fflush(stdout);
  const int savedStdout = dup(STDOUT_FILENO);
  ASSERT_EQ(dup2(out[1], STDOUT_FILENO), STDOUT_FILENO);

  // User name, team, asking, system settings, proxy, host, port, proxy credentials.
  const std::string answers = "\n\n\n\n\n\n\n\n";
  // The terminal holds these lines until the dialogue reads them, so they can be written before it
  // starts.
  ASSERT_EQ(write(master, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
  // Needs a thread of its own: the dialogue will block while printing into the full pipe, and this
  // thread has to watch the terminal meanwhile.
  std::thread dialog([] { RunConfigDialog(nullptr); });
  std::string seen;
  const bool asked = ReadUntil(out[0], "Proxy Username [bob]? ", &seen);
  bool echoWasOff = false;
  if (asked) {
    // Nothing more comes until the user name is answered: fill the pipe, then answer.
    const std::string filler(static_cast<size_t>(capacity), '.');
    // ReadUntil has just emptied the pipe, so exactly this many bytes fit without blocking. The
    // password question, printed next, then has to wait until the pipe is read again.
    ASSERT_EQ(write(out[1], filler.data(), filler.size()), capacity);
    ASSERT_EQ(write(master, "\n", 1), 1);
    const auto end = std::chrono::steady_clock::now() + kEchoWait;
    // A dialogue that printed the question before switching the echo off would be stuck in that
    // print with the echo still on, and this loop would run out after five seconds.
    while (!echoWasOff && std::chrono::steady_clock::now() < end) {
      // On Linux the master end reports the same terminal settings that the dialogue changes
      // through its standard input.
      echoWasOff = !EchoOn(master);
      if (!echoWasOff) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::string rest;
  // Reading away the filler frees the pipe and lets the waiting question through.
  const bool prompted = asked && ReadUntil(out[0], "Proxy Password? ", &rest);
  // "secret" answers the password question and "no" the advanced gate, which ends the dialogue so
  // that join can return.
  const std::string typed = "secret\nno\n";
  ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  dialog.join();
  // Descriptor 1 is still the pipe here, so leftover dialogue text does not end up in the real
  // output.
  std::fflush(stdout);
  dup2(savedStdout, STDOUT_FILENO);
  close(savedStdout);
  close(out[0]);
  close(out[1]);
  close(slave);
  close(master);

  // These checks wait until standard output is restored, so that their messages appear where the
  // test's output belongs.
  EXPECT_TRUE(asked) << seen;
  EXPECT_TRUE(prompted) << rest;
  EXPECT_TRUE(echoWasOff) << "the password question was printed while the terminal still echoed";
  EXPECT_EQ(Get("http", "proxy_passwd"), "secret");
}

TEST_F(DialogTest, UseRegistrySettingsEndsTheNetworkQuestions) {
  SetConfig("[settings]\nusername=u\nteam=1\nasknet=no\n\n");
  // The fourth answer, "yes", selects the system settings, so the next line, "no", must already
  // meet the gate.
  std::string out = Run("\n\n\nyes\nno\n");
  EXPECT_EQ(out.find("Use proxy"), std::string::npos);
  EXPECT_EQ(Get("http", "usereg"), "yes");
  EXPECT_EQ(Settings().useSystemInternetSettings, 1u);
}

TEST_F(DialogTest, EndOfInputKeepsValuesAndNeverLoops) {
  int result = -1;
  // Input ends at a choice question that has no current value: it is not asked again.
  std::string out = Run("Alice\n\nye\n", &result);
  EXPECT_EQ(result, kConfigDialogInputEnded);
  EXPECT_EQ(CountOf(out, "Ask before fetching/sending work (yes/no)? "), 2u);
  EXPECT_EQ(out.find("Use Internet Explorer Settings"), std::string::npos);
  EXPECT_NE(out.find("End of input"), std::string::npos);
  // The empty team answer had no stored value to keep and adds no key. The refused "ye" leaves no
  // asknet either.
  EXPECT_EQ(Config(), "[settings]\nusername=Alice\n\n");

  // No input at all on an existing configuration: it stays as it was.
  SetConfig(kQuickConfig);
  out = Run("", &result);
  EXPECT_EQ(result, kConfigDialogInputEnded);
  EXPECT_EQ(Config(), kQuickConfig);
}

int FailingSource(char*) { return -1; }
// Returns 0 for success. The text is read as hexadecimal, so "ABC" becomes user ID 0xABC, which is
// 2748.
int GoodSource(char* text) {
  std::strcpy(text, "ABC");
  return 0;
}

TEST_F(DialogTest, ConfigurationGivesUpWhenInputEndsWithoutUsableSettings) {
  StdinFeed feed("");
  StdoutCapture capture;
  // Log lines show up in the captured output only while the console echo is on; it is switched off
  // again afterwards.
  LogSetConsoleEcho(true);
  // No client.cfg and no input: the settings cannot be loaded, and nothing more can be asked.
  EXPECT_EQ(RunConfiguration(GoodSource, nullptr), -1);
  LogSetConsoleEcho(false);
  std::string out = capture.Stop();
  // A single heading shows that no second round starts once the input has ended.
  EXPECT_EQ(CountOf(out, "Configuring Quillwork...\n\n"), 1u);
  EXPECT_NE(
      out.find(
          "No usable configuration and no more input to ask for one. Fix client.cfg or run qwk3 -config"),
      std::string::npos)
      << out;
}

TEST_F(DialogTest, ConfigurationEndsOnceTheSettingsLoad) {
  ASSERT_EQ(WriteDefaultSettings(), 0);
  // On the default settings one round takes six lines: user name, team, asking, system settings,
  // proxy and the gate.
  StdinFeed feed("Alice\n7\n\n\n\n\n");
  StdoutCapture capture;
  EXPECT_EQ(RunConfiguration(GoodSource, nullptr), 0);
  capture.Stop();
  EXPECT_EQ(Settings().userId, 0xABCu);
  EXPECT_EQ(Get("settings", "username"), "Alice");
}

TEST_F(DialogTest, ConfigurationRepeatsWhileInputLasts) {
  ASSERT_EQ(WriteDefaultSettings(), 0);
  // Each round answers every question; the settings never load (no user ID), so rounds repeat until
  // the input ends.
  const std::string round = "\n\n\n\n\n\n";
  StdinFeed feed(round + round);
  StdoutCapture capture;
  LogSetConsoleEcho(true);
  EXPECT_EQ(RunConfiguration(FailingSource, nullptr), -1);
  LogSetConsoleEcho(false);
  // Two complete rounds use up the input. The third prints its heading before it finds the input
  // ended.
  EXPECT_EQ(CountOf(capture.Stop(), "Configuring Quillwork...\n\n"), 3u);
}

// The callback takes no argument that could carry a counter, so the count lives outside the test,
// which resets it before use.
int statusPages = 0;
int CountStatusPage() { return ++statusPages; }

TEST_F(DialogTest, WritesTheStatusPageAndLeavesTheStoreLoaded) {
  SetConfig(kQuickConfig);
  statusPages = 0;
  StdinFeed feed("Bea\n\n\n\n\n");
  StdoutCapture capture;
  EXPECT_EQ(RunConfigDialog(CountStatusPage), kConfigDialogDone);
  capture.Stop();
  EXPECT_EQ(statusPages, 1);
  // The lookup happens after the dialogue has returned, so the store must still be loaded with the
  // new name.
  EXPECT_EQ(Get("settings", "username"), "Bea");
}

}  // namespace
