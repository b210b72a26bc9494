// The leaf records of the XML tree: XmlBuffer, XmlAttribute, XmlComment, XmlCData and
// XmlContent. Names, attribute values and content texts are held escaped (see entities.h) and
// unescaped when read unless the caller asks for the stored form (the raw flag); comment and CDATA
// texts are held verbatim.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xml/text_record.h"

class XmlElement;
namespace xml_detail {
class LoadAccess;  // how the library's load makes and links nodes (xml/detail/loaded_nodes.h)
}  // namespace xml_detail

// A growable byte buffer. Resizing keeps the first min(old, new) bytes and zero-fills the rest.
class XmlBuffer {
 public:
  XmlBuffer() = default;
  explicit XmlBuffer(uint64_t size) : m_bytes(static_cast<size_t>(size), 0) {}

  unsigned char* GetData() { return m_bytes.empty() ? nullptr : m_bytes.data(); }
  const unsigned char* GetData() const { return m_bytes.empty() ? nullptr : m_bytes.data(); }
  uint64_t GetSize() const { return m_bytes.size(); }

  void Zero() { std::fill(m_bytes.begin(), m_bytes.end(), 0); }
  void Resize(uint64_t size) { m_bytes.resize(static_cast<size_t>(size), 0); }
  void Grow(uint64_t n) { Resize(GetSize() + n); }
  // Grows to size; never shrinks.
  void Reserve(uint64_t size) {
    if (size >= GetSize()) Resize(size);
  }
  void Assign(const XmlBuffer& other) { m_bytes = other.m_bytes; }
  void Assign(const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    m_bytes.assign(p, p + size);
  }
  bool Equals(const XmlBuffer& other) const { return m_bytes == other.m_bytes; }
  void Free() { std::vector<unsigned char>().swap(m_bytes); }

 private:
  std::vector<unsigned char> m_bytes;
};

class XmlAttribute {
 public:
  // Name and value are escaped unless raw is set; trailing blanks of the name are removed.
  XmlAttribute(std::string_view name = {}, std::string_view value = {}, bool raw = false,
               bool deleteMark = false);
  XmlAttribute(std::u16string_view name, std::u16string_view value, bool raw = false,
               bool deleteMark = false);
  // Attributes come from a pool (xml/detail/node_pool.h).
  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size);

  void SetName(std::string_view text, bool raw = false);
  void SetName(std::u16string_view text, bool raw = false);
  void SetValue(std::string_view text, bool raw = false);
  void SetValue(std::u16string_view text, bool raw = false);

  // Unescaped unless raw.
  std::string GetName(bool raw = false) const;
  std::string GetValue(bool raw = false) const;
  // The unescaped name and value without a copy: a view of the stored text when it holds no
  // reference, else of `unescaped`, which receives the unescaped text. The view is valid while
  // the attribute is unchanged (and, for a text with a reference, `unescaped` too).
  std::string_view GetNameView(std::string& unescaped) const;
  std::string_view GetValueView(std::string& unescaped) const;
  std::string_view StoredName() const { return m_texts.Name(); }
  std::string_view StoredValue() const { return m_texts.Value(); }

  XmlElement* GetOwner() const { return m_owner; }
  XmlElement* SetOwner(XmlElement* owner);  // returns the previous owner
  void SetDeleteMark(bool flag) { m_texts.SetFlag(kDeleteMarkFlag, flag); }
  bool GetDeleteMark() const { return m_texts.Flag(kDeleteMarkFlag); }

  // Copies owner, delete mark and the stored name and value.
  void Assign(const XmlAttribute& other);
  // A new attribute from the unescaped name and value (escaped again), no owner, mark 0.
  std::unique_ptr<XmlAttribute> Clone() const;

  // Typed values. Setters format and store escaped; getters read the unescaped value.
  void SetInt(int32_t value);                      // "%i"
  void SetUInt(uint32_t value);                    // "%u"
  void SetInt64(int64_t value);                    // signed decimal
  void SetUInt64(uint64_t value);                  // unsigned decimal
  void SetFloat(float value);                      // "%f"
  void SetFloat(float value, const char* format);  // caller's format, < 50 bytes
  void SetFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int32_t GetInt() const;      // as atoi
  uint32_t GetUInt() const;    // as scanf "%u"; 0 when nothing matches
  int64_t GetInt64() const;    // as scanf "%lli": sign, 0x hex, leading 0 octal
  uint64_t GetUInt64() const;  // as scanf "%llu"
  float GetFloat() const;      // as atof, narrowed

  // Base64 of the bytes with every CR LF turned into "__"; returns the encoded length.
  size_t SetBinary(const void* bytes, size_t length);
  // The decoded bytes ("__" read as CR LF); empty for an empty value.
  std::vector<unsigned char> GetBinary() const;

 private:
  // A load makes attributes with empty texts and fills them itself.
  friend class xml_detail::LoadAccess;
  struct Unfilled {};
  XmlAttribute(Unfilled, XmlElement* owner) noexcept : m_owner(owner) {}
  // Copies of the stored name and value in place of views into a document's text (see
  // XmlElement::OwnTexts).
  friend class XmlElement;
  void OwnTexts();

  static constexpr xml_layout::HolderFlag kDeleteMarkFlag = xml_layout::HolderFlag::kFirst;

  xml_layout::NameValueText m_texts;  // holds the delete mark
  XmlElement* m_owner = nullptr;
};

// Comments and CDATA sections: verbatim text, an owner and a position (the number of the
// owner's child elements before the node; in the document header 0 = before the root, 1 =
// after it).
class XmlPositionedText {
 public:
  XmlPositionedText(const XmlPositionedText& other)
      : m_owner(other.m_owner), m_text(other.m_text), m_position(other.m_position) {
    SetWholeItem(other.IsWholeItem());
  }
  XmlPositionedText& operator=(const XmlPositionedText& other) {
    m_owner = other.m_owner;
    m_text = other.m_text;
    SetWholeItem(other.IsWholeItem());
    m_position = other.m_position;
    return *this;
  }
  XmlPositionedText(XmlElement* owner, int32_t position, std::string_view text);

  std::string_view GetText() const { return m_text.View(); }
  void SetText(std::string_view text);

 protected:
  // A comment's flag (see XmlComment::IsWholeItem); a CDATA section never sets it.
  bool IsWholeItem() const { return m_text.Flag(kWholeItemFlag); }
  void SetWholeItem(bool flag) { m_text.SetFlag(kWholeItemFlag, flag); }
  // A load makes nodes with an empty text and fills it itself.
  struct Unfilled {};
  XmlPositionedText(Unfilled, XmlElement* owner, int32_t position) noexcept
      : m_owner(owner), m_position(position) {}

 public:
  int32_t GetPosition() const { return m_position; }
  XmlElement* GetOwner() const { return m_owner; }
  void SetOwnerAndPosition(XmlElement* owner, int32_t position) {
    m_owner = owner;
    m_position = position;
  }

 private:
  friend class xml_detail::LoadAccess;
  // A copy of the stored text in place of a view into a document's text (see
  // XmlElement::OwnTexts).
  friend class XmlElement;
  void OwnTexts();

  static constexpr xml_layout::HolderFlag kWholeItemFlag = xml_layout::HolderFlag::kFirst;

  XmlElement* m_owner;
  xml_layout::StoredText m_text;  // holds the whole-item flag
  int32_t m_position;
};

// What a comment record holds. Besides comments, the items that are kept as their whole text
// and written back as they stand go into the comment lists: processing instructions
// ("<?target data?>") and declarations such as a document type ("<!DOCTYPE ...>", its
// internal subset included and not interpreted).
enum class XmlMarkupKind { kComment, kProcessingInstruction, kDeclaration };

class XmlComment : public XmlPositionedText {
 public:
  // A comment's text is what stands between "<!--" and "-->"; a processing instruction's or a
  // declaration's text is the whole item, "<?...?>" or "<!...>", written back verbatim.
  XmlMarkupKind GetKind() const {
    if (!IsWholeItem()) return XmlMarkupKind::kComment;
    std::string_view text = GetText();
    return text.size() > 1 && text[1] == '?' ? XmlMarkupKind::kProcessingInstruction
                                             : XmlMarkupKind::kDeclaration;
  }
  // Whether the text is a whole item (a processing instruction or declaration), not a
  // comment's body. The text must then start with "<?" or "<!".
  using XmlPositionedText::IsWholeItem;
  using XmlPositionedText::SetWholeItem;
  XmlComment(XmlElement* owner, int32_t position, std::string_view text)
      : XmlPositionedText(owner, position, text) {}
  XmlComment(XmlElement* owner, int32_t position, std::u16string_view text);
  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size);
  std::unique_ptr<XmlComment> Clone() const { return std::make_unique<XmlComment>(*this); }

 private:
  friend class xml_detail::LoadAccess;
  XmlComment(Unfilled unfilled, XmlElement* owner, int32_t position) noexcept
      : XmlPositionedText(unfilled, owner, position) {}
};

class XmlCData : public XmlPositionedText {
 public:
  XmlCData(XmlElement* owner, int32_t position, std::string_view text)
      : XmlPositionedText(owner, position, text) {}
  XmlCData(XmlElement* owner, int32_t position, std::u16string_view text);
  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size);
  std::unique_ptr<XmlCData> Clone() const { return std::make_unique<XmlCData>(*this); }

 private:
  friend class xml_detail::LoadAccess;
  XmlCData(Unfilled unfilled, XmlElement* owner, int32_t position) noexcept
      : XmlPositionedText(unfilled, owner, position) {}
};

// A text content of an element, or raw bytes in binary mode.
class XmlContent {
 public:
  // See SetText.
  XmlContent(XmlElement* owner, int32_t position, std::string_view text, bool raw = false,
             size_t binaryLength = 0);
  XmlContent(XmlElement* owner, int32_t position, std::u16string_view text);
  // Contents, comments and CDATA sections come from pools (xml/detail/node_pool.h).
  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size);

  // Binary mode: copies binaryLength bytes of text (its length when 0) into the buffer.
  // Otherwise binaryLength != 0 stores the Base64 form of that many bytes verbatim, and
  // binaryLength 0 stores the text, escaped unless raw. A binaryLength beyond the end of text
  // is cut to its length: only text's own bytes are ever read.
  void SetText(std::string_view text, bool raw = false, size_t binaryLength = 0);
  // Empty in binary mode; unescaped unless raw.
  std::string GetText(bool raw = false) const;
  // The unescaped text without a copy, as XmlAttribute::GetValueView reads a value.
  std::string_view GetTextView(std::string& unescaped) const;
  std::string_view StoredText() const { return m_text.View(); }

  void SetBinaryMode(bool flag) { m_text.SetFlag(kBinaryModeFlag, flag); }
  bool IsBinary() const { return m_text.Flag(kBinaryModeFlag); }
  const XmlBuffer& Buffer() const;
  XmlBuffer& Buffer();
  // Binary mode: the buffer's bytes; else the Base64 decoding of the stored text. False for a
  // text content with no text.
  bool GetBinary(std::vector<unsigned char>& out) const;

  int32_t GetPosition() const { return m_position; }
  XmlElement* GetOwner() const { return m_owner; }
  void SetOwnerAndPosition(XmlElement* owner, int32_t position) {
    m_owner = owner;
    m_position = position;
  }

  // Binary: same bytes in binary mode; text: made from the unescaped text. Same owner and
  // position.
  std::unique_ptr<XmlContent> Clone() const;
  // Takes owner and position; binary mode and bytes, or the text in stored form.
  void Assign(const XmlContent& other);

 private:
  // A load makes contents with an empty text and fills it itself.
  friend class xml_detail::LoadAccess;
  struct Unfilled {};
  XmlContent(Unfilled, XmlElement* owner, int32_t position) noexcept
      : m_owner(owner), m_position(position) {}
  // A copy of the stored text in place of a view into a document's text (see
  // XmlElement::OwnTexts).
  friend class XmlElement;
  void OwnTexts();

  static constexpr xml_layout::HolderFlag kBinaryModeFlag = xml_layout::HolderFlag::kFirst;

  XmlElement* m_owner;
  std::unique_ptr<XmlBuffer> m_buffer;  // made when first used: most contents are text
  xml_layout::StoredText m_text;        // holds the binary mode
  int32_t m_position;
};
