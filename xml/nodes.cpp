#include "xml/nodes.h"

#include <algorithm>

#include "platform/utf.h"
#include "xml/base64.h"
#include "xml/detail/node_arena.h"
#include "xml/detail/stored_form.h"
#include "xml/detail/stored_text.h"
#include "xml/entities.h"

namespace {

using xml_detail::StoredText;
using xml_detail::TextRecords;

// The stored form of text: itself when raw, else escaped (see xml_detail::StoredForm).
std::string_view StoredForm(std::string_view text, bool raw, std::string& store) {
  return raw ? text : xml_detail::StoredForm(text, store);
}

void StoreText(StoredText& stored, std::string_view text, bool raw) {
  std::string store;
  TextRecords::Assign(stored, StoredForm(text, raw, store));
}

std::string ReadText(std::string_view stored, bool raw) {
  if (raw || !NeedsUnescaping(stored)) return std::string(stored);
  return UnescapeXmlText(stored);
}

std::string_view ReadTextView(std::string_view stored, std::string& unescaped) {
  if (!NeedsUnescaping(stored)) return stored;
  unescaped.clear();
  AppendUnescapedXmlText(unescaped, stored);
  return unescaped;
}

std::string_view WithoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

// --- XmlAttribute ---------------------------------------------------------------------------

XmlAttribute::XmlAttribute(std::string_view name, std::string_view value, bool raw,
                           bool deleteMark) {
  SetDeleteMark(deleteMark);
  std::string nameStore, valueStore;
  // Escaping never makes or removes a trailing blank, so the blanks go first.
  TextRecords::Assign(m_texts, StoredForm(WithoutTrailingBlanks(name), raw, nameStore),
                      StoredForm(value, raw, valueStore));
}

XmlAttribute::XmlAttribute(std::u16string_view name, std::u16string_view value, bool raw,
                           bool deleteMark)
    : XmlAttribute(platform::Utf8FromWide(name), platform::Utf8FromWide(value), raw, deleteMark) {}

void XmlAttribute::SetName(std::string_view text, bool raw) {
  std::string store;
  TextRecords::SetName(m_texts, StoredForm(WithoutTrailingBlanks(text), raw, store));
}

void XmlAttribute::SetName(std::u16string_view text, bool raw) {
  SetName(platform::Utf8FromWide(text), raw);
}

void XmlAttribute::SetValue(std::string_view text, bool raw) {
  std::string store;
  TextRecords::SetValue(m_texts, StoredForm(text, raw, store));
}

void XmlAttribute::SetValue(std::u16string_view text, bool raw) {
  SetValue(platform::Utf8FromWide(text), raw);
}

std::string XmlAttribute::GetName(bool raw) const { return ReadText(m_texts.Name(), raw); }
std::string XmlAttribute::GetValue(bool raw) const { return ReadText(m_texts.Value(), raw); }
std::string_view XmlAttribute::GetNameView(std::string& unescaped) const {
  return ReadTextView(m_texts.Name(), unescaped);
}
std::string_view XmlAttribute::GetValueView(std::string& unescaped) const {
  return ReadTextView(m_texts.Value(), unescaped);
}

XmlElement* XmlAttribute::SetOwner(XmlElement* owner) {
  XmlElement* previous = m_owner;
  m_owner = owner;
  return previous;
}

void XmlAttribute::Assign(const XmlAttribute& other) {
  m_owner = other.m_owner;
  m_texts = other.m_texts;
  SetDeleteMark(other.GetDeleteMark());
}

std::unique_ptr<XmlAttribute> XmlAttribute::Clone() const {
  std::string name, value;  // used only for a text with a reference
  return std::make_unique<XmlAttribute>(GetNameView(name), GetValueView(value));
}

void XmlAttribute::OwnTexts() { TextRecords::Own(m_texts); }

// --- XmlComment, XmlCData -------------------------------------------------------------------

XmlPositionedText::XmlPositionedText(XmlElement* owner, int32_t position, std::string_view text)
    : m_owner(owner), m_position(position) {
  TextRecords::Assign(m_text, text);
}

void XmlPositionedText::SetText(std::string_view text) { TextRecords::Assign(m_text, text); }

void XmlPositionedText::OwnTexts() { TextRecords::Own(m_text); }

XmlComment::XmlComment(XmlElement* owner, int32_t position, std::u16string_view text)
    : XmlPositionedText(owner, position, platform::Utf8FromWide(text)) {}

XmlCData::XmlCData(XmlElement* owner, int32_t position, std::u16string_view text)
    : XmlPositionedText(owner, position, platform::Utf8FromWide(text)) {}

// --- XmlContent -----------------------------------------------------------------------------

void XmlContent::OwnTexts() { TextRecords::Own(m_text); }

XmlContent::XmlContent(XmlElement* owner, int32_t position, std::string_view text, bool raw,
                       size_t binaryLength)
    : m_owner(owner), m_position(position) {
  SetText(text, raw, binaryLength);
}

XmlContent::XmlContent(XmlElement* owner, int32_t position, std::u16string_view text)
    : m_owner(owner), m_position(position) {
  SetText(platform::Utf8FromWide(text));
}

const XmlBuffer& XmlContent::Buffer() const {
  static const XmlBuffer empty;
  return m_buffer ? *m_buffer : empty;
}

XmlBuffer& XmlContent::Buffer() {
  if (!m_buffer) {
    xml_detail::NoteOwnMemory(this);
    m_buffer = std::make_unique<XmlBuffer>();
  }
  return *m_buffer;
}

void XmlContent::SetText(std::string_view text, bool raw, size_t binaryLength) {
  // The bytes are those of text: a length past its end is cut back to it.
  size_t length = binaryLength != 0 ? std::min(binaryLength, text.size()) : text.size();
  if (IsBinary()) {
    Buffer().Assign(text.data(), length);
    return;
  }
  if (binaryLength != 0) {
    TextRecords::Assign(m_text, Base64Encode(text.data(), length));
    return;
  }
  StoreText(m_text, text, raw);
}

std::string XmlContent::GetText(bool raw) const {
  if (IsBinary()) return std::string();
  return ReadText(m_text.View(), raw);
}

std::string_view XmlContent::GetTextView(std::string& unescaped) const {
  if (IsBinary()) return {};
  return ReadTextView(m_text.View(), unescaped);
}

bool XmlContent::GetBinary(std::vector<unsigned char>& out) const {
  if (IsBinary()) {
    const unsigned char* data = Buffer().GetData();
    out.assign(data, data + Buffer().GetSize());
    return true;
  }
  if (m_text.Empty()) return false;
  out = Base64Decode(m_text.View());
  return true;
}

std::unique_ptr<XmlContent> XmlContent::Clone() const {
  if (IsBinary()) {
    auto copy = std::make_unique<XmlContent>(m_owner, m_position, std::string_view());
    copy->SetBinaryMode(true);
    copy->Buffer().Assign(Buffer());
    return copy;
  }
  return std::make_unique<XmlContent>(m_owner, m_position, GetText());
}

void XmlContent::Assign(const XmlContent& other) {
  m_owner = other.m_owner;
  m_position = other.m_position;
  SetBinaryMode(other.IsBinary());
  if (IsBinary()) {
    Buffer().Assign(other.Buffer());
  } else {
    m_text = other.m_text;
  }
}
