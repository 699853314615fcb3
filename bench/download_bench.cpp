// Downloads of 64 MiB and of 1 MiB from a loopback HTTP server: the client's DownloadFile over each
// transport against "curl -s -o" of the same file. Both sides are timed the same way, as whole
// commands from their start to their end: the client side is this program started again with
// --fetch, which does what the client does for a core download (its log open, mirrored on the
// console, one DownloadFile) and exits. Runs are interleaved; the output file is removed before each
// run, outside its time, so both sides always write a new file. Prints rows for scripts/bench.sh (see
// bench_timing.h). Not a test: it asserts nothing and its figures depend on the machine.
//
//   qwk-bench-download [runs]                                  the rows
//   qwk-bench-download --fetch sockets|library HOST PATH OUT   one download; exit status 0 or 1

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_timing.h"
#include "config/client_settings.h"
#include "log/log.h"
#include "loopback_listener.h"
#include "net/internet_transport.h"

extern char** environ;

namespace {

constexpr size_t kLargeSize = 64u << 20;  // 64 MiB
constexpr size_t kSmallSize = 1u << 20;   // 1 MiB
// Interleaved runs per row, unless the command line names another count.
constexpr int kDefaultRuns = 9;

// Serves /large.bin and /small.bin with a Content-Length, one connection after another, and closes
// each connection after its answer.
class BodyServer {
 public:
  explicit BodyServer(const std::string& body) : body_(body) {
    listener_ = qwktest::ListenLoopback(&port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~BodyServer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  uint16_t port() const { return port_; }

 private:
  void Serve() {
    while (!stop_) {
      int c = ::accept(listener_, nullptr, nullptr);
      if (c < 0) return;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      size_t size = request.find("/small.bin") != std::string::npos ? kSmallSize : kLargeSize;
      std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
      qwktest::SendAllBytes(c, head.data(), head.size());
      qwktest::SendAllBytes(c, body_.data(), size);
      ::shutdown(c, SHUT_WR);
      while (::recv(c, buf, sizeof buf, 0) > 0) {
      }
      ::close(c);
    }
  }

  const std::string& body_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

size_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

// Runs args as a command with its standard output and error on /dev/null, in directory dir; true
// when it exits with status 0.
bool RunCommand(std::vector<std::string> args, const std::string& dir) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int Fetch(const char* transport, const char* host, const char* path, const char* out) {
  Settings().useSystemInternetSettings = std::strcmp(transport, "library") == 0 ? 1 : 0;
  LogSetConsoleEcho(true);
  LogOpen();
  int rc = DownloadFile(host, path, out);
  LogClose();
  return rc == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--fetch") == 0) return Fetch(argv[2], argv[3], argv[4], argv[5]);
  const int runs = argc > 1 ? std::atoi(argv[1]) : kDefaultRuns;
  if (runs < 1) {
    std::fprintf(stderr, "usage: %s [runs]\n", argv[0]);
    return 2;
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("qwk-bench-download-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  std::string body(kLargeSize, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 2654435761u) >> 13);
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  BodyServer server(body);
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const std::string out = dir + "/download.bin";

  struct Row {
    const char* name;
    const char* transport;
    const char* path;
    size_t size;
  };
  const Row rows[] = {
      {"download 64 MiB, sockets", "sockets", "/large.bin", kLargeSize},
      {"download 64 MiB, libcurl", "library", "/large.bin", kLargeSize},
      {"download 1 MiB, sockets", "sockets", "/small.bin", kSmallSize},
      {"download 1 MiB, libcurl", "library", "/small.bin", kSmallSize},
  };
  bool ok = true;
  for (const Row& r : rows) {
    auto project = [&] {
      return RunCommand({self, "--fetch", r.transport, host, r.path, out}, dir) && FileSize(out) == r.size;
    };
    auto anchor = [&] {
      return RunCommand({"curl", "-s", "--noproxy", "*", "-o", out, "http://" + host + r.path}, dir) &&
             FileSize(out) == r.size;
    };
    // Before every run, outside its time, the output file and the client's logs are removed, so
    // that each run writes a new file and starts a new log (as the client does once, at start-up).
    auto timed = [&](auto& run, BenchSamples* samples) {
      std::remove(out.c_str());
      std::filesystem::remove(dir + "/" + kLogFileName);
      std::filesystem::remove(dir + "/" + kLogPrevFileName);
      double t = BenchTimeOnce(run);
      if (samples != nullptr && t >= 0) samples->seconds.push_back(t);
      return t >= 0;
    };
    // One warm-up run of each, then the runs, alternating which goes first.
    BenchSamples projectTimes, anchorTimes;
    bool fine = timed(project, nullptr) && timed(anchor, nullptr);
    for (int i = 0; fine && i < runs; ++i) {
      fine = i % 2 == 0 ? timed(project, &projectTimes) && timed(anchor, &anchorTimes)
                        : timed(anchor, &anchorTimes) && timed(project, &projectTimes);
    }
    if (!fine) {
      std::fprintf(stderr, "%s: a download failed\n", r.name);
      ok = false;
      continue;
    }
    BenchPrintRow(r.name, "time", r.size, projectTimes, anchorTimes, "<=1.15");
  }
  std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
