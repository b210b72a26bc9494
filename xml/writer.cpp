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
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/utf.h"
#include "xml/detail/node_vector.h"
#include "xml/detail/utf16_sink.h"
#include "xml/detail/well_formed.h"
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

// What a write reports and what it knows of the whole output (xml/writer.h).
struct Checks {
  // The entities a reference may name besides the predefined ones (the document type's).
  xml_detail::EntityNames entities;
  const xml_detail::EntityNames* entityNames = nullptr;
  XmlWriteReport* report = nullptr;
  uint32_t repairs = 0;
  bool nameFailed = false;
  std::string badName;
  void NameFails(std::string_view name) {
    if (!nameFailed) badName.assign(name.data(), name.size());
    nameFailed = true;
  }
  void Finish() {
    if (!report) return;
    report->repairs |= repairs;
    if (nameFailed && !report->nameFailed) {
      report->nameFailed = true;
      report->badName = badName;
    }
  }
};

// The layout: names, values and texts in the selected form, indentation, the fixed marks. What
// is rare (comments, CDATA, unescaping, texts that need a change) takes the cursor by value and
// hands it back, so that the cursor of the common path never has to live in memory.
//
// In stored form the output is well-formed XML whatever the tree holds (xml/detail/well_formed.h):
// a text that cannot stand as it is is written changed, and a name that is no XML name fails
// the write (Checks).
template <typename Out>
class Layout {
 public:
  using Cursor = typename Out::Cursor;
  Layout(Out& out, bool storedForm, Checks& checks)
      : m_out(out), m_storedForm(storedForm), m_checks(checks) {}

  // An element's or attribute's name in the form storedForm selects.
  void Name(Cursor& c, std::string_view stored) {
    if (m_storedForm) {
      if (!xml_detail::IsXmlName(stored)) [[unlikely]] {
        m_checks.NameFails(stored);
      }
      m_out.Put(c, stored);
    } else {
      c = UnescapedText(c, stored);
    }
  }
  // The name of an end tag: its start tag's, checked there.
  void EndName(Cursor& c, std::string_view stored) {
    if (m_storedForm) m_out.Put(c, stored);
    else c = UnescapedText(c, stored);
  }
  // A value or content text in the form storedForm selects.
  void Text(Cursor& c, std::string_view stored, xml_detail::TextPlace place) {
    if (!m_storedForm) {
      c = UnescapedText(c, stored);
    } else if (xml_detail::IsWritable(stored, place, m_checks.entityNames)) [[likely]] {
      m_out.Put(c, stored);
    } else {
      c = Changed(c, stored, place);
    }
  }
  void Indent(Cursor& c, const XmlFormat& format, int depth) {
    if (format.indentCount <= 0 || depth <= 0) return;
    m_out.PutIndent(c, format.indentWithSpaces,
                    static_cast<size_t>(format.indentCount) * static_cast<size_t>(depth));
  }
  void LineEnd(Cursor& c) { m_out.PutLiteral(c, "\r\n"); }

  // A comment, processing instruction or declaration; on a line of its own unless `run`.
  // inHeader: before the root (position 0), where one document type may stand.
  __attribute__((noinline)) Cursor Comment(Cursor c, const XmlFormat& f, int depth, bool run,
                                           const XmlComment& comment, bool beforeRoot = false) {
    if (!run) Indent(c, f, depth);
    std::string_view text = comment.GetText();
    if (!comment.IsWholeItem()) {
      m_out.PutLiteral(c, "<!--");
      Marked(c, text, xml_detail::TextPlace::kComment);
      m_out.PutLiteral(c, "-->");
    } else if (!m_storedForm || WholeItemStands(comment, beforeRoot)) {
      if (m_storedForm && text.size() > 2 && text[1] == '?') {
        // An instruction: its text after "<?" and before "?>" (the target is a name).
        m_out.PutLiteral(c, "<?");
        Marked(c, text.substr(2, text.size() - 4), xml_detail::TextPlace::kInstruction);
        m_out.PutLiteral(c, "?>");
      } else {
        m_out.Put(c, text);
      }
    } else {
      // An instruction or declaration that cannot stand here is kept as a comment's text.
      m_checks.repairs |= kXmlMarkupAsComment;
      m_out.PutLiteral(c, "<!--");
      Marked(c, text, xml_detail::TextPlace::kComment);
      m_out.PutLiteral(c, "-->");
    }
    if (!run) LineEnd(c);
    return c;
  }
  __attribute__((noinline)) Cursor CData(Cursor c, const XmlFormat& f, int depth, bool run,
                                         const XmlCData& cdata) {
    if (!run) Indent(c, f, depth);
    m_out.PutLiteral(c, "<![CDATA[");
    Marked(c, cdata.GetText(), xml_detail::TextPlace::kCData);
    m_out.PutLiteral(c, "]]>");
    if (!run) LineEnd(c);
    return c;
  }
  // A content: in a run (every element that holds one writes its content as one run).
  void Content(Cursor& c, const XmlContent& content) {
    if (!content.IsBinary()) Text(c, content.StoredText(), xml_detail::TextPlace::kContent);
  }

  Out& out() { return m_out; }
  bool StoredForm() const { return m_storedForm; }
  Checks& checks() { return m_checks; }
  // Whether the document type declaration at the head of the document is one that stands.
  bool documentTypeKept = false;

 private:
  // A comment's, CDATA section's or instruction's text: as stored outside stored form.
  void Marked(Cursor& c, std::string_view text, xml_detail::TextPlace place) {
    if (!m_storedForm || xml_detail::IsWritable(text, place, nullptr)) m_out.Put(c, text);
    else c = Changed(c, text, place);
  }
  bool WholeItemStands(const XmlComment& comment, bool beforeRoot) {
    std::string_view text = comment.GetText();
    if (comment.GetKind() == XmlMarkupKind::kProcessingInstruction) {
      return xml_detail::IsWritableInstructionTarget(text);
    }
    // A declaration stands only as the document's one document type, before the root.
    xml_detail::EntityNames names;
    if (!beforeRoot || documentTypeKept || !xml_detail::IsWritableDocumentType(text, names)) {
      return false;
    }
    documentTypeKept = true;
    return true;
  }
  __attribute__((noinline)) Cursor Changed(Cursor c, std::string_view text,
                                           xml_detail::TextPlace place) {
    m_scratch.clear();
    xml_detail::AppendWritable(m_scratch, text, place, m_checks.entityNames, m_checks.repairs);
    m_out.Put(c, m_scratch);
    return c;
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
  Checks& m_checks;
  std::string m_scratch;
};

// An element between its start and end tags. Its comments, contents and CDATA sections go out
// in document order (XmlItemWalk), those of a gap before the child slot that ends it, the rest
// before the end tag.
//
// White space: the children of an element that holds no text are laid out one per line,
// indented; an element that holds a content or a CDATA section, or stands under
// xml:space="preserve", has its whole subtree written as one run, so that a reader that keeps
// white space reads the text it had.
struct Frame {
  Frame(XmlElement* e, int d, bool i, bool r, bool p, const XmlFormat& f,
        const std::unique_ptr<XmlElement>* c, size_t n)
      : element(e),
        depth(d),
        inRun(i),
        run(r),
        preserve(p),
        format(f),
        children(c),
        childCount(n),
        items(*e) {}
  XmlElement* element;
  int depth;
  bool inRun;     // its parent's content is one run
  bool run;       // its content is written as one run
  bool preserve;  // xml:space="preserve" holds for its content
  XmlFormat format;
  const std::unique_ptr<XmlElement>* children;
  size_t childCount;  // 0 when children are not written
  size_t nextChild = 0;
  XmlItemWalk items;
};

template <typename Out>
class TreeWriter {
 public:
  using Cursor = typename Out::Cursor;
  TreeWriter(Out& out, bool withChildren, bool storedForm, Checks& checks)
      : m_out(out), m_layout(out, storedForm, checks), m_withChildren(withChildren) {}

  void Write(XmlElement* top, int depth) {
    Enter(top, depth, false, false);
    while (!m_stack.empty()) {
      Frame& f = m_stack.back();
      if (f.nextChild < f.childCount) {
        const size_t slot = f.nextChild++;
        ItemsBefore(f, static_cast<int32_t>(slot));
        const int childDepth = f.depth + 1;
        const bool run = f.run;
        const bool preserve = f.preserve;
        // `f` may dangle once the child's frame is pushed; nothing below uses it.
        if (XmlElement* child = f.children[slot].get()) Enter(child, childDepth, run, preserve);
        continue;
      }
      Leave(f);
      m_stack.pop_back();
    }
  }

 private:
  // Writes the start tag; an element that holds texts only, or nothing, is written to its end
  // at once, else its frame is pushed. inRun: the parent's content is one run.
  void Enter(XmlElement* e, int depth, bool inRun, bool preserve) {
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
    if (!inRun) m_layout.Indent(c, format, depth);
    m_out.Put(c, '<');
    m_layout.Name(c, e->StoredName());
    const auto& attributes = e->GetAttributes();
    // Read once: the list's count would be read again after every byte written.
    const size_t attributeCount = attributes.size();
    const std::unique_ptr<XmlAttribute>* attributeSlots = attributes.begin();
    // A second attribute of one name is left out: each name written is chained to the last
    // one written before it of the same mark (one of 256, kept in `marks`), so a name whose mark
    // is not yet set is new, and one whose mark is set is compared only along its mark's chain
    // (a tag of ninety attributes compares some sixteen pairs in all, not some four thousand).
    // A tag of more than kManyAttributes names is told by a hash set instead: the chains of a
    // hostile tag (thousands of names of one length and the same first, middle and last bytes)
    // would grow with the tag.
    if (m_layout.StoredForm() && attributeCount > kManyAttributes) [[unlikely]] {
      c = ManyAttributes(c, attributeSlots, attributeCount, preserve);
    } else {
      uint64_t marks[4] = {0, 0, 0, 0};
      uint32_t lastOfMark[256];  // left unset: read only where the mark's bit is set
      if (m_layout.StoredForm() && m_sameMark.size() < attributeCount) {
        m_sameMark.resize(attributeCount);
      }
      uint32_t* const sameMark = m_sameMark.data();
      bool spaceSeen = false;  // only the first xml:space counts (a later one is written unescaped)
      for (size_t k = 0; k < attributeCount; ++k) {
        const XmlAttribute& a = *attributeSlots[k];
        const std::string_view name = a.StoredName();
        if (m_layout.StoredForm()) {
          const unsigned mark = NameMark(name);
          const uint64_t bit = uint64_t{1} << (mark & 63);
          uint64_t& word = marks[mark >> 6];
          if ((word & bit) != 0) {
            if (RepeatsName(attributeSlots, sameMark, lastOfMark[mark], name)) [[unlikely]] {
              continue;
            }
            sameMark[k] = lastOfMark[mark];
          } else {
            sameMark[k] = kNoEarlier;
            word |= bit;
          }
          lastOfMark[mark] = static_cast<uint32_t>(k);
        }
        // xml:space, inherited from the parent until an element says otherwise.
        if (name.size() == 9) [[unlikely]] {
          if (name == "xml:space" && !spaceSeen) {
            spaceSeen = true;
            if (a.StoredValue() == "preserve") preserve = true;
            else if (a.StoredValue() == "default") preserve = false;
          }
        }
        m_out.Put(c, ' ');
        m_layout.Name(c, name);
        m_out.PutLiteral(c, "=\"");
        m_layout.Text(c, a.StoredValue(), xml_detail::TextPlace::kValue);
        m_out.Put(c, '"');
      }
    }
    if (textsOnly && contents.empty()) {
      if (inRun) m_out.PutLiteral(c, "/>");
      else m_out.PutLiteral(c, "/>\r\n");
      m_out.Close(c);
      return;
    }
    const bool run = inRun || preserve || !contents.empty() || !cdatas.empty();
    if (run) m_out.Put(c, '>');
    else m_out.PutLiteral(c, ">\r\n");
    if (textsOnly) {
      // Most elements that hold anything hold texts only.
      for (const auto& content : contents) m_layout.Content(c, *content);
      EndTag(c, e, format, depth, run, inRun);
      m_out.Close(c);
      return;
    }
    m_out.Close(c);
    m_stack.emplace_back(e, depth, inRun, run, preserve, format, children.begin(), walked);
    if (walked == 0) {
      Leave(m_stack.back());
      m_stack.pop_back();
    }
  }

  // The end of a chain of names of one mark.
  static constexpr uint32_t kNoEarlier = UINT32_MAX;
  // More names than a real tag holds (ninety in the largest real files): their repeats are
  // told by a hash set.
  static constexpr size_t kManyAttributes = 256;
  // One of 256 marks for a name: its length, first, middle and last bytes mixed.
  static unsigned NameMark(std::string_view name) {
    if (name.empty()) return 0;
    const auto byte = [&name](size_t i) {
      return static_cast<unsigned>(static_cast<unsigned char>(name[i]));
    };
    const unsigned h = static_cast<unsigned>(name.size()) * 131u + byte(0) * 31u +
                       byte(name.size() / 2) * 7u + byte(name.size() - 1);
    return (h ^ (h >> 8)) & 255;
  }
  // Whether one of the names written before, along the chain of one mark from attribute
  // `from` back, is `name`: the first is kept, as every look-up finds the first.
  bool RepeatsName(const std::unique_ptr<XmlAttribute>* attributes, const uint32_t* sameMark,
                   uint32_t from, std::string_view name) {
    for (uint32_t j = from; j != kNoEarlier; j = sameMark[j]) {
      const std::string_view other = attributes[j]->StoredName();
      if (other.size() == name.size() && other == name) {
        m_layout.checks().repairs |= kXmlDroppedAttribute;
        return true;
      }
    }
    return false;
  }

  // The attributes of a tag of many, in stored form: the first of each name written.
  __attribute__((noinline)) Cursor ManyAttributes(Cursor c,
                                                  const std::unique_ptr<XmlAttribute>* attributes,
                                                  size_t count, bool& preserve) {
    m_namesWritten.clear();
    for (size_t k = 0; k < count; ++k) {
      const XmlAttribute& a = *attributes[k];
      const std::string_view name = a.StoredName();
      if (!m_namesWritten.insert(name).second) {
        m_layout.checks().repairs |= kXmlDroppedAttribute;
        continue;
      }
      if (name == "xml:space") {
        if (a.StoredValue() == "preserve") preserve = true;
        else if (a.StoredValue() == "default") preserve = false;
      }
      m_out.Put(c, ' ');
      m_layout.Name(c, name);
      m_out.PutLiteral(c, "=\"");
      m_layout.Text(c, a.StoredValue(), xml_detail::TextPlace::kValue);
      m_out.Put(c, '"');
    }
    m_namesWritten.clear();
    return c;
  }

  void EndTag(Cursor& c, XmlElement* e, const XmlFormat& format, int depth, bool run, bool inRun) {
    if (!run) m_layout.Indent(c, format, depth);
    m_out.PutLiteral(c, "</");
    m_layout.EndName(c, e->StoredName());
    if (inRun) m_out.Put(c, '>');
    else m_out.PutLiteral(c, ">\r\n");
  }

  // The items up to child slot `slot` (all when slot is past the positions).
  void Items(Frame& f, Cursor& c, int32_t slot) {
    const int inner = f.depth + 1;
    XmlItemWalk& items = f.items;
    while (!items.Done() && items.Position() <= slot) {
      switch (items.Kind()) {
        case XmlItemKind::kContent:
          m_layout.Content(c, items.Content());
          break;
        case XmlItemKind::kComment:
          c = m_layout.Comment(c, f.format, inner, f.run, items.Comment());
          break;
        case XmlItemKind::kCData:
          c = m_layout.CData(c, f.format, inner, f.run, items.CData());
          break;
        default:
          break;
      }
      items.Next();
    }
  }

  void ItemsBefore(Frame& f, int32_t slot) {
    if (f.items.Done() || f.items.Position() > slot) return;
    Cursor c = m_out.Open();
    Items(f, c, slot);
    m_out.Close(c);
  }

  void Leave(Frame& f) {
    Cursor c = m_out.Open();
    Items(f, c, INT32_MAX);
    EndTag(c, f.element, f.format, f.depth, f.run, f.inRun);
    m_out.Close(c);
  }

  Out& m_out;
  Layout<Out> m_layout;
  const bool m_withChildren;
  std::vector<Frame> m_stack;
  // For each attribute of the tag being written, the one written before it of the same mark
  // (kNoEarlier for none); grown to the longest tag.
  std::vector<uint32_t> m_sameMark;
  // The names written so far of a tag of many (ManyAttributes).
  std::unordered_set<std::string_view> m_namesWritten;
};

template <typename Out>
void WriteTree(std::string& sink, XmlElement* element, int depth, bool withChildren,
               bool storedForm, Checks& checks) {
  Out out(sink);
  TreeWriter<Out>(out, withChildren, storedForm, checks).Write(element, depth);
}

template <typename Out>
void WriteHeaderPart(std::string& sink, const XmlHeader& header, int part, bool storedForm,
                     Checks& checks, XmlOutputKind kind) {
  Out out(sink);
  Layout<Out> layout(out, storedForm, checks);
  typename Out::Cursor c = out.Open();
  if (part == 0) {
    std::string_view declaration = header.GetDeclaration();
    bool utf8 = true;
    bool standaloneYes = false;
    if (storedForm && !declaration.empty() &&
        (!xml_detail::IsXmlDeclaration(declaration, utf8, standaloneYes) ||
         (!utf8 && kind != kFileStreamUtf16 && !(checks.report && checks.report->utf16)))) {
      // Not a declaration, or one naming an encoding the text is not written in: the text is
      // UTF-8 (a mark before it stays).
      checks.repairs |= kXmlRebuiltDeclaration;
      if (declaration.substr(0, 3) == "\xEF\xBB\xBF") out.Put(c, declaration.substr(0, 3));
      out.Put(c, std::string_view(kXmlDefaultDeclaration));
      standaloneYes = true;
    } else {
      out.Put(c, declaration);
    }
    layout.LineEnd(c);
    // A reference to an entity other than the predefined ones may stand when the document
    // type declares it, or names a subset outside the text that may declare it and the
    // document does not say it stands alone.
    if (storedForm) {
      for (const auto& comment : header.GetComments()) {
        if (comment->GetPosition() == 0 && comment->GetKind() == XmlMarkupKind::kDeclaration &&
            xml_detail::IsWritableDocumentType(comment->GetText(), checks.entities)) {
          // A subset outside the text may declare more (a reader that does not read it lets
          // a reference it does not know pass), unless the document says it stands alone. A
          // parameter entity of the internal subset does not: its declarations are not read.
          checks.entities.any = checks.entities.external && !standaloneYes;
          checks.entityNames = &checks.entities;
          break;
        }
      }
    }
  }
  const XmlFormat unindented{false, 0, false, false};
  for (const auto& comment : header.GetComments()) {
    if (comment->GetPosition() == part) {
      c = layout.Comment(c, unindented, 0, false, *comment, part == 0);
    }
  }
  out.Close(c);
}

void WriteElement(std::string& sink, XmlElement* element, int depth, bool withChildren,
                  bool storedForm, XmlOutputKind kind, Checks& checks) {
  if (!element || kind == kRegistryTree) return;
  if (kind == kFileStreamUtf16) {
    WriteTree<Utf16Out>(sink, element, depth, withChildren, storedForm, checks);
  } else {
    WriteTree<ByteOut>(sink, element, depth, withChildren, storedForm, checks);
  }
}

void WriteHeader(const XmlHeader* header, std::string& sink, int part, bool storedForm,
                 XmlOutputKind kind, Checks& checks) {
  if (!header || kind == kRegistryTree) return;
  if (kind == kFileStreamUtf16) {
    WriteHeaderPart<Utf16Out>(sink, *header, part, storedForm, checks, kind);
  } else {
    WriteHeaderPart<ByteOut>(sink, *header, part, storedForm, checks, kind);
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
                     bool storedForm, XmlOutputKind kind, XmlWriteReport* report) {
  Checks checks;
  checks.report = report;
  WriteElement(sink, element, depth, withChildren, storedForm, kind, checks);
  checks.Finish();
}

void WriteXmlHeaderPart(const XmlHeader* header, std::string& sink, int part, XmlOutputKind kind,
                        XmlWriteReport* report) {
  Checks checks;
  checks.report = report;
  WriteHeader(header, sink, part, true, kind, checks);
  checks.Finish();
}

void XmlElement::Export(std::string& sink, bool withChildren, bool storedForm, XmlOutputKind kind,
                        const XmlHeader* header, XmlTransform* transform, XmlWriteReport* report) {
  SwapInAll();
  Checks checks;
  checks.report = report;
  if (transform) {
    std::string text;
    WriteHeader(header, text, 0, storedForm, kMemoryText, checks);
    WriteElement(text, this, 0, withChildren, storedForm, kMemoryText, checks);
    WriteHeader(header, text, 1, storedForm, kMemoryText, checks);
    checks.Finish();
    std::string encoded = transform->Encode(text);
    // Appended, as without a transform (and as a document without a root is): a text given
    // to write into never loses what it held.
    if (kind == kFileStream || kind == kMemoryText) sink += encoded;
    return;
  }
  WriteHeader(header, sink, 0, storedForm, kind, checks);
  WriteElement(sink, this, 0, withChildren, storedForm, kind, checks);
  WriteHeader(header, sink, 1, storedForm, kind, checks);
  checks.Finish();
}
