// Memory for the large arrays of a program (a resource store's lists at a million resources:
// tens of megabytes), not zeroed. A block of kLargeFrom bytes or more is a mapping of its own
// that starts on a 2 MiB boundary, with transparent huge pages asked for: the system then hands
// it out as a few huge pages instead of thousands of 4 KiB ones, each a page fault of its own,
// and a look-up at random in it misses the address cache less (bench/: StoreScale/
// OpenUntilFirstRead, its faults and time per open). A smaller block comes from the heap.
// Under AddressSanitizer the bytes of a mapping past the block are poisoned, as are the parts
// an owner marks unusable.
#pragma once

#include <cstddef>
#include <utility>

namespace platform {

constexpr size_t kLargeFrom = size_t{2} << 20;

// A block of bytes bytes (0 allowed), aligned for any type, not zeroed. Throws
// std::bad_alloc when the system has none.
void* AllocateLarge(size_t bytes);
// Gives back a block of AllocateLarge, with the size it was asked for.
void FreeLarge(void* block, size_t bytes);
// The bytes of the mappings AllocateLarge holds now (blocks from the heap aside: the heap's
// own figures count them), for the benchmarks' heap figures.
size_t LargeBytesMapped();

// Under AddressSanitizer, marks bytes that must not be touched (a use is reported) or that
// may be again; nothing otherwise.
void MarkUnusable(const void* bytes, size_t count);
void MarkUsable(const void* bytes, size_t count);

// An owned block of AllocateLarge.
class LargeBlock {
 public:
  LargeBlock() = default;
  explicit LargeBlock(size_t bytes) : m_bytes(AllocateLarge(bytes)), m_size(bytes) {}
  LargeBlock(LargeBlock&& other) noexcept
      : m_bytes(std::exchange(other.m_bytes, nullptr)), m_size(std::exchange(other.m_size, 0)) {}
  LargeBlock& operator=(LargeBlock&& other) noexcept {
    LargeBlock gone(std::move(*this));
    m_bytes = std::exchange(other.m_bytes, nullptr);
    m_size = std::exchange(other.m_size, 0);
    return *this;
  }
  ~LargeBlock() {
    if (m_bytes != nullptr) FreeLarge(m_bytes, m_size);
  }

  void* Bytes() const { return m_bytes; }
  size_t Size() const { return m_size; }

 private:
  void* m_bytes = nullptr;
  size_t m_size = 0;
};

}  // namespace platform
