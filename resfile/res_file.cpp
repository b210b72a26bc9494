// CResFile, the front: the two constructors, closing, and each operation handed to the store
// of its kind (or answered as the table in res_file.h says for the other kind).
#include "resfile/res_file.h"

#include <cstring>
#include <new>

#include "platform/exceptions.h"
#include "platform/paths.h"
#include "platform/side_file.h"
#include "resfile/detail/binary_store.h"
#include "resfile/detail/xml_store.h"

using namespace res;

void CBlkList::InsertOrReplace(const RESINDEX& entry) {
  auto it = find(entry);
  if (it != end()) erase(it);
  insert(entry);
}

// --- Opening and closing --------------------------------------------------------------------

namespace {

// Earlier builds kept a cache of a binary store's lists beside it, NAME.idx, whose first bytes
// are these. Nothing reads it now. A store opened for writing removes it, but only when it is
// a regular file of its own (one name, no link, owned by the store's owner or by this user)
// that carries this magic: a link, a FIFO or any other file under that name is left alone.
constexpr unsigned char kLeftoverIndexMagic[16] = {'Q', 'O', 'R', 'S', 't', 'o', 'r', 'e',
                                                   'I', 'n', 'd', 'e', 'x', 0,   0,   0};

void RemoveLeftoverIndex(const std::string& storePath, platform::File& store) {
  const std::string path = storePath + ".idx";
  platform::File side;
  platform::FileStamp stamp;
  if (platform::OpenSideFile(path, store, side, stamp) != 0) return;
  unsigned char magic[sizeof kLeftoverIndexMagic];
  try {
    if (side.ReadAt(0, magic, sizeof magic) != sizeof magic) return;
  } catch (const platform::FileException&) {
    return;
  }
  side.Close();
  if (std::memcmp(magic, kLeftoverIndexMagic, sizeof magic) == 0) {
    platform::RemoveSideFile(path, false);
  }
}

}  // namespace

CResFile::CResFile(const char* path, bool create, const char* type, bool anyName,
                   bool createIfMissing, bool readOnly)
    : m_isXml(false), m_binary(std::make_unique<detail::BinaryStore>(m_state)) {
  m_state.readOnly = readOnly;
  std::string fileName;
  if (path) {
    platform::PathParts parts = platform::SplitPath(path);
    fileName = parts.drive + parts.folder + parts.baseName + "." + (type ? type : kDefaultType);
    if (!create && !platform::FileStatusExists(fileName)) {
      if (createIfMissing) create = true;
      else m_state.error = kResNotApplicable;
    } else if (!create && createIfMissing && !readOnly) {
      // An empty file where the store should be (an earlier build killed while it made the
      // store, before its header was written) holds nothing: the store is made there.
      const platform::FileProbe probe = platform::ProbeFile(fileName);
      if (probe.kind == platform::FileKind::kRegular && probe.size == 0) create = true;
    }
  } else {
    fileName = platform::MakeTempFile(kTempPrefix);
    if (fileName.empty()) {
      m_state.error = kResNotApplicable;
    } else {
      m_state.isTemp = true;
      create = true;
    }
  }
  if (m_state.error != kResOk) return;

  if (create && !m_state.isTemp) {
    // A store made whole or not at all, under its final name only once its header is on disk.
    m_binary->Create(fileName);
    if (m_state.error == kResOk) RemoveLeftoverIndex(fileName, m_binary->File());
    return;
  }
  platform::File& file = m_binary->File();
  if (!create && m_state.readOnly) detail::BinaryStore::RecoverBeforeReadOnlyOpen(fileName);
  int openError;
  if (create) {
    openError = file.Open(fileName, platform::File::Mode::kCreateReadWrite);
  } else if (m_state.readOnly) {
    openError = file.Open(fileName, platform::File::Mode::kRead);
  } else {
    openError = file.Open(fileName, platform::File::Mode::kReadWrite);
    if (openError != 0) {
      m_state.readOnly = true;
      openError = file.Open(fileName, platform::File::Mode::kRead);
    }
  }
  if (openError != 0) {
    m_state.error = kResNotApplicable;
    return;
  }
  m_state.isOpen = true;
  m_state.path = fileName;
  m_binary->Open(create, anyName);
  if (m_state.error == kResOk && !m_state.readOnly && !m_state.isTemp) {
    RemoveLeftoverIndex(fileName, file);
  }
}

CResFile::CResFile(const std::string& path, bool create, bool createIfMissing, bool readOnly)
    : m_isXml(true), m_xml(std::make_unique<detail::XmlStore>(m_state)) {
  m_state.readOnly = readOnly;
  if (!path.empty()) {
    if (create || platform::FileStatusExists(path)) {
      m_state.path = path;
    } else if (createIfMissing) {
      create = true;
      m_state.path = path;
    } else {
      m_state.error = kResNotApplicable;
    }
  } else {
    m_state.path = platform::MakeTempFile(kTempPrefix);
    if (m_state.path.empty()) {
      m_state.error = kResNotApplicable;
    } else {
      m_state.isTemp = true;
      create = true;
    }
  }
  if (m_state.error == kResOk) m_xml->LoadOrCreate(create);
}

CResFile::CResFile(const std::string& path, std::string_view content)
    : m_isXml(true), m_xml(std::make_unique<detail::XmlStore>(m_state)) {
  m_state.readOnly = true;
  m_state.path = path;
  m_xml->LoadText(content);
}

CResFile::~CResFile() {
  int ignored = 0;
  try {
    CloseStore(false, ignored);
  } catch (const std::exception&) {
    // A destructor must not throw; the file is then left as it was (saves are atomic).
  }
}

int CResFile::Close() {
  int result = kResOk;
  CloseStore(true, result);
  return result;
}

void CResFile::CloseStore(bool report, int& result) {
  if (m_closed) return;
  m_closed = true;
  if (m_isXml) {
    // A read-only store is never written back: reading a file leaves it as it was.
    if (m_state.isOpen && !m_state.isTemp && !m_deleteOnClose && !m_state.readOnly) {
      result = m_xml->Save();
      if (report && result != kResOk) m_state.error = static_cast<int16_t>(result);
    }
    m_xml->StopAutoSave();
  } else {
    m_binary->Close();
  }
  if (m_state.isOpen && (m_state.isTemp || m_deleteOnClose)) platform::DeleteFile(m_state.path);
  m_state.isOpen = false;
}

// --- Both kinds -----------------------------------------------------------------------------

int CResFile::Compact() {
  if (m_isXml) {
    m_xml->Compact();
    return kResOk;
  }
  return m_binary->Compact();
}

int CResFile::RemoveAll() { return m_isXml ? m_xml->RemoveAll() : m_binary->RemoveAll(); }

int CResFile::CopyTo(CResFile& destination, const uint32_t* skipIds) {
  m_state.error = kResOk;
  if (destination.m_isXml != m_isXml) return kResNotApplicable;
  if (m_isXml) return m_xml->CopyTo(*destination.m_xml);
  return m_binary->CopyTo(destination, skipIds);
}

// --- XML kind -------------------------------------------------------------------------------

XmlElement* CResFile::FindResourceElement(std::string_view name, bool create, bool clear,
                                          int32_t version) {
  if (!m_isXml) {
    m_state.error = kResNotApplicable;
    return nullptr;
  }
  return m_xml->FindResourceElement(name, create, clear, version);
}

XmlElement* CResFile::AddResourceElement(std::string_view name, int32_t version) {
  return m_isXml ? m_xml->AddResourceElement(name, version) : nullptr;
}

XmlDocument& CResFile::Document() {
  // A binary store has no document of its own; it hands out an empty one made when asked.
  if (!m_xml) m_xml = std::make_unique<detail::XmlStore>(m_state);
  return m_xml->Document();
}

// --- Binary kind: reading -------------------------------------------------------------------

const RESINDEX* CResFile::FindEntry(uint32_t id, uint32_t number) {
  if (m_isXml) {
    m_state.error = kResNotApplicable;
    return nullptr;
  }
  return m_binary->FindEntry(id, number);
}

int CResFile::GetEntry(int ordinal, RESINDEX& entry) {
  return m_isXml ? kResNotApplicable : m_binary->GetEntry(ordinal, entry);
}

int CResFile::FindFirst(uint32_t id, uint32_t& number) {
  return m_isXml ? m_state.error = kResBinaryOnly : m_binary->FindFirst(id, number);
}

int CResFile::FindNext(uint32_t id, uint32_t& number) {
  return m_isXml ? m_state.error = kResBinaryOnly : m_binary->FindNext(id, number);
}

int CResFile::ReadData(uint32_t id, uint32_t number, void* buffer, int32_t size) {
  return m_isXml ? kResNotApplicable : m_binary->ReadData(id, number, buffer, size);
}

int CResFile::ReadDataAt(int ordinal, void* buffer, int32_t size) {
  return m_isXml ? kResNotApplicable : m_binary->ReadDataAt(ordinal, buffer, size);
}

int CResFile::GetDataSize(uint32_t id, uint32_t number, int32_t& size) {
  return m_isXml ? kResNotApplicable : m_binary->GetDataSize(id, number, size);
}

int CResFile::GetDataSizeAt(int ordinal, int32_t& size) {
  return m_isXml ? kResNotApplicable : m_binary->GetDataSizeAt(ordinal, size);
}

int32_t CResFile::GetDataVersion(uint32_t id, uint32_t number) {
  return m_isXml ? m_state.error = kResNotFound : m_binary->GetDataVersion(id, number);
}

int32_t CResFile::GetDataVersionAt(int ordinal) {
  return m_isXml ? kResNotApplicable : m_binary->GetDataVersionAt(ordinal);
}

bool CResFile::Exists(uint32_t id, uint32_t number) {
  return !m_isXml && m_binary->FindEntry(id, number) != nullptr;
}

int CResFile::DumpIndex(const std::string& textPath) {
  return m_isXml ? m_state.error : m_binary->DumpIndex(textPath);
}

ResourceList CResFile::Index() const { return m_isXml ? ResourceList(nullptr) : m_binary->Index(); }

ResourceList CResFile::FreeList() const {
  return m_isXml ? ResourceList(nullptr) : m_binary->FreeList();
}

uint16_t CResFile::FileVersion() const { return m_isXml ? 0 : m_binary->FileVersion(); }

void CResFile::SetSyncWrites(bool sync) {
  if (m_binary) m_binary->SetSyncWrites(sync);
}

const CResFile::OpenReport& CResFile::GetOpenReport() const {
  static const OpenReport kNone;
  return m_isXml ? kNone : m_binary->Report();
}

CResFile::JournalState CResFile::InspectJournal(const std::string& fileName) {
  platform::File store;
  if (store.Open(fileName, platform::File::Mode::kRead) != 0) return JournalState::kNone;
  detail::Journal::Record record;
  switch (detail::Journal::Inspect(fileName, store, record)) {
    case detail::Journal::Found::kNone:
      return JournalState::kNone;
    case detail::Journal::Found::kForeign:
      return JournalState::kForeign;
    case detail::Journal::Found::kTorn:
      return JournalState::kTorn;
    case detail::Journal::Found::kStale:
      return JournalState::kStale;
    case detail::Journal::Found::kComplete:
      return JournalState::kComplete;
    case detail::Journal::Found::kPending:
      return JournalState::kPending;
  }
  return JournalState::kNone;
}

// --- Binary kind: writing -------------------------------------------------------------------

int CResFile::WriteData(uint32_t id, uint32_t number, const void* data, int32_t size,
                        int32_t dataVersion) {
  return m_isXml ? kResNotApplicable : m_binary->WriteData(id, number, data, size, dataVersion);
}

int CResFile::DeleteResource(uint32_t id, uint32_t number, bool mustExist) {
  return m_isXml ? m_state.error = kResNotFound : m_binary->DeleteResource(id, number, mustExist);
}

int CResFile::DeleteAllExcept(const uint32_t* ids, int count) {
  return m_isXml ? m_state.error = kResBadOrdinal : m_binary->DeleteAllExcept(ids, count);
}

int CResFile::DeleteAllOfId(uint32_t id) {
  return m_isXml ? kResBinaryOnly : m_binary->DeleteAllOfId(id);
}

int CResFile::DeleteIdRange(uint32_t id, int32_t first, int32_t last) {
  return m_isXml ? kResBinaryOnly : m_binary->DeleteIdRange(id, first, last);
}

// --- Binary kind: records stored as values --------------------------------------------------

namespace {

constexpr int32_t kTypedDataVersion = 1;

// A plain read of a record's stored bytes, decoded only when the read succeeded.
template <size_t kSize, typename Record, typename Decode>
int ReadRecordData(CResFile& store, uint32_t id, uint32_t number, Record& record, Decode decode) {
  if (store.IsXml()) return kResNotFound;
  unsigned char bytes[kSize];
  int code = store.ReadData(id, number, bytes, static_cast<int32_t>(kSize));
  if (code == kResOk) decode(bytes, record);
  return code;
}

// Writes a record's stored bytes as one resource.
template <size_t kSize, typename Record, typename Encode>
int WriteRecordData(CResFile& store, uint32_t id, uint32_t number, const Record& record,
                    Encode encode, int32_t dataVersion) {
  if (store.IsXml()) return kResNotFound;
  unsigned char bytes[kSize];
  encode(record, bytes);
  return store.WriteData(id, number, bytes, static_cast<int32_t>(kSize), dataVersion);
}

}  // namespace

int CResFile::ReadRectData(uint32_t id, uint32_t number, RECT& rect) {
  return ReadRectData(rect, id, number);
}

int CResFile::ReadPlacementData(uint32_t id, uint32_t number, WINDOWPLACEMENT& placement) {
  int code = ReadPlacementData(placement, id, number);
  placement.length = sizeof(WINDOWPLACEMENT);  // also when the read failed
  return code;
}

int CResFile::ReadFontData(uint32_t id, uint32_t number, LOGFONTA& font) {
  return ReadFontData(font, id, number);
}

int CResFile::ReadRectData(RECT& rect, uint32_t id, uint32_t number) {
  return ReadRecordData<kRectSize>(*this, id, number, rect, platform::DecodeRect);
}

int CResFile::ReadPlacementData(WINDOWPLACEMENT& placement, uint32_t id, uint32_t number) {
  return ReadRecordData<kWindowPlacementSize>(*this, id, number, placement,
                                              platform::DecodePlacement);
}

int CResFile::ReadFontData(LOGFONTA& font, uint32_t id, uint32_t number) {
  return ReadRecordData<kLogFontSize>(*this, id, number, font, platform::DecodeFont);
}

int CResFile::WriteRectData(uint32_t id, uint32_t number, const RECT& rect) {
  return WriteRecordData<kRectSize>(*this, id, number, rect, platform::EncodeRect,
                                    kTypedDataVersion);
}

int CResFile::WritePlacementData(uint32_t id, uint32_t number, const WINDOWPLACEMENT& p) {
  return WritePlacementData(p, id, number, kTypedDataVersion);
}

int CResFile::WriteFontData(uint32_t id, uint32_t number, const LOGFONTA& font) {
  return WriteFontData(font, id, number, kTypedDataVersion);
}

int CResFile::WritePlacementData(const WINDOWPLACEMENT& p, uint32_t id, uint32_t number,
                                 int32_t dataVersion) {
  return WriteRecordData<kWindowPlacementSize>(*this, id, number, p, platform::EncodePlacement,
                                               dataVersion);
}

int CResFile::WriteFontData(const LOGFONTA& font, uint32_t id, uint32_t number,
                            int32_t dataVersion) {
  return WriteRecordData<kLogFontSize>(*this, id, number, font, platform::EncodeFont, dataVersion);
}
