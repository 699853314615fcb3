// qwk-samplecore: a small molecular-dynamics core that honours the client's core contract.
#include <string>
#include <vector>

#include "base/format.h"
#include "base/thread.h"
#include "samplecore/core_options.h"
#include "samplecore/sample_core.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  samplecore::CoreOptions options;
  std::string error;
  if (samplecore::ParseCoreOptions(words, &options, &error) != 0) {
    v3Printf("qwk-samplecore: %.*s\n", static_cast<int>(error.size()), error.c_str());
    v3Printf(
        "usage: qwk-samplecore -dir <work dir> -suffix <NN> [-cleanup] [-priority n] [-cpu n]"
        " [-noassembly] [-notermcheck] [-service] [-forceasm] [-lifeline pid]\n");
    // The code relies on v3Exit not returning: the options are still the defaults, without
    // directory or suffix, and the call below would act on them.
    v3Exit(samplecore::kExitBadArguments);
  }
  // The return value of the chosen job becomes the exit code of the process.
  v3Exit(options.cleanup ? samplecore::CleanUpUnit(options) : samplecore::RunUnit(options));
}
