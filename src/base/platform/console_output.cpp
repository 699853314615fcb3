#include "base/platform/console_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Serialises the switch to /dev/null, so that two threads failing at once redirect only once.
std::mutex redirectLock;

// Points descriptors 1 and 2 at /dev/null. Standard error may be the same broken pipe (a console
// that went away takes both), and cores inherit both.
void RedirectToNull() {
  std::lock_guard<std::mutex> hold(redirectLock);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  dup2(null, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  close(null);
}

bool DescriptorOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

std::atomic<ConsoleLinePrefix> linePrefix{nullptr};
// Guards atLineStart, so that the writes of several threads are prefixed as one stream.
std::mutex prefixLock;
bool atLineStart = true;

void writeAll(const char* text, size_t length) {
  while (length > 0) {
    ssize_t written = write(STDOUT_FILENO, text, length);
    if (written > 0) {
      text += written;
      length -= static_cast<size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno == EPIPE) RedirectToNull();
    return;  // the rest is dropped
  }
}

}  // namespace

void ConsoleSetLinePrefix(ConsoleLinePrefix prefix) { linePrefix.store(prefix); }

bool ConsoleIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  uintmax_t device = 0;
  uintmax_t inode = 0;
  char rest = 0;
  if (std::sscanf(stream, "%ju:%ju%c", &device, &inode, &rest) != 2) return false;
  struct stat facts {};
  if (fstat(STDOUT_FILENO, &facts) != 0) return false;
  return static_cast<uintmax_t>(facts.st_dev) == device && static_cast<uintmax_t>(facts.st_ino) == inode;
}

void ConsoleIgnoreBrokenPipe() { signal(SIGPIPE, SIG_IGN); }

void ConsoleReserveStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (DescriptorOpen(fd)) continue;
    // The lowest free descriptor is the closed one; no close-on-exec, cores inherit it.
    int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

void ConsoleWrite(const char* text, size_t length) {
  if (text == nullptr) return;
  const ConsoleLinePrefix prefix = linePrefix.load();
  if (prefix == nullptr) {
    writeAll(text, length);
    return;
  }
  std::lock_guard<std::mutex> hold(prefixLock);
  while (length > 0) {
    const char* end = static_cast<const char*>(std::memchr(text, '\n', length));
    const size_t piece = end != nullptr ? static_cast<size_t>(end - text) + 1 : length;
    if (atLineStart) {
      const char* mark = prefix(text, piece);
      writeAll(mark, std::strlen(mark));
    }
    writeAll(text, piece);
    atLineStart = end != nullptr;
    text += piece;
    length -= piece;
  }
}

void ConsoleFlush() {
  if (std::fflush(stdout) != 0 && errno == EPIPE) {
    RedirectToNull();
    std::fflush(stdout);  // what was still buffered goes to /dev/null
  }
  std::clearerr(stdout);
}
