#include "xml/detail/node_pool.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>

#include "xml/detail/node_vector.h"
#include "xml/element.h"
#include "xml/nodes.h"

namespace xml_detail {
namespace {
// Enough for the five records and the slot block sizes.
constexpr size_t kMaxPools = 32;
std::atomic<size_t> g_poolCount{0};
NodePool* g_pools[kMaxPools];  // by index; every pool lives as long as the process

}  // namespace

NodePool::NodePool(size_t objectSize)
    // Objects are packed at pointer alignment, all the records need (checked in PoolFor).
    : m_size((objectSize + alignof(void*) - 1) / alignof(void*) * alignof(void*)) {
  const size_t index = g_poolCount.fetch_add(1);
  if (index >= kMaxPools) std::abort();  // a fixed set of pools is made, never more
  g_pools[index] = this;
}

void* NodePool::Allocate() {
  // A node or block of a pool in a loaded tree: the document goes node by node.
  if (t_load.depth != 0) ++t_load.foreign;
  void* object;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    object = TakeLocked();
    ++m_inUse;
  }
  MarkInUse(object, m_size);
  return object;
}

void NodePool::Free(void* object) {
  if (!object) return;
  MarkFree(object, m_size);
  std::lock_guard<std::mutex> lock(m_mutex);
  ReturnLocked(object);
  --m_inUse;
}

size_t NodePool::InUse() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_inUse;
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
  for (size_t i = 0; i < pools; ++i) total += g_pools[i]->InUse();
  return total;
}

template <typename T>
NodePool& PoolFor() {
  static_assert(alignof(T) <= alignof(void*));
  static NodePool* pool = new NodePool(sizeof(T));  // lives as long as the process
  return *pool;
}

std::atomic<NodePool*> g_poolsBySize[kMaxPooledSize / 8 + 1];

void* AllocateListBlock(size_t bytes, NodeArena* arena) {
  if (ChunkTakesListBlock(bytes, arena)) return arena->Allocate(bytes);
  if (bytes > kMaxPooledSize) {
    void* block = ::operator new(bytes);
    if (arena) {
      try {
        arena->KeepHeapBlock(block);  // a document that goes whole frees it with its chunks
      } catch (...) {
        ::operator delete(block);
        throw;
      }
    }
    return block;
  }
  return PoolForSize(bytes).Allocate();
}

void FreeListBlock(void* block, size_t bytes, bool inChunk) {
  if (inChunk) {  // whatever its size: no pool is looked up (nor made) for it
    MarkFree(block, bytes);
    ReleaseToChunk(ChunkOf(block));
  } else if (bytes <= kMaxPooledSize) {
    FreeNodeMemory(block, PoolForSize(bytes));
  } else {
    // A load's recorded block may be freed only the usual way from now on.
    if (t_load.depth != 0) ++t_load.foreign;
    ::operator delete(block);
  }
}

bool IsSmallListBlock(size_t bytes) { return bytes <= kMaxPooledSize; }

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
    if (size != sizeof(Type)) return ::operator delete(p);                                       \
    /* A load's node goes back to its chunk without a look at (or the making of) the pool. */     \
    if (p && xml_detail::ChunkOf(p)->fromLoad) return xml_detail::ReleaseLoaded(p, sizeof(Type)); \
    xml_detail::FreeNodeMemory(p, xml_detail::PoolFor<Type>());                                  \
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
