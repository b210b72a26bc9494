// Loading and saving whole documents: files, texts, UTF-16 files, the declaration line.
#include <algorithm>
#include <cstring>

#include "platform/encodings.h"
#include "platform/file.h"
#include "platform/utf.h"
#include "xml/detail/node_vector.h"
#include "xml/detail/readings.h"
#include "xml/detail/utf16_sink.h"
#include "xml/detail/well_formed.h"
#include "xml/document.h"
#include "xml/parser.h"
#include "xml/writer.h"

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

std::unique_ptr<XmlElement> NewEmptyRoot() { return std::make_unique<XmlElement>(nullptr, "root"); }

// UTF-16 bytes as UTF-8, zero units included (a text with NULs inside is damaged, and the
// load tells so).
std::string Utf8FromUtf16Bytes(std::string_view bytes, bool bigEndian) {
  std::u16string wide;
  wide.reserve(bytes.size() / 2 + 1);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    unsigned first = static_cast<unsigned char>(bytes[i]);
    unsigned second = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    unsigned unit = bigEndian ? (first << 8) | second : first | (second << 8);
    wide += static_cast<char16_t>(unit);
  }
  return platform::Utf8FromWide(wide);
}

bool StartsWith(std::string_view bytes, unsigned char first, unsigned char second) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == first &&
         static_cast<unsigned char>(bytes[1]) == second;
}

bool IsXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where the declaration ends (just past its "?>"), or npos when the text has none. A
// declaration is only where the text, after a byte-order mark and white space, begins with
// "<?xml" and a blank or '?': a "?>" further on belongs to a comment, a CDATA section or a
// processing instruction of the body, and "<?xml-stylesheet" is one of those.
size_t DeclarationEnd(std::string_view text) {
  size_t at = text.substr(0, kUtf8Mark.size()) == kUtf8Mark ? kUtf8Mark.size() : 0;
  at = text.find_first_not_of(" \t\r\n", at);
  if (at == std::string_view::npos || text.substr(at, 5) != "<?xml" || at + 5 >= text.size() ||
      !(IsXmlBlank(text[at + 5]) || text[at + 5] == '?')) {
    return std::string_view::npos;
  }
  size_t close = text.find("?>", at + 5);
  return close == std::string_view::npos ? close : close + 2;
}

// The value of the declaration's encoding="..." (or '...'), or empty.
std::string_view DeclaredEncoding(std::string_view text) {
  size_t end = DeclarationEnd(text);
  if (end == std::string_view::npos) return {};
  std::string_view declaration = text.substr(0, end);
  size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return {};
  at += 8;
  while (at < declaration.size() && IsXmlBlank(declaration[at])) ++at;
  if (at >= declaration.size() || declaration[at] != '=') return {};
  ++at;
  while (at < declaration.size() && IsXmlBlank(declaration[at])) ++at;
  if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return {};
  size_t close = declaration.find(declaration[at], at + 1);
  if (close == std::string_view::npos) return {};
  return declaration.substr(at + 1, close - at - 1);
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
    char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

// Whether a declared encoding means the UTF-8 text the library works in, or is one a file
// that reaches here cannot be in: UTF-16 and its kin are told by their bytes (a mark, or the
// zero bytes beside the first '<'), so an 8-bit text that names them is read as UTF-8.
bool NeedsNoConversion(std::string_view encoding) {
  for (std::string_view name :
       {"UTF-8", "UTF8", "UTF-16", "UTF16", "UTF-16LE", "UTF-16BE", "UCS-2", "ISO-10646-UCS-2"}) {
    if (SameName(encoding, name)) return true;
  }
  return false;
}

// The first two bytes of UTF-16 text that starts with an ASCII character and no mark, as XML's
// rules for telling an encoding describe ("<" is 3C 00 little-endian, 00 3C big-endian).
// A longer text must show the pattern in its second character too.
bool LooksLikeUtf16(std::string_view bytes, bool& bigEndian) {
  auto asciiUnit = [&bytes](size_t at, bool big) {
    if (at + 1 >= bytes.size()) return at >= bytes.size();  // nothing more to look at
    unsigned char high = static_cast<unsigned char>(bytes[big ? at : at + 1]);
    unsigned char low = static_cast<unsigned char>(bytes[big ? at + 1 : at]);
    return high == 0 && low != 0 && low < 0x80;
  };
  if (bytes.size() < 2) return false;
  for (bool big : {false, true}) {
    if (asciiUnit(0, big) && asciiUnit(2, big)) {
      bigEndian = big;
      return true;
    }
  }
  return false;
}

// The whole content of a file as one UTF-8 text: decoded by the transform when one is given,
// then converted as XmlTextFromFileBytes says. False when the file cannot be read.
bool ReadWholeFile(const std::string& name, XmlTransform* transform, std::string& out,
                   bool& unconverted) {
  std::string bytes;
  if (!platform::ReadWholeFileBytes(name, bytes)) return false;
  if (transform) bytes = transform->Decode(bytes);
  out = XmlTextFromFileBytes(std::move(bytes), &unconverted);
  return true;
}

}  // namespace

std::string XmlTextFromFileBytes(std::string bytes, bool* wasUnconverted) {
  bool unconverted = false;
  std::string out;
  bool bigEndian = false;
  if (StartsWith(bytes, 0xFF, 0xFE)) {
    out = Utf8FromUtf16Bytes(bytes, false);
  } else if (StartsWith(bytes, 0xFE, 0xFF)) {
    out = Utf8FromUtf16Bytes(bytes, true);
  } else if (LooksLikeUtf16(bytes, bigEndian)) {
    out = Utf8FromUtf16Bytes(bytes, bigEndian);
  } else {
    std::string_view encoding;
    if (bytes.substr(0, kUtf8Mark.size()) != kUtf8Mark) encoding = DeclaredEncoding(bytes);
    if (!encoding.empty() && !NeedsNoConversion(encoding)) {
      // The text ends at a NUL: what follows is never read, so it is not converted either.
      // Bytes that are no text in that encoding become U+FFFD; a text in an encoding the
      // platform does not know is taken as it is.
      size_t nul = std::min(bytes.find('\0'), bytes.size());
      platform::Conversion result =
          platform::Utf8FromEncoding(encoding, std::string_view(bytes).substr(0, nul), out, true);
      unconverted = result != platform::Conversion::kConverted;
      if (result == platform::Conversion::kConverted ||
          result == platform::Conversion::kReplacedBytes) {
        out.append(bytes, nul, std::string::npos);
        if (wasUnconverted) *wasUnconverted = unconverted;  // true when bytes became U+FFFD
        return out;
      }
    }
    out = std::move(bytes);
  }
  if (wasUnconverted) *wasUnconverted = unconverted;
  return out;
}

namespace {

// Whether a NUL stands before some other byte: a text cut short there, not a text that ends
// in padding.
bool HasNulInside(std::string_view text) {
  size_t nul = text.find('\0');
  return nul != std::string_view::npos &&
         text.find_first_not_of('\0', nul) != std::string_view::npos;
}

// Whether a save writes a document type declaration (one that can stand before the root; any
// other is written as a comment).
bool HasDocumentType(const XmlHeader& header) {
  for (const auto& c : header.GetComments()) {
    xml_detail::EntityNames names;
    if (c->GetPosition() == 0 && c->GetKind() == XmlMarkupKind::kDeclaration &&
        xml_detail::IsWritableDocumentType(c->GetText(), names)) {
      return true;
    }
  }
  return false;
}

// Line and column (from 1; columns count UTF-8 characters) of the byte at offset.
void LineAndColumn(std::string_view text, size_t offset, int32_t& line, int32_t& column) {
  line = 1;
  column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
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
  m_repairs = 0;
  m_unconverted = false;
  m_unclosedTag = nullptr;
  m_loadProblem = XmlLoadProblem();

  // The document keeps one copy of the text it was loaded from: the names, values and texts
  // of the tree refer into it until they are changed.
  bool haveText = false;
  if (kind == kLoadFile || kind == kLoadFileWide) {
    m_fileName.assign(source.data(), source.size());
    m_hasFileName = true;
    haveText = ReadWholeFile(m_fileName, transform, m_text, m_unconverted);
    // Bytes that are no text in the declared encoding became U+FFFD; a text in an encoding the
    // platform does not know is read as UTF-8. Either way what a save writes differs.
    if (m_unconverted) m_repairs |= kXmlRepairedBytes;
  } else if (kind == kLoadText) {
    m_text = std::move(copied);
    haveText = true;
  }
  std::string_view text = m_text;
  // The text ends at its first NUL byte, as the texts handed around here always have.
  bool hadBytes = !text.empty();
  bool cutShort = kind != kLoadText && HasNulInside(text);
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
  if (m_status == kXmlUnclosed) {
    // What was read is part of the document at most: a save without a target must not put it
    // in the file's place.
    ForgetFileName();
    const char* first = text.data();
    if (m_unclosedTag && m_unclosedTag >= first && m_unclosedTag < first + text.size()) {
      size_t offset = static_cast<size_t>(m_unclosedTag - text.data());
      LineAndColumn(text, offset, m_loadProblem.line, m_loadProblem.column);
      size_t nameEnd = text.find_first_of(" \t\r\n/>", offset + 1);
      if (nameEnd == std::string_view::npos) nameEnd = text.size();
      m_loadProblem.name = std::string(text.substr(offset + 1, nameEnd - offset - 1));
    }
  }
  m_unclosedTag = nullptr;
  if (m_unconverted && m_status == kXmlLoaded) m_status = kXmlRepaired;
  if (cutShort) {
    // A NUL inside the file: a text in an encoding that could not be told, or a damaged one.
    ForgetFileName();
    if (m_status == kXmlLoaded) m_status = kXmlRepaired;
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

int XmlDocument::SaveToFile(const std::string& path, bool storedForm, XmlOutputKind kind,
                            XmlTransform* transform) {
  if (path.empty()) return 0;
  std::string bytes;
  std::string oldDeclaration;
  if (m_header) oldDeclaration = m_header->GetDeclaration();
  // Whatever the load had to repair, the text is UTF-8 now, and every save writes it so.
  if (m_header) {
    m_header->SetEncoding(kind == kFileStreamUtf16 ? "UTF-16" : "UTF-8");
    if (HasDocumentType(*m_header)) {
      // Declarations outside the file may give its entities: the file does not stand alone.
      std::string declaration = m_header->GetDeclaration();
      size_t at = declaration.find("standalone=\"yes\"");
      if (at != std::string::npos) declaration.replace(at + 12, 3, "no");
      m_header->SetDeclaration(declaration);
    }
  }
  XmlWriteReport report;
  report.utf16 = kind == kFileStreamUtf16;
  if (kind == kFileStreamUtf16 && transform) {
    // The transform encodes the whole UTF-16 file, mark included, as a load decodes it.
    std::string text;
    ExportDocument(text, storedForm, kMemoryText, nullptr, &report);
    std::string wide = "\xFF\xFE";
    xml_detail::WriteUtf16(wide, text);
    bytes = transform->Encode(wide);
  } else {
    if (kind == kFileStreamUtf16) bytes = "\xFF\xFE";
    ExportDocument(bytes, storedForm, kind, transform, &report);
  }
  if (!NoteWrite(report) || !platform::WriteFileAtomically(path, bytes)) {
    if (m_header) m_header->SetDeclaration(oldDeclaration);
    return 0;
  }
  return 1;
}

int XmlDocument::Save(std::string& text, bool storedForm, XmlTransform* transform) {
  const size_t held = text.size();
  XmlWriteReport report;
  ExportDocument(text, storedForm, kMemoryText, transform, &report);
  if (!NoteWrite(report)) {
    text.resize(held);  // nothing of a failed write stays
    return 0;
  }
  return 1;
}

bool XmlDocument::NoteWrite(const XmlWriteReport& report) {
  m_saveError = 0;
  m_saveErrorName.clear();
  if (report.nameFailed) {
    m_saveError = kXmlNameNotWritable;
    m_saveErrorName = report.badName;
    return false;
  }
  if (report.repairs != 0) {
    m_repairs |= report.repairs;
    if (m_status == kXmlLoaded) m_status = kXmlRepaired;
  }
  return true;
}

void XmlDocument::ExportDocument(std::string& sink, bool storedForm, XmlOutputKind kind,
                                 XmlTransform* transform, XmlWriteReport* report) {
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
    m_root->Export(sink, true, storedForm, kind, m_header.get(), transform, report);
    return;
  }
  // A document without a root still has its declaration and header comments.
  std::string text;
  WriteXmlHeaderPart(m_header.get(), text, 0, kMemoryText, report);
  WriteXmlHeaderPart(m_header.get(), text, 1, kMemoryText, report);
  if (transform) text = transform->Encode(text);
  if (kind == kFileStreamUtf16 && !transform) xml_detail::WriteUtf16(sink, text);
  else sink += text;
}
