// The binary resource file layout. All integers little-endian, read and written through the
// helpers below, never through casts of packed structures.
//
// File header, 280 bytes at offset 0:
//   offset size field         meaning
//   0      20   magic         "QORResourceFile " then 0D 0A 1A 00; all 20 bytes compared
//   20     2    version       high byte major, low byte minor; written 0x0200; above refused
//   22     2    reserved      0
//   24     4    headerSize    written 280; the first block starts here
//   28     252  attachedName  NUL-terminated; the base name and "." ("TEMP" for temporary)
//
// Blocks follow one another to the end of the file; each is a block header and data.
// Block header, 32 bytes:
//   0  4  id           four characters in file order ("del " in a free block from a split)
//   4  4  number       0xFFFFFFFF in a free block from a split
//   8  4  headerSize   32
//   12 4  dataSize     data bytes after the header
//   16 4  free         0 = a resource, otherwise free space (1 is written)
//   20 4  dataVersion  int32, the caller's data version
//   24 8  reserved     0
// Files of major version 1 may hold the old 20-byte form (the first five fields; data
// version 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/coding.h"

// The id of a four-character text such as "COND" (first character in the lowest byte).
constexpr uint32_t MakeResId(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) | (uint32_t(uint8_t(text[1])) << 8) |
         (uint32_t(uint8_t(text[2])) << 16) | (uint32_t(uint8_t(text[3])) << 24);
}

namespace res::format {

constexpr size_t kFileHeaderSize = 280;
constexpr size_t kBlockHeaderSize = 32;
constexpr size_t kOldBlockHeaderSize = 20;
constexpr uint16_t kCurrentVersion = 0x0200;
constexpr uint16_t kMajorMask = 0xFF00;
constexpr uint16_t kMajorVersion1 = 0x0100;
constexpr size_t kMagicSize = 20;
constexpr unsigned char kMagic[kMagicSize] = {'Q', 'O', 'R', 'R', 'e', 's', 'o',  'u',  'r',  'c',
                                              'e', 'F', 'i', 'l', 'e', ' ', 0x0D, 0x0A, 0x1A, 0};
constexpr size_t kVersionOffset = 20;
constexpr size_t kHeaderSizeOffset = 24;
constexpr size_t kAttachedNameOffset = 28;
constexpr size_t kAttachedNameSize = 252;
constexpr uint32_t kFreeBlockId = MakeResId("del ");
constexpr uint32_t kFreeBlockNumber = 0xFFFFFFFFu;
// The largest file the index load accepts: block offsets are signed 32-bit values.
constexpr uint64_t kMaxFileSize = 0x7FFFFFFFu;
// The largest resource a file can hold: one block behind the file header, within the size.
constexpr uint64_t kMaxDataSize = kMaxFileSize - kFileHeaderSize - kBlockHeaderSize;

using platform::DecodeFixed16;
using platform::DecodeFixed32;
using platform::EncodeFixed16;
using platform::EncodeFixed32;

// A block header, in its 32-byte form (the old form has data version 0).
struct BlockHeader {
  uint32_t id = 0;
  uint32_t number = 0;
  uint32_t headerSize = kBlockHeaderSize;
  uint32_t dataSize = 0;
  uint32_t free = 0;
  int32_t dataVersion = 0;
};

inline void EncodeBlockHeader(const BlockHeader& h, unsigned char out[kBlockHeaderSize]) {
  std::memset(out, 0, kBlockHeaderSize);
  EncodeFixed32(out + 0, h.id);
  EncodeFixed32(out + 4, h.number);
  EncodeFixed32(out + 8, h.headerSize);
  EncodeFixed32(out + 12, h.dataSize);
  EncodeFixed32(out + 16, h.free);
  EncodeFixed32(out + 20, uint32_t(h.dataVersion));
}

inline BlockHeader DecodeBlockHeader(const unsigned char* in, bool withVersion) {
  BlockHeader h;
  h.id = DecodeFixed32(in + 0);
  h.number = DecodeFixed32(in + 4);
  h.headerSize = DecodeFixed32(in + 8);
  h.dataSize = DecodeFixed32(in + 12);
  h.free = DecodeFixed32(in + 16);
  h.dataVersion = withVersion ? int32_t(DecodeFixed32(in + 20)) : 0;
  return h;
}

}  // namespace res::format
