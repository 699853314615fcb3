/*
 * Builds the shared request on first call, then returns that object.
 */
#include "client/client_run.h"

ClientRun& TheClientRun() {
  static ClientRun run{kModeNormal, 0, 0};
  return run;
}
