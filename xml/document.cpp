// XmlDocument and XmlHeader: ownership and whole-document maintenance. Loading and saving are
// in file_io.cpp.
#include "xml/document.h"

#include "platform/message_box.h"
#include "platform/utf.h"
#include "xml/detail/loaded_nodes.h"
#include "xml/detail/node_vector.h"
#include "xml/detail/stored_text.h"

// --- XmlHeader ------------------------------------------------------------------------------

XmlHeader::XmlHeader(std::u16string_view declaration)
    : m_declaration(platform::Utf8FromWide(declaration)) {}

XmlHeader::~XmlHeader() = default;

void XmlHeader::ClearComments() { m_comments.Clear(); }

void XmlHeader::Compact() {
  m_comments.Compact();
  m_compacted = true;
}

void XmlHeader::SetEncoding(std::string_view name) {
  m_declaration = platform::FormatText(kXmlDeclarationFormat, std::string(name).c_str());
}

int32_t XmlHeader::AddComment(std::unique_ptr<XmlComment> comment, int32_t position) {
  comment->SetOwnerAndPosition(nullptr, position);
  m_comments.Append(std::move(comment), m_compacted);
  return GetCommentCount();
}

int32_t XmlHeader::RemoveComment(int32_t index) {
  if (index >= 0 && index < GetCommentCount()) m_comments.Take(static_cast<size_t>(index));
  return GetCommentCount();
}

uint64_t XmlHeader::EstimateSize() const {
  uint64_t total = 16 + m_declaration.size() + 4ull * CommentCapacity();
  for (const auto& c : m_comments.Items()) total += c->GetText().size() + 12;
  return total;
}

std::unique_ptr<XmlHeader> XmlHeader::Clone() const {
  auto copy = std::make_unique<XmlHeader>(m_declaration);
  for (const auto& c : m_comments.Items()) copy->AddComment(c->Clone(), c->GetPosition());
  return copy;
}

void XmlHeader::Assign(const XmlHeader& other) {
  m_declaration = other.m_declaration;
  m_comments.Clear();
  for (const auto& c : other.m_comments.Items()) AddComment(c->Clone(), c->GetPosition());
}

// --- XmlDocument ----------------------------------------------------------------------------

XmlDocument::XmlDocument(std::string_view source, XmlLoadKind kind, XmlTransform* transform) {
  Load(source, kind, transform);
}

XmlDocument::XmlDocument(std::u16string_view fileName) { LoadWide(fileName); }

XmlDocument::~XmlDocument() {
  try {
    Close();
  } catch (const std::exception&) {
    // Out of memory while auto-saving: the file is left as it was (saves are atomic).
  }
}

void xml_detail::LoadAccess::NoteUnclosed(XmlDocument* document, const char* tag) {
  document->m_status = kXmlUnclosed;
  if (!document->m_unclosedTag) document->m_unclosedTag = tag;
}

void XmlDocument::SetRoot(std::unique_ptr<XmlElement> root) { m_root = std::move(root); }

void XmlDocument::SetHeader(std::unique_ptr<XmlHeader> header) { m_header = std::move(header); }

std::unique_ptr<XmlElement> XmlDocument::DetachRoot() {
  std::unique_ptr<XmlElement> root = std::move(m_root);
  m_root = std::make_unique<XmlElement>(nullptr, "<root/>");
  if (root) {
    root->SetParent(nullptr);
    root->OwnTexts();  // the document's text stays with the document
  }
  return root;
}

void xml_detail::LoadAccess::AdoptLoad(XmlDocument* document, LoadedMemory* memory) {
  ReleaseLoaded(document->m_loaded);
  document->m_loaded = memory;
}

void XmlDocument::Close() {
  if (m_autoSave) Save(nullptr, true, kFileStream);
  xml_detail::LoadedMemory* loaded = m_loaded;
  m_loaded = nullptr;
  if (loaded && m_root && xml_detail::FreesWhole(*loaded, m_root.get())) {
    // The tree is as its load made it: its chunks go whole, its nodes untouched.
    m_header.reset();
    (void)m_root.release();
    xml_detail::FreeWhole(loaded);
  } else {
    if (m_root) {
      m_root->ClearChildren();
      m_root.reset();
    }
    m_header.reset();
    xml_detail::ReleaseLoaded(loaded);
  }
  std::string().swap(m_text);
  ForgetFileName();
  m_unconverted = false;
}

void XmlDocument::ForgetFileName() {
  m_fileName.clear();
  m_hasFileName = false;
}

int32_t XmlDocument::SetFormat(const XmlFormat* format) {
  return m_root ? m_root->SetFormat(format) : 0;
}

int32_t XmlDocument::RemoveMarked() {
  if (!m_root) return 0;
  return m_root->RemoveMarkedChildren(true) + m_root->RemoveMarkedAttributes(true);
}

void XmlDocument::Compact() {
  if (m_root) m_root->Compact();
  if (m_header) m_header->Compact();
}

uint64_t XmlDocument::EstimateSize() const {
  uint64_t total = 0;
  if (m_header) total += m_header->EstimateSize();
  if (m_root) total += m_root->EstimateSize();
  return total;
}

bool XmlDocument::IsValid() const {
  return m_header && m_root && m_header->IsValid() && m_root->IsValid();
}

void XmlDocument::Assign(const XmlDocument& other) {
  Close();
  if (other.m_header) m_header = other.m_header->Clone();
  if (other.m_root) m_root = other.m_root->Clone(nullptr);
  m_status = 0;
  m_autoSave = false;
}
