// Core bundles: arbitrary files through the checks a downloaded core passes before it may run. The
// signed-bundle check against the built-in key (VerifyCoreBundle and the explicit-key form), the
// checksum-trailer check, and UnzipCore in both verifying modes, which must never write the core of a
// bundle that fails verification.

#include <string>

#include "core/core_bundle.h"
#include "core/core_unpack.h"
#include "core/trusted_key.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (FuzzQuietLog(), true);
  (void)ready;
  static const std::string bundle = FuzzScratchPath("core.bundle");
  static const std::string core = FuzzScratchPath("QwkCore_fuzz.exe");
  static const std::string untouched = "left as it was";
  FuzzWriteFile(bundle, data, size);

  int signedOk = VerifyCoreBundle(bundle.c_str());
  int withKey = VerifyCoreBundleWithKey(bundle.c_str(), TrustedKeyBlob(), TrustedKeyBlobLength());
  FUZZ_CHECK(signedOk == withKey);
  int checksumOk = VerifyCoreChecksum(bundle.c_str());

  const int modes[] = {kUnzipSigned, kUnzipChecksummed};
  const int verified[] = {signedOk, checksumOk};
  for (int i = 0; i < 2; ++i) {
    FuzzWriteFile(core, reinterpret_cast<const uint8_t*>(untouched.data()), untouched.size());
    int rc = UnzipCore(bundle.c_str(), core.c_str(), modes[i]);
    if (verified[i] != 0) {
      FUZZ_CHECK(rc != 0);
      FUZZ_CHECK(FuzzReadFile(core) == untouched);
    }
  }
  return 0;
}
