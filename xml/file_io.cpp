// Loading and saving whole documents: files, texts, UTF-16 files, the declaration line.
#include <cstring>

#include "platform/file.h"
#include "platform/utf.h"
#include "xml/document.h"
#include "xml/parser.h"

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

std::unique_ptr<XmlElement> NewEmptyRoot() {
  return std::make_unique<XmlElement>(nullptr, "root");
}

// UTF-16LE bytes (starting with FF FE) up to the first zero unit, as UTF-8.
std::string Utf8FromUtf16LeBytes(std::string_view bytes) {
  std::u16string wide;
  wide.reserve(bytes.size() / 2 + 1);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    unsigned lo = static_cast<unsigned char>(bytes[i]);
    unsigned hi = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    char16_t unit = static_cast<char16_t>(lo | (hi << 8));
    if (unit == 0) break;
    wide += unit;
  }
  return platform::Utf8FromWide(wide);
}

}  // namespace

bool ReadWholeFile(const std::string& name, XmlTransform* transform, std::string& out) {
  std::string bytes;
  if (!platform::ReadWholeFileBytes(name, bytes)) return false;
  if (transform) bytes = transform->Decode(bytes);
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    out = Utf8FromUtf16LeBytes(bytes);
  } else {
    out = std::move(bytes);
  }
  return true;
}

int XmlDocument::LoadWide(std::u16string_view fileName, XmlTransform* transform) {
  return Load(platform::Utf8FromWide(fileName), kLoadFileWide, transform);
}

int XmlDocument::Load(std::string_view source, int kind, XmlTransform* transform) {
  Close();
  m_status = kXmlLoaded;
  m_wideName = false;

  // A text in memory is parsed where it stands; a file's text is read into `owned`.
  std::string owned;
  std::string_view text;
  bool haveText = false;
  if (kind == kLoadFile || kind == kLoadFileWide) {
    m_fileName.assign(source.data(), source.size());
    m_hasFileName = true;
    m_wideName = kind == kLoadFileWide;
    haveText = ReadWholeFile(m_fileName, transform, owned);
    text = owned;
  } else if (kind == kLoadText) {
    text = source;
    haveText = true;
  }
  // The text ends at its first NUL byte, as the texts handed around here always have.
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);

  if (!haveText || text.empty()) {
    m_header = std::make_unique<XmlHeader>(kXmlDefaultDeclaration);
    m_root = NewEmptyRoot();
    return 1;
  }

  std::string_view body = text;
  size_t close = text.find("?>");
  if (close != std::string_view::npos) {
    m_header = std::make_unique<XmlHeader>(text.substr(0, close + 2));
    body = text.substr(close + 2);
  } else {
    ForgetFileName();
    m_status = kXmlRepaired;
    m_header = std::make_unique<XmlHeader>(std::string(kUtf8Mark) + kXmlDefaultDeclaration);
  }
  if (transform) ForgetFileName();

  size_t lt = body.find('<');
  if (lt != std::string_view::npos) {
    m_root = ParseXmlNodes(m_header.get(), nullptr, body.substr(lt), this);
  } else {
    ForgetFileName();
    m_status = kXmlRepaired;
    m_root = NewEmptyRoot();
  }
  return 1;
}

int XmlDocument::Save(const char* target, bool storedForm, int kind, XmlTransform* transform) {
  if (kind != kFileStream && kind != kFileStreamUtf16) return 0;
  std::string path;
  if (target) path = target;
  else if (m_hasFileName) path = m_fileName;
  else return 0;
  return SaveToFile(path, storedForm, kind, transform);
}

int XmlDocument::SaveWide(std::u16string_view target, bool storedForm, int kind,
                          XmlTransform* transform) {
  if (kind != kFileStream && kind != kFileStreamUtf16) return 0;
  return SaveToFile(platform::Utf8FromWide(target), storedForm, kind, transform);
}

int XmlDocument::SaveToFile(const std::string& path, bool storedForm, int kind,
                            XmlTransform* transform) {
  if (path.empty()) return 0;
  std::string bytes;
  std::string oldDeclaration;
  if (m_header) oldDeclaration = m_header->GetDeclaration();
  if (kind == kFileStreamUtf16) {
    bytes = "\xFF\xFE";
    if (m_header) m_header->SetEncoding("UTF-16");
  } else if (m_header) {
    m_header->SetEncoding("UTF-8");
  }
  if (m_root) {
    m_root->Export(bytes, true, storedForm, kind, m_header.get(), transform);
  }
  if (!platform::WriteFileAtomically(path, bytes)) {
    if (m_header) m_header->SetDeclaration(oldDeclaration);
    return 0;
  }
  return 1;
}

int XmlDocument::Save(std::string& text, bool storedForm, XmlTransform* transform) {
  if (m_root) m_root->Export(text, true, storedForm, kMemoryText, m_header.get(), transform);
  return 1;
}
