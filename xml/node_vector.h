// The storage of one list of owned nodes: a vector of std::unique_ptr<T> one pointer wide. An
// empty list is a marker word and a list of one node (with the first capacity number) is that
// node's pointer, so most lists of a loaded tree need no memory of their own. Longer lists keep
// the count, the room and the capacity number (see XmlNodeList) in front of the slots in one
// block (small blocks come from the node pools or a load's arena).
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
    FreeBlock(BlockOrNull());
  }

  size_t size() const {
    if (HasBlock()) return Held()->size;
    return m_word == kEmpty ? 0 : 1;
  }
  bool empty() const { return size() == 0; }
  iterator begin() { return HasBlock() ? Held()->Slots() : SingleSlot(); }
  iterator end() { return begin() + size(); }
  const_iterator begin() const { return HasBlock() ? Held()->Slots() : SingleSlot(); }
  const_iterator end() const { return begin() + size(); }
  value_type& operator[](size_t i) { return begin()[i]; }
  const value_type& operator[](size_t i) const { return begin()[i]; }
  value_type& back() { return begin()[size() - 1]; }
  const value_type& back() const { return begin()[size() - 1]; }

  // Room for at least n slots (exactly n when it grows from nothing to more than one, as a
  // parsed tag's attributes do); a small block comes from the load's arena when one is given.
  void reserve(size_t n, NodeArena* arena = nullptr) {
    if (n > Room() && n > 1) Regrow(n, arena);  // one node needs no block
  }
  // A grown block comes from the load's arena when one is given.
  void push_back(value_type node, NodeArena* arena = nullptr) {
    if (m_word == kEmpty) {
      // One node (or empty slot) with the first capacity number needs no block.
      m_word = reinterpret_cast<uintptr_t>(node.release());
      return;
    }
    if (size() == Room()) {
      Regrow(2 * size(), arena);
    }
    new (begin() + size()) value_type(std::move(node));
    ++Held()->size;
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
    if (!HasBlock()) {
      m_word = kEmpty;
      return;
    }
    back().~value_type();
    --Held()->size;
  }
  // Destroys the nodes from the last to the first.
  void clear() {
    if (!HasBlock()) {
      if (m_word != kEmpty) pop_back();
      return;
    }
    Block* block = Held();
    while (block->size > 0) {
      value_type& slot = block->Slots()[block->size - 1];
      value_type last = std::move(slot);
      slot.~value_type();
      --block->size;
    }
  }

  // Whether the list has a block (and so keeps its own capacity number).
  bool HoldsBlock() const { return HasBlock(); }
  // Capacity number max(count, 1). A list of one node or none gives its block up: it is held in
  // the word, and its holder reports its number. A block of the general allocator shrinks to
  // the nodes when the smaller one comes from there too; a small block stays as it is, since a
  // smaller one from a pool could need a fresh chunk while the old one's chunk stays. So it never
  // takes more memory than it held (a smaller block that cannot be had leaves the larger one).
  void Compact() {
    const size_t count = size();
    if (!HasBlock()) return;
    Block* block = Held();
    if (count <= 1) {
      T* node = count == 1 ? block->Slots()[0].release() : nullptr;
      if (count == 1) block->Slots()[0].~value_type();
      m_word = count == 1 ? reinterpret_cast<uintptr_t>(node) : kEmpty;
      FreeBlock(block);
      return;
    }
    if (block->room > count && sizeof(Block) + count * sizeof(value_type) > kMaxPooledSize) {
      try {
        Regrow(count);
      } catch (const std::bad_alloc&) {
        // The larger block stays.
      }
    }
    Held()->number = static_cast<uint32_t>(count);
  }

  // Frees the list's own memory and leaves its nodes alone: the caller has taken them over.
  // Nothing may use the list afterwards, its destructor included.
  void FreeStorageOnly() { FreeBlock(BlockOrNull()); }

  // The list's capacity number, kept in the block (made for it when the number is not the
  // first one and the list has none).
  uint32_t Number() const { return HasBlock() ? Held()->number : kInitialNumber; }
  void SetNumber(uint32_t number) {
    if (!HasBlock()) {
      if (number == kInitialNumber) return;
      Regrow(1);
    }
    Held()->number = number;
  }

 private:
  // The list is held in one word: kEmpty when empty; the one slot itself (the node's pointer,
  // null for an empty slot) while it holds one node with the first capacity number; otherwise
  // the block's address with its low bit set (blocks are pointer aligned).
  struct Block {
    uint32_t size;
    uint32_t room;
    uint32_t number;
    uint32_t unused;
    value_type* Slots() { return reinterpret_cast<value_type*>(this + 1); }
    const value_type* Slots() const { return reinterpret_cast<const value_type*>(this + 1); }
  };
  static_assert(sizeof(Block) % alignof(value_type) == 0);
  static_assert(sizeof(value_type) == sizeof(uintptr_t));
  static constexpr uintptr_t kBlockBit = 1;
  static constexpr uintptr_t kEmpty = 2;  // neither a node's address nor a block's

  bool HasBlock() const { return (m_word & kBlockBit) != 0; }
  Block* Held() const { return reinterpret_cast<Block*>(m_word & ~kBlockBit); }
  Block* BlockOrNull() const { return HasBlock() ? Held() : nullptr; }
  // The word itself is the one slot (a unique_ptr is one plain pointer).
  value_type* SingleSlot() { return reinterpret_cast<value_type*>(&m_word); }
  const value_type* SingleSlot() const { return reinterpret_cast<const value_type*>(&m_word); }
  size_t Room() const { return HasBlock() ? Held()->room : (m_word == kEmpty ? 0 : 1); }

  void Regrow(size_t room, NodeArena* arena = nullptr) {
    size_t count = size();
    if (room < count) room = count;
    if (room == 0) room = 1;  // a block always has a slot, so no access can look past it
    size_t bytes = sizeof(Block) + room * sizeof(value_type);
    void* memory;
    if (bytes > kMaxPooledSize) memory = ::operator new(bytes);
    else if (arena) memory = arena->Allocate(bytes);
    else memory = PoolForSize(bytes).Allocate();
    Block* grown = static_cast<Block*>(memory);
    grown->size = static_cast<uint32_t>(count);
    grown->room = static_cast<uint32_t>(room);
    grown->number = Number();
    grown->unused = 0;
    value_type* from = count == 0 ? nullptr : begin();
    for (size_t i = 0; i < count; ++i) {
      new (grown->Slots() + i) value_type(std::move(from[i]));
      from[i].~value_type();
    }
    FreeBlock(BlockOrNull());
    m_word = reinterpret_cast<uintptr_t>(grown) | kBlockBit;
  }
  static void FreeBlock(Block* block) {
    if (!block) return;
    size_t bytes = sizeof(Block) + block->room * sizeof(value_type);
    if (bytes <= kMaxPooledSize) FreeNodeMemory(block, PoolForSize(bytes));
    else ::operator delete(block);
  }

  uintptr_t m_word = kEmpty;
};

}  // namespace xml_detail
