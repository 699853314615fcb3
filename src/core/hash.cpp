/*
 * Runs any digest method through three stored callbacks. Begin lets init allocate the context, and
 * update and final check state and context before they call on. Final releases that context, so
 * each successful begin needs its final, even after a failed update.
 */
#include "core/hash.h"

#include "base/byte_order.h"
#include "base/memory.h"

int v3HashBegin(v3Hash* hash, v3HashInitFn init, v3HashUpdateFn update, v3HashFinalFn final) {
  if (hash == nullptr || init == nullptr || update == nullptr || final == nullptr) return kHashErrArgument;
  int rc = init(hash);
  if (rc != 0) return rc;
  hash->init = init;
  hash->update = update;
  hash->final = final;
  hash->state = kHashBegun;
  return 0;
}

int v3HashBegin(v3Hash* hash, const v3HashMethod& method) {
  return v3HashBegin(hash, method.init, method.update, method.final);
}

int v3HashUpdate(v3Hash* hash, const void* data, uint64_t length) {
  if (hash == nullptr || data == nullptr) return kHashErrArgument;
  if ((hash->state != kHashBegun && hash->state != kHashFed) || hash->context == nullptr)
    return kHashErrState;
  hash->state = kHashFed;
  return hash->update(hash, data, length);
}

int v3HashFinal(uint8_t* result, v3Hash* hash) {
  if (result == nullptr || hash == nullptr) return kHashErrArgument;
  if ((hash->state != kHashBegun && hash->state != kHashFed) || hash->context == nullptr)
    return kHashErrState;
  int rc = hash->final(result, hash);
  v3Wipe(hash->context, hash->contextSize);
  v3Free(hash->context);
  // The object goes last, because it holds the context's address and size.
  v3Wipe(hash, sizeof(*hash));
  return rc;
}

int v3HashEqual(const uint8_t* a, const uint8_t* b) {
  if (a == nullptr || b == nullptr) return 0;
  // Differences collect over all eight words with no early exit, so the loop's length does not
  // tell where two results part.
  uint32_t difference = 0;
  for (uint64_t i = 0; i < kHashResultSize; i += 4) {
    uint32_t x = 0;
    uint32_t y = 0;
    v3Load32BE(&x, a + i);
    v3Load32BE(&y, b + i);
    difference |= x ^ y;
  }
  return difference == 0 ? 1 : 0;
}

int v3HashBuffer(uint8_t* result, const v3HashMethod& method, const void* data, uint64_t length) {
  v3Hash hash{};
  int rc = v3HashBegin(&hash, method);
  if (rc != 0) return rc;
  rc = v3HashUpdate(&hash, data, length);
  uint8_t scratch[kHashResultSize];
  // After a failed update final still runs, to free the context, but into scratch, so result stays
  // untouched.
  int final = v3HashFinal(rc == 0 ? result : scratch, &hash);
  return rc != 0 ? rc : final;
}
