// The XML writer. It walks the tree with an explicit stack, so any depth can be written.
//
// One walk writes every kind of output; what differs is where the pieces go (an Out class):
// ByteOut writes UTF-8 bytes straight into the sink's own storage, Utf16Out converts every piece.
// Writing a large document is mostly copying short names, values and texts, so the walk reads
// each element's lists once, and ByteOut copies each piece with one room check and no call
// (measured by Real/Serialize/* and Serialize/* in bench/).
#include "xml/writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/utf.h"
#include "xml/detail/node_vector.h"
#include "xml/detail/utf16_sink.h"
#include "xml/document.h"
#include "xml/element.h"
#include "xml/entities.h"

namespace {

// Writes into the sink's bytes past its old end: the sink is grown ahead in steps (each step's
// bytes are zeroed by the string, while they are still in the cache, and written over right
// after) and cut to what was written at the end. A growth past the sink's capacity doubles it.
//
// The writer holds the write position in a local Cursor while it writes a tag or a line and
// hands it back with Close: a position kept in memory would be read again after every byte
// stored through it (a char store may change any object), which costs more than the copying.
class ByteOut {
 public:
  struct Cursor {
    char* at;   // where the next byte goes
    char* end;  // the end of the room ahead
  };

  explicit ByteOut(std::string& sink) : m_sink(sink) {
    m_at = m_end = m_sink.data() + m_sink.size();
  }
  ByteOut(const ByteOut&) = delete;
  ByteOut& operator=(const ByteOut&) = delete;
  ~ByteOut() { m_sink.resize(static_cast<size_t>(m_at - m_sink.data())); }

  Cursor Open() const { return {m_at, m_end}; }
  void Close(Cursor c) {
    m_at = c.at;
    m_end = c.end;
  }

  void Put(Cursor& c, const char* data, size_t size) {
    if (static_cast<size_t>(c.end - c.at) < size) c = Grow(c, size);
    Copy(c.at, data, size);
    c.at += size;
  }
  void Put(Cursor& c, std::string_view piece) { Put(c, piece.data(), piece.size()); }
  void Put(Cursor& c, char byte) {
    if (c.end == c.at) c = Grow(c, 1);
    *c.at++ = byte;
  }
  // A few bytes known at compile time (a mark and a line end, say).
  template <size_t N>
  void PutLiteral(Cursor& c, const char (&text)[N]) {
    if (static_cast<size_t>(c.end - c.at) < N) c = Grow(c, N);
    std::memcpy(c.at, text, N - 1);
    c.at += N - 1;
  }
  // Indentation: count TABs or spaces.
  void PutIndent(Cursor& c, bool spaces, size_t count) {
    static constexpr char kTabs[16] = {'\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t',
                                       '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t'};
    static constexpr char kSpaces[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                         ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    const char* block = spaces ? kSpaces : kTabs;
    // Sixteen bytes at a time: the last store may run past the run into the room ahead, which
    // the next piece writes over.
    if (static_cast<size_t>(c.end - c.at) < count + 16) c = Grow(c, count + 16);
    for (size_t i = 0; i < count; i += 16) std::memcpy(c.at + i, block, 16);
    c.at += count;
  }

 private:
  // Small steps first, so that a short output zeroes little; up to a step that stays in the
  // cache until it is written over.
  static constexpr size_t kFirstStep = 1024;
  static constexpr size_t kMaxStep = 64 * 1024;

  // Room for size more bytes after c.at.
  __attribute__((noinline)) Cursor Grow(Cursor c, size_t size) {
    const size_t used = static_cast<size_t>(c.at - m_sink.data());
    // Within the capacity the sink has, never past it: a growth past it moves the whole text.
    const size_t needed = used + size;
    size_t grown = needed + m_step;
    if (needed <= m_sink.capacity()) grown = std::min(grown, m_sink.capacity());
    m_sink.resize(grown);
    if (m_step < kMaxStep) m_step *= 2;
    m_at = m_sink.data() + used;  // what the destructor keeps, should this be the last growth
    m_end = m_sink.data() + m_sink.size();
    return {m_at, m_end};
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
  char* m_at;  // as of the last Close or growth
  char* m_end;
  size_t m_step = kFirstStep;
};

// Every piece converted from UTF-8 to UTF-16LE on its own.
class Utf16Out {
 public:
  struct Cursor {};
  explicit Utf16Out(std::string& sink) : m_sink(sink) {}
  Cursor Open() const { return {}; }
  void Close(Cursor) {}
  void Put(Cursor&, std::string_view piece) { xml_detail::WriteUtf16(m_sink, piece); }
  void Put(Cursor& c, const char* data, size_t size) { Put(c, std::string_view(data, size)); }
  void Put(Cursor& c, char byte) { Put(c, std::string_view(&byte, 1)); }
  template <size_t N>
  void PutLiteral(Cursor& c, const char (&text)[N]) {
    Put(c, std::string_view(text, N - 1));
  }
  void PutIndent(Cursor& c, bool spaces, size_t count) {
    for (size_t i = 0; i < count; ++i) Put(c, spaces ? ' ' : '\t');
  }

 private:
  std::string& m_sink;
};

// The layout: names, values and texts in the selected form, indentation, the fixed marks. What
// is rare (comments, CDATA, unescaping) takes the cursor by value and hands it back, so that the
// cursor of the common path never has to live in memory.
template <typename Out>
class Layout {
 public:
  using Cursor = typename Out::Cursor;
  Layout(Out& out, bool storedForm) : m_out(out), m_storedForm(storedForm) {}

  // A name, value or content text in the form storedForm selects.
  void Text(Cursor& c, std::string_view stored) {
    if (m_storedForm) m_out.Put(c, stored);
    else c = UnescapedText(c, stored);
  }
  void Indent(Cursor& c, const XmlFormat& format, int depth) {
    if (format.indentCount <= 0 || depth <= 0) return;
    m_out.PutIndent(c, format.indentWithSpaces,
                    static_cast<size_t>(format.indentCount) * static_cast<size_t>(depth));
  }
  void LineEnd(Cursor& c) { m_out.PutLiteral(c, "\r\n"); }

  __attribute__((noinline)) Cursor Comment(Cursor c, const XmlFormat& f, int depth,
                                           const XmlComment& comment) {
    if (comment.IsWholeItem()) MarkedText(c, f, depth, "", comment.GetText(), "");
    else MarkedText(c, f, depth, "<!--", comment.GetText(), "-->");
    return c;
  }
  __attribute__((noinline)) Cursor CData(Cursor c, const XmlFormat& f, int depth,
                                         const XmlCData& cdata) {
    MarkedText(c, f, depth, "<![CDATA[", cdata.GetText(), "]]>");
    return c;
  }
  void Content(Cursor& c, const XmlFormat& f, int depth, const XmlContent& content,
               bool afterLastChild) {
    const bool onLine = f.contentNoIndent || f.contentNoBreak;
    const bool indent = afterLastChild ? !onLine : !f.contentNoIndent;
    if (indent) Indent(c, f, depth);
    if (!content.IsBinary()) Text(c, content.StoredText());
    if (!onLine) LineEnd(c);
  }

  Out& out() { return m_out; }

 private:
  // A comment or CDATA line: indentation, the opening mark, the text as stored, the closing mark.
  void MarkedText(Cursor& c, const XmlFormat& f, int depth, std::string_view open,
                  std::string_view text, std::string_view close) {
    Indent(c, f, depth);
    m_out.Put(c, open);
    m_out.Put(c, text);
    m_out.Put(c, close);
    LineEnd(c);
  }
  __attribute__((noinline)) Cursor UnescapedText(Cursor c, std::string_view stored) {
    if (!NeedsUnescaping(stored)) {
      m_out.Put(c, stored);
      return c;
    }
    m_scratch.clear();
    AppendUnescapedXmlText(m_scratch, stored);
    m_out.Put(c, m_scratch);
    return c;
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
  using Cursor = typename Out::Cursor;
  TreeWriter(Out& out, bool withChildren, bool storedForm)
      : m_out(out), m_layout(out, storedForm), m_withChildren(withChildren) {}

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
  // Writes the start tag; an element that holds texts only, or nothing, is written to its end
  // at once, else its frame is pushed.
  void Enter(XmlElement* e, int depth) {
    e->SwapInAll();
    const XmlFormat& format = e->GetFormat();
    const auto& comments = e->GetComments();
    const auto& contents = e->GetContents();
    const auto& cdatas = e->GetCDatas();
    const auto& children = e->GetChildren();
    const size_t childCount = children.size();
    const size_t walked = m_withChildren ? childCount : 0;
    const bool textsOnly = walked == 0 && comments.empty() && cdatas.empty();

    Cursor c = m_out.Open();
    m_layout.Indent(c, format, depth);
    m_out.Put(c, '<');
    m_layout.Text(c, e->StoredName());
    for (const auto& a : e->GetAttributes()) {
      m_out.Put(c, ' ');
      m_layout.Text(c, a->StoredName());
      m_out.PutLiteral(c, "=\"");
      m_layout.Text(c, a->StoredValue());
      m_out.Put(c, '"');
    }
    if (textsOnly && contents.empty()) {
      m_out.PutLiteral(c, "/>\r\n");
      m_out.Close(c);
      return;
    }
    const bool single = (format.contentNoIndent || format.contentNoBreak) && contents.size() == 1 &&
                        comments.empty() && cdatas.empty() && childCount == 0;
    if (single) m_out.Put(c, '>');
    else m_out.PutLiteral(c, ">\r\n");
    if (textsOnly) {
      // Most elements that hold anything hold texts only.
      for (const auto& content : contents) m_layout.Content(c, format, depth + 1, *content, true);
      EndTag(c, e, format, depth, single);
      m_out.Close(c);
      return;
    }
    m_out.Close(c);
    Frame& frame = m_stack.emplace_back(e, depth, single, format, children.begin(), walked);
    frame.comments = Run<XmlComment>(comments);
    frame.contents = Run<XmlContent>(contents);
    frame.cdatas = Run<XmlCData>(cdatas);
    if (walked == 0) {
      Leave(frame);
      m_stack.pop_back();
    }
  }

  void EndTag(Cursor& c, XmlElement* e, const XmlFormat& format, int depth, bool single) {
    if (!single) m_layout.Indent(c, format, depth);
    m_out.PutLiteral(c, "</");
    m_layout.Text(c, e->StoredName());
    m_out.PutLiteral(c, ">\r\n");
  }

  void LeavesBefore(Frame& f, int32_t slot) {
    if (!f.comments.MoreUpTo(slot) && !f.contents.MoreUpTo(slot) && !f.cdatas.MoreUpTo(slot)) {
      return;
    }
    const int inner = f.depth + 1;
    Cursor c = m_out.Open();
    while (f.comments.MoreUpTo(slot)) {
      c = m_layout.Comment(c, f.format, inner, *f.comments.items[f.comments.next++]);
    }
    while (f.contents.MoreUpTo(slot)) {
      m_layout.Content(c, f.format, inner, *f.contents.items[f.contents.next++], false);
    }
    while (f.cdatas.MoreUpTo(slot)) {
      c = m_layout.CData(c, f.format, inner, *f.cdatas.items[f.cdatas.next++]);
    }
    m_out.Close(c);
  }

  void Leave(Frame& f) {
    const int inner = f.depth + 1;
    Cursor c = m_out.Open();
    while (f.comments.next < f.comments.count) {
      c = m_layout.Comment(c, f.format, inner, *f.comments.items[f.comments.next++]);
    }
    while (f.cdatas.next < f.cdatas.count) {
      c = m_layout.CData(c, f.format, inner, *f.cdatas.items[f.cdatas.next++]);
    }
    while (f.contents.next < f.contents.count) {
      m_layout.Content(c, f.format, inner, *f.contents.items[f.contents.next++], true);
    }
    EndTag(c, f.element, f.format, f.depth, f.single);
    m_out.Close(c);
  }

  Out& m_out;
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
  typename Out::Cursor c = out.Open();
  if (part == 0) {
    out.Put(c, header.GetDeclaration());
    layout.LineEnd(c);
  }
  const XmlFormat unindented{false, 0, false, false};
  for (const auto& comment : header.GetComments()) {
    if (comment->GetPosition() == part) c = layout.Comment(c, unindented, 0, *comment);
  }
  out.Close(c);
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
