// Memory for large arrays: every byte of a block holds what was written to it, a block of
// kLargeFrom bytes or more is a mapping of its own on a 2 MiB boundary that is counted while
// held and given back when freed, and under AddressSanitizer a touch past a mapped block or of
// bytes marked unusable is reported.
#include "platform/large_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define LARGE_MEMORY_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LARGE_MEMORY_TEST_ASAN 1
#endif
#endif

namespace {

using platform::kLargeFrom;
using platform::LargeBlock;
using platform::LargeBytesMapped;

unsigned char Pattern(size_t i) { return static_cast<unsigned char>(i * 131 + (i >> 12)); }

TEST(LargeMemoryTest, BlocksHoldTheirBytesAndMappingsAreCountedWhileHeld) {
  struct Case {
    size_t bytes;
    bool mapped;
  };
  for (const Case& c :
       {Case{0, false}, Case{1, false}, Case{4095, false}, Case{kLargeFrom - 1, false},
        Case{kLargeFrom, true}, Case{kLargeFrom + 4097, true}, Case{3 * kLargeFrom + 5, true}}) {
    SCOPED_TRACE(c.bytes);
    const size_t before = LargeBytesMapped();
    {
      LargeBlock block(c.bytes);
      ASSERT_EQ(block.Size(), c.bytes);
      ASSERT_TRUE(c.bytes == 0 || block.Bytes() != nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block.Bytes()) % alignof(std::max_align_t), 0u);
      const size_t held = LargeBytesMapped() - before;
      if (c.mapped) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block.Bytes()) % (size_t{2} << 20), 0u);
        EXPECT_GE(held, c.bytes);
        EXPECT_LT(held, c.bytes + 65536);  // whole pages, no more
      } else {
        EXPECT_EQ(held, 0u);
      }
      unsigned char* bytes = static_cast<unsigned char*>(block.Bytes());
      for (size_t i = 0; i < c.bytes; ++i) bytes[i] = Pattern(i);
      for (size_t i = 0; i < c.bytes; ++i) ASSERT_EQ(bytes[i], Pattern(i)) << i;
    }
    EXPECT_EQ(LargeBytesMapped(), before);
  }
}

TEST(LargeMemoryTest, AMovedBlockIsOwnedOnceAndAnOverwrittenOneIsFreed) {
  const size_t before = LargeBytesMapped();
  LargeBlock a(kLargeFrom);
  static_cast<unsigned char*>(a.Bytes())[kLargeFrom - 1] = 7;
  LargeBlock b(std::move(a));
  EXPECT_EQ(a.Bytes(), nullptr);
  EXPECT_EQ(a.Size(), 0u);
  EXPECT_EQ(static_cast<unsigned char*>(b.Bytes())[kLargeFrom - 1], 7);
  const size_t one = LargeBytesMapped() - before;
  EXPECT_GE(one, kLargeFrom);
  LargeBlock c(2 * kLargeFrom);
  b = std::move(c);  // the block b held goes
  EXPECT_EQ(b.Size(), 2 * kLargeFrom);
  EXPECT_EQ(LargeBytesMapped() - before, 2 * kLargeFrom);
  b = LargeBlock();
  EXPECT_EQ(LargeBytesMapped(), before);
}

#ifdef LARGE_MEMORY_TEST_ASAN
TEST(LargeMemoryDeathTest, ATouchPastAMappedBlockOrOfUnusableBytesIsReported) {
  LargeBlock block(kLargeFrom + 100);
  volatile unsigned char* bytes = static_cast<unsigned char*>(block.Bytes());
  bytes[kLargeFrom + 99] = 1;  // the last byte is the block's
  EXPECT_DEATH(bytes[kLargeFrom + 100] = 1, "use-after-poison");
  platform::MarkUnusable(block.Bytes(), 4096);
  EXPECT_DEATH(bytes[8] = 1, "use-after-poison");
  platform::MarkUsable(block.Bytes(), 4096);
  bytes[8] = 1;
  EXPECT_EQ(bytes[8], 1);
}
#endif

}  // namespace
