// The memory a document's load makes its nodes in. Nodes and list blocks are cut one after the
// other from 32 KiB chunks (NodeArena), with no per-object bookkeeping; each chunk counts its
// objects still in use and goes back to the allocator when the last of them is freed. A loaded
// node may leave its document and outlive it (DetachChild, AddChild elsewhere): its chunk then
// lives as long as it does.
//
// Pool blocks (xml/detail/node_pool.h) are chunks of the same size and alignment, so that freeing
// an object finds out from its address alone whether it goes back to a pool or to its load's chunk
// (FreeNodeMemory, in xml/detail/node_pool.h).
//
// Under AddressSanitizer the chunks work as in every other build; what they hold free (uncut
// space, freed objects, free pool objects) is poisoned, so that a use after free inside a chunk
// is reported as well.
#pragma once
#ifndef CTLK470_XML_INTERNALS
#error "xml/detail/ is the XML library's machinery: include the headers at the top of xml/"
#endif

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/address_marks.h"

namespace xml_detail {

// Marks memory the chunks hold free (poisoned: any access is reported) and memory handed out
// for use. Nothing outside AddressSanitizer builds.
inline void MarkFree(const void* memory, size_t bytes) { platform::MarkUnusable(memory, bytes); }
inline void MarkInUse(const void* memory, size_t bytes) { platform::MarkUsable(memory, bytes); }

inline constexpr size_t kChunkSize = 32 * 1024;  // also the chunk's alignment
inline constexpr size_t kChunkHeaderSize = 64;   // the objects start one cache line in

struct SlabRecord;

struct ChunkHeader {
  // A load's chunk: its objects not yet freed, plus a large hold while the load still cuts
  // objects from it (so that the count reaches zero only once it is complete and empty).
  std::atomic<int64_t> live{0};
  // A load's chunk: the slab it was cut from (see AllocateLoadChunk); a pool's block: none.
  SlabRecord* slab = nullptr;
  bool fromLoad = false;  // a load's chunk, rather than a pool's block
  // A load's chunk: an object in it was freed, or a node or list in it changed, since its load
  // ended (see LoadedMemory).
  std::atomic<bool> changed{false};
  // A pool's block, under its pool's mutex (xml/detail/node_pool.cpp): the objects in use out of
  // it, its freed objects linked through their first bytes, its uncut space, and its place in the
  // pool's list of blocks with room.
  bool listed = false;
  uint32_t out = 0;
  void* free = nullptr;
  unsigned char* uncut = nullptr;
  ChunkHeader* previous = nullptr;
  ChunkHeader* next = nullptr;
  ChunkHeader* nextInLoad = nullptr;  // a load's chunks, the latest first
};
static_assert(sizeof(ChunkHeader) <= kChunkHeaderSize);

inline ChunkHeader* ChunkOf(const void* object) {
  return reinterpret_cast<ChunkHeader*>(reinterpret_cast<uintptr_t>(object) & ~(kChunkSize - 1));
}

// A chunk with its header made (fromLoad false, live zero): a pool's block, one allocation of
// its own; raises std::bad_alloc.
ChunkHeader* AllocateChunk();
// The same for a load: a chunk cut from a slab of kSlabChunks chunks, one aligned allocation.
// A chunk allocated with the alignment on its own leaves the allocator a gap of up to a chunk
// before it, which it can seldom fill and never give back: a 100 MB document held some 7 %
// more resident memory than its heap (bench/: Real/Resident); a slab leaves at most one gap
// for eight chunks. A slab goes back to the allocator once all its chunks are free and the
// free chunks kept without it still cover the largest load.
ChunkHeader* AllocateLoadChunk();
inline constexpr size_t kSlabChunks = 8;  // 256 KiB
// Chunks freed are kept for the next loads, up to as many as the largest load so far took (at
// most kKeptChunksMax); the rest go back to the allocator. Freshly allocated chunks are new
// pages to the kernel each time (the allocator gives a freed heap top back to the system), and
// touching them cost a repeated load of a 9 MB file some 4,000 page faults
// (bench/real_files_bench.cpp, Real/Parse/Gtk-3.0.gir/ours, "faults").
void FreeChunk(ChunkHeader* chunk);
inline constexpr size_t kKeptChunksMax = 1024;  // 32 MiB
// Gives every kept chunk back to the allocator (a slab once all its chunks are free); returns how
// many chunks went.
size_t ReleaseKeptChunks();
// The chunks kept now: free pool blocks and the free chunks of the slabs.
size_t KeptChunks();

// --- A document that goes as a whole --------------------------------------------------------
// A loaded document whose tree is as its load made it gives its chunks back as a whole, without
// a walk over its nodes (bench/: Real/ParseFree). What the load made is recorded (LoadedMemory):
// its chunks, each held by the record, and the large list blocks and other objects it took from
// the general allocator. Whatever happens to the tree afterwards marks a chunk as changed: every
// list change and every text a record stores (NoteChange, called by the list and record primitives
// with the address of what changes: nothing for memory outside a load's chunks), every object of a
// chunk freed, every extra an element makes. A document whose record shows no change, whose root is
// still the loaded one and whose load took nothing else of the allocator for its tree frees its
// chunks whole; any other goes the usual way, node by node, and then lets go of the record's
// holds, so that a detached subtree keeps its own chunks alive.

// While a load runs in this thread its own changes are not marked (LoadScope), and what it takes
// from the allocator for the tree besides its chunks and recorded blocks is counted.
struct LoadThread {
  int depth = 0;
  uint64_t foreign = 0;  // allocations for the tree outside the chunks (texts, extras, ...)
};
inline thread_local LoadThread t_load;

class LoadScope {
 public:
  LoadScope() { ++t_load.depth; }
  ~LoadScope() { --t_load.depth; }
  LoadScope(const LoadScope&) = delete;
  LoadScope& operator=(const LoadScope&) = delete;
};

// Whether the 32 KiB stretch of memory at address lies in a slab of load chunks: a look into a
// two-level map, no lock.
bool InLoadChunk(const void* address);

// Marks the chunk that holds address as changed (nothing when the memory is no load chunk's, or
// while a load runs in this thread).
inline void NoteChange(const void* address) {
  if (t_load.depth != 0) return;
  if (InLoadChunk(address)) ChunkOf(address)->changed.store(true, std::memory_order_relaxed);
}

// The tree takes memory of the allocator outside the load's chunks: during a load it is counted
// (the document will then go node by node); afterwards the node's chunk is marked as changed.
inline void NoteOwnMemory(const void* node) {
  if (t_load.depth != 0) {
    ++t_load.foreign;
    return;
  }
  NoteChange(node);
}

// An object of the general allocator that a loaded node owns besides its lists (an element's
// order record), with the function that frees it: a document that goes whole frees it with its
// chunks, one that goes node by node through its owner.
struct HeapObject {
  void* object;
  void (*free)(void*);
};

// What a load made, kept by its document (LoadAccess::AdoptLoad).
struct LoadedMemory {
  ChunkHeader* chunks = nullptr;  // linked through nextInLoad, each with one hold of the record
  std::vector<void*> heapBlocks;  // list blocks of the general allocator (operator new)
  std::vector<HeapObject> heapObjects;  // see NodeArena::KeepHeapObject
  const void* root = nullptr;     // the element the load made the root
};

// Whether the document whose load made `memory` and whose root is now `root` may free its
// chunks whole (see above).
bool FreesWhole(const LoadedMemory& memory, const void* root);
// Frees the chunks and recorded blocks whole, ignoring the objects' counts, and the record: the
// tree's nodes are never touched again. The header's nodes must be gone first.
void FreeWhole(LoadedMemory* memory);
// Lets go of the record's holds (a chunk whose objects are all freed goes) and frees it.
void ReleaseLoaded(LoadedMemory* memory);

// Cuts objects from a load's chunks. One arena serves one load in one thread; the objects it
// made may be freed in any thread, before or after the arena ends.
class NodeArena {
 public:
  NodeArena() = default;
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;
  ~NodeArena();

  // Room for a small object of bytes (a node, or a list block no larger than
  // kMaxChunkListBlock), at pointer alignment; raises std::bad_alloc. Freed by FreeNodeMemory
  // (a list block by FreeListBlock).
  void* Allocate(size_t bytes) {
    bytes = (bytes + alignof(void*) - 1) & ~(alignof(void*) - 1);
    if (static_cast<size_t>(m_end - m_next) < bytes) NextChunk();
    void* object = m_next;
    m_next += bytes;
    ++m_made;
    MarkInUse(object, bytes);
    return object;
  }
  // Room for `objects` small objects cut one after the other, bytes in all (each a multiple of
  // the pointer size), in one step: a loaded element with its attributes and their list block
  // (LoadAccess::MakeLoaded). Each object is freed on its own by FreeNodeMemory.
  // The record of what this load made (null when the load took memory it cannot record, or
  // when the record itself cannot be had): its chunks from now on held by the record, the
  // current one retired, the changes marked so far forgotten. Once at the end of a load.
  LoadedMemory* Finish(const void* root, uint64_t foreignBefore);
  // Records a list block of the general allocator that the load's tree holds; raises
  // std::bad_alloc (the caller still owns the block then).
  void KeepHeapBlock(void* block) { m_heapBlocks.push_back(block); }
  // Records an object of the general allocator that a node of the load's tree owns, and the
  // function that frees it; raises std::bad_alloc (the caller still owns the object then). Once
  // the load ended, its owner may replace or free it only with a change marked (NoteChange).
  void KeepHeapObject(void* object, void (*free)(void*)) {
    m_heapObjects.push_back(HeapObject{object, free});
  }

  void* AllocateRun(size_t bytes, int64_t objects) {
    if (static_cast<size_t>(m_end - m_next) < bytes) NextChunk();
    void* run = m_next;
    m_next += bytes;
    m_made += objects;
    MarkInUse(run, bytes);
    return run;
  }

 private:
  static constexpr int64_t kHold = int64_t{1} << 40;
  void NextChunk();  // raises std::bad_alloc
  void Retire();     // lets go of the current chunk

  ChunkHeader* m_chunk = nullptr;
  char* m_next = nullptr;
  char* m_end = nullptr;
  int64_t m_made = 0;   // objects cut from the current chunk
  size_t m_chunks = 0;  // chunks this load has taken
  ChunkHeader* m_loadChunks = nullptr;  // all of them, linked through nextInLoad
  std::vector<void*> m_heapBlocks;      // see KeepHeapBlock
  std::vector<HeapObject> m_heapObjects;  // see KeepHeapObject
};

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
inline thread_local PendingRelease t_pendingRelease;

// Takes count objects off the chunk's count, freeing it when that was the last of them.
void TakeOff(ChunkHeader* chunk, int64_t count);
// Settles one slot of the pending counts to make room for chunk.
void StartPending(PendingRelease& pending, ChunkHeader* chunk);

// Frees one object of a load's chunk. Inside a ReleaseScope the counts of a run of objects from
// one chunk are taken off together.
inline void ReleaseToChunk(ChunkHeader* chunk) {
  PendingRelease& pending = t_pendingRelease;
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
  StartPending(pending, chunk);
}

// An object made in the arena, or by its own allocation without one (an element's extras; the
// loaded nodes are made by LoadAccess, xml/detail/loaded_nodes.h). Deleting it frees it where
// it was made (the nodes' operator delete goes through FreeNodeMemory).
template <typename Node, typename... Args>
inline __attribute__((always_inline)) std::unique_ptr<Node> MakeNode(NodeArena* arena,
                                                                     Args&&... args) {
  if (!arena) return std::make_unique<Node>(std::forward<Args>(args)...);
  void* memory = arena->Allocate(sizeof(Node));
  try {
    return std::unique_ptr<Node>(::new (memory) Node(std::forward<Args>(args)...));
  } catch (...) {
    MarkFree(memory, sizeof(Node));
    ReleaseToChunk(ChunkOf(memory));
    throw;
  }
}

// Marks the freeing of a whole tree, so that its chunks' counts move once per run of objects
// from one chunk instead of once per object. Scopes nest; the outermost settles the counts.
class ReleaseScope {
 public:
  ReleaseScope() { ++t_pendingRelease.depth; }
  ~ReleaseScope() {
    if (--t_pendingRelease.depth == 0) SettleAll();
  }
  ReleaseScope(const ReleaseScope&) = delete;
  ReleaseScope& operator=(const ReleaseScope&) = delete;

 private:
  static void SettleAll();
};

}  // namespace xml_detail
