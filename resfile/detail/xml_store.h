// The XML kind of the resource store, behind the CResFile front: the whole store is one
// XmlDocument whose root "QORResources" holds one child element per resource. Private to
// resfile/.
#pragma once
#ifndef CTLK470_RESFILE_INTERNALS
#error "resfile/detail/ is the store's machinery: include the headers at the top of resfile/"
#endif

#include <cstdint>
#include <string_view>

#include "resfile/res_file.h"
#include "xml/document.h"

namespace res::detail {

class XmlStore {
 public:
  // The store works on the front's shared state (error field, path, flags).
  explicit XmlStore(CResFile::State& state) : m_state(state) {}

  // Starts a new document (create) or loads and checks the file.
  void LoadOrCreate(bool create);
  // Loads and checks a file's content read by the caller (UTF-16 with its mark is converted).
  void LoadText(std::string_view text);
  // Writes the document to the store's file: 0, or -9 when it could not be written.
  int Save();
  void StopAutoSave() { m_document.SetAutoSave(false); }

  XmlElement* FindResourceElement(std::string_view name, bool create, bool clear, int32_t version);
  XmlElement* AddResourceElement(std::string_view name, int32_t version);
  int RemoveAll();
  int CopyTo(XmlStore& destination);
  void Compact() { m_document.Compact(); }
  XmlDocument& Document() { return m_document; }

 private:
  // Checks the loaded document: an unreadable one leaves an empty store with -1, a root of
  // another name -7.
  void CheckLoaded();

  CResFile::State& m_state;
  XmlDocument m_document;
};

}  // namespace res::detail
