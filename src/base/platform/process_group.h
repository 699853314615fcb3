#pragma once

// Whole process groups: freezing and thawing a core with everything it started, and telling which
// group and session a process belongs to.

#include <cstdint>

// Stops every process of group pgid (SIGSTOP) or lets it continue (SIGCONT). 0 or -1.
int SysProcessGroupStop(int64_t pgid);
int SysProcessGroupContinue(int64_t pgid);

// The process group and the session of process pid; -1 when it cannot be told (it has ended).
int64_t SysProcessGroupOf(int64_t pid);
int64_t SysSessionOf(int64_t pid);

// The parent of process pid; -1 when it cannot be told.
int64_t SysParentOf(int64_t pid);
