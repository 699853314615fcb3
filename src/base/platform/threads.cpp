/*
 * Starts detached threads through a heap-allocated ThreadStart whose ownership passes to the new
 * thread, and wraps sleeping, the process id and immediate exit.
 */
#include "base/platform/threads.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace {

struct ThreadStart {
  void (*function)(void*);
  void* argument;
};

void* threadMain(void* raw) {
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  // Freed before the function runs, since that function may never return here.
  delete static_cast<ThreadStart*>(raw);
  start.function(start.argument);
  return nullptr;
}

}  // namespace

int SysThreadStart(uint64_t* threadId, void (*function)(void*), void* argument, uint64_t stackSize) {
  const uint64_t systemMinimum = static_cast<uint64_t>(PTHREAD_STACK_MIN);
  // pthread_attr_setstacksize rejects a size below this minimum.
  if (stackSize < systemMinimum) stackSize = systemMinimum;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return -1;
  int result = -1;
  ThreadStart* start = new (std::nothrow) ThreadStart{function, argument};
  pthread_t thread;
  if (start != nullptr && pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
      pthread_attr_setstacksize(&attr, static_cast<size_t>(stackSize)) == 0 &&
      pthread_create(&thread, &attr, threadMain, start) == 0) {
    *threadId = static_cast<uint64_t>(thread);
    result = 0;
  } else {
    // No thread took over start, so it is still owned here; it may be null.
    delete start;
  }
  pthread_attr_destroy(&attr);
  return result;
}

void SysSleepMs(uint64_t milliseconds) {
  struct timespec rest;
  rest.tv_sec = static_cast<time_t>(milliseconds / 1000);
  // 2500 ms gives 2 s and 500000000 ns.
  rest.tv_nsec = static_cast<long>((milliseconds % 1000) * 1000000);
  // An interrupted nanosleep stores the time left in rest, so the next round sleeps only the
  // remainder.
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

uint64_t SysGetPid() { return static_cast<uint64_t>(static_cast<uint32_t>(getpid())); }

void SysExitNow(int32_t status) { _exit(status); }
