#include <cstdio>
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
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  return std::fflush(stdout) == 0 ? status : 1;
}
