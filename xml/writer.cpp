// The XML writer. It walks the tree with an explicit stack, so any depth can be written.
//
// One walk writes every kind of output; what differs is where the pieces go (an Out class):
// ByteOut writes UTF-8 bytes straight into the sink's own storage, Utf16Out converts every piece.
// Writing a large document is mostly copying short names, values and texts, so the walk reads
// each element's lists once, and ByteOut copies each piece with one room check and no call into
// the string class (measured by Real/Serialize/* and Serialize/* in bench/).
#include "xml/writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/utf.h"
#include "xml/document.h"
#include "xml/element.h"
#include "xml/entities.h"

namespace {

constexpr std::string_view kLineEnd = "\r\n";

// Writes into the sink's bytes past its old end: the sink is grown ahead in steps (each step's
// bytes are zeroed by the string, while they are still in the cache, and written over right
// after) and cut to what was written at the end. A growth past the sink's capacity doubles it.
class ByteOut {
 public:
  explicit ByteOut(std::string& sink) : m_sink(sink), m_used(sink.size()) { Rebase(); }
  ByteOut(const ByteOut&) = delete;
  ByteOut& operator=(const ByteOut&) = delete;
  ~ByteOut() { m_sink.resize(Used()); }

  void Put(const char* data, size_t size) {
    Room(size);
    Copy(m_at, data, size);
    m_at += size;
  }
  void Put(std::string_view piece) { Put(piece.data(), piece.size()); }
  void Put(char c) {
    Room(1);
    *m_at++ = c;
  }
  // Two to four bytes (a mark and a line end, say).
  template <size_t N>
  void PutLiteral(const char (&text)[N]) {
    Room(N);
    std::memcpy(m_at, text, N - 1);
    m_at += N - 1;
  }
  // Indentation: count TABs or spaces.
  void PutIndent(bool spaces, size_t count) {
    static constexpr char kTabs[16] = {'\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t',
                                       '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t'};
    static constexpr char kSpaces[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                         ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    const char* block = spaces ? kSpaces : kTabs;
    // Sixteen bytes at a time: the last store may run past the run into the room ahead, which
    // the next piece writes over.
    Room(count + 16);
    for (size_t i = 0; i < count; i += 16) std::memcpy(m_at + i, block, 16);
    m_at += count;
  }

 private:
  // Small steps first, so that a short output zeroes little; up to a step that stays in the
  // cache until it is written over.
  static constexpr size_t kFirstStep = 1024;
  static constexpr size_t kMaxStep = 64 * 1024;

  size_t Used() const { return static_cast<size_t>(m_at - m_sink.data()); }
  void Room(size_t size) {
    if (static_cast<size_t>(m_end - m_at) < size) Grow(size);
  }
  void Grow(size_t size) {
    m_used = Used();
    // Within the capacity the sink has, never past it: a growth past it moves the whole text.
    const size_t needed = m_used + size;
    size_t grown = needed + m_step;
    if (needed <= m_sink.capacity()) grown = std::min(grown, m_sink.capacity());
    m_sink.resize(grown);
    if (m_step < kMaxStep) m_step *= 2;
    Rebase();
  }
  void Rebase() {
    m_at = m_sink.data() + m_used;
    m_end = m_sink.data() + m_sink.size();
  }
  // Most pieces are a few bytes long: copied inline, in words that may overlap, rather than
  // through a call.
  static void Copy(char* to, const char* from, size_t size) {
    if (size >= 8 && size <= 16) {
      uint64_t head, tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + size - 8, 8);
      std::memcpy(to, &head, 8);
      std::memcpy(to + size - 8, &tail, 8);
    } else if (size >= 4 && size < 8) {
      uint32_t head, tail;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + size - 4, 4);
      std::memcpy(to, &head, 4);
      std::memcpy(to + size - 4, &tail, 4);
    } else if (size < 4) {
      for (size_t i = 0; i < size; ++i) to[i] = from[i];
    } else {
      std::memcpy(to, from, size);
    }
  }

  std::string& m_sink;
  size_t m_used;  // the sink's bytes that hold output, as of the last growth
  char* m_at = nullptr;
  char* m_end = nullptr;
  size_t m_step = kFirstStep;
};

// Every piece converted from UTF-8 to UTF-16LE on its own.
class Utf16Out {
 public:
  explicit Utf16Out(std::string& sink) : m_sink(sink) {}
  void Put(std::string_view piece) { xml_detail::WriteUtf16(m_sink, piece); }
  void Put(const char* data, size_t size) { Put(std::string_view(data, size)); }
  void Put(char c) { Put(std::string_view(&c, 1)); }
  template <size_t N>
  void PutLiteral(const char (&text)[N]) {
    Put(std::string_view(text, N - 1));
  }
  void PutIndent(bool spaces, size_t count) {
    for (size_t i = 0; i < count; ++i) Put(spaces ? ' ' : '\t');
  }

 private:
  std::string& m_sink;
};

// The layout: names, values and texts in the selected form, indentation, the fixed marks.
template <typename Out>
class Layout {
 public:
  Layout(Out& out, bool storedForm) : m_out(out), m_storedForm(storedForm) {}

  // A name, value or content text in the form storedForm selects.
  void Text(std::string_view stored) {
    if (m_storedForm) m_out.Put(stored);
    else UnescapedText(stored);
  }
  void Indent(const XmlFormat& format, int depth) {
    if (format.indentCount <= 0 || depth <= 0) return;
    m_out.PutIndent(format.indentWithSpaces,
                    static_cast<size_t>(format.indentCount) * static_cast<size_t>(depth));
  }
  void LineEnd() { m_out.PutLiteral("\r\n"); }

  // A comment or CDATA line: indentation, the opening mark, the text as stored, the closing mark.
  void MarkedText(const XmlFormat& f, int depth, std::string_view open, std::string_view text,
                  std::string_view close) {
    Indent(f, depth);
    m_out.Put(open);
    m_out.Put(text);
    m_out.Put(close);
    LineEnd();
  }
  void Comment(const XmlFormat& f, int depth, const XmlComment& c) {
    if (c.IsWholeItem()) MarkedText(f, depth, "", c.GetText(), "");
    else MarkedText(f, depth, "<!--", c.GetText(), "-->");
  }
  void CData(const XmlFormat& f, int depth, const XmlCData& c) {
    MarkedText(f, depth, "<![CDATA[", c.GetText(), "]]>");
  }
  void Content(const XmlFormat& f, int depth, const XmlContent& c, bool afterLastChild) {
    const bool onLine = f.contentNoIndent || f.contentNoBreak;
    const bool indent = afterLastChild ? !onLine : !f.contentNoIndent;
    if (indent) Indent(f, depth);
    if (!c.IsBinary()) Text(c.StoredText());
    if (!onLine) LineEnd();
  }

  Out& out() { return m_out; }

 private:
  __attribute__((noinline)) void UnescapedText(std::string_view stored) {
    if (!NeedsUnescaping(stored)) {
      m_out.Put(stored);
      return;
    }
    m_scratch.clear();
    AppendUnescapedXmlText(m_scratch, stored);
    m_out.Put(m_scratch);
  }

  Out& m_out;
  const bool m_storedForm;
  std::string m_scratch;
};

// One element between its start and end tags: its lists, read once, and how far each is out.
// The comments, contents and CDATA sections standing before a child slot go out before it (in
// that order); the rest go out before the end tag (comments, CDATA, then contents).
template <typename Node>
struct Run {
  const std::unique_ptr<Node>* items = nullptr;
  size_t count = 0;
  size_t next = 0;
  Run() = default;
  template <typename List>
  explicit Run(const List& list) : items(list.begin()), count(list.size()) {}
  bool MoreUpTo(int32_t slot) const { return next < count && items[next]->GetPosition() <= slot; }
};

struct Frame {
  Frame(XmlElement* e, int d, bool s, const XmlFormat& f, const std::unique_ptr<XmlElement>* c,
        size_t n)
      : element(e), depth(d), single(s), format(f), children(c), childCount(n) {}
  XmlElement* element;
  int depth;
  bool single;  // written on one line: start tag, its one content, end tag
  XmlFormat format;
  const std::unique_ptr<XmlElement>* children;
  size_t childCount;  // 0 when children are not written
  size_t nextChild = 0;
  Run<XmlComment> comments{};
  Run<XmlContent> contents{};
  Run<XmlCData> cdatas{};
};

template <typename Out>
class TreeWriter {
 public:
  TreeWriter(Out& out, bool withChildren, bool storedForm)
      : m_layout(out, storedForm), m_withChildren(withChildren) {}

  void Write(XmlElement* top, int depth) {
    Enter(top, depth);
    while (!m_stack.empty()) {
      Frame& f = m_stack.back();
      if (f.nextChild < f.childCount) {
        const size_t slot = f.nextChild++;
        LeavesBefore(f, static_cast<int32_t>(slot));
        // `f` may dangle once the child's frame is pushed; nothing below uses it.
        if (XmlElement* child = f.children[slot].get()) Enter(child, f.depth + 1);
        continue;
      }
      Leave(f);
      m_stack.pop_back();
    }
  }

 private:
  // Writes the start tag; an element with nothing inside is closed at once, else its frame is
  // pushed.
  void Enter(XmlElement* e, int depth) {
    e->SwapInAll();
    const XmlFormat& format = e->GetFormat();
    Out& out = m_layout.out();
    m_layout.Indent(format, depth);
    out.Put('<');
    m_layout.Text(e->StoredName());
    for (const auto& a : e->GetAttributes()) {
      out.Put(' ');
      m_layout.Text(a->StoredName());
      out.PutLiteral("=\"");
      m_layout.Text(a->StoredValue());
      out.Put('"');
    }
    const auto& comments = e->GetComments();
    const auto& contents = e->GetContents();
    const auto& cdatas = e->GetCDatas();
    const auto& children = e->GetChildren();
    const size_t childCount = children.size();
    const size_t walked = m_withChildren ? childCount : 0;
    if (walked == 0 && comments.empty() && cdatas.empty()) {
      // Most elements hold texts only, or nothing: written to the end tag at once.
      if (contents.empty()) {
        out.PutLiteral("/>\r\n");
        return;
      }
      const bool single = (format.contentNoIndent || format.contentNoBreak) &&
                          contents.size() == 1 && childCount == 0;
      if (single) out.Put('>');
      else out.PutLiteral(">\r\n");
      for (const auto& c : contents) m_layout.Content(format, depth + 1, *c, true);
      EndTag(e, format, depth, single);
      return;
    }
    const bool single = (format.contentNoIndent || format.contentNoBreak) && contents.size() == 1 &&
                        comments.empty() && cdatas.empty() && childCount == 0;
    if (single) out.Put('>');
    else out.PutLiteral(">\r\n");
    Frame& frame = m_stack.emplace_back(e, depth, single, format, children.begin(), walked);
    frame.comments = Run<XmlComment>(comments);
    frame.contents = Run<XmlContent>(contents);
    frame.cdatas = Run<XmlCData>(cdatas);
    if (walked == 0) {
      Leave(frame);
      m_stack.pop_back();
    }
  }

  void EndTag(XmlElement* e, const XmlFormat& format, int depth, bool single) {
    if (!single) m_layout.Indent(format, depth);
    Out& out = m_layout.out();
    out.PutLiteral("</");
    m_layout.Text(e->StoredName());
    out.PutLiteral(">\r\n");
  }

  void LeavesBefore(Frame& f, int32_t slot) {
    const int inner = f.depth + 1;
    while (f.comments.MoreUpTo(slot)) {
      m_layout.Comment(f.format, inner, *f.comments.items[f.comments.next++]);
    }
    while (f.contents.MoreUpTo(slot)) {
      m_layout.Content(f.format, inner, *f.contents.items[f.contents.next++], false);
    }
    while (f.cdatas.MoreUpTo(slot)) {
      m_layout.CData(f.format, inner, *f.cdatas.items[f.cdatas.next++]);
    }
  }

  void Leave(Frame& f) {
    const int inner = f.depth + 1;
    while (f.comments.next < f.comments.count) {
      m_layout.Comment(f.format, inner, *f.comments.items[f.comments.next++]);
    }
    while (f.cdatas.next < f.cdatas.count) {
      m_layout.CData(f.format, inner, *f.cdatas.items[f.cdatas.next++]);
    }
    while (f.contents.next < f.contents.count) {
      m_layout.Content(f.format, inner, *f.contents.items[f.contents.next++], true);
    }
    EndTag(f.element, f.format, f.depth, f.single);
  }

  Layout<Out> m_layout;
  const bool m_withChildren;
  std::vector<Frame> m_stack;
};

template <typename Out>
void WriteTree(std::string& sink, XmlElement* element, int depth, bool withChildren,
               bool storedForm) {
  Out out(sink);
  TreeWriter<Out>(out, withChildren, storedForm).Write(element, depth);
}

template <typename Out>
void WriteHeaderPart(std::string& sink, const XmlHeader& header, int part) {
  Out out(sink);
  Layout<Out> layout(out, true);
  if (part == 0) {
    out.Put(header.GetDeclaration());
    layout.LineEnd();
  }
  const XmlFormat unindented{false, 0, false, false};
  for (const auto& c : header.GetComments()) {
    if (c->GetPosition() == part) layout.Comment(unindented, 0, *c);
  }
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
  if (kind == kFileStreamUtf16) WriteTree<Utf16Out>(sink, element, depth, withChildren, storedForm);
  else WriteTree<ByteOut>(sink, element, depth, withChildren, storedForm);
}

void WriteXmlHeaderPart(const XmlHeader* header, std::string& sink, int part, XmlOutputKind kind) {
  if (!header || kind == kRegistryTree) return;
  if (kind == kFileStreamUtf16) WriteHeaderPart<Utf16Out>(sink, *header, part);
  else WriteHeaderPart<ByteOut>(sink, *header, part);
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
