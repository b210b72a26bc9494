#include "xml/detail/stored_text.h"

#include "xml/detail/node_arena.h"

#include <cstring>
#include <new>

namespace xml_layout {

StoredText::StoredText(const StoredText& other) : TextPointer() {
  xml_detail::TextRecords::Assign(*this, other.View());
}

StoredText& StoredText::operator=(const StoredText& other) {
  if (this != &other) xml_detail::TextRecords::Assign(*this, other.View());
  return *this;
}

void StoredText::FreeOwned() {
  ::operator delete(const_cast<char*>(m_data) - sizeof(size_t));
  PointAtNothing();
}

NameValueText::NameValueText(const NameValueText& other) : TextPointer() {
  xml_detail::TextRecords::Assign(*this, other.Name(), other.Value());
}

NameValueText& NameValueText::operator=(const NameValueText& other) {
  if (this != &other) xml_detail::TextRecords::Assign(*this, other.Name(), other.Value());
  return *this;
}

void NameValueText::FreeOwned() {
  ::operator delete(const_cast<char*>(m_data) - 2 * sizeof(size_t) - Name().size());
  PointAtNothing();
  m_nameWord = 0;
}

}  // namespace xml_layout

namespace xml_detail {

void TextRecords::Assign(StoredText& record, std::string_view text) {
  NoteOwnMemory(&record);
  if (text.empty()) {
    Free(record);
    record.PointAtNothing();
    return;
  }
  // The new copy is made before the old storage goes: text may be a view of it.
  size_t size = text.size();
  char* block = static_cast<char*>(::operator new(sizeof(size_t) + size + 1));
  std::memcpy(block, &size, sizeof size);
  std::memcpy(block + sizeof(size_t), text.data(), size);
  block[sizeof(size_t) + size] = '\0';
  Free(record);
  record.PointAt(block + sizeof(size_t), 0, true);
}

void TextRecords::Assign(NameValueText& record, std::string_view name, std::string_view value) {
  NoteOwnMemory(&record);
  // The new block is made before the old one goes: name or value may be views of it.
  const size_t nameLength = name.size(), valueLength = value.size();
  char* block =
      static_cast<char*>(::operator new(nameLength + 2 * sizeof(size_t) + valueLength + 1));
  if (nameLength) std::memcpy(block, name.data(), nameLength);
  std::memcpy(block + nameLength, &nameLength, sizeof nameLength);
  std::memcpy(block + nameLength + sizeof(size_t), &valueLength, sizeof valueLength);
  char* valueStart = block + nameLength + 2 * sizeof(size_t);
  if (valueLength) std::memcpy(valueStart, value.data(), valueLength);
  valueStart[valueLength] = '\0';
  Free(record);
  record.PointAt(valueStart, 0, true);
  record.m_nameWord = 0;
}

}  // namespace xml_detail
