// Swap files: a child subtree written to "<index path>.xmltmp" in the current folder and its
// slot emptied until the child is needed again.
#include <cstdio>

#include "platform/file.h"
#include "platform/paths.h"
#include "xml/detail/node_vector.h"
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

size_t XmlElement::EmptySlotsBefore(int32_t index) const {
  const auto& slots = m_children.Items();
  size_t empty = 0;
  for (int32_t i = 0; i < index && static_cast<size_t>(i) < slots.size(); ++i) {
    if (!slots[static_cast<size_t>(i)]) ++empty;
  }
  return empty;
}

const std::string* XmlElement::RecordedSwapFile(int32_t index) const {
  if (index < 0 || index >= GetChildCount() || m_children[static_cast<size_t>(index)]) {
    return nullptr;
  }
  size_t n = EmptySlotsBefore(index);
  const std::vector<std::string>* files = SwapFiles();
  // An empty name: the slot's file was deleted, the slot stays empty.
  return files && n < files->size() && !(*files)[n].empty() ? &(*files)[n] : nullptr;
}

std::string XmlElement::SwapFileName(int32_t index) const {
  if (const std::string* recorded = RecordedSwapFile(index)) return *recorded;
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
  std::vector<std::string>& files = MakeSwapFiles();
  size_t n = EmptySlotsBefore(index);
  try {
    files.insert(files.begin() + static_cast<std::ptrdiff_t>(n), name);
  } catch (const std::bad_alloc&) {
    platform::DeleteFile(name);
    throw;
  }
  DisposeChild(index, std::move(slot));
  return true;
}

bool XmlElement::SwapInChild(int32_t index) {
  if (index < 0 || index >= GetChildCount()) return false;
  auto& slot = m_children.Items()[static_cast<size_t>(index)];
  if (slot) return true;
  const std::string* recorded = RecordedSwapFile(index);
  if (!recorded) return false;
  std::string name = *recorded;
  if (!platform::FileStatusExists(name)) return false;
  XmlDocument temporary;
  temporary.Load(name, kLoadFile);
  if (temporary.GetStatus() == kXmlUnclosed || !temporary.GetRoot()) return false;
  std::unique_ptr<XmlElement> child = temporary.DetachRoot();
  child->m_parent = this;
  std::vector<std::string>& files = MakeSwapFiles();
  files.erase(files.begin() + static_cast<std::ptrdiff_t>(EmptySlotsBefore(index)));
  m_children.Items()[static_cast<size_t>(index)] = std::move(child);
  platform::DeleteFile(name);
  return true;
}

void XmlElement::SwapInAll() {
  if (!SwapFiles() || SwapFiles()->empty()) return;
  auto& slots = m_children.Items();
  for (size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i]) SwapInChild(static_cast<int32_t>(i));
  }
}

bool XmlElement::DeleteSwapFile(int32_t index) {
  const std::string* recorded = RecordedSwapFile(index);
  if (!recorded) return false;
  bool deleted = platform::DeleteFile(*recorded);
  // The slot stays empty and keeps its place among the records (with no file now), so that
  // every later empty slot still finds its own file.
  MakeSwapFiles()[EmptySlotsBefore(index)].clear();
  return deleted;
}

void XmlElement::ForgetEmptySlot(int32_t index) {
  if (index < 0 || index >= GetChildCount() || m_children[static_cast<size_t>(index)]) return;
  size_t n = EmptySlotsBefore(index);
  auto* files = m_extras && m_extras->rare ? &m_extras->rare->swapFiles : nullptr;
  if (!files || n >= files->size()) return;
  if (!(*files)[n].empty()) platform::DeleteFile((*files)[n]);
  files->erase(files->begin() + static_cast<std::ptrdiff_t>(n));
}
