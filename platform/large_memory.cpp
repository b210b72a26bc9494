#include "platform/large_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

namespace platform {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

std::atomic<size_t> g_mapped{0};

// The length of the mapping that holds a block of bytes: whole pages.
size_t MappedLength(size_t bytes) {
  const size_t page = LargeBlock::PageSize();
  return (bytes + page - 1) / page * page;
}

}  // namespace

size_t LargeBlock::PageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

LargeBlock::LargeBlock(size_t bytes) : m_size(bytes) {
  if (bytes < kLargeFrom) {
    m_bytes = ::operator new(bytes);
    return;
  }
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
  m_bytes = reinterpret_cast<void*>(start);
  // Only a wish: without transparent huge pages the block keeps small ones.
  madvise(m_bytes, length, MADV_HUGEPAGE);
  g_mapped += length;
  MarkUnusable(static_cast<unsigned char*>(m_bytes) + bytes, length - bytes);
}

LargeBlock::LargeBlock(LargeBlock&& other) noexcept
    : m_bytes(std::exchange(other.m_bytes, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_givenBack(std::exchange(other.m_givenBack, 0)) {}

LargeBlock& LargeBlock::operator=(LargeBlock&& other) noexcept {
  if (this != &other) {
    Free();
    m_bytes = std::exchange(other.m_bytes, nullptr);
    m_size = std::exchange(other.m_size, 0);
    m_givenBack = std::exchange(other.m_givenBack, 0);
  }
  return *this;
}

LargeBlock::~LargeBlock() { Free(); }

void LargeBlock::Free() {
  if (m_bytes == nullptr) return;
  // The next owner of these addresses starts with nothing poisoned.
  if (m_size < kLargeFrom) {
    MarkUsable(m_bytes, m_size);
    ::operator delete(m_bytes);
  } else {
    const size_t length = MappedLength(m_size);
    MarkUsable(m_bytes, length);
    munmap(m_bytes, length);
    g_mapped -= length - m_givenBack;
  }
  m_bytes = nullptr;
  m_size = 0;
  m_givenBack = 0;
}

void LargeBlock::GiveBack(size_t offset, size_t count) {
  if (m_size < kLargeFrom || offset >= m_size) return;
  const size_t page = PageSize();
  const size_t first = (offset + page - 1) / page * page;
  // The tail of the mapping past the block belongs to nobody.
  const size_t end =
      offset + count >= m_size ? MappedLength(m_size) : (offset + count) / page * page;
  if (first >= end) return;
  // The pages read as zeros should they be touched again; the owner no longer touches them.
  if (madvise(static_cast<unsigned char*>(m_bytes) + first, end - first, MADV_DONTNEED) != 0) {
    return;
  }
  m_givenBack += end - first;
  g_mapped -= end - first;
}

size_t LargeBytesMapped() { return g_mapped.load(); }

}  // namespace platform
