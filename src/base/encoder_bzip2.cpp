// The bzip2 method: compression when encoding (parameter = block size 1 to 9), decompression when
// decoding. The method state is zero-filled, so libbz2 uses its default allocator.

#include <bzlib.h>

#include "base/encoder.h"
#include "base/memory.h"

namespace {

// Output of each libbz2 call lands in a scratch block of this size before it is appended.
constexpr uint64_t kBzScratchSize = 65536;
// libbz2 counts input in 32-bit words; larger inputs are handed over in slices of 1 GiB.
constexpr uint64_t kBzSliceSize = 0x40000000;

bz_stream* Stream(v3Encoder* e) { return static_cast<bz_stream*>(e->methodState); }

// The decoding state: the stream, and whether it reached its end. A stream cut short decodes
// without an error from libbz2, so the end step checks this flag to report it.
struct DecodeState {
  bz_stream stream;  // first, so that Stream() finds it
  bool ended;
};

DecodeState* Decoding(bz_stream* s) { return reinterpret_cast<DecodeState*>(s); }

// Scratch output block, freed on every path.
class Scratch {
 public:
  Scratch() : block_(static_cast<char*>(v3Alloc(kBzScratchSize, kMemOrdinary))) {}
  ~Scratch() { v3Free(block_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  char* get() const { return block_; }

 private:
  char* block_;
};

int AppendProduced(ByteBuffer* out, const char* scratch, const bz_stream* s) {
  uint64_t produced = kBzScratchSize - s->avail_out;
  if (produced == 0) return 0;
  return v3BufferAppend(out, scratch, produced) == 0 ? 0 : kEncoderNoMemory;
}

int CompressInit(v3Encoder* e, uint32_t blockSize, void*) {
  if (blockSize < 1 || blockSize > 9) return kEncoderBadParameter;
  if (v3EncoderStateAlloc(e, sizeof(bz_stream)) != 0) return kEncoderNoMemory;
  int rc = BZ2_bzCompressInit(Stream(e), static_cast<int>(blockSize), 0, 0);
  if (rc == BZ_OK) return 0;
  return rc == BZ_MEM_ERROR ? kEncoderNoMemory : kEncoderCodecError;
}

// Hands the input to libbz2 in slices, collecting every call's output. step makes one library call
// on the stream: 0 to go on, 1 when the stream has ended (the rest of the input is not part of it),
// or a failure code.
template <typename Step>
int Feed(ByteBuffer* out, v3Encoder* e, const void* input, uint64_t length, Step step) {
  Scratch scratch;
  if (scratch.get() == nullptr) return kEncoderNoMemory;
  bz_stream* s = Stream(e);
  const char* in = static_cast<const char*>(input);
  while (length > 0) {
    uint64_t slice = length < kBzSliceSize ? length : kBzSliceSize;
    s->next_in = const_cast<char*>(in);
    s->avail_in = static_cast<unsigned int>(slice);
    while (s->avail_in > 0) {
      s->next_out = scratch.get();
      s->avail_out = static_cast<unsigned int>(kBzScratchSize);
      int rc = step(s);
      if (rc < 0) return rc;
      if (AppendProduced(out, scratch.get(), s) != 0) return kEncoderNoMemory;
      if (rc == 1) return 0;
    }
    in += slice;
    length -= slice;
  }
  return 0;
}

int CompressData(ByteBuffer* out, v3Encoder* e, const void* input, uint64_t length) {
  return Feed(out, e, input, length,
              [](bz_stream* s) { return BZ2_bzCompress(s, BZ_RUN) == BZ_RUN_OK ? 0 : kEncoderCodecError; });
}

int CompressEnd(ByteBuffer* out, v3Encoder* e) {
  Scratch scratch;
  if (scratch.get() == nullptr) return kEncoderNoMemory;
  bz_stream* s = Stream(e);
  s->next_in = nullptr;
  s->avail_in = 0;
  int rc;
  do {
    s->next_out = scratch.get();
    s->avail_out = static_cast<unsigned int>(kBzScratchSize);
    rc = BZ2_bzCompress(s, BZ_FINISH);
    if (rc != BZ_FINISH_OK && rc != BZ_STREAM_END) {
      BZ2_bzCompressEnd(s);
      return kEncoderCodecError;
    }
    if (AppendProduced(out, scratch.get(), s) != 0) {
      BZ2_bzCompressEnd(s);
      return kEncoderNoMemory;
    }
  } while (rc != BZ_STREAM_END);
  return BZ2_bzCompressEnd(s) == BZ_OK ? 0 : kEncoderCodecError;
}

int DecompressInit(v3Encoder* e, uint32_t, void*) {
  if (v3EncoderStateAlloc(e, sizeof(DecodeState)) != 0) return -2;
  int rc = BZ2_bzDecompressInit(Stream(e), 0, 0);
  if (rc == BZ_OK) return 0;
  return rc == BZ_MEM_ERROR ? kEncoderNoMemory : kEncoderCodecError;
}

int DecompressData(ByteBuffer* out, v3Encoder* e, const void* input, uint64_t length) {
  return Feed(out, e, input, length, [](bz_stream* s) {
    int rc = BZ2_bzDecompress(s);
    if (rc == BZ_STREAM_END) {
      Decoding(s)->ended = true;
      return 1;
    }
    return rc == BZ_OK ? 0 : kEncoderCodecError;
  });
}

int DecompressEnd(ByteBuffer*, v3Encoder* e) {
  const bool ended = Decoding(Stream(e))->ended;
  return BZ2_bzDecompressEnd(Stream(e)) == BZ_OK && ended ? 0 : kEncoderCodecError;
}

}  // namespace

const v3EncoderMethod kBzip2Method = {CompressInit,   CompressData,   CompressEnd,
                                      DecompressInit, DecompressData, DecompressEnd};
