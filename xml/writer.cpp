// The XML writer. It walks the tree with an explicit stack, so any depth can be written.
#include "xml/writer.h"

#include "platform/utf.h"
#include "xml/document.h"
#include "xml/element.h"
#include "xml/entities.h"
#include "xml/tree_walk.h"

namespace {

constexpr std::string_view kLineEnd = "\r\n";

class Out {
 public:
  Out(std::string& sink, XmlOutputKind kind) : m_sink(sink), m_utf16(kind == kFileStreamUtf16) {}

  void Put(std::string_view piece) {
    if (m_utf16) xml_detail::WriteUtf16(m_sink, piece);
    else m_sink.append(piece.data(), piece.size());
  }
  void Put(char c) { Put(std::string_view(&c, 1)); }
  // A name, value or content text in the form storedForm selects.
  void PutText(std::string_view stored, bool storedForm) {
    if (storedForm || !NeedsUnescaping(stored)) {
      Put(stored);
    } else {
      m_scratch.clear();
      AppendUnescapedXmlText(m_scratch, stored);
      Put(m_scratch);
    }
  }
  void Indent(const XmlFormat& format, int depth) {
    if (format.indentCount <= 0 || depth <= 0) return;
    char unit = format.indentWithSpaces ? ' ' : '\t';
    size_t count = static_cast<size_t>(format.indentCount) * static_cast<size_t>(depth);
    if (!m_utf16) {
      m_sink.append(count, unit);
    } else {
      for (size_t i = 0; i < count; ++i) Put(unit);
    }
  }

 private:
  std::string& m_sink;
  bool m_utf16;
  std::string m_scratch;
};

bool IsSingleContent(const XmlElement& e) {
  const XmlFormat& f = e.GetFormat();
  return (f.contentNoIndent || f.contentNoBreak) && e.GetContentCount() == 1 &&
         e.GetCommentCount() == 0 && e.GetCDataCount() == 0 && e.GetChildCount() == 0;
}

// What the writer keeps for an element between its start and end tags: how many of its
// comments, contents and CDATA sections are out, and whether it is written on one line.
struct Leaves {
  size_t comment = 0;
  size_t content = 0;
  size_t cdata = 0;
  bool single = false;
};

// A comment or CDATA line: indentation, the opening mark, the text as stored, the closing mark.
void PutMarkedText(Out& out, const XmlFormat& f, int depth, std::string_view open,
                   std::string_view text, std::string_view close) {
  out.Indent(f, depth);
  out.Put(open);
  out.Put(text);
  out.Put(close);
  out.Put(kLineEnd);
}

void PutComment(Out& out, const XmlFormat& f, int depth, const XmlComment& c) {
  if (c.IsWholeItem()) PutMarkedText(out, f, depth, "", c.GetText(), "");
  else PutMarkedText(out, f, depth, "<!--", c.GetText(), "-->");
}

void PutCData(Out& out, const XmlFormat& f, int depth, const XmlCData& c) {
  PutMarkedText(out, f, depth, "<![CDATA[", c.GetText(), "]]>");
}

void PutContent(Out& out, const XmlFormat& f, int depth, const XmlContent& c, bool storedForm,
                bool afterLastChild) {
  bool indent = afterLastChild ? !(f.contentNoIndent || f.contentNoBreak) : !f.contentNoIndent;
  if (indent) out.Indent(f, depth);
  if (!c.IsBinary()) out.PutText(c.StoredText(), storedForm);
  if (!(f.contentNoIndent || f.contentNoBreak)) out.Put(kLineEnd);
}

// The tree as XML text: start tags on entering, the comments, contents and CDATA sections that
// stand before each child slot, the rest and the end tag on leaving.
class ElementWriter {
 public:
  using State = Leaves;
  ElementWriter(Out& out, bool withChildren, bool storedForm)
      : m_out(out), m_withChildren(withChildren), m_storedForm(storedForm) {}

  // Writes the opening tag; an element with nothing inside is closed at once.
  xml_detail::Walk Enter(XmlElement* e, int depth, Leaves& leaves) {
    e->SwapInAll();
    const XmlFormat& f = e->GetFormat();
    m_out.Indent(f, depth);
    m_out.Put('<');
    m_out.PutText(e->StoredName(), m_storedForm);
    for (const auto& a : e->GetAttributes()) {
      m_out.Put(' ');
      m_out.PutText(a->StoredName(), m_storedForm);
      m_out.Put("=\"");
      m_out.PutText(a->StoredValue(), m_storedForm);
      m_out.Put('"');
    }
    if (e->GetCommentCount() == 0 && e->GetContentCount() == 0 && e->GetCDataCount() == 0 &&
        (e->GetChildCount() == 0 || !m_withChildren)) {
      m_out.Put("/>");
      m_out.Put(kLineEnd);
      return xml_detail::Walk::kSkipChildren;
    }
    leaves.single = IsSingleContent(*e);
    m_out.Put('>');
    if (!leaves.single) m_out.Put(kLineEnd);
    return xml_detail::Walk::kDescend;
  }

  bool BeforeChild(XmlElement* e, int depth, Leaves& leaves, size_t slot) {
    if (!m_withChildren) return false;
    const XmlFormat& format = e->GetFormat();
    const auto& comments = e->GetComments();
    const auto& contents = e->GetContents();
    const auto& cdatas = e->GetCDatas();
    const int32_t m = static_cast<int32_t>(slot);
    const int inner = depth + 1;
    while (leaves.comment < comments.size() && comments[leaves.comment]->GetPosition() <= m) {
      PutComment(m_out, format, inner, *comments[leaves.comment++]);
    }
    while (leaves.content < contents.size() && contents[leaves.content]->GetPosition() <= m) {
      PutContent(m_out, format, inner, *contents[leaves.content++], m_storedForm, false);
    }
    while (leaves.cdata < cdatas.size() && cdatas[leaves.cdata]->GetPosition() <= m) {
      PutCData(m_out, format, inner, *cdatas[leaves.cdata++]);
    }
    return true;
  }

  void Leave(XmlElement* e, int depth, Leaves& leaves) {
    const XmlFormat& format = e->GetFormat();
    const auto& comments = e->GetComments();
    const auto& contents = e->GetContents();
    const auto& cdatas = e->GetCDatas();
    const int inner = depth + 1;
    while (leaves.comment < comments.size()) {
      PutComment(m_out, format, inner, *comments[leaves.comment++]);
    }
    while (leaves.cdata < cdatas.size()) PutCData(m_out, format, inner, *cdatas[leaves.cdata++]);
    while (leaves.content < contents.size()) {
      PutContent(m_out, format, inner, *contents[leaves.content++], m_storedForm, true);
    }
    if (!leaves.single) m_out.Indent(format, depth);
    m_out.Put("</");
    m_out.PutText(e->StoredName(), m_storedForm);
    m_out.Put('>');
    m_out.Put(kLineEnd);
  }

 private:
  Out& m_out;
  const bool m_withChildren;
  const bool m_storedForm;
};

}  // namespace

void xml_detail::WriteUtf16(std::string& sink, std::string_view text) {
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  std::u16string wide = platform::WideFromUtf8(text);
  sink.reserve(sink.size() + wide.size() * 2);
  for (char16_t unit : wide) {
    sink += static_cast<char>(unit & 0xFF);
    sink += static_cast<char>(unit >> 8);
  }
}

void WriteXmlElement(std::string& sink, XmlElement* element, int depth, bool withChildren,
                     bool storedForm, XmlOutputKind kind) {
  if (!element || kind == kRegistryTree) return;
  Out out(sink, kind);
  ElementWriter writer(out, withChildren, storedForm);
  xml_detail::TraverseTree(element, writer, depth);
}

void WriteXmlHeaderPart(const XmlHeader* header, std::string& sink, int part, XmlOutputKind kind) {
  if (!header || kind == kRegistryTree) return;
  Out out(sink, kind);
  if (part == 0) {
    out.Put(header->GetDeclaration());
    out.Put(kLineEnd);
  }
  const XmlFormat unindented{false, 0, false, false};
  for (const auto& c : header->GetComments()) {
    if (c->GetPosition() == part) PutComment(out, unindented, 0, *c);
  }
}

void XmlElement::Export(std::string& sink, bool withChildren, bool storedForm, XmlOutputKind kind,
                        const XmlHeader* header, XmlTransform* transform) {
  SwapInAll();
  if (transform) {
    std::string text;
    WriteXmlHeaderPart(header, text, 0, kMemoryText);
    WriteXmlElement(text, this, 0, withChildren, storedForm, kMemoryText);
    WriteXmlHeaderPart(header, text, 1, kMemoryText);
    std::string encoded = transform->Encode(text);
    // Appended, as without a transform (and as a document without a root is): a text given
    // to write into never loses what it held.
    if (kind == kFileStream || kind == kMemoryText) sink += encoded;
    return;
  }
  WriteXmlHeaderPart(header, sink, 0, kind);
  WriteXmlElement(sink, this, 0, withChildren, storedForm, kind);
  WriteXmlHeaderPart(header, sink, 1, kind);
}
