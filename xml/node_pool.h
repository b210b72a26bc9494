// A pool for the records of the tree (elements and their extras, attributes, contents,
// comments, CDATA) and the small slot blocks of their lists made outside a load: objects of one
// size carved from chunks (xml/node_arena.h), reused through a free list, and the chunks handed
// back when the last object of the pool is freed. It saves the general allocator's per-object
// overhead and most of its time.
//
// Each thread keeps a small cache of free objects per pool, so that an allocation or a free
// takes no lock and no atomic operation; the cache trades objects with the pool a batch at a
// time, under a spin lock. When the pool sees that every object it handed out sits in the
// freeing thread's cache, that cache goes back whole and the blocks are released.
//
// Under AddressSanitizer every object is an allocation of its own, so that use-after-free stays
// detectable.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

#include "xml/node_arena.h"

namespace xml_detail {

class NodePool {
 public:
  explicit NodePool(size_t objectSize);
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;

  void* Allocate();  // raises std::bad_alloc
  void Free(void* object);

  // A thread's cache of free objects of one pool.
  struct Cache {
    static constexpr size_t kBatch = 32;
    size_t count = 0;
    void* objects[2 * kBatch];
  };
  // Hands every object of the cache back (at the end of a thread).
  void ReturnCache(Cache& cache);

 private:
  class Lock {
   public:
    explicit Lock(std::atomic<bool>& flag) : m_flag(flag) {
      while (m_flag.exchange(true, std::memory_order_acquire)) {
        while (m_flag.load(std::memory_order_relaxed)) {
#if defined(__x86_64__) || defined(__i386__)
          __builtin_ia32_pause();
#endif
        }
      }
    }
    ~Lock() { m_flag.store(false, std::memory_order_release); }

   private:
    std::atomic<bool>& m_flag;
  };

  // This thread's cache; none once the thread's caches are gone (in its end), when objects
  // go to and from the pool one at a time.
  Cache* LocalCache();
  void Refill(Cache& cache);                  // raises std::bad_alloc
  void GiveBack(Cache& cache, size_t count);  // the newest count objects of the cache
  void* TakeLocked();
  void ReleaseBlocksLocked();

  const size_t m_size;
  const size_t m_index;  // this pool's cache in every thread
  std::atomic<bool> m_locked{false};
  std::vector<ChunkHeader*> m_blocks;
  void* m_free = nullptr;  // freed objects, linked through their first bytes
  unsigned char* m_next = nullptr;
  unsigned char* m_end = nullptr;
  // Objects out of the pool: in use, or in some thread's cache. Written under the lock, read
  // without it as a hint.
  std::atomic<size_t> m_handedOut{0};
};

template <typename T>
NodePool& PoolFor();
NodePool& ElementPool();
NodePool& AttributePool();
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

// Frees an object of `pool`'s size, made by that pool or by a load's NodeArena.
inline void FreeNodeMemory(void* object, NodePool& pool) {
#ifdef CTLK470_POOL_OFF
  (void)pool;
  ::operator delete(object);
#else
  if (!object) return;
  ChunkHeader* chunk = ChunkOf(object);
  if (chunk->fromLoad) ReleaseToChunk(chunk);
  else pool.Free(object);
#endif
}

}  // namespace xml_detail
