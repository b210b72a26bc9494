// Marks on memory that a program manages itself (arenas, pools, mappings cut into parts), for
// AddressSanitizer: bytes marked unusable are reported when touched, as freed memory is. Inline,
// and nothing at all outside AddressSanitizer builds, so that the allocations of a hot path pay
// nothing for them.
#pragma once

#include <cstddef>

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

// Bytes that must not be touched until marked usable again.
inline void MarkUnusable([[maybe_unused]] const void* bytes, [[maybe_unused]] size_t count) {
#ifdef CTLK470_ASAN
  ASAN_POISON_MEMORY_REGION(bytes, count);
#endif
}

// Bytes that may be touched again.
inline void MarkUsable([[maybe_unused]] const void* bytes, [[maybe_unused]] size_t count) {
#ifdef CTLK470_ASAN
  ASAN_UNPOISON_MEMORY_REGION(bytes, count);
#endif
}

}  // namespace platform
