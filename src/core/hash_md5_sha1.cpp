// MD5 followed by SHA-1: both digests of the same bytes, 16 bytes of each.

#include "base/memory.h"
#include "core/hash.h"
#include "core/hash_context.h"

namespace {

// Two complete digest objects inside the context of a third; each owns a context of its own.
struct PairContext {
  v3Hash md5;
  v3Hash sha1;
};

// Bytes of each digest that go into the combined result.
constexpr uint64_t kHalf = 16;

int PairInit(v3Hash* hash) {
  int rc = HashContextAlloc(hash, sizeof(PairContext));
  if (rc != 0) return rc;
  PairContext* c = static_cast<PairContext*>(hash->context);
  rc = v3HashBegin(&c->md5, v3HashMD5);
  if (rc == 0) rc = v3HashBegin(&c->sha1, v3HashSHA1);
  if (rc != 0) {
    // The outer begin only passes the code on, so everything is undone here. v3HashFinal frees a
    // half that began and refuses one that failed or, thanks to the zero-filled context, never
    // started.
    uint8_t scratch[kHashResultSize];
    v3HashFinal(scratch, &c->md5);
    v3HashFinal(scratch, &c->sha1);
    v3Free(hash->context);
    hash->context = nullptr;
    hash->contextSize = 0;
    hash->state = kHashFailed;
  }
  return rc;
}

int PairUpdate(v3Hash* hash, const void* data, uint64_t length) {
  PairContext* c = static_cast<PairContext*>(hash->context);
  int rc = v3HashUpdate(&c->md5, data, length);
  if (rc != 0) return rc;
  return v3HashUpdate(&c->sha1, data, length);
}

int PairFinal(uint8_t* result, v3Hash* hash) {
  PairContext* c = static_cast<PairContext*>(hash->context);
  uint8_t md5[kHashResultSize];
  uint8_t sha1[kHashResultSize];
  int rc = v3HashFinal(md5, &c->md5);
  // Runs even when the first final failed, so that neither inner context stays allocated.
  int rc2 = v3HashFinal(sha1, &c->sha1);
  v3MemCopy(result, md5, kHalf);
  // Bytes 16 to 19 of the SHA-1 result are dropped.
  v3MemCopy(result + kHalf, sha1, kHalf);
  v3Wipe(md5, sizeof(md5));
  v3Wipe(sha1, sizeof(sha1));
  return rc != 0 ? rc : rc2;
}

}  // namespace

const v3HashMethod v3HashMD5SHA1 = {PairInit, PairUpdate, PairFinal};
