// The stored form of a name, value or text in the tree: either a view into the text a document
// was loaded from (the document keeps that text for as long as the node is in its tree), or a
// copy the node owns. A loaded node refers into the text until it is changed; a node that
// leaves its document's tree takes copies first (XmlElement::OwnTexts).
//
// Twelve bytes: the data pointer and one TextWord; an owned copy keeps its length in front of
// its bytes, so any length fits.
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

// The word kept beside a stored text's pointer: the length of a view, the flag for a copy of
// its own (whose length is kept with its bytes) and a flag for the record holding the text.
struct TextWord {
  static constexpr uint32_t kOwned = 1u << 31;
  static constexpr uint32_t kMark = 1u << 30;
  static constexpr uint32_t kSizeMask = kMark - 1;
  static bool Mark(uint32_t word) { return (word & kMark) != 0; }
  static uint32_t WithMark(uint32_t word, bool flag) { return flag ? word | kMark : word & ~kMark; }
};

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
    if (text.empty() || text.size() > kSizeMask) {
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

  // The holder's flag, kept beside the length.
  bool Mark() const { return TextWord::Mark(m_word); }
  void SetMark(bool flag) { m_word = TextWord::WithMark(m_word, flag); }

 private:
  static constexpr uint32_t kOwned = TextWord::kOwned;
  static constexpr uint32_t kMark = TextWord::kMark;
  static constexpr uint32_t kSizeMask = TextWord::kSizeMask;

  void Free() {
    if (m_word & kOwned) FreeOwned();
  }
  void FreeOwned();

  const char* m_data = "";
  uint32_t m_word = 0;
};
static_assert(sizeof(StoredText) == 12);

// An attribute's stored name and value in sixteen bytes. A view points at the value in the
// loaded text and finds the name a short way before it (the name's length and its distance to
// the value in one word); a copy is one block holding both:
//   [name bytes][name length][value length][value bytes][NUL], pointed at the value bytes.
// The value's word keeps its length (views), the flag for a copy and the holder's mark.
class NameValueText {
 public:
  NameValueText() = default;
  NameValueText(const NameValueText& other) { Assign(other.Name(), other.Value()); }
  NameValueText& operator=(const NameValueText& other) {
    if (this != &other) Assign(other.Name(), other.Value());
    return *this;
  }
  ~NameValueText() { Free(); }

  std::string_view Name() const {
    if (m_valueWord & kOwned) {
      size_t length;
      std::memcpy(&length, m_value - 2 * sizeof(size_t), sizeof length);
      return {m_value - 2 * sizeof(size_t) - length, length};
    }
    return {m_value - (m_nameWord >> 16), m_nameWord & 0xFFFF};
  }
  std::string_view Value() const {
    if (m_valueWord & kOwned) {
      size_t length;
      std::memcpy(&length, m_value - sizeof(size_t), sizeof length);
      return {m_value, length};
    }
    return {m_value, m_valueWord & kSizeMask};
  }

  // Copies of both (either may be a view of this record's own storage).
  void Assign(std::string_view name, std::string_view value);
  void SetName(std::string_view name) { Assign(name, Value()); }
  void SetValue(std::string_view value) { Assign(Name(), value); }
  // Refers to name and value in a text that outlives this record; copies them when the name
  // does not stand a short way before the value.
  void Refer(std::string_view name, std::string_view value) {
    size_t back = 0;
    if (!name.empty()) {
      if (value.data() == nullptr || value.data() < name.data()) {
        Assign(name, value);
        return;
      }
      back = static_cast<size_t>(value.data() - name.data());
    }
    if (back > 0xFFFF || name.size() > back || value.size() > kSizeMask) {
      Assign(name, value);
      return;
    }
    if (value.data() == nullptr) value = std::string_view("", 0);
    Free();
    m_value = value.data();
    m_valueWord = (m_valueWord & kMark) | static_cast<uint32_t>(value.size());
    m_nameWord = static_cast<uint32_t>(back << 16 | name.size());
  }
  void Own() {
    if (!(m_valueWord & kOwned) && (m_nameWord != 0 || (m_valueWord & kSizeMask) != 0)) {
      Assign(Name(), Value());
    }
  }

  bool Mark() const { return TextWord::Mark(m_valueWord); }
  void SetMark(bool flag) { m_valueWord = TextWord::WithMark(m_valueWord, flag); }

 private:
  static constexpr uint32_t kOwned = TextWord::kOwned;
  static constexpr uint32_t kMark = TextWord::kMark;
  static constexpr uint32_t kSizeMask = TextWord::kSizeMask;

  void Free() {
    if (m_valueWord & kOwned) FreeOwned();
  }
  void FreeOwned();

  const char* m_value = "";
  uint32_t m_valueWord = 0;
  uint32_t m_nameWord = 0;
};
static_assert(sizeof(NameValueText) == 16);

}  // namespace xml_detail
