// The binary kind of the resource store: creating and checking the file header, loading the
// index of blocks, look-ups and reads, and the text listing of a file.
#include <algorithm>
#include <cstring>

#include "platform/exceptions.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/text_compare.h"
#include "resfile/binary_format.h"
#include "resfile/detail/binary_store.h"

namespace res::detail {

using namespace res::format;

uint16_t BinaryStore::FileVersion() const { return DecodeFixed16(m_header + kVersionOffset); }

std::string BinaryStore::ExpectedName() const {
  std::string expected;
  if (m_state.isTemp) {
    expected = "TEMP";
  } else {
    expected = platform::SplitPath(m_state.path).baseName + ".";
  }
  // The header holds the name cut to its field, and that is what a later open compares.
  if (expected.size() > kAttachedNameSize - 1) expected.resize(kAttachedNameSize - 1);
  return expected;
}

void BinaryStore::MakeHeader(const std::string& expected) {
  std::memset(m_header, 0, sizeof m_header);
  std::memcpy(m_header, kMagic, kMagicSize);
  EncodeFixed16(m_header + kVersionOffset, kCurrentVersion);
  EncodeFixed32(m_header + kHeaderSizeOffset, kFileHeaderSize);
  std::strncpy(reinterpret_cast<char*>(m_header + kAttachedNameOffset), expected.c_str(),
               kAttachedNameSize - 1);
}

void BinaryStore::StartNewFile() {
  m_fileLength = kFileHeaderSize;
  m_identity = m_file.Identity();
  // A journal of the file that was here before belongs to nothing now.
  Journal::Record stale;
  Journal::Found found = Journal::Inspect(m_state.path, m_file, stale);
  if (found != Journal::Found::kNone && found != Journal::Found::kForeign) {
    platform::DeleteFile(Journal::PathFor(m_state.path));
  }
}

void BinaryStore::Create(const std::string& fileName) {
  m_state.path = fileName;
  MakeHeader(ExpectedName());
  try {
    bool written = false;
    int error = m_file.CreateWhole(
        fileName, std::string_view(reinterpret_cast<const char*>(m_header), kFileHeaderSize),
        m_sync, &written);
    if (error != 0) {
      m_state.error = written ? kResNotResourceFile : kResNotApplicable;
      if (!written) m_state.path.clear();
      return;
    }
    m_state.isOpen = true;
    StartNewFile();
  } catch (const platform::FileException&) {
    m_state.error = kResNotResourceFile;
  }
}

void BinaryStore::Open(bool create, bool anyName) {
  const std::string expected = ExpectedName();
  try {
    if (create) {
      // A temporary store: its file was made empty for it and goes when it closes.
      MakeHeader(expected);
      m_file.WriteAt(0, m_header, kFileHeaderSize);
      if (m_sync) m_file.Sync();
      StartNewFile();
      return;
    }
    m_identity = m_file.Identity();
    SettleJournal();
    if (ReadFileAt(0, m_header, kFileHeaderSize) < kFileHeaderSize ||
        std::memcmp(m_header, kMagic, kMagicSize) != 0) {
      m_state.error = kResNotResourceFile;
      return;
    }
    if (FileVersion() > kCurrentVersion) {
      m_state.error = kResBadVersion;
      return;
    }
    // The first block starts behind the file header and inside the file: a header size below
    // the header's own size would let a write overwrite the header itself.
    const uint64_t firstBlock = DecodeFixed32(m_header + kHeaderSizeOffset);
    if (firstBlock < kFileHeaderSize || firstBlock > ViewLength()) {
      m_state.error = kResFileError;
      return;
    }
    if (!anyName) {
      char attached[kAttachedNameSize + 1] = {};
      std::memcpy(attached, m_header + kAttachedNameOffset, kAttachedNameSize);
      if (platform::CompareIgnoringCase(attached, expected.c_str()) != 0) {
        m_state.error = kResWrongName;
        return;
      }
    }
    m_state.error = static_cast<int16_t>(LoadIndex());
  } catch (const platform::FileException&) {
    m_state.error = kResNotResourceFile;
  }
}

int BinaryStore::ParseBlockHeader(const unsigned char* bytes, size_t available,
                                  BlockHeader& header) const {
  // Even an old 20-byte header is only taken when 32 bytes could be read, as the stored
  // format's reader always asked for 32 first.
  if (available < kBlockHeaderSize) return kResFileError;
  uint32_t headerSize = DecodeFixed32(bytes + 8);
  if (headerSize == kBlockHeaderSize) {
    header = DecodeBlockHeader(bytes, true);
  } else if (headerSize == kOldBlockHeaderSize && (FileVersion() & kMajorMask) == kMajorVersion1) {
    header = DecodeBlockHeader(bytes, false);
  } else {
    return kResBadVersion;
  }
  return kResOk;
}

bool BinaryStore::NextBlock(uint64_t filePos, const BlockHeader& header, uint64_t fileLength,
                            uint64_t& next) {
  // A damaged block that runs past the end of the file (or past the largest file the format
  // allows) ends a walk over the blocks.
  next = filePos + header.headerSize + header.dataSize;
  return next <= fileLength && next <= kMaxFileSize;
}

int BinaryStore::ReadBlockHeader(uint64_t filePos, BlockHeader& header) {
  m_state.error = kResOk;
  unsigned char bytes[kBlockHeaderSize];
  size_t got;
  try {
    got = ReadFileAt(filePos, bytes, kBlockHeaderSize);
  } catch (const platform::FileException&) {
    return m_state.error = kResFileError;
  }
  return m_state.error = static_cast<int16_t>(ParseBlockHeader(bytes, got, header));
}

int BinaryStore::ReadEntryData(const RESINDEX& entry, void* buffer, int32_t size) {
  m_state.error = kResOk;
  if (size != entry.size) return m_state.error = kResSizeMismatch;
  if (!buffer) return kResOk;
  // The block header and the data behind it, from the read-ahead window when they lie in it;
  // a read in file order refills the window. Any other read takes just this block in one
  // vectored read: the header beside, the data straight into the caller's buffer (no copy;
  // read_key_us in StoreRealSizes, bench/). A block with an old 20-byte header, whose data
  // begins earlier, is read again through the window.
  const uint64_t want = kBlockHeaderSize + static_cast<uint64_t>(size);
  const uint64_t windowEnd = m_readWindowStart + m_readWindow.size();
  const bool inWindow = entry.filePos >= m_readWindowStart && entry.filePos + want <= windowEnd;
  if (!inWindow && entry.filePos != m_lastReadEnd && !m_readingThrough) {
    unsigned char bytes[kBlockHeaderSize];
    size_t got;
    try {
      got =
          m_file.ReadAt(entry.filePos, bytes, kBlockHeaderSize, buffer, static_cast<size_t>(size));
    } catch (const platform::FileException&) {
      return m_state.error = kResFileError;
    }
    BlockHeader header;
    if (int code = ParseBlockHeader(bytes, got, header))
      return m_state.error = static_cast<int16_t>(code);
    if (header.headerSize == kBlockHeaderSize) {
      if (got < want) return m_state.error = kResFileError;
      m_lastReadEnd = entry.filePos + want;
      m_readAhead = kFirstReadAhead;
      return kResOk;
    }
  }
  if (!inWindow) {
    uint64_t length = want;
    if (entry.filePos == m_lastReadEnd && m_fileLength > entry.filePos) {
      length = std::max(want, std::min(m_readAhead, m_fileLength - entry.filePos));
      m_readAhead = std::min(2 * m_readAhead, kMostReadAhead);
    } else {
      m_readAhead = kFirstReadAhead;
    }
    m_readWindow.resize(static_cast<size_t>(length));
    size_t got;
    try {
      got = ReadFileAt(entry.filePos, m_readWindow.data(), m_readWindow.size());
    } catch (const platform::FileException&) {
      DropReadWindow();
      return m_state.error = kResFileError;
    }
    m_readWindow.resize(got);
    m_readWindowStart = entry.filePos;
  }
  const unsigned char* block = m_readWindow.data() + (entry.filePos - m_readWindowStart);
  const size_t available =
      static_cast<size_t>(m_readWindowStart + m_readWindow.size() - entry.filePos);
  BlockHeader header;
  if (int code = ParseBlockHeader(block, available, header))
    return m_state.error = static_cast<int16_t>(code);
  if (available < header.headerSize + static_cast<size_t>(size))
    return m_state.error = kResFileError;
  std::memcpy(buffer, block + header.headerSize, static_cast<size_t>(size));
  m_lastReadEnd = entry.filePos + header.headerSize + static_cast<uint64_t>(size);
  return kResOk;
}

int BinaryStore::LoadIndex() {
  m_state.error = kResOk;
  uint64_t length;
  try {
    length = ViewLength();
  } catch (const platform::FileException&) {
    return m_state.error = kResFileError;
  }
  m_fileLength = length;
  // Free blocks that touch are merged as they are listed; a store that may write gets one
  // header over them, written in one change at the end.
  BeginChange();
  m_inChange = false;
  // The block headers are read from a window that slides over the file in reads of 64 KiB, so
  // that opening a store costs a few reads instead of one per block, and a block larger than
  // the window costs one such read instead of a read of all its data (StoreScale/Open and
  // StoreRealSizes in bench/).
  constexpr size_t kWindow = 64 << 10;
  std::vector<unsigned char> window;
  uint64_t windowStart = 0;
  size_t windowSize = 0;
  uint64_t p = DecodeFixed32(m_header + kHeaderSizeOffset);
  m_lastReadEnd = p;  // a first read at the first block counts as one in file order
  bool tornTail = false;
  while (p < length && m_state.error == kResOk) {
    if (p < windowStart || p + kBlockHeaderSize > windowStart + windowSize) {
      window.resize(static_cast<size_t>(std::min<uint64_t>(kWindow, length - p)));
      try {
        windowSize = ReadFileAt(p, window.data(), window.size());
      } catch (const platform::FileException&) {
        m_state.error = kResFileError;
        break;
      }
      windowStart = p;
    }
    BlockHeader header;
    uint64_t next;
    if (length - p < kBlockHeaderSize) {
      // Fewer bytes than a block header: a header cut short at the end of the file, unless
      // they hold a whole old-form block, which the format's reader never could read (it
      // asks for 32 bytes first).
      const unsigned char* at = window.data() + (p - windowStart);
      const uint64_t rest = length - p;
      if ((FileVersion() & kMajorMask) == kMajorVersion1 && rest >= kOldBlockHeaderSize &&
          DecodeFixed32(at + 8) == kOldBlockHeaderSize &&
          kOldBlockHeaderSize + uint64_t{DecodeFixed32(at + 12)} == rest) {
        m_state.error = kResFileError;
      } else {
        tornTail = true;
      }
      break;
    }
    // Any unreadable or damaged block ends the load with -9; the blocks before stay listed.
    if (ParseBlockHeader(window.data() + (p - windowStart),
                         static_cast<size_t>(windowStart + windowSize - p), header) != kResOk) {
      m_state.error = kResFileError;
      break;
    }
    if (!NextBlock(p, header, length, next)) {
      tornTail = true;  // a block that runs past the end of the file: its data cut short
      break;
    }
    if (header.free == 0) {
      // Listed behind every block before it; the key table is filled once the walk ends.
      m_index.Append(PackedEntry{static_cast<uint32_t>(p), header.id, header.number,
                                 static_cast<int32_t>(header.dataSize), header.dataVersion});
    } else {
      m_state.error = static_cast<int16_t>(AddFreeBlock(header, p));
    }
    p = next;
  }
  // The key table made in one go at its final size: no rehash on the way.
  m_byKey.Reserve(m_index.Size());
  for (auto at = m_index.Begin(); at != m_index.End(); m_index.Next(at)) {
    const PackedEntry& e = m_index.At(at);
    m_byKey.Insert(e.Key(), e.position);
  }
  m_lastOrdinal = -1;
  if (tornTail) LoadTornTail(p, length);
  if (m_state.readOnly || m_state.error != kResOk) return m_state.error;
  // The merged headers, and a torn tail made a free block. When they cannot be written the
  // file keeps what it had, which reads the same: the lists stay a true picture.
  CommitChange();
  if (m_report.tornTailBytes > 0 && m_report.tornTailBytes < kBlockHeaderSize) {
    BeginChange();
    m_change.cut = true;
    m_change.cutTo = m_report.tornTailAt;
    CommitChange();
  }
  return m_state.error;
}

// A file that ends inside a block (written by an older build that was killed while it
// appended): every block before it is read, and the torn block is left out (read-only) or
// becomes free space (a free block over it, or, shorter than a block header, cut off).
void BinaryStore::LoadTornTail(uint64_t position, uint64_t length) {
  m_report.tornTailAt = position;
  m_report.tornTailBytes = length - position;
  if (m_state.readOnly || length - position < kBlockHeaderSize) return;
  BlockHeader free{kFreeBlockId,
                   kFreeBlockNumber,
                   kBlockHeaderSize,
                   static_cast<uint32_t>(length - position - kBlockHeaderSize),
                   1,
                   0};
  AddHeaderWrite(position, free, kBlockHeaderSize);
  AddFreeBlock(free, position);
}

int BinaryStore::AddIndexEntry(const BlockHeader& header, uint64_t filePos, bool behindAll) {
  m_state.error = kResOk;
  RESINDEX entry{header.id, header.number, filePos, static_cast<int32_t>(header.dataSize),
                 header.dataVersion};
  if (m_inChange) m_undo.push_back({Undo::kIndexAdded, entry});
  const PackedEntry packed = PackedEntry::From(entry);
  if (behindAll) {
    // Behind every listed block, as when a block is appended: no search.
    m_index.Append(packed);
  } else {
    if (const RESINDEX* old = IndexAt(filePos)) RemoveIndexEntry(*old);
    m_index.Insert(packed);
  }
  m_lastOrdinal = -1;
  m_byKey.Insert(packed.Key(), filePos);
  if (m_byIdValid) m_byId[entry.id].Insert(packed.position);
  return kResOk;
}

void BinaryStore::RemoveIndexEntry(const RESINDEX& entry) {
  RESINDEX copy = entry;
  if (m_inChange) m_undo.push_back({Undo::kIndexRemoved, copy});
  // The key table confirms keys through the index: it forgets the entry while it is listed.
  m_byKey.Erase(Key(copy.id, copy.number), copy.filePos);
  if (m_byIdValid) {
    auto positions = m_byId.find(copy.id);
    if (positions != m_byId.end()) {
      positions->second.Erase(static_cast<uint32_t>(copy.filePos));
      if (positions->second.Empty()) m_byId.erase(positions);
    }
  }
  m_index.Erase(static_cast<uint32_t>(copy.filePos));
  m_lastOrdinal = -1;
}

uint64_t BinaryStore::KeyAt(const void* index, uint64_t filePos) {
  const PackedEntry* e =
      static_cast<const ResourceIndex*>(index)->Find(static_cast<uint32_t>(filePos));
  return e ? e->Key() : KeyPositions::kNone;
}

void BinaryStore::ClearLookups() {
  m_byKey.Clear();
  m_byId.clear();
  m_byIdValid = false;
  m_lastOrdinal = -1;
  m_lastEnumerated = kNoPlace;
}

const RESINDEX* BinaryStore::IndexAt(uint64_t filePos) {
  if (filePos > UINT32_MAX) return nullptr;
  const PackedEntry* e = m_index.Find(static_cast<uint32_t>(filePos));
  if (!e) return nullptr;
  m_found = e->Unpacked();
  return &m_found;
}

int BinaryStore::AddFreeBlock(const BlockHeader& header, uint64_t filePos) {
  m_state.error = kResOk;
  RESINDEX e{header.id, header.number, filePos,
             static_cast<int32_t>(header.headerSize + header.dataSize), header.dataVersion};
  bool merged = false;
  // The free neighbours: the last block before the new one and the first at or behind it.
  const auto nextAt = m_freeList.LowerBound(static_cast<uint32_t>(e.filePos));
  const bool hasNext = nextAt != m_freeList.End();
  const RESINDEX next = hasNext ? m_freeList.At(nextAt).Unpacked() : RESINDEX{};
  const bool hasPrev = nextAt != m_freeList.Begin();
  const RESINDEX prev = hasPrev ? m_freeList.At(m_freeList.Before(nextAt)).Unpacked() : RESINDEX{};
  if (hasPrev && prev.filePos + static_cast<uint32_t>(prev.size) >= e.filePos) {
    e.filePos = prev.filePos;
    e.size += prev.size;
    FreeListErase(prev.filePos);
    merged = true;
  }
  if (hasNext && e.filePos + static_cast<uint32_t>(e.size) >= next.filePos) {
    e.size += next.size;
    FreeListErase(next.filePos);
    merged = true;
  }
  if (merged) {
    e.id = kFreeBlockId;
    e.number = kFreeBlockNumber;
    e.dataVersion = 0;
  }
  FreeListInsert(e);
  if (merged) {
    // One header over the merged blocks, written with the change that freed the block.
    BlockHeader written = header;
    written.dataSize = static_cast<uint32_t>(e.size) - header.headerSize;
    AddHeaderWrite(e.filePos, written, kBlockHeaderSize);
  }
  return m_state.error = kResOk;
}

const RESINDEX* BinaryStore::FindEntry(uint32_t id, uint32_t number) {
  uint64_t first = m_byKey.First(Key(id, number));
  if (first == KeyPositions::kNone) {
    m_state.error = kResNotFound;
    return nullptr;
  }
  return IndexAt(first);
}

int BinaryStore::GetEntry(int ordinal, RESINDEX& entry) {
  m_state.error = kResOk;
  if (ordinal < 0 || static_cast<size_t>(ordinal) >= m_index.Size()) {
    return m_state.error = kResBadOrdinal;
  }
  if (m_lastOrdinal >= 0 && ordinal == m_lastOrdinal + 1) {
    m_index.Next(m_lastOrdinalAt);
  } else if (ordinal != m_lastOrdinal) {
    m_lastOrdinalAt = m_index.PlaceOf(static_cast<size_t>(ordinal));
  }
  m_lastOrdinal = ordinal;
  entry = m_index.At(m_lastOrdinalAt).Unpacked();
  return kResOk;
}

uint64_t BinaryStore::FindNextOfId(uint32_t id, uint64_t after, uint32_t& number) {
  m_state.error = kResOk;
  if (!m_byIdValid) {
    m_byId.clear();
    for (auto at = m_index.Begin(); at != m_index.End(); m_index.Next(at)) {
      const PackedEntry& e = m_index.At(at);
      m_byId[e.id].Append(e.position);
    }
    m_byIdValid = true;
  }
  auto positions = m_byId.find(id);
  if (positions != m_byId.end() && after < UINT32_MAX) {
    const PositionSet& set = positions->second;
    auto at = set.UpperBound(static_cast<uint32_t>(after));
    if (at != set.End()) {
      const uint32_t filePos = set.At(at);
      number = m_index.Find(filePos)->number;
      m_lastEnumerated = filePos;
      return filePos;
    }
  }
  m_state.error = kResNotFound;
  return 0;
}

int BinaryStore::FindFirst(uint32_t id, uint32_t& number) {
  FindNextOfId(id, 0, number);
  return m_state.error;
}

int BinaryStore::FindNext(uint32_t id, uint32_t& number) {
  // Asked about the resource the last step handed out, the enumeration goes on from where that
  // one lies, not from the first block of its key: in a store that lists a key twice (blocks
  // renamed behind its back) each step would otherwise go back to the key's first block and the
  // enumeration would never end.
  uint64_t from = kNoPlace;
  if (m_lastEnumerated != kNoPlace) {
    const PackedEntry* last = m_index.Find(static_cast<uint32_t>(m_lastEnumerated));
    if (last && last->id == id && last->number == number) from = m_lastEnumerated;
  }
  if (from == kNoPlace) {
    const RESINDEX* entry = FindEntry(id, number);
    if (!entry) return m_state.error = kResNotFound;
    from = entry->filePos;
  }
  FindNextOfId(id, from, number);
  return m_state.error;
}

int BinaryStore::ReadData(uint32_t id, uint32_t number, void* buffer, int32_t size) {
  const RESINDEX* entry = FindEntry(id, number);
  if (!entry) return kResNotFound;
  return ReadEntryData(*entry, buffer, size);
}

int BinaryStore::ReadDataAt(int ordinal, void* buffer, int32_t size) {
  m_state.error = kResOk;
  RESINDEX entry;
  if (int code = GetEntry(ordinal, entry)) return code;
  return ReadEntryData(entry, buffer, size);
}

int BinaryStore::GetDataSize(uint32_t id, uint32_t number, int32_t& size) {
  m_state.error = kResOk;
  const RESINDEX* entry = FindEntry(id, number);
  if (!entry) return kResNotFound;
  size = entry->size;
  return kResOk;
}

int BinaryStore::GetDataSizeAt(int ordinal, int32_t& size) {
  RESINDEX entry;
  if (int code = GetEntry(ordinal, entry)) return code;
  size = entry.size;
  return kResOk;
}

int32_t BinaryStore::GetDataVersion(uint32_t id, uint32_t number) {
  const RESINDEX* entry = FindEntry(id, number);
  if (!entry) return m_state.error = kResNotFound;
  return entry->dataVersion;
}

int32_t BinaryStore::GetDataVersionAt(int ordinal) {
  RESINDEX entry;
  if (int code = GetEntry(ordinal, entry)) return code;
  return entry.dataVersion;
}

void BinaryStore::Close() {
  if (m_journal.IsOpen()) {
    // Every change is in the file and its record cleared, unless a failed change could not be
    // put back: then the record stays for the next open to play.
    m_journal.Close();
    if (!m_writesBlocked) platform::DeleteFile(Journal::PathFor(m_state.path));
  }
  if (m_state.isOpen) m_file.Close();
  m_index.Clear();
  ClearFreeList();
  ClearLookups();
}

int BinaryStore::DumpIndex(const std::string& textPath) {
  platform::File out;
  if (out.Open(textPath, platform::File::Mode::kCreateReadWrite) != 0 || !m_state.isOpen) {
    return m_state.error = kResNotApplicable;
  }
  unsigned char header[kFileHeaderSize] = {};
  try {
    ReadFileAt(0, header, kFileHeaderSize);
  } catch (const platform::FileException&) {
  }
  char magic[kMagicSize + 1] = {};
  std::memcpy(magic, header, kMagicSize);
  size_t magicLength = std::strlen(magic);
  magic[magicLength >= 3 ? magicLength - 3 : 0] = '\0';
  char attached[kAttachedNameSize + 1] = {};
  std::memcpy(attached, header + kAttachedNameOffset, kAttachedNameSize);
  uint16_t version = DecodeFixed16(header + kVersionOffset);
  std::string text = platform::FormatText("ID          : %s\n", magic);
  text += platform::FormatText("Revision    : %d.%d\n", version >> 8, version & 0xFF);
  text += platform::FormatText("Header size : %ld\n",
                               static_cast<long>(DecodeFixed32(header + kHeaderSizeOffset)));
  text += platform::FormatText("Attached    : %s\n\n", attached);

  m_state.error = kResOk;
  uint64_t length = 0;
  try {
    length = ViewLength();
  } catch (const platform::FileException&) {
    m_state.error = kResFileError;
  }
  uint64_t p = DecodeFixed32(m_header + kHeaderSizeOffset);
  while (p < length && m_state.error == kResOk) {
    BlockHeader h;
    uint64_t next;
    if (ReadBlockHeader(p, h) != kResOk || !NextBlock(p, h, length, next)) {
      m_state.error = kResFileError;
      break;
    }
    if (h.free == 0) {
      unsigned char id[4];
      EncodeFixed32(id, h.id);
      text +=
          platform::FormatText("Resource ID :       %c%c%c%c      ", id[0], id[1], id[2], id[3]);
      text +=
          platform::FormatText("Number      : 0x%8.8lX\n", static_cast<unsigned long>(h.number));
      text += platform::FormatText("Header Size : %10ld      ", static_cast<long>(h.headerSize));
      text += platform::FormatText("Data Size   : %10ld\n", static_cast<long>(h.dataSize));
      text += platform::FormatText("Data version: %10ld      ", static_cast<long>(h.dataVersion));
      text += platform::FormatText("File Posn   : %10ld\n\n", static_cast<long>(p));
    }
    p = next;
  }
  try {
    out.WriteAt(0, text.data(), text.size());
  } catch (const platform::FileException&) {
    if (m_state.error == kResOk) m_state.error = kResFileError;
  }
  return m_state.error;
}

}  // namespace res::detail
