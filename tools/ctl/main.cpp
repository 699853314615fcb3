/*
 * Prints what RunCtlCommand gathered and ends with its exit status.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "tools/ctl/ctl_command.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string out;
  std::string err;
  const int status = RunCtlCommand(words, CtlSocketExchange, &out, &err);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  // Output that cannot be flushed, as on a full disk, turns even a success into exit status 1.
  return std::fflush(stdout) == 0 ? status : kCtlExitRefused;
}
