// The records in which the tree's nodes keep their names, values and texts: their layout and
// how they are read. A record holds either a view into the text a document was loaded from (the
// document keeps that text for as long as the node is in its tree) or a copy of its own; a
// loaded node refers into the text until it is changed, and a node that leaves its document's
// tree takes copies first (XmlElement::OwnTexts). How a record is filled is the library's own
// business (xml/detail/stored_text.h).
//
// StoredText: twelve bytes, the data pointer and one word (TextPointer); an owned copy keeps
// its length in front of its bytes, so any length fits.
// NameValueText: an attribute's name and value in sixteen bytes. A view points at the value in
// the loaded text and finds the name a short way before it (the name's length and its distance
// to the value in one word); a copy is one block holding both:
//   [name bytes][name length][value length][value bytes][NUL], pointed at the value bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace xml_detail {
struct TextRecords;  // fills the records (xml/detail/stored_text.h)
}  // namespace xml_detail

namespace xml_layout {

// The two bits of a record's word that the node holding the record keeps for itself. The
// record never reads them and storing a new text leaves them as they are; each holder gives the
// bit it uses a name of its own (XmlElement's kDeleteMarkFlag and kCompactedFlag,
// XmlAttribute's kDeleteMarkFlag, XmlComment's kWholeItemFlag, XmlContent's kBinaryModeFlag).
enum class HolderFlag : uint32_t { kFirst = 1u << 30, kSecond = 1u << 29 };

// What both records start with: a data pointer and a word beside it holding the length of a
// view, the flag for a copy of its own (whose length is kept with its bytes) and the two holder
// flags.
class __attribute__((packed, aligned(4))) TextPointer {
 public:
  bool Flag(HolderFlag flag) const { return (m_word & static_cast<uint32_t>(flag)) != 0; }
  void SetFlag(HolderFlag flag, bool on) {
    const uint32_t bit = static_cast<uint32_t>(flag);
    m_word = on ? (m_word | bit) : (m_word & ~bit);
  }

 protected:
  friend struct xml_detail::TextRecords;
  static constexpr uint32_t kOwned = 1u << 31;
  static constexpr uint32_t kHolderFlags =
      static_cast<uint32_t>(HolderFlag::kFirst) | static_cast<uint32_t>(HolderFlag::kSecond);
  static constexpr uint32_t kSizeMask = static_cast<uint32_t>(HolderFlag::kSecond) - 1;

  bool Owned() const { return (m_word & kOwned) != 0; }
  // Points at data: a view of size bytes, or (owned) a copy. The holder flags stay.
  void PointAt(const char* data, uint32_t size, bool owned) {
    m_data = data;
    m_word = (m_word & kHolderFlags) | (owned ? kOwned : size);
  }
  void PointAtNothing() { PointAt("", 0, false); }

  const char* m_data = "";
  uint32_t m_word = 0;
};

class __attribute__((packed, aligned(4))) StoredText : public TextPointer {
 public:
  StoredText() = default;
  // A copy of the other's text (the holder flags are not copied).
  StoredText(const StoredText& other);
  StoredText& operator=(const StoredText& other);
  ~StoredText() {
    if (Owned()) FreeOwned();
  }

  std::string_view View() const {
    if (Owned()) {
      size_t size;
      std::memcpy(&size, m_data - sizeof(size_t), sizeof size);
      return {m_data, size};
    }
    return {m_data, m_word & kSizeMask};
  }
  bool Empty() const { return View().empty(); }

 private:
  friend struct xml_detail::TextRecords;
  void FreeOwned();
};
static_assert(sizeof(StoredText) == 12);

class __attribute__((packed, aligned(4))) NameValueText : public TextPointer {
 public:
  NameValueText() = default;
  // Copies of the other's name and value (the holder flags are not copied).
  NameValueText(const NameValueText& other);
  NameValueText& operator=(const NameValueText& other);
  ~NameValueText() {
    if (Owned()) FreeOwned();
  }

  std::string_view Name() const {
    if (Owned()) {
      size_t length;
      std::memcpy(&length, m_data - 2 * sizeof(size_t), sizeof length);
      return {m_data - 2 * sizeof(size_t) - length, length};
    }
    return {m_data - (m_nameWord >> 16), m_nameWord & 0xFFFF};
  }
  std::string_view Value() const {
    if (Owned()) {
      size_t length;
      std::memcpy(&length, m_data - sizeof(size_t), sizeof length);
      return {m_data, length};
    }
    return {m_data, m_word & kSizeMask};
  }

 private:
  friend struct xml_detail::TextRecords;
  void FreeOwned();

  uint32_t m_nameWord = 0;  // a view's name: its distance to the value << 16 | its length
};
static_assert(sizeof(NameValueText) == 16);

}  // namespace xml_layout
