#pragma once

// The work queue: ten unit slots kept in one fixed-size record that lives for the whole run and is
// written whole to "queue.dat" after every change that must survive a restart.
//
// The in-memory structs below mirror the file layout field for field (their offsets equal the file
// offsets), but the file is always read and written field by field in little-endian order through
// QueueEncode/QueueDecode, never by copying the structs.
//
// Sharing: the client thread, the autosend thread and the core output thread use the one process-wide
// image. Every change of a shared image, together with the save that follows it, is made while a
// QueueLock is held; every operation declared in the queue headers takes that lock itself. Readers on
// other threads copy what they need under the lock (QueueSnapshotSlot) so they never see a half-changed
// slot. The lock is never held across a network exchange or a sleep.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/v3_time.h"

// Version word of the current layout (client version 3.25 times 100).
inline constexpr uint32_t kQueueVersion = 325;
// Any version word from this one up is read as the current layout; below it the file is converted.
inline constexpr uint32_t kQueueCurrentLayoutMin = 324;
// The queue always has exactly ten slots; unit file names carry the slot as two digits.
inline constexpr uint32_t kQueueSlotCount = 10;
// Bytes of one slot in the file.
inline constexpr size_t kQueueEntrySize = 704;
// The largest unit data a work server may send with one unit.
inline constexpr uint32_t kUnitPayloadLimit = 2097152;
// Bytes of the whole record; the file has exactly this size.
inline constexpr size_t kWorkQueueSize = 7056;
// The work reply header of the work server is kept whole in the slot.
inline constexpr size_t kWorkReplySize = 512;
// The most a unit's files take in the work directory when it arrives: its data and its reply header.
inline constexpr uint64_t kLargestUnitBytes = kUnitPayloadLimit + kWorkReplySize;
// Room for the core location text (host, slash, path); NUL-padded, not necessarily terminated.
inline constexpr size_t kCoreLocationSize = 127;
// Room for the core name inside the stored work reply (reply offsets 96 to 319).
inline constexpr size_t kCoreNameSize = 224;
// Packet type written over the reply's type 200 when a unit is stored in a slot.
inline constexpr uint32_t kStoredReplyType = 500;
// The queue file, in the client's directory.
inline constexpr const char* kQueueFileName = "queue.dat";
// The directory beside the queue file that holds its units' files.
inline constexpr const char* kQueueWorkDirectory = "work";

// Slot statuses. Any other value is invalid and removed by QueueValidate.
inline constexpr uint32_t kSlotEmpty = 0;     // free slot
inline constexpr uint32_t kSlotReady = 1;     // unit received, waiting for (or between runs of) its core
inline constexpr uint32_t kSlotDone = 2;      // finished; results waiting to be returned
inline constexpr uint32_t kSlotActive = 3;    // a core runs on it; never written to the file
inline constexpr uint32_t kSlotFetching = 4;  // reserved while a unit is fetched into it

// The stored work reply header, in host order. The network converts the reply's big-endian words at
// offsets 0, 4, 8, 12 and 320 and its little-endian words at 88 and 92 (WorkReplyFromWire does both);
// every other byte is kept as received.
struct WorkReply {
  uint32_t packetType;           // reply 0: 200 on the wire, kStoredReplyType once stored
  uint32_t coreNumber;           // reply 4: core type number, names "QwkCore_%x.exe"
  uint32_t word8;                // reply 8: kept, not interpreted
  uint32_t payloadSize;          // reply 12: bytes of unit data that followed the header
  uint8_t kept16[72];            // reply 16..87: kept, not interpreted
  uint32_t resultsAddress;       // reply 88: results server IPv4, first octet in the top byte
  uint32_t resultsPort;          // reply 92: results server port, low 16 bits used
  char coreName[kCoreNameSize];  // reply 96..319: core name, NUL-terminated text from the server
  int32_t deadlineSeconds;       // reply 320: seconds from receipt; 0 or less means none
  uint8_t kept324[188];          // reply 324..511: kept, not interpreted
};
static_assert(sizeof(WorkReply) == kWorkReplySize, "the stored reply mirrors the 512-byte header");

struct QueueEntry {
  uint32_t status;                       // 0: kSlot* value
  uint32_t reserved;                     // 4: zero in new slots, not read
  v3Time received;                       // 8: when the unit's data was received
  v3Time finished;                       // 24: when the core finished the unit
  uint32_t hasDeadline;                  // 40: 1 when the reply carried a positive deadline
  uint32_t completedNormally;            // 44: 1 when the core finished the unit the ordinary way
  char coreLocation[kCoreLocationSize];  // 48: where the unit's core is downloaded from
  uint8_t coreLocationFlags;             // 175: byte of the assignment reply, for the core download
  WorkReply reply;                       // 176: the work reply header
  v3Time deadline;                       // 688: received seconds + deadline seconds, fraction 0
};
static_assert(sizeof(QueueEntry) == kQueueEntrySize, "QueueEntry mirrors the 704-byte slot");
static_assert(offsetof(QueueEntry, reply) == 176 && offsetof(QueueEntry, deadline) == 688,
              "QueueEntry offsets mirror the file");

struct WorkQueue {
  uint32_t version;                   // 0: kQueueVersion (or any word >= kQueueCurrentLayoutMin)
  uint32_t current;                   // 4: slot the client works on or worked on last
  QueueEntry slots[kQueueSlotCount];  // 8: slot i at 8 + 704 * i
  float performanceFraction;          // 7048: running average sent to the assignment server
  uint32_t performanceSamples;        // 7052: units folded into the average, 0 to 4
};
static_assert(sizeof(WorkQueue) == kWorkQueueSize, "WorkQueue mirrors the 7056-byte file");
static_assert(offsetof(WorkQueue, performanceFraction) == 7048, "WorkQueue offsets mirror the file");

// ---- the queue lock and the process-wide image ----

// Holds the one process-wide queue lock for its lifetime. Recursive: a thread that holds it may call
// any queue operation (which takes it again). Hold it around each change of the shared image and the
// QueueSave that follows; never across a network exchange, a sleep or a core run.
class QueueLock {
 public:
  QueueLock();
  ~QueueLock();
  QueueLock(const QueueLock&) = delete;
  QueueLock& operator=(const QueueLock&) = delete;
};

// The image shared by the client, autosend and core output threads; null until start-up sets it.
WorkQueue* QueueImage();
// Installs the shared image (start-up, after QueueLoad or QueueCreate), taking ownership; the previous
// image, if any, is released. Takes the queue lock.
void QueueSetImage(std::unique_ptr<WorkQueue> queue);

// A copy of one slot taken under the queue lock, for readers on other threads. A null queue or an
// index above 9 gives a zero-filled entry.
QueueEntry QueueSnapshotSlot(const WorkQueue* queue, uint32_t index);

// No core is running on any slot.
inline constexpr uint32_t kNoRunningSlot = 0xFFFFFFFFu;
// The slot a core is running on right now, kNoRunningSlot when none (the initial value). The core
// runner sets it (under the queue lock, together with marking the slot ACTIVE) before it starts a
// core and clears it once the core has ended. The deadline pass never deletes that slot, which reads
// READY again after any save.
void QueueSetRunningSlot(uint32_t index);
uint32_t QueueRunningSlot();

// Path of the queue file, kQueueFileName unless changed. Its directory also holds the temporary file
// used while saving.
const char* QueueFilePath();
// Points the queue at another file (tests use a temporary directory); null or empty restores the
// default. Not for use while other threads use the queue.
void QueueSetFilePath(const char* path);

// ---- slot field helpers ----

// The core name of the stored reply, ending at its NUL or at the end of its field.
std::string_view QueueEntryCoreName(const QueueEntry& entry);
// The core location, ending at its NUL or at the end of its 127-byte field.
std::string_view QueueEntryCoreLocation(const QueueEntry& entry);
// Stores at most the first 127 characters of location (NUL-padded) and the flags byte.
void QueueEntrySetCoreLocation(QueueEntry* entry, const char* location, uint8_t flags);
// Sets the received time and, from the reply's deadline length, the has-deadline flag and the
// deadline (received whole seconds + deadline seconds, fraction 0; flag 0 and deadline 0 when the
// length is 0 or less). Uses entry->reply.deadlineSeconds, so store the reply first.
void QueueEntrySetReceived(QueueEntry* entry, v3Time received);

// Decodes the 512-byte reply as it came from the work server: big-endian words at 0, 4, 8, 12, 320,
// little-endian words at 88 and 92, every other byte copied. 0, or -1 for a null argument or fewer
// than 512 bytes.
int WorkReplyFromWire(WorkReply* out, const uint8_t* wire, size_t size);

// ---- file layout ----

// Writes the record in file order (little-endian, v3Time as seconds then fraction). out holds at
// least kWorkQueueSize bytes.
void QueueEncode(const WorkQueue& queue, uint8_t* out);
// Reads a record laid out in file order from in (at least kWorkQueueSize bytes).
void QueueDecode(const uint8_t* in, WorkQueue* queue);
// One slot in file order (kQueueEntrySize bytes).
void QueueEncodeEntry(const QueueEntry& entry, uint8_t* out);
void QueueDecodeEntry(const uint8_t* in, QueueEntry* entry);

// ---- load, convert, create, save, clear, validate ----

// Why QueueLoad gave nothing.
enum class QueueLoadProblem {
  kNone,      // a queue was loaded
  kMissing,   // there is no queue file
  kNotAFile,  // something other than a regular file stands at the queue file's path
  kDamaged,   // a file is there but cannot be read, is too short, cannot be converted or is all zeros
};
struct QueueLoadReport {
  QueueLoadProblem problem = QueueLoadProblem::kNone;
  std::string reason;  // for kDamaged and kNotAFile, in plain words ("it is too short (3000 bytes)")
};

// Reads the queue file: a current-layout file (version word >= 324) is taken as it is, an older one
// is copied byte for byte beside itself as the queue file's name + ".pre-conversion-YYYYMMDD-HHMMSS"
// (whatever the outcome; a file that cannot be copied is damaged), converted and saved (a converted
// queue whose save fails is still given, the failure logged); a conversion that would drop every unit
// the file seems to hold (kQueueImageEmptied) is damage.
// Nothing when the file is absent, is not a regular file, cannot be read, holds only zero bytes,
// cannot be converted, or is a current-layout file shorter than 7056 bytes (start-up then keeps a
// damaged file aside and creates a new queue); report (when given) says which. Logs "Loaded queue
// successfully.".
std::unique_ptr<WorkQueue> QueueLoad(QueueLoadReport* report = nullptr);

// Keeps a queue file that could not be loaded by renaming it, beside itself, to the queue file's name
// + ".damaged-YYYYMMDD-HHMMSS" (UTC now; "-2", "-3", ... added while that name is taken), and first
// the work directory beside it (its units' files, which a new queue would overwrite) to "work.damaged-"
// + the same stamp, so that nothing of the kept queue is overwritten or deleted; never replaces or
// wipes anything. The caller makes a new work directory. Logs (level 3) what was kept where and why
// (reason). 0 (also when the file has gone meanwhile), or the code of base/file_save.h a rename
// failed with (the work directory may then have moved already).
int QueueKeepDamaged(const char* reason);

// Rewrites an image whose version word is below 324 into the current layout by reading the queue file
// again in its old layout, sets version 325 and saves. 0, or -1 (file gone, too short for its layout,
// version not convertible, save failed). Refuses a version of 324 or more with -1.
int QueueConvert(WorkQueue* queue);

// Bytes of the old layout that version names; 0 for a version of the current layout.
size_t QueueOldLayoutSize(uint32_t version);

// Rewrites the bytes of a queue file of an older layout (its first word below 324) into the current
// layout with version 325, in queue. Neither logs nor saves. 0, or -1 (null argument, a first word
// of the current layout, fewer bytes than the layout needs; queue is then left as it was).
int QueueConvertImage(const uint8_t* raw, size_t size, WorkQueue* queue);

// What QueueImageFromFile made of a queue file's bytes.
inline constexpr int kQueueImageCurrent = 0;      // the current layout, decoded as it stands
inline constexpr int kQueueImageConverted = 1;    // an older layout, converted (version now 325)
inline constexpr int kQueueImageUnreadable = -1;  // too short for the layout its first word names
// An older layout whose conversion would leave no unit, although the bytes read as the current layout
// hold slots of a unit (status READY or DONE): a damaged version word more likely than an old file.
inline constexpr int kQueueImageEmptied = -2;

// The image a queue file's bytes hold, read by the rules of QueueLoad (nothing but zero bytes is
// unreadable; a current-layout file needs at least 7056 bytes, bytes beyond are ignored; an older
// layout is converted, and a conversion that empties every slot of a unit is damage) without logging,
// saving or touching any file. For readers that must leave the client's files alone.
int QueueImageFromFile(const uint8_t* data, size_t size, WorkQueue* queue);

// A zero-filled queue with version 325, current 0, every slot EMPTY, saved at once. Nothing when the
// save fails (start-up treats that as fatal).
std::unique_ptr<WorkQueue> QueueCreate();

// Turns every ACTIVE slot into READY in the image itself, then replaces the queue file with the whole
// image atomically (temporary file in the same directory, flushed to disk, renamed over the old file;
// the old content is then overwritten with zeros). A failure at any moment leaves the old file whole.
// Only in a directory where no new file may be created is the file overwritten in place instead
// (v3FileSave, base/file_save.h). Every failed save is logged with its reason, and the first success
// after one (log/save_report.h; SaveFailureCode tells whether the last one failed). 0, or -1 (null
// queue, cannot write, flush or rename). Takes the queue lock.
int QueueSave(WorkQueue* queue);

// With onlyInPlace, QueueSave from now on only ever overwrites the queue file in place and never
// replaces it by a rename: the client's lock is then held on the queue file itself
// (status/client_lock.h), and a rename would leave it on the old file. The client sets it once, for
// the life of the process.
void QueueSetSavesOnlyInPlace(bool onlyInPlace);

// Sets the slot EMPTY (all 704 bytes zeroed) and saves. -1 for a null queue or an index above 9, with
// nothing changed or written; else the save's result. Touches no unit files.
int QueueClearSlot(WorkQueue* queue, uint32_t index);

// Start-up pass: every slot whose status is above 4 is logged and deleted through QueueDeleteUnit
// (queue/unit_deleter.h), once a copy of the queue file as it stands has been kept beside it under the
// damaged-file naming of QueueKeepDamaged (when no copy can be made, nothing is deleted). 0, or -1 for
// a null queue.
int QueueValidate(WorkQueue* queue);
