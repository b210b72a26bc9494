// The XML kind of the resource store: the whole store is one XmlDocument whose root
// "QORResources" holds one child element per resource. The file is read when the store opens
// and written when it closes, one node per line (see xml/writer.h):
//
//   <QORResources>
//   	<Conds Count="0"/>
//   </QORResources>
#include "resfile/detail/xml_store.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/utf.h"

namespace res::detail {
namespace {

std::unique_ptr<XmlElement> NewRoot() {
  return std::make_unique<XmlElement>(nullptr, CResFile::kXmlRootName);
}

}  // namespace

void XmlStore::LoadOrCreate(bool create) {
  if (create) {
    m_state.isOpen = true;
    try {
      m_document.SetRoot(NewRoot());
    } catch (const std::exception&) {
      m_state.error = kResNotResourceFile;
    }
  } else {
    m_document.Load(m_state.path, kLoadFile);
    CheckLoaded();
  }
  if (!m_state.isOpen || m_state.readOnly) m_document.SetAutoSave(false);
}

void XmlStore::LoadText(std::string_view text) {
  bool littleEndian = text.substr(0, 2) == "\xFF\xFE";
  if (littleEndian || text.substr(0, 2) == "\xFE\xFF") {
    // As a file load reads it: UTF-16 up to its first zero unit.
    std::u16string wide;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
      unsigned first = static_cast<unsigned char>(text[i]);
      unsigned second = static_cast<unsigned char>(text[i + 1]);
      char16_t unit =
          static_cast<char16_t>(littleEndian ? first | (second << 8) : (first << 8) | second);
      if (unit == 0) break;
      wide += unit;
    }
    m_document.Load(platform::Utf8FromWide(wide), kLoadText);
  } else {
    // As a file load reads it: a declared 8-bit encoding converted to UTF-8.
    m_document.Load(XmlTextFromFileBytes(std::string(text)), kLoadText);
  }
  CheckLoaded();
  m_document.SetAutoSave(false);
}

void XmlStore::CheckLoaded() {
  if (m_document.GetStatus() > kXmlRepaired || !m_document.IsValid()) {
    m_state.path.clear();
    m_document.SetRoot(NewRoot());
    m_state.error = kResNotApplicable;
    return;
  }
  m_state.isOpen = true;
  try {
    std::string_view name = m_document.GetRoot()->StoredName();
    if (name.substr(0, name.find('\0')) != CResFile::kXmlRootName) {
      m_state.error = kResNotResourceFile;
      m_state.isOpen = false;
    }
  } catch (const std::exception&) {
    m_state.error = kResNotResourceFile;
  }
}

int XmlStore::Save() {
  int saved = m_document.Save(m_state.path.c_str(), true, kFileStream);
  m_document.SetAutoSave(false);
  return saved ? kResOk : kResFileError;
}

XmlElement* XmlStore::FindResourceElement(std::string_view name, bool create, bool clear,
                                          int32_t version) {
  try {
    XmlElement* root = m_document.GetRoot();
    XmlElement* element = root ? root->FindChild(name) : nullptr;
    if (element && clear) {
      if (m_state.readOnly) {
        m_state.error = kResReadOnly;
        return nullptr;
      }
      element->ClearChildren();
      element->ClearAttributes();
      element->ClearComments();
      element->ClearContents();
      element->ClearCDatas();
      element->WriteVersion(version);
    } else if (!element && create) {
      if (m_state.readOnly) {
        m_state.error = kResReadOnly;
        return nullptr;
      }
      element = AddResourceElement(name, version);
    }
    m_state.error = element ? kResOk : kResNoElement;
    return element;
  } catch (const std::exception&) {
    m_state.error = kResNoElement;
    return nullptr;
  }
}

XmlElement* XmlStore::AddResourceElement(std::string_view name, int32_t version) {
  // A resource element is a versioned child of the root, made from the tag "<name />".
  XmlElement* root = m_document.GetRoot();
  return root ? root->AddVersionedChild(name, version) : nullptr;
}

int XmlStore::RemoveAll() {
  if (XmlElement* root = m_document.GetRoot()) {
    root->ClearChildren();
    root->ClearAttributes();
    root->ClearComments();
    root->ClearContents();
    root->ClearCDatas();
  }
  m_state.error = kResOk;
  return kResOk;
}

int XmlStore::CopyTo(XmlStore& destination) {
  try {
    XmlElement* from = m_document.GetRoot();
    XmlElement* to = destination.m_document.GetRoot();
    if (!from || !to) return m_state.error;
    // Every clone is made before the destination loses anything: a destination that is this
    // store (or shares children with it by name) would otherwise remove the very child that
    // is to be cloned next.
    std::vector<std::unique_ptr<XmlElement>> clones;
    for (int32_t i = from->GetChildCount(); i-- > 0;) {
      if (XmlElement* child = from->GetChild(i)) clones.push_back(child->Clone(nullptr));
    }
    for (std::unique_ptr<XmlElement>& clone : clones) {
      int32_t existing = to->FindChildIndex(clone->GetName());
      if (existing >= 0) to->RemoveChild(existing);
      to->AddChild(std::move(clone));
    }
  } catch (const std::exception&) {
    m_state.error = kResNoElement;
  }
  return m_state.error;
}

}  // namespace res::detail
