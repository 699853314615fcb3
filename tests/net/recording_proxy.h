#pragma once

// A small HTTP proxy for tests: for each connection it reads one request with an absolute URI,
// records it, forwards it to the host and port that URI names, relays the answer (header and
// Content-Length body) and closes the connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_listener.h"

namespace qwktest {

class RecordingProxy {
 public:
  RecordingProxy() {
    listener_ = ListenLoopback(&port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RecordingProxy() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  RecordingProxy(const RecordingProxy&) = delete;
  RecordingProxy& operator=(const RecordingProxy&) = delete;

  uint16_t port() const { return port_; }
  // The request headers received (bodies left out).
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
  }

 private:
  void Handle(int client) {
    std::string request;
    if (!ReadHttpMessage(client, &request)) return;
    {
      std::lock_guard<std::mutex> g(mu_);
      requests_.push_back(request.substr(0, request.find("\r\n\r\n") + 4));
    }
    // "POST http://host:port/path HTTP/1.x"
    size_t uri = request.find("http://");
    if (uri == std::string::npos) return;
    size_t hostEnd = request.find_first_of("/ ", uri + 7);
    std::string host = request.substr(uri + 7, hostEnd - uri - 7);
    size_t colon = host.find(':');
    int port = colon == std::string::npos ? 80 : std::stoi(host.substr(colon + 1));
    std::string name = host.substr(0, colon);
    int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, name == "localhost" ? "127.0.0.1" : name.c_str(), &a.sin_addr);
    if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      SendAllBytes(server, request.data(), request.size());
      std::string response;
      if (ReadHttpMessage(server, &response)) SendAllBytes(client, response.data(), response.size());
    }
    ::close(server);
  }

  void Serve() {
    while (!stop_) {
      int c = ::accept(listener_, nullptr, nullptr);
      if (c < 0) return;
      Handle(c);
      ::close(c);
    }
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> requests_;
};

}  // namespace qwktest
