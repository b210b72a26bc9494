// The XML writer. It walks the tree with an explicit stack, so any depth can be written.
#include "xml/writer.h"

#include "platform/utf.h"
#include "xml/document.h"
#include "xml/element.h"
#include "xml/entities.h"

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

struct Frame {
  XmlElement* element;
  int depth;
  size_t child = 0;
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
  PutMarkedText(out, f, depth, "<!--", c.GetText(), "-->");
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

// Writes the opening tag; returns true when the element needs a frame (it has more to write).
bool OpenElement(Out& out, XmlElement& e, int depth, bool withChildren, bool storedForm,
                 Frame* frame) {
  e.SwapInAll();
  const XmlFormat& f = e.GetFormat();
  out.Indent(f, depth);
  out.Put('<');
  out.PutText(e.StoredName(), storedForm);
  for (const auto& a : e.GetAttributes()) {
    out.Put(' ');
    out.PutText(a->StoredName(), storedForm);
    out.Put("=\"");
    out.PutText(a->StoredValue(), storedForm);
    out.Put('"');
  }
  if (e.GetCommentCount() == 0 && e.GetContentCount() == 0 && e.GetCDataCount() == 0 &&
      (e.GetChildCount() == 0 || !withChildren)) {
    out.Put("/>");
    out.Put(kLineEnd);
    return false;
  }
  *frame = Frame{&e, depth};
  frame->single = IsSingleContent(e);
  out.Put('>');
  if (!frame->single) out.Put(kLineEnd);
  return true;
}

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
  std::vector<Frame> stack;
  Frame frame{nullptr, 0};
  if (OpenElement(out, *element, depth, withChildren, storedForm, &frame)) stack.push_back(frame);

  while (!stack.empty()) {
    Frame& f = stack.back();
    XmlElement& e = *f.element;
    const XmlFormat& format = e.GetFormat();
    const auto& comments = e.GetComments();
    const auto& contents = e.GetContents();
    const auto& cdatas = e.GetCDatas();
    const size_t childCount = static_cast<size_t>(e.GetChildCount());
    const int inner = f.depth + 1;

    if (withChildren && f.child < childCount) {
      const int32_t m = static_cast<int32_t>(f.child);
      while (f.comment < comments.size() && comments[f.comment]->GetPosition() <= m) {
        PutComment(out, format, inner, *comments[f.comment++]);
      }
      while (f.content < contents.size() && contents[f.content]->GetPosition() <= m) {
        PutContent(out, format, inner, *contents[f.content++], storedForm, false);
      }
      while (f.cdata < cdatas.size() && cdatas[f.cdata]->GetPosition() <= m) {
        PutCData(out, format, inner, *cdatas[f.cdata++]);
      }
      XmlElement* child = e.GetChild(m);
      ++f.child;
      // `f` may dangle once a frame is pushed; nothing below uses it.
      Frame childFrame{nullptr, 0};
      if (child && OpenElement(out, *child, inner, withChildren, storedForm, &childFrame)) {
        stack.push_back(childFrame);
      }
      continue;
    }

    while (f.comment < comments.size()) PutComment(out, format, inner, *comments[f.comment++]);
    while (f.cdata < cdatas.size()) PutCData(out, format, inner, *cdatas[f.cdata++]);
    while (f.content < contents.size()) {
      PutContent(out, format, inner, *contents[f.content++], storedForm, true);
    }
    if (!f.single) out.Indent(format, f.depth);
    out.Put("</");
    out.PutText(e.StoredName(), storedForm);
    out.Put('>');
    out.Put(kLineEnd);
    stack.pop_back();
  }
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
    if (kind == kFileStream) {
      sink += encoded;
    } else if (kind == kMemoryText) {
      // Copied over the start of the text area, without a terminator.
      if (sink.size() < encoded.size()) sink.resize(encoded.size());
      sink.replace(0, encoded.size(), encoded);
    }
    return;
  }
  WriteXmlHeaderPart(header, sink, 0, kind);
  WriteXmlElement(sink, this, 0, withChildren, storedForm, kind);
  WriteXmlHeaderPart(header, sink, 1, kind);
}
