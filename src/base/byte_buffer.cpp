/*
 * Keeps the held bytes as one contiguous run from readPosition to writePosition, with length as
 * the distance between them. Appending writes at the end of the run; taking only moves one of the
 * two positions, so a gap can build up at the front until an append needs that room. A non-zero
 * discipline marks the buffer as initialised, which appending requires, and freeing resets it so
 * that it can be initialised again.
 */
#include "base/byte_buffer.h"

#include "base/memory.h"

int v3BufferInit(ByteBuffer* buffer, uint64_t capacity, uint32_t discipline, uint64_t growthStep,
                 const void* data, uint64_t length) {
  if (buffer == nullptr) return -4;
  if (buffer->discipline != 0) return -2;
  if (discipline != kBufferFifo && discipline != kBufferLifo) return -3;
  *buffer = ByteBuffer{};
  buffer->data = static_cast<uint8_t*>(v3Alloc(capacity, kMemOrdinary));
  // Discipline is still 0 here, so after a failed allocation the buffer counts as uninitialised
  // and init can be tried again.
  if (buffer->data == nullptr) return -1;
  buffer->capacity = capacity;
  buffer->growthStep = growthStep;
  buffer->discipline = discipline;
  if (data != nullptr) return v3BufferAppend(buffer, data, length);
  return 0;
}

int v3BufferAppend(ByteBuffer* buffer, const void* data, uint64_t length) {
  if (buffer == nullptr || buffer->discipline == 0 || buffer->data == nullptr) return -1;
  if (length == 0) return 0;
  if (data == nullptr || length >= kMemSizeLimit) return -1;
  if (buffer->length + length > buffer->capacity) {
    if (buffer->growthStep == 0) return -2;
    uint64_t shortfall = buffer->length + length - buffer->capacity;
    // Rounds up to whole steps. With capacity and step 4096, 4000 bytes held and 5000 to add, the
    // shortfall is 4904, which takes 2 steps and gives a capacity of 12288.
    uint64_t steps = (shortfall + buffer->growthStep - 1) / buffer->growthStep;
    uint64_t newCapacity = buffer->capacity + steps * buffer->growthStep;
    if (newCapacity >= kMemSizeLimit) return -1;
    void* grown = v3Realloc(buffer->data, newCapacity, kMemOrdinary);
    if (grown == nullptr) return -1;
    buffer->data = static_cast<uint8_t*>(grown);
    buffer->capacity = newCapacity;
  }
  // Bytes taken from the front leave a gap; close it so that the write position stays inside.
  if (buffer->writePosition + length > buffer->capacity) {
    // Example: capacity 4096, filled, then 1000 taken. Adding 500 needs no growth (3096 + 500
    // fits), but writing at 4096 would overrun, so the 3096 held bytes move to offset 0 and
    // writing resumes at 3096.
    if (v3MemCopy(buffer->data, buffer->data + buffer->readPosition, buffer->length) != 0) return -1;
    buffer->readPosition = 0;
    buffer->writePosition = buffer->length;
  }
  if (v3MemCopy(buffer->data + buffer->writePosition, data, length) != 0) return -1;
  buffer->writePosition += length;
  buffer->length += length;
  return 0;
}

uint64_t v3BufferTake(void* destination, uint64_t maximum, ByteBuffer* buffer) {
  if (buffer == nullptr || destination == nullptr || buffer->data == nullptr) return 0;
  uint64_t n = maximum < buffer->length ? maximum : buffer->length;
  if (n == 0) return 0;
  if (buffer->discipline == kBufferLifo) {
    // The block comes from the end but keeps its stored order: taking 2 from "abcde" gives "de",
    // not "ed".
    if (v3MemCopy(destination, buffer->data + buffer->writePosition - n, n) != 0) return 0;
    buffer->writePosition -= n;
  } else {
    if (v3MemCopy(destination, buffer->data + buffer->readPosition, n) != 0) return 0;
    buffer->readPosition += n;
  }
  buffer->length -= n;
  return n;
}

uint64_t v3BufferLength(const ByteBuffer* buffer) { return buffer == nullptr ? 0 : buffer->length; }

const uint8_t* v3BufferBytes(const ByteBuffer* buffer) {
  if (buffer == nullptr || buffer->data == nullptr) return nullptr;
  return buffer->data + buffer->readPosition;
}

void v3BufferFree(ByteBuffer* buffer) {
  if (buffer == nullptr) return;
  v3Free(buffer->data);
  *buffer = ByteBuffer{};
}
