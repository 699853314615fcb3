/*
 * Takes the time once, runs the command into two strings, then writes them to stdout and stderr
 * and turns a failed report write into its own exit status.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/status/status_command.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  v3Time now{0, 0};
  v3TimeNow(&now);
  std::string out;
  std::string err;
  const int status = RunStatusCommand(words, now, &out, &err);
  const bool written = std::fwrite(out.data(), 1, out.size(), stdout) == out.size();
  std::fwrite(err.data(), 1, err.size(), stderr);
  // fwrite may only fill the buffer, so a full disk can first show at the flush.
  if (!written || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    const int error = errno;
    std::fprintf(stderr, "qwk-status: the report could not be written: %s\n", std::strerror(error));
    return kStatusExitWriteFailed;
  }
  return status;
}
