/*
 * Keeps one failure record per thread and turns it into log text. An exchange clears the record,
 * notes a fault and names the server; the caller then logs it before its next exchange. Noting a
 * fault replaces the whole record, host and port included, so the place has to be set afterwards.
 */
#include "net/exchange_failure.h"

#include <cstdio>

#include "base/platform/net_socket.h"
#include "log/log.h"
#include "queue/retry_backoff.h"

namespace {

thread_local ExchangeFailure tLast;

constexpr uint64_t kMsPerSecond = 1000;

// A number of seconds for a person: whole seconds, or tenths below ten seconds when not whole.
std::string SecondsNumber(uint64_t ms) {
  constexpr uint64_t kWholeSecondsFrom = 10000;
  char text[32];
  // 5000 gives "5", 7500 gives "7.5" and 12500 gives "12", the fraction being dropped from ten
  // seconds up.
  if (ms % kMsPerSecond == 0 || ms >= kWholeSecondsFrom) {
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(ms / kMsPerSecond));
  } else {
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ms) / kMsPerSecond);
  }
  return text;
}

std::string Seconds(uint64_t ms) { return SecondsNumber(ms) + " s"; }

}  // namespace

void ExchangeFailureClear() { tLast = ExchangeFailure{}; }

void ExchangeFailureNote(const ExchangeFailure& failure) { tLast = failure; }

void ExchangeFailureNoteFault(ExchangeFault fault) {
  // Starting from an empty record keeps figures of an earlier failure out of this one.
  tLast = ExchangeFailure{};
  tLast.fault = fault;
}

void ExchangeFailureSetPlace(const char* host, uint32_t port) {
  tLast.host = host != nullptr ? host : "";
  tLast.port = port;
}

ExchangeFailure ExchangeFailureLast() { return tLast; }

std::string ExchangeFailureText(const ExchangeFailure& f) {
  switch (f.fault) {
    case ExchangeFault::kNone:
      return "no failure";
    case ExchangeFault::kNameNotFound:
      return "the host name was not found";
    case ExchangeFault::kConnectFailed:
      return f.systemError != 0 ? v3NetErrorText(f.systemError) : "the connection could not be made";
    case ExchangeFault::kTimedOut:
      // With a time-out of 30000 ms this reads "timed out after 30 s waiting for the reply", or
      // "timed out after 30 s with 12 of 512 reply bytes" once 12 bytes had arrived.
      return "timed out after " + Seconds(f.timeoutMs) +
             (f.got == 0
                  ? " waiting for the reply"
                  : " with " + std::to_string(f.got) + " of " + std::to_string(f.wanted) + " reply bytes");
    case ExchangeFault::kClosedBeforeReply:
      return "the server closed the connection before it replied";
    case ExchangeFault::kBrokenConnection:
      return f.systemError != 0 ? std::string("the connection broke: ") + v3NetErrorText(f.systemError)
                                : "the connection broke";
    case ExchangeFault::kHttpStatus:
      return "a server answered with HTTP status " + std::to_string(f.httpStatus) +
             "; it is not a project server";
    case ExchangeFault::kReplyShort:
      return "reply too short: " + std::to_string(f.got) + " of " + std::to_string(f.wanted) + " bytes";
    // Leaves the switch for the general text below, which also serves a value outside the
    // enumeration.
    case ExchangeFault::kOther:
      break;
  }
  return "the exchange failed";
}

void LogExchangeFailure(const std::string& nextTry) {
  if (tLast.fault == ExchangeFault::kNone) return;
  LogLevel(3, "  %s:%u: %s; %s\n", tLast.host.c_str(), tLast.port, ExchangeFailureText(tLast).c_str(),
           nextTry.c_str());
}

std::string NextTryAfterRetryWait() {
  uint64_t least = 0;
  uint64_t most = 0;
  RetryBackoffNextWaitSpan(&least, &most);
  // The unit is written once, after the upper bound: 5000 and 7500 give "next try in 5 to 7.5 s".
  return "next try in " + SecondsNumber(least) + " to " + Seconds(most);
}
