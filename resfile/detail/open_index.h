// The open index of a binary store: NAME.idx beside the store file NAME, a copy of the lists
// the store holds in memory (the resources, the free blocks and the key table), written when a
// store that was changed is closed, so that the next open can take them in a few large reads
// instead of walking every block header of the file. The store file's format is untouched: a
// reader that knows nothing of the index reads the store as before, and the index is only a
// cache. Measured by StoreScale/OpenUntilFirstRead against StoreScale/OpenUntilFirstRead/walk
// in bench/ (1M resources: 9-10 ms against 90-100 ms; the resources and the key table's slots
// are read straight into their memory, huge pages where the system has them), and by open_ms
// against open_walk_ms of StoreRealSizes; writing it costs the close some 70 ms at 1M (a 31 MB
// file).
//
// An open takes the index only when everything holds (otherwise it walks the file as ever):
//   - it is a regular file with one name, not reached through a link, owned by the store's
//     owner or by the user who opens the store;
//   - magic, version, byte order, the key table's layout stamp (KeyPositions::LayoutStamp)
//     and the checksums of its header and of its body are right, and its length is what its
//     counts give;
//   - the store is the one it was written for, unchanged since: device, inode, length, change
//     time (st_ctime, ns) and modification time as they were right after the store's last
//     write; the index's own change time lies after that change time (so that no later
//     write of the store can share a time stamp with it: a file clock may tick coarsely);
//   - no journal lies beside the store (a change a crash left behind);
//   - the store's file header equals the copy in the index, the lists cover the file from
//     the first block to its end without gap or overlap, and the block headers of the first,
//     the last and a few blocks between them in the store say what the lists say.
// A store that will change drops its index (durably) before its first change touches the file,
// so that a crash after that change leaves no index that could be taken for the file.
//
// Layout, the header little-endian, the body in the form the lists hold in memory:
//   offset size field
//   0      16   magic            "QORStoreIndex" and three NULs
//   16     4    version          1
//   20     4    byteOrder        0x01020304 as this machine stores it (the body is in its order)
//   24     8    storeLength
//   32     8    storeDevice
//   40     8    storeInode
//   48     8    storeChangedNs   st_ctime of the store, in nanoseconds
//   56     8    storeModifiedNs  st_mtime
//   64     8    layoutStamp      KeyPositions::LayoutStamp() of the writer
//   72     4    resourceCount
//   76     4    freeCount
//   80     8    slotCount        slots of the key table
//   88     8    furtherCount     further (key, position) pairs of the key table
//   96     8    bodySum          RangeSum over the body, chained over 64 KiB pieces
//   104    16   reserved         0
//   120    8    headerSum        RangeSum over bytes 0..119
//   128    280  the store's file header
//   408    20 * resourceCount    the resources in file order (PackedEntry)
//   ...    20 * freeCount        the free blocks in file order (PackedEntry, size = whole block)
//   ...    8 * slotCount         the key table's slots (KeyPositions)
//   ...    16 * furtherCount     further positions: key, position (uint64 each)
// Private to resfile/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace res::detail::open_index {

constexpr const char* kSuffix = ".idx";
inline std::string PathFor(const std::string& storePath) { return storePath + kSuffix; }

constexpr unsigned char kMagic[16] = {'Q', 'O', 'R', 'S', 't', 'o', 'r', 'e',
                                      'I', 'n', 'd', 'e', 'x', 0,   0,   0};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kByteOrder = 0x01020304;
constexpr size_t kHeaderSize = 128;
constexpr size_t kHeaderSumOffset = 120;
constexpr size_t kSumPiece = 64 << 10;  // the body's checksum is chained over pieces of this
constexpr size_t kResourceBytes = 20;
constexpr size_t kSlotBytes = 8;
constexpr size_t kFurtherBytes = 16;

// A store of fewer blocks than this keeps no index: its walk costs less than reading one.
constexpr size_t kDefaultMinimumBlocks = 4096;

// The header's fields.
struct Header {
  uint64_t storeLength = 0;
  uint64_t storeDevice = 0;
  uint64_t storeInode = 0;
  int64_t storeChangedNs = 0;
  int64_t storeModifiedNs = 0;
  uint64_t layoutStamp = 0;
  uint32_t resourceCount = 0;
  uint32_t freeCount = 0;
  uint64_t slotCount = 0;
  uint64_t furtherCount = 0;
  uint64_t bodySum = 0;
};

// The header's bytes, its checksum included.
void EncodeHeader(const Header& header, unsigned char out[kHeaderSize]);
// False when the magic, version, byte order or checksum is wrong.
bool DecodeHeader(const unsigned char in[kHeaderSize], Header& header);
// The length of the body the counts give; false when it would pass `limit`.
bool BodyLength(const Header& header, uint64_t limit, uint64_t& length);

}  // namespace res::detail::open_index
