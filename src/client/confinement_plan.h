#pragma once

// How the client confines its cores: the request built from the [core] settings for each start, the
// start-up probe that says once what is in force and what is missing (and ends start-up when
// confine=require cannot be met), and the lines that say what a start could not do.

#include <cstdint>
#include <string>

#include "base/platform/core_confinement.h"
#include "steer/state_file.h"

// The environment variable of the test seam: "abi=N" caps the Landlock ABI, "fail=CALL:ERRNO" makes
// one Landlock call fail (CALL create, add or restrict; ERRNO ENOSYS, EOPNOTSUPP or EPERM). It can
// only take confinement away, which whoever sets the client's environment can do anyway.
inline constexpr const char* kConfineTestVariable = "QWK_TEST_CONFINE";
// The work directory may hold this many of the largest units before its core is stopped, unless
// work_limit_mb says otherwise: room for checkpoints and logs many times a unit's size.
inline constexpr uint64_t kWorkLimitUnits = 256;

// The work-directory limit in force.
uint64_t WorkLimitBytes();

// Applies the test seam's text to request. false (request unchanged) for text it does not read.
bool ApplyConfinementTestSeam(const char* text, ConfinementRequest* request);

// The request for coreFile ("" for the probe) from the settings and the test seam.
ConfinementRequest CoreConfinementRequest(const char* coreFile);

// "Core confinement: files, network, signals, system calls (Landlock 7, seccomp); descriptors
// closed, clean environment" for what plan puts in force.
std::string ConfinementInForceText(const ConfinementPlan& plan);
// "" when the plan has everything the settings ask for; else the pieces missing and why, as in
// "network, abstract sockets, signals (Landlock 2)".
std::string ConfinementMissingText(const ConfinementPlan& plan);

// Start-up: probes the system, logs what is in force and what is missing (level 3), or that
// confinement is off. Under confine=require with something missing, ends start-up with status -1
// after a line naming it.
void ReportCoreConfinement();

// The confinement that ReportCoreConfinement found, as entries of the steering state file:
// confine.mode (on, off or require), confine.in_force (the pieces, comma-separated),
// confine.landlock (the ABI in use) and confine.missing (what is missing and why). Empty before.
const StateEntries& ConfinementStateEntries();

// After a start with plan: logs the steps the child could not take and, for a start that failed,
// the step and its errno.
void LogConfinementStart(const ConfinementPlan& plan);
