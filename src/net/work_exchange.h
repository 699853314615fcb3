#pragma once

// The two work-server exchanges: fetching a unit into a queue slot, and uploading a finished unit's
// results with its acknowledgement.

#include <cstdint>

#include "queue/work_queue.h"

// The largest unit payload and the largest results file the servers exchange.
inline constexpr uint32_t kMaxPayloadSize = kUnitPayloadLimit;
inline constexpr uint32_t kAckReplySize = 512;
inline constexpr uint32_t kPacketWorkAssignment = 200;
// What SendResults returns when the server will never take the unit.
inline constexpr int kResultsRefused = 22;
// Request kinds of a work request.
inline constexpr uint32_t kWorkKindZeb = 201;
inline constexpr uint32_t kWorkKindDefault = 101;

// Fetches one unit into queue->slot `slot` (zeroed and FETCHING by the caller) and stores its data in
// dataFile as a whole-file save (base/file_save.h), flushed with its directory entry before this
// returns, so that the queue may name the unit next. 0; -1 network, server or address failure, or the
// data file could not be stored (logged with the reason). The slot stays FETCHING. Matches the queue's
// WorkFetcher.
int FetchWorkUnit(WorkQueue* queue, uint32_t slot, const char* dataFile);

// Uploads one DONE unit's results file. 0 accepted (the completed-units counter grows when the unit
// completed normally, "current.xyz" is deleted); 22 refused for good; -1 try again later; -2 the
// results cannot be read, are larger than 2,097,152 bytes, or the unit has no results address.
// *ackCode (when given) receives the code of the server's acknowledgement, 0 when none arrived.
int SendResults(QueueEntry* slot, const char* resultsFile, uint32_t* ackCode = nullptr);

// The acknowledgement of accepted results.
inline constexpr uint32_t kAckAccepted = 400;

// Reads up to capacity bytes of path into buffer; *read receives the count. 0, or -1 when the file
// cannot be opened or is empty.
int ReadWholeFile(void* buffer, uint64_t capacity, uint64_t* read, const char* path);

// Deletes "work/current.xyz", overwriting it with zeros first. 0 or the delete's code.
int DeleteCurrentStructure();
