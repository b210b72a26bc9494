// A pool for the records of the tree (elements and their extras, attributes, contents,
// comments, CDATA) and the small slot blocks of their lists made outside a load: objects of one
// size carved from chunks (xml/node_arena.h), reused through a free list per chunk. A chunk goes
// back to the allocator as soon as the last object carved from it is freed, so the memory of a
// tree that is destroyed is given back while other trees live on (bench/tree_memory_bench.cpp,
// HeldAfterDestroy: a tree of a million children destroyed beside a living one leaves about
// 0.13 MB held, against 80 MB when chunks went back only with the pool's last object). It saves
// the general allocator's per-object overhead and most of its time.
//
// Each thread keeps a small cache of free objects per pool, so that an allocation or a free
// takes no lock and no atomic operation; the cache trades objects with the pool a batch at a
// time, under a spin lock. When the pool sees that every object it handed out sits in the
// freeing thread's cache, that cache goes back whole (and the chunks with it).
//
// Free objects, in a cache or in a chunk, are poisoned under AddressSanitizer.
#pragma once

#include <atomic>
#include <cstddef>

#include "xml/node_arena.h"

namespace xml_detail {

class NodePool {
 public:
  explicit NodePool(size_t objectSize);
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;

  void* Allocate();  // raises std::bad_alloc
  void Free(void* object);
  size_t ObjectSize() const { return m_size; }
  // Objects of the pool in use anywhere, after this thread's cache went back: for the tests of
  // a single thread.
  size_t InUseAfterReturningThisThreadsCache();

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
  void* TakeLocked();                         // raises std::bad_alloc
  void ReturnLocked(void* object);  // frees the object's chunk when it was the last one out
  bool HasRoom(const ChunkHeader* block) const;
  void List(ChunkHeader* block);
  void Unlist(ChunkHeader* block);

  const size_t m_size;
  const size_t m_index;  // this pool's cache in every thread
  std::atomic<bool> m_locked{false};
  ChunkHeader* m_withRoom = nullptr;  // the blocks with a free or uncut object
  // Objects out of the pool: in use, or in some thread's cache. Written under the lock, read
  // without it as a hint.
  std::atomic<size_t> m_handedOut{0};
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

// The objects of every pool in use, after this thread's caches went back (a test of one thread
// compares it before and after an operation).
size_t PooledObjectsInUse();

}  // namespace xml_detail
