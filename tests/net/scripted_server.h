#pragma once

// A loopback HTTP peer for tests: it accepts connections one after another on 127.0.0.1 (port chosen
// by the system), reads each request (header and Content-Length body), records it and answers with
// the next scripted reply, sent in the scripted segments.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_listener.h"

namespace qwktest {

struct ScriptedReply {
  std::vector<std::string> segments;  // written one after another
  int gapMs = 0;                      // pause between segments
  bool closeAfter = false;            // close the connection once the reply is written
  bool closeWithoutReply = false;     // close as soon as the request has arrived
};

class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<ScriptedReply> replies) : replies_(std::move(replies)) {
    listener_ = ListenLoopback(&port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedServer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    {
      std::lock_guard<std::mutex> g(mu_);
      if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
    }
    thread_.join();
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  uint16_t port() const { return port_; }
  int connections() const { return connections_; }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
  }

 private:
  void Serve() {
    size_t next = 0;
    while (!stop_ && next < replies_.size()) {
      int c = ::accept(listener_, nullptr, nullptr);
      if (c < 0) return;
      {
        std::lock_guard<std::mutex> g(mu_);
        client_ = c;
      }
      ++connections_;
      while (!stop_ && next < replies_.size()) {
        std::string request;
        if (!ReadHttpMessage(c, &request)) break;
        {
          std::lock_guard<std::mutex> g(mu_);
          requests_.push_back(request);
        }
        const ScriptedReply& r = replies_[next++];
        if (r.closeWithoutReply) break;
        bool first = true;
        for (const std::string& s : r.segments) {
          if (!first && r.gapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(r.gapMs));
          first = false;
          SendAllBytes(c, s.data(), s.size());
        }
        if (r.closeAfter) break;
      }
      {
        std::lock_guard<std::mutex> g(mu_);
        client_ = -1;
      }
      ::close(c);
    }
  }

  std::vector<ScriptedReply> replies_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mu_;
  int client_ = -1;
  std::vector<std::string> requests_;
};

// A port on 127.0.0.1 where nothing listens (bound once, then closed).
inline uint16_t UnusedLoopbackPort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

}  // namespace qwktest
