// CResFile: the two constructors, closing, and the operations of both kinds.
#include "resfile/res_file.h"

#include <new>

#include "platform/exceptions.h"
#include "platform/paths.h"

using namespace res;

void CBlkList::InsertOrReplace(const RESINDEX& entry) {
  auto it = find(entry);
  if (it != end()) erase(it);
  insert(entry);
}

CResFile::CResFile(const char* path, bool create, const char* type, bool anyName,
                   bool createIfMissing, bool readOnly)
    : m_isXml(false), m_readOnly(readOnly) {
  std::string fileName;
  std::string expectedName;
  if (path) {
    platform::PathParts parts = platform::SplitPath(path);
    fileName = parts.drive + parts.folder + parts.baseName + "." + (type ? type : kDefaultType);
    if (!create && !platform::FileStatusExists(fileName)) {
      if (createIfMissing) create = true;
      else m_error = kResNotApplicable;
    }
  } else {
    fileName = platform::MakeTempFile(kTempPrefix);
    if (fileName.empty()) {
      m_error = kResNotApplicable;
    } else {
      m_isTemp = true;
      create = true;
    }
  }
  if (m_error != kResOk) return;

  int openError;
  if (create) {
    openError = m_file.Open(fileName, platform::File::Mode::kCreateReadWrite);
  } else if (m_readOnly) {
    openError = m_file.Open(fileName, platform::File::Mode::kRead);
  } else {
    openError = m_file.Open(fileName, platform::File::Mode::kReadWrite);
    if (openError != 0) {
      m_readOnly = true;
      openError = m_file.Open(fileName, platform::File::Mode::kRead);
    }
  }
  if (openError != 0) {
    m_error = kResNotApplicable;
    return;
  }
  m_isOpen = true;
  m_path = fileName;
  OpenBinary(create, anyName);
}

CResFile::CResFile(const std::string& path, bool create, bool createIfMissing, bool readOnly)
    : m_isXml(true), m_readOnly(readOnly) {
  if (!path.empty()) {
    if (create || platform::FileStatusExists(path)) {
      m_path = path;
    } else if (createIfMissing) {
      create = true;
      m_path = path;
    } else {
      m_error = kResNotApplicable;
    }
  } else {
    m_path = platform::MakeTempFile(kTempPrefix);
    if (m_path.empty()) {
      m_error = kResNotApplicable;
    } else {
      m_isTemp = true;
      create = true;
    }
  }
  if (m_error == kResOk) LoadOrCreateXml(create);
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
    if (m_isOpen && !m_isTemp && !m_deleteOnClose && !m_readOnly) {
      result = SaveXml();
      if (report && result != kResOk) m_error = static_cast<int16_t>(result);
    }
    m_document.SetAutoSave(false);
  } else {
    if (m_isOpen) m_file.Close();
    m_index.clear();
    m_freeList.clear();
    ClearLookups();
  }
  if (m_isOpen && (m_isTemp || m_deleteOnClose)) platform::DeleteFile(m_path);
  m_isOpen = false;
}

int CResFile::Compact() {
  if (m_isXml) m_document.Compact();
  return kResOk;
}

int CResFile::CopyTo(CResFile& destination, const uint32_t* skipIds) {
  m_error = kResOk;
  if (destination.m_isXml != m_isXml) return kResNotApplicable;
  if (m_isXml) {
    try {
      XmlElement* from = m_document.GetRoot();
      XmlElement* to = destination.m_document.GetRoot();
      if (!from || !to) return m_error;
      for (int32_t i = from->GetChildCount(); i-- > 0;) {
        XmlElement* child = from->GetChild(i);
        if (!child) continue;
        int32_t existing = to->FindChildIndex(child->GetName());
        if (existing >= 0) to->RemoveChild(existing);
        to->AddChild(child->Clone(nullptr));
      }
    } catch (const std::exception&) {
      m_error = kResNoElement;
    }
    return m_error;
  }
  try {
    std::vector<unsigned char> buffer;
    std::vector<RESINDEX> entries(m_index.begin(), m_index.end());
    for (const RESINDEX& entry : entries) {
      if (m_error != kResOk) break;
      bool skip = false;
      for (const uint32_t* id = skipIds; id && *id != 0; ++id) {
        if (*id == entry.id) skip = true;
      }
      if (skip) continue;
      if (buffer.size() < static_cast<size_t>(entry.size)) {
        buffer.assign(static_cast<size_t>(entry.size), 0);
      }
      int code = ReadEntryData(entry, buffer.data(), entry.size);
      if (code != kResOk) {
        m_error = static_cast<int16_t>(code);
        break;
      }
      m_error = static_cast<int16_t>(destination.WriteData(entry.id, entry.number, buffer.data(),
                                                           entry.size, entry.dataVersion));
    }
  } catch (const std::exception&) {
    m_error = kResNoElement;
  }
  return m_error;
}
