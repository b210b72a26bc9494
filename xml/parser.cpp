// The tolerant XML parser.
//
// Sections:
//   1. Item scanning shared by the parser and FindElementEnd
//   2. The element-end table: every FindElementEnd answer for the text, from one pass
//   3. ParseXmlNodes: the levels of nesting as an explicit stack of frames
//   4. The one-pass reading of plain text, which gives the same tree without the table
#include "xml/parser.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "xml/document.h"
#include "xml/element.h"
#include "xml/node_arena.h"
#include "xml/scan.h"

namespace {

constexpr size_t kNone = std::string_view::npos;

size_t FindChar(std::string_view text, size_t from, char c) {
  if (from >= text.size()) return kNone;
  const char* end = text.data() + text.size();
  const char* p = xml_detail::FindByte(text.data() + from, end, c);
  return p == end ? kNone : static_cast<size_t>(p - text.data());
}

size_t FindText(std::string_view text, size_t from, std::string_view what) {
  if (from >= text.size()) return kNone;
  return text.find(what, from);
}

size_t FindAnyOf(std::string_view text, size_t from, char a, char b, char c) {
  if (from >= text.size()) return kNone;
  const char* end = text.data() + text.size();
  const char* p = xml_detail::FindAnyOf(text.data() + from, end, a, b, c);
  return p == end ? kNone : static_cast<size_t>(p - text.data());
}

// Called with literal prefixes, so that the comparison compiles to a few instructions.
inline __attribute__((always_inline)) bool StartsWith(std::string_view text, size_t at,
                                                      std::string_view prefix) {
  return at <= text.size() && text.size() - at >= prefix.size() &&
         std::memcmp(text.data() + at, prefix.data(), prefix.size()) == 0;
}

// Whether the item at lt may be a comment, CDATA section or processing instruction: a '<'
// followed by '!' or '?'. Tags, the common case, skip those checks.
inline bool IsMarkup(std::string_view text, size_t lt) {
  return lt + 1 < text.size() && (text[lt + 1] == '!' || text[lt + 1] == '?');
}

// ============================================================================================
// 1. Item scanning as FindElementEnd sees it
// ============================================================================================

enum class ItemKind { kEndTag, kStartTag, kNeutral, kUnfinished };

struct Item {
  ItemKind kind;
  size_t next;  // the position after the item's stop
};

// Reads the item that starts at the '<' at lt: an end tag, a start tag (it opens a level),
// or an item that opens nothing (self-closing, comment, CDATA).
Item ScanItem(std::string_view text, size_t lt) {
  if (lt + 1 < text.size() && text[lt + 1] == '/') {
    size_t gt = FindChar(text, lt + 1, '>');
    if (gt == kNone) return {ItemKind::kUnfinished, kNone};
    return {ItemKind::kEndTag, gt + 1};
  }
  const bool markup = IsMarkup(text, lt);
  bool comment = markup && StartsWith(text, lt, "<!--");
  if (markup && StartsWith(text, lt, "<?")) {
    // A processing instruction ends at its "?>", inside an element as outside.
    size_t close = FindText(text, lt + 2, "?>");
    if (close == kNone) return {ItemKind::kUnfinished, kNone};
    return {ItemKind::kNeutral, close + 2};
  }
  if (markup && StartsWith(text, lt, "<![CDATA[")) {
    size_t close = FindText(text, lt, "]]>");
    if (close == kNone) return {ItemKind::kUnfinished, kNone};
    return {ItemKind::kNeutral, close + 3};
  }
  if (comment) {
    bool quoted = false;
    const char* p = text.data();
    for (size_t i = lt; i < text.size(); ++i) {
      char c = p[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && c == '>' && i >= lt + 2 && p[i - 1] == '-' && p[i - 2] == '-') {
        return {ItemKind::kNeutral, i + 1};
      }
    }
    return {ItemKind::kUnfinished, kNone};
  }
  // A tag: double quotes toggle; outside them the first '/' makes it an item that opens
  // nothing and the first '>' a start tag.
  size_t i = lt;
  for (;;) {
    i = FindAnyOf(text, i, '"', '/', '>');
    if (i == kNone) return {ItemKind::kUnfinished, kNone};
    char c = text[i];
    if (c == '/') return {ItemKind::kNeutral, i + 1};
    if (c == '>') return {ItemKind::kStartTag, i + 1};
    i = FindChar(text, i + 1, '"');
    if (i == kNone) return {ItemKind::kUnfinished, kNone};
    ++i;
  }
}

// FindElementEnd on text from `start`, as written: used for starts the table does not hold.
size_t FindElementEndFrom(std::string_view text, size_t start) {
  int64_t depth = 0;
  size_t p = start;
  for (;;) {
    size_t lt = FindChar(text, p, '<');
    if (lt == kNone) return kNone;
    Item item = ScanItem(text, lt);
    switch (item.kind) {
      case ItemKind::kUnfinished:
        return kNone;
      case ItemKind::kEndTag:
        if (--depth == 0) return item.next;
        break;
      case ItemKind::kNeutral:
        if (depth == 0) return item.next;
        break;
      case ItemKind::kStartTag:
        ++depth;
        break;
    }
    p = item.next;
  }
}

// ============================================================================================
// 2. The element-end table
// ============================================================================================

// FindElementEnd's answer for every item it could start at on the one chain of items that runs
// from the start of the text, computed with a stack in one pass. A start tag's answer is the
// end of the end tag that brings the depth back to zero.
class ElementEndTable {
 public:
  explicit ElementEndTable(std::string_view text) : m_text(text) {
    m_entries.reserve(text.size() / 64);  // a guess that saves most regrowth of large tables
    std::vector<size_t> open;
    size_t p = 0;
    for (;;) {
      size_t lt = FindChar(text, p, '<');
      if (lt == kNone) break;
      Item item = ScanItem(text, lt);
      if (item.kind == ItemKind::kUnfinished) break;
      if (item.kind == ItemKind::kEndTag) {
        if (!open.empty()) {
          m_entries[open.back()].end = item.next;
          open.pop_back();
        }
      } else if (item.kind == ItemKind::kNeutral) {
        m_entries.push_back({lt, item.next});
      } else {
        open.push_back(m_entries.size());
        m_entries.push_back({lt, kNone});
      }
      p = item.next;
    }
  }

  // FindElementEnd from `start` over the text cut at `limit`.
  size_t Find(size_t start, size_t limit) const {
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), start,
                               [](const Entry& e, size_t s) { return e.start < s; });
    size_t end;
    if (it != m_entries.end() && it->start == start) {
      end = it->end;
    } else {
      end = FindElementEndFrom(m_text.substr(0, limit), start);
    }
    return (end == kNone || end > limit) ? kNone : end;
  }

 private:
  struct Entry {
    size_t start;
    size_t end;
  };
  std::string_view m_text;
  std::vector<Entry> m_entries;
};

// ============================================================================================
// 3. ParseXmlNodes
// ============================================================================================

// The element's child count, zero for none (the top level).
int32_t ChildCount(const XmlElement* element) { return element ? element->GetChildCount() : 0; }

// text without its leading and trailing blanks, tabs, CRs and LFs.
std::string_view TrimBlanks(std::string_view text) {
  const char* end = text.data() + text.size();
  const char* first = xml_detail::SkipBlanks(text.data(), end);
  if (first == end) return {};
  const char* last = end;
  while (*(last - 1) == ' ' || *(last - 1) == '\t' || *(last - 1) == '\n' || *(last - 1) == '\r') {
    --last;  // stops at the non-blank at first
  }
  return std::string_view(first, static_cast<size_t>(last - first));
}

// What the parser tells apart by the characters after the '<'.
enum class Piece {
  kComment,  // "<!--" or a processing instruction "<?"
  kCData,    // "<![CDATA["
  kEndTag,   // "</"
  kStartTag  // anything else, "<!DOCTYPE" included
};

// The kind of the item at lt within slice (the text as far as the current level goes).
inline __attribute__((always_inline)) Piece PieceAt(std::string_view text, std::string_view slice,
                                                    size_t lt) {
  char c = text[lt + 1];
  if (c == '/') return Piece::kEndTag;
  if (c == '?' || (c == '!' && StartsWith(slice, lt + 2, "--"))) return Piece::kComment;
  if (c == '!' && StartsWith(slice, lt + 1, "![CDATA[")) return Piece::kCData;
  return Piece::kStartTag;
}

// One level of nesting: the element whose content runs from pos to end.
struct Level {
  Level(XmlElement* parentElement, size_t from, size_t to)
      : parent(parentElement), pos(from), end(to) {}
  XmlElement* parent;  // nullptr at the top level
  size_t pos;
  size_t end;
  XmlElement* result = nullptr;
  std::unique_ptr<XmlElement> owned;  // the result while no end tag has attached it
  bool seenElement = false;
};

class Parser {
 public:
  Parser(XmlHeader* header, XmlElement* parent, std::string_view text, XmlDocument* document,
         bool refer)
      : m_header(header), m_parent(parent), m_text(text), m_document(document), m_refer(refer) {}

  // With onePass, a text without a parent is first read in one pass (section 4); the levels and
  // the element-end table are used when that declines.
  std::unique_ptr<XmlElement> Run(bool onePass = true);

 private:
  std::unique_ptr<XmlElement> RunLevels();
  // The tree of a plain text, or false in `read` (nothing changed) for any other text.
  std::unique_ptr<XmlElement> RunOnePass(bool& read);
  // The '>' of a plain start tag at lt (quotes balanced there, a '/' outside them only just
  // before it), or npos.
  size_t PlainTagEnd(size_t lt) const;
  std::unique_ptr<XmlComment> NewComment(XmlElement* owner, int32_t position, size_t lt,
                                         size_t stop);
  void AddCData(XmlElement* owner, int32_t position, size_t lt, size_t stop);

  // Each handler reads the item at lt, whose stop (its last character) is at stop, and moves
  // the level on past it.
  void Comment(Level& level, size_t lt, size_t stop);
  void CData(Level& level, size_t lt, size_t stop);
  void EndTag(Level& level, size_t stop);
  // A start tag pushes a level for its content (true) or adds an element without content
  // (false); a start tag without its end sets levelDone.
  bool StartTag(Level& level, size_t lt, size_t stop, bool& levelDone);

  // The position of the last character of the item at lt within the level, or npos.
  size_t ItemStop(std::string_view slice, size_t lt) const;
  // Adds the text from..to, trimmed, to owner as the content at position (its child count).
  void AddContent(XmlElement* owner, int32_t position, size_t from, size_t to);
  // A node made by the constructor that refers into the text (in the load's arena), or by the
  // one that copies it.
  template <typename Node, typename... Args>
  std::unique_ptr<Node> Make(XmlElement* owner, Args... args) {
    if (m_refer) {
      return xml_detail::MakeNode<Node>(&m_arena, xml_detail::ReferToText{&m_arena}, owner,
                                        args...);
    }
    return std::make_unique<Node>(owner, args...);
  }
  // Makes `element` the level's result, owned by the level until an end tag attaches it.
  static void SetPendingResult(Level& level, std::unique_ptr<XmlElement> element) {
    level.owned = std::move(element);
    level.result = level.owned.get();
  }

  XmlHeader* m_header;
  XmlElement* m_parent;
  std::string_view m_text;
  XmlDocument* m_document;
  bool m_refer;  // nodes refer into the text (a document's load) rather than copy it
  xml_detail::NodeArena m_arena;  // where a load's nodes are made
  std::optional<ElementEndTable> m_ends;
  std::vector<Level> m_levels;
};

size_t Parser::ItemStop(std::string_view slice, size_t lt) const {
  if (!IsMarkup(slice, lt)) return FindChar(slice, lt, '>');
  size_t stop;
  if (StartsWith(slice, lt, "<![CDATA")) {
    stop = FindText(slice, lt, "]]>");
    return stop == kNone ? kNone : stop + 2;
  }
  if (StartsWith(slice, lt, "<!--")) {
    stop = FindText(slice, lt, "-->");
    return stop == kNone ? kNone : stop + 2;
  }
  if (StartsWith(slice, lt, "<?")) {
    stop = FindText(slice, lt + 2, "?>");
    return stop == kNone ? kNone : stop + 1;
  }
  return FindChar(slice, lt, '>');
}

void Parser::AddContent(XmlElement* owner, int32_t position, size_t from, size_t to) {
  if (!owner || from >= to) return;
  if (!m_refer) {  // a copy, taken raw as the text stands
    AddTrimmedContent(owner, m_text.substr(from, to - from), position);
    return;
  }
  std::string_view text = TrimBlanks(m_text.substr(from, to - from));
  if (!text.empty()) owner->AddContent(Make<XmlContent>(owner, position, text), position);
}

// A comment or processing instruction: from the fifth character to the '>', less two.
std::unique_ptr<XmlComment> Parser::NewComment(XmlElement* owner, int32_t position, size_t lt,
                                               size_t stop) {
  size_t bodyStart = lt + 4;
  std::string_view body;
  if (stop >= bodyStart + 2) body = m_text.substr(bodyStart, stop - 2 - bodyStart);
  return Make<XmlComment>(owner, position, body);
}

void Parser::Comment(Level& level, size_t lt, size_t stop) {
  XmlElement* owner = level.parent;
  if (owner) {
    int32_t position = owner->GetChildCount();
    owner->AddComment(NewComment(owner, position, lt, stop), position);
  } else if (m_header) {
    int32_t position = level.seenElement ? 1 : 0;
    m_header->AddComment(NewComment(nullptr, position, lt, stop), position);
  }
  level.pos = stop + 1;
}

void Parser::AddCData(XmlElement* owner, int32_t position, size_t lt, size_t stop) {
  size_t bodyStart = lt + 9;
  size_t bodyEnd = stop - 2;
  if (owner && bodyEnd >= bodyStart) {
    std::string_view body = m_text.substr(bodyStart, bodyEnd - bodyStart);
    owner->AddCData(Make<XmlCData>(owner, position, body), position);
  }
}

void Parser::CData(Level& level, size_t lt, size_t stop) {
  AddCData(level.parent, ChildCount(level.parent), lt, stop);
  level.pos = stop + 1;
}

void Parser::EndTag(Level& level, size_t stop) {
  if (level.parent && level.owned) level.parent->AddChild(std::move(level.owned));
  level.pos = stop + 1;
}

bool Parser::StartTag(Level& level, size_t lt, size_t stop, bool& levelDone) {
  level.seenElement = true;
  XmlElement* owner = level.parent;
  bool selfClosing = m_text[stop - 1] == '/';
  size_t closeLt = kNone;
  if (!selfClosing) {
    size_t end = m_ends->Find(lt, level.end);
    if (end == kNone) {
      if (m_document) m_document->SetStatus(kXmlUnclosed);
      levelDone = true;
      return false;
    }
    const void* back = memrchr(m_text.data() + lt, '<', end - lt);
    closeLt = static_cast<size_t>(static_cast<const char*>(back) - m_text.data());
    // Where the item boundaries disagree the closing '<' can fall inside the start tag; such
    // an element is read as one without content.
    if (closeLt <= stop) selfClosing = true;
  }
  if (selfClosing) {
    auto element = Make<XmlElement>(owner, m_text.substr(lt + 1, stop - lt - 1));
    if (owner) {
      XmlElement* added = owner->AddChild(std::move(element));
      if (!level.result) level.result = added;
    } else if (!level.result) {
      SetPendingResult(level, std::move(element));
    }
    level.pos = stop + 1;
    return false;
  }
  SetPendingResult(level, Make<XmlElement>(owner, m_text.substr(lt, stop - lt + 1)));
  level.pos = closeLt;
  XmlElement* inner = level.result;
  // `level` may move when the vector grows; it is not used after this push.
  m_levels.emplace_back(inner, stop + 1, closeLt);
  return true;
}

std::unique_ptr<XmlElement> Parser::Run(bool onePass) {
  if (onePass && !m_parent) {
    bool read = false;
    std::unique_ptr<XmlElement> root = RunOnePass(read);
    if (read) return root;
  }
  return RunLevels();
}

std::unique_ptr<XmlElement> Parser::RunLevels() {
  m_ends.emplace(m_text);
  m_levels.emplace_back(m_parent, 0, m_text.size());
  std::unique_ptr<XmlElement> topResult;
  while (!m_levels.empty()) {
    Level& level = m_levels.back();
    bool levelDone = false;
    std::string_view slice = m_text.substr(0, level.end);
    size_t lt = FindChar(slice, level.pos, '<');
    if (lt == kNone) {
      AddContent(level.parent, ChildCount(level.parent), level.pos, level.end);
      levelDone = true;
    } else {
      AddContent(level.parent, ChildCount(level.parent), level.pos, lt);
      size_t stop = ItemStop(slice, lt);
      if (stop == kNone) {
        levelDone = true;  // an item without its end: the rest of the level is ignored
      } else {
        switch (PieceAt(m_text, slice, lt)) {
          case Piece::kComment:
            Comment(level, lt, stop);
            break;
          case Piece::kCData:
            CData(level, lt, stop);
            break;
          case Piece::kEndTag:
            EndTag(level, stop);
            break;
          case Piece::kStartTag:
            if (StartTag(level, lt, stop, levelDone)) continue;
            break;
        }
      }
    }
    if (levelDone) {
      if (m_levels.size() == 1 && !m_parent) topResult = std::move(m_levels.back().owned);
      m_levels.pop_back();
    }
  }
  return topResult;
}

// ============================================================================================
// 4. The one-pass reading
// ============================================================================================
//
// Most texts are plain: every tag's quotes are balanced before its first '>', a '/' outside
// them stands only just before that '>', comments hold no double quote, end tags no '<', every
// element is closed and one element stands at the top. There the items the parser reads are
// exactly those FindElementEnd counts, so an element ends at the end tag that closes it on a
// stack of open elements, and one pass builds the tree the levels would build (an element's
// children are added together at its own end tag, in one list block of their exact number,
// rather than each at its end tag: the tree is the same). On anything else the pass gives up,
// throwing its tree away, and the levels read the text.

size_t Parser::PlainTagEnd(size_t lt) const {
  bool quoted = false;
  const char* text = m_text.data();
  const size_t n = m_text.size();
  // Whether the stop at i ends the tag (done), or the tag is not plain there.
  auto stop = [&](size_t i, size_t& result) {
    char c = text[i];
    if (c == '>') {
      result = quoted ? kNone : i;  // the first '>', which must not stand in quotes
      return true;
    }
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (i + 1 >= n || text[i + 1] != '>')) {
      result = kNone;  // a '/' that ends the item before the '>'
      return true;
    }
    return false;
  };
  size_t result = kNone;
  size_t i = lt + 1;
  // Sixteen bytes at a time, each stop in them taken from one mask.
  for (; i + 16 <= n; i += 16) {
    for (unsigned mask = xml_detail::MatchMask(text + i, '"', '/', '>'); mask != 0;
         mask &= mask - 1) {
      if (stop(i + static_cast<size_t>(__builtin_ctz(mask)), result)) return result;
    }
  }
  for (; i < n; ++i) {
    if ((text[i] == '"' || text[i] == '/' || text[i] == '>') && stop(i, result)) return result;
  }
  return kNone;
}

std::unique_ptr<XmlElement> Parser::RunOnePass(bool& read) {
  read = false;
  std::unique_ptr<XmlElement> root;
  // The open elements, innermost (the owner of what comes next) last: kept apart from the
  // elements themselves, so that an end tag finds the next one out without reading the
  // element's memory. An element's first child goes into it at once; the others wait on
  // `children` until its end tag, which adds them all at once. `waiting` holds, for each open
  // element with children waiting, where they start (most elements have one child or none and
  // never appear there).
  std::vector<XmlElement*> open;
  struct Waiting {
    XmlElement* element;
    size_t first;
  };
  std::vector<Waiting> waiting;
  std::vector<std::unique_ptr<XmlElement>> children;
  auto waitingFor = [&](const XmlElement* element) -> Waiting* {
    return !waiting.empty() && waiting.back().element == element ? &waiting.back() : nullptr;
  };
  struct HeaderComment {
    int32_t position;
    size_t lt, stop;
  };
  std::vector<HeaderComment> headerComments;
  const size_t n = m_text.size();
  size_t pos = 0;
  // The innermost open element (open.back(), or none at the top), kept at hand: every item
  // needs it, and reading it off the stack each time costs the tightest loop measurably.
  XmlElement* owner = nullptr;
  for (;;) {
    // The owner's child count (worked out only when needed).
    auto position = [&] {
      if (!owner) return 0;
      const Waiting* w = waitingFor(owner);
      return owner->GetChildCount() + (w ? static_cast<int32_t>(children.size() - w->first) : 0);
    };
    // Tags often follow each other at once.
    size_t lt = pos < n && m_text[pos] == '<' ? pos : FindChar(m_text, pos, '<');
    if (lt == kNone) {
      AddContent(owner, position(), pos, n);
      break;
    }
    if (lt > pos) AddContent(owner, position(), pos, lt);
    if (lt + 1 >= n) return nullptr;
    Piece piece = PieceAt(m_text, m_text, lt);
    if (piece == Piece::kStartTag) {
      if (m_text[lt + 1] == '!') return nullptr;  // a declaration such as <!DOCTYPE ...>
      size_t gt = PlainTagEnd(lt);
      if (gt == kNone) return nullptr;
      if (!owner && root) return nullptr;  // a second element at the top
      bool selfClosing = m_text[gt - 1] == '/';
      std::unique_ptr<XmlElement> element =
          selfClosing ? Make<XmlElement>(owner, m_text.substr(lt + 1, gt - lt - 1))
                      : Make<XmlElement>(owner, m_text.substr(lt, gt - lt + 1));
      XmlElement* made = element.get();
      if (!owner) {
        root = std::move(element);
      } else if (owner->GetChildCount() == 0) {
        owner->AddLoadedChild(std::move(element));
      } else {
        if (!waitingFor(owner)) waiting.push_back({owner, children.size()});
        children.push_back(std::move(element));
      }
      if (!selfClosing) {
        open.push_back(made);
        owner = made;
      }
      pos = gt + 1;
      continue;
    }
    if (piece == Piece::kEndTag) {
      // The end tag's stop is its first '>'; one with a '<' before that would move where the
      // levels see the element end.
      const char* end = m_text.data() + n;
      const char* stop = xml_detail::FindAnyOf(m_text.data() + lt + 1, end, '<', '>', '>');
      if (stop == end || *stop == '<' || !owner) return nullptr;
      if (const Waiting* w = waitingFor(owner)) {
        size_t first = w->first;
        owner->AddLoadedChildren(&children[first], children.size() - first,
                                 m_refer ? &m_arena : nullptr);
        children.resize(first);
        waiting.pop_back();
      }
      open.pop_back();
      owner = open.empty() ? nullptr : open.back();
      pos = static_cast<size_t>(stop - m_text.data()) + 1;
      continue;
    }
    // What is left: a comment (or processing instruction) or a CDATA section.
    size_t stop = ItemStop(m_text, lt);
    if (stop == kNone) return nullptr;
    if (piece == Piece::kCData) {
      AddCData(owner, position(), lt, stop);
    } else {
      // Quotes inside a comment can move where FindElementEnd sees it end.
      if (m_text[lt + 1] == '!' && FindChar(m_text.substr(0, stop), lt, '"') != kNone) {
        return nullptr;
      }
      if (owner) {
        int32_t at = position();
        owner->AddComment(NewComment(owner, at, lt, stop), at);
      } else if (m_header) {
        headerComments.push_back({root ? 1 : 0, lt, stop});
      }
    }
    pos = stop + 1;
  }
  if (!open.empty()) return nullptr;  // unclosed: the levels report it
  for (const HeaderComment& h : headerComments) {
    m_header->AddComment(NewComment(nullptr, h.position, h.lt, h.stop), h.position);
  }
  read = true;
  return root;
}

std::string_view UpToNul(std::string_view text) {
  size_t nul = text.find('\0');
  return nul == kNone ? text : text.substr(0, nul);
}

}  // namespace

size_t FindElementEnd(std::string_view text) { return FindElementEndFrom(text, 0); }

int32_t AddTrimmedContent(XmlElement* element, std::string_view text, int32_t position) {
  if (!element) return 0;
  text = TrimBlanks(text);
  if (text.empty()) return 0;
  return element->AddContent(std::make_unique<XmlContent>(element, position, text, true), position);
}

std::unique_ptr<XmlElement> ParseXmlNodes(XmlHeader* header, XmlElement* parent,
                                          std::string_view text, XmlDocument* document) {
  return Parser(header, parent, UpToNul(text), document, false).Run();
}

namespace xml_detail {

std::unique_ptr<XmlElement> ParseReferringToText(XmlHeader* header, std::string_view text,
                                                 XmlDocument* document) {
  return Parser(header, nullptr, UpToNul(text), document, true).Run();
}

std::unique_ptr<XmlElement> ParseByLevels(XmlHeader* header, std::string_view text,
                                          XmlDocument* document) {
  return Parser(header, nullptr, UpToNul(text), document, false).Run(false);
}

}  // namespace xml_detail
