// The binary kind of the resource store, behind the CResFile front: the open file, its header,
// the index of resources and the free list, and every operation on them. Reading lives in
// resfile/binary_store.cpp, writing and free space in resfile/binary_store_writing.cpp.
// Private to resfile/.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/file.h"
#include "resfile/binary_format.h"
#include "resfile/detail/key_positions.h"
#include "resfile/res_file.h"
#include "resfile/res_index.h"

namespace res::detail {

class BinaryStore {
 public:
  using BlockHeader = res::format::BlockHeader;

  // The store works on the front's shared state (error field, path, flags).
  explicit BinaryStore(CResFile::State& state) : m_state(state) {}

  platform::File& File() { return m_file; }
  // Writes a new file header (create) or checks the existing one and loads the index.
  void Open(bool create, bool anyName);
  void Close();

  const RESINDEX* FindEntry(uint32_t id, uint32_t number);
  int GetEntry(int ordinal, RESINDEX& entry);
  int FindFirst(uint32_t id, uint32_t& number);
  int FindNext(uint32_t id, uint32_t& number);
  int ReadData(uint32_t id, uint32_t number, void* buffer, int32_t size);
  int ReadDataAt(int ordinal, void* buffer, int32_t size);
  int GetDataSize(uint32_t id, uint32_t number, int32_t& size);
  int GetDataSizeAt(int ordinal, int32_t& size);
  int32_t GetDataVersion(uint32_t id, uint32_t number);
  int32_t GetDataVersionAt(int ordinal);
  int DumpIndex(const std::string& textPath);

  int WriteData(uint32_t id, uint32_t number, const void* data, int32_t size, int32_t dataVersion);
  int DeleteResource(uint32_t id, uint32_t number, bool mustExist);
  int DeleteAllExcept(const uint32_t* ids, int count);
  int DeleteAllOfId(uint32_t id);
  int DeleteIdRange(uint32_t id, int32_t first, int32_t last);
  int RemoveAll();
  int CopyTo(CResFile& destination, const uint32_t* skipIds);

  const CBlkList& Index() const { return m_index; }
  const CBlkList& FreeList() const { return m_freeList; }
  uint16_t FileVersion() const;

 private:
  int ParseBlockHeader(const unsigned char* bytes, size_t available, BlockHeader& header) const;
  static bool NextBlock(uint64_t filePos, const BlockHeader& header, uint64_t fileLength,
                        uint64_t& next);
  int ReadBlockHeader(uint64_t filePos, BlockHeader& header);
  int ReadEntryData(const RESINDEX& entry, void* buffer, int32_t size);
  uint64_t FindNextOfId(uint32_t id, uint64_t after, uint32_t& number);
  int LoadIndex();
  // Lists a block; behindAll says that it lies behind every listed one (the index loading in
  // file order, a block appended at the end), which needs no look at the index.
  int AddIndexEntry(const BlockHeader& header, uint64_t filePos, bool behindAll = false);
  int AddFreeBlock(const BlockHeader& header, uint64_t filePos);
  int WriteBlockHeader(uint64_t filePos, const BlockHeader& header);

  // Where a new block goes: a free block taken whole or split (its rest's header written
  // inside it first), or the end of the file. Returns 0 or -9.
  struct Allocation {
    uint64_t filePos = 0;
    bool fromFreeList = false;
    bool split = false;
    RESINDEX taken;  // the free block as it was
    RESINDEX rest;   // what a split left free
  };
  int AllocateBlock(int32_t dataSize, Allocation& allocation);
  void UndoAllocation(const Allocation& allocation);
  // Writes a block header, its data and, when given, the header of a free block right behind
  // them, in one write; an append that fails is cut off again.
  int WriteBlock(uint64_t filePos, const BlockHeader& header, const void* data,
                 const BlockHeader* freeAfter);
  // Marks a listed block free in the file, then moves it from the index to the free list.
  int FreeBlock(const RESINDEX& entry, BlockHeader header);
  int DeleteEntry(RESINDEX entry);
  void RemoveIndexEntry(const RESINDEX& entry);
  const RESINDEX* IndexAt(uint64_t filePos) const;

  CResFile::State& m_state;
  platform::File m_file;
  unsigned char m_header[res::format::kFileHeaderSize] = {};
  CBlkList m_index;
  CBlkList m_freeList;
  uint64_t m_fileLength = 0;              // the file's length, kept in step
  std::vector<unsigned char> m_ioBuffer;  // block header and data of one write
  // Bytes of the file read ahead for reads in file order. Only this object writes the file
  // (others are denied write access), and every write of its own drops the window first.
  std::vector<unsigned char> m_readWindow;
  uint64_t m_readWindowStart = 0;
  uint64_t m_lastReadEnd = 0;  // where the last data read ended: the next one in file order
  void DropReadWindow() { m_readWindow.clear(); }
  // The last ordinal looked up by GetEntry and where it is, so that walking the index by
  // ordinal costs one step per entry.
  int m_lastOrdinal = -1;
  CBlkList::const_iterator m_lastOrdinalAt;
  // Beside the file-ordered index: (id, number) to the file positions that hold it, so that
  // look-ups stay "first in file order" without scanning the whole index; and, made when an
  // enumeration by id first needs it, id to the ordered file positions.
  static uint64_t Key(uint32_t id, uint32_t number) { return (uint64_t{id} << 32) | number; }
  void ClearLookups();
  KeyPositions m_byKey;
  std::map<uint32_t, std::set<uint64_t>> m_byId;
  bool m_byIdValid = false;
};

}  // namespace res::detail
