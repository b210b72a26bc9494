#include "xml/detail/node_arena.h"

#include <algorithm>
#include <mutex>
#include <new>

namespace xml_detail {

// One slab of a load's chunks: its memory, its free chunks (linked through their first bytes)
// and its place in the list of slabs with free chunks, all under the kept store's lock.
struct SlabRecord {
  void* memory = nullptr;
  void* free = nullptr;
  size_t freeCount = 0;
  SlabRecord* previous = nullptr;
  SlabRecord* next = nullptr;
};

namespace {

// The kept chunks, linked through their first bytes. Chunks are freed in any thread.
struct KeptStore {
  std::mutex lock;
  void* first = nullptr;
  size_t count = 0;
  size_t limit = 0;  // the most chunks one load has taken, at most kKeptChunksMax
  // The slabs with free chunks, and how many free chunks they hold in all.
  SlabRecord* withFree = nullptr;
  size_t slabFree = 0;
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

void LinkSlab(KeptStore& kept, SlabRecord* slab) {
  slab->previous = nullptr;
  slab->next = kept.withFree;
  if (kept.withFree) kept.withFree->previous = slab;
  kept.withFree = slab;
}

void UnlinkSlab(KeptStore& kept, SlabRecord* slab) {
  if (slab->previous) slab->previous->next = slab->next;
  else kept.withFree = slab->next;
  if (slab->next) slab->next->previous = slab->previous;
  slab->previous = slab->next = nullptr;
}

// Puts a free chunk on its slab's list (under the lock); its memory is marked free but the link.
void PutFree(KeptStore& kept, SlabRecord* slab, void* chunk) {
  MarkInUse(chunk, sizeof(void*));
  *static_cast<void**>(chunk) = slab->free;
  slab->free = chunk;
  if (slab->freeCount++ == 0) LinkSlab(kept, slab);
  ++kept.slabFree;
  MarkFree(static_cast<char*>(chunk) + sizeof(void*), kChunkSize - sizeof(void*));
}

void FreeSlab(SlabRecord* slab) {
  platform::MarkUsable(slab->memory, kSlabChunks * kChunkSize);
  ::operator delete (slab->memory, std::align_val_t{kChunkSize});
  delete slab;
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

ChunkHeader* AllocateLoadChunk() {
  KeptStore& kept = Kept();
  {
    std::lock_guard<std::mutex> guard(kept.lock);
    if (SlabRecord* slab = kept.withFree) {
      void* chunk = slab->free;
      MarkInUse(chunk, kChunkHeaderSize);
      slab->free = *static_cast<void**>(chunk);
      --kept.slabFree;
      if (--slab->freeCount == 0) UnlinkSlab(kept, slab);
      ChunkHeader* header = new (chunk) ChunkHeader;
      header->slab = slab;
      return header;
    }
  }
  auto* slab = new SlabRecord;
  try {
    slab->memory = ::operator new (kSlabChunks * kChunkSize, std::align_val_t{kChunkSize});
  } catch (...) {
    delete slab;
    throw;
  }
  {
    std::lock_guard<std::mutex> guard(kept.lock);
    for (size_t i = kSlabChunks; i-- > 1;) {
      PutFree(kept, slab, static_cast<char*>(slab->memory) + i * kChunkSize);
    }
  }
  ChunkHeader* header = new (slab->memory) ChunkHeader;
  header->slab = slab;
  return header;
}

void FreeChunk(ChunkHeader* chunk) {
  MarkInUse(chunk, kChunkSize);
  if (SlabRecord* slab = chunk->slab) {
    chunk->~ChunkHeader();
    KeptStore& kept = Kept();
    {
      std::lock_guard<std::mutex> guard(kept.lock);
      PutFree(kept, slab, chunk);
      if (slab->freeCount < kSlabChunks || kept.slabFree < kept.limit + kSlabChunks) return;
      UnlinkSlab(kept, slab);
      kept.slabFree -= kSlabChunks;
    }
    FreeSlab(slab);
    return;
  }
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
  KeptStore& kept = Kept();
  SlabRecord* empty = nullptr;  // the wholly free slabs, linked through next
  {
    std::lock_guard<std::mutex> guard(kept.lock);
    for (SlabRecord* slab = kept.withFree; slab;) {
      SlabRecord* next = slab->next;
      if (slab->freeCount == kSlabChunks) {
        UnlinkSlab(kept, slab);
        kept.slabFree -= kSlabChunks;
        slab->next = empty;
        empty = slab;
        released += kSlabChunks;
      }
      slab = next;
    }
  }
  while (empty) {
    SlabRecord* next = empty->next;
    FreeSlab(empty);
    empty = next;
  }
  return released;
}

size_t KeptChunks() {
  auto& kept = Kept();
  std::lock_guard<std::mutex> guard(kept.lock);
  return kept.count + kept.slabFree;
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
  ChunkHeader* chunk = AllocateLoadChunk();  // the current chunk stays if this throws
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
