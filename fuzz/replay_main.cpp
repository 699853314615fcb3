// Runs a fuzz target over files instead of generated inputs, so that every target doubles as a
// regression test over its seed corpus in builds without libFuzzer. Each argument is a file or a
// directory (whose regular files are run in name order). Exits 0 after running at least one file;
// a crash or a broken property aborts the process.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

int RunFile(const std::filesystem::path& path) {
  std::string bytes = FuzzReadFile(path.string());
  std::printf("%s (%zu bytes)\n", path.string().c_str(), bytes.size());
  std::fflush(stdout);
  // A copy of exactly the input's size, so that the address sanitizer sees reads past its end.
  std::vector<uint8_t> input(bytes.begin(), bytes.end());
  return LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    // Absolute, because some targets make their scratch directory the current one.
    std::filesystem::path arg = std::filesystem::absolute(argv[i]);
    if (std::filesystem::is_directory(arg)) {
      std::vector<std::filesystem::path> found;
      for (const auto& entry : std::filesystem::directory_iterator(arg)) {
        if (entry.is_regular_file()) found.push_back(entry.path());
      }
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "no input files\n");
    return 1;
  }
  for (const auto& file : files) RunFile(file);
  std::printf("%zu inputs run\n", files.size());
  return 0;
}
