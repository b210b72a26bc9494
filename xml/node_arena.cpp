#include "xml/node_arena.h"

#include <new>

namespace xml_detail {
namespace {

// The counts a thread has yet to take off chunks inside its ReleaseScopes. A tree's elements
// and their list blocks come from different stretches of a load's chunks (a block is made at its
// element's end tag), so a few chunks are tracked side by side.
struct PendingRelease {
  static constexpr size_t kSlots = 4;
  ChunkHeader* chunks[kSlots] = {};
  int64_t counts[kSlots] = {};
  size_t next = 0;  // the slot the next new chunk takes
  int depth = 0;
};
thread_local PendingRelease t_pending;

void TakeOff(ChunkHeader* chunk, int64_t count) {
  if (chunk->live.fetch_sub(count, std::memory_order_acq_rel) == count) FreeChunk(chunk);
}

void SettleSlot(PendingRelease& pending, size_t slot) {
  if (pending.counts[slot] > 0) TakeOff(pending.chunks[slot], pending.counts[slot]);
  pending.chunks[slot] = nullptr;
  pending.counts[slot] = 0;
}

}  // namespace

ChunkHeader* AllocateChunk() {
  void* memory = ::operator new (kChunkSize, std::align_val_t{kChunkSize});
  return new (memory) ChunkHeader;
}

void FreeChunk(ChunkHeader* chunk) {
  chunk->~ChunkHeader();
  ::operator delete (static_cast<void*>(chunk), std::align_val_t{kChunkSize});
}

void NodeArena::NextChunk() {
  ChunkHeader* chunk = AllocateChunk();  // the current chunk stays if this throws
  Retire();
  chunk->fromLoad = true;
  chunk->live.store(kHold, std::memory_order_relaxed);
  m_chunk = chunk;
  m_next = reinterpret_cast<char*>(chunk) + kChunkHeaderSize;
  m_end = reinterpret_cast<char*>(chunk) + kChunkSize;
  m_made = 0;
}

void NodeArena::Retire() {
  if (!m_chunk) return;
  // The hold goes; what is left counts exactly the objects still in use.
  TakeOff(m_chunk, kHold - m_made);
  m_chunk = nullptr;
  m_next = m_end = nullptr;
}

void ReleaseToChunk(ChunkHeader* chunk) {
  PendingRelease& pending = t_pending;
  if (pending.depth == 0) {
    TakeOff(chunk, 1);
    return;
  }
  for (size_t i = 0; i < PendingRelease::kSlots; ++i) {
    if (pending.chunks[i] == chunk) {
      ++pending.counts[i];
      return;
    }
  }
  size_t slot = pending.next;
  pending.next = (slot + 1) % PendingRelease::kSlots;
  SettleSlot(pending, slot);
  pending.chunks[slot] = chunk;
  pending.counts[slot] = 1;
}

ReleaseScope::ReleaseScope() { ++t_pending.depth; }

ReleaseScope::~ReleaseScope() {
  PendingRelease& pending = t_pending;
  if (--pending.depth == 0) {
    for (size_t i = 0; i < PendingRelease::kSlots; ++i) SettleSlot(pending, i);
  }
}

}  // namespace xml_detail
