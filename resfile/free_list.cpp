// Writing a binary store: block allocation (first fit, exact fit first, split only when the
// rest can hold a block header), freeing with merging of neighbours, deletion, emptying.
#include <algorithm>
#include <cstring>

#include "platform/exceptions.h"
#include "resfile/binary_format.h"
#include "resfile/res_file.h"

using namespace res;
using namespace res::format;

namespace {

// Writes the first `length` bytes of a block header (32, or 20 for the old form).
int WriteHeaderBytes(platform::File& file, uint64_t filePos, const CResFile::BlockHeader& header,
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

int CResFile::WriteBlockHeader(uint64_t filePos, const BlockHeader& header) {
  if (m_isXml) return kResNotApplicable;
  if (m_readOnly) return kResReadOnly;
  DropReadWindow();
  return m_error =
             static_cast<int16_t>(WriteHeaderBytes(m_file, filePos, header, kBlockHeaderSize));
}

int CResFile::WriteShortBlockHeader(uint64_t filePos, const BlockHeader& header) {
  if (m_isXml) return kResNotApplicable;
  if (m_readOnly) return kResReadOnly;
  DropReadWindow();
  return m_error =
             static_cast<int16_t>(WriteHeaderBytes(m_file, filePos, header, kOldBlockHeaderSize));
}

uint64_t CResFile::AllocateBlock(int32_t dataSize) {
  if (m_isXml) {
    m_error = kResNotApplicable;
    return 0;
  }
  m_error = kResOk;
  const int64_t need = int64_t{dataSize} + int64_t{kBlockHeaderSize};
  for (auto it = m_freeList.begin(); it != m_freeList.end(); ++it) {
    if (it->size == need) {
      uint64_t filePos = it->filePos;
      m_freeList.erase(it);
      return filePos;
    }
  }
  for (auto it = m_freeList.begin(); it != m_freeList.end(); ++it) {
    if (int64_t{it->size} >= int64_t{dataSize} + 2 * int64_t{kBlockHeaderSize}) {
      RESINDEX block = *it;
      m_freeList.erase(it);
      RESINDEX rest{kFreeBlockId, kFreeBlockNumber, block.filePos + static_cast<uint64_t>(need),
                    static_cast<int32_t>(block.size - need), 0};
      m_freeList.InsertOrReplace(rest);
      BlockHeader h{kFreeBlockId,
                    kFreeBlockNumber,
                    kBlockHeaderSize,
                    static_cast<uint32_t>(rest.size - static_cast<int32_t>(kBlockHeaderSize)),
                    1,
                    0};
      int16_t saved = m_error;
      WriteBlockHeader(rest.filePos, h);
      m_error = saved;
      return block.filePos;
    }
  }
  return m_fileLength;
}

int CResFile::WriteData(uint32_t id, uint32_t number, const void* data, int32_t size,
                        int32_t dataVersion) {
  if (m_isXml) return kResNotApplicable;
  if (m_readOnly) return kResReadOnly;
  if (size < 0 || (size > 0 && !data)) return kResSizeMismatch;
  BlockHeader h{id, number, kBlockHeaderSize, static_cast<uint32_t>(size), 0, dataVersion};
  if (const RESINDEX* old = FindEntry(id, number)) {
    if (DeleteEntry(*old) != kResOk) return m_error;
  } else {
    m_error = kResOk;
  }
  uint64_t filePos = AllocateBlock(size);
  if (m_error != kResOk) return m_error;
  const uint64_t lengthBefore = m_fileLength;
  if (filePos + kBlockHeaderSize + static_cast<uint64_t>(size) > kMaxFileSize) {
    return m_error = kResFileError;
  }
  DropReadWindow();
  // The block header and the data go to the file in one write.
  m_ioBuffer.resize(kBlockHeaderSize + static_cast<size_t>(size));
  EncodeBlockHeader(h, m_ioBuffer.data());
  if (size > 0) std::memcpy(m_ioBuffer.data() + kBlockHeaderSize, data, static_cast<size_t>(size));
  try {
    m_file.WriteAt(filePos, m_ioBuffer.data(), m_ioBuffer.size());
    m_fileLength = std::max(m_fileLength, filePos + m_ioBuffer.size());
    AddIndexEntry(h, filePos);
  } catch (const std::exception&) {
    m_error = kResFileError;
  }
  if (m_error != kResOk && filePos >= lengthBefore) {
    // A block appended at the end that could not be written whole is cut off again, so that
    // the file never ends in a block the index does not list.
    try {
      m_file.SetLength(lengthBefore);
    } catch (const platform::FileException&) {
    }
  }
  return m_error;
}

int CResFile::DeleteEntry(RESINDEX entry) {
  if (m_isXml) return kResNotApplicable;
  BlockHeader h;
  if (int code = ReadBlockHeader(entry.filePos, h)) return code;
  int code;
  if (h.headerSize >= kBlockHeaderSize) {
    h.free = 1;
    code = WriteBlockHeader(entry.filePos, h);
  } else {
    h.free = 1;
    code = WriteShortBlockHeader(entry.filePos, h);
  }
  if (code != kResOk) return m_error = static_cast<int16_t>(code);
  RemoveIndexEntry(entry);
  return AddFreeBlock(h, entry.filePos);
}

int CResFile::DeleteResource(uint32_t id, uint32_t number, bool mustExist) {
  if (m_isXml) return m_error = kResNotFound;
  int16_t before = m_error;
  auto key = m_byKey.find(Key(id, number));
  if (key != m_byKey.end() && !key->second.Empty()) {
    return DeleteEntry(*IndexAt(key->second.head));
  }
  if (mustExist) return m_error = kResNotFound;
  return before;
}

int CResFile::DeleteAllExcept(const uint32_t* ids, int count) {
  if (m_isXml) return m_error = kResBadOrdinal;
  m_error = kResOk;
  std::vector<RESINDEX> entries(m_index.begin(), m_index.end());
  for (const RESINDEX& entry : entries) {
    if (m_error != kResOk) break;
    bool keep = false;
    for (int i = 0; i < count && ids; ++i) {
      if (ids[i] == entry.id) keep = true;
    }
    if (!keep) DeleteEntry(entry);
  }
  return m_error;
}

int CResFile::DeleteAllOfId(uint32_t id) {
  if (m_isXml) return kResBinaryOnly;
  int code = kResOk;
  std::vector<RESINDEX> entries(m_index.begin(), m_index.end());
  for (const RESINDEX& entry : entries) {
    if (code != kResOk) break;
    if (entry.id == id) code = DeleteEntry(entry);
  }
  return code;
}

int CResFile::DeleteIdRange(uint32_t id, int32_t first, int32_t last) {
  if (m_isXml) return kResBinaryOnly;
  int code = kResOk;
  std::vector<RESINDEX> entries(m_index.begin(), m_index.end());
  for (const RESINDEX& entry : entries) {
    if (code != kResOk) break;
    int32_t number = static_cast<int32_t>(entry.number);
    if (entry.id == id && first <= number && number <= last) code = DeleteEntry(entry);
  }
  return code;
}

namespace {

void EncodeRect(const RECT& r, unsigned char* p) {
  PutLE32(p, uint32_t(r.left));
  PutLE32(p + 4, uint32_t(r.top));
  PutLE32(p + 8, uint32_t(r.right));
  PutLE32(p + 12, uint32_t(r.bottom));
}

void EncodePlacement(const WINDOWPLACEMENT& w, unsigned char* p) {
  PutLE32(p, w.length);
  PutLE32(p + 4, w.flags);
  PutLE32(p + 8, w.showCmd);
  PutLE32(p + 12, uint32_t(w.minPosition.x));
  PutLE32(p + 16, uint32_t(w.minPosition.y));
  PutLE32(p + 20, uint32_t(w.maxPosition.x));
  PutLE32(p + 24, uint32_t(w.maxPosition.y));
  EncodeRect(w.normalPosition, p + 28);
}

void EncodeFont(const LOGFONTA& f, unsigned char* p) {
  PutLE32(p, uint32_t(f.height));
  PutLE32(p + 4, uint32_t(f.width));
  PutLE32(p + 8, uint32_t(f.escapement));
  PutLE32(p + 12, uint32_t(f.orientation));
  PutLE32(p + 16, uint32_t(f.weight));
  unsigned char bytes[8] = {f.italic,       f.underline,     f.strikeOut, f.charSet,
                            f.outPrecision, f.clipPrecision, f.quality,   f.pitchAndFamily};
  std::memcpy(p + 20, bytes, 8);
  std::memcpy(p + 28, f.faceName, 32);
}

constexpr int32_t kTypedDataVersion = 1;

// Writes a record's stored bytes as one resource.
template <size_t kSize, typename Record, typename Encode>
int WriteRecordData(CResFile& store, uint32_t id, uint32_t number, const Record& record,
                    Encode encode, int32_t dataVersion) {
  if (store.IsXml()) return kResNotFound;
  unsigned char bytes[kSize];
  encode(record, bytes);
  return store.WriteData(id, number, bytes, static_cast<int32_t>(kSize), dataVersion);
}

}  // namespace

int CResFile::WriteRectData(uint32_t id, uint32_t number, const RECT& rect) {
  return WriteRecordData<16>(*this, id, number, rect, EncodeRect, kTypedDataVersion);
}

int CResFile::WritePlacementData(uint32_t id, uint32_t number, const WINDOWPLACEMENT& p) {
  return WritePlacementData(p, id, number, kTypedDataVersion);
}

int CResFile::WriteFontData(uint32_t id, uint32_t number, const LOGFONTA& font) {
  return WriteFontData(font, id, number, kTypedDataVersion);
}

int CResFile::WritePlacementData(const WINDOWPLACEMENT& p, uint32_t id, uint32_t number,
                                 int32_t dataVersion) {
  return WriteRecordData<44>(*this, id, number, p, EncodePlacement, dataVersion);
}

int CResFile::WriteFontData(const LOGFONTA& font, uint32_t id, uint32_t number,
                            int32_t dataVersion) {
  return WriteRecordData<60>(*this, id, number, font, EncodeFont, dataVersion);
}
