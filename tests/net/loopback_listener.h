#pragma once

// Raw loopback sockets for the test peers and the benchmark's server.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qwktest {

// A listening TCP socket on 127.0.0.1 with a port chosen by the system (stored in *port).
inline int ListenLoopback(uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 16);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// Writes all n bytes unless the peer goes away.
inline void SendAllBytes(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return;
    p += k;
    n -= static_cast<size_t>(k);
  }
}

// Reads one HTTP message, its header and as many body bytes as its Content-Length names (the name in
// any letter case; none without one), into *out. false when the peer goes away first.
inline bool ReadHttpMessage(int fd, std::string* out) {
  std::string data;
  char buf[65536];
  size_t headerEnd;
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
  }
  std::string header = data.substr(0, headerEnd);
  std::transform(header.begin(), header.end(), header.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  size_t bodyLength = 0;
  size_t at = header.find("content-length:");
  if (at != std::string::npos) bodyLength = std::stoul(header.substr(at + 15));
  while (data.size() < headerEnd + 4 + bodyLength) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
  }
  *out = data;
  return true;
}

}  // namespace qwktest
