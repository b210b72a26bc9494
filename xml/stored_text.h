// The stored form of a name, value or text in the tree: either a view into the text a document
// was loaded from (the document keeps that text for as long as the node is in its tree), or a
// copy the node owns. A loaded node refers into the text until it is changed; a node that
// leaves its document's tree takes copies first (XmlElement::OwnTexts).
//
// Twelve bytes: the data pointer and one word (TextPointer); an owned copy keeps its length in
// front of its bytes, so any length fits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace xml_detail {

class NodeArena;

// Passed to the constructors that may refer into the document's text: only the document's load
// uses them. An element's attributes come from the load's arena.
struct ReferToText {
  NodeArena* arena = nullptr;
  // Where the memory that may be read from the text on ends (at least the end of what a
  // constructor is given): scans may load sixteen bytes at a time up to it.
  const char* readableEnd = nullptr;
};

// The two bits of a stored text's word that the record holding the text keeps for itself. The
// text never reads them and storing a new text leaves them as they are; each holder gives the
// bit it uses a name of its own (XmlElement's kDeleteMarkFlag and kCompactedFlag,
// XmlAttribute's kDeleteMarkFlag, XmlComment's kWholeItemFlag, XmlContent's kBinaryModeFlag).
enum class HolderFlag : uint32_t { kFirst = 1u << 30, kSecond = 1u << 29 };

// What both stored-text records start with: a data pointer and a word beside it holding the
// length of a view, the flag for a copy of its own (whose length is kept with its bytes) and the
// two holder flags.
class __attribute__((packed, aligned(4))) TextPointer {
 public:
  bool Flag(HolderFlag flag) const { return (m_word & static_cast<uint32_t>(flag)) != 0; }
  void SetFlag(HolderFlag flag, bool on) {
    const uint32_t bit = static_cast<uint32_t>(flag);
    m_word = on ? (m_word | bit) : (m_word & ~bit);
  }

 protected:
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
  StoredText(const StoredText& other) { Assign(other.View()); }
  StoredText& operator=(const StoredText& other) {
    if (this != &other) Assign(other.View());
    return *this;
  }
  ~StoredText() { Free(); }

  std::string_view View() const {
    if (Owned()) {
      size_t size;
      std::memcpy(&size, m_data - sizeof(size_t), sizeof size);
      return {m_data, size};
    }
    return {m_data, m_word & kSizeMask};
  }
  bool Empty() const { return View().empty(); }

  // Stores a copy of text (an empty text takes no memory).
  void Assign(std::string_view text);
  // Refers to text, which must outlive this record; a text too long for the word is copied.
  void Refer(std::string_view text) {
    if (text.empty() || text.size() > kSizeMask) {
      Assign(text);
      return;
    }
    Free();
    PointAt(text.data(), static_cast<uint32_t>(text.size()), false);
  }
  // A view becomes a copy of its own; a copy stays as it is.
  void Own() {
    if (!Owned() && (m_word & kSizeMask) != 0) Assign(View());
  }

 private:
  void Free() {
    if (Owned()) FreeOwned();
  }
  void FreeOwned();
};
static_assert(sizeof(StoredText) == 12);

// An attribute's stored name and value in sixteen bytes. A view points at the value in the
// loaded text and finds the name a short way before it (the name's length and its distance to
// the value in one word); a copy is one block holding both:
//   [name bytes][name length][value length][value bytes][NUL], pointed at the value bytes.
// The pointer and word are the value's; the holder flags are kept there too.
class __attribute__((packed, aligned(4))) NameValueText : public TextPointer {
 public:
  NameValueText() = default;
  NameValueText(const NameValueText& other) { Assign(other.Name(), other.Value()); }
  NameValueText& operator=(const NameValueText& other) {
    if (this != &other) Assign(other.Name(), other.Value());
    return *this;
  }
  ~NameValueText() { Free(); }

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
    PointAt(value.data(), static_cast<uint32_t>(value.size()), false);
    m_nameWord = static_cast<uint32_t>(back << 16 | name.size());
  }
  void Own() {
    if (!Owned() && (m_nameWord != 0 || (m_word & kSizeMask) != 0)) {
      Assign(Name(), Value());
    }
  }

 private:
  void Free() {
    if (Owned()) FreeOwned();
  }
  void FreeOwned();

  uint32_t m_nameWord = 0;
};
static_assert(sizeof(NameValueText) == 16);

}  // namespace xml_detail
