// The open index of a binary store (layout and the rules for trusting it in
// resfile/detail/open_index.h): writing it as a changed store closes, taking it at open when
// it matches the store exactly, and dropping it before the first change.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/coding.h"
#include "platform/exceptions.h"
#include "platform/side_file.h"
#include "resfile/binary_format.h"
#include "resfile/detail/binary_store.h"

namespace res::detail {

using namespace res::format;

namespace open_index {
namespace {

uint64_t Get64(const unsigned char* p) {
  return uint64_t{platform::DecodeFixed32(p)} | (uint64_t{platform::DecodeFixed32(p + 4)} << 32);
}

void Put64(unsigned char* p, uint64_t value) {
  platform::EncodeFixed32(p, static_cast<uint32_t>(value));
  platform::EncodeFixed32(p + 4, static_cast<uint32_t>(value >> 32));
}

// The body goes through a buffer of this many bytes (a whole number of checksum pieces).
constexpr size_t kBuffer = 16 * kSumPiece;

// Chains the body's checksum over whole pieces (and a last shorter one).
uint64_t SumPieces(const unsigned char* bytes, size_t count, uint64_t sum) {
  for (size_t at = 0; at < count; at += kSumPiece) {
    sum = RangeSum(bytes + at, std::min(kSumPiece, count - at), sum);
  }
  return sum;
}

// The body written in order through a buffer, its checksum taken on the way.
class BodyWriter {
 public:
  explicit BodyWriter(platform::SideFileReplacement& out)
      : m_out(out), m_buffer(new unsigned char[kBuffer]) {}
  bool Put(const void* data, size_t count) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    while (count > 0) {
      if (m_used == kBuffer && !Flush()) return false;
      size_t n = std::min(count, kBuffer - m_used);
      std::memcpy(m_buffer.get() + m_used, bytes, n);
      m_used += n;
      bytes += n;
      count -= n;
    }
    return true;
  }
  bool Flush() {
    m_sum = SumPieces(m_buffer.get(), m_used, m_sum);
    bool ok = m_out.Write(m_buffer.get(), m_used);
    m_used = 0;
    return ok;
  }
  uint64_t Sum() const { return m_sum; }

 private:
  platform::SideFileReplacement& m_out;
  std::unique_ptr<unsigned char[]> m_buffer;
  size_t m_used = 0;
  uint64_t m_sum = 0;
};

// The body read in order through a buffer, its checksum taken on the way. Raises
// platform::FileException on a read error.
class BodyReader {
 public:
  BodyReader(platform::File& in, uint64_t length)
      : m_in(in), m_left(length), m_buffer(new unsigned char[kBuffer]) {}
  // Copies the next count bytes to out; false when the body ends before.
  bool Take(void* out, size_t count) {
    unsigned char* to = static_cast<unsigned char*>(out);
    while (count > 0) {
      if (m_at == m_have && !Fill()) return false;
      size_t n = std::min(count, m_have - m_at);
      std::memcpy(to, m_buffer.get() + m_at, n);
      m_at += n;
      to += n;
      count -= n;
    }
    return true;
  }
  // As Take, with most of the bytes read straight into out instead of through the buffer (a
  // large array read once, not copied): what the buffer holds, then whole checksum pieces (the
  // buffer, emptied, ends where a piece begins), then the rest through the buffer.
  bool TakeInto(void* out, size_t count) {
    unsigned char* to = static_cast<unsigned char*>(out);
    const size_t buffered = std::min(count, m_have - m_at);
    if (buffered > 0) std::memcpy(to, m_buffer.get() + m_at, buffered);
    m_at += buffered;
    to += buffered;
    count -= buffered;
    const size_t direct =
        static_cast<size_t>(std::min<uint64_t>(count, m_left)) / kSumPiece * kSumPiece;
    if (direct > 0) {
      if (m_in.ReadAt(m_position, to, direct) != direct) return false;
      m_sum = SumPieces(to, direct, m_sum);
      m_position += direct;
      m_left -= direct;
      to += direct;
      count -= direct;
    }
    return Take(to, count);
  }
  // Whether the whole body was taken, and nothing more is there.
  bool AtEnd() const { return m_left == 0 && m_at == m_have; }
  uint64_t Sum() const { return m_sum; }

 private:
  bool Fill() {
    if (m_left == 0) return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kBuffer, m_left));
    if (m_in.ReadAt(m_position, m_buffer.get(), want) != want) return false;
    m_sum = SumPieces(m_buffer.get(), want, m_sum);
    m_position += want;
    m_left -= want;
    m_have = want;
    m_at = 0;
    return true;
  }

  platform::File& m_in;
  uint64_t m_position = kHeaderSize;
  uint64_t m_left;
  std::unique_ptr<unsigned char[]> m_buffer;
  size_t m_have = 0;
  size_t m_at = 0;
  uint64_t m_sum = 0;
};

}  // namespace

void EncodeHeader(const Header& h, unsigned char out[kHeaderSize]) {
  std::memset(out, 0, kHeaderSize);
  std::memcpy(out, kMagic, sizeof kMagic);
  platform::EncodeFixed32(out + 16, kVersion);
  std::memcpy(out + 20, &kByteOrder, 4);
  Put64(out + 24, h.storeLength);
  Put64(out + 32, h.storeDevice);
  Put64(out + 40, h.storeInode);
  Put64(out + 48, static_cast<uint64_t>(h.storeChangedNs));
  Put64(out + 56, static_cast<uint64_t>(h.storeModifiedNs));
  Put64(out + 64, h.layoutStamp);
  platform::EncodeFixed32(out + 72, h.resourceCount);
  platform::EncodeFixed32(out + 76, h.freeCount);
  Put64(out + 80, h.slotCount);
  Put64(out + 88, h.furtherCount);
  Put64(out + 96, h.bodySum);
  Put64(out + kHeaderSumOffset, RangeSum(out, kHeaderSumOffset, 0));
}

bool DecodeHeader(const unsigned char in[kHeaderSize], Header& h) {
  uint32_t order;
  std::memcpy(&order, in + 20, 4);
  if (std::memcmp(in, kMagic, sizeof kMagic) != 0 || platform::DecodeFixed32(in + 16) != kVersion ||
      order != kByteOrder || Get64(in + kHeaderSumOffset) != RangeSum(in, kHeaderSumOffset, 0)) {
    return false;
  }
  h.storeLength = Get64(in + 24);
  h.storeDevice = Get64(in + 32);
  h.storeInode = Get64(in + 40);
  h.storeChangedNs = static_cast<int64_t>(Get64(in + 48));
  h.storeModifiedNs = static_cast<int64_t>(Get64(in + 56));
  h.layoutStamp = Get64(in + 64);
  h.resourceCount = platform::DecodeFixed32(in + 72);
  h.freeCount = platform::DecodeFixed32(in + 76);
  h.slotCount = Get64(in + 80);
  h.furtherCount = Get64(in + 88);
  h.bodySum = Get64(in + 96);
  return true;
}

bool BodyLength(const Header& h, uint64_t limit, uint64_t& length) {
  // Each count is bounded before it is multiplied, so that no product can wrap.
  if (h.slotCount > limit / kSlotBytes || h.furtherCount > limit / kFurtherBytes) return false;
  length = kFileHeaderSize + kResourceBytes * (uint64_t{h.resourceCount} + h.freeCount) +
           kSlotBytes * h.slotCount + kFurtherBytes * h.furtherCount;
  return length <= limit;
}

}  // namespace open_index

namespace {

// Free blocks move from the file to the lists this many at a time.
constexpr size_t kGroup = 512;
// Block headers compared with the lists after a load, besides the first and the last.
constexpr size_t kSampledBlocks = 8;

bool SameStamp(const platform::FileStamp& a, const platform::FileStamp& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.changedNs == b.changedNs && a.modifiedNs == b.modifiedNs;
}

}  // namespace

void BinaryStore::DropOpenIndex() {
  // Durable, so that a power cut cannot bring back an index of the file as it was before.
  platform::RemoveSideFile(open_index::PathFor(m_state.path), true);
}

void BinaryStore::DiscardOpenIndex() {
  m_openIndexMinimum = SIZE_MAX;
  platform::RemoveSideFile(open_index::PathFor(m_state.path), false);
}

bool BinaryStore::LoadOpenIndex() {
  using namespace open_index;
  if (m_journalSeen || m_readingThrough ||
      (FileVersion() & kMajorMask) != (kCurrentVersion & kMajorMask)) {
    return false;
  }
  platform::File side;
  platform::FileStamp sideStamp;
  platform::FileStamp store;
  if (platform::OpenSideFile(PathFor(m_state.path), m_file, side, sideStamp) != 0 ||
      !platform::StampOf(m_file, store)) {
    return false;
  }
  unsigned char headerBytes[kHeaderSize];
  Header h;
  uint64_t bodyLength;
  try {
    if (side.ReadAt(0, headerBytes, kHeaderSize) != kHeaderSize) return false;
  } catch (const platform::FileException&) {
    return false;
  }
  if (!DecodeHeader(headerBytes, h) || h.layoutStamp != KeyPositions::LayoutStamp() ||
      h.storeLength != store.size || h.storeLength != m_fileLength ||
      h.storeDevice != store.device || h.storeInode != store.inode ||
      h.storeChangedNs != store.changedNs || h.storeModifiedNs != store.modifiedNs ||
      sideStamp.changedNs <= h.storeChangedNs || !BodyLength(h, sideStamp.size, bodyLength) ||
      kHeaderSize + bodyLength != sideStamp.size) {
    return false;
  }

  bool taken = false;
  try {
    BodyReader in(side, bodyLength);
    unsigned char storeHeader[kFileHeaderSize];
    taken = in.Take(storeHeader, kFileHeaderSize) &&
            std::memcmp(storeHeader, m_header, kFileHeaderSize) == 0;
    taken = taken && m_index.LoadAll(h.resourceCount, [&in](void* to, size_t bytes) {
      return in.TakeInto(to, bytes);
    });
    PackedEntry group[kGroup];
    std::vector<uint64_t> bySize;
    if (taken) bySize.reserve(h.freeCount);
    for (size_t left = h.freeCount; taken && left > 0;) {
      const size_t n = std::min(left, kGroup);
      taken = in.Take(group, n * sizeof(PackedEntry));
      if (!taken) break;
      m_freeList.AppendAll(group, n);
      for (size_t i = 0; i < n; ++i) bySize.push_back(SizeKey(group[i].size, group[i].position));
      left -= n;
    }
    if (taken) {
      std::sort(bySize.begin(), bySize.end());
      m_freeBySize.AppendAll(bySize.data(), bySize.size());
      const size_t slotCount = static_cast<size_t>(h.slotCount);
      taken = in.TakeInto(m_byKey.BeginRestore(slotCount), slotCount * kSlotBytes);
    }
    for (uint64_t i = 0; taken && i < h.furtherCount; ++i) {
      unsigned char pair[kFurtherBytes];
      taken = in.Take(pair, sizeof pair);
      uint64_t key, position;
      std::memcpy(&key, pair, 8);
      std::memcpy(&position, pair + 8, 8);
      if (taken) m_byKey.RestoreFurther(key, position);
    }
    taken = taken && in.AtEnd() && in.Sum() == h.bodySum && m_byKey.EndRestore() &&
            LoadedListsMatchFile();
  } catch (const platform::FileException&) {
    taken = false;
  } catch (const std::bad_alloc&) {
    taken = false;
  }
  if (!taken) {
    m_index.Clear();
    ClearFreeList();
    ClearLookups();
    return false;
  }
  m_lastReadEnd = DecodeFixed32(m_header + kHeaderSizeOffset);
  m_lastOrdinal = -1;
  m_openIndexTaken = true;
  m_listsWhole = true;
  m_report.openIndexUsed = true;
  return true;
}

bool BinaryStore::LoadedListsMatchFile() {
  // The resources and free blocks, merged by position, follow each other from the first block
  // to the end of the file.
  uint64_t p = DecodeFixed32(m_header + kHeaderSizeOffset);
  auto r = m_index.Begin();
  auto f = m_freeList.Begin();
  const auto rEnd = m_index.End();
  const auto fEnd = m_freeList.End();
  while (r != rEnd || f != fEnd) {
    if (r != rEnd && m_index.At(r).position == p) {
      const PackedEntry& e = m_index.At(r);
      if (e.size < 0) return false;
      p += kBlockHeaderSize + static_cast<uint64_t>(e.size);
      m_index.Next(r);
    } else if (f != fEnd && m_freeList.At(f).position == p) {
      const PackedEntry& e = m_freeList.At(f);
      if (e.size < static_cast<int32_t>(kBlockHeaderSize)) return false;
      p += static_cast<uint64_t>(e.size);
      m_freeList.Next(f);
    } else {
      return false;
    }
  }
  if (p != m_fileLength) return false;
  // The key table holds one key per resource, its further positions aside. Which position
  // each slot holds is not checked against the resources (a probe per resource, a third of
  // the open at a million): a table forged to differ from the walk's can only make a look-up
  // answer with another block or none, as a forged list can; every probe still ends at an
  // empty slot (EndRestore), and an enumeration goes on from where its last step lies.
  size_t further = 0;
  m_byKey.ForEachFurther([&further](uint64_t, uint64_t) { ++further; });
  if (m_byKey.UsedSlots() + further != m_index.Size()) return false;
  // A few block headers of the file against the lists: the first and last resource and free
  // block and some resources between.
  auto matches = [this](const PackedEntry& e, bool free) {
    unsigned char bytes[kBlockHeaderSize];
    if (ReadFileAt(e.position, bytes, kBlockHeaderSize) != kBlockHeaderSize) return false;
    BlockHeader header = DecodeBlockHeader(bytes, true);
    if (header.headerSize != kBlockHeaderSize || (header.free != 0) != free) return false;
    if (free) return uint64_t{header.dataSize} + kBlockHeaderSize == uint64_t(uint32_t(e.size));
    return header.id == e.id && header.number == e.number &&
           header.dataSize == static_cast<uint32_t>(e.size) && header.dataVersion == e.dataVersion;
  };
  const size_t count = m_index.Size();
  for (size_t k = 0; count > 0 && k <= kSampledBlocks + 1; ++k) {
    const size_t ordinal = k * (count - 1) / (kSampledBlocks + 1);
    if (!matches(m_index.At(m_index.PlaceOf(ordinal)), false)) return false;
  }
  if (!m_freeList.Empty()) {
    if (!matches(m_freeList.At(m_freeList.Begin()), true) ||
        !matches(m_freeList.At(m_freeList.Before(m_freeList.End())), true)) {
      return false;
    }
  }
  return true;
}

bool BinaryStore::AsWalkSeesIt(PackedEntry& e) {
  // Free blocks merged in memory are listed as "del " blocks, while the one header over them
  // in the file keeps the name of a block they came from: a walk lists that name.
  if (e.id != kFreeBlockId || e.number != kFreeBlockNumber || e.dataVersion != 0) return true;
  unsigned char bytes[kBlockHeaderSize];
  if (ReadFileAt(e.position, bytes, kBlockHeaderSize) != kBlockHeaderSize) return false;
  const BlockHeader header = DecodeBlockHeader(bytes, true);
  e.id = header.id;
  e.number = header.number;
  e.dataVersion = header.dataVersion;
  return true;
}

void BinaryStore::SaveOpenIndex() {
  using namespace open_index;
  if (!m_state.isOpen || !m_listsWhole || m_state.readOnly || m_state.isTemp || m_writesBlocked ||
      m_readingThrough || (m_openIndexTaken && !m_changed) ||
      (FileVersion() & kMajorMask) != (kCurrentVersion & kMajorMask)) {
    return;
  }
  const std::string path = PathFor(m_state.path);
  if (m_index.Size() + m_freeList.Size() < m_openIndexMinimum) {
    // Too small to need one; an index of the file as it was must not stay.
    if (!m_changed) DropOpenIndex();
    return;
  }
  platform::FileStamp store;
  if (!platform::StampOf(m_file, store) || store.size != m_fileLength) return;

  Header h;
  h.storeLength = store.size;
  h.storeDevice = store.device;
  h.storeInode = store.inode;
  h.storeChangedNs = store.changedNs;
  h.storeModifiedNs = store.modifiedNs;
  h.layoutStamp = KeyPositions::LayoutStamp();
  h.resourceCount = static_cast<uint32_t>(m_index.Size());
  h.freeCount = static_cast<uint32_t>(m_freeList.Size());
  h.slotCount = m_byKey.SlotCount();
  m_byKey.ForEachFurther([&h](uint64_t, uint64_t) { ++h.furtherCount; });

  platform::SideFileReplacement out;
  // Whatever cannot be written is left out: the next open walks the file.
  if (!out.Begin(path, m_file)) return;
  try {
    unsigned char headerBytes[kHeaderSize] = {};
    BodyWriter body(out);
    bool ok = out.Write(headerBytes, kHeaderSize) && body.Put(m_header, kFileHeaderSize);
    for (auto at = m_index.Begin(); ok && at != m_index.End(); m_index.Next(at)) {
      ok = body.Put(&m_index.At(at), sizeof(PackedEntry));
    }
    for (auto at = m_freeList.Begin(); ok && at != m_freeList.End(); m_freeList.Next(at)) {
      PackedEntry e = m_freeList.At(at);
      ok = AsWalkSeesIt(e) && body.Put(&e, sizeof(PackedEntry));
    }
    ok = ok && body.Put(m_byKey.SlotBytes(), m_byKey.SlotCount() * KeyPositions::kSlotBytes);
    m_byKey.ForEachFurther([&](uint64_t key, uint64_t position) {
      ok = ok && body.Put(&key, 8) && body.Put(&position, 8);
    });
    ok = ok && body.Flush();
    if (!ok) return;
    h.bodySum = body.Sum();
    EncodeHeader(h, headerBytes);
    if (!out.WriteAt(0, headerBytes, kHeaderSize) || !out.Commit(m_sync, h.storeChangedNs)) return;
  } catch (const platform::FileException&) {
    return;
  } catch (const std::bad_alloc&) {
    return;
  }
  // A write of the store that came in meanwhile (from outside: this store holds the file's
  // lock) makes the index one of another file.
  platform::FileStamp after;
  if (!platform::StampOf(m_file, after) || !SameStamp(store, after)) DropOpenIndex();
}

}  // namespace res::detail
