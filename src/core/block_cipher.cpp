// Rijndael with 128-bit blocks, byte-oriented: every field multiplication goes through the logarithm
// and antilogarithm tables of GF(2^8) with generator 3; the S-boxes are derived from them.

#include "core/block_cipher.h"

#include <array>

#include "base/memory.h"

namespace {

// antilog[i] is 3^i and log reverses it. Zero has no logarithm: log[0] merely stays 0, so zero
// must be handled before a lookup.
struct Tables {
  std::array<uint8_t, 256> log{};
  std::array<uint8_t, 256> antilog{};
  std::array<uint8_t, 256> sbox{};
  std::array<uint8_t, 256> inverseSbox{};
};

// Multiplies by 2 in GF(2^8), folding an overflowing top bit back in: 0x80 gives 0x1B.
constexpr uint8_t Xtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) != 0 ? 0x1B : 0)); }

constexpr Tables MakeTables() {
  Tables t;
  uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {
    t.antilog[i] = x;
    t.log[x] = static_cast<uint8_t>(i);
    x = static_cast<uint8_t>(x ^ Xtime(x));  // multiply by 3
  }
  t.antilog[255] = t.antilog[0];
  for (int i = 0; i < 256; ++i) {
    // The inverse of 3^n is 3^(255 - n). The % 255 maps i = 1, whose logarithm is 0, back to index
    // 0.
    uint8_t inverse = i == 0 ? 0 : t.antilog[(255 - t.log[i]) % 255];
    uint8_t s = inverse;
    uint8_t r = inverse;
    // Xors the inverse with its four left rotations. For i = 1 that is 01 ^ 02 ^ 04 ^ 08 ^ 10 =
    // 0x1F, and the constant below makes it 0x7C.
    for (int k = 0; k < 4; ++k) {
      r = static_cast<uint8_t>((r << 1) | (r >> 7));
      s ^= r;
    }
    s ^= 0x63;
    t.sbox[i] = s;
    t.inverseSbox[s] = static_cast<uint8_t>(i);
  }
  return t;
}

constexpr Tables kTables = MakeTables();

// Multiplies by adding logarithms: 2 times 3 has logarithms 25 and 1, and antilog[26] is 6.
uint8_t Mul(uint8_t a, uint8_t b) {
  if (a == 0 || b == 0) return 0;
  return kTables.antilog[(kTables.log[a] + kTables.log[b]) % 255];
}

// Round keys for the largest key: 14 rounds plus the initial one.
constexpr uint32_t kMaxRoundKeys = 15;

// Carries the partial block and the chaining value from one Data call to the next, until End wipes
// it. In CFB, work is the feedback register and pending plays no part.
struct CipherState {
  uint8_t work[kCipherBlockSize];    // input collecting; the chaining value when enciphering in CBC
  uint8_t second[kCipherBlockSize];  // previous ciphertext when deciphering in CBC
  uint32_t pending;                  // bytes collected in the current block
  uint32_t keyBits;
  uint8_t schedule[kMaxRoundKeys * kCipherBlockSize];
  uint32_t rounds;
  uint32_t mode;
  uint32_t direction;
};

void ExpandKey(CipherState* st, const uint8_t* key) {
  uint32_t nk = st->keyBits / 32;
  uint32_t words = 4 * (st->rounds + 1);
  uint8_t* w = st->schedule;
  v3MemCopy(w, key, 4ULL * nk);
  uint8_t rcon = 1;
  // Each new word is the word nk places back xored with the previous one, which is first
  // transformed at multiples of nk. A 128-bit key has nk = 4 and 10 rounds: 4 words are copied and
  // 40 derived.
  for (uint32_t i = nk; i < words; ++i) {
    uint8_t t[4] = {w[4 * (i - 1)], w[4 * (i - 1) + 1], w[4 * (i - 1) + 2], w[4 * (i - 1) + 3]};
    if (i % nk == 0) {
      uint8_t first = t[0];
      t[0] = static_cast<uint8_t>(kTables.sbox[t[1]] ^ rcon);
      t[1] = kTables.sbox[t[2]];
      t[2] = kTables.sbox[t[3]];
      t[3] = kTables.sbox[first];
      rcon = Xtime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      for (uint8_t& b : t) b = kTables.sbox[b];
    }
    for (int k = 0; k < 4; ++k) w[4 * i + k] = static_cast<uint8_t>(w[4 * (i - nk) + k] ^ t[k]);
    v3Wipe(t, sizeof(t));
  }
}

void AddRoundKey(uint8_t* s, const uint8_t* roundKey) {
  for (uint32_t i = 0; i < kCipherBlockSize; ++i) s[i] ^= roundKey[i];
}

// The state is the block in FIPS-197 order: byte 4c + r is row r of column c.
void ShiftRows(uint8_t* s, bool inverse) {
  uint8_t t[kCipherBlockSize];
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      // Row r moves r columns left, or right for the inverse, where + 4 keeps the index from going
      // negative. Byte 1 comes from byte 5, or from byte 13 in the inverse.
      int from = inverse ? (c - r + 4) % 4 : (c + r) % 4;
      t[4 * c + r] = s[4 * from + r];
    }
  }
  v3MemCopy(s, t, kCipherBlockSize);
  v3Wipe(t, sizeof(t));
}

void MixColumns(uint8_t* s, bool inverse) {
  const uint8_t m[4] = {static_cast<uint8_t>(inverse ? 14 : 2), static_cast<uint8_t>(inverse ? 11 : 3),
                        static_cast<uint8_t>(inverse ? 13 : 1), static_cast<uint8_t>(inverse ? 9 : 1)};
  for (int c = 0; c < 4; ++c) {
    uint8_t* col = s + 4 * c;
    // Each output byte needs all four old bytes, so the column is copied before it is overwritten.
    uint8_t a[4] = {col[0], col[1], col[2], col[3]};
    for (int r = 0; r < 4; ++r) {
      col[r] = static_cast<uint8_t>(Mul(m[0], a[r]) ^ Mul(m[1], a[(r + 1) % 4]) ^ Mul(m[2], a[(r + 2) % 4]) ^
                                    Mul(m[3], a[(r + 3) % 4]));
    }
    v3Wipe(a, sizeof(a));
  }
}

void EncryptBlock(const CipherState* st, uint8_t* s) {
  AddRoundKey(s, st->schedule);
  for (uint32_t round = 1; round <= st->rounds; ++round) {
    for (uint32_t i = 0; i < kCipherBlockSize; ++i) s[i] = kTables.sbox[s[i]];
    ShiftRows(s, false);
    // The last round has no column mixing; DecryptBlock relies on this when it inverts the rounds.
    if (round != st->rounds) MixColumns(s, false);
    AddRoundKey(s, st->schedule + kCipherBlockSize * round);
  }
}

void DecryptBlock(const CipherState* st, uint8_t* s) {
  AddRoundKey(s, st->schedule + kCipherBlockSize * st->rounds);
  // Undoes EncryptBlock from its last step back. Mixing is inverted after the key is removed, and
  // is left out in round 1 because encryption applies key 0 without mixing.
  for (uint32_t round = st->rounds; round >= 1; --round) {
    ShiftRows(s, true);
    for (uint32_t i = 0; i < kCipherBlockSize; ++i) s[i] = kTables.inverseSbox[s[i]];
    AddRoundKey(s, st->schedule + kCipherBlockSize * (round - 1));
    if (round != 1) MixColumns(s, true);
  }
}

int Init(v3Encoder* e, uint32_t mode, void* userData, uint32_t direction) {
  const v3CipherKey* k = static_cast<const v3CipherKey*>(userData);
  if (k == nullptr || k->key == nullptr) return kEncoderBadParameter;
  if (k->bits != 128 && k->bits != 160 && k->bits != 192 && k->bits != 224 && k->bits != 256) {
    return kEncoderBadParameter;
  }
  if (mode != kCipherModeEcb && mode != kCipherModeCbc && mode != kCipherModeCfb) return kEncoderBadParameter;
  if (mode != kCipherModeEcb && k->iv == nullptr) return kEncoderBadParameter;
  if (v3EncoderStateAlloc(e, sizeof(CipherState)) != 0) return kEncoderNoMemory;
  CipherState* st = static_cast<CipherState*>(e->methodState);
  st->keyBits = k->bits;
  // 128 bits give 10 rounds and 256 give 14, the most that schedule has room for.
  st->rounds = k->bits / 32 + 6;
  st->mode = mode;
  st->direction = direction;
  uint8_t key[32];
  v3MemCopy(key, k->key, k->bits / 8);
  ExpandKey(st, key);
  v3Wipe(key, sizeof(key));
  if (k->iv != nullptr && mode != kCipherModeEcb) {
    // CBC deciphering chains through second because work is collecting ciphertext. CBC enciphering
    // and CFB start with the IV in work itself.
    bool cbcDecipher = mode == kCipherModeCbc && direction == kDecode;
    v3MemCopy(cbcDecipher ? st->second : st->work, k->iv, kCipherBlockSize);
  }
  return 0;
}

int EncipherInit(v3Encoder* e, uint32_t mode, void* userData) { return Init(e, mode, userData, kEncode); }
int DecipherInit(v3Encoder* e, uint32_t mode, void* userData) { return Init(e, mode, userData, kDecode); }

// One input byte in the block modes; a completed block is processed and appended.
int BlockByte(ByteBuffer* out, CipherState* st, uint8_t byte) {
  bool chainedEncipher = st->mode == kCipherModeCbc && st->direction == kEncode;
  if (chainedEncipher) {
    // work still holds the IV or the previous ciphertext block, so this xor is the CBC chaining
    // step.
    st->work[st->pending++] ^= byte;
  } else {
    st->work[st->pending++] = byte;
  }
  if (st->pending < kCipherBlockSize) return 0;
  st->pending = 0;
  uint8_t block[kCipherBlockSize];
  // A copy is transformed because CBC deciphering still needs the ciphertext in work: it becomes
  // second once the old second has been xored in.
  v3MemCopy(block, st->work, kCipherBlockSize);
  int rc = 0;
  if (st->direction == kEncode) {
    EncryptBlock(st, block);
    if (chainedEncipher) v3MemCopy(st->work, block, kCipherBlockSize);
  } else {
    DecryptBlock(st, block);
    if (st->mode == kCipherModeCbc) {
      for (uint32_t i = 0; i < kCipherBlockSize; ++i) block[i] ^= st->second[i];
      v3MemCopy(st->second, st->work, kCipherBlockSize);
    }
  }
  if (v3BufferAppend(out, block, kCipherBlockSize) != 0) rc = kEncoderNoMemory;
  v3Wipe(block, sizeof(block));
  return rc;
}

// One byte of 8-bit cipher feedback: the register's enciphered first byte masks it; the ciphertext
// byte is shifted into the register.
int FeedbackByte(ByteBuffer* out, CipherState* st, uint8_t byte) {
  uint8_t mask[kCipherBlockSize];
  v3MemCopy(mask, st->work, kCipherBlockSize);
  // Enciphers in both directions, as deciphering must produce the same mask; for the same reason
  // the register takes the ciphertext byte either way.
  EncryptBlock(st, mask);
  uint8_t result = static_cast<uint8_t>(byte ^ mask[0]);
  uint8_t cipherByte = st->direction == kEncode ? result : byte;
  v3MemCopy(st->work, st->work + 1, kCipherBlockSize - 1);
  st->work[kCipherBlockSize - 1] = cipherByte;
  v3Wipe(mask, sizeof(mask));
  return v3BufferAppend(out, &result, 1) == 0 ? 0 : kEncoderNoMemory;
}

int Data(ByteBuffer* out, v3Encoder* e, const void* input, uint64_t length) {
  CipherState* st = static_cast<CipherState*>(e->methodState);
  const uint8_t* in = static_cast<const uint8_t*>(input);
  // Working bytewise lets callers split input at any point. Block modes append output only when a
  // block fills up; CFB appends one byte per input byte.
  for (uint64_t i = 0; i < length; ++i) {
    int rc = st->mode == kCipherModeCfb ? FeedbackByte(out, st, in[i]) : BlockByte(out, st, in[i]);
    if (rc != 0) return rc;
  }
  return 0;
}

int End(ByteBuffer* out, v3Encoder* e) {
  CipherState* st = static_cast<CipherState*>(e->methodState);
  int rc = 0;
  // Fills a partial block with zeros and a final count of the bytes added: 13 pending bytes are
  // followed by 0, 0, 3. Input ending on a block boundary gets no padding, and deciphering leaves
  // padding in its output.
  if (st->mode != kCipherModeCfb && st->pending > 0) {
    uint8_t added = static_cast<uint8_t>(kCipherBlockSize - st->pending);
    for (uint8_t i = 1; rc == 0 && i < added; ++i) rc = BlockByte(out, st, 0);
    if (rc == 0) rc = BlockByte(out, st, added);
  }
  // Clears the key schedule even after a failure, so more data needs a new init call.
  v3Wipe(st, sizeof(*st));
  return rc;
}

}  // namespace

// Data and End serve both directions; the direction stored by the init function selects the
// behaviour.
const v3EncoderMethod kBlockCipherMethod = {EncipherInit, Data, End, DecipherInit, Data, End};
