#pragma once

// Test helpers around the reference project server (tools/server/qwk_server.py): started on free
// loopback ports in a fresh temporary directory, scripted through its control port, read through its
// journal, stopped by its process id.

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_files.h"

extern char** environ;

namespace qwktest {

// The value of a numeric key in a flat JSON text ("key": 123), or -1.
inline long long JsonNumber(const std::string& json, const std::string& key) {
  size_t at = json.find("\"" + key + "\": ");
  if (at == std::string::npos) return -1;
  return std::stoll(json.substr(at + key.size() + 4));
}

class ReferenceServer {
 public:
  // How long a stopped server may take to end; a sound one ends within a fraction of a second.
  static constexpr std::chrono::seconds kStopGrace{10};

  // Extra command-line options for the server, e.g. {"--news", "..."}.
  explicit ReferenceServer(const std::string& dir, std::vector<std::string> options = {}) : dir_(dir) {
    const char* source = std::getenv("QWK_SOURCE_DIR");
    // CTest names the source tree; run by hand, this header's own place tells it.
    std::string root =
        source != nullptr
            ? std::string(source)
            : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string();
    std::string script = root + "/tools/server/qwk_server.py";
    portFile_ = dir + "/server-ports.json";
    journal_ = dir + "/server-journal.jsonl";
    coreDir_ = dir + "/server-cores";
    std::filesystem::create_directories(coreDir_);
    std::vector<std::string> args = {"python3",   script,   "--port-file", portFile_,
                                     "--journal", journal_, "--core-dir",  coreDir_};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log = dir + "/server-output.txt";
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Wait for the listening line (the server writes it whole by renaming).
    for (int i = 0; i < 1000 && pid_ > 0; ++i) {
      std::string ports = ReadFileText(portFile_);
      if (ports.find("\"secondary\"") != std::string::npos) {
        primary_ = static_cast<int>(JsonNumber(ports, "primary"));
        secondary_ = static_cast<int>(JsonNumber(ports, "secondary"));
        results_ = static_cast<int>(JsonNumber(ports, "results"));
        control_ = static_cast<int>(JsonNumber(ports, "control"));
        break;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // SIGTERM, and SIGKILL once the server has had kStopGrace to end: a server stuck in a fault of its
  // own must not hold the test up for ever.
  ~ReferenceServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    const auto giveUp = std::chrono::steady_clock::now() + kStopGrace;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > giveUp) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ReferenceServer(const ReferenceServer&) = delete;
  ReferenceServer& operator=(const ReferenceServer&) = delete;

  bool running() const { return pid_ > 0 && primary_ > 0; }
  int primary() const { return primary_; }
  int secondary() const { return secondary_; }
  int results() const { return results_; }
  const std::string& coreDir() const { return coreDir_; }

  // Sends a control command (JSON); the server's answer.
  std::string Control(const std::string& json) { return Post(control_, "/control", json); }

  // Journal lines (one JSON object each) of requests of the given kind ("" for all).
  std::vector<std::string> Journal(const std::string& kind = "") const {
    std::vector<std::string> out;
    std::istringstream in(ReadFileText(journal_));
    std::string line;
    while (std::getline(in, line)) {
      if (kind.empty() || line.find("\"kind\": \"" + kind + "\"") != std::string::npos) out.push_back(line);
    }
    return out;
  }

 private:
  static size_t Collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
  }

  static std::string Post(int port, const std::string& path, const std::string& body) {
    std::string answer;
    CURL* c = curl_easy_init();
    std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
    curl_easy_perform(c);
    curl_easy_cleanup(c);
    return answer;
  }

  std::string dir_, portFile_, journal_, coreDir_;
  pid_t pid_ = -1;
  int primary_ = 0, secondary_ = 0, results_ = 0, control_ = 0;
};

}  // namespace qwktest
