// A pool for the records of the tree (elements, attributes, contents, comments, CDATA): objects of
// one size carved from 64 KiB blocks, reused through a free list, and the blocks handed back when
// the last object of the pool is freed. It saves the general allocator's per-object overhead and
// most of its time. Under AddressSanitizer every object is an allocation of its own, so that
// use-after-free stays detectable.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace xml_detail {

class NodePool {
 public:
  explicit NodePool(size_t objectSize);
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;

  void* Allocate();  // raises std::bad_alloc
  void Free(void* object);

 private:
  void ReleaseBlocks();

  const size_t m_size;
  std::mutex m_mutex;
  std::vector<void*> m_blocks;
  void* m_free = nullptr;  // freed objects, linked through their first bytes
  unsigned char* m_next = nullptr;
  unsigned char* m_end = nullptr;
  size_t m_live = 0;
};

template <typename T>
NodePool& PoolFor();
NodePool& ElementPool();
NodePool& AttributePool();

}  // namespace xml_detail
