#include "client/shutdown.h"

#include "base/thread.h"
#include "log/log.h"

void ClientShutdown(int signal) {
  (void)signal;
  LogWrite("\nQuillwork Client Shutdown.\n");
  LogClose();
  v3Exit(0);
}
