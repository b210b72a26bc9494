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

  const CBlkList& Index() const;
  const CBlkList& FreeList() const;
  uint16_t FileVersion() const;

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
