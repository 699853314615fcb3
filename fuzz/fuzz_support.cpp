/*
 * Gives fuzz targets a per-process scratch directory, file helpers, a frozen system interface and
 * one way to fail. The first call that needs the directory's path creates it, and later calls
 * reuse that path. Failures end in FuzzFail, whose abort skips exit handlers, so the directory
 * then stays on disk.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/env.h"
#include "log/log.h"

namespace {

std::string MakeScratchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/qwk-fuzz-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern holds the real directory name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) FuzzFail("cannot make the scratch directory");
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(FuzzScratchDir(), ignored);
  });
  return pattern;
}

// 2026-01-01 00:00:00 UTC as whole seconds of the v3Time epoch (2000-01-01).
constexpr uint64_t kStillSeconds = 820540800;

// Both clocks are constant, so a measured interval is zero; starting or signalling a process
// returns -1.
class StillEnv : public Env {
 public:
  v3Time Now() override { return v3Time{kStillSeconds, 0}; }
  uint64_t MonotonicMs() override { return 0; }
  void SleepMs(uint64_t) override {}
  int StartProcess(const char*, uint64_t*, ConfinementPlan*) override { return -1; }
  uint32_t ProcessExitCode(uint64_t) override { return 0; }
  int32_t ProcessEndSignal(uint64_t) override { return 0; }
  int SignalProcess(uint64_t, int32_t) override { return -1; }
};

}  // namespace

const std::string& FuzzScratchDir() {
  // Never destroyed: the exit handler that removes the directory runs after static destructors.
  static const std::string* dir = new std::string(MakeScratchDir());
  return *dir;
}

std::string FuzzScratchPath(const char* name) { return FuzzScratchDir() + "/" + name; }

void FuzzWriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Skipped for size 0, when data may be null; opening has already left an empty file.
  if (size > 0) out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  // Tested after close, because buffered bytes may fail only when flushed.
  if (!out) FuzzFail("cannot write a scratch file");
}

std::string FuzzReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void FuzzEnterScratchDir() {
  if (::chdir(FuzzScratchDir().c_str()) != 0) FuzzFail("cannot enter the scratch directory");
}

void FuzzInstallStillClock() {
  // Static, so the pointer handed over stays valid after this function returns.
  static StillEnv env;
  SetCurrentEnv(&env);
}

void FuzzQuietLog() {
  LogSetConsoleEcho(false);
  LogSetVerbosity(kVerbosityMin);
}

void FuzzFail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::fflush(stderr);
  std::abort();
}
