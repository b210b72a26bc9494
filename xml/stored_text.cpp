#include "xml/stored_text.h"

#include <new>

namespace xml_detail {

void StoredText::Assign(std::string_view text) {
  if (text.empty()) {
    Free();
    m_data = "";
    m_word &= kMark;
    return;
  }
  // The new copy is made before the old storage goes: text may be a view of it.
  size_t size = text.size();
  char* block = static_cast<char*>(::operator new(sizeof(size_t) + size + 1));
  std::memcpy(block, &size, sizeof size);
  std::memcpy(block + sizeof(size_t), text.data(), size);
  block[sizeof(size_t) + size] = '\0';
  Free();
  m_data = block + sizeof(size_t);
  m_word = (m_word & kMark) | kOwned;
}

void StoredText::FreeOwned() {
  ::operator delete(const_cast<char*>(m_data) - sizeof(size_t));
  m_data = "";
  m_word &= kMark;
}

}  // namespace xml_detail
