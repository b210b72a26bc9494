// The storage of one list of owned nodes: a vector of std::unique_ptr<T> one pointer wide. The
// count, the room and the list's capacity number (see XmlNodeList) sit in front of the slots in
// one block, made when the list first holds something (small blocks come from the node pools or
// a load's arena); an element with empty lists pays one null pointer for each.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "xml/node_pool.h"

namespace xml_detail {

template <typename T, uint32_t kInitialNumber>
class NodeVector {
 public:
  using value_type = std::unique_ptr<T>;
  using iterator = value_type*;
  using const_iterator = const value_type*;

  NodeVector() = default;
  NodeVector(const NodeVector&) = delete;
  NodeVector& operator=(const NodeVector&) = delete;
  ~NodeVector() {
    clear();
    FreeBlock(m_block);
  }

  size_t size() const { return m_block ? m_block->size : 0; }
  bool empty() const { return size() == 0; }
  iterator begin() { return m_block ? m_block->Slots() : nullptr; }
  iterator end() { return begin() + size(); }
  const_iterator begin() const { return m_block ? m_block->Slots() : nullptr; }
  const_iterator end() const { return begin() + size(); }
  value_type& operator[](size_t i) { return begin()[i]; }
  const value_type& operator[](size_t i) const { return begin()[i]; }
  value_type& back() { return begin()[size() - 1]; }
  const value_type& back() const { return begin()[size() - 1]; }

  // Room for at least n slots (exactly n when it grows from nothing, as a parsed tag's
  // attributes do); a small block comes from the load's arena when one is given.
  void reserve(size_t n, NodeArena* arena = nullptr) {
    if (n > Room()) Regrow(n, arena);
  }
  void push_back(value_type node) {
    if (size() == Room()) Regrow(size() == 0 ? 1 : 2 * size());
    new (begin() + size()) value_type(std::move(node));
    ++m_block->size;
  }
  void insert(iterator at, value_type node) {
    size_t index = static_cast<size_t>(at - begin());
    push_back(std::move(node));
    std::rotate(begin() + index, end() - 1, end());
  }
  void erase(iterator at) {
    for (iterator i = at; i + 1 != end(); ++i) *i = std::move(*(i + 1));
    pop_back();
  }
  // The node is out of the list before it is destroyed.
  void pop_back() {
    value_type last = std::move(back());
    back().~value_type();
    --m_block->size;
  }
  // Destroys the nodes from the last to the first.
  void clear() {
    while (!empty()) pop_back();
  }

  // The list's capacity number, kept in the block (made for it when the list has none).
  uint32_t Number() const { return m_block ? m_block->number : kInitialNumber; }
  void SetNumber(uint32_t number) {
    if (!m_block) Regrow(0);
    m_block->number = number;
  }

 private:
  struct Block {
    uint32_t size;
    uint32_t room;
    uint32_t number;
    uint32_t unused;
    value_type* Slots() { return reinterpret_cast<value_type*>(this + 1); }
    const value_type* Slots() const { return reinterpret_cast<const value_type*>(this + 1); }
  };
  static_assert(sizeof(Block) % alignof(value_type) == 0);

  size_t Room() const { return m_block ? m_block->room : 0; }
  void Regrow(size_t room, NodeArena* arena = nullptr) {
    if (room == 0) room = 1;  // a block always has a slot, so no access can look past it
    size_t bytes = sizeof(Block) + room * sizeof(value_type);
    void* memory;
    if (bytes > kMaxPooledSize) memory = ::operator new(bytes);
    else if (arena) memory = arena->Allocate(bytes);
    else memory = PoolForSize(bytes).Allocate();
    Block* grown = static_cast<Block*>(memory);
    grown->size = 0;
    grown->room = static_cast<uint32_t>(room);
    grown->number = kInitialNumber;
    grown->unused = 0;
    if (m_block) {
      grown->number = m_block->number;
      for (size_t i = 0; i < m_block->size; ++i) {
        new (grown->Slots() + i) value_type(std::move(m_block->Slots()[i]));
        m_block->Slots()[i].~value_type();
      }
      grown->size = m_block->size;
      FreeBlock(m_block);
    }
    m_block = grown;
  }
  static void FreeBlock(Block* block) {
    if (!block) return;
    size_t bytes = sizeof(Block) + block->room * sizeof(value_type);
    if (bytes <= kMaxPooledSize) FreeNodeMemory(block, PoolForSize(bytes));
    else ::operator delete(block);
  }

  Block* m_block = nullptr;
};

}  // namespace xml_detail
