#include "xml/detail/node_arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <mutex>
#include <new>

namespace xml_detail {

// One slab of a load's chunks: its memory, its free chunks (linked through their first bytes)
// and its place in the list of slabs with free chunks, all under the kept store's lock.
struct SlabRecord {
  void* memory = nullptr;
  void* free = nullptr;
  size_t fresh = 0;      // the chunks from this one on were never handed out (nor touched)
  size_t freeCount = 0;  // the free chunks listed and the fresh ones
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

// Which 32 KiB stretches of memory hold load chunks: a bit for each, in leaves of 2^16 bits (2
// GiB of addresses each, 8 KiB) made when first needed and never freed; the first level (1 MiB
// of pointers) is resident only where it is used. A leaf is a mapping of its own, not the
// allocator's: it belongs to the address space, like a page table, and which loads make one
// depends on where the system puts their slabs, not on what they hold.
constexpr unsigned kChunkShift = 15;
static_assert(kChunkSize == size_t{1} << kChunkShift);
constexpr unsigned kLeafBits = 16;
constexpr unsigned kAddressBits = 48;
struct Leaf {
  std::atomic<uint64_t> words[(size_t{1} << kLeafBits) / 64];
};
std::atomic<Leaf*> g_leaves[size_t{1} << (kAddressBits - kChunkShift - kLeafBits)];

// Sets or clears the bits of a slab's chunks; raises std::bad_alloc when a leaf cannot be made.
void MarkSlab(const void* memory, bool inUse) {
  for (size_t i = 0; i < kSlabChunks; ++i) {
    const uintptr_t chunk = (reinterpret_cast<uintptr_t>(memory) >> kChunkShift) + i;
    std::atomic<Leaf*>& slot = g_leaves[chunk >> kLeafBits];
    Leaf* leaf = slot.load(std::memory_order_acquire);
    if (!leaf) {
      if (!inUse) continue;
      void* mapped =
          ::mmap(nullptr, sizeof(Leaf), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mapped == MAP_FAILED) throw std::bad_alloc();
      auto* made = new (mapped) Leaf;  // a fresh mapping reads as zeros: every bit clear
      if (slot.compare_exchange_strong(leaf, made, std::memory_order_acq_rel)) {
        leaf = made;
      } else {
        ::munmap(mapped, sizeof(Leaf));  // another thread made it first
      }
    }
    const size_t bit = chunk & ((size_t{1} << kLeafBits) - 1);
    const uint64_t mask = uint64_t{1} << (bit % 64);
    if (inUse) leaf->words[bit / 64].fetch_or(mask, std::memory_order_relaxed);
    else leaf->words[bit / 64].fetch_and(~mask, std::memory_order_relaxed);
  }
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
  MarkSlab(slab->memory, false);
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
  chunk->changed.store(true, std::memory_order_relaxed);
  if (chunk->live.fetch_sub(count, std::memory_order_acq_rel) == count) FreeChunk(chunk);
}

bool InLoadChunk(const void* address) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  if (at >> kAddressBits) return false;
  const uintptr_t chunk = at >> kChunkShift;
  const Leaf* leaf = g_leaves[chunk >> kLeafBits].load(std::memory_order_acquire);
  if (!leaf) return false;
  const size_t bit = chunk & ((size_t{1} << kLeafBits) - 1);
  return ((leaf->words[bit / 64].load(std::memory_order_relaxed) >> (bit % 64)) & 1) != 0;
}

bool FreesWhole(const LoadedMemory& memory, const void* root) {
  // Counts still pending in this thread may be for these chunks: they go the usual way.
  if (memory.root != root || t_pendingRelease.depth != 0) return false;
  for (const ChunkHeader* c = memory.chunks; c; c = c->nextInLoad) {
    if (c->changed.load(std::memory_order_relaxed)) return false;
  }
  return true;
}

void FreeWhole(LoadedMemory* memory) {
  for (ChunkHeader* c = memory->chunks; c;) {
    ChunkHeader* next = c->nextInLoad;
    FreeChunk(c);
    c = next;
  }
  for (void* block : memory->heapBlocks) ::operator delete(block);
  for (const HeapObject& object : memory->heapObjects) object.free(object.object);
  delete memory;
}

void ReleaseLoaded(LoadedMemory* memory) {
  if (!memory) return;
  for (ChunkHeader* c = memory->chunks; c;) {
    ChunkHeader* next = c->nextInLoad;  // read first: the chunk may go
    TakeOff(c, 1);
    c = next;
  }
  delete memory;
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
      if (chunk) {
        MarkInUse(chunk, kChunkHeaderSize);
        slab->free = *static_cast<void**>(chunk);
      } else {
        chunk = static_cast<char*>(slab->memory) + slab->fresh++ * kChunkSize;
        MarkInUse(chunk, kChunkHeaderSize);
      }
      --kept.slabFree;
      if (--slab->freeCount == 0) UnlinkSlab(kept, slab);
      ChunkHeader* header = new (chunk) ChunkHeader;
      header->slab = slab;
      return header;
    }
  }
  auto* slab = new SlabRecord;
  try {
    slab->memory = ::operator new (kSlabChunks* kChunkSize, std::align_val_t{kChunkSize});
  } catch (...) {
    delete slab;
    throw;
  }
  try {
    MarkSlab(slab->memory, true);
  } catch (...) {
    MarkSlab(slab->memory, false);
    ::operator delete (slab->memory, std::align_val_t{kChunkSize});
    delete slab;
    throw;
  }
  // The other chunks stay untouched until they are handed out: their pages are not resident.
  MarkFree(static_cast<char*>(slab->memory) + kChunkSize, (kSlabChunks - 1) * kChunkSize);
  {
    std::lock_guard<std::mutex> guard(kept.lock);
    slab->fresh = 1;
    slab->freeCount = kSlabChunks - 1;
    kept.slabFree += kSlabChunks - 1;
    LinkSlab(kept, slab);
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

LoadedMemory* NodeArena::Finish(const void* root, uint64_t foreignBefore) {
  Retire();
  LoadedMemory* memory = nullptr;
  if (m_loadChunks && t_load.foreign == foreignBefore) memory = new (std::nothrow) LoadedMemory;
  if (memory) {
    memory->heapBlocks.swap(m_heapBlocks);
    memory->heapObjects.swap(m_heapObjects);
    memory->root = root;
    memory->chunks = m_loadChunks;
    // Each chunk's hold of the list becomes the record's.
    for (ChunkHeader* c = m_loadChunks; c; c = c->nextInLoad) {
      c->changed.store(false, std::memory_order_relaxed);
    }
    m_loadChunks = nullptr;
  }
  return memory;
}

NodeArena::~NodeArena() {
  Retire();
  // The list's holds go (a load without a record: its chunks go with their last objects).
  for (ChunkHeader* c = m_loadChunks; c;) {
    ChunkHeader* next = c->nextInLoad;
    TakeOff(c, 1);
    c = next;
  }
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
  chunk->nextInLoad = m_loadChunks;
  m_loadChunks = chunk;
  m_chunk = chunk;
  m_next = reinterpret_cast<char*>(chunk) + kChunkHeaderSize;
  m_end = reinterpret_cast<char*>(chunk) + kChunkSize;
  m_made = 0;
  ++m_chunks;
  MarkFree(m_next, static_cast<size_t>(m_end - m_next));  // cut space is marked as it is cut
}

void NodeArena::Retire() {
  if (!m_chunk) return;
  // The hold goes; what is left counts the objects still in use, and one more for the list of
  // the load's chunks (so that none of them goes while the load runs).
  TakeOff(m_chunk, kHold - m_made - 1);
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
