#include "tests/reliability/counting_allocator.h"

#include <cstdlib>
#include <new>

namespace counting_allocator {

std::atomic<long> g_live{0};
std::atomic<long> g_countdown{0};
std::atomic<bool> g_failed{false};
std::atomic<long> g_alignedFailures{0};

namespace {

void CountDown() {
  if (g_countdown.load() > 0 && --g_countdown == 0) {
    g_failed = true;
    throw std::bad_alloc();
  }
}

void* Allocate(size_t size) {
  CountDown();
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  ++g_live;
  return p;
}

void* AllocateAligned(size_t size, std::align_val_t alignment) {
  try {
    CountDown();
  } catch (const std::bad_alloc&) {
    ++g_alignedFailures;
    throw;
  }
  const size_t align = static_cast<size_t>(alignment);
  // aligned_alloc wants a size that is a multiple of the alignment.
  void* p = std::aligned_alloc(align, size == 0 ? align : (size + align - 1) / align * align);
  if (!p) throw std::bad_alloc();
  ++g_live;
  return p;
}

void Release(void* p) {
  if (!p) return;
  --g_live;
  std::free(p);
}

template <typename Fn>
void* OrNull(Fn fn) noexcept {
  try {
    return fn();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace
}  // namespace counting_allocator

using counting_allocator::Allocate;
using counting_allocator::AllocateAligned;
using counting_allocator::OrNull;
using counting_allocator::Release;

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return OrNull([&] { return Allocate(size); });
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return OrNull([&] { return Allocate(size); });
}
void* operator new(size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void* operator new[](size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return OrNull([&] { return AllocateAligned(size, align); });
}
void* operator new[](size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return OrNull([&] { return AllocateAligned(size, align); });
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
