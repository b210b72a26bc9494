#include "xml/detail/node_arena.h"

#include <algorithm>
#include <mutex>
#include <new>

namespace xml_detail {
namespace {

// The kept chunks, linked through their first bytes. Chunks are freed in any thread.
struct KeptStore {
  std::mutex lock;
  void* first = nullptr;
  size_t count = 0;
  size_t limit = 0;  // the most chunks one load has taken, at most kKeptChunksMax
};

KeptStore& Kept() {
  static KeptStore kept;  // trivially destroyed: chunks may be freed after main returns
  return kept;
}

void* TakeKept() {
  KeptStore& kept = Kept();
  std::lock_guard<std::mutex> guard(kept.lock);
  void* chunk = kept.first;
  if (!chunk) return nullptr;
  MarkInUse(chunk, sizeof(void*));
  kept.first = *static_cast<void**>(chunk);
  --kept.count;
  return chunk;
}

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
  void* memory = TakeKept();
  if (memory) {
    MarkInUse(memory, kChunkHeaderSize);
  } else {
    memory = ::operator new (kChunkSize, std::align_val_t{kChunkSize});
  }
  return new (memory) ChunkHeader;
}

void FreeChunk(ChunkHeader* chunk) {
  MarkInUse(chunk, kChunkSize);
  chunk->~ChunkHeader();
  {
    KeptStore& kept = Kept();
    std::lock_guard<std::mutex> guard(kept.lock);
    if (kept.count < kept.limit) {
      *reinterpret_cast<void**>(chunk) = kept.first;
      kept.first = chunk;
      ++kept.count;
      // The link stays readable: the leak checker does not follow pointers in poisoned memory.
      MarkFree(reinterpret_cast<char*>(chunk) + sizeof(void*), kChunkSize - sizeof(void*));
      return;
    }
  }
  // The allocator's own marks take over.
  ::operator delete (static_cast<void*>(chunk), std::align_val_t{kChunkSize});
}

size_t ReleaseKeptChunks() {
  size_t released = 0;
  while (void* chunk = TakeKept()) {
    MarkInUse(chunk, kChunkSize);
    ::operator delete (chunk, std::align_val_t{kChunkSize});
    ++released;
  }
  return released;
}

size_t KeptChunks() {
  auto& kept = Kept();
  std::lock_guard<std::mutex> guard(kept.lock);
  return kept.count;
}

NodeArena::~NodeArena() {
  Retire();
  if (m_chunks > 0) {
    auto& kept = Kept();
    std::lock_guard<std::mutex> guard(kept.lock);
    kept.limit = std::max(kept.limit, std::min(m_chunks, kKeptChunksMax));
  }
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
  ++m_chunks;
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
