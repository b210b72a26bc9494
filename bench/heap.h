// Heap bytes in use, from glibc's allocator statistics (the same measure for every library:
// pugixml and libxml2 allocate with malloc, tinyxml2 and ours with new, which uses malloc).
#pragma once

#include <malloc.h>

#include <cstdint>

namespace bench {

inline int64_t HeapBytesInUse() {
  struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

}  // namespace bench
