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

  // FindElementEnd from `start` over the text cut at `limit`. The parser asks in text order,
  // so the search starts where the previous one ended.
  size_t Find(size_t start, size_t limit) {
    if (m_cursor >= m_entries.size() || m_entries[m_cursor].start > start) m_cursor = 0;
    // Mostly the entry asked for is one of the next few.
    size_t probe = m_cursor;
    while (probe < m_entries.size() && probe < m_cursor + 8 && m_entries[probe].start < start) {
      ++probe;
    }
    auto it = m_entries.begin() + static_cast<std::ptrdiff_t>(probe);
    if (probe == m_cursor + 8) {
      it = std::lower_bound(it, m_entries.end(), start,
                            [](const Entry& e, size_t s) { return e.start < s; });
    }
    m_cursor = static_cast<size_t>(it - m_entries.begin());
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
  size_t m_cursor = 0;
};

// ============================================================================================
// 3. ParseXmlNodes
// ============================================================================================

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
                                         size_t stop) const;
  void AddCData(XmlElement* owner, size_t lt, size_t stop);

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
  void AddContent(XmlElement* owner, size_t from, size_t to);
  std::unique_ptr<XmlElement> NewElement(XmlElement* owner, std::string_view tag) const;
  static int32_t ChildCount(const XmlElement* owner) { return owner ? owner->GetChildCount() : 0; }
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

void Parser::AddContent(XmlElement* owner, size_t from, size_t to) {
  if (!m_refer) {
    AddTrimmedContent(owner, m_text.substr(from, to - from), ChildCount(owner));
    return;
  }
  if (!owner || from >= to) return;
  from = static_cast<size_t>(xml_detail::SkipBlanks(m_text.data() + from, m_text.data() + to) -
                             m_text.data());
  if (from == to) return;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (blank(m_text[to - 1])) --to;  // stops at the non-blank at from
  int32_t position = owner->GetChildCount();
  owner->AddContent(std::make_unique<XmlContent>(xml_detail::ReferToText{}, owner, position,
                                                 m_text.substr(from, to - from)),
                    position);
}

std::unique_ptr<XmlElement> Parser::NewElement(XmlElement* owner, std::string_view tag) const {
  if (m_refer) return std::make_unique<XmlElement>(xml_detail::ReferToText{}, owner, tag);
  return std::make_unique<XmlElement>(owner, tag);
}

// A comment or processing instruction: from the fifth character to the '>', less two.
std::unique_ptr<XmlComment> Parser::NewComment(XmlElement* owner, int32_t position, size_t lt,
                                               size_t stop) const {
  size_t bodyStart = lt + 4;
  std::string_view body;
  if (stop >= bodyStart + 2) body = m_text.substr(bodyStart, stop - 2 - bodyStart);
  return m_refer ? std::make_unique<XmlComment>(xml_detail::ReferToText{}, owner, position, body)
                 : std::make_unique<XmlComment>(owner, position, body);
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

void Parser::AddCData(XmlElement* owner, size_t lt, size_t stop) {
  size_t bodyStart = lt + 9;
  size_t bodyEnd = stop - 2;
  if (owner && bodyEnd >= bodyStart) {
    int32_t position = owner->GetChildCount();
    std::string_view body = m_text.substr(bodyStart, bodyEnd - bodyStart);
    owner->AddCData(
        m_refer ? std::make_unique<XmlCData>(xml_detail::ReferToText{}, owner, position, body)
                : std::make_unique<XmlCData>(owner, position, body),
        position);
  }
}

void Parser::CData(Level& level, size_t lt, size_t stop) {
  AddCData(level.parent, lt, stop);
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
    auto element = NewElement(owner, m_text.substr(lt + 1, stop - lt - 1));
    if (owner) {
      XmlElement* added = owner->AddChild(std::move(element));
      if (!level.result) level.result = added;
    } else if (!level.result) {
      SetPendingResult(level, std::move(element));
    }
    level.pos = stop + 1;
    return false;
  }
  SetPendingResult(level, NewElement(owner, m_text.substr(lt, stop - lt + 1)));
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
      AddContent(level.parent, level.pos, level.end);
      levelDone = true;
    } else {
      AddContent(level.parent, level.pos, lt);
      size_t stop = ItemStop(slice, lt);
      if (stop == kNone) {
        levelDone = true;  // an item without its end: the rest of the level is ignored
      } else {
        char c = m_text[lt + 1];
        if (c != '!' && c != '?') {
          if (c == '/') EndTag(level, stop);
          else if (StartTag(level, lt, stop, levelDone)) continue;
        } else if ((c == '!' && StartsWith(slice, lt + 2, "--")) || c == '?') {
          Comment(level, lt, stop);
        } else if (c == '!' && StartsWith(slice, lt + 1, "![CDATA[")) {
          CData(level, lt, stop);
        } else if (c == '/') {
          EndTag(level, stop);
        } else if (StartTag(level, lt, stop, levelDone)) {
          continue;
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
// stack of open elements, and one pass builds the tree the levels would build (children are
// added as their start tags come rather than at their end tags: the tree is the same). On
// anything else the pass gives up, throwing its tree away, and the levels read the text.

size_t Parser::PlainTagEnd(size_t lt) const {
  bool quoted = false;
  size_t i = lt + 1;
  for (;;) {
    i = FindAnyOf(m_text, i, '"', '/', '>');
    if (i == kNone) return kNone;
    char c = m_text[i];
    if (c == '>') return quoted ? kNone : i;  // the first '>', which must not stand in quotes
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (i + 1 >= m_text.size() || m_text[i + 1] != '>')) {
      return kNone;  // a '/' that ends the item before the '>'
    }
    ++i;
  }
}

std::unique_ptr<XmlElement> Parser::RunOnePass(bool& read) {
  read = false;
  std::unique_ptr<XmlElement> root;
  std::vector<XmlElement*> open;
  struct HeaderComment {
    int32_t position;
    size_t lt, stop;
  };
  std::vector<HeaderComment> headerComments;
  const size_t n = m_text.size();
  size_t pos = 0;
  for (;;) {
    XmlElement* owner = open.empty() ? nullptr : open.back();
    size_t lt = FindChar(m_text, pos, '<');
    if (lt == kNone) {
      AddContent(owner, pos, n);
      break;
    }
    AddContent(owner, pos, lt);
    if (lt + 1 >= n) return nullptr;
    char c = m_text[lt + 1];
    if (c == '/') {
      size_t gt = FindChar(m_text, lt + 1, '>');
      if (gt == kNone || open.empty() || FindChar(m_text.substr(0, gt), lt + 1, '<') != kNone) {
        return nullptr;
      }
      open.pop_back();
      pos = gt + 1;
    } else if (c == '!' || c == '?') {
      size_t stop;
      if (StartsWith(m_text, lt, "<!--")) {
        stop = FindText(m_text, lt, "-->");
        if (stop == kNone) return nullptr;
        stop += 2;
        if (FindChar(m_text.substr(0, stop), lt, '"') != kNone) return nullptr;
      } else if (c == '?') {
        stop = FindText(m_text, lt + 2, "?>");
        if (stop == kNone) return nullptr;
        stop += 1;
      } else if (StartsWith(m_text, lt, "<![CDATA[")) {
        stop = FindText(m_text, lt, "]]>");
        if (stop == kNone) return nullptr;
        stop += 2;
        AddCData(owner, lt, stop);
        pos = stop + 1;
        continue;
      } else {
        return nullptr;  // a declaration such as <!DOCTYPE ...>
      }
      if (owner) {
        int32_t position = owner->GetChildCount();
        owner->AddComment(NewComment(owner, position, lt, stop), position);
      } else if (m_header) {
        headerComments.push_back({root ? 1 : 0, lt, stop});
      }
      pos = stop + 1;
    } else {
      size_t gt = PlainTagEnd(lt);
      if (gt == kNone) return nullptr;
      if (!owner && root) return nullptr;  // a second element at the top
      bool selfClosing = m_text[gt - 1] == '/';
      std::unique_ptr<XmlElement> element =
          selfClosing ? NewElement(owner, m_text.substr(lt + 1, gt - lt - 1))
                      : NewElement(owner, m_text.substr(lt, gt - lt + 1));
      XmlElement* made;
      if (owner) {
        made = owner->AddChild(std::move(element));
      } else {
        root = std::move(element);
        made = root.get();
      }
      if (!selfClosing) open.push_back(made);
      pos = gt + 1;
    }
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
  if (!element || text.empty()) return 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  size_t first = 0, last = text.size();
  while (first < last && blank(text[first])) ++first;
  while (last > first && blank(text[last - 1])) --last;
  if (first == last) return 0;
  return element->AddContent(
      std::make_unique<XmlContent>(element, position, text.substr(first, last - first), true),
      position);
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
