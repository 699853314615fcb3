#pragma once

// Conditions a save can meet on the way, one per kind of step, with the reason the client names
// for each: the cases every "a failed save says why" test runs through.

#include "base/fault_file_backend.h"

namespace qwktest {

struct SaveFault {
  FaultFileBackend::Op op;
  SysResult condition;
  const char* reason;
};

inline constexpr SaveFault kSaveFaults[] = {
    {FaultFileBackend::Op::kWrite, SysResult::kNoSpace, "disk full"},
    {FaultFileBackend::Op::kOpenFresh, SysResult::kReadOnlyFs, "read-only file system"},
    {FaultFileBackend::Op::kRename, SysResult::kAccessDenied, "permission denied"},
};

}  // namespace qwktest
