#pragma once
// The sample core's run: it computes the unit of its slot, or deletes the unit's files with
// "-cleanup", and returns the exit code the process ends with.
#include <string>

#include "samplecore/core_options.h"

namespace samplecore {

// Exit codes of a run (beyond the unit's own exit code and those of unit_format.h).
inline constexpr int kExitCleanedUp = 101;      // the unit's files are gone
inline constexpr int kExitStopped = 102;        // stopped by signal 2 (or its lifeline), checkpoint written
inline constexpr int kExitFilesNotFound = 116;  // no unit data file
inline constexpr int kExitFileError = 117;      // a file could not be read or written

// The unit's file names under the work directory.
std::string UnitDataPath(const CoreOptions& options);
std::string ResultsPath(const CoreOptions& options);
std::string UnitInfoPath(const CoreOptions& options);
std::string CoreLogPath(const CoreOptions& options);
std::string CheckpointPath(const CoreOptions& options);

// Computes the unit (resuming from the checkpoint when it belongs to this unit), writing progress to
// the core's log, the unit-information record, checkpoints and the results. Installs the handlers
// for signals 2 and 15, which stop the run with a checkpoint. Returns the exit code.
int RunUnit(const CoreOptions& options);

// Deletes the unit's data, results, information record and log, and the checkpoint when it belongs to
// this unit. kExitCleanedUp, or kExitFileError when a file could not be removed.
int CleanUpUnit(const CoreOptions& options);

}  // namespace samplecore
