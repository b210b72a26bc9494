// The XML kind of CResFile: the whole store is one XmlDocument whose root "QORResources"
// holds one child element per resource. The file is read when the store opens and written
// when it closes, one node per line (see xml/writer.h):
//
//   <QORResources>
//   	<Conds Count="0"/>
//   </QORResources>
#include <cstring>
#include <new>

#include "resfile/res_file.h"

using namespace res;

namespace {

std::unique_ptr<XmlElement> NewRoot() {
  return std::make_unique<XmlElement>(nullptr, CResFile::kXmlRootName);
}

}  // namespace

void CResFile::LoadOrCreateXml(bool create) {
  if (create) {
    m_isOpen = true;
    try {
      m_document.SetRoot(NewRoot());
    } catch (const std::exception&) {
      m_error = kResNotResourceFile;
    }
  } else {
    m_document.Load(m_path, kLoadFile);
    if (m_document.GetStatus() > kXmlRepaired || !m_document.IsValid()) {
      m_path.clear();
      m_document.SetRoot(NewRoot());
      m_error = kResNotApplicable;
    } else {
      m_isOpen = true;
      try {
        if (std::strcmp(m_document.GetRoot()->StoredName().c_str(), kXmlRootName) != 0) {
          m_error = kResNotResourceFile;
          m_isOpen = false;
        }
      } catch (const std::exception&) {
        m_error = kResNotResourceFile;
      }
    }
  }
  if (!m_isOpen || m_readOnly) m_document.SetAutoSave(false);
}

int CResFile::SaveXml() {
  int saved = m_document.Save(m_path.c_str(), true, kFileStream);
  m_document.SetAutoSave(false);
  return saved ? kResOk : kResFileError;
}

XmlElement* CResFile::FindResourceElement(std::string_view name, bool create, bool clear,
                                          int32_t version) {
  if (!m_isXml) {
    m_error = kResNotApplicable;
    return nullptr;
  }
  try {
    XmlElement* root = m_document.GetRoot();
    XmlElement* element = root ? root->FindChild(name) : nullptr;
    if (element && clear) {
      if (m_readOnly) {
        m_error = kResReadOnly;
        return nullptr;
      }
      element->ClearChildren();
      element->ClearAttributes();
      element->ClearComments();
      element->ClearContents();
      element->ClearCDatas();
      element->WriteVersion(version);
    } else if (!element && create) {
      if (m_readOnly) {
        m_error = kResReadOnly;
        return nullptr;
      }
      element = AddResourceElement(name, version);
    }
    m_error = element ? kResOk : kResNoElement;
    return element;
  } catch (const std::exception&) {
    m_error = kResNoElement;
    return nullptr;
  }
}

XmlElement* CResFile::AddResourceElement(std::string_view name, int32_t version) {
  // A resource element is a versioned child of the root, made from the tag "<name />".
  XmlElement* root = m_document.GetRoot();
  return root ? root->AddVersionedChild(name, version) : nullptr;
}

int CResFile::RemoveAll() {
  if (!m_isXml) {
    m_error = kResOk;
    try {
      DropReadWindow();
      m_file.SetLength(280);
      m_fileLength = 280;
      m_lastOrdinal = -1;
      m_index.clear();
      m_freeList.clear();
      ClearLookups();
    } catch (const std::exception&) {
      m_error = kResFileError;
    }
    return m_error;
  }
  if (XmlElement* root = m_document.GetRoot()) {
    root->ClearChildren();
    root->ClearAttributes();
    root->ClearComments();
    root->ClearContents();
    root->ClearCDatas();
  }
  m_error = kResOk;
  return kResOk;
}
