// The tolerant XML parser.
//
// Sections:
//   1. Item scanning shared by the parser and FindElementEnd
//   2. The element-end table: every FindElementEnd answer for the text, from one pass
//   3. ParseXmlNodes: the levels of nesting as an explicit stack of frames
#include "xml/parser.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "xml/document.h"
#include "xml/element.h"

namespace {

constexpr size_t kNone = std::string_view::npos;

size_t FindChar(std::string_view text, size_t from, char c) {
  if (from >= text.size()) return kNone;
  const void* p = std::memchr(text.data() + from, c, text.size() - from);
  return p ? static_cast<size_t>(static_cast<const char*>(p) - text.data()) : kNone;
}

size_t FindText(std::string_view text, size_t from, std::string_view what) {
  if (from >= text.size()) return kNone;
  return text.find(what, from);
}

bool StartsWith(std::string_view text, size_t at, std::string_view prefix) {
  return text.size() - std::min(at, text.size()) >= prefix.size() &&
         text.compare(at, prefix.size(), prefix) == 0;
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
  bool comment = StartsWith(text, lt, "<!--");
  if (StartsWith(text, lt, "<?")) {
    // A processing instruction ends at its "?>", inside an element as outside.
    size_t close = FindText(text, lt + 2, "?>");
    if (close == kNone) return {ItemKind::kUnfinished, kNone};
    return {ItemKind::kNeutral, close + 2};
  }
  if (StartsWith(text, lt, "<![CDATA[")) {
    size_t close = FindText(text, lt, "]]>");
    if (close == kNone) return {ItemKind::kUnfinished, kNone};
    return {ItemKind::kNeutral, close + 3};
  }
  bool quoted = false;
  const char* p = text.data();
  for (size_t i = lt; i < text.size(); ++i) {
    char c = p[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted) {
      if (c == '/' && !comment) return {ItemKind::kNeutral, i + 1};
      if (c == '>') {
        if (!comment) return {ItemKind::kStartTag, i + 1};
        if (i >= lt + 2 && p[i - 1] == '-' && p[i - 2] == '-') return {ItemKind::kNeutral, i + 1};
      }
    }
  }
  return {ItemKind::kUnfinished, kNone};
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

// Makes `element` the level's result, owned by the level until an end tag attaches it.
void SetPendingResult(Level& level, std::unique_ptr<XmlElement> element) {
  level.owned = std::move(element);
  level.result = level.owned.get();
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
  size_t nul = text.find('\0');
  if (nul != kNone) text = text.substr(0, nul);
  const ElementEndTable ends(text);

  std::vector<Level> levels;
  levels.emplace_back(parent, 0, text.size());
  std::unique_ptr<XmlElement> topResult;

  while (!levels.empty()) {
    Level& level = levels.back();
    XmlElement* owner = level.parent;
    auto childCount = [owner] { return owner ? owner->GetChildCount() : 0; };
    bool levelDone = false;

    size_t lt = FindChar(text.substr(0, level.end), level.pos, '<');
    if (lt == kNone) {
      AddTrimmedContent(owner, text.substr(level.pos, level.end - level.pos), childCount());
      levelDone = true;
    } else {
      AddTrimmedContent(owner, text.substr(level.pos, lt - level.pos), childCount());
      std::string_view slice = text.substr(0, level.end);
      size_t itemEnd;
      if (StartsWith(slice, lt, "<![CDATA")) {
        itemEnd = FindText(slice, lt, "]]>");
        if (itemEnd != kNone) itemEnd += 2;
      } else if (StartsWith(slice, lt, "<!--")) {
        itemEnd = FindText(slice, lt, "-->");
        if (itemEnd != kNone) itemEnd += 2;
      } else if (StartsWith(slice, lt, "<?")) {
        itemEnd = FindText(slice, lt + 2, "?>");
        if (itemEnd != kNone) itemEnd += 1;
      } else {
        itemEnd = FindChar(slice, lt, '>');
      }

      if (itemEnd == kNone) {
        levelDone = true;  // an item without its end: the rest of the level is ignored
      } else {
        char c = text[lt + 1];
        if ((c == '!' && StartsWith(slice, lt + 2, "--")) || c == '?') {
          // Comment or processing instruction: from the fifth character to the '>', less two.
          size_t bodyStart = lt + 4;
          std::string_view body;
          if (itemEnd >= bodyStart + 2) body = text.substr(bodyStart, itemEnd - 2 - bodyStart);
          if (owner) {
            owner->AddComment(std::make_unique<XmlComment>(owner, childCount(), body),
                              childCount());
          } else if (header) {
            header->AddComment(
                std::make_unique<XmlComment>(nullptr, level.seenElement ? 1 : 0, body),
                level.seenElement ? 1 : 0);
          }
          level.pos = itemEnd + 1;
        } else if (c == '!' && StartsWith(slice, lt + 1, "![CDATA[")) {
          size_t bodyStart = lt + 9;
          size_t bodyEnd = itemEnd - 2;
          if (owner && bodyEnd >= bodyStart) {
            owner->AddCData(std::make_unique<XmlCData>(owner, childCount(),
                                                       text.substr(bodyStart, bodyEnd - bodyStart)),
                            childCount());
          }
          level.pos = itemEnd + 1;
        } else if (c == '/') {
          if (owner && level.owned) owner->AddChild(std::move(level.owned));
          level.pos = itemEnd + 1;
        } else {
          level.seenElement = true;
          bool selfClosing = text[itemEnd - 1] == '/';
          size_t closeLt = kNone;
          if (!selfClosing) {
            size_t end = ends.Find(lt, level.end);
            if (end == kNone) {
              if (document) document->SetStatus(kXmlUnclosed);
              levelDone = true;
            } else {
              const void* back = memrchr(text.data() + lt, '<', end - lt);
              closeLt = static_cast<size_t>(static_cast<const char*>(back) - text.data());
              // Where the item boundaries disagree the closing '<' can fall inside the start
              // tag; such an element is read as one without content.
              if (closeLt <= itemEnd) selfClosing = true;
            }
          }
          if (!levelDone && selfClosing) {
            auto element =
                std::make_unique<XmlElement>(owner, text.substr(lt + 1, itemEnd - lt - 1));
            if (owner) {
              XmlElement* added = owner->AddChild(std::move(element));
              if (!level.result) level.result = added;
            } else if (!level.result) {
              SetPendingResult(level, std::move(element));
            }
            level.pos = itemEnd + 1;
          } else if (!levelDone) {
            SetPendingResult(
                level, std::make_unique<XmlElement>(owner, text.substr(lt, itemEnd - lt + 1)));
            level.pos = closeLt;
            XmlElement* inner = level.result;
            size_t innerEnd = closeLt;
            // `level` may move when the vector grows; it is not used after this push.
            levels.emplace_back(inner, itemEnd + 1, innerEnd);
            continue;
          }
        }
      }
    }
    if (levelDone) {
      if (levels.size() == 1 && !parent) topResult = std::move(levels.back().owned);
      levels.pop_back();
    }
  }
  return topResult;
}
