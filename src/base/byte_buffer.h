#pragma once

// A growable byte queue: producers append at its end, consumers take from its front. Every user fills
// a buffer completely before draining it. The buffer has no lock; it belongs to one user at a time.

#include <cstdint>

// Ways of taking bytes out of a buffer.
inline constexpr uint32_t kBufferFifo = 1;  // from the oldest byte (every buffer of the system)
inline constexpr uint32_t kBufferLifo = 2;  // from the most recently written end

// Zero-filled before the first v3BufferInit; v3BufferFree makes it zero-filled again.
struct ByteBuffer {
  uint64_t length;         // bytes currently held
  uint64_t capacity;       // bytes allocated
  uint64_t growthStep;     // 0: the buffer never grows
  uint64_t writePosition;  // offset where the next append lands
  uint64_t readPosition;   // offset of the first byte not yet taken
  uint8_t* data;           // the allocation, zero-filled when made
  uint32_t discipline;     // 0 not initialised, else kBufferFifo or kBufferLifo
};

// -4 no buffer; -2 already initialised; -3 discipline not 1 or 2; -1 the allocation fails (also for
// capacity 0). Otherwise the buffer is zero-filled and allocated, and when data is given it is
// appended (the append's result is returned; a failed append leaves the buffer initialised).
int v3BufferInit(ByteBuffer* buffer, uint64_t capacity, uint32_t discipline, uint64_t growthStep,
                 const void* data, uint64_t length);

// 0; -2 more room is needed and the growth step is 0 (the buffer is unchanged); -1 no buffer, the
// buffer is not initialised, or the reallocation fails. When more room is needed the capacity grows by
// whole growth steps covering the shortfall. Bytes already taken from the front are reclaimed first,
// so the write position always stays inside the allocation.
int v3BufferAppend(ByteBuffer* buffer, const void* data, uint64_t length);

// Copies min(maximum, length) bytes to destination and removes them from the buffer; returns that
// count. 0 when there is no buffer or no destination.
uint64_t v3BufferTake(void* destination, uint64_t maximum, ByteBuffer* buffer);

// Bytes held; 0 when there is no buffer.
uint64_t v3BufferLength(const ByteBuffer* buffer);

// The bytes held, contiguous, v3BufferLength of them; null when there is no buffer or no data. Valid
// until the next append, take or free.
const uint8_t* v3BufferBytes(const ByteBuffer* buffer);

// Releases the data and zero-fills every field. A null buffer is ignored.
void v3BufferFree(ByteBuffer* buffer);
