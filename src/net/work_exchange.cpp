/*
 * Fetches a work unit from a work server into a queue entry and a data file, and uploads the
 * results of a finished one. A fetch first obtains an assignment naming the server, then sends a
 * header-only request, checks the fixed-size reply, and reads the payload over the same kept
 * connection. An upload sends header and results file as one block from a shared buffer and turns
 * the acknowledgement code into accepted, refused or retry. Queue data is touched under the queue
 * lock, which is not held during network traffic.
 */
#include "net/work_exchange.h"

#include "base/byte_order.h"
#include "base/file.h"
#include "base/file_save.h"
#include "base/format.h"
#include "base/memory.h"
#include "base/mutex.h"
#include "base/v3_time.h"
#include "config/client_settings.h"
#include "log/log.h"
#include "net/assignment.h"
#include "net/exchange_failure.h"
#include "net/request_header.h"
#include "net/server_addresses.h"
#include "net/server_exchange.h"
#include "queue/queue_ops.h"

namespace {

constexpr const char* kCurrentStructureFile = "work/current.xyz";
// Room for a dotted IPv4 address.
constexpr uint64_t kAddressTextSize = 16;
constexpr uint32_t kClientTypeZeb = 2;

// Acknowledgement codes of the results server.
constexpr uint32_t kAckUnitProblem = 404;
constexpr uint32_t kAckCoreVersion = 420;
constexpr uint32_t kAckCoreType = 430;
constexpr uint32_t kAckDuplicate = 434;
constexpr uint32_t kAckDeadline = 440;
constexpr uint32_t kAckSignature = 444;
constexpr uint32_t kAckEmpty = 450;
constexpr uint32_t kAckIncomplete = 454;

// The upload: the request header followed by room for the largest results file, and one byte more so
// that a file beyond the limit is noticed instead of being sent cut. One for the process; its lock
// keeps uploads from different threads apart.
uint8_t gUpload[kRequestHeaderSize + kMaxPayloadSize + 1];
v3Mutex gUploadLock;

void AddressText(uint32_t address, char* out) {
  v3Format(out, kAddressTextSize, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
           address & 0xFF);
}

// Stores a word in host order at a header offset, as the header builder expects it there.
void StoreHostWord(uint8_t* at, uint32_t value) { v3MemCopy(at, &value, sizeof value); }

// Used where a reply is rejected while its payload is still unread on the kept connection.
void ReleaseConnection(ServerConnection* connection) { doReadBytes(connection, nullptr, 0, 0); }

const char* const kCorruptionNote =
    "  (May be due to corruption during network transmission or a corrupted file.)\n";

// The result of an acknowledgement code, after its messages.
int ActOnAcknowledgement(uint32_t code) {
  // The codes fall into three groups: accepted gives 0, a verdict on the unit itself gives
  // kResultsRefused, and damage in transit gives -1 so that the upload can be repeated. An unknown
  // code also gives -1, so an unexpected answer does not write the unit off.
  switch (code) {
    case kAckAccepted:
      LogLevel(3, "+ Results successfully sent\n");
      LogLevel(3, "Thank you for your contribution to Quillwork.\n");
      return 0;
    case kAckUnitProblem:
      LogLevel(3, "- Server reports problem with unit.\n");
      return kResultsRefused;
    case kAckCoreVersion:
      LogLevel(3, "- Core version used on unit below what server demands.\n");
      return kResultsRefused;
    case kAckCoreType:
      LogLevel(3, "- Core type used on unit not what server demands.\n");
      return kResultsRefused;
    case kAckDuplicate:
      LogLevel(3, "- Server has already received unit.\n");
      return kResultsRefused;
    case kAckDeadline:
      LogLevel(3, "- Server reports deadline for unit has passed.\n");
      return kResultsRefused;
    case kAckSignature:
      LogLevel(3, "- Server reports digital signature does not match.\n");
      LogLevel(3, "%s", kCorruptionNote);
      return -1;
    case kAckEmpty:
      LogLevel(3, "- Server reports packet it received specified a data size of 0.\n");
      LogLevel(3, "%s", kCorruptionNote);
      return -1;
    case kAckIncomplete:
      LogLevel(3, "- Server reports packet it received an incomplete payload.\n");
      LogLevel(3, "  (May be due to packet loss during network transmission or a corrupted file.)\n");
      return -1;
    default:
      LogLevel(3, "- Unknown packet returned from server, expected ACK for results\n");
      return -1;
  }
}

}  // namespace

int ReadWholeFile(void* buffer, uint64_t capacity, uint64_t* read, const char* path) {
  if (read != nullptr) *read = 0;
  if (buffer == nullptr || read == nullptr || path == nullptr || capacity == 0) return -1;
  v3File file{};
  if (v3FileOpen(&file, path, kFileRead, kFileLockNone) != 0) return -1;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  // A single read may return less than asked, so reading goes on until the buffer is full or no
  // more data comes. A full buffer does not show whether the file goes on; a caller who must know
  // passes one byte more than its limit.
  while (*read < capacity) {
    uint64_t got = 0;
    if (v3FileRead(out + *read, &got, &file, capacity - *read) != 0 || got == 0) break;
    *read += got;
  }
  v3FileClose(&file);
  return *read > 0 ? 0 : -1;
}

int DeleteCurrentStructure() { return v3FileDelete(kCurrentStructureFile); }

int FetchWorkUnit(WorkQueue* queue, uint32_t slot, const char* dataFile) {
  if (queue == nullptr || slot >= kQueueSlotCount || dataFile == nullptr) return -1;
  LogLevel(3, "+ Attempting to get work packet\n");
  AskBeforeConnect();
  Assignment assignment{};
  float performance;
  {
    // The value is copied out in a short scope so that other threads do not wait for the lock
    // during the assignment request.
    QueueLock lock;
    performance = queue->performanceFraction;
  }
  if (RequestAssignment(&assignment, performance) != 0) {
    LogLevel(3, "+ Couldn't get work instructions.\n");
    return -1;
  }
  if (assignment.workServerAddress == 0) {
    LogLevel(3, "Work Unit has an invalid address.\n");
    return -1;
  }

  uint8_t header[kRequestHeaderSize] = {};
  StoreHostWord(header + kHeaderWordOffset,
                Settings().clientType == kClientTypeZeb ? kWorkKindZeb : kWorkKindDefault);
  // QueueCountFinished counts in the saved queue file, not in the queue passed here: DONE units
  // whose results address is this same server.
  StoreHostWord(header + kHeaderFinishedCountOffset, QueueCountFinished(assignment.workServerAddress));
  BuildRequestHeader(kPacketWorkRequest, 0, assignment.workServerAddress, header);

  char host[kAddressTextSize];
  AddressText(assignment.workServerAddress, host);
  uint32_t workPort = WorkServerPort();
  ServerConnection connection{};
  // The header array serves as both request and reply buffer, so kWorkReplySize must not exceed
  // kRequestHeaderSize. Keep is 1 because the payload follows on this connection.
  if (ServerExchange(host, workPort, header, kRequestHeaderSize, header, kWorkReplySize, 1, &connection) !=
      0) {
    LogLevel(3, "+ Could not connect to Work Server\n");
    LogExchangeFailure(NextTryAfterRetryWait());
    return -1;
  }
  WorkReply reply{};
  WorkReplyFromWire(&reply, header, kWorkReplySize);
  // The core name is text from the server: keep it terminated within its field.
  reply.coreName[kCoreNameSize - 1] = '\0';
  if (reply.packetType != kPacketWorkAssignment) {
    LogLevel(4, "- Error: Bad packet type from server, expected work assignment\n");
    ReleaseConnection(&connection);
    return -1;
  }
  // The size comes from the server and is bounded before it is used for the allocation; this also
  // keeps payloadSize + 1 from wrapping to 0.
  if (reply.payloadSize > kMaxPayloadSize) {
    LogLevel(4, "- Error: Work packet too large\n");
    ReleaseConnection(&connection);
    return -1;
  }
  // A missing deadline is only logged and the unit is still taken; QueueUpdatePerformance later
  // leaves such a unit out of its average.
  if (reply.deadlineSeconds <= 0) LogLevel(3, "- Deadline time not received.\n");

  LogLevel(8, "- Receiving payload (expected size: %u)\n", reply.payloadSize);
  uint8_t* payload = static_cast<uint8_t*>(v3Alloc(reply.payloadSize + 1, kMemOrdinary));
  // doReadBytes with keep 0 closes the connection on success and on failure, so only a failed
  // allocation, where it is never called, needs a separate release. The extra byte keeps the
  // allocation above zero for an empty payload.
  if (payload == nullptr || doReadBytes(&connection, payload, reply.payloadSize, 0) != 0) {
    if (payload == nullptr) ReleaseConnection(&connection);
    LogLevel(3, "+ Could not get Work unit data from Work Server\n");
    v3Free(payload);
    return -1;
  }
  LogLevel(4, "+ Received work.\n");
  if (AskBeforeConnectEnabled()) {
    LogLevel(2, "+ Connections closed: You may now disconnect\n");
    SetNetworkPermitted(false);
  } else {
    LogLevel(3, "+ Closed connections\n");
  }

  v3Time now{};
  v3TimeNow(&now);
  bool validAddress;
  {
    QueueLock lock;
    QueueEntry* entry = &queue->slots[slot];
    QueueEntrySetCoreLocation(entry, assignment.coreLocation, assignment.coreFlags);
    entry->reply = reply;
    QueueEntrySetReceived(entry, now);
    validAddress = entry->reply.resultsAddress != 0;
    if (validAddress) {
      // Only the low 16 bits hold the port, so 0x10000 counts as no port and is replaced by the
      // one this unit was fetched from.
      if ((entry->reply.resultsPort & 0xFFFF) == 0) entry->reply.resultsPort = workPort;
      entry->reply.packetType = kStoredReplyType;
    }
  }
  // The entry has already been changed by now. QueueNextUnit copes because it passes a private
  // copy and prepares it afresh before each attempt.
  if (!validAddress) {
    LogLevel(4, "+ Work Unit has an invalid address\n");
    v3Free(payload);
    return -1;
  }
  // Flushed (file and directory entry) before the queue names the unit.
  const int stored = v3FileReplace(dataFile, payload, reply.payloadSize);
  v3Free(payload);
  if (stored != 0) {
    LogLevel(3, "- Error: Could not store the work unit in %s: %s\n", dataFile, v3FileErrorText(stored));
    return -1;
  }
  return 0;
}

int SendResults(QueueEntry* slot, const char* resultsFile, uint32_t* ackCode) {
  if (ackCode != nullptr) *ackCode = 0;
  if (slot == nullptr || resultsFile == nullptr) return -2;
  // Held until the function returns, since the exchange sends straight from gUpload and another
  // upload would overwrite it midway.
  v3MutexGuard guard(&gUploadLock);
  LogWrite("\n\n");
  LogLevel(3, "+ Attempting to send results\n");
  LogLevel(9, "- Reading file %s from core\n", resultsFile);
  uint8_t* data = gUpload + kRequestHeaderSize;
  uint64_t size = 0;
  // The file is read directly behind the header space, so both go out as one block without
  // copying. A file of exactly 2,097,152 bytes passes; one byte more fills the spare place and is
  // rejected.
  if (ReadWholeFile(data, kMaxPayloadSize + 1, &size, resultsFile) != 0) {
    LogLevel(3, "- Error: Could not read results file %s from disk\n", resultsFile);
    return -2;
  }
  if (size > kMaxPayloadSize) {
    // Sending the first 2 MiB would pass a cut file off as whole; the unit cannot be returned.
    LogLevel(3, "- Error: Results file %s is larger than %u bytes\n", resultsFile, kMaxPayloadSize);
    return -2;
  }
  LogLevel(6, "  (Read %u bytes from disk)\n", static_cast<uint32_t>(size));
  uint32_t address = slot->reply.resultsAddress;
  uint32_t port = slot->reply.resultsPort & 0xFFFF;
  if (address == 0) {
    LogLevel(3, "- Error: Results file corrupt\n");
    return -2;
  }
  if (port == 0) port = WorkServerPort();
  AskBeforeConnect();
  // The buffer still holds the previous upload's header, which must not show through in fields
  // left unset.
  v3MemSet(gUpload, kRequestHeaderSize, 0);
  StoreHostWord(gUpload + kHeaderWordOffset, slot->reply.coreNumber);
  BuildRequestHeader(kPacketResults, static_cast<uint32_t>(size), address, gUpload);

  char host[kAddressTextSize];
  AddressText(address, host);
  uint8_t ack[kAckReplySize] = {};
  // With keep 0 the exchange closes the connection itself, so no record is needed.
  if (ServerExchange(host, port, gUpload, static_cast<uint32_t>(kRequestHeaderSize + size), ack,
                     kAckReplySize, 0, nullptr) != 0) {
    LogLevel(3, "+ Could not connect to Work Server (results)\n");
    return -1;
  }
  uint32_t code = 0;
  // The code is the first four bytes of the reply, highest first: 00 00 01 90 is 400, accepted.
  v3Load32BE(&code, ack);
  if (ackCode != nullptr) *ackCode = code;
  int result = ActOnAcknowledgement(code);
  if (result == 0) {
    // Counting happens only after acceptance, so a retried upload is not counted for its failed
    // attempts. The outcome of the deletion does not alter the result.
    if (slot->completedNormally == 1) CountCompletedUnit();
    DeleteCurrentStructure();
  }
  return result;
}
