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
    if (m_document.GetStatus() > kXmlRepaired || !m_document.IsValid()) {
      m_state.path.clear();
      m_document.SetRoot(NewRoot());
      m_state.error = kResNotApplicable;
    } else {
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
  }
  if (!m_state.isOpen || m_state.readOnly) m_document.SetAutoSave(false);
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
