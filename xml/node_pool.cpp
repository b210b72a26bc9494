#include "xml/node_pool.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <new>

#include "xml/element.h"
#include "xml/nodes.h"

namespace xml_detail {
namespace {
// Enough for the five records and the slot block sizes.
constexpr size_t kMaxPools = 32;
std::atomic<size_t> g_poolCount{0};
NodePool* g_pools[kMaxPools];  // by index; every pool lives as long as the process

// The caches of this thread, one per pool; at the end of the thread they go back to their
// pools (which live as long as the process).
// Objects freed later in the thread's end (by other thread-local or static objects' destructors)
// go straight to their pools.
struct ThreadCaches;
// Reached through a plain pointer, which costs one load; the object itself (with its
// destructor) is made on a thread's first use.
thread_local ThreadCaches* t_caches = nullptr;
thread_local bool t_cachesGone = false;

struct ThreadCaches {
  NodePool::Cache caches[kMaxPools];
  ~ThreadCaches() {
    for (size_t i = 0; i < kMaxPools; ++i) {
      if (caches[i].count > 0) g_pools[i]->ReturnCache(caches[i]);
    }
    t_caches = nullptr;
    t_cachesGone = true;
  }
};

ThreadCaches* MakeThreadCaches() {
  if (t_cachesGone) return nullptr;
  thread_local ThreadCaches caches;
  t_caches = &caches;
  return t_caches;
}

}  // namespace

NodePool::NodePool(size_t objectSize)
    // Objects are packed at pointer alignment, all the records need (checked in PoolFor).
    : m_size((objectSize + alignof(void*) - 1) / alignof(void*) * alignof(void*)),
      m_index(g_poolCount.fetch_add(1)) {
  if (m_index >= kMaxPools) std::abort();  // a fixed set of pools is made, never more
  g_pools[m_index] = this;
}

__attribute__((always_inline)) inline NodePool::Cache* NodePool::LocalCache() {
  ThreadCaches* caches = t_caches;
  if (__builtin_expect(caches == nullptr, 0)) {
    caches = MakeThreadCaches();
    if (!caches) return nullptr;
  }
  return &caches->caches[m_index];
}

void* NodePool::Allocate() {
  Cache* cache = LocalCache();
  void* object;
  if (__builtin_expect(cache == nullptr, 0)) {
    Lock lock(m_locked);
    object = TakeLocked();
    m_handedOut.fetch_add(1, std::memory_order_relaxed);
  } else {
    if (cache->count == 0) Refill(*cache);
    object = cache->objects[--cache->count];
  }
  MarkInUse(object, m_size);
  return object;
}

void NodePool::Free(void* object) {
  if (!object) return;
  MarkFree(object, m_size);
  Cache* cachePointer = LocalCache();
  if (__builtin_expect(cachePointer == nullptr, 0)) {
    Cache single;  // one object handed straight back
    single.objects[single.count++] = object;
    GiveBack(single, 1);
    return;
  }
  Cache& cache = *cachePointer;
  if (cache.count == std::size(cache.objects)) GiveBack(cache, Cache::kBatch);
  cache.objects[cache.count++] = object;
  // Every object out of the pool is back in this cache: the pool is idle, its memory goes.
  if (m_handedOut.load(std::memory_order_relaxed) == cache.count) GiveBack(cache, cache.count);
}

void NodePool::Refill(Cache& cache) {
  Lock lock(m_locked);
  size_t taken = 0;
  try {
    // The object is taken before the count moves, so a failed take leaves the cache as it was.
    for (; taken < Cache::kBatch; ++taken) cache.objects[cache.count++] = TakeLocked();
  } catch (const std::bad_alloc&) {
    // Out of memory: what was taken serves; with nothing taken the failure is the caller's.
    if (taken == 0) throw;
  }
  m_handedOut.fetch_add(taken, std::memory_order_relaxed);
}

void NodePool::GiveBack(Cache& cache, size_t count) {
  Lock lock(m_locked);
  for (size_t i = 0; i < count; ++i) ReturnLocked(cache.objects[--cache.count]);
  m_handedOut.fetch_sub(count, std::memory_order_relaxed);
}

void NodePool::ReturnCache(Cache& cache) {
  if (cache.count > 0) GiveBack(cache, cache.count);
}

size_t NodePool::InUseAfterReturningThisThreadsCache() {
  if (Cache* cache = LocalCache()) ReturnCache(*cache);
  return m_handedOut.load(std::memory_order_relaxed);
}

bool NodePool::HasRoom(const ChunkHeader* block) const {
  return block->free != nullptr ||
         block->uncut + m_size <= reinterpret_cast<const unsigned char*>(block) + kChunkSize;
}

void NodePool::List(ChunkHeader* block) {
  block->listed = true;
  block->previous = nullptr;
  block->next = m_withRoom;
  if (m_withRoom) m_withRoom->previous = block;
  m_withRoom = block;
}

void NodePool::Unlist(ChunkHeader* block) {
  if (block->previous) block->previous->next = block->next;
  else m_withRoom = block->next;
  if (block->next) block->next->previous = block->previous;
  block->listed = false;
  block->previous = block->next = nullptr;
}

void* NodePool::TakeLocked() {
  ChunkHeader* block = m_withRoom;
  if (!block) {
    block = AllocateChunk();
    block->uncut = reinterpret_cast<unsigned char*>(block) + kChunkHeaderSize;
    MarkFree(block->uncut, kChunkSize - kChunkHeaderSize);
    List(block);
  }
  void* object;
  if (block->free) {
    object = block->free;
    MarkInUse(object, sizeof(void*));
    block->free = *static_cast<void**>(object);
    MarkFree(object, sizeof(void*));
  } else {
    object = block->uncut;
    block->uncut += m_size;
  }
  ++block->out;
  if (!HasRoom(block)) Unlist(block);
  return object;
}

void NodePool::ReturnLocked(void* object) {
  ChunkHeader* block = ChunkOf(object);
  if (--block->out == 0) {
    // The last object out of the block: the whole block goes back to the allocator.
    if (block->listed) Unlist(block);
    FreeChunk(block);
    return;
  }
  MarkInUse(object, sizeof(void*));
  *static_cast<void**>(object) = block->free;
  MarkFree(object, sizeof(void*));
  block->free = object;
  if (!block->listed) List(block);
}

size_t PooledObjectsInUse() {
  size_t total = 0;
  size_t pools = std::min(g_poolCount.load(), kMaxPools);
  for (size_t i = 0; i < pools; ++i) total += g_pools[i]->InUseAfterReturningThisThreadsCache();
  return total;
}

template <typename T>
NodePool& PoolFor() {
  static_assert(alignof(T) <= alignof(void*));
  static NodePool* pool = new NodePool(sizeof(T));  // lives as long as the process
  return *pool;
}

std::atomic<NodePool*> g_poolsBySize[kMaxPooledSize / 8 + 1];

NodePool& MakePoolForSize(size_t index) {
  static std::mutex making;
  std::lock_guard<std::mutex> lock(making);
  NodePool* pool = g_poolsBySize[index].load(std::memory_order_relaxed);
  if (!pool) {
    pool = new NodePool(index * 8);  // lives as long as the process
    g_poolsBySize[index].store(pool, std::memory_order_release);
  }
  return *pool;
}

}  // namespace xml_detail

// Each pooled record takes objects of exactly its own size from its pool; anything else (a
// class derived from it) goes to the general allocator.
#define CTLK470_POOLED(Type)                                                                     \
  void* Type::operator new(size_t size) {                                                        \
    return size == sizeof(Type) ? xml_detail::PoolFor<Type>().Allocate() : ::operator new(size); \
  }                                                                                              \
  void Type::operator delete(void* p, size_t size) {                                             \
    if (size == sizeof(Type)) xml_detail::FreeNodeMemory(p, xml_detail::PoolFor<Type>());        \
    else ::operator delete(p);                                                                   \
  }

CTLK470_POOLED(XmlElement)
CTLK470_POOLED(XmlAttribute)
CTLK470_POOLED(XmlContent)
CTLK470_POOLED(XmlComment)
CTLK470_POOLED(XmlCData)
CTLK470_POOLED(XmlElement::Extras)

// The record sizes the tree's memory use is planned around.
static_assert(sizeof(XmlElement) == 56);
static_assert(sizeof(XmlAttribute) == 24);
static_assert(sizeof(XmlContent) == 32);
