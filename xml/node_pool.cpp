#include "xml/node_pool.h"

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
#ifdef CTLK470_POOL_OFF
  return ::operator new(m_size);
#else
  Cache* cache = LocalCache();
  if (__builtin_expect(cache == nullptr, 0)) {
    Lock lock(m_locked);
    void* object = TakeLocked();
    m_handedOut.fetch_add(1, std::memory_order_relaxed);
    return object;
  }
  if (cache->count == 0) Refill(*cache);
  return cache->objects[--cache->count];
#endif
}

void NodePool::Free(void* object) {
  if (!object) return;
#ifdef CTLK470_POOL_OFF
  ::operator delete(object);
#else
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
  if (m_handedOut.load(std::memory_order_relaxed) == cache.count) {
    Lock lock(m_locked);
    if (m_handedOut.load(std::memory_order_relaxed) == cache.count) {
      cache.count = 0;
      m_handedOut.store(0, std::memory_order_relaxed);
      ReleaseBlocksLocked();
    }
  }
#endif
}

void NodePool::Refill(Cache& cache) {
  Lock lock(m_locked);
  size_t taken = 0;
  try {
    // The object is taken before the count moves, so a failed take leaves the cache as it was.
    for (; taken < Cache::kBatch; ++taken) cache.objects[cache.count++] = TakeLocked();
  } catch (const std::bad_alloc&) {
    // Out of memory: what was taken serves; with nothing taken the failure is the caller's,
    // and an idle pool keeps no blocks.
    if (taken == 0) {
      if (m_handedOut.load(std::memory_order_relaxed) == 0) ReleaseBlocksLocked();
      throw;
    }
  }
  m_handedOut.fetch_add(taken, std::memory_order_relaxed);
}

void NodePool::GiveBack(Cache& cache, size_t count) {
  Lock lock(m_locked);
  for (size_t i = 0; i < count; ++i) {
    void* object = cache.objects[--cache.count];
    *static_cast<void**>(object) = m_free;
    m_free = object;
  }
  if (m_handedOut.fetch_sub(count, std::memory_order_relaxed) == count) ReleaseBlocksLocked();
}

void NodePool::ReturnCache(Cache& cache) {
  if (cache.count > 0) GiveBack(cache, cache.count);
}

void* NodePool::TakeLocked() {
  if (m_free) {
    void* object = m_free;
    m_free = *static_cast<void**>(m_free);
    return object;
  }
  if (m_next == nullptr || m_next + m_size > m_end) {
    if (m_blocks.size() == m_blocks.capacity()) {
      m_blocks.reserve(m_blocks.empty() ? 16 : 2 * m_blocks.size());  // may throw first
    }
    ChunkHeader* block = AllocateChunk();
    m_blocks.push_back(block);
    m_next = reinterpret_cast<unsigned char*>(block) + kChunkHeaderSize;
    m_end = reinterpret_cast<unsigned char*>(block) + kChunkSize;
  }
  void* object = m_next;
  m_next += m_size;
  return object;
}

void NodePool::ReleaseBlocksLocked() {
  for (ChunkHeader* block : m_blocks) FreeChunk(block);
  std::vector<ChunkHeader*>().swap(m_blocks);
  m_free = nullptr;
  m_next = m_end = nullptr;
}

template <typename T>
NodePool& PoolFor() {
  static_assert(alignof(T) <= alignof(void*));
  static NodePool* pool = new NodePool(sizeof(T));  // lives as long as the process
  return *pool;
}

NodePool& ElementPool() { return PoolFor<XmlElement>(); }
NodePool& AttributePool() { return PoolFor<XmlAttribute>(); }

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
