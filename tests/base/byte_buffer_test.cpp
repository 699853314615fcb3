/*
 * Tests the byte buffer's init, append, take and free through their return codes, the bytes held
 * and the capacity. Each test starts from a zeroed ByteBuffer, which init accepts as unused, and
 * frees it at the end. The fourth argument of init is the growth step, and 0 forbids growing.
 */
#include "base/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Builds the string from pointer and length, so it needs no terminating zero and shows the unread
// bytes only.
std::string Held(const ByteBuffer& b) {
  return std::string(reinterpret_cast<const char*>(v3BufferBytes(&b)), v3BufferLength(&b));
}

TEST(ByteBufferInit, RefusesBadArgumentsWithTheirCodes) {
  EXPECT_EQ(v3BufferInit(nullptr, 16, kBufferFifo, 16, nullptr, 0), -4);
  ByteBuffer b{};
  EXPECT_EQ(v3BufferInit(&b, 16, 3, 16, nullptr, 0), -3);
  EXPECT_EQ(v3BufferInit(&b, 16, 0, 16, nullptr, 0), -3);
  EXPECT_EQ(v3BufferInit(&b, 0, kBufferFifo, 16, nullptr, 0), -1);
  ASSERT_EQ(v3BufferInit(&b, 16, kBufferFifo, 16, "abc", 3), 0);
  EXPECT_EQ(Held(b), "abc");
  // A buffer in use is refused, so its data is not lost; after v3BufferFree has cleared it, the
  // same init succeeds.
  EXPECT_EQ(v3BufferInit(&b, 16, kBufferFifo, 16, nullptr, 0), -2);
  v3BufferFree(&b);
  EXPECT_EQ(b.discipline, 0u);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(v3BufferInit(&b, 16, kBufferFifo, 16, nullptr, 0), 0);
  v3BufferFree(&b);
}

TEST(ByteBufferAppend, GrowsByWholeStepsCoveringTheShortfall) {
  ByteBuffer b{};
  ASSERT_EQ(v3BufferInit(&b, 10, kBufferFifo, 4, nullptr, 0), 0);
  std::string data(10, 'x');
  ASSERT_EQ(v3BufferAppend(&b, data.data(), 10), 0);
  // Filling the buffer exactly to its capacity does not grow it.
  EXPECT_EQ(b.capacity, 10u);
  ASSERT_EQ(v3BufferAppend(&b, "12345", 5), 0);  // shortfall 5 -> two steps of 4
  EXPECT_EQ(b.capacity, 18u);
  EXPECT_EQ(Held(b), data + "12345");
  v3BufferFree(&b);
}

TEST(ByteBufferAppend, WithoutGrowthStepRefusesAndLeavesTheBufferUnchanged) {
  ByteBuffer b{};
  ASSERT_EQ(v3BufferInit(&b, 4, kBufferFifo, 0, "ab", 2), 0);
  // 2 held bytes and 3 new ones need 5 of 4. The append is all or nothing: no part of "cde" may be
  // stored.
  EXPECT_EQ(v3BufferAppend(&b, "cde", 3), -2);
  EXPECT_EQ(Held(b), "ab");
  EXPECT_EQ(b.capacity, 4u);
  EXPECT_EQ(v3BufferAppend(&b, "cd", 2), 0);
  EXPECT_EQ(Held(b), "abcd");
  v3BufferFree(&b);
}

TEST(ByteBufferTake, TakesAtMostTheLengthFromTheFront) {
  ByteBuffer b{};
  // Eleven initial bytes exceed the capacity of 8, so init itself has to grow the buffer by its
  // step.
  ASSERT_EQ(v3BufferInit(&b, 8, kBufferFifo, 8, "hello world", 11), 0);
  char out[32] = {};
  EXPECT_EQ(v3BufferTake(out, 5, &b), 5u);
  EXPECT_EQ(std::string(out, 5), "hello");
  EXPECT_EQ(v3BufferLength(&b), 6u);
  // Asking for more than is held gives what is there, and an empty buffer gives 0 rather than an
  // error.
  EXPECT_EQ(v3BufferTake(out, 100, &b), 6u);
  EXPECT_EQ(std::string(out, 6), " world");
  EXPECT_EQ(v3BufferTake(out, 100, &b), 0u);
  EXPECT_EQ(v3BufferTake(out, 1, nullptr), 0u);
  EXPECT_EQ(v3BufferLength(nullptr), 0u);
  v3BufferFree(&b);
}

TEST(ByteBufferTake, LifoTakesFromTheMostRecentEnd) {
  ByteBuffer b{};
  ASSERT_EQ(v3BufferInit(&b, 8, kBufferLifo, 8, "abcdef", 6), 0);
  char out[8] = {};
  EXPECT_EQ(v3BufferTake(out, 2, &b), 2u);
  // The bytes taken from the end keep their order: "ef", not "fe".
  EXPECT_EQ(std::string(out, 2), "ef");
  EXPECT_EQ(Held(b), "abcd");
  v3BufferFree(&b);
}

TEST(ByteBufferAppend, AfterTakingKeepsTheWritePositionInsideTheAllocation) {
  ByteBuffer b{};
  ASSERT_EQ(v3BufferInit(&b, 8, kBufferFifo, 0, "abcdefgh", 8), 0);
  char out[8] = {};
  ASSERT_EQ(v3BufferTake(out, 6, &b), 6u);
  // Full capacity again without growing: the taken front is reclaimed.
  ASSERT_EQ(v3BufferAppend(&b, "123456", 6), 0);
  EXPECT_EQ(Held(b), "gh123456");
  // Two bytes left plus six new ones fill all 8, so one more byte is refused below.
  EXPECT_LE(b.writePosition, b.capacity);
  EXPECT_EQ(v3BufferAppend(&b, "x", 1), -2);
  v3BufferFree(&b);
}

}  // namespace
