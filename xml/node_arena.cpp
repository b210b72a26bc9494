#include "xml/node_arena.h"

#include <new>

namespace xml_detail {
namespace {

void SettleSlot(PendingRelease& pending, size_t slot) {
  if (pending.counts[slot] > 0) TakeOff(pending.chunks[slot], pending.counts[slot]);
  pending.chunks[slot] = nullptr;
  pending.counts[slot] = 0;
}

}  // namespace

void TakeOff(ChunkHeader* chunk, int64_t count) {
  if (chunk->live.fetch_sub(count, std::memory_order_acq_rel) == count) FreeChunk(chunk);
}

ChunkHeader* AllocateChunk() {
  void* memory = ::operator new (kChunkSize, std::align_val_t{kChunkSize});
  return new (memory) ChunkHeader;
}

void FreeChunk(ChunkHeader* chunk) {
  MarkInUse(chunk, kChunkSize);  // the allocator's own marks take over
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
  MarkFree(m_next, static_cast<size_t>(m_end - m_next));  // cut space is marked as it is cut
}

void NodeArena::Retire() {
  if (!m_chunk) return;
  // The hold goes; what is left counts exactly the objects still in use.
  TakeOff(m_chunk, kHold - m_made);
  m_chunk = nullptr;
  m_next = m_end = nullptr;
}

void StartPending(PendingRelease& pending, ChunkHeader* chunk) {
  size_t slot = pending.next;
  pending.next = (slot + 1) % PendingRelease::kSlots;
  SettleSlot(pending, slot);
  pending.chunks[slot] = chunk;
  pending.counts[slot] = 1;
}

void ReleaseScope::SettleAll() {
  for (size_t i = 0; i < PendingRelease::kSlots; ++i) SettleSlot(t_pendingRelease, i);
}

}  // namespace xml_detail
