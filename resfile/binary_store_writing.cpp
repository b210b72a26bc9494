// Writing a binary store: block allocation (exact fit first, then the lowest of the near fits,
// split only when the rest can hold a block header), freeing with merging of neighbours,
// deletion, emptying and copying. Each operation gathers its writes into one change, which
// resfile/binary_store_commit.cpp makes in the file as a whole or not at all.
#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/exceptions.h"
#include "resfile/binary_format.h"
#include "resfile/detail/binary_store.h"

namespace res::detail {

using namespace res::format;

// Where a block of dataSize goes, through the free blocks ordered by size (then position):
//  - a block of exactly the size needed, the lowest in the file of that size;
//  - else, among the blocks at most a tenth larger than needed that leave room for a free
//    block behind the new one (split), the lowest in the file, looking at no more than
//    kFitCandidates of them;
//  - else the smallest block that can be split (best fit), the lowest of its size;
//  - else the end of the file.
// (The format's reader cares only that blocks chain.) Taking the lowest of the near fits
// keeps the blocks in use packed toward the start of the file, so the free space gathers in
// fewer, larger holes and the file stops growing under churn (space10 and space20 in
// StoreRealSizes, bench/); best fit alone scatters resources over the whole file and leaves
// slivers behind each split. The tenth bounds what a split may leave; the candidate count
// bounds the time.
uint64_t BinaryStore::AllocateBlock(int32_t dataSize) {
  const int64_t need = int64_t{dataSize} + int64_t{kBlockHeaderSize};
  auto exact =
      m_freeBySize.LowerBound(SizeKey(static_cast<int32_t>(std::min<int64_t>(need, INT32_MAX)), 0));
  if (exact != m_freeBySize.End() &&
      (m_freeBySize.At(exact) >> 32) == static_cast<uint64_t>(need)) {
    const uint64_t filePos = m_freeBySize.At(exact) & 0xFFFFFFFFu;
    FreeListErase(filePos);
    return filePos;
  }
  const int64_t withRest = int64_t{dataSize} + 2 * int64_t{kBlockHeaderSize};
  if (withRest > INT32_MAX) return m_fileLength;
  auto fit = m_freeBySize.LowerBound(SizeKey(static_cast<int32_t>(withRest), 0));
  if (fit == m_freeBySize.End()) return m_fileLength;
  constexpr int kFitCandidates = 64;
  const uint64_t nearLimit = static_cast<uint64_t>(need + need / 10);
  uint64_t chosen = m_freeBySize.At(fit) & 0xFFFFFFFFu;
  int looked = 0;
  for (auto at = fit; at != m_freeBySize.End() && looked < kFitCandidates;
       m_freeBySize.Next(at), ++looked) {
    const uint64_t sizeKey = m_freeBySize.At(at);
    if ((sizeKey >> 32) > nearLimit) break;
    chosen = std::min(chosen, sizeKey & 0xFFFFFFFFu);
  }
  const RESINDEX block = FreeAt(chosen)->Unpacked();
  RESINDEX rest{kFreeBlockId, kFreeBlockNumber, block.filePos + static_cast<uint64_t>(need),
                static_cast<int32_t>(block.size - need), 0};
  BlockHeader h{kFreeBlockId,
                kFreeBlockNumber,
                kBlockHeaderSize,
                static_cast<uint32_t>(rest.size - static_cast<int32_t>(kBlockHeaderSize)),
                1,
                0};
  FreeListErase(block.filePos);
  FreeListInsert(rest);
  AddHeaderWrite(rest.filePos, h, kBlockHeaderSize);
  return block.filePos;
}

int BinaryStore::FreeBlock(RESINDEX entry) {
  BlockHeader header;
  if (int code = ReadBlockHeader(entry.filePos, header)) return code;
  header.free = 1;
  AddHeaderWrite(entry.filePos, header,
                 header.headerSize >= kBlockHeaderSize ? kBlockHeaderSize : kOldBlockHeaderSize);
  RemoveIndexEntry(entry);
  return AddFreeBlock(header, entry.filePos);
}

// The old block is freed (and merged with free neighbours) before room for the new one is
// found, so a rewritten resource may land in its own old block, in an earlier free block or at
// the end of the file. All of it is one change: a crash leaves the old version or the new one.
int BinaryStore::WriteData(uint32_t id, uint32_t number, const void* data, int32_t size,
                           int32_t dataVersion) {
  if (int code = RefuseChange()) return code;
  if (size < 0 || (size > 0 && !data)) return kResSizeMismatch;
  BlockHeader h{id, number, kBlockHeaderSize, static_cast<uint32_t>(size), 0, dataVersion};
  BeginChange();
  try {
    if (const RESINDEX* old = FindEntry(id, number)) {
      if (int code = FreeBlock(*old)) {
        UndoListChanges();
        return m_state.error = static_cast<int16_t>(code);
      }
    }
    const uint64_t filePos = AllocateBlock(size);
    const uint64_t blockSize = kBlockHeaderSize + static_cast<uint64_t>(size);
    if (filePos + blockSize > kMaxFileSize) {
      UndoListChanges();
      return m_state.error = kResFileError;
    }
    unsigned char* block = AddWrite(filePos, static_cast<size_t>(blockSize));
    EncodeBlockHeader(h, block);
    if (size > 0) std::memcpy(block + kBlockHeaderSize, data, static_cast<size_t>(size));
    AddIndexEntry(h, filePos, filePos >= m_fileLength);
  } catch (...) {
    // Out of memory half-way: the lists go back to what the file holds.
    UndoListChanges();
    throw;
  }
  return m_state.error = static_cast<int16_t>(CommitChange());
}

int BinaryStore::DeleteResource(uint32_t id, uint32_t number, bool mustExist) {
  int16_t before = m_state.error;
  uint64_t first = m_byKey.First(Key(id, number));
  if (first == KeyPositions::kNone) {
    if (mustExist) return m_state.error = kResNotFound;
    return before;
  }
  if (int code = RefuseChange()) return m_state.error = static_cast<int16_t>(code);
  BeginChange();
  try {
    if (int code = FreeBlock(*IndexAt(first))) {
      UndoListChanges();
      return m_state.error = static_cast<int16_t>(code);
    }
  } catch (...) {
    UndoListChanges();
    throw;
  }
  return m_state.error = static_cast<int16_t>(CommitChange());
}

int BinaryStore::DeleteAllExcept(const uint32_t* ids, int count) {
  m_state.error = kResOk;
  auto doomed = [&](const RESINDEX& e) {
    for (int i = 0; i < count && ids; ++i) {
      if (ids[i] == e.id) return false;
    }
    return true;
  };
  return m_state.error = static_cast<int16_t>(DeleteWhere(doomed));
}

int BinaryStore::DeleteAllOfId(uint32_t id) {
  return DeleteWhere([id](const RESINDEX& e) { return e.id == id; });
}

int BinaryStore::DeleteIdRange(uint32_t id, int32_t first, int32_t last) {
  return DeleteWhere([=](const RESINDEX& e) {
    int32_t number = static_cast<int32_t>(e.number);
    return e.id == id && first <= number && number <= last;
  });
}

int BinaryStore::DeleteWhere(const std::function<bool(const RESINDEX&)>& doomed) {
  std::vector<RESINDEX> entries;
  for (const RESINDEX& e : Index()) {
    if (doomed(e)) entries.push_back(e);
  }
  if (entries.empty()) return kResOk;
  if (int code = RefuseChange()) return code;
  BeginChange();
  try {
    for (const RESINDEX& e : entries) {
      if (int code = FreeBlock(e)) {
        UndoListChanges();
        return code;
      }
    }
  } catch (...) {
    UndoListChanges();
    throw;
  }
  return CommitChange();
}

// The store is emptied in two changes that each leave it readable: one free block over
// everything behind the file header (journaled), then the file cut to the header, which
// cuts only free space. The cut is the header's own size, whatever it is.
int BinaryStore::RemoveAll() {
  m_state.error = kResOk;
  if (m_state.readOnly || m_writesBlocked) return m_state.error = kResFileError;
  const uint64_t firstBlock = DecodeFixed32(m_header + kHeaderSizeOffset);
  if (m_fileLength >= firstBlock + kBlockHeaderSize) {
    BeginChange();
    BlockHeader all{kFreeBlockId,
                    kFreeBlockNumber,
                    kBlockHeaderSize,
                    static_cast<uint32_t>(m_fileLength - firstBlock - kBlockHeaderSize),
                    1,
                    0};
    AddHeaderWrite(firstBlock, all, kBlockHeaderSize);
    if (int code = CommitChange()) return m_state.error = static_cast<int16_t>(code);
  }
  m_index.Clear();
  ClearFreeList();
  ClearLookups();
  DropReadWindow();
  if (m_fileLength > firstBlock) {
    BeginChange();
    m_change.cut = true;
    m_change.cutTo = firstBlock;
    if (CommitChange() != kResOk) {
      // The store is empty all the same: its file keeps one free block.
      FreeListInsert(RESINDEX{kFreeBlockId, kFreeBlockNumber, firstBlock,
                              static_cast<int32_t>(m_fileLength - firstBlock), 0});
    }
  }
  return m_state.error;
}

int BinaryStore::CopyTo(CResFile& destination, const uint32_t* skipIds) {
  try {
    std::vector<unsigned char> buffer;
    std::vector<RESINDEX> entries(Index().begin(), Index().end());
    for (const RESINDEX& entry : entries) {
      if (m_state.error != kResOk) break;
      bool skip = false;
      for (const uint32_t* id = skipIds; id && *id != 0; ++id) {
        if (*id == entry.id) skip = true;
      }
      if (skip) continue;
      if (buffer.size() < static_cast<size_t>(entry.size)) {
        buffer.assign(static_cast<size_t>(entry.size), 0);
      }
      int code = ReadEntryData(entry, buffer.data(), entry.size);
      if (code != kResOk) {
        m_state.error = static_cast<int16_t>(code);
        break;
      }
      m_state.error = static_cast<int16_t>(destination.WriteData(
          entry.id, entry.number, buffer.data(), entry.size, entry.dataVersion));
    }
  } catch (const std::exception&) {
    m_state.error = kResNoElement;
  }
  return m_state.error;
}

// Moves every block down over the free space before it, in changes of at most kBatch bytes
// of blocks that each leave the file a whole chain (the blocks moved so far, then one free
// block up to the first block not moved yet), and then cuts off the free tail.
int BinaryStore::Compact() {
  m_state.error = kResOk;
  if (int code = RefuseChange()) return code;
  constexpr uint64_t kBatch = 16 << 20;
  for (;;) {
    if (m_freeList.Empty()) return kResOk;
    const RESINDEX firstFree = m_freeList.At(m_freeList.Begin()).Unpacked();
    // The blocks behind the first free block, up to a batch of them.
    auto from = m_index.LowerBound(static_cast<uint32_t>(firstFree.filePos));
    if (from == m_index.End()) break;  // only free space behind: the tail
    std::vector<RESINDEX> moving;
    uint64_t bytes = 0;
    for (auto at = from; at != m_index.End() && (moving.empty() || bytes < kBatch);
         m_index.Next(at)) {
      moving.push_back(m_index.At(at).Unpacked());
      BlockHeader h;
      if (int code = ReadBlockHeader(moving.back().filePos, h)) return code;
      bytes += uint64_t{h.headerSize} + h.dataSize;
    }
    BeginChange();
    try {
      uint64_t to = firstFree.filePos;
      uint64_t end = 0;  // where the last block moved ends today
      for (const RESINDEX& e : moving) {
        BlockHeader h;
        if (int code = ReadBlockHeader(e.filePos, h)) {
          UndoListChanges();
          return code;
        }
        const uint64_t size = uint64_t{h.headerSize} + h.dataSize;
        unsigned char* block = AddWrite(to, static_cast<size_t>(size));
        if (ReadFileAt(e.filePos, block, static_cast<size_t>(size)) != size) {
          UndoListChanges();
          return m_state.error = kResFileError;
        }
        RemoveIndexEntry(e);
        AddIndexEntry(h, to);
        to += size;
        end = e.filePos + size;
      }
      // The free blocks among the moved ones are gone; one free block takes the room they
      // leave behind them.
      while (!m_freeList.Empty() && m_freeList.At(m_freeList.Begin()).position < end) {
        FreeListErase(m_freeList.At(m_freeList.Begin()).position);
      }
      BlockHeader gap{kFreeBlockId,
                      kFreeBlockNumber,
                      kBlockHeaderSize,
                      static_cast<uint32_t>(end - to - kBlockHeaderSize),
                      1,
                      0};
      AddHeaderWrite(to, gap, kBlockHeaderSize);
      FreeListInsert(
          RESINDEX{kFreeBlockId, kFreeBlockNumber, to, static_cast<int32_t>(end - to), 0});
    } catch (...) {
      UndoListChanges();
      throw;
    }
    if (int code = CommitChange()) return m_state.error = static_cast<int16_t>(code);
  }
  // Only free blocks behind the last resource: the file ends where they begin.
  const uint64_t tail = m_freeList.At(m_freeList.Begin()).position;
  BeginChange();
  m_change.cut = true;
  m_change.cutTo = tail;
  if (int code = CommitChange()) return m_state.error = static_cast<int16_t>(code);
  ClearFreeList();
  return kResOk;
}

}  // namespace res::detail
