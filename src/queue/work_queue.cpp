#include "queue/work_queue.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "base/file.h"
#include "base/file_save.h"
#include "base/thread.h"
#include "log/log.h"
#include "log/save_report.h"
#include "queue/unit_deleter.h"

namespace {

// The loader pauses after reading a current-layout file before closing it.
constexpr uint64_t kLoadSettleMs = 150;
// The oldest layout: current index, ten 704-byte slots, 8 trailing bytes, no version word.
constexpr size_t kOldestLayoutSize = 4 + kQueueSlotCount * kQueueEntrySize + 8;
// Slots of the layouts before deadlines existed.
constexpr size_t kShortEntrySize = 688;
// Those layouts: version, current index, ten 688-byte slots.
constexpr size_t kShortLayoutSize = 8 + kQueueSlotCount * kShortEntrySize;
// Version words that name each older layout.
constexpr uint32_t kOldestLayoutLast = 9;
constexpr uint32_t kShortLayoutLast = 214;
constexpr uint32_t kFullLayoutLast = 299;
constexpr uint32_t kShortLayoutAgainFirst = 300;
// Results port those versions meant when the field was left at 0.
constexpr uint32_t kDefaultResultsPort = 8080;
// Entry offset of the word those versions kept the results address in.
constexpr size_t kOldResultsAddressOffset = 40;
// Bytes read at a time while checking whether a queue file holds only zeros.
constexpr size_t kZeroScanChunk = 4096;
// What a damaged queue file's kept name adds to the queue file's name (and the work directory's kept
// name to its own), before the UTC date and time.
constexpr const char* kDamagedInfix = ".damaged-";
// What the copy of a queue file kept before its conversion adds, likewise.
constexpr const char* kPreConversionInfix = ".pre-conversion-";
// Room for the date and time "YYYYMMDD-HHMMSS" of those names.
constexpr size_t kDamagedStampSize = 32;
// Names tried for one kept file ("-2", "-3", ... after the first) before giving up.
constexpr uint32_t kDamagedNameAttempts = 100;
// Largest queue file copied aside byte for byte; a queue file is 7056 bytes, so a larger one is not
// copied and counts as damaged (it is then kept by renaming it whole).
constexpr uint64_t kKeptCopyLimit = 1048576;

std::recursive_mutex& queueMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

std::unique_ptr<WorkQueue>& imageHolder() {
  static std::unique_ptr<WorkQueue> image;
  return image;
}

// Set once the client's lock is held on the queue file itself.
std::atomic<bool> savesOnlyInPlace{false};

std::atomic<uint32_t>& runningSlot() {
  static std::atomic<uint32_t> slot{kNoRunningSlot};
  return slot;
}

std::string& filePath() {
  static std::string path = kQueueFileName;
  return path;
}

void putTime(uint8_t* out, v3Time t) {
  v3Store64LE(out, t.hi);
  v3Store64LE(out + 8, t.lo);
}

v3Time getTime(const uint8_t* in) {
  v3Time t{0, 0};
  v3Load64LE(&t.hi, in);
  v3Load64LE(&t.lo, in + 8);
  return t;
}

uint32_t getU32(const uint8_t* in) {
  uint32_t v = 0;
  v3Load32LE(&v, in);
  return v;
}

void encodeReply(const WorkReply& r, uint8_t* out) {
  v3Store32LE(out + 0, r.packetType);
  v3Store32LE(out + 4, r.coreNumber);
  v3Store32LE(out + 8, r.word8);
  v3Store32LE(out + 12, r.payloadSize);
  std::memcpy(out + 16, r.kept16, sizeof r.kept16);
  v3Store32LE(out + 88, r.resultsAddress);
  v3Store32LE(out + 92, r.resultsPort);
  std::memcpy(out + 96, r.coreName, sizeof r.coreName);
  v3Store32LE(out + 320, static_cast<uint32_t>(r.deadlineSeconds));
  std::memcpy(out + 324, r.kept324, sizeof r.kept324);
}

void decodeReply(const uint8_t* in, WorkReply* r) {
  r->packetType = getU32(in + 0);
  r->coreNumber = getU32(in + 4);
  r->word8 = getU32(in + 8);
  r->payloadSize = getU32(in + 12);
  std::memcpy(r->kept16, in + 16, sizeof r->kept16);
  r->resultsAddress = getU32(in + 88);
  r->resultsPort = getU32(in + 92);
  std::memcpy(r->coreName, in + 96, sizeof r->coreName);
  r->deadlineSeconds = static_cast<int32_t>(getU32(in + 320));
  std::memcpy(r->kept324, in + 324, sizeof r->kept324);
}

// Reads until count bytes have arrived or the file ends; the number read.
uint64_t readFully(v3File* file, uint8_t* buffer, uint64_t count) {
  uint64_t total = 0;
  while (total < count) {
    uint64_t got = 0;
    if (v3FileRead(buffer + total, &got, file, count - total) != 0 || got == 0) break;
    total += got;
  }
  return total;
}

// Reads exactly size bytes of the queue file into buffer; false when it cannot be opened or is
// shorter.
bool readQueueFile(uint8_t* buffer, size_t size) {
  v3File file{};
  if (v3FileOpen(&file, QueueFilePath(), kFileRead, kFileLockNone) != 0) return false;
  uint64_t got = readFully(&file, buffer, size);
  v3FileClose(&file);
  return got == size;
}

// Rewrites an image whose version word is below 324 into the current layout (version 325) by reading
// the queue file again in its old layout; false (with its message logged) when the version is not
// convertible or the file is gone or too short for its layout.
bool convertLayout(WorkQueue* queue) {
  const uint32_t version = queue->version;
  if (version >= kQueueCurrentLayoutMin) {
    LogLevel(3, "Unknown queue version (%u)... deleting\n", version);
    return false;
  }
  std::memset(static_cast<void*>(queue), 0, sizeof *queue);
  queue->version = version;
  if (version > kOldestLayoutLast) LogLevel(3, "Queue v%.02f detected... converting\n", version * 0.01);
  uint8_t raw[kWorkQueueSize];
  static_assert(kOldestLayoutSize <= kWorkQueueSize && kShortLayoutSize <= kWorkQueueSize,
                "every old layout fits the buffer");
  const size_t layoutSize = QueueOldLayoutSize(version);
  if (!readQueueFile(raw, layoutSize) || QueueConvertImage(raw, layoutSize, queue) != 0) {
    LogLevel(3, "Couldn't load old queue for conversion\n");
    return false;
  }
  return true;
}

// The UTC date and time of now as "YYYYMMDD-HHMMSS".
std::string stampNow() {
  v3Time now{0, 0};
  v3TimeNow(&now);
  v3ClockInfo c{};
  v3TimeToClock(&c, now);
  char stamp[kDamagedStampSize];
  std::snprintf(stamp, sizeof stamp, "%04lld%02u%02u-%02u%02u%02u", static_cast<long long>(c.year),
                c.month + 1, c.day + 1, c.hour, c.minute, c.second);
  return stamp;
}

bool pathExists(const std::string& path) {
  v3FileInfo info{};
  return v3FileGetInfo(&info, path.c_str()) != kFileErrNotFound;
}

// The stamp of the attempt-th kept name: the stamp itself, then stamp + "-2", "-3", ...
std::string attemptStamp(const std::string& stamp, uint32_t attempt) {
  return attempt == 1 ? stamp : stamp + "-" + std::to_string(attempt);
}

// The work directory beside the queue file, which holds the units' files.
std::string workDirectoryBeside() {
  const std::string queue = QueueFilePath();
  const size_t slash = queue.rfind('/');
  return slash == std::string::npos ? std::string(kQueueWorkDirectory)
                                    : queue.substr(0, slash + 1) + kQueueWorkDirectory;
}

// Copies the queue file byte for byte beside itself, to its name + infix + the UTC date and time
// (with "-2", "-3", ... while such a name is taken), as a whole-file save; *kept gets the name. 0, or
// a code of base/file_save.h (kFileErrSystem for a file too large to be a queue).
int keepCopy(const char* infix, std::string* kept) {
  v3File file{};
  if (v3FileOpen(&file, QueueFilePath(), kFileRead, kFileLockNone) != 0) return kFileErrNotFound;
  uint64_t size = 0;
  if (v3FileGetSize(&size, &file) != 0 || size > kKeptCopyLimit) {
    v3FileClose(&file);
    return kFileErrSystem;
  }
  std::vector<uint8_t> bytes(size);
  const uint64_t got = readFully(&file, bytes.data(), size);
  v3FileClose(&file);
  if (got != size) return kFileErrSystem;
  const std::string stamp = stampNow();
  for (uint32_t attempt = 1; attempt <= kDamagedNameAttempts; ++attempt) {
    *kept = std::string(QueueFilePath()) + infix + attemptStamp(stamp, attempt);
    if (!pathExists(*kept)) return v3FileReplace(kept->c_str(), bytes.data(), bytes.size());
  }
  return kFileErrExists;
}

// True when the converted queue has no unit while the bytes it came from, read as the current layout,
// hold the status word of one (READY or DONE) in a slot: one flipped bit of the version word turns a
// current file into an "old" one whose conversion would drop every unit.
bool conversionEmptiesUnits(const uint8_t* data, size_t size, const WorkQueue& converted) {
  for (const QueueEntry& entry : converted.slots) {
    if (entry.status != kSlotEmpty) return false;
  }
  for (uint32_t i = 0; i < kQueueSlotCount; ++i) {
    const size_t at = 8 + kQueueEntrySize * i;
    if (at + 4 > size) break;
    const uint32_t status = getU32(data + at);
    if (status == kSlotReady || status == kSlotDone) return true;
  }
  return false;
}

// True when the file holds at least one byte and every byte is zero; reads from the start and leaves
// the position at the start again.
bool allZero(v3File* file) {
  uint8_t chunk[kZeroScanChunk];
  uint64_t total = 0;
  bool zero = true;
  for (;;) {
    uint64_t got = 0;
    if (v3FileRead(chunk, &got, file, sizeof chunk) != 0 || got == 0) break;
    total += got;
    for (uint64_t i = 0; i < got && zero; ++i) zero = chunk[i] == 0;
    if (!zero) break;
  }
  v3FileSeek(file, 0);
  return zero && total > 0;
}

}  // namespace

// ---- lock and image ----

QueueLock::QueueLock() { queueMutex().lock(); }
QueueLock::~QueueLock() { queueMutex().unlock(); }

WorkQueue* QueueImage() {
  QueueLock lock;
  return imageHolder().get();
}

void QueueSetImage(std::unique_ptr<WorkQueue> queue) {
  QueueLock lock;
  imageHolder() = std::move(queue);
}

QueueEntry QueueSnapshotSlot(const WorkQueue* queue, uint32_t index) {
  QueueEntry copy{};
  if (queue == nullptr || index >= kQueueSlotCount) return copy;
  QueueLock lock;
  copy = queue->slots[index];
  return copy;
}

void QueueSetRunningSlot(uint32_t index) { runningSlot().store(index); }
uint32_t QueueRunningSlot() { return runningSlot().load(); }

const char* QueueFilePath() { return filePath().c_str(); }

void QueueSetFilePath(const char* path) {
  QueueLock lock;
  filePath() = (path != nullptr && path[0] != '\0') ? path : kQueueFileName;
}

// ---- slot field helpers ----

std::string_view QueueEntryCoreName(const QueueEntry& entry) {
  const char* name = entry.reply.coreName;
  return std::string_view(name, strnlen(name, kCoreNameSize));
}

std::string_view QueueEntryCoreLocation(const QueueEntry& entry) {
  const char* location = entry.coreLocation;
  return std::string_view(location, strnlen(location, kCoreLocationSize));
}

void QueueEntrySetCoreLocation(QueueEntry* entry, const char* location, uint8_t flags) {
  if (entry == nullptr) return;
  std::memset(entry->coreLocation, 0, sizeof entry->coreLocation);
  if (location != nullptr) {
    std::memcpy(entry->coreLocation, location, strnlen(location, kCoreLocationSize));
  }
  entry->coreLocationFlags = flags;
}

void QueueEntrySetReceived(QueueEntry* entry, v3Time received) {
  if (entry == nullptr) return;
  entry->received = received;
  if (entry->reply.deadlineSeconds > 0) {
    entry->hasDeadline = 1;
    entry->deadline = v3TimeFromSeconds(v3TimeSeconds(received) + entry->reply.deadlineSeconds);
  } else {
    entry->hasDeadline = 0;
    entry->deadline = v3Time{0, 0};
  }
}

int WorkReplyFromWire(WorkReply* out, const uint8_t* wire, size_t size) {
  if (out == nullptr || wire == nullptr || size < kWorkReplySize) return -1;
  decodeReply(wire, out);  // every byte in place, little-endian words already right
  v3Load32BE(&out->packetType, wire + 0);
  v3Load32BE(&out->coreNumber, wire + 4);
  v3Load32BE(&out->word8, wire + 8);
  v3Load32BE(&out->payloadSize, wire + 12);
  uint32_t deadline = 0;
  v3Load32BE(&deadline, wire + 320);
  out->deadlineSeconds = static_cast<int32_t>(deadline);
  return 0;
}

// ---- file layout ----

void QueueEncodeEntry(const QueueEntry& e, uint8_t* out) {
  v3Store32LE(out + 0, e.status);
  v3Store32LE(out + 4, e.reserved);
  putTime(out + 8, e.received);
  putTime(out + 24, e.finished);
  v3Store32LE(out + 40, e.hasDeadline);
  v3Store32LE(out + 44, e.completedNormally);
  std::memcpy(out + 48, e.coreLocation, sizeof e.coreLocation);
  out[175] = e.coreLocationFlags;
  encodeReply(e.reply, out + 176);
  putTime(out + 688, e.deadline);
}

void QueueDecodeEntry(const uint8_t* in, QueueEntry* e) {
  e->status = getU32(in + 0);
  e->reserved = getU32(in + 4);
  e->received = getTime(in + 8);
  e->finished = getTime(in + 24);
  e->hasDeadline = getU32(in + 40);
  e->completedNormally = getU32(in + 44);
  std::memcpy(e->coreLocation, in + 48, sizeof e->coreLocation);
  e->coreLocationFlags = in[175];
  decodeReply(in + 176, &e->reply);
  e->deadline = getTime(in + 688);
}

void QueueEncode(const WorkQueue& q, uint8_t* out) {
  v3Store32LE(out + 0, q.version);
  v3Store32LE(out + 4, q.current);
  for (uint32_t i = 0; i < kQueueSlotCount; ++i) QueueEncodeEntry(q.slots[i], out + 8 + kQueueEntrySize * i);
  v3Store32LE(out + 7048, std::bit_cast<uint32_t>(q.performanceFraction));
  v3Store32LE(out + 7052, q.performanceSamples);
}

void QueueDecode(const uint8_t* in, WorkQueue* q) {
  q->version = getU32(in + 0);
  q->current = getU32(in + 4);
  for (uint32_t i = 0; i < kQueueSlotCount; ++i) QueueDecodeEntry(in + 8 + kQueueEntrySize * i, &q->slots[i]);
  q->performanceFraction = std::bit_cast<float>(getU32(in + 7048));
  q->performanceSamples = getU32(in + 7052);
}

// ---- load, convert, create, save, clear, validate ----

std::unique_ptr<WorkQueue> QueueLoad(QueueLoadReport* report) {
  QueueLoadReport ignored;
  QueueLoadReport& why = report != nullptr ? *report : ignored;
  why = QueueLoadReport{};
  auto queue = std::make_unique<WorkQueue>();
  uint8_t raw[kWorkQueueSize] = {};
  v3File file{};
  uint64_t got = 0;
  {
    // Under the lock a save of this process never replaces the file between the reads.
    QueueLock lock;
    v3FileInfo info{};
    const int status = v3FileGetInfo(&info, QueueFilePath());
    if (status == kFileErrNotFound) {
      why.problem = QueueLoadProblem::kMissing;
      return nullptr;
    }
    if (status == 0 && info.kind != kFileKindRegular) {
      why = {QueueLoadProblem::kNotAFile, "it is not a regular file"};
      return nullptr;
    }
    if (v3FileOpen(&file, QueueFilePath(), kFileRead, kFileLockNone) != 0) {
      why = {QueueLoadProblem::kDamaged, "it cannot be read"};
      return nullptr;
    }
    if (allZero(&file)) {
      v3FileClose(&file);
      why = {QueueLoadProblem::kDamaged, "it holds only zero bytes"};
      return nullptr;
    }
    got = readFully(&file, raw, 4);
    if (got == 4 && getU32(raw) >= kQueueCurrentLayoutMin)
      got += readFully(&file, raw + 4, kWorkQueueSize - 4);
  }
  if (got < 4) {
    v3FileClose(&file);
    LogLevel(6, "Queue file too short (%u bytes)\n", static_cast<unsigned>(got));
    why = {QueueLoadProblem::kDamaged, "it is too short (" + std::to_string(got) + " bytes)"};
    return nullptr;
  }
  queue->version = getU32(raw);
  if (queue->version >= kQueueCurrentLayoutMin) {
    v3Sleep(kLoadSettleMs);
    v3FileClose(&file);
    if (got != kWorkQueueSize) {
      LogLevel(6, "Queue file too short (%u bytes)\n", static_cast<unsigned>(got));
      why = {QueueLoadProblem::kDamaged, "it is too short (" + std::to_string(got) + " bytes)"};
      return nullptr;
    }
    QueueDecode(raw, queue.get());
  } else {
    LogLevel(3, "Old queue version detected... converting\n");
    got += readFully(&file, raw + 4, kWorkQueueSize - 4);
    v3FileClose(&file);
    // Whatever the conversion makes of the file, its bytes stay as they were beside it.
    std::string kept;
    const int copied = keepCopy(kPreConversionInfix, &kept);
    if (copied != 0) {
      why = {QueueLoadProblem::kDamaged,
             std::string("it could not be copied before its conversion (") + v3FileErrorText(copied) + ")"};
      return nullptr;
    }
    LogLevel(3, "Kept the work queue as it was before its conversion as %s\n", kept.c_str());
    if (!convertLayout(queue.get())) {
      why = {QueueLoadProblem::kDamaged, "it could not be converted"};
      return nullptr;
    }
    if (conversionEmptiesUnits(raw, got, *queue)) {
      why = {QueueLoadProblem::kDamaged, "its conversion would drop every unit it holds"};
      return nullptr;
    }
    // A converted queue whose save fails is kept in memory: the failure is logged, and the old file,
    // still whole, is replaced by the next save that succeeds.
    QueueSave(queue.get());
  }
  LogLevel(3, "Loaded queue successfully.\n");
  return queue;
}

size_t QueueOldLayoutSize(uint32_t version) {
  if (version >= kQueueCurrentLayoutMin) return 0;
  if (version <= kOldestLayoutLast) return kOldestLayoutSize;
  if (version <= kShortLayoutLast || version >= kShortLayoutAgainFirst) return kShortLayoutSize;
  static_assert(kFullLayoutLast + 1 == kShortLayoutAgainFirst, "every version word has a layout");
  return kWorkQueueSize;
}

int QueueConvertImage(const uint8_t* raw, size_t size, WorkQueue* queue) {
  if (raw == nullptr || queue == nullptr || size < 4) return -1;
  const uint32_t version = getU32(raw);
  const size_t layoutSize = QueueOldLayoutSize(version);
  if (layoutSize == 0 || size < layoutSize) return -1;
  std::memset(static_cast<void*>(queue), 0, sizeof *queue);
  if (version <= kOldestLayoutLast) {
    queue->current = getU32(raw);
    for (uint32_t i = 0; i < kQueueSlotCount; ++i) {
      QueueEntry entry{};
      QueueDecodeEntry(raw + 4 + kQueueEntrySize * i, &entry);
      if (entry.status == kSlotReady || entry.status == kSlotDone) queue->slots[i] = entry;
    }
  } else if (layoutSize == kShortLayoutSize) {
    queue->current = getU32(raw + 4);
    for (uint32_t i = 0; i < kQueueSlotCount; ++i) {
      uint8_t slot[kQueueEntrySize] = {};
      std::memcpy(slot, raw + 8 + kShortEntrySize * i, kShortEntrySize);
      QueueDecodeEntry(slot, &queue->slots[i]);
      queue->slots[i].hasDeadline = 0;
    }
  } else {
    QueueDecode(raw, queue);
    for (uint32_t i = 0; i < kQueueSlotCount; ++i) {
      QueueEntry& entry = queue->slots[i];
      if (entry.reply.resultsAddress == 0) {
        entry.reply.resultsAddress = getU32(raw + 8 + kQueueEntrySize * i + kOldResultsAddressOffset);
      }
      if (entry.reply.resultsPort == 0) entry.reply.resultsPort = kDefaultResultsPort;
    }
  }
  queue->version = kQueueVersion;
  return 0;
}

int QueueImageFromFile(const uint8_t* data, size_t size, WorkQueue* queue) {
  if (data == nullptr || queue == nullptr || size < 4) return kQueueImageUnreadable;
  if (std::all_of(data, data + size, [](uint8_t byte) { return byte == 0; })) return kQueueImageUnreadable;
  if (getU32(data) >= kQueueCurrentLayoutMin) {
    if (size < kWorkQueueSize) return kQueueImageUnreadable;
    QueueDecode(data, queue);
    return kQueueImageCurrent;
  }
  if (QueueConvertImage(data, size, queue) != 0) return kQueueImageUnreadable;
  return conversionEmptiesUnits(data, size, *queue) ? kQueueImageEmptied : kQueueImageConverted;
}

int QueueKeepDamaged(const char* reason) {
  const std::string stamp = stampNow();
  const std::string work = workDirectoryBeside();
  v3FileInfo info{};
  const bool haveWork = v3FileGetInfo(&info, work.c_str()) == 0 && info.kind == kFileKindDirectory;
  std::string kept;
  std::string keptWork;
  int code = kFileErrExists;
  for (uint32_t attempt = 1; attempt <= kDamagedNameAttempts && code == kFileErrExists; ++attempt) {
    kept = std::string(QueueFilePath()) + kDamagedInfix + attemptStamp(stamp, attempt);
    keptWork = work + kDamagedInfix + attemptStamp(stamp, attempt);
    if (pathExists(kept) || (haveWork && pathExists(keptWork))) continue;
    // The work directory goes first: a queue kept without its files would lose them to the new queue.
    if (haveWork) {
      code = v3FileRenameKeeping(work.c_str(), keptWork.c_str());
      if (code != kFileOk) continue;
    }
    code = v3FileRenameKeeping(QueueFilePath(), kept.c_str());
  }
  if (code == kFileErrNotFound) return kFileOk;  // gone meanwhile: nothing left to keep
  if (code != kFileOk) return code;
  const char* why = reason != nullptr ? reason : "unreadable";
  if (haveWork) {
    LogLevel(3, "Kept the damaged work queue (%s) as %s; its unit files moved from %s/ to %s/\n", why,
             kept.c_str(), work.c_str(), keptWork.c_str());
  } else {
    LogLevel(3, "Kept the damaged work queue (%s) as %s\n", why, kept.c_str());
  }
  return kFileOk;
}

int QueueConvert(WorkQueue* queue) {
  if (queue == nullptr || !convertLayout(queue)) return -1;
  return QueueSave(queue);
}

std::unique_ptr<WorkQueue> QueueCreate() {
  auto queue = std::make_unique<WorkQueue>();
  queue->version = kQueueVersion;
  if (QueueSave(queue.get()) != 0) return nullptr;
  return queue;
}

int QueueSave(WorkQueue* queue) {
  if (queue == nullptr) return -1;
  QueueLock lock;
  for (QueueEntry& entry : queue->slots) {
    if (entry.status == kSlotActive) entry.status = kSlotReady;
  }
  uint8_t raw[kWorkQueueSize];
  QueueEncode(*queue, raw);
  SaveMethod method = SaveMethod::kReplaced;
  int code = 0;
  if (savesOnlyInPlace.load()) {
    method = SaveMethod::kInPlace;
    code = v3FileOverwrite(QueueFilePath(), raw, sizeof raw);
  } else {
    code = v3FileSave(QueueFilePath(), raw, sizeof raw, &method);
  }
  LogSaveOutcome(QueueFilePath(), code, method);
  return code == kFileOk ? 0 : -1;
}

void QueueSetSavesOnlyInPlace(bool onlyInPlace) { savesOnlyInPlace = onlyInPlace; }

int QueueClearSlot(WorkQueue* queue, uint32_t index) {
  if (queue == nullptr || index >= kQueueSlotCount) return -1;
  QueueLock lock;
  std::memset(static_cast<void*>(&queue->slots[index]), 0, sizeof queue->slots[index]);
  return QueueSave(queue);
}

int QueueValidate(WorkQueue* queue) {
  if (queue == nullptr) return -1;
  QueueLock lock;
  bool unknown = false;
  for (const QueueEntry& entry : queue->slots) unknown = unknown || entry.status > kSlotFetching;
  if (!unknown) return 0;
  // The slots are deleted from the file too: what they held stays readable in a copy.
  std::string kept;
  const int copied = keepCopy(kDamagedInfix, &kept);
  if (copied != 0) {
    LogLevel(3,
             "- Could not keep a copy of the work queue (%s); its slots of unknown status stay as they are\n",
             v3FileErrorText(copied));
    return 0;
  }
  LogLevel(3, "Kept a copy of the damaged work queue (it has slots of unknown status) as %s\n", kept.c_str());
  for (uint32_t i = 0; i < kQueueSlotCount; ++i) {
    const uint32_t status = queue->slots[i].status;
    if (status > kSlotFetching) {
      LogLevel(3, "Deleting unknown item (%u) from queue position #%u\n", status, i);
      QueueDeleteUnit(i);
    }
  }
  return 0;
}
