#pragma once

// What every fuzz target shares: the libFuzzer entry point and a private scratch directory.
//
// A target's files live in one directory per process, made on first use under $TMPDIR (or /tmp)
// and removed when the process ends normally; nothing is written anywhere else.

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// The process's scratch directory (absolute, no trailing slash). Aborts when it cannot be made.
const std::string& FuzzScratchDir();

// FuzzScratchDir() + "/" + name.
std::string FuzzScratchPath(const char* name);

// Replaces the file at path with the bytes. Aborts when it cannot be written: a target that silently
// tested nothing would look clean.
void FuzzWriteFile(const std::string& path, const uint8_t* data, size_t size);

// Reads a whole file; empty when it is missing.
std::string FuzzReadFile(const std::string& path);

// Makes the scratch directory the current one (targets whose code writes to the current directory).
// Such targets must be given absolute corpus and artifact paths.
void FuzzEnterScratchDir();

// Installs a system interface whose sleeps return at once and whose clock stands still at a fixed
// moment (2026-01-01), so that code with settling pauses runs at fuzzing speed and deterministically.
void FuzzInstallStillClock();

// Silences the log (verbosity lowest, no console echo) so that runs are not dominated by printing.
void FuzzQuietLog();

// Aborts with a message: a broken property is a finding just like a crash.
[[noreturn]] void FuzzFail(const char* what);

#define FUZZ_CHECK(cond)                                         \
  do {                                                           \
    if (!(cond)) FuzzFail(__FILE__ ": property broken: " #cond); \
  } while (0)
