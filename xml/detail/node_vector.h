// How the lists of xml/node_list.h change: growing, shrinking and giving back their blocks.
// Small blocks come from the node pools (made by calls) or from a load's arena; larger ones
// from the general allocator (AllocateListBlock, out of line in node_pool.cpp).
#pragma once
#ifndef CTLK470_XML_INTERNALS
#error "xml/detail/ is the XML library's machinery: include the headers at the top of xml/"
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "xml/detail/node_arena.h"
#include "xml/node_list.h"

namespace xml_detail {

class NodeArena;

// The largest list block a load cuts from its chunks (a tag's attributes, an element's children
// or contents): a tag of a hundred attributes (the page objects of a layout program's files)
// then takes its element, attributes and their block in one run, as a tag of a few does
// (bench/: Real/Parse/cover4.sla).
inline constexpr size_t kMaxChunkListBlock = 2048;
// Whether AllocateListBlock cuts a block of bytes from the load's chunk.
inline bool ChunkTakesListBlock(size_t bytes, const NodeArena* arena) {
  return arena != nullptr && bytes <= kMaxChunkListBlock;
}
// A list block of bytes: from the load's arena when one is given and the block is no larger than
// kMaxChunkListBlock, else from the node pools or (larger) the general allocator; raises
// std::bad_alloc.
void* AllocateListBlock(size_t bytes, NodeArena* arena);
// Frees a block AllocateListBlock made, of the same size; inChunk: it was cut from a load's
// chunk (ChunkTakesListBlock).
void FreeListBlock(void* block, size_t bytes, bool inChunk = false);
// Whether a block of bytes comes from the pools (or a load's arena) rather than the general
// allocator.
bool IsSmallListBlock(size_t bytes);

}  // namespace xml_detail

namespace xml_layout {

template <typename T, uint32_t N>
inline NodeVector<T, N>::~NodeVector() {
  clear();
  FreeBlock(BlockOrNull());
}

template <typename T, uint32_t N>
inline void NodeVector<T, N>::reserve(size_t n, xml_detail::NodeArena* arena) {
  xml_detail::NoteChange(this);
  if (n > Room() && n > 1) Regrow(n, arena);  // one node needs no block
}

template <typename T, uint32_t N>
inline void NodeVector<T, N>::push_back(value_type node, xml_detail::NodeArena* arena) {
  xml_detail::NoteChange(this);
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

template <typename T, uint32_t N>
inline void NodeVector<T, N>::insert(iterator at, value_type node) {
  size_t index = static_cast<size_t>(at - begin());
  push_back(std::move(node));
  std::rotate(begin() + index, end() - 1, end());
}

template <typename T, uint32_t N>
inline void NodeVector<T, N>::erase(iterator at) {
  for (iterator i = at; i + 1 != end(); ++i) *i = std::move(*(i + 1));
  pop_back();
}

template <typename T, uint32_t N>
inline void NodeVector<T, N>::pop_back() {
  xml_detail::NoteChange(this);
  value_type last = std::move(back());
  if (!HasBlock()) {
    m_word = kEmpty;
    return;
  }
  back().~value_type();
  --Held()->size;
}

template <typename T, uint32_t N>
inline void NodeVector<T, N>::clear() {
  xml_detail::NoteChange(this);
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

template <typename T, uint32_t N>
inline void NodeVector<T, N>::Compact() {
  xml_detail::NoteChange(this);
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
  // A block of a load's chunk stays where it is: a smaller one of the general allocator would
  // take more of the heap, and the chunk's memory goes only with the chunk.
  if (block->room > count && !block->inChunk && !xml_detail::IsSmallListBlock(BlockBytes(count))) {
    try {
      Regrow(count);
    } catch (const std::bad_alloc&) {
      // The larger block stays.
    }
  }
  Held()->number = static_cast<uint32_t>(count);
}

template <typename T, uint32_t N>
inline void NodeVector<T, N>::FreeStorageOnly() {
  FreeBlock(BlockOrNull());
}

template <typename T, uint32_t N>
inline void NodeVector<T, N>::SetNumber(uint32_t number) {
  xml_detail::NoteChange(this);
  if (!HasBlock()) {
    if (number == N) return;
    Regrow(1);
  }
  Held()->number = number;
}

template <typename T, uint32_t N>
inline void NodeVector<T, N>::AdoptBlock(void* memory, T* nodes, size_t count, uint32_t number) {
  Block* block = StartBlock(memory, count, count, number, true);
  value_type* slots = block->Slots();
  for (size_t i = 0; i < count; ++i) new (slots + i) value_type(nodes + i);
  m_word = reinterpret_cast<uintptr_t>(block) | kBlockBit;
}

template <typename T, uint32_t N>
inline void NodeVector<T, N>::AppendInNewBlock(T* const* nodes, size_t count, uint32_t number,
                                               xml_detail::NodeArena* arena) {
  xml_detail::NoteChange(this);
  const size_t had = size();
  const size_t room = had + count;
  Block* block = StartBlock(xml_detail::AllocateListBlock(BlockBytes(room), arena), room, room,
                            number, xml_detail::ChunkTakesListBlock(BlockBytes(room), arena));
  value_type* slots = block->Slots();
  if (had == 1) new (slots) value_type(reinterpret_cast<T*>(m_word));
  for (size_t i = 0; i < count; ++i) new (slots + had + i) value_type(nodes[i]);
  m_word = reinterpret_cast<uintptr_t>(block) | kBlockBit;
}

template <typename T, uint32_t N>
inline void NodeVector<T, N>::Regrow(size_t room, xml_detail::NodeArena* arena) {
  size_t count = size();
  if (room < count) room = count;
  if (room == 0) room = 1;  // a block always has a slot, so no access can look past it
  Block* grown = StartBlock(xml_detail::AllocateListBlock(BlockBytes(room), arena), count, room,
                            Number(), xml_detail::ChunkTakesListBlock(BlockBytes(room), arena));
  value_type* from = count == 0 ? nullptr : begin();
  for (size_t i = 0; i < count; ++i) {
    new (grown->Slots() + i) value_type(std::move(from[i]));
    from[i].~value_type();
  }
  FreeBlock(BlockOrNull());
  m_word = reinterpret_cast<uintptr_t>(grown) | kBlockBit;
}

template <typename T, uint32_t N>
inline void NodeVector<T, N>::FreeBlock(Block* block) {
  if (block) xml_detail::FreeListBlock(block, BlockBytes(block->room), block->inChunk != 0);
}

template <typename T, uint32_t N>
inline typename NodeVector<T, N>::Block* NodeVector<T, N>::StartBlock(void* memory, size_t size,
                                                                      size_t room,
                                                                      uint32_t number,
                                                                      bool inChunk) {
  Block* block = static_cast<Block*>(memory);
  block->size = static_cast<uint32_t>(size);
  block->room = static_cast<uint32_t>(room);
  block->number = number;
  block->inChunk = inChunk ? 1 : 0;
  return block;
}

}  // namespace xml_layout

// --- XmlNodeList ----------------------------------------------------------------------------

template <typename T, uint32_t kInitialCapacity, uint32_t kStep>
inline void XmlNodeList<T, kInitialCapacity, kStep>::MakeRoom(uint32_t needed, bool compacted) {
  uint32_t count = static_cast<uint32_t>(m_items.size());
  uint32_t capacity = Capacity(compacted);
  if (count + needed <= capacity) return;
  uint32_t grown = capacity + kStep;
  if (grown - count < needed) grown = count + needed + 10;
  m_items.SetNumber(grown);
}

template <typename T, uint32_t kInitialCapacity, uint32_t kStep>
inline void XmlNodeList<T, kInitialCapacity, kStep>::Reserve(size_t n, bool compacted,
                                                             xml_detail::NodeArena* arena) {
  const bool keepsOne = compacted && !m_items.HoldsBlock();
  m_items.reserve(n, arena);
  if (keepsOne && m_items.HoldsBlock()) m_items.SetNumber(1);
}

template <typename T, uint32_t kInitialCapacity, uint32_t kStep>
inline T* XmlNodeList<T, kInitialCapacity, kStep>::Append(std::unique_ptr<T> node, bool compacted,
                                                          xml_detail::NodeArena* arena) {
  MakeRoom(1, compacted);
  m_items.push_back(std::move(node), arena);
  return m_items.back().get();
}

template <typename T, uint32_t kInitialCapacity, uint32_t kStep>
inline void XmlNodeList<T, kInitialCapacity, kStep>::AppendAll(T* const* nodes, size_t count,
                                                               bool compacted,
                                                               xml_detail::NodeArena* arena) {
  if (!compacted && !m_items.HoldsBlock() && m_items.size() + count >= 2) {
    m_items.AppendInNewBlock(nodes, count, NumberFor(m_items.size() + count), arena);
    return;
  }
  // Room first, so that the appends below take no memory and cannot throw.
  Reserve(m_items.size() + count, compacted, arena);
  for (size_t i = 0; i < count; ++i) Append(std::unique_ptr<T>(nodes[i]), compacted);
}

template <typename T, uint32_t kInitialCapacity, uint32_t kStep>
inline void XmlNodeList<T, kInitialCapacity, kStep>::Insert(size_t index, std::unique_ptr<T> node,
                                                            bool compacted) {
  MakeRoom(1, compacted);
  m_items.insert(m_items.begin() + index, std::move(node));
}

template <typename T, uint32_t kInitialCapacity, uint32_t kStep>
inline std::unique_ptr<T> XmlNodeList<T, kInitialCapacity, kStep>::Take(size_t index) {
  std::unique_ptr<T> node = std::move(m_items[index]);
  m_items.erase(m_items.begin() + index);
  return node;
}

template <typename T, uint32_t kInitialCapacity, uint32_t kStep>
inline void XmlNodeList<T, kInitialCapacity, kStep>::Clear() {
  m_items.clear();
}

template <typename T, uint32_t kInitialCapacity, uint32_t kStep>
inline void XmlNodeList<T, kInitialCapacity, kStep>::Compact() {
  m_items.Compact();
}
