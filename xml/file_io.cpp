// Loading and saving whole documents: files, texts, UTF-16 files, the declaration line.
#include <cstring>

#include "platform/file.h"
#include "platform/utf.h"
#include "xml/document.h"
#include "xml/parser.h"
#include "xml/writer.h"

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

std::unique_ptr<XmlElement> NewEmptyRoot() { return std::make_unique<XmlElement>(nullptr, "root"); }

// UTF-16 bytes (starting with their byte-order mark) up to the first zero unit, as UTF-8.
std::string Utf8FromUtf16Bytes(std::string_view bytes, bool bigEndian) {
  std::u16string wide;
  wide.reserve(bytes.size() / 2 + 1);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    unsigned first = static_cast<unsigned char>(bytes[i]);
    unsigned second = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    unsigned unit = bigEndian ? (first << 8) | second : first | (second << 8);
    if (unit == 0) break;
    wide += static_cast<char16_t>(unit);
  }
  return platform::Utf8FromWide(wide);
}

bool StartsWith(std::string_view bytes, unsigned char first, unsigned char second) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == first &&
         static_cast<unsigned char>(bytes[1]) == second;
}

// Where the declaration ends (just past its "?>"), or npos when the text has none. A
// declaration is only where the text, after a byte-order mark and white space, begins with
// "<?": a "?>" further on belongs to a comment, a CDATA section or a processing instruction
// of the body.
size_t DeclarationEnd(std::string_view text) {
  size_t at = text.substr(0, kUtf8Mark.size()) == kUtf8Mark ? kUtf8Mark.size() : 0;
  at = text.find_first_not_of(" \t\r\n", at);
  if (at == std::string_view::npos || text.substr(at, 2) != "<?") return std::string_view::npos;
  size_t close = text.find("?>", at + 2);
  return close == std::string_view::npos ? close : close + 2;
}

// The whole content of a file as one text: decoded by the transform when one is given, and
// UTF-16 (either byte order, by its mark) converted to UTF-8. False when it cannot be read.
bool ReadWholeFile(const std::string& name, XmlTransform* transform, std::string& out) {
  std::string bytes;
  if (!platform::ReadWholeFileBytes(name, bytes)) return false;
  if (transform) bytes = transform->Decode(bytes);
  if (StartsWith(bytes, 0xFF, 0xFE)) {
    out = Utf8FromUtf16Bytes(bytes, false);
  } else if (StartsWith(bytes, 0xFE, 0xFF)) {
    out = Utf8FromUtf16Bytes(bytes, true);
  } else {
    out = std::move(bytes);
  }
  return true;
}

}  // namespace

int XmlDocument::LoadWide(std::u16string_view fileName, XmlTransform* transform) {
  return Load(platform::Utf8FromWide(fileName), kLoadFileWide, transform);
}

int XmlDocument::Load(std::string_view source, XmlLoadKind kind, XmlTransform* transform) {
  // The source is copied before Close, which frees what it may point into (this document's
  // own text or file name).
  std::string copied(source);
  source = copied;
  Close();
  m_status = kXmlLoaded;
  m_wideName = false;

  // The document keeps one copy of the text it was loaded from: the names, values and texts
  // of the tree refer into it until they are changed.
  bool haveText = false;
  if (kind == kLoadFile || kind == kLoadFileWide) {
    m_fileName.assign(source.data(), source.size());
    m_hasFileName = true;
    m_wideName = kind == kLoadFileWide;
    haveText = ReadWholeFile(m_fileName, transform, m_text);
  } else if (kind == kLoadText) {
    m_text = std::move(copied);
    haveText = true;
  }
  std::string_view text = m_text;
  // The text ends at its first NUL byte, as the texts handed around here always have.
  bool hadBytes = !text.empty();
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);

  if (kind != kLoadText && hadBytes && text.empty()) {
    // A file that holds bytes but no text is damaged, not missing: a save must not replace it.
    ForgetFileName();
    m_status = kXmlRepaired;
    m_header = std::make_unique<XmlHeader>(kXmlDefaultDeclaration);
    m_root = NewEmptyRoot();
    return 1;
  }
  if (!haveText || text.empty()) {
    m_header = std::make_unique<XmlHeader>(kXmlDefaultDeclaration);
    m_root = NewEmptyRoot();
    return 1;
  }

  std::string_view body = text;
  size_t declarationEnd = DeclarationEnd(text);
  if (declarationEnd != std::string_view::npos) {
    m_header = std::make_unique<XmlHeader>(text.substr(0, declarationEnd));
    body = text.substr(declarationEnd);
  } else {
    ForgetFileName();
    m_status = kXmlRepaired;
    m_header = std::make_unique<XmlHeader>(std::string(kUtf8Mark) + kXmlDefaultDeclaration);
  }
  if (transform) ForgetFileName();

  size_t lt = body.find('<');
  if (lt != std::string_view::npos) {
    m_root = xml_detail::ParseReferringToText(m_header.get(), body.substr(lt), this);
  } else {
    ForgetFileName();
    m_status = kXmlRepaired;
    m_root = NewEmptyRoot();
  }
  return 1;
}

int XmlDocument::Save(const char* target, bool storedForm, XmlOutputKind kind,
                      XmlTransform* transform) {
  if (kind != kFileStream && kind != kFileStreamUtf16) return 0;
  std::string path;
  if (target) path = target;
  else if (m_hasFileName) path = m_fileName;
  else return 0;
  return SaveToFile(path, storedForm, kind, transform);
}

int XmlDocument::SaveWide(std::u16string_view target, bool storedForm, XmlOutputKind kind,
                          XmlTransform* transform) {
  if (kind != kFileStream && kind != kFileStreamUtf16) return 0;
  return SaveToFile(platform::Utf8FromWide(target), storedForm, kind, transform);
}

int XmlDocument::SaveToFile(const std::string& path, bool storedForm, XmlOutputKind kind,
                            XmlTransform* transform) {
  if (path.empty()) return 0;
  std::string bytes;
  std::string oldDeclaration;
  if (m_header) oldDeclaration = m_header->GetDeclaration();
  if (m_header) m_header->SetEncoding(kind == kFileStreamUtf16 ? "UTF-16" : "UTF-8");
  if (kind == kFileStreamUtf16 && transform) {
    // The transform encodes the whole UTF-16 file, mark included, as a load decodes it.
    std::string text;
    ExportDocument(text, storedForm, kMemoryText, nullptr);
    std::string wide = "\xFF\xFE";
    xml_detail::WriteUtf16(wide, text);
    bytes = transform->Encode(wide);
  } else {
    if (kind == kFileStreamUtf16) bytes = "\xFF\xFE";
    ExportDocument(bytes, storedForm, kind, transform);
  }
  if (!platform::WriteFileAtomically(path, bytes)) {
    if (m_header) m_header->SetDeclaration(oldDeclaration);
    return 0;
  }
  return 1;
}

int XmlDocument::Save(std::string& text, bool storedForm, XmlTransform* transform) {
  ExportDocument(text, storedForm, kMemoryText, transform);
  return 1;
}

void XmlDocument::ExportDocument(std::string& sink, bool storedForm, XmlOutputKind kind,
                                 XmlTransform* transform) {
  // What a loaded document writes is about as long as the text it was loaded from (twice that
  // in UTF-16), so the sink is grown to that at once: grown piece by piece, a large output is
  // copied at every doubling and each larger block's fresh pages are faulted in again, which
  // costs more than the writing itself when the process has no freed memory at hand.
  if (!transform && !m_text.empty()) {
    size_t expected = m_text.size() + m_text.size() / 8;
    if (kind == kFileStreamUtf16) expected *= 2;
    if (sink.size() + expected > sink.capacity()) sink.reserve(sink.size() + expected);
  }
  if (m_root) {
    m_root->Export(sink, true, storedForm, kind, m_header.get(), transform);
    return;
  }
  // A document without a root still has its declaration and header comments.
  std::string text;
  WriteXmlHeaderPart(m_header.get(), text, 0, kMemoryText);
  WriteXmlHeaderPart(m_header.get(), text, 1, kMemoryText);
  if (transform) text = transform->Encode(text);
  if (kind == kFileStreamUtf16 && !transform) xml_detail::WriteUtf16(sink, text);
  else sink += text;
}
