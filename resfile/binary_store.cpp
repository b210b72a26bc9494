// The binary kind of CResFile: creating and checking the file header, loading the index of
// blocks, look-ups and reads, and the text listing of a file.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/exceptions.h"
#include "platform/paths.h"
#include "resfile/binary_format.h"
#include "resfile/res_file.h"

using namespace res;
using namespace res::format;

uint16_t CResFile::FileVersion() const { return GetLE16(m_header + kVersionOffset); }

void CResFile::OpenBinary(bool create, bool anyName) {
  std::string expected;
  if (m_isTemp) {
    expected = "TEMP";
  } else {
    expected = platform::SplitPath(m_path).baseName + ".";
  }
  // The header holds the name cut to its field, and that is what a later open compares.
  if (expected.size() > kAttachedNameSize - 1) expected.resize(kAttachedNameSize - 1);
  try {
    if (create) {
      std::memset(m_header, 0, sizeof m_header);
      std::memcpy(m_header, kMagic, kMagicSize);
      PutLE16(m_header + kVersionOffset, kCurrentVersion);
      PutLE32(m_header + kHeaderSizeOffset, kFileHeaderSize);
      std::strncpy(reinterpret_cast<char*>(m_header + kAttachedNameOffset), expected.c_str(),
                   kAttachedNameSize - 1);
      m_file.WriteAt(0, m_header, kFileHeaderSize);
      m_fileLength = kFileHeaderSize;
      return;
    }
    if (m_file.ReadAt(0, m_header, kFileHeaderSize) < kFileHeaderSize ||
        std::memcmp(m_header, kMagic, kMagicSize) != 0) {
      m_error = kResNotResourceFile;
      return;
    }
    if (FileVersion() > kCurrentVersion) {
      m_error = kResBadVersion;
      return;
    }
    // The first block starts behind the file header and inside the file: a header size below
    // the header's own size would let a write overwrite the header itself.
    const uint64_t firstBlock = GetLE32(m_header + kHeaderSizeOffset);
    if (firstBlock < kFileHeaderSize || firstBlock > m_file.Length()) {
      m_error = kResFileError;
      return;
    }
    if (!anyName) {
      char attached[kAttachedNameSize + 1] = {};
      std::memcpy(attached, m_header + kAttachedNameOffset, kAttachedNameSize);
      if (strcasecmp(attached, expected.c_str()) != 0) {
        m_error = kResWrongName;
        return;
      }
    }
    m_error = static_cast<int16_t>(LoadIndex());
  } catch (const platform::FileException&) {
    m_error = kResNotResourceFile;
  }
}

int CResFile::ParseBlockHeader(const unsigned char* bytes, size_t available,
                               BlockHeader& header) const {
  // Even an old 20-byte header is only taken when 32 bytes could be read, as the stored
  // format's reader always asked for 32 first.
  if (available < kBlockHeaderSize) return kResFileError;
  uint32_t headerSize = GetLE32(bytes + 8);
  if (headerSize == kBlockHeaderSize) {
    header = DecodeBlockHeader(bytes, true);
  } else if (headerSize == kOldBlockHeaderSize && (FileVersion() & kMajorMask) == kMajorVersion1) {
    header = DecodeBlockHeader(bytes, false);
  } else {
    return kResBadVersion;
  }
  return kResOk;
}

bool CResFile::NextBlock(uint64_t filePos, const BlockHeader& header, uint64_t fileLength,
                         uint64_t& next) {
  // A damaged block that runs past the end of the file (or past the largest file the format
  // allows) ends a walk over the blocks.
  next = filePos + header.headerSize + header.dataSize;
  return next <= fileLength && next <= kMaxFileSize;
}

int CResFile::ReadBlockHeader(uint64_t filePos, BlockHeader& header) {
  m_error = kResOk;
  unsigned char bytes[kBlockHeaderSize];
  size_t got;
  try {
    got = m_file.ReadAt(filePos, bytes, kBlockHeaderSize);
  } catch (const platform::FileException&) {
    return m_error = kResFileError;
  }
  return m_error = static_cast<int16_t>(ParseBlockHeader(bytes, got, header));
}

int CResFile::ReadEntryData(const RESINDEX& entry, void* buffer, int32_t size) {
  m_error = kResOk;
  if (size != entry.size) return m_error = kResSizeMismatch;
  if (!buffer) return kResOk;
  // The block header and the data behind it, from the read-ahead window when they lie in it;
  // a read in file order refills the window, any other read takes just this block.
  const uint64_t want = kBlockHeaderSize + static_cast<uint64_t>(size);
  const uint64_t windowEnd = m_readWindowStart + m_readWindow.size();
  if (entry.filePos < m_readWindowStart || entry.filePos + want > windowEnd) {
    constexpr uint64_t kReadAhead = 1 << 20;
    uint64_t length = want;
    if (entry.filePos == m_lastReadEnd && m_fileLength > entry.filePos) {
      length = std::max(want, std::min(kReadAhead, m_fileLength - entry.filePos));
    }
    m_readWindow.resize(static_cast<size_t>(length));
    size_t got;
    try {
      got = m_file.ReadAt(entry.filePos, m_readWindow.data(), m_readWindow.size());
    } catch (const platform::FileException&) {
      DropReadWindow();
      return m_error = kResFileError;
    }
    m_readWindow.resize(got);
    m_readWindowStart = entry.filePos;
  }
  const unsigned char* block = m_readWindow.data() + (entry.filePos - m_readWindowStart);
  const size_t available =
      static_cast<size_t>(m_readWindowStart + m_readWindow.size() - entry.filePos);
  BlockHeader header;
  if (int code = ParseBlockHeader(block, available, header))
    return m_error = static_cast<int16_t>(code);
  if (available < header.headerSize + static_cast<size_t>(size)) return m_error = kResFileError;
  std::memcpy(buffer, block + header.headerSize, static_cast<size_t>(size));
  m_lastReadEnd = entry.filePos + header.headerSize + static_cast<uint64_t>(size);
  return kResOk;
}

int CResFile::LoadIndex() {
  m_error = kResOk;
  uint64_t length;
  try {
    length = m_file.Length();
  } catch (const platform::FileException&) {
    return m_error = kResFileError;
  }
  m_fileLength = length;
  // The block headers are read from a window that slides over the file in large reads, so
  // that opening a store costs a few reads instead of one per block.
  constexpr size_t kWindow = 1 << 20;
  std::vector<unsigned char> window;
  uint64_t windowStart = 0;
  size_t windowSize = 0;
  uint64_t p = GetLE32(m_header + kHeaderSizeOffset);
  m_lastReadEnd = p;  // a first read at the first block counts as one in file order
  while (p < length && m_error == kResOk) {
    if (p < windowStart || p + kBlockHeaderSize > windowStart + windowSize) {
      window.resize(static_cast<size_t>(std::min<uint64_t>(kWindow, length - p)));
      try {
        windowSize = m_file.ReadAt(p, window.data(), window.size());
      } catch (const platform::FileException&) {
        m_error = kResFileError;
        break;
      }
      windowStart = p;
    }
    BlockHeader header;
    uint64_t next;
    // Any unreadable or damaged block ends the load with -9; the blocks before stay listed.
    if (ParseBlockHeader(window.data() + (p - windowStart),
                         static_cast<size_t>(windowStart + windowSize - p), header) != kResOk ||
        !NextBlock(p, header, length, next)) {
      m_error = kResFileError;
      break;
    }
    m_error =
        static_cast<int16_t>(header.free == 0 ? AddIndexEntry(header, p) : AddFreeBlock(header, p));
    p = next;
  }
  return m_error;
}

int CResFile::AddIndexEntry(const BlockHeader& header, uint64_t filePos) {
  m_error = kResOk;
  RESINDEX entry{header.id, header.number, filePos, static_cast<int32_t>(header.dataSize),
                 header.dataVersion};
  if (const RESINDEX* old = IndexAt(filePos)) RemoveIndexEntry(*old);
  m_index.InsertOrReplace(entry);
  m_lastOrdinal = -1;
  m_byKey[Key(entry.id, entry.number)].Insert(filePos);
  m_byIdValid = false;
  return kResOk;
}

void CResFile::RemoveIndexEntry(const RESINDEX& entry) {
  RESINDEX copy = entry;
  auto key = m_byKey.find(Key(copy.id, copy.number));
  if (key != m_byKey.end()) {
    key->second.Erase(copy.filePos);
    if (key->second.Empty()) m_byKey.erase(key);
  }
  m_byIdValid = false;
  m_index.erase(copy);
  m_lastOrdinal = -1;
}

void CResFile::FilePositions::Insert(uint64_t position) {
  if (head == kNone) {
    head = position;
    return;
  }
  if (position < head) std::swap(position, head);
  rest.insert(std::lower_bound(rest.begin(), rest.end(), position), position);
}

void CResFile::FilePositions::Erase(uint64_t position) {
  if (position == head) {
    if (rest.empty()) {
      head = kNone;
    } else {
      head = rest.front();
      rest.erase(rest.begin());
    }
    return;
  }
  auto it = std::lower_bound(rest.begin(), rest.end(), position);
  if (it != rest.end() && *it == position) rest.erase(it);
}

void CResFile::ClearLookups() {
  m_byKey.clear();
  m_byId.clear();
  m_byIdValid = false;
  m_lastOrdinal = -1;
}

const RESINDEX* CResFile::IndexAt(uint64_t filePos) const {
  RESINDEX probe;
  probe.filePos = filePos;
  auto it = m_index.find(probe);
  return it == m_index.end() ? nullptr : &*it;
}

int CResFile::AddFreeBlock(const BlockHeader& header, uint64_t filePos) {
  m_error = kResOk;
  RESINDEX e{header.id, header.number, filePos,
             static_cast<int32_t>(header.headerSize + header.dataSize), header.dataVersion};
  bool merged = false;
  RESINDEX probe;
  probe.filePos = e.filePos;
  auto next = m_freeList.lower_bound(probe);
  if (next != m_freeList.begin()) {
    auto prev = std::prev(next);
    if (prev->filePos + static_cast<uint32_t>(prev->size) >= e.filePos) {
      e.filePos = prev->filePos;
      e.size += prev->size;
      m_freeList.erase(prev);
      merged = true;
    }
  }
  if (next != m_freeList.end() && e.filePos + static_cast<uint32_t>(e.size) >= next->filePos) {
    e.size += next->size;
    m_freeList.erase(next);
    merged = true;
  }
  if (merged) {
    e.id = kFreeBlockId;
    e.number = kFreeBlockNumber;
    e.dataVersion = 0;
  }
  m_freeList.InsertOrReplace(e);
  if (merged) {
    // One header over the merged blocks. When it cannot be written, the file keeps adjacent
    // free blocks, which read the same as one: the list in memory stays a true picture.
    BlockHeader written = header;
    written.dataSize = static_cast<uint32_t>(e.size) - header.headerSize;
    WriteBlockHeader(e.filePos, written);
  }
  return m_error = kResOk;
}

const RESINDEX* CResFile::FindEntry(uint32_t id, uint32_t number) {
  if (m_isXml) {
    m_error = kResNotApplicable;
    return nullptr;
  }
  auto key = m_byKey.find(Key(id, number));
  if (key == m_byKey.end() || key->second.Empty()) {
    m_error = kResNotFound;
    return nullptr;
  }
  return IndexAt(key->second.head);
}

int CResFile::GetEntry(int ordinal, RESINDEX& entry) {
  if (m_isXml) return kResNotApplicable;
  m_error = kResOk;
  if (ordinal < 0 || static_cast<size_t>(ordinal) >= m_index.size()) {
    return m_error = kResBadOrdinal;
  }
  if (m_lastOrdinal >= 0 && ordinal == m_lastOrdinal + 1) {
    ++m_lastOrdinalAt;
  } else if (ordinal != m_lastOrdinal) {
    m_lastOrdinalAt = m_index.begin();
    std::advance(m_lastOrdinalAt, ordinal);
  }
  m_lastOrdinal = ordinal;
  entry = *m_lastOrdinalAt;
  return kResOk;
}

uint64_t CResFile::FindNextOfId(uint32_t id, uint64_t after, uint32_t& number) {
  m_error = kResOk;
  if (!m_byIdValid) {
    m_byId.clear();
    for (const RESINDEX& e : m_index) m_byId[e.id].insert(e.filePos);
    m_byIdValid = true;
  }
  auto positions = m_byId.find(id);
  if (positions != m_byId.end()) {
    auto it = positions->second.upper_bound(after);
    if (it != positions->second.end()) {
      number = IndexAt(*it)->number;
      return *it;
    }
  }
  m_error = kResNotFound;
  return 0;
}

int CResFile::FindFirst(uint32_t id, uint32_t& number) {
  if (m_isXml) return m_error = kResBinaryOnly;
  FindNextOfId(id, 0, number);
  return m_error;
}

int CResFile::FindNext(uint32_t id, uint32_t& number) {
  if (m_isXml) return m_error = kResBinaryOnly;
  const RESINDEX* entry = FindEntry(id, number);
  if (!entry) return m_error = kResNotFound;
  FindNextOfId(id, entry->filePos, number);
  return m_error;
}

int CResFile::ReadData(uint32_t id, uint32_t number, void* buffer, int32_t size) {
  if (m_isXml) return kResNotApplicable;
  const RESINDEX* entry = FindEntry(id, number);
  if (!entry) return kResNotFound;
  return ReadEntryData(*entry, buffer, size);
}

int CResFile::ReadDataAt(int ordinal, void* buffer, int32_t size) {
  if (m_isXml) return kResNotApplicable;
  m_error = kResOk;
  RESINDEX entry;
  if (int code = GetEntry(ordinal, entry)) return code;
  return ReadEntryData(entry, buffer, size);
}

int CResFile::GetDataSize(uint32_t id, uint32_t number, int32_t& size) {
  if (m_isXml) return kResNotApplicable;
  m_error = kResOk;
  const RESINDEX* entry = FindEntry(id, number);
  if (!entry) return kResNotFound;
  size = entry->size;
  return kResOk;
}

int CResFile::GetDataSizeAt(int ordinal, int32_t& size) {
  if (m_isXml) return kResNotApplicable;
  RESINDEX entry;
  if (int code = GetEntry(ordinal, entry)) return code;
  size = entry.size;
  return kResOk;
}

int32_t CResFile::GetDataVersion(uint32_t id, uint32_t number) {
  if (m_isXml) return m_error = kResNotFound;
  const RESINDEX* entry = FindEntry(id, number);
  if (!entry) return m_error = kResNotFound;
  return entry->dataVersion;
}

int32_t CResFile::GetDataVersionAt(int ordinal) {
  if (m_isXml) return kResNotApplicable;
  RESINDEX entry;
  if (int code = GetEntry(ordinal, entry)) return code;
  return entry.dataVersion;
}

bool CResFile::Exists(uint32_t id, uint32_t number) {
  if (m_isXml) return false;
  return FindEntry(id, number) != nullptr;
}

namespace {

void DecodeRect(const unsigned char* p, RECT& r) {
  r.left = int32_t(GetLE32(p));
  r.top = int32_t(GetLE32(p + 4));
  r.right = int32_t(GetLE32(p + 8));
  r.bottom = int32_t(GetLE32(p + 12));
}

void DecodePlacement(const unsigned char* p, WINDOWPLACEMENT& w) {
  w.length = GetLE32(p);
  w.flags = GetLE32(p + 4);
  w.showCmd = GetLE32(p + 8);
  w.minPosition.x = int32_t(GetLE32(p + 12));
  w.minPosition.y = int32_t(GetLE32(p + 16));
  w.maxPosition.x = int32_t(GetLE32(p + 20));
  w.maxPosition.y = int32_t(GetLE32(p + 24));
  DecodeRect(p + 28, w.normalPosition);
}

void DecodeFont(const unsigned char* p, LOGFONTA& f) {
  f.height = int32_t(GetLE32(p));
  f.width = int32_t(GetLE32(p + 4));
  f.escapement = int32_t(GetLE32(p + 8));
  f.orientation = int32_t(GetLE32(p + 12));
  f.weight = int32_t(GetLE32(p + 16));
  f.italic = p[20];
  f.underline = p[21];
  f.strikeOut = p[22];
  f.charSet = p[23];
  f.outPrecision = p[24];
  f.clipPrecision = p[25];
  f.quality = p[26];
  f.pitchAndFamily = p[27];
  std::memcpy(f.faceName, p + 28, 32);
}

}  // namespace

int CResFile::ReadRectData(uint32_t id, uint32_t number, RECT& rect) {
  return ReadRectData(rect, id, number);
}

int CResFile::ReadPlacementData(uint32_t id, uint32_t number, WINDOWPLACEMENT& placement) {
  int code = ReadPlacementData(placement, id, number);
  placement.length = sizeof(WINDOWPLACEMENT);  // also when the read failed
  return code;
}

int CResFile::ReadFontData(uint32_t id, uint32_t number, LOGFONTA& font) {
  return ReadFontData(font, id, number);
}

// A plain read of a record's stored bytes, decoded only when the read succeeded.
template <size_t kSize, typename Record, typename Decode>
int ReadRecordData(CResFile& store, uint32_t id, uint32_t number, Record& record, Decode decode) {
  if (store.IsXml()) return kResNotFound;
  unsigned char bytes[kSize];
  int code = store.ReadData(id, number, bytes, static_cast<int32_t>(kSize));
  if (code == kResOk) decode(bytes, record);
  return code;
}

int CResFile::ReadRectData(RECT& rect, uint32_t id, uint32_t number) {
  return ReadRecordData<16>(*this, id, number, rect, DecodeRect);
}

int CResFile::ReadPlacementData(WINDOWPLACEMENT& placement, uint32_t id, uint32_t number) {
  return ReadRecordData<44>(*this, id, number, placement, DecodePlacement);
}

int CResFile::ReadFontData(LOGFONTA& font, uint32_t id, uint32_t number) {
  return ReadRecordData<60>(*this, id, number, font, DecodeFont);
}

int CResFile::DumpIndex(const std::string& textPath) {
  if (m_isXml) return m_error;
  FILE* out = std::fopen(textPath.c_str(), "w+");
  if (!out || !m_isOpen) {
    if (out) std::fclose(out);
    return m_error = kResNotApplicable;
  }
  unsigned char header[kFileHeaderSize] = {};
  try {
    m_file.ReadAt(0, header, kFileHeaderSize);
  } catch (const platform::FileException&) {
  }
  char magic[kMagicSize + 1] = {};
  std::memcpy(magic, header, kMagicSize);
  size_t magicLength = std::strlen(magic);
  magic[magicLength >= 3 ? magicLength - 3 : 0] = '\0';
  char attached[kAttachedNameSize + 1] = {};
  std::memcpy(attached, header + kAttachedNameOffset, kAttachedNameSize);
  uint16_t version = GetLE16(header + kVersionOffset);
  std::fprintf(out, "ID          : %s\n", magic);
  std::fprintf(out, "Revision    : %d.%d\n", version >> 8, version & 0xFF);
  std::fprintf(out, "Header size : %ld\n", static_cast<long>(GetLE32(header + kHeaderSizeOffset)));
  std::fprintf(out, "Attached    : %s\n\n", attached);

  m_error = kResOk;
  uint64_t length = 0;
  try {
    length = m_file.Length();
  } catch (const platform::FileException&) {
    m_error = kResFileError;
  }
  uint64_t p = GetLE32(m_header + kHeaderSizeOffset);
  while (p < length && m_error == kResOk) {
    BlockHeader h;
    uint64_t next;
    if (ReadBlockHeader(p, h) != kResOk || !NextBlock(p, h, length, next)) {
      m_error = kResFileError;
      break;
    }
    if (h.free == 0) {
      unsigned char id[4];
      PutLE32(id, h.id);
      std::fprintf(out, "Resource ID :       %c%c%c%c      ", id[0], id[1], id[2], id[3]);
      std::fprintf(out, "Number      : 0x%8.8lX\n", static_cast<unsigned long>(h.number));
      std::fprintf(out, "Header Size : %10ld      ", static_cast<long>(h.headerSize));
      std::fprintf(out, "Data Size   : %10ld\n", static_cast<long>(h.dataSize));
      std::fprintf(out, "Data version: %10ld      ", static_cast<long>(h.dataVersion));
      std::fprintf(out, "File Posn   : %10ld\n\n", static_cast<long>(p));
    }
    p = next;
  }
  std::fclose(out);
  return m_error;
}
