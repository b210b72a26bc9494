// Writing a binary store: block allocation (first fit, exact fit first, split only when the
// rest can hold a block header), freeing with merging of neighbours, deletion, emptying and
// copying.
#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/exceptions.h"
#include "resfile/binary_format.h"
#include "resfile/detail/binary_store.h"

namespace res::detail {

using namespace res::format;

namespace {

// Writes the first `length` bytes of a block header (32, or 20 for the old form).
int WriteHeaderBytes(platform::File& file, uint64_t filePos, const BlockHeader& header,
                     size_t length) {
  unsigned char bytes[kBlockHeaderSize];
  EncodeBlockHeader(header, bytes);
  try {
    file.WriteAt(filePos, bytes, length);
  } catch (const platform::FileException&) {
    return kResFileError;
  }
  return kResOk;
}

}  // namespace

int BinaryStore::WriteBlockHeader(uint64_t filePos, const BlockHeader& header) {
  if (m_state.readOnly) return kResReadOnly;
  DropReadWindow();
  return m_state.error =
             static_cast<int16_t>(WriteHeaderBytes(m_file, filePos, header, kBlockHeaderSize));
}

int BinaryStore::AllocateBlock(int32_t dataSize, Allocation& allocation) {
  allocation = Allocation();
  const int64_t need = int64_t{dataSize} + int64_t{kBlockHeaderSize};
  for (auto it = m_freeList.begin(); it != m_freeList.end(); ++it) {
    if (it->size == need) {
      allocation.taken = *it;
      allocation.fromFreeList = true;
      allocation.filePos = it->filePos;
      m_freeList.erase(it);
      return kResOk;
    }
  }
  for (auto it = m_freeList.begin(); it != m_freeList.end(); ++it) {
    if (int64_t{it->size} >= int64_t{dataSize} + 2 * int64_t{kBlockHeaderSize}) {
      RESINDEX block = *it;
      RESINDEX rest{kFreeBlockId, kFreeBlockNumber, block.filePos + static_cast<uint64_t>(need),
                    static_cast<int32_t>(block.size - need), 0};
      BlockHeader h{kFreeBlockId,
                    kFreeBlockNumber,
                    kBlockHeaderSize,
                    static_cast<uint32_t>(rest.size - static_cast<int32_t>(kBlockHeaderSize)),
                    1,
                    0};
      // The rest's header lies inside the free block, which the file still lists whole: the
      // file reads the same until the new block is written over the front of it.
      if (int code = WriteHeaderBytes(m_file, rest.filePos, h, kBlockHeaderSize)) return code;
      m_freeList.erase(it);
      m_freeList.InsertOrReplace(rest);
      allocation.taken = block;
      allocation.rest = rest;
      allocation.fromFreeList = true;
      allocation.split = true;
      allocation.filePos = block.filePos;
      return kResOk;
    }
  }
  allocation.filePos = m_fileLength;
  return kResOk;
}

void BinaryStore::UndoAllocation(const Allocation& allocation) {
  if (!allocation.fromFreeList) return;
  if (allocation.split) m_freeList.erase(allocation.rest);
  m_freeList.InsertOrReplace(allocation.taken);
}

int BinaryStore::WriteBlock(uint64_t filePos, const BlockHeader& header, const void* data,
                            const BlockHeader* freeAfter) {
  const uint64_t lengthBefore = m_fileLength;
  const uint32_t size = header.dataSize;
  if (filePos + kBlockHeaderSize + size > kMaxFileSize) return kResFileError;
  DropReadWindow();
  // The block header, the data and the header of a free rest behind them go to the file in
  // one write.
  m_ioBuffer.resize(kBlockHeaderSize + size + (freeAfter ? kBlockHeaderSize : 0));
  EncodeBlockHeader(header, m_ioBuffer.data());
  if (size > 0) std::memcpy(m_ioBuffer.data() + kBlockHeaderSize, data, size);
  if (freeAfter) EncodeBlockHeader(*freeAfter, m_ioBuffer.data() + kBlockHeaderSize + size);
  try {
    m_file.WriteAt(filePos, m_ioBuffer.data(), m_ioBuffer.size());
  } catch (const std::exception&) {
    if (filePos >= lengthBefore) {
      // A block appended at the end that could not be written whole is cut off again, so
      // that the file never ends in a block the index does not list.
      try {
        m_file.SetLength(lengthBefore);
      } catch (const platform::FileException&) {
      }
    }
    return kResFileError;
  }
  m_fileLength = std::max(m_fileLength, filePos + m_ioBuffer.size());
  return kResOk;
}

// A change reaches the file so that every failed write leaves it readable and holding the
// resource as it was before (-9) or as asked (0):
//   - the old block holds the new one exactly, or with room for a free rest: one write over
//     it, header, data and the rest's header together;
//   - otherwise the new block is written first (into free space, whose split is prepared
//     inside the free block, or at the end), and only then is the old block marked free.
//     When that mark cannot be written, the new block is marked free instead; when neither
//     can, both stay listed and readers get the first in file order, as the code says.
int BinaryStore::WriteData(uint32_t id, uint32_t number, const void* data, int32_t size,
                           int32_t dataVersion) {
  if (m_state.readOnly) return kResReadOnly;
  if (size < 0 || (size > 0 && !data)) return kResSizeMismatch;
  BlockHeader h{id, number, kBlockHeaderSize, static_cast<uint32_t>(size), 0, dataVersion};
  const uint64_t need = kBlockHeaderSize + static_cast<uint64_t>(size);

  std::optional<RESINDEX> old;
  BlockHeader oldHeader;
  if (const RESINDEX* found = FindEntry(id, number)) {
    old = *found;
    if (int code = ReadBlockHeader(old->filePos, oldHeader)) return m_state.error = code;
  }
  const uint64_t oldTotal = old ? uint64_t{oldHeader.headerSize} + oldHeader.dataSize : 0;
  if (old && (oldTotal == need || oldTotal >= need + kBlockHeaderSize)) {
    const bool split = oldTotal != need;
    BlockHeader rest{kFreeBlockId,
                     kFreeBlockNumber,
                     kBlockHeaderSize,
                     static_cast<uint32_t>(oldTotal - need - kBlockHeaderSize),
                     1,
                     0};
    if (int code = WriteBlock(old->filePos, h, data, split ? &rest : nullptr)) {
      return m_state.error = code;
    }
    RemoveIndexEntry(*old);
    AddIndexEntry(h, old->filePos);
    if (split) AddFreeBlock(rest, old->filePos + need);
    return m_state.error = kResOk;
  }

  Allocation allocation;
  if (int code = AllocateBlock(size, allocation)) return m_state.error = code;
  if (int code = WriteBlock(allocation.filePos, h, data, nullptr)) {
    UndoAllocation(allocation);
    return m_state.error = code;
  }
  AddIndexEntry(h, allocation.filePos, !allocation.fromFreeList);
  if (!old) return m_state.error = kResOk;

  if (FreeBlock(*old, oldHeader) == kResOk) return m_state.error = kResOk;
  BlockHeader freed = h;
  freed.free = 1;
  if (WriteHeaderBytes(m_file, allocation.filePos, freed, kBlockHeaderSize) == kResOk) {
    RemoveIndexEntry(*IndexAt(allocation.filePos));
    AddFreeBlock(freed, allocation.filePos);
    return m_state.error = kResFileError;
  }
  return m_state.error = allocation.filePos < old->filePos ? kResOk : kResFileError;
}

int BinaryStore::FreeBlock(const RESINDEX& entry, BlockHeader header) {
  header.free = 1;
  DropReadWindow();
  size_t length = header.headerSize >= kBlockHeaderSize ? kBlockHeaderSize : kOldBlockHeaderSize;
  if (int code = WriteHeaderBytes(m_file, entry.filePos, header, length)) return code;
  RemoveIndexEntry(entry);
  return AddFreeBlock(header, entry.filePos);
}

int BinaryStore::DeleteEntry(RESINDEX entry) {
  if (m_state.readOnly) return m_state.error = kResReadOnly;
  BlockHeader h;
  if (int code = ReadBlockHeader(entry.filePos, h)) return code;
  return m_state.error = static_cast<int16_t>(FreeBlock(entry, h));
}

int BinaryStore::DeleteResource(uint32_t id, uint32_t number, bool mustExist) {
  int16_t before = m_state.error;
  uint64_t first = m_byKey.First(Key(id, number));
  if (first != KeyPositions::kNone) return DeleteEntry(*IndexAt(first));
  if (mustExist) return m_state.error = kResNotFound;
  return before;
}

int BinaryStore::DeleteAllExcept(const uint32_t* ids, int count) {
  m_state.error = kResOk;
  std::vector<RESINDEX> entries(m_index.begin(), m_index.end());
  for (const RESINDEX& entry : entries) {
    if (m_state.error != kResOk) break;
    bool keep = false;
    for (int i = 0; i < count && ids; ++i) {
      if (ids[i] == entry.id) keep = true;
    }
    if (!keep) DeleteEntry(entry);
  }
  return m_state.error;
}

int BinaryStore::DeleteAllOfId(uint32_t id) {
  int code = kResOk;
  std::vector<RESINDEX> entries(m_index.begin(), m_index.end());
  for (const RESINDEX& entry : entries) {
    if (code != kResOk) break;
    if (entry.id == id) code = DeleteEntry(entry);
  }
  return code;
}

int BinaryStore::DeleteIdRange(uint32_t id, int32_t first, int32_t last) {
  int code = kResOk;
  std::vector<RESINDEX> entries(m_index.begin(), m_index.end());
  for (const RESINDEX& entry : entries) {
    if (code != kResOk) break;
    int32_t number = static_cast<int32_t>(entry.number);
    if (entry.id == id && first <= number && number <= last) code = DeleteEntry(entry);
  }
  return code;
}

int BinaryStore::RemoveAll() {
  m_state.error = kResOk;
  try {
    DropReadWindow();
    m_file.SetLength(kFileHeaderSize);
    m_fileLength = kFileHeaderSize;
    m_lastOrdinal = -1;
    m_index.clear();
    m_freeList.clear();
    ClearLookups();
  } catch (const std::exception&) {
    m_state.error = kResFileError;
  }
  return m_state.error;
}

int BinaryStore::CopyTo(CResFile& destination, const uint32_t* skipIds) {
  try {
    std::vector<unsigned char> buffer;
    std::vector<RESINDEX> entries(m_index.begin(), m_index.end());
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

}  // namespace res::detail
