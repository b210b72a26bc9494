// A pool for the records of the tree (elements and their extras, attributes, contents,
// comments, CDATA) and the small slot blocks of their lists made outside a load: objects of one
// size carved from chunks (xml/detail/node_arena.h), reused through a free list per chunk. A chunk
// goes back to the allocator as soon as the last object carved from it is freed, so the memory of a
// tree that is destroyed is given back while other trees live on (bench/tree_memory_bench.cpp,
// HeldAfterDestroy: a tree of a million children destroyed beside a living one leaves about
// 0.13 MB held, against 80 MB when chunks went back only with the pool's last object). It saves
// the general allocator's per-object overhead and most of its time.
//
// One mutex per pool makes it safe to use from any thread (xml/xml.h: separate documents on
// separate threads); the program itself runs one thread, where the mutex is never contended.
//
// Free objects are poisoned under AddressSanitizer.
#pragma once
#ifndef CTLK470_XML_INTERNALS
#error "xml/detail/ is the XML library's machinery: include the headers at the top of xml/"
#endif

#include <atomic>
#include <cstddef>
#include <mutex>

#include "xml/detail/node_arena.h"

namespace xml_detail {

class NodePool {
 public:
  explicit NodePool(size_t objectSize);
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;

  void* Allocate();  // raises std::bad_alloc
  void Free(void* object);
  size_t ObjectSize() const { return m_size; }
  // Objects of the pool in use.
  size_t InUse();

 private:
  void* TakeLocked();               // raises std::bad_alloc
  void ReturnLocked(void* object);  // frees the object's chunk when it was the last one out
  bool HasRoom(const ChunkHeader* block) const;
  void List(ChunkHeader* block);
  void Unlist(ChunkHeader* block);

  const size_t m_size;
  std::mutex m_mutex;
  ChunkHeader* m_withRoom = nullptr;  // the blocks with a free or uncut object
  size_t m_inUse = 0;
};

template <typename T>
NodePool& PoolFor();
// The pool for objects of size bytes (at most kMaxPooledSize), for the list slot blocks: one
// pool per multiple of eight bytes, made on first use.
inline constexpr size_t kMaxPooledSize = 136;
extern std::atomic<NodePool*> g_poolsBySize[kMaxPooledSize / 8 + 1];
NodePool& MakePoolForSize(size_t index);
inline NodePool& PoolForSize(size_t size) {
  size_t index = (size + 7) / 8;
  NodePool* pool = g_poolsBySize[index].load(std::memory_order_acquire);
  return pool ? *pool : MakePoolForSize(index);
}

// Frees an object of bytes made by a load's NodeArena.
inline void ReleaseLoaded(void* object, size_t bytes) {
  MarkFree(object, bytes);
  ReleaseToChunk(ChunkOf(object));
}

// Frees an object of `pool`'s size, made by that pool or by a load's NodeArena.
inline void FreeNodeMemory(void* object, NodePool& pool) {
  if (!object) return;
  ChunkHeader* chunk = ChunkOf(object);
  if (chunk->fromLoad) {
    MarkFree(object, pool.ObjectSize());
    ReleaseToChunk(chunk);
  } else {
    pool.Free(object);
  }
}

// The objects of every pool in use (a test compares it before and after an operation).
size_t PooledObjectsInUse();

}  // namespace xml_detail
