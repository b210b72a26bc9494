// CResFile: one open resource store, either
//   - the binary kind: a container file of blocks, each resource identified by a
//     four-character id and a 32-bit number, holding bytes with a data version
//     (layout in resfile/binary_format.h), or
//   - the XML kind: an XML file whose root element "QORResources" holds one child element
//     per resource, found by its name; values inside are the element's attributes.
//
// After construction read GetError(): non-zero means the store must not be used (but must
// still be destroyed). Most operations set the error field to 0 when they start and leave
// their code in it; the codes are in resfile/res_errors.h. Closing (Close() or the
// destructor) writes an open XML store back to its file (unless it was opened read-only) and
// closes a binary file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/file.h"
#include "platform/win_structs.h"
#include "resfile/res_errors.h"
#include "xml/document.h"

// The in-memory record of one block of a binary store.
struct RESINDEX {
  uint32_t id = 0;          // the four id bytes as stored, first character in the lowest byte
  uint32_t number = 0;
  uint64_t filePos = 0;     // offset of the block header; the ordering key
  int32_t size = 0;         // index: the data size; free list: the whole block with header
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

// The id of a four-character text such as "COND" (first character in the lowest byte).
constexpr uint32_t MakeResId(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) | (uint32_t(uint8_t(text[1])) << 8) |
         (uint32_t(uint8_t(text[2])) << 16) | (uint32_t(uint8_t(text[3])) << 24);
}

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
  virtual ~CResFile();
  CResFile(const CResFile&) = delete;
  CResFile& operator=(const CResFile&) = delete;

  int16_t GetError() const { return m_error; }
  bool IsXml() const { return m_isXml; }
  bool IsOpen() const { return m_isOpen; }
  bool IsReadOnly() const { return m_readOnly; }
  const std::string& GetPath() const { return m_path; }
  void SetDeleteOnClose(bool flag) { m_deleteOnClose = flag; }

  // Closes the store now: an open XML store is saved (atomically) unless read-only, temporary
  // or marked for deletion; a binary file is closed; a temporary or marked file is deleted. Returns 0,
  // or -9 when the XML file could not be written (the old file is then left as it was).
  // Later calls, and the destructor, do nothing more.
  int Close();

  int Compact();
  int RemoveAll();
  // Copies every resource into a store of the same kind (-1 otherwise). skipIds: binary kind,
  // ids not to copy, ended by 0 (or nullptr).
  int CopyTo(CResFile& destination, const uint32_t* skipIds = nullptr);

  // --- XML kind -------------------------------------------------------------------------
  // The element of the named resource; with create it is made when missing, with clear it is
  // emptied and given the version. None with -8 when missing, -4 for changes on a read-only
  // store, -1 on a binary store.
  XmlElement* FindResourceElement(std::string_view name, bool create, bool clear,
                                  int32_t version);
  XmlElement* AddResourceElement(std::string_view name, int32_t version);
  XmlDocument& Document() { return m_document; }

  // --- Binary kind: reading -------------------------------------------------------------------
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
  int WriteData(uint32_t id, uint32_t number, const void* data, int32_t size,
                int32_t dataVersion);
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

  const CBlkList& Index() const { return m_index; }
  const CBlkList& FreeList() const { return m_freeList; }
  uint16_t FileVersion() const;

  // The binary block header in its 32-byte form.
  struct BlockHeader {
    uint32_t id = 0;
    uint32_t number = 0;
    uint32_t headerSize = 32;
    uint32_t dataSize = 0;
    uint32_t free = 0;
    int32_t dataVersion = 0;
  };

 private:
  void OpenBinary(bool create, bool anyName);
  void LoadOrCreateXml(bool create);
  int SaveXml();
  void CloseStore(bool report, int& result);

  int ParseBlockHeader(const unsigned char* bytes, size_t available, BlockHeader& header) const;
  static bool NextBlock(uint64_t filePos, const BlockHeader& header, uint64_t fileLength,
                        uint64_t& next);
  int ReadBlockHeader(uint64_t filePos, BlockHeader& header);
  int ReadEntryData(const RESINDEX& entry, void* buffer, int32_t size);
  uint64_t FindNextOfId(uint32_t id, uint64_t after, uint32_t& number);
  int LoadIndex();
  int AddIndexEntry(const BlockHeader& header, uint64_t filePos);
  int AddFreeBlock(const BlockHeader& header, uint64_t filePos);
  int WriteBlockHeader(uint64_t filePos, const BlockHeader& header);
  int WriteShortBlockHeader(uint64_t filePos, const BlockHeader& header);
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

  bool m_isXml;
  std::string m_path;
  bool m_isOpen = false;
  bool m_isTemp = false;
  bool m_deleteOnClose = false;
  int16_t m_error = 0;
  bool m_readOnly;
  platform::File m_file;
  unsigned char m_header[280] = {};
  CBlkList m_index;
  CBlkList m_freeList;
  XmlDocument m_document;
  bool m_closed = false;
  uint64_t m_fileLength = 0;                 // the binary file's length, kept in step
  std::vector<unsigned char> m_ioBuffer;     // block header and data of one write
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
  struct FilePositions {
    static constexpr uint64_t kNone = ~uint64_t{0};
    uint64_t head = kNone;       // the first in file order
    std::vector<uint64_t> rest;  // any further ones, ascending (rare: duplicates)
    void Insert(uint64_t position);
    void Erase(uint64_t position);
    bool Empty() const { return head == kNone; }
  };
  static uint64_t Key(uint32_t id, uint32_t number) { return (uint64_t{id} << 32) | number; }
  void ClearLookups();
  std::unordered_map<uint64_t, FilePositions> m_byKey;
  std::map<uint32_t, std::set<uint64_t>> m_byId;
  bool m_byIdValid = false;
};
