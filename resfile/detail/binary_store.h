// The binary kind of the resource store, behind the CResFile front: the open file, its header,
// the index of resources and the free list, and every operation on them. Reading lives in
// resfile/binary_store.cpp, writing and free space in resfile/binary_store_writing.cpp, and
// making each change whole behind the rollback journal in resfile/binary_store_commit.cpp
// (the protocol is described in resfile/res_file.h). Private to resfile/.
#pragma once
#ifndef CTLK470_RESFILE_INTERNALS
#error "resfile/detail/ is the store's machinery: include the headers at the top of resfile/"
#endif

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "resfile/binary_format.h"
#include "resfile/detail/journal.h"
#include "resfile/detail/key_positions.h"
#include "resfile/detail/resource_index.h"
#include "resfile/res_file.h"
#include "resfile/res_index.h"
#include "resfile/resource_list.h"

namespace res::detail {

class BinaryStore {
 public:
  using BlockHeader = res::format::BlockHeader;

  // The store works on the front's shared state (error field, path, flags).
  explicit BinaryStore(CResFile::State& state) : m_state(state), m_byKey(&KeyAt, &m_index) {}

  platform::File& File() { return m_file; }
  // Writes a new file header (create) or checks the existing one, settles a journal left by a
  // crash (played back when the file is open for writing, read through otherwise) and loads
  // the index.
  void Open(bool create, bool anyName);
  // Makes a new store file at fileName, whole or not at all (the header written under a
  // temporary name and moved into place, synced with its folder), and opens it: the error field
  // is -1 when no file could be made, -7 when it could not be written.
  void Create(const std::string& fileName);
  void Close();
  // Before a read-only open: a change that a crash left half done is played back when this
  // process may write the file and no other process has it open.
  static void RecoverBeforeReadOnlyOpen(const std::string& path);
  // Whether each change is made durable (synced) before it returns; on by default.
  void SetSyncWrites(bool sync) { m_sync = sync; }
  // What the open found: a journal played back or read through, a torn tail.
  const CResFile::OpenReport& Report() const { return m_report; }

  // The entry, in a copy that stays valid until the next call on the store; nullptr (and -3)
  // when there is none.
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
  // Gives the free space back: every block moves down over the free space before it and the
  // file ends behind the last one. Each step is one change (whole or not at all).
  int Compact();
  int CopyTo(CResFile& destination, const uint32_t* skipIds);

  ResourceList Index() const { return ResourceList(&m_index); }
  ResourceList FreeList() const { return ResourceList(&m_freeList); }
  uint16_t FileVersion() const;

 private:
  // The header of a new file, and the state of a store just made.
  void MakeHeader(const std::string& expectedName);
  void StartNewFile();
  std::string ExpectedName() const;
  int ParseBlockHeader(const unsigned char* bytes, size_t available, BlockHeader& header) const;
  static bool NextBlock(uint64_t filePos, const BlockHeader& header, uint64_t fileLength,
                        uint64_t& next);
  int ReadBlockHeader(uint64_t filePos, BlockHeader& header);
  int ReadEntryData(const RESINDEX& entry, void* buffer, int32_t size);
  uint64_t FindNextOfId(uint32_t id, uint64_t after, uint32_t& number);
  int LoadIndex();
  // Lists a block; behindAll says that it lies behind every listed one (a block appended at
  // the end), which needs no look at the index. (The load of the index lists its blocks
  // itself and fills the key table once at the end.)
  int AddIndexEntry(const BlockHeader& header, uint64_t filePos, bool behindAll = false);
  int AddFreeBlock(const BlockHeader& header, uint64_t filePos);

  // --- Changes: each operation that writes gathers its writes and list changes, then
  // commits them as one (resfile/binary_store_commit.cpp).
  struct Write {
    uint64_t position;
    size_t at;  // in m_change.bytes
    size_t length;
  };
  struct Change {
    std::vector<Write> writes;
    std::vector<unsigned char> bytes;
    bool cut = false;  // cut the file to cutTo: only ever a free tail
    uint64_t cutTo = 0;
  };
  // What to do to the lists when a change fails: the reverse of each step, newest first.
  struct Undo {
    enum Kind { kFreeAdded, kFreeRemoved, kIndexAdded, kIndexRemoved } kind;
    RESINDEX entry;
  };
  void BeginChange();
  unsigned char* AddWrite(uint64_t position, size_t length);
  void AddHeaderWrite(uint64_t position, const BlockHeader& header, size_t length);
  // Makes the change: journaled unless it only appends one block, synced when asked. On
  // failure the file is put back (or its journal left for the next open) and the lists
  // are restored; returns 0 or -9.
  int CommitChange();
  void UndoListChanges();
  int PutBackAfterFailure(bool journaled, uint64_t oldLength);
  void FreeListInsert(const RESINDEX& entry);
  // Removes the free block at filePos (listed).
  void FreeListErase(uint64_t filePos);
  const PackedEntry* FreeAt(uint64_t filePos) const {
    return m_freeList.Find(static_cast<uint32_t>(filePos));
  }
  void ClearFreeList();
  // A change that may not write (read-only store, or a file whose state is not known after a
  // failed put-back): its code, else 0.
  int RefuseChange() const;
  // Reads the file as the store sees it: through a pending journal when one is read through.
  size_t ReadFileAt(uint64_t position, void* buffer, size_t count);
  uint64_t ViewLength() { return m_readingThrough ? m_readThrough.oldLength : m_file.Length(); }
  void SettleJournal();
  void LoadTornTail(uint64_t position, uint64_t length);

  // Where a new block goes: a free block taken whole or split (the rest's header written into
  // the change), or the end of the file.
  uint64_t AllocateBlock(int32_t dataSize);
  // Marks a listed block free (in the change) and moves it from the index to the free list.
  // A freed block at the end of the file stays there as a free block: the file keeps its
  // length (a rewrite that no longer fits its old block appends behind it) and gives the space
  // back only through Compact() or RemoveAll().
  int FreeBlock(RESINDEX entry);  // a copy: the entry leaves the index on the way
  // Deletes every listed resource that doomed selects, as one change.
  int DeleteWhere(const std::function<bool(const RESINDEX&)>& doomed);
  void RemoveIndexEntry(const RESINDEX& entry);
  // The entry listed at filePos, in m_found; nullptr when none is.
  const RESINDEX* IndexAt(uint64_t filePos);

  CResFile::State& m_state;
  platform::File m_file;
  unsigned char m_header[res::format::kFileHeaderSize] = {};
  ResourceIndex m_index;
  RESINDEX m_found;  // what FindEntry and IndexAt answer with
  // The free blocks by position (their size the whole block) and by (size, position), for
  // allocation; kept in step by FreeListInsert and FreeListErase, through which every change
  // goes. As compact as the index: a churned store holds a free block for every few resources.
  ResourceIndex m_freeList;
  SizeOrder m_freeBySize;
  uint64_t m_fileLength = 0;  // the file's length, kept in step
  platform::FileIdentity m_identity;  // the file's identity, named in journal records
  Change m_change;
  std::vector<Undo> m_undo;
  bool m_inChange = false;  // list changes are recorded for undoing
  Journal m_journal;
  Journal::Record m_record;            // the record of the change being made
  std::vector<unsigned char> m_saved;  // the bytes it saves
  std::vector<Journal::Range> m_ranges;
  bool m_journalNeedsClear = false;  // the journal may hold a record not cleared for good
  bool m_writesBlocked = false;      // a failed change could not be put back: its journal waits
  bool m_sync = true;
  // A pending journal read through (a read-only store that may not play it back), or the
  // saved bytes of a change that could not be put back: the file as it was before.
  Journal::Record m_readThrough;
  bool m_readingThrough = false;
  CResFile::OpenReport m_report;
  // Bytes of the file read ahead for reads in file order. Only this object writes the file
  // (others are denied write access), and every write of its own drops the window first.
  std::vector<unsigned char> m_readWindow;
  uint64_t m_readWindowStart = 0;
  uint64_t m_lastReadEnd = 0;  // where the last data read ended: the next one in file order
  // How much the next refill in file order reads ahead: it starts small and doubles with each
  // refill of a run in file order, so that one read after an open holds little memory and a
  // long run still reads in large steps.
  static constexpr uint64_t kFirstReadAhead = 64 << 10;
  static constexpr uint64_t kMostReadAhead = 1 << 20;
  uint64_t m_readAhead = kFirstReadAhead;
  void DropReadWindow() { m_readWindow.clear(); }
  // The last ordinal looked up by GetEntry and where it is, so that walking the index by
  // ordinal costs one step per entry.
  int m_lastOrdinal = -1;
  ResourceIndex::Place m_lastOrdinalAt;
  // Beside the file-ordered index: (id, number) to the file positions that hold it, so that
  // look-ups stay "first in file order" without scanning the whole index; and, made when an
  // enumeration by id first needs it, id to the ordered file positions.
  static uint64_t Key(uint32_t id, uint32_t number) { return (uint64_t{id} << 32) | number; }
  static uint64_t KeyAt(const void* index, uint64_t filePos);
  void ClearLookups();
  // Where the resource the last enumeration step handed out lies: FindNext goes on from there
  // when asked about that resource (kNoPlace: none).
  static constexpr uint64_t kNoPlace = UINT64_MAX;
  uint64_t m_lastEnumerated = kNoPlace;
  KeyPositions m_byKey;
  std::unordered_map<uint32_t, PositionSet> m_byId;
  bool m_byIdValid = false;
};

}  // namespace res::detail
