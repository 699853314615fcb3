#pragma once

// What the client says about saving its own files (queue.dat, client.cfg) at the default verbosity:
// every failed save with its reason in plain words, the first success after a failure, and, once per
// run and directory, that saves there overwrite files in place and are not crash-safe. The lines go
// to the log and to the console, so a full disk that stops the log still shows them.

#include "base/file_save.h"

// Reports one save of path that ended with code (0 or a code of base/file_save.h) and, on success,
// the way it went. Safe to call from any thread.
void LogSaveOutcome(const char* path, int code, SaveMethod method);

// The code the last reported save of path failed with; 0 when it succeeded or none was reported.
int SaveFailureCode(const char* path);
