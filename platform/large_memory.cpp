#include "platform/large_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define CTLK470_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CTLK470_ASAN 1
#endif
#endif
#ifdef CTLK470_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace platform {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

std::atomic<size_t> g_mapped{0};

size_t PageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// The length of the mapping that holds a block of bytes: whole pages.
size_t MappedLength(size_t bytes) { return (bytes + PageSize() - 1) / PageSize() * PageSize(); }

}  // namespace

void* AllocateLarge(size_t bytes) {
  if (bytes < kLargeFrom) return ::operator new(bytes);
  const size_t length = MappedLength(bytes);
  // Mapped a huge page longer, then cut to a start on a huge page's boundary.
  const size_t over = length + kHugePage;
  void* mapped = mmap(nullptr, over, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t from = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t start = (from + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  if (start > from) munmap(mapped, start - from);
  const uintptr_t end = start + length;
  if (from + over > end) munmap(reinterpret_cast<void*>(end), from + over - end);
  void* block = reinterpret_cast<void*>(start);
  // Only a wish: without transparent huge pages the block keeps small ones.
  madvise(block, length, MADV_HUGEPAGE);
  g_mapped += length;
  MarkUnusable(static_cast<unsigned char*>(block) + bytes, length - bytes);
  return block;
}

void FreeLarge(void* block, size_t bytes) {
  if (bytes < kLargeFrom) {
    ::operator delete(block);
    return;
  }
  const size_t length = MappedLength(bytes);
  // The next mapping at these addresses starts with nothing poisoned.
  MarkUsable(block, length);
  munmap(block, length);
  g_mapped -= length;
}

size_t LargeBytesMapped() { return g_mapped.load(); }

void MarkUnusable(const void* bytes, size_t count) {
#ifdef CTLK470_ASAN
  ASAN_POISON_MEMORY_REGION(bytes, count);
#else
  (void)bytes;
  (void)count;
#endif
}

void MarkUsable(const void* bytes, size_t count) {
#ifdef CTLK470_ASAN
  ASAN_UNPOISON_MEMORY_REGION(bytes, count);
#else
  (void)bytes;
  (void)count;
#endif
}

}  // namespace platform
