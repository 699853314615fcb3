#pragma once

// Why the last exchange of the calling thread failed, kept by the exchange itself so that the caller,
// after its own "+ Could not connect ..." line, can add one line saying where and why in plain words
// and when the next try comes. The record is per thread: the autosend thread's uploads never mix
// with the work loop's fetches.

#include <cstdint>
#include <string>

enum class ExchangeFault {
  kNone,               // the last exchange succeeded, or none ran yet
  kNameNotFound,       // the host name did not resolve
  kConnectFailed,      // the connection was not made (systemError says why)
  kTimedOut,           // no byte arrived within the receive time-out
  kClosedBeforeReply,  // the server closed the connection before the first byte of a reply
  kBrokenConnection,   // the connection failed while sending or receiving (systemError says why)
  kHttpStatus,         // an HTTP server answered with a status other than 200
  kReplyShort,         // the reply ended before the packet it should hold was complete
  kOther,              // anything else (an allocation failure, a bad address text)
};

struct ExchangeFailure {
  ExchangeFault fault = ExchangeFault::kNone;
  int systemError = 0;      // errno where the system gave one, else 0
  uint32_t httpStatus = 0;  // for kHttpStatus
  uint64_t got = 0;         // reply bytes that arrived, for kReplyShort and kTimedOut
  uint64_t wanted = 0;      // reply bytes the exchange needed
  uint64_t timeoutMs = 0;   // the receive time-out in force, for kTimedOut
  std::string host;         // the server tried
  uint32_t port = 0;
};

// Forgets the calling thread's record (kNone); every exchange starts with it.
void ExchangeFailureClear();
// Records why the calling thread's exchange failed.
void ExchangeFailureNote(const ExchangeFailure& failure);
// The same for a fault that needs no further figures.
void ExchangeFailureNoteFault(ExchangeFault fault);
// Names the server of the calling thread's recorded failure.
void ExchangeFailureSetPlace(const char* host, uint32_t port);
// The calling thread's record.
ExchangeFailure ExchangeFailureLast();

// The cause in plain words, without host or port: "nothing is listening on that port (connection
// refused)", "timed out after 30 s with no reply", "a server answered with HTTP status 501; it is not
// a project server", "reply too short: 12 of 512 bytes", ...
std::string ExchangeFailureText(const ExchangeFailure& failure);

// Writes, at the default verbosity, "  <host>:<port>: <cause>; <nextTry>" for the calling thread's
// last failure (nothing when it holds none). nextTry says when the client tries again.
void LogExchangeFailure(const std::string& nextTry);

// "next try in A to B s": the wait the process-wide retry timer will sleep next (its base and the
// base plus its jitter span).
std::string NextTryAfterRetryWait();
