#include "xml/node_arena.h"

#include <new>

namespace xml_detail {
namespace {

// The counts a thread has yet to take off a chunk inside its ReleaseScopes.
struct PendingRelease {
  ChunkHeader* chunk = nullptr;
  int64_t count = 0;
  int depth = 0;
};
thread_local PendingRelease t_pending;

void TakeOff(ChunkHeader* chunk, int64_t count) {
  if (chunk->live.fetch_sub(count, std::memory_order_acq_rel) == count) FreeChunk(chunk);
}

void Settle(PendingRelease& pending) {
  if (pending.count > 0) TakeOff(pending.chunk, pending.count);
  pending.chunk = nullptr;
  pending.count = 0;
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
  if (chunk != pending.chunk) {
    Settle(pending);
    pending.chunk = chunk;
  }
  ++pending.count;
}

ReleaseScope::ReleaseScope() { ++t_pending.depth; }

ReleaseScope::~ReleaseScope() {
  PendingRelease& pending = t_pending;
  if (--pending.depth == 0) Settle(pending);
}

}  // namespace xml_detail
