#pragma once
// Child processes of the real Env: start from a command line and poll for the exit status.
#include <cstdint>

struct ConfinementPlan;

// Splits commandLine at blanks and line feeds into argv and runs the first word ("./" + word when it
// has no '/') at the lowest priority in a new session, with the standard handles inherited and the
// signal mask and the interrupt, terminate, hang-up and broken-pipe dispositions reset to default.
// With a plan the child confines itself by it before the exec (base/platform/core_confinement.h)
// and runs the program with the plan's environment; what it could not do is left in the plan.
// 0 and *pid, or -1 when the line is empty or the program cannot be run (the plan, when given, then
// holds the step that failed and its errno).
int SysProcessStart(const char* commandLine, uint64_t* pid, ConfinementPlan* plan = nullptr);
// Called with the id of a child that a signal ended, once its end is seen and before it is reaped,
// while its id cannot yet be given to another process.
using SysKilledChildHook = void (*)(uint64_t pid);
// 259 while running; the exit status once ended (128 + n for signal n), kept for later calls;
// 0xFFFFFFFF for an id that is not a child of this process. The first call that sees a child ended
// by a signal runs onKilled (when given) before reaping it. *signal (when given) gets the number of
// the signal that ended the child, 0 while it runs, when it exited by itself and for an unknown id,
// so that an exit with code 137 is never taken for a kill.
uint32_t SysProcessExitCode(uint64_t pid, SysKilledChildHook onKilled = nullptr, int32_t* signal = nullptr);
// Whether a process ended by this signal was stopped by another process (a kill, a terminate, an
// interrupt or a hang-up that it left at its default), rather than by a fault of its own or a limit.
bool SysSignalComesFromOutside(int32_t signal);
// The signal's usual name ("SIGKILL"), or nullptr for one without a name here.
const char* SysSignalName(int32_t signal);
