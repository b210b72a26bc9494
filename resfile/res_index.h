// The listing of a binary store: one RESINDEX per block, in file order.
#pragma once

#include <cstdint>
#include <set>

// The in-memory record of one block of a binary store.
struct RESINDEX {
  uint32_t id = 0;  // the four id bytes as stored, first character in the lowest byte
  uint32_t number = 0;
  uint64_t filePos = 0;  // offset of the block header; the ordering key
  int32_t size = 0;      // index: the data size; free list: the whole block with header
  int32_t dataVersion = 0;

  bool operator<(const RESINDEX& other) const { return filePos < other.filePos; }
};

// A set of RESINDEX ordered by file position.
class CBlkList : public std::set<RESINDEX> {
 public:
  virtual ~CBlkList() = default;
  // Inserts the entry, replacing one at the same file position.
  void InsertOrReplace(const RESINDEX& entry);
};
