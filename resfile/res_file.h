// CResFile: one open resource store, either
//   - the binary kind: a container file of blocks, each resource identified by a
//     four-character id and a 32-bit number, holding bytes with a data version
//     (layout in resfile/binary_format.h), or
//   - the XML kind: an XML file whose root element "QORResources" holds one child element
//     per resource, found by its name; values inside are the element's attributes.
//
// This class is the front: it holds what both kinds share (path, flags, the error field) and
// hands each operation to the store of its kind (resfile/detail/). After construction read
// GetError(): non-zero means the store must not be used (but must still be destroyed). Most
// operations set the error field to 0 when they start and leave their code in it; the codes
// are in resfile/res_errors.h. Closing (Close() or the destructor) writes an open XML store
// back to its file (unless it was opened read-only) and closes a binary file.
//
// Crashes and the binary kind. Every operation that changes a binary store (a write, a
// delete, emptying, the merge of free neighbours when a file is opened for writing) is one
// change, made whole or not at all. A SIGKILL at any byte of any of its writes, or a power cut
// at any moment (the system may write the pages of a file in any order before it syncs them),
// leaves each resource as it was before the change or as the change made it, never mixed; once
// the change has returned, a power cut keeps it; no key is listed twice; the file opens
// (read-write and read-only). The file layout is the format's own (resfile/binary_format.h): a
// file with no journal beside it opens in any reader of the format. The protocol, a rollback
// journal:
//   1. The change is gathered in memory: the byte ranges it writes, and the list changes (kept
//      for undoing them when the change fails).
//   2. A record goes to NAME-journal beside the file (same folder, same owner and mode; made
//      once per session, its name synced with the folder): for each range the original bytes
//      below the old length, the old and new lengths of the file, the file's identity (inode
//      number and, where the file system keeps one, birth time), a checksum of what the ranges
//      hold after the change and one over the record itself (layout in
//      resfile/detail/journal.h). An append at the end is no exception: its record saves no
//      bytes and holds the old length. The record is synced before the file is touched.
//   3. The ranges are written into the file, the file is synced, and the record is cleared
//      (its header zeroed, not synced). That is the commit point: two syncs per change; the
//      journal is removed when the store closes.
//   4. A change that fails on the way is put back from the same record and returns -9,
//      leaving the store as it was. When even that fails, the store takes no more changes
//      and reads the file through the record; the next open plays it back.
// Only cutting free space off the end of the file (RemoveAll, Compact) goes without a record:
// what it cuts is free. Before such a change, a record whose clearing may not have reached the
// disk yet is cleared durably, so that no old record outlives the length it names.
// Opening plays back a record that checks out and names this very file: the same inode number
// and, where both are known, the same birth time (a removed store's inode number is given to
// the next file made, and its journal must not play into that one). Its saved bytes go back,
// the file is cut to its old length and synced, and the journal is removed. A record that
// does not check out (torn: the crash came while it was written, before the file changed), a
// stale one, and one whose change reached the file whole (a cleared header lost by a power
// cut) are never played. A record of the layout earlier builds wrote names its file by inode
// number alone: it is judged on that, and the open says so (OpenReport::journalOldLayout). A
// read-only open plays a pending record back when this process may write the file; otherwise
// it reads the file through the record, as it was before the change. A file that ends inside
// a block (a process killed while it appended without a record: an earlier build, or writes
// not synced) is a torn tail: every open leaves it out, and a store that may write turns it
// into free space.
// Making a store file (create, or create-if-missing on a missing file) is whole or not at all:
// its header goes to a temporary file beside it, which is synced, moved to the store's name and
// the folder synced; a crash leaves no store, the file that was there, or the new one, and the
// new one is on the disk once the constructor returned. An empty file under the store's name
// (left by an earlier build killed while it made the store) holds nothing: an open for writing
// with create-if-missing makes the store there.
// SetSyncWrites(false) leaves out the syncs, of the files and of the folder: a crashed process
// still loses nothing, but nothing orders the writes against a power cut, which may lose the
// latest changes or leave them half made. One block appended at the end then goes without a
// record: a killed process leaves a prefix of it, a torn tail (above).
//
// What an operation of one kind gives on a store of the other kind:
//
//   operation                                   on the other kind   error field
//   FindResourceElement                         none                -1
//   AddResourceElement                          none                unchanged
//   Document                                    an empty document   unchanged
//   FindEntry                                   none                -1
//   GetEntry, ReadData, ReadDataAt,             -1                  unchanged
//     GetDataSize, GetDataSizeAt,
//     GetDataVersionAt, WriteData
//   GetDataVersion                              -3                  -3
//   Exists                                      false               unchanged
//   FindFirst, FindNext                         -14                 -14
//   Read/Write Rect, Placement, Font data       -3                  unchanged
//   DumpIndex                                   the error field     unchanged
//   DeleteResource                              -3                  -3
//   DeleteAllExcept                             -11                 -11
//   DeleteAllOfId, DeleteIdRange                -14                 unchanged
//   Index, FreeList                             empty lists
//   FileVersion                                 0
//   CopyTo (between the kinds)                  -1                  0
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win_structs.h"
#include "resfile/binary_format.h"
#include "resfile/res_errors.h"
#include "resfile/res_index.h"
#include "resfile/resource_list.h"
#include "xml/document.h"

namespace res::detail {
class BinaryStore;
class XmlStore;
}  // namespace res::detail

class CResFile {
 public:
  static constexpr const char* kDefaultType = "ZRF";
  static constexpr const char* kXmlRootName = "QORResources";
  static constexpr const char* kTempPrefix = "CR-";

  // Binary kind. path: file path (its extension is replaced by type) or nullptr for a
  // temporary store; type: extension without dot, nullptr for "ZRF"; anyName: do not compare
  // the name attached in the file's header.
  CResFile(const char* path, bool create, const char* type, bool anyName, bool createIfMissing,
           bool readOnly);
  // XML kind. An empty path makes a temporary store.
  CResFile(const std::string& path, bool create, bool createIfMissing, bool readOnly);
  // XML kind, read-only, over the content of the file at path that the caller has read itself
  // (with checks of its own); checked as a loaded file is, and never written back.
  CResFile(const std::string& path, std::string_view content);
  virtual ~CResFile();
  CResFile(const CResFile&) = delete;
  CResFile& operator=(const CResFile&) = delete;

  int16_t GetError() const { return m_state.error; }
  bool IsXml() const { return m_isXml; }
  bool IsOpen() const { return m_state.isOpen; }
  bool IsReadOnly() const { return m_state.readOnly; }
  const std::string& GetPath() const { return m_state.path; }
  void SetDeleteOnClose(bool flag) { m_deleteOnClose = flag; }

  // Closes the store now: an open XML store is saved (atomically) unless read-only, temporary
  // or marked for deletion; a binary file is closed; a temporary or marked file is deleted.
  // Returns 0, or -9 when the XML file could not be written (the old file is then left as it
  // was). Later calls, and the destructor, do nothing more.
  int Close();

  // XML kind: the document's own compaction, 0. Binary kind: gives the free space back (every
  // resource moves down over the free space before it, the file ends behind the last one),
  // each step whole or not at all; 0, or the code of the change that failed (-4 read-only).
  int Compact();
  int RemoveAll();
  // Copies every resource into a store of the same kind (-1 otherwise). skipIds: binary kind,
  // ids not to copy, ended by 0 (or nullptr).
  int CopyTo(CResFile& destination, const uint32_t* skipIds = nullptr);

  // --- XML kind -------------------------------------------------------------------------
  // The element of the named resource; with create it is made when missing, with clear it is
  // emptied and given the version. None with -8 when missing, -4 for changes on a read-only
  // store.
  XmlElement* FindResourceElement(std::string_view name, bool create, bool clear, int32_t version);
  XmlElement* AddResourceElement(std::string_view name, int32_t version);
  XmlDocument& Document();

  // --- Binary kind: reading -------------------------------------------------------------------
  // The entry of (id, number), first in file order, as a copy that stays valid until the next
  // call on the store; nullptr when there is none.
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
  bool Exists(uint32_t id, uint32_t number);
  int ReadRectData(uint32_t id, uint32_t number, RECT& rect);
  int ReadPlacementData(uint32_t id, uint32_t number, WINDOWPLACEMENT& placement);
  int ReadFontData(uint32_t id, uint32_t number, LOGFONTA& font);
  int ReadRectData(RECT& rect, uint32_t id, uint32_t number);
  int ReadPlacementData(WINDOWPLACEMENT& placement, uint32_t id, uint32_t number);
  int ReadFontData(LOGFONTA& font, uint32_t id, uint32_t number);
  // Writes a text listing of the file's header and resources.
  int DumpIndex(const std::string& textPath);

  // --- Binary kind: writing ---------------------------------------------------------------
  int WriteData(uint32_t id, uint32_t number, const void* data, int32_t size, int32_t dataVersion);
  int DeleteResource(uint32_t id, uint32_t number, bool mustExist);
  int DeleteAllExcept(const uint32_t* ids, int count);
  int DeleteAllOfId(uint32_t id);
  int DeleteIdRange(uint32_t id, int32_t first, int32_t last);
  int WriteRectData(uint32_t id, uint32_t number, const RECT& rect);
  int WritePlacementData(uint32_t id, uint32_t number, const WINDOWPLACEMENT& placement);
  int WriteFontData(uint32_t id, uint32_t number, const LOGFONTA& font);
  int WritePlacementData(const WINDOWPLACEMENT& placement, uint32_t id, uint32_t number,
                         int32_t dataVersion);
  int WriteFontData(const LOGFONTA& font, uint32_t id, uint32_t number, int32_t dataVersion);

  // The resources in file order, and the free blocks in file order (each one's size the whole
  // block): views valid until the store changes.
  ResourceList Index() const;
  ResourceList FreeList() const;
  uint16_t FileVersion() const;

  // Binary kind: whether every change is synced to the disk before it returns (the default),
  // so that a power cut after it returned keeps it. Without, a crash of the process still
  // loses nothing; a power cut may lose the latest changes or leave them half made.
  void SetSyncWrites(bool sync);

  // What the journal beside a binary store file holds (res::detail::Journal::Found).
  enum class JournalState { kNone, kForeign, kTorn, kStale, kComplete, kPending };
  // Looks at the journal of the binary store file fileName without changing anything; kNone
  // also when the file cannot be opened.
  static JournalState InspectJournal(const std::string& fileName);
  // What opening a binary store found and did besides loading its blocks.
  struct OpenReport {
    // The change a crash left half done: played back, or read through (a read-only store
    // that may not write the file reads it as it was before that change).
    bool journalPlayedBack = false;
    bool journalReadThrough = false;
    // A journal that was not played: torn (the crash came while it was written), stale,
    // or whose change had reached the file whole; cleared when the store may write.
    bool journalDiscarded = false;
    // The journal was of the layout earlier builds wrote, which names its store by inode
    // number alone (no birth time): it was judged on that alone.
    bool journalOldLayout = false;
    // A block cut short at the end of the file (a file written by an older build killed
    // while it appended): its position and length; 0 bytes when there is none. Treated as
    // free space by a store that may write, left out by one that may not.
    uint64_t tornTailAt = 0;
    uint64_t tornTailBytes = 0;
  };
  const OpenReport& GetOpenReport() const;

 private:
  // What the front shares with the store of its kind.
  struct State {
    std::string path;
    int16_t error = 0;
    bool isOpen = false;
    bool isTemp = false;
    bool readOnly = false;
  };
  friend class res::detail::BinaryStore;
  friend class res::detail::XmlStore;

  void CloseStore(bool report, int& result);

  const bool m_isXml;
  State m_state;
  bool m_deleteOnClose = false;
  bool m_closed = false;
  std::unique_ptr<res::detail::BinaryStore> m_binary;  // the binary kind's store
  std::unique_ptr<res::detail::XmlStore> m_xml;        // the XML kind's store
};
