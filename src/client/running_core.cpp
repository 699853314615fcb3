#include "client/running_core.h"

RunningCore& TheRunningCore() {
  static RunningCore core;
  return core;
}
