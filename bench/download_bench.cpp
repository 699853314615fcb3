// Times a 64 MiB download from a loopback HTTP server with DownloadFile (socket transport and library
// transport) against "curl -o" of the same file, and prints the figures and their ratio. Not a test:
// it asserts nothing and its figures depend on the machine.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config/client_settings.h"
#include "loopback_listener.h"
#include "net/internet_transport.h"

extern char** environ;

namespace {

constexpr size_t kFileSize = 64u << 20;  // 64 MiB
constexpr int kRuns = 3;

// Serves the same body to every request, with a Content-Length, one connection after another.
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
      std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) + "\r\n\r\n";
      qwktest::SendAllBytes(c, head.data(), head.size());
      qwktest::SendAllBytes(c, body_.data(), body_.size());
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

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

size_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

// Best of kRuns; -1 when a run failed or the file came out with the wrong size.
template <typename Run>
double Best(const std::string& out, Run run) {
  double best = 1e30;
  for (int i = 0; i < kRuns; ++i) {
    std::remove(out.c_str());
    auto start = std::chrono::steady_clock::now();
    bool ok = run();
    double t = Seconds(start);
    if (!ok || FileSize(out) != kFileSize) return -1;
    best = std::min(best, t);
  }
  return best;
}

bool RunCurl(const std::string& url, const std::string& out) {
  std::vector<std::string> args = {"curl", "-s", "--noproxy", "*", "-o", out, url};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Print(const char* name, double seconds, double reference) {
  double mib = static_cast<double>(kFileSize) / (1 << 20);
  if (seconds < 0) {
    std::printf("%-28s failed\n", name);
    return;
  }
  std::printf("%-28s %8.3f s  %8.1f MiB/s", name, seconds, mib / seconds);
  if (reference > 0) std::printf("  time ratio to curl -o: %.2f", seconds / reference);
  std::printf("\n");
}

}  // namespace

int main() {
  std::string dir = std::filesystem::temp_directory_path() / ("qwk-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string body(kFileSize, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 2654435761u) >> 13);
  BodyServer server(body);
  std::string host = "127.0.0.1:" + std::to_string(server.port());
  std::string out = dir + "/download.bin";
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");

  double curlTime = Best(out, [&] { return RunCurl("http://" + host + "/big.bin", out); });
  Settings().useSystemInternetSettings = 0;
  double socketTime = Best(out, [&] { return DownloadFile(host.c_str(), "/big.bin", out.c_str()) == 0; });
  Settings().useSystemInternetSettings = 1;
  double libraryTime = Best(out, [&] { return DownloadFile(host.c_str(), "/big.bin", out.c_str()) == 0; });

  std::printf("Download of %zu bytes from 127.0.0.1, best of %d runs each\n", kFileSize, kRuns);
  Print("curl -o", curlTime, 0);
  Print("DownloadFile (sockets)", socketTime, curlTime);
  Print("DownloadFile (libcurl)", libraryTime, curlTime);
  std::filesystem::remove_all(dir);
  return (curlTime < 0 || socketTime < 0 || libraryTime < 0) ? 1 : 0;
}
