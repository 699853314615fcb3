// Whole server exchanges as the client runs them, against a loopback peer that answers with the
// input: the work fetch (assignment reply, then the work server's reply header and payload), the
// user-ID request and the results upload with its acknowledgement. This reaches what the packet
// decoders alone do not: the payload size checks, the kept connection and the slot the unit goes to.
//
// The peer is a thread listening on 127.0.0.1 (port chosen by the system) that [servers] primary and
// secondary point at. It reads each request whole, sends the next scripted response, closes its
// sending side and waits for the client to close. The work-server address of the assignment reply and
// the results address of the upload are 127.0.0.1 whatever the input says, so nothing ever leaves
// the machine.
//
// Input: byte 0 picks the exchange (0 work fetch, 1 user ID, 2 results upload). For the work fetch
// the next 260 bytes are the assignment reply (sent with a fixed HTTP header) and the rest is the
// work server's whole HTTP response; otherwise the rest is the server's whole HTTP response.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/byte_order.h"
#include "config/config_store.h"
#include "fuzz_support.h"
#include "net/assignment.h"
#include "net/server_connection.h"
#include "net/work_exchange.h"
#include "queue/work_queue.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
// The peer gives up on a client that neither sends nor closes after this long.
constexpr int kPeerWaitMs = 5000;
// Requests are read up to this size (the largest is a results upload of the seed size).
constexpr size_t kMaxRequestBytes = 1u << 22;

class LoopbackPeer {
 public:
  LoopbackPeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(kLoopback);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      FuzzFail("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    std::thread([this] { Serve(); }).detach();
  }

  uint16_t port() const { return port_; }

  // Responses for the connections that come next, one each, in order; unused ones are dropped.
  void Script(std::deque<std::string> responses) {
    std::lock_guard<std::mutex> hold(mutex_);
    responses_ = std::move(responses);
  }

 private:
  // Reads the request header and its Content-Length body; false when the client went away.
  static bool ReadRequest(int fd) {
    std::string request;
    char buffer[65536];
    size_t needed = std::string::npos;
    while (request.size() < kMaxRequestBytes) {
      if (needed != std::string::npos && request.size() >= needed) return true;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, kPeerWaitMs) <= 0) return false;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      request.append(buffer, static_cast<size_t>(n));
      size_t end = request.find("\r\n\r\n");
      if (needed == std::string::npos && end != std::string::npos) {
        size_t field = request.find("Content-Length: ");
        size_t body = field != std::string::npos && field < end ? std::stoul(request.substr(field + 16)) : 0;
        needed = end + 4 + body;
      }
    }
    return false;
  }

  void Serve() {
    for (;;) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (ReadRequest(fd)) {
        std::string response;
        {
          std::lock_guard<std::mutex> hold(mutex_);
          if (!responses_.empty()) {
            response = std::move(responses_.front());
            responses_.pop_front();
          }
        }
        size_t sent = 0;
        while (sent < response.size()) {
          ssize_t n = ::send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        // Closing with unread bytes would reset the connection and lose what was sent: wait for the
        // client to close first.
        char sink[4096];
        for (;;) {
          pollfd p{fd, POLLIN, 0};
          if (::poll(&p, 1, kPeerWaitMs) <= 0 || ::recv(fd, sink, sizeof sink, 0) <= 0) break;
        }
      }
      ::close(fd);
    }
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::deque<std::string> responses_;
};

LoopbackPeer& Peer() {
  static LoopbackPeer* peer = [] {
    FuzzQuietLog();
    FuzzEnterScratchDir();
    auto* p = new LoopbackPeer();
    std::string address = "127.0.0.1:" + std::to_string(p->port());
    v3ConfigSet(&ClientConfig(), "servers", "primary", address.c_str());
    v3ConfigSet(&ClientConfig(), "servers", "secondary", address.c_str());
    SetNetworkPermitted(true);
    return p;
  }();
  return *peer;
}

// With QWK_FUZZ_TRACE set, each exchange's result goes to standard error (for checking what seeds reach).
void Trace(const char* exchange, int rc) {
  static const bool on = std::getenv("QWK_FUZZ_TRACE") != nullptr;
  if (on) std::fprintf(stderr, "%s: %d\n", exchange, rc);
}

std::string Text(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

void WorkFetch(const uint8_t* data, size_t size) {
  uint8_t assignment[kAssignmentReplySize] = {};
  std::memcpy(assignment, data, size < sizeof assignment ? size : sizeof assignment);
  v3Store32BE(assignment, kLoopback);
  // The results address of the work reply is only stored, never connected to here.
  std::string work = size > sizeof assignment ? Text(data + sizeof assignment, size - sizeof assignment) : "";
  Peer().Script({"HTTP/1.1 200 OK\r\nContent-Length: 260\r\n\r\n" + Text(assignment, sizeof assignment),
                 std::move(work)});

  auto queue = std::make_unique<WorkQueue>();
  queue->version = kQueueVersion;
  queue->slots[3].status = kSlotFetching;
  const std::string dataFile = FuzzScratchPath("wudata_03.dat");
  ::unlink(dataFile.c_str());
  int rc = FetchWorkUnit(queue.get(), 3, dataFile.c_str());
  Trace("fetch", rc);
  const QueueEntry& slot = queue->slots[3];
  FUZZ_CHECK(slot.status == kSlotFetching);
  FUZZ_CHECK(QueueEntryCoreName(slot).size() < kCoreNameSize);
  if (rc == 0) {
    FUZZ_CHECK(slot.reply.payloadSize <= kMaxPayloadSize);
    FUZZ_CHECK(slot.reply.packetType == kStoredReplyType);
    FUZZ_CHECK(slot.reply.resultsAddress != 0);
    FUZZ_CHECK(FuzzReadFile(dataFile).size() == slot.reply.payloadSize);
  }
}

void UserId(const uint8_t* data, size_t size) {
  Peer().Script({Text(data, size), Text(data, size)});
  uint64_t id = 0;
  Trace("user id", RequestUserID(&id));
}

void Upload(const uint8_t* data, size_t size) {
  Peer().Script({Text(data, size), Text(data, size)});
  const std::string results = FuzzScratchPath("wuresults_03.dat");
  static const uint8_t kResults[] = "results of the unit";
  FuzzWriteFile(results, kResults, sizeof kResults);
  QueueEntry slot{};
  slot.status = kSlotDone;
  slot.reply.resultsAddress = kLoopback;
  slot.reply.resultsPort = Peer().port();
  int rc = SendResults(&slot, results.c_str());
  Trace("upload", rc);
  FUZZ_CHECK(rc == 0 || rc == kResultsRefused || rc == -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Peer();
  if (size < 1) return 0;
  switch (data[0] % 3) {
    case 0:
      WorkFetch(data + 1, size - 1);
      break;
    case 1:
      UserId(data + 1, size - 1);
      break;
    default:
      Upload(data + 1, size - 1);
      break;
  }
  return 0;
}
