// The index of a binary store's resources in file order, compact: 20 bytes per resource in
// chunks (resfile/detail/sorted_chunks.h), against some 64 of a tree node holding a RESINDEX.
// File positions fit 32 bits: the format's files end at 2^31 - 1. Private to resfile/.
#pragma once
#ifndef CTLK470_RESFILE_INTERNALS
#error "resfile/detail/ is the store's machinery: include the headers at the top of resfile/"
#endif

#include <cstdint>

#include "resfile/detail/sorted_chunks.h"
#include "resfile/res_index.h"

namespace res::detail {

struct PackedEntry {
  uint32_t position;
  uint32_t id;
  uint32_t number;
  int32_t size;
  int32_t dataVersion;

  static PackedEntry From(const RESINDEX& e) {
    return PackedEntry{static_cast<uint32_t>(e.filePos), e.id, e.number, e.size, e.dataVersion};
  }
  RESINDEX Unpacked() const { return RESINDEX{id, number, position, size, dataVersion}; }
  uint64_t Key() const { return (uint64_t{id} << 32) | number; }
};
static_assert(sizeof(PackedEntry) == 20);

inline uint32_t PositionOfEntry(const PackedEntry& e) { return e.position; }
inline uint32_t PositionOfItself(const uint32_t& position) { return position; }

class ResourceIndex : public SortedChunks<PackedEntry, uint32_t, &PositionOfEntry> {};
// The positions of the resources of one id, ascending.
class PositionSet : public SortedChunks<uint32_t, uint32_t, &PositionOfItself> {};
// Free blocks by size and then position: (size << 32) | position.
inline uint64_t SizeKey(int32_t size, uint64_t position) {
  return (uint64_t{static_cast<uint32_t>(size)} << 32) | position;
}
inline uint64_t ItsOwnKey(const uint64_t& key) { return key; }
class SizeOrder : public SortedChunks<uint64_t, uint64_t, &ItsOwnKey> {};

}  // namespace res::detail
