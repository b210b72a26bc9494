#include "xml/node_pool.h"

#include <new>

#include "xml/element.h"
#include "xml/nodes.h"

#if defined(__SANITIZE_ADDRESS__)
#define CTLK470_POOL_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CTLK470_POOL_OFF 1
#endif
#endif

namespace xml_detail {
namespace {
constexpr size_t kBlockSize = 64 * 1024;
}

// Objects are packed at pointer alignment, all the records need (checked in PoolFor).
NodePool::NodePool(size_t objectSize)
    : m_size((objectSize + alignof(void*) - 1) / alignof(void*) * alignof(void*)) {}

void* NodePool::Allocate() {
#ifdef CTLK470_POOL_OFF
  return ::operator new(m_size);
#else
  std::lock_guard<std::mutex> lock(m_mutex);
  void* object;
  if (m_free) {
    object = m_free;
    m_free = *static_cast<void**>(m_free);
  } else {
    if (m_next == nullptr || m_next + m_size > m_end) {
      if (m_blocks.size() == m_blocks.capacity()) {
        m_blocks.reserve(m_blocks.empty() ? 16 : 2 * m_blocks.size());  // may throw first
      }
      void* block;
      try {
        block = ::operator new(kBlockSize);
      } catch (const std::bad_alloc&) {
        if (m_blocks.empty()) std::vector<void*>().swap(m_blocks);  // hold nothing idle
        throw;
      }
      m_blocks.push_back(block);
      m_next = static_cast<unsigned char*>(block);
      m_end = m_next + kBlockSize;
    }
    object = m_next;
    m_next += m_size;
  }
  ++m_live;
  return object;
#endif
}

void NodePool::Free(void* object) {
  if (!object) return;
#ifdef CTLK470_POOL_OFF
  ::operator delete(object);
#else
  std::lock_guard<std::mutex> lock(m_mutex);
  *static_cast<void**>(object) = m_free;
  m_free = object;
  if (--m_live == 0) ReleaseBlocks();
#endif
}

void NodePool::ReleaseBlocks() {
  for (void* block : m_blocks) ::operator delete(block);
  std::vector<void*>().swap(m_blocks);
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

}  // namespace xml_detail

// Each pooled record takes objects of exactly its own size from its pool; anything else (a
// class derived from it) goes to the general allocator.
#define CTLK470_POOLED(Type)                                                                     \
  void* Type::operator new(size_t size) {                                                        \
    return size == sizeof(Type) ? xml_detail::PoolFor<Type>().Allocate() : ::operator new(size); \
  }                                                                                              \
  void Type::operator delete(void* p, size_t size) {                                             \
    if (size == sizeof(Type)) xml_detail::PoolFor<Type>().Free(p);                               \
    else ::operator delete(p);                                                                   \
  }

CTLK470_POOLED(XmlElement)
CTLK470_POOLED(XmlAttribute)
CTLK470_POOLED(XmlContent)
CTLK470_POOLED(XmlComment)
CTLK470_POOLED(XmlCData)

// The record sizes the tree's memory use is planned around.
static_assert(sizeof(XmlElement) == 56);
static_assert(sizeof(XmlAttribute) == 32);
static_assert(sizeof(XmlContent) == 32);
