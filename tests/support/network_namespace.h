#pragma once

// Moves the test program into a network namespace of its own, holding only the loopback interface,
// brought up. Tests that feed the client shaped or garbage replies run there, so that neither the
// client nor its peers can reach anything but each other on 127.0.0.1.

#include <errno.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace qwktest {

namespace detail {

inline std::string BringLoopbackUp() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    error = std::string("reading the flags of lo: ") + std::strerror(errno);
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0)
      error = std::string("bringing lo up: ") + std::strerror(errno);
  }
  ::close(fd);
  return error;
}

}  // namespace detail

// Enters the namespace once per process (the calling thread's namespace is what the servers and
// child processes started from it afterwards inherit; tests start them from the main thread). The
// empty text on success, else why it failed (the caller skips its test with it).
inline const std::string& EnterOwnNetworkNamespace() {
  static const std::string result = [] {
    // As root a network namespace alone; otherwise inside a user namespace of our own, which the
    // system allows a single-threaded process.
    if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      return std::string("cannot make a network namespace: ") + std::strerror(errno);
    }
    return detail::BringLoopbackUp();
  }();
  return result;
}

}  // namespace qwktest
