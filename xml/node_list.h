// The lists of owned nodes an element (and the document's header) keeps: their layout and how
// they are read. How a list grows, shrinks and gets its memory is the library's own business
// (xml/detail/node_vector.h).
//
// NodeVector: a vector of std::unique_ptr<T> one pointer wide. An empty list is a marker word and
// a list of one node (with the first capacity number) is that node's pointer, so most lists of
// a loaded tree need no memory of their own. Longer lists keep the count, the room and the
// capacity number (see XmlNodeList) in front of the slots in one block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace xml_detail {
class NodeArena;
}  // namespace xml_detail

namespace xml_layout {

template <typename T, uint32_t kInitialNumber>
class NodeVector {
 public:
  using value_type = std::unique_ptr<T>;
  using iterator = value_type*;
  using const_iterator = const value_type*;

  NodeVector() = default;
  NodeVector(const NodeVector&) = delete;
  NodeVector& operator=(const NodeVector&) = delete;
  ~NodeVector();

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

  // Whether the list has a block (and so keeps its own capacity number).
  bool HoldsBlock() const { return HasBlock(); }
  // The list's capacity number, kept in the block (see SetNumber).
  uint32_t Number() const { return HasBlock() ? Held()->number : kInitialNumber; }

  // --- Changes (xml/detail/node_vector.h) ---------------------------------------------------
  // Room for at least n slots (exactly n when it grows from nothing to more than one, as a
  // parsed tag's attributes do); a small block comes from the load's arena when one is given.
  void reserve(size_t n, xml_detail::NodeArena* arena = nullptr);
  // A grown block comes from the load's arena when one is given.
  void push_back(value_type node, xml_detail::NodeArena* arena = nullptr);
  void insert(iterator at, value_type node);
  void erase(iterator at);
  // The node is out of the list before it is destroyed.
  void pop_back();
  // Destroys the nodes from the last to the first.
  void clear();
  // Capacity number max(count, 1). A list of one node or none gives its block up: it is held in
  // the word, and its holder reports its number. A block of the general allocator shrinks to
  // the nodes when the smaller one comes from there too; a small block stays as it is, since a
  // smaller one from a pool could need a fresh chunk while the old one's chunk stays. So it never
  // takes more memory than it held (a smaller block that cannot be had leaves the larger one).
  void Compact();
  // Frees the list's own memory and leaves its nodes alone: the caller has taken them over.
  // Nothing may use the list afterwards, its destructor included.
  void FreeStorageOnly();
  // Sets the capacity number (a block is made for it when the number is not the first one and
  // the list has none).
  void SetNumber(uint32_t number);
  // The bytes of a block with room for n slots.
  static constexpr size_t BlockBytes(size_t n) { return sizeof(Block) + n * sizeof(value_type); }
  // Makes an empty list hold the count (at least two) nodes at `nodes`, one after the other, in
  // a block of BlockBytes(count) bytes at `memory` that the caller took where AllocateListBlock
  // takes a block of that size; the list's capacity number becomes `number`.
  void AdoptBlock(void* memory, T* nodes, size_t count, uint32_t number);
  // Appends count nodes to a list without a block, in one block of exactly all their number
  // (at least two; from the load's arena when given) with the capacity number `number`.
  void AppendInNewBlock(T* const* nodes, size_t count, uint32_t number,
                        xml_detail::NodeArena* arena);

 private:
  // The list is held in one word: kEmpty when empty; the one slot itself (the node's pointer,
  // null for an empty slot) while it holds one node with the first capacity number; otherwise
  // the block's address with its low bit set (blocks are pointer aligned).
  struct Block {
    uint32_t size;
    uint32_t room;
    uint32_t number;
    uint32_t inChunk;  // cut from a load's chunk (whatever its size)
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

  void Regrow(size_t room, xml_detail::NodeArena* arena = nullptr);
  static void FreeBlock(Block* block);
  // Writes the header of a block at memory (BlockBytes(room) bytes) that will hold size slots.
  static Block* StartBlock(void* memory, size_t size, size_t room, uint32_t number,
                           bool inChunk);

  uintptr_t m_word = kEmpty;
};

}  // namespace xml_layout

// One list of owned nodes. The capacity is a number kept exactly as the list table gives it
// (initial size and growth step; EstimateSize reports it); the storage itself grows
// geometrically.
template <typename T, uint32_t kInitialCapacity, uint32_t kStep>
class XmlNodeList {
 public:
  using Vector = xml_layout::NodeVector<T, kInitialCapacity>;

  int32_t Count() const { return static_cast<int32_t>(m_items.size()); }
  // The capacity number. A compacted list without a block of its own (none or one node, see
  // Compact) has the number 1; its holder keeps the flag and passes it here.
  uint32_t Capacity(bool compacted = false) const {
    return compacted && !m_items.HoldsBlock() ? 1u : m_items.Number();
  }
  T* operator[](size_t i) const { return m_items[i].get(); }
  const Vector& Items() const { return m_items; }
  Vector& Items() { return m_items; }

  // --- Changes (xml/detail/node_vector.h) ---------------------------------------------------
  // Grows the capacity number when fewer than `needed` slots are free: capacity + step, or
  // count + needed + 10 when that is still too small.
  void MakeRoom(uint32_t needed, bool compacted = false);
  // Room for n nodes (see NodeVector::reserve); a compacted list keeps its number.
  void Reserve(size_t n, bool compacted, xml_detail::NodeArena* arena = nullptr);
  T* Append(std::unique_ptr<T> node, bool compacted = false,
            xml_detail::NodeArena* arena = nullptr);
  // Appends count nodes as Append one at a time would (the same capacity number), with room
  // for exactly all of them (in one block from the arena when given). The list owns the nodes
  // once this returns; the caller still does when it throws.
  void AppendAll(T* const* nodes, size_t count, bool compacted, xml_detail::NodeArena* arena);
  // The capacity number a list of count nodes made by Append from empty has.
  static constexpr uint32_t NumberFor(size_t count) {
    uint32_t number = kInitialCapacity;
    while (count > number) number += kStep;
    return number;
  }
  void Insert(size_t index, std::unique_ptr<T> node, bool compacted = false);
  std::unique_ptr<T> Take(size_t index);
  // Destroys the nodes from the last to the first.
  void Clear();
  // Capacity max(count, 1), with room for exactly the nodes; the holder keeps the flag that
  // tells Capacity, MakeRoom, Append and Insert so from then on. Takes no memory.
  void Compact();

 private:
  Vector m_items;
};
