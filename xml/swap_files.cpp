// Swap files: a child subtree written to "<index path>.xmltmp" in the current folder and its
// slot emptied until the child is needed again.
#include <cstdio>

#include "platform/file.h"
#include "platform/paths.h"
#include "xml/document.h"
#include "xml/element.h"

std::string XmlElement::GetIndexPath() const {
  // Built from the element up; each step prepends "index-".
  std::string path;
  const XmlElement* e = this;
  while (e->m_parent) {
    std::string step = std::to_string(e->m_parent->IndexOfChild(e)) + "-";
    path.insert(0, step);
    e = e->m_parent;
  }
  return path;
}

std::string XmlElement::SwapFileName(int32_t index) const {
  std::string path = GetIndexPath();
  std::string slot = std::to_string(static_cast<uint32_t>(index));
  if (path.empty()) return slot + ".xmltmp";
  path.pop_back();  // the last '-'
  return path + "-" + slot + ".xmltmp";
}

bool XmlElement::SwapOutChild(int32_t index) {
  if (index < 0 || index >= GetChildCount()) return false;
  auto& slot = m_children.Items()[static_cast<size_t>(index)];
  if (!slot) return true;
  slot->SwapInAll();
  std::string name = SwapFileName(index);
  if (platform::FileStatusExists(name)) return false;
  std::string bytes;
  slot->Export(bytes, true, true, kFileStream);
  if (!platform::CreateNewFile(name, bytes)) return false;
  slot.reset();
  return true;
}

bool XmlElement::SwapInChild(int32_t index) {
  if (index < 0 || index >= GetChildCount()) return false;
  auto& slot = m_children.Items()[static_cast<size_t>(index)];
  if (slot) return true;
  std::string name = SwapFileName(index);
  if (!platform::FileStatusExists(name)) return false;
  XmlDocument temporary;
  temporary.Load(name, kLoadFile);
  if (temporary.GetStatus() == kXmlUnclosed || !temporary.GetRoot()) return false;
  std::unique_ptr<XmlElement> child = temporary.DetachRoot();
  child->m_parent = this;
  m_children.Items()[static_cast<size_t>(index)] = std::move(child);
  platform::DeleteFile(name);
  return true;
}

void XmlElement::SwapInAll() {
  auto& slots = m_children.Items();
  for (size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i]) SwapInChild(static_cast<int32_t>(i));
  }
}

bool XmlElement::DeleteSwapFile(int32_t index) {
  return platform::DeleteFile(SwapFileName(index));
}
