// Memory for the large arrays of a program (a resource store's lists at a million resources:
// tens of megabytes), not zeroed. A block of kLargeFrom bytes or more is a mapping of its own
// that starts on a 2 MiB boundary, with transparent huge pages asked for: the system then hands
// it out as a few huge pages instead of thousands of 4 KiB ones, each a page fault of its own
// (bench/: StoreScale/OpenUntilFirstRead, its faults and time per open). A smaller block comes
// from the heap.
// An owner done with a part of a mapped block gives its pages back. Under AddressSanitizer the
// bytes of a mapping past the block are poisoned, as are the parts an owner marks unusable.
#pragma once

#include <cstddef>

#include "platform/address_marks.h"

namespace platform {

constexpr size_t kLargeFrom = size_t{2} << 20;

// The bytes of the mappings the blocks hold now, the pages given back aside (blocks from the
// heap aside too: the heap's own figures count them), for the benchmarks' heap figures.
size_t LargeBytesMapped();

// A block of memory, owned.
class LargeBlock {
 public:
  LargeBlock() = default;
  // A block of bytes bytes (0 allowed), aligned for any type, not zeroed. Throws
  // std::bad_alloc when the system has none.
  explicit LargeBlock(size_t bytes);
  LargeBlock(LargeBlock&& other) noexcept;
  LargeBlock& operator=(LargeBlock&& other) noexcept;
  ~LargeBlock();

  void* Bytes() const { return m_bytes; }
  size_t Size() const { return m_size; }
  // The bytes of whole pages given back so far.
  size_t GivenBack() const { return m_givenBack; }
  // Gives the whole pages of the system inside bytes [offset, offset + count) of the block back
  // to the system, when the block is a mapping (nothing for one from the heap): the owner no
  // longer uses those bytes (each is given back at most once), and they are no longer counted
  // in LargeBytesMapped.
  void GiveBack(size_t offset, size_t count);
  // The size of a page of the system.
  static size_t PageSize();

 private:
  void Free();

  void* m_bytes = nullptr;
  size_t m_size = 0;
  size_t m_givenBack = 0;  // bytes of whole pages given back
};

}  // namespace platform
