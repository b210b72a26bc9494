// Heap bytes in use, from glibc's allocator statistics (the same measure for every library:
// pugixml and libxml2 allocate with malloc, tinyxml2 and ours with new, which uses malloc).
// The chunks our XML library keeps free for the next load (xml/detail/node_arena.h) are not in use:
// they count as the allocator's own free memory counts, which is not in this measure either.
#pragma once

#include <malloc.h>

#include <cstdint>

#include "xml/detail/node_arena.h"

namespace bench {

inline int64_t HeapBytesInUse() {
  struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd) -
         static_cast<int64_t>(xml_detail::KeptChunks() * xml_detail::kChunkSize);
}

}  // namespace bench
