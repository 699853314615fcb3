#pragma once
// The core's command line as the client builds it:
//   <core> -dir <work dir> -suffix <NN> [-cleanup] [-priority <n>] [-cpu <n>] [-noassembly]
//          [-notermcheck] [-service] [-forceasm] [-lifeline <client pid>]
// Words are also split at blanks and line feeds, so "-lifeline 1234\n" may arrive as one word or two,
// with or without its line feed.
#include <cstdint>
#include <string>
#include <vector>

namespace samplecore {

// Exit code for a command line the core does not understand.
inline constexpr int kExitBadArguments = 115;
// Longest suffix accepted; the client's is two digits.
inline constexpr size_t kSuffixMaxLength = 8;

struct CoreOptions {
  std::string dir;     // ends in '/'
  std::string suffix;  // digits only
  bool cleanup = false;
  int32_t priority = 0;
  uint32_t cpu = 100;  // share of one processor in percent, 1 to 100
  bool noAssembly = false;
  bool noTermCheck = false;
  bool service = false;
  bool forceAsm = false;
  uint64_t lifeline = 0;  // 0: no lifeline given
};

// Parses the words after the program name. 0, or kExitBadArguments with *error naming the problem.
int ParseCoreOptions(const std::vector<std::string>& words, CoreOptions* options, std::string* error);

}  // namespace samplecore
