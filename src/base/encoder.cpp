/*
 * Runs a codec's callbacks under the encoder's lock and uses the state field to decide which
 * operation may come next. Init picks the callbacks by direction and records them, each data call
 * appends straight to the output buffer, and the end call flushes, wipes the method state and
 * destroys the lock. A failure in between is remembered in the state until another end call cleans
 * up. The block helper at the bottom runs the whole sequence for input held in one piece.
 */
#include "base/encoder.h"

#include "base/memory.h"

namespace {

// Output buffers of the encoders start at one page and grow a page at a time.
constexpr uint64_t kEncoderOutputStep = 4096;

v3EncoderData DataCallback(const v3Encoder* e) {
  return e->direction == kEncode ? e->method.encodeData : e->method.decodeData;
}
v3EncoderEnd EndCallback(const v3Encoder* e) {
  return e->direction == kEncode ? e->method.encodeEnd : e->method.decodeEnd;
}

void ReleaseMethodState(v3Encoder* e) {
  if (e->methodState != nullptr) {
    // Wiped over its full recorded size before release, so no codec data, such as cipher state,
    // stays in freed memory.
    v3Wipe(e->methodState, e->methodStateSize);
    v3Free(e->methodState);
  }
  // Init refuses an encoder whose method state is not null, so clearing the pointer is what makes
  // reuse possible.
  e->methodState = nullptr;
  e->methodStateSize = 0;
}

// The end of an encoder's life: state 44, method state released, lock released and destroyed.
void Finish(v3Encoder* e) {
  e->state = kEncoderEnded;
  ReleaseMethodState(e);
  // The caller must hold the lock on entry and must not touch it afterwards; it is unlocked first
  // because a held mutex must not be destroyed.
  v3MutexUnlock(&e->lock);
  v3MutexDestroy(&e->lock);
}

}  // namespace

int v3DecompressInit(ByteBuffer* out, v3Encoder* encoder, v3EncoderInit encodeInit, v3EncoderData encodeData,
                     v3EncoderEnd encodeEnd, v3EncoderInit decodeInit, v3EncoderData decodeData,
                     v3EncoderEnd decodeEnd, uint32_t direction, uint32_t parameter, void* userData) {
  if (out == nullptr || encoder == nullptr || encodeInit == nullptr || encodeData == nullptr ||
      encodeEnd == nullptr || decodeInit == nullptr || decodeData == nullptr || decodeEnd == nullptr) {
    return -1;
  }
  if (direction != kEncode && direction != kDecode) return -1;
  if (v3MutexLock(&encoder->lock, kMutexWait) != 0) return -1;
  if (encoder->methodState != nullptr) {
    v3MutexUnlock(&encoder->lock);
    return -2;
  }
  if (v3BufferInit(out, kEncoderOutputStep, kBufferFifo, kEncoderOutputStep, nullptr, 0) == -1) {
    v3MutexUnlock(&encoder->lock);
    v3MutexDestroy(&encoder->lock);
    return -3;
  }
  v3EncoderInit init = direction == kEncode ? encodeInit : decodeInit;
  // The callback runs before direction, parameter and method are recorded below, so it must rely
  // on its arguments and not on those fields.
  int rc = init(encoder, parameter, userData);
  if (rc != 0) {
    // The callback may have allocated its state before failing.
    ReleaseMethodState(encoder);
    v3BufferFree(out);
    v3MutexUnlock(&encoder->lock);
    v3MutexDestroy(&encoder->lock);
    return rc;
  }
  encoder->direction = direction;
  encoder->parameter = parameter;
  encoder->method = v3EncoderMethod{encodeInit, encodeData, encodeEnd, decodeInit, decodeData, decodeEnd};
  encoder->state = kEncoderReady;
  v3MutexUnlock(&encoder->lock);
  return 0;
}

int v3DecompressInit(ByteBuffer* out, v3Encoder* encoder, const v3EncoderMethod& method, uint32_t direction,
                     uint32_t parameter, void* userData) {
  return v3DecompressInit(out, encoder, method.encodeInit, method.encodeData, method.encodeEnd,
                          method.decodeInit, method.decodeData, method.decodeEnd, direction, parameter,
                          userData);
}

int v3Decompress(ByteBuffer* out, v3Encoder* encoder, const void* input, uint64_t length) {
  if (out == nullptr || encoder == nullptr || (input == nullptr && length != 0)) return -1;
  if (v3MutexLock(&encoder->lock, kMutexWait) != 0) return -1;
  if ((encoder->state != kEncoderReady && encoder->state != kEncoderFed) || encoder->methodState == nullptr) {
    v3MutexUnlock(&encoder->lock);
    return -2;
  }
  int rc = DataCallback(encoder)(out, encoder, input, length);
  // A failure sticks: later data calls get -2 without reaching the method.
  encoder->state = rc != 0 ? kEncoderFailed : kEncoderFed;
  v3MutexUnlock(&encoder->lock);
  return rc;
}

int v3DecompressEnd(ByteBuffer* out, v3Encoder* encoder) {
  if (out == nullptr || encoder == nullptr) return -1;
  if (v3MutexLock(&encoder->lock, kMutexWait) != 0) return -1;
  if (encoder->state == kEncoderFailed) {
    // Here the end callback runs only to release what the state holds. Its code is ignored, so the
    // 0 returned below means cleaned up, not that the output is complete.
    if (encoder->methodState != nullptr) EndCallback(encoder)(out, encoder);
    Finish(encoder);
    return 0;
  }
  if ((encoder->state == kEncoderReady || encoder->state == kEncoderFed) && encoder->methodState != nullptr) {
    int rc = EndCallback(encoder)(out, encoder);
    if (rc != 0) {
      // The method state is kept, because the next end call still needs it for the clean-up.
      encoder->state = kEncoderFailed;
      v3MutexUnlock(&encoder->lock);
      return rc;
    }
    Finish(encoder);
    return 0;
  }
  // An idle or already ended encoder lands here too; the next end call then finds no method state,
  // skips the callback and returns 0.
  encoder->state = kEncoderFailed;
  v3MutexUnlock(&encoder->lock);
  return -2;
}

int v3EncoderStateAlloc(v3Encoder* encoder, uint64_t size) {
  if (encoder == nullptr) return -1;
  encoder->methodState = v3Alloc(size, kMemOrdinary);
  if (encoder->methodState == nullptr) return -1;
  encoder->methodStateSize = size;
  return 0;
}

int v3EncodeBlock(ByteBuffer* out, const v3EncoderMethod& method, uint32_t direction, uint32_t parameter,
                  const void* input, uint64_t length) {
  v3Encoder encoder{};
  int rc = v3DecompressInit(out, &encoder, method, direction, parameter, nullptr);
  if (rc != 0) return rc;
  rc = v3Decompress(out, &encoder, input, length);
  if (rc == 0) rc = v3DecompressEnd(out, &encoder);
  // Decoding the base64 text "QUI" shows the path: the data call accepts three characters, the end
  // call returns -4 for the incomplete group, and the second end call releases the state. If the
  // data call fails, the end call inside this block is the first one. Either way its result is
  // ignored, so rc keeps the original code.
  if (rc != 0) {
    v3DecompressEnd(out, &encoder);
    v3BufferFree(out);
  }
  return rc;
}
