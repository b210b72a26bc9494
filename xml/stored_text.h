// The stored form of a name, value or text in the tree: either a view into the text a document
// was loaded from (the document keeps that text for as long as the node is in its tree), or a
// copy the node owns. A loaded node refers into the text until it is changed; a node that
// leaves its document's tree takes copies first (XmlElement::OwnTexts).
//
// Twelve bytes: the data pointer and one word with the length of a view, a flag for an owned
// copy (whose length is kept in front of its bytes, so any length fits) and one flag the
// record holding the text may use for itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace xml_detail {

// Passed to the constructors that may refer into the document's text: only the document's load
// uses them.
struct ReferToText {};

class __attribute__((packed, aligned(4))) StoredText {
 public:
  StoredText() = default;
  StoredText(const StoredText& other) { Assign(other.View()); }
  StoredText& operator=(const StoredText& other) {
    if (this != &other) Assign(other.View());
    return *this;
  }
  ~StoredText() { Free(); }

  std::string_view View() const {
    if (m_word & kOwned) {
      size_t size;
      std::memcpy(&size, m_data - sizeof(size_t), sizeof size);
      return {m_data, size};
    }
    return {m_data, m_word & kSizeMask};
  }
  size_t Size() const { return View().size(); }
  bool Empty() const { return Size() == 0; }

  // Stores a copy of text (an empty text takes no memory).
  void Assign(std::string_view text);
  // Refers to text, which must outlive this record; a text too long for the word is copied.
  void Refer(std::string_view text) {
    if (text.size() > kSizeMask) {
      Assign(text);
      return;
    }
    Free();
    m_data = text.data();
    m_word = (m_word & kMark) | static_cast<uint32_t>(text.size());
  }
  // A view becomes a copy of its own; a copy stays as it is.
  void Own() {
    if (!(m_word & kOwned) && (m_word & kSizeMask) != 0) Assign(View());
  }
  bool IsView() const { return !(m_word & kOwned) && (m_word & kSizeMask) != 0; }

  // The holder's flag, kept beside the length.
  bool Mark() const { return (m_word & kMark) != 0; }
  void SetMark(bool flag) { m_word = flag ? (m_word | kMark) : (m_word & ~kMark); }

 private:
  static constexpr uint32_t kOwned = 1u << 31;
  static constexpr uint32_t kMark = 1u << 30;
  static constexpr uint32_t kSizeMask = kMark - 1;

  void Free() {
    if (m_word & kOwned) FreeOwned();
  }
  void FreeOwned();

  const char* m_data = "";
  uint32_t m_word = 0;
};
static_assert(sizeof(StoredText) == 12);

inline bool operator==(const StoredText& a, const StoredText& b) { return a.View() == b.View(); }
inline bool operator==(const StoredText& a, std::string_view b) { return a.View() == b; }

}  // namespace xml_detail
