// The tolerant XML parser.
//
// Sections:
//   1. Item scanning shared by both readings and FindElementEnd
//   2. The element-end table: every FindElementEnd answer for the text, from one pass
//   3. The reading by levels: the levels of nesting as an explicit stack of frames
//   4. The one-pass reading, which gives the same tree without the table
#include "xml/parser.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "xml/detail/loaded_nodes.h"
#include "xml/detail/node_arena.h"
#include "xml/detail/read_counts.h"
#include "xml/detail/readings.h"
#include "xml/detail/scan.h"
#include "xml/document.h"
#include "xml/element.h"

namespace {

using xml_detail::LoadAccess;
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

// Called with literal prefixes, so that the comparison compiles to a few instructions.
inline __attribute__((always_inline)) bool StartsWith(std::string_view text, size_t at,
                                                      std::string_view prefix) {
  return at <= text.size() && text.size() - at >= prefix.size() &&
         std::memcmp(text.data() + at, prefix.data(), prefix.size()) == 0;
}

// ============================================================================================
// 1. Item scanning
// ============================================================================================
//
// Both readings and FindElementEnd see the same items, read here: an item starts at a '<' and
// ends at its own terminator. Quotes count only inside tags, where either kind delimits a value
// and a '>' or '/' inside one ends nothing; comments, CDATA sections and processing
// instructions end at their terminators whatever they hold.

enum class ItemKind {
  kEndTag,       // "</...>"
  kStartTag,     // a tag that opens an element
  kEmptyTag,     // a tag whose '>' follows a '/'
  kComment,      // "<!--...-->"
  kInstruction,  // "<?...?>"
  kDeclaration,  // "<!...>" other than a comment or CDATA section, e.g. <!DOCTYPE ...>
  kCData,        // "<![CDATA[...]]>"
  kUnfinished    // no terminator before the end of the text
};

struct Item {
  ItemKind kind;
  size_t stop;  // the position of the item's last character (its '>')
};

// The '>' that ends the tag at lt: the first one outside quoted values, or npos. Sixteen
// bytes at a time, every '>' and quote in them taken from one mask: a tag's values are short,
// and a search started afresh after each quote costs the settings corpus's parse some 13% of
// its time (bench/xml_bench.cpp, Parse/settings).
inline size_t TagStop(std::string_view text, size_t lt) {
  const char* p = text.data();
  const size_t n = text.size();
  char quote = 0;  // the quote of the value being passed over, if any
  size_t i = lt + 1;
  for (; i + 16 <= n; i += 16) {
    for (unsigned mask = xml_detail::MatchMask(p + i, '>', '"', '\''); mask != 0;
         mask &= mask - 1) {
      size_t k = i + static_cast<size_t>(__builtin_ctz(mask));
      char c = p[k];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '>') {
        return k;
      } else {
        quote = c;
      }
    }
  }
  for (; i < n; ++i) {
    char c = p[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '>') {
      return i;
    } else if (c == '"' || c == '\'') {
      quote = c;
    }
  }
  return kNone;
}

// The '>' that ends the declaration at lt: the first one outside quotes and outside the
// brackets of an internal subset, where comments and processing instructions are passed over
// whole. npos when there is none.
size_t DeclarationStop(std::string_view text, size_t lt) {
  size_t brackets = 0;
  for (size_t i = lt + 2; i < text.size(); ++i) {
    switch (text[i]) {
      case '"':
      case '\'':
        i = FindChar(text, i + 1, text[i]);
        if (i == kNone) return kNone;
        break;
      case '[':
        ++brackets;
        break;
      case ']':
        if (brackets > 0) --brackets;
        break;
      case '<':
        if (brackets > 0 && StartsWith(text, i, "<!--")) {
          i = FindText(text, i + 4, "-->");
          if (i == kNone) return kNone;
          i += 2;
        } else if (brackets > 0 && StartsWith(text, i, "<?")) {
          i = FindText(text, i + 2, "?>");
          if (i == kNone) return kNone;
          i += 1;
        }
        break;
      case '>':
        if (brackets == 0) return i;
        break;
      default:
        break;
    }
  }
  return kNone;
}

// The markup item (a '<' followed by '!' or '?') at lt.
Item ReadMarkupItem(std::string_view text, size_t lt) {
  size_t stop;
  ItemKind kind;
  if (StartsWith(text, lt, "<!--")) {
    kind = ItemKind::kComment;
    stop = FindText(text, lt + 4, "-->");  // "<!-->" does not end itself
    if (stop != kNone) stop += 2;
  } else if (StartsWith(text, lt, "<![CDATA[")) {
    kind = ItemKind::kCData;
    stop = FindText(text, lt + 9, "]]>");
    if (stop != kNone) stop += 2;
  } else if (text[lt + 1] == '?') {
    kind = ItemKind::kInstruction;
    stop = FindText(text, lt + 2, "?>");
    if (stop != kNone) stop += 1;
  } else {
    kind = ItemKind::kDeclaration;
    stop = DeclarationStop(text, lt);
  }
  if (stop == kNone) return {ItemKind::kUnfinished, kNone};
  return {kind, stop};
}

// The item that starts at the '<' at lt.
inline __attribute__((always_inline)) Item ReadItem(std::string_view text, size_t lt) {
  if (lt + 1 < text.size()) {
    char c = text[lt + 1];
    if (c == '/') {
      size_t gt = FindChar(text, lt + 1, '>');
      if (gt == kNone) return {ItemKind::kUnfinished, kNone};
      return {ItemKind::kEndTag, gt};
    }
    if (c == '!' || c == '?') return ReadMarkupItem(text, lt);
  }
  size_t gt = TagStop(text, lt);
  if (gt == kNone) return {ItemKind::kUnfinished, kNone};
  return {text[gt - 1] == '/' && gt - 1 > lt ? ItemKind::kEmptyTag : ItemKind::kStartTag, gt};
}

// Where an element ends: just past the '>' of its end tag, and that end tag's '<'.
struct ElementEnd {
  size_t end = kNone;
  size_t closeLt = kNone;
};

// FindElementEnd on text from `start`, as written: used for starts the table does not hold.
ElementEnd FindElementEndFrom(std::string_view text, size_t start) {
  int64_t depth = 0;
  size_t p = start;
  for (;;) {
    size_t lt = FindChar(text, p, '<');
    if (lt == kNone) return {};
    Item item = ReadItem(text, lt);
    switch (item.kind) {
      case ItemKind::kUnfinished:
        return {};
      case ItemKind::kEndTag:
        if (--depth == 0) return {item.stop + 1, lt};
        break;
      case ItemKind::kStartTag:
        ++depth;
        break;
      default:  // an item that opens nothing
        if (depth == 0) return {item.stop + 1, kNone};
        break;
    }
    p = item.stop + 1;
  }
}

// ============================================================================================
// 2. The element-end table
// ============================================================================================

// FindElementEnd's answer for every start tag on the one chain of items that runs from the
// start of the text, computed with a stack in one pass: the end of the end tag that brings the
// depth back to zero, and where that end tag starts.
class ElementEndTable {
 public:
  explicit ElementEndTable(std::string_view text) : m_text(text) {
    m_entries.reserve(text.size() / 128);  // a guess that saves most regrowth of large tables
    std::vector<size_t> open;
    size_t p = 0;
    for (;;) {
      size_t lt = FindChar(text, p, '<');
      if (lt == kNone) break;
      Item item = ReadItem(text, lt);
      if (item.kind == ItemKind::kUnfinished) break;
      if (item.kind == ItemKind::kEndTag) {
        if (!open.empty()) {
          m_entries[open.back()].end = {item.stop + 1, lt};
          open.pop_back();
        }
      } else if (item.kind == ItemKind::kStartTag) {
        open.push_back(m_entries.size());
        m_entries.push_back({lt, {}});
      }
      p = item.stop + 1;
    }
  }

  // FindElementEnd from the start tag at `start` over the text cut at `limit`.
  ElementEnd Find(size_t start, size_t limit) const {
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), start,
                               [](const Entry& e, size_t s) { return e.start < s; });
    ElementEnd end;
    if (it != m_entries.end() && it->start == start) {
      end = it->end;
    } else {
      end = FindElementEndFrom(m_text.substr(0, limit), start);
    }
    if (end.end == kNone || end.end > limit) return {};
    return end;
  }

 private:
  struct Entry {
    size_t start;
    ElementEnd end;
  };
  std::string_view m_text;
  std::vector<Entry> m_entries;
};

// ============================================================================================
// 3. The reading by levels (ParseXmlNodes)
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
  bool preserve = false;  // xml:space="preserve" covers the content (only when keeping space)
};

class Parser {
 public:
  Parser(XmlHeader* header, XmlElement* parent, std::string_view text, XmlDocument* document,
         bool refer)
      : m_header(header), m_parent(parent), m_text(text), m_document(document), m_refer(refer) {}

  // With onePass, a text without a parent is first read in one pass (section 4); the reading by
  // levels (with the element-end table) is used when that declines.
  std::unique_ptr<XmlElement> Run(bool onePass = true);
  // The tree of the text, or false in `read` (nothing changed) for a text the pass leaves to
  // the reading by levels.
  std::unique_ptr<XmlElement> RunOnePass(bool& read);

 private:
  std::unique_ptr<XmlElement> RunByLevels();
  // A comment, processing instruction or declaration record for the item at lt.
  std::unique_ptr<XmlComment> NewMarkup(XmlElement* owner, int32_t position, Item item, size_t lt);
  // Adds that record to owner at position.
  void AddMarkupTo(XmlElement* owner, int32_t position, Item item, size_t lt) {
    if (m_refer)
      LoadAccess::AddLoadedComment(owner, Load(), NewMarkup(owner, position, item, lt), position);
    else owner->AddComment(NewMarkup(owner, position, item, lt), position);
  }
  void AddCData(XmlElement* owner, int32_t position, size_t lt, size_t stop);

  // Each handler reads the item at lt and moves the level on past it.
  void Markup(Level& level, size_t lt, Item item);
  void EndTag(Level& level, size_t stop);
  // A start tag pushes a level for its content (true) or adds an element without content
  // (false); a start tag without its end sets levelDone.
  bool StartTag(Level& level, size_t lt, Item item, bool& levelDone);

  // Adds the text from..to, trimmed (unless keep), to owner as the content at position (its
  // child count).
  void AddContent(XmlElement* owner, int32_t position, size_t from, size_t to, bool keep = false);
  // The same for a text whose first byte is not blank: only its end is trimmed.
  void AddContentFromNonBlank(XmlElement* owner, int32_t position, const char* first,
                              const char* stop);
  struct OnePass;
  // Under xml:space="preserve": the text at p (if any) as it stands, blanks and all, added to
  // the owner; returns where the next item starts (or end). Out of line: rare.
  __attribute__((noinline)) const char* KeptText(OnePass& pass, const char* p, const char* end);
  // A text under xml:space="preserve", blanks and all (in stored form, as every text read).
  void AddTextAsItStands(XmlElement* owner, int32_t position, std::string_view text) {
    if (m_refer)
      LoadAccess::AddLoadedContent(owner, Load(), Make<XmlContent>(owner, position, text),
                                   position);
    else owner->AddContent(std::make_unique<XmlContent>(owner, position, text, true), position);
  }
  // What both add: the untrimmed text when the nodes copy (AddTrimmedContent trims it), else the
  // trimmed one when it holds anything.
  void AddContentText(XmlElement* owner, int32_t position, std::string_view untrimmed,
                      std::string_view trimmed);

  // What the one-pass reading keeps of the elements it has open.
  struct HeaderItem {
    int32_t position;
    size_t lt;
    Item item;
  };
  struct OnePass {
    std::unique_ptr<XmlElement> root;
    // The innermost open element (none at the top), the owner of what comes next, kept apart
    // from the stack of those enclosing it: every item needs it.
    XmlElement* owner = nullptr;
    // How many children of the owner wait at the end of `children`: an element's children wait
    // there, beside it, until its end tag adds them all at once (in one list block of their exact
    // number). Kept as a count, so that neither a content's position nor an element that opens
    // needs the vector's size: working it out from the size cost the parse of evdev.xml 3% of
    // its instructions (callgrind).
    size_t count = 0;
    struct Enclosing {
      XmlElement* element;
      size_t count;
      bool keep;
    };
    // xml:space="preserve" covers the owner's content: its white space is kept.
    bool keep = false;
    std::vector<Enclosing> open;  // the owners of the open elements, innermost last
    // Owned here until their owner's end tag (plain pointers: as unique_ptrs, moving them in and
    // out of the vector cost the parse of evdev.xml 1.5% of its instructions, callgrind).
    std::vector<XmlElement*> children;
    std::vector<HeaderItem> headerItems;  // comments and the like outside the top element
    // The owner's children so far: the position of what comes next.
    int32_t Position() const { return static_cast<int32_t>(count); }
    // Adds an element to the owner (or makes it the top element); one that opens becomes the
    // owner. spaceAttribute: the element may have an xml:space attribute.
    void Add(std::unique_ptr<XmlElement> element, bool opens, bool spaceAttribute);
    OnePass() = default;
    OnePass(const OnePass&) = delete;
    OnePass& operator=(const OnePass&) = delete;
    ~OnePass() {  // a pass that gave up: the children still waiting go with it
      for (XmlElement* child : children) {
        std::unique_ptr<XmlElement> owned(child);
      }
    }
  };
  // At the owner's end tag: adds its waiting children to it and makes its own owner the owner.
  void CloseOwner(OnePass& pass, xml_detail::ReferToText load);
  // The end tag whose "</" stands at lt closes the owner: returns where the next item starts,
  // or null when the tag has no '>' or stands at the top (the pass gives up). Inline at each of
  // its two places, so that each keeps its own branches.
  const char* CloseAtEndTag(OnePass& pass, const char* lt, const char* end,
                            xml_detail::ReferToText load);
  // Reads an item the one-pass loop does not read itself (markup, a tag of another form);
  // returns where the next item starts, or null when the pass gives up. Out of line: the loop
  // stays small for the items of every text.
  __attribute__((noinline)) const char* OtherItem(OnePass& pass, const char* at);
  // A node made by the constructor that refers into the text (in the load's arena), or by the
  // one that copies it.
  template <typename Node, typename... Args>
  std::unique_ptr<Node> Make(XmlElement* owner, Args... args) {
    if (m_refer) {
      return LoadAccess::Make<Node>(Load(), owner, args...);
    }
    return std::make_unique<Node>(owner, args...);
  }
  // A comment, processing instruction or declaration outside the top element. What the header
  // takes from the allocator does not count against the tree (xml_detail::LoadThread): a
  // document frees its header the usual way before its tree.
  void AddToHeader(std::unique_ptr<XmlComment> item, int32_t position) {
    const uint64_t foreign = xml_detail::t_load.foreign;
    m_header->AddComment(std::move(item), position);
    xml_detail::t_load.foreign = foreign;
  }

 public:
  // The record of what this load made, at its end (see xml_detail::LoadedMemory).
  xml_detail::LoadedMemory* FinishLoad(const XmlElement* root, uint64_t foreignBefore) {
    return m_arena.Finish(root, foreignBefore);
  }

 private:
  // What this load passes to the constructors and hooks only a load uses.
  xml_detail::ReferToText Load() {
    return xml_detail::ReferToText{&m_arena, m_text.data() + m_text.size()};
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
  // Every reading keeps the white space of what xml:space="preserve" covers.
  static constexpr bool KeepSpace() { return true; }
  xml_detail::NodeArena m_arena;  // where a load's nodes are made
  std::optional<ElementEndTable> m_ends;
  std::vector<Level> m_levels;
};

void Parser::AddContent(XmlElement* owner, int32_t position, size_t from, size_t to, bool keep) {
  if (!owner || from >= to) return;
  const std::string_view untrimmed = m_text.substr(from, to - from);
  if (keep) {
    AddTextAsItStands(owner, position, untrimmed);
    return;
  }
  AddContentText(owner, position, untrimmed, m_refer ? TrimBlanks(untrimmed) : untrimmed);
}

// Whether xml:space="preserve" covers the content of e, whose parent's content it covers or not.
// Only the first xml:space counts, as every look-up finds the first and a save keeps only it.
bool SpacePreserved(const XmlElement* e, bool inherited) {
  for (const auto& a : e->GetAttributes()) {
    if (a->StoredName() == "xml:space") {
      if (a->StoredValue() == "preserve") return true;
      if (a->StoredValue() == "default") return false;
      return inherited;
    }
  }
  return inherited;
}

void Parser::AddContentText(XmlElement* owner, int32_t position, std::string_view untrimmed,
                            std::string_view trimmed) {
  if (!m_refer) {  // a copy, taken in stored form as the text stands
    AddTrimmedContent(owner, untrimmed, position);
    return;
  }
  if (!trimmed.empty())
    LoadAccess::AddLoadedContent(owner, Load(), Make<XmlContent>(owner, position, trimmed),
                                 position);
}

// A comment keeps what stands between "<!--" and "-->"; a processing instruction or a
// declaration is kept whole.
std::unique_ptr<XmlComment> Parser::NewMarkup(XmlElement* owner, int32_t position, Item item,
                                              size_t lt) {
  if (item.kind != ItemKind::kComment) {
    auto whole = Make<XmlComment>(owner, position, m_text.substr(lt, item.stop + 1 - lt));
    whole->SetWholeItem(true);
    return whole;
  }
  size_t bodyStart = lt + 4;
  std::string_view body;
  if (item.stop >= bodyStart + 2) body = m_text.substr(bodyStart, item.stop - 2 - bodyStart);
  return Make<XmlComment>(owner, position, body);
}

void Parser::Markup(Level& level, size_t lt, Item item) {
  XmlElement* owner = level.parent;
  if (owner) {
    int32_t position = owner->GetChildCount();
    AddMarkupTo(owner, position, item, lt);
  } else if (m_header) {
    int32_t position = level.seenElement ? 1 : 0;
    AddToHeader(NewMarkup(nullptr, position, item, lt), position);
  }
  level.pos = item.stop + 1;
}

void Parser::AddCData(XmlElement* owner, int32_t position, size_t lt, size_t stop) {
  size_t bodyStart = lt + 9;
  size_t bodyEnd = stop - 2;
  if (owner && bodyEnd >= bodyStart) {
    std::string_view body = m_text.substr(bodyStart, bodyEnd - bodyStart);
    auto cdata = Make<XmlCData>(owner, position, body);
    if (m_refer) LoadAccess::AddLoadedCData(owner, Load(), std::move(cdata), position);
    else owner->AddCData(std::move(cdata), position);
  }
}

void Parser::EndTag(Level& level, size_t stop) {
  if (level.parent && level.owned) level.parent->AddChild(std::move(level.owned));
  level.pos = stop + 1;
}

bool Parser::StartTag(Level& level, size_t lt, Item item, bool& levelDone) {
  level.seenElement = true;
  XmlElement* owner = level.parent;
  const size_t stop = item.stop;
  if (item.kind == ItemKind::kEmptyTag) {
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
  ElementEnd end = m_ends->Find(lt, level.end);
  if (end.end == kNone) {
    if (m_document) LoadAccess::NoteUnclosed(m_document, m_text.data() + lt);
    levelDone = true;
    return false;
  }
  SetPendingResult(level, Make<XmlElement>(owner, m_text.substr(lt, stop - lt + 1)));
  level.pos = end.closeLt;
  XmlElement* inner = level.result;
  const bool preserve = KeepSpace() && SpacePreserved(inner, level.preserve);
  // `level` may move when the vector grows; it is not used after this push.
  m_levels.emplace_back(inner, stop + 1, end.closeLt).preserve = preserve;
  return true;
}

std::unique_ptr<XmlElement> Parser::Run(bool onePass) {
  auto& counts = xml_detail::g_readCounts;
  if (onePass && !m_parent) {
    bool read = false;
    std::unique_ptr<XmlElement> root = RunOnePass(read);
    if (read) {
      counts.onePass.fetch_add(1, std::memory_order_relaxed);
      return root;
    }
  }
  if (!m_parent) counts.byLevels.fetch_add(1, std::memory_order_relaxed);
  return RunByLevels();
}

std::unique_ptr<XmlElement> Parser::RunByLevels() {
  m_ends.emplace(m_text);
  m_levels.emplace_back(m_parent, 0, m_text.size());
  std::unique_ptr<XmlElement> topResult;
  while (!m_levels.empty()) {
    Level& level = m_levels.back();
    bool levelDone = false;
    std::string_view slice = m_text.substr(0, level.end);
    size_t lt = FindChar(slice, level.pos, '<');
    if (lt == kNone) {
      AddContent(level.parent, ChildCount(level.parent), level.pos, level.end, level.preserve);
      levelDone = true;
    } else {
      AddContent(level.parent, ChildCount(level.parent), level.pos, lt, level.preserve);
      Item item = ReadItem(slice, lt);
      switch (item.kind) {
        case ItemKind::kUnfinished:
          levelDone = true;  // an item without its end: the rest of the level is ignored
          break;
        case ItemKind::kComment:
        case ItemKind::kInstruction:
        case ItemKind::kDeclaration:
          Markup(level, lt, item);
          break;
        case ItemKind::kCData:
          AddCData(level.parent, ChildCount(level.parent), lt, item.stop);
          level.pos = item.stop + 1;
          break;
        case ItemKind::kEndTag:
          EndTag(level, item.stop);
          break;
        case ItemKind::kStartTag:
        case ItemKind::kEmptyTag:
          if (StartTag(level, lt, item, levelDone)) continue;
          break;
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
// Most texts have every element closed, one element at the top and no end tag outside an
// element. There an element ends at the end tag that closes it on a stack of open elements,
// which is the end FindElementEnd finds, so one pass builds the tree the reading by levels would
// build (an element's children are added together at its own end tag, in one list block of their
// exact number, rather than each at its end tag: the tree is the same). On anything else the pass
// gives up, throwing its tree away, and the reading by levels reads the text.
//
// The texts left to the reading by levels are only these, none of them well-formed: an element that
// is never closed, a second element at the top, an end tag outside any element, and an item without
// its terminator (a comment without "-->", a quoted value that never closes). Two fuzz targets hold
// this: xml_readings_fuzzer (both readings give the same tree) and xml_reference_fuzzer (every text
// libxml2 accepts is read in one pass, to the tree libxml2 reports); tests/xml/real_files_test.cpp
// checks it on the files installed where the tests run.

// A tag of the usual form, read in the same scan that finds its end: a usual name
// (xml_detail::SkipUsualName), then attributes, each a usual name, '=' and a value in either
// quotes (one in apostrophes holding no double quote), with blanks or nothing between them, and
// '>' or "/>" at the end. In such a tag the general tag reader (TagStop, then XmlElement::ReadTag)
// pairs names, '=' and quotes exactly as here, and stores the name and attributes as they stand.
// Any other tag is left to it: a '<', '&' or apostrophe in a name, blanks around an '=', an
// unquoted value or a missing '=', a '/' that ends nothing, more than kMaxAttributes attributes,
// the text's end. Reading every tag twice, once for its end and once for its attributes, cost
// a loaded attribute some 150 instructions (bench/real_files_bench.cpp, Real/Parse).
struct UsualTag {
  static constexpr size_t kMaxAttributes = 128;
  std::string_view attributes[2 * kMaxAttributes];  // a name and a value each
  size_t count = 0;
  const char* gt = nullptr;  // the tag's '>'
  bool selfClosing = false;  // the tag ends in "/>"
};

// Whether c is a blank, tab, LF or CR: one comparison for most bytes of a text, which lie
// above ' ', and a look into a mask for the few below.
inline bool IsTagBlank(char c) {
  constexpr uint64_t kBlanks =
      (uint64_t{1} << ' ') | (uint64_t{1} << '\t') | (uint64_t{1} << '\n') | (uint64_t{1} << '\r');
  const auto u = static_cast<unsigned char>(c);
  return u <= ' ' && ((kBlanks >> u) & 1) != 0;
}

// xml_detail::SkipBlanks out of line, so that the tag scan's own loop stays small.
__attribute__((noinline)) const char* SkipBlankRun(const char* from, const char* end) {
  return xml_detail::SkipBlanks(from, end);
}

// Where the tag's '>' is, when what stands at p ('>' or "/>") ends it.
inline bool EndsTag(const char* p, const char* end, const char*& gt, bool& selfClosing) {
  if (*p == '>') {
    gt = p;
    selfClosing = false;
    return true;
  }
  if (*p == '/' && end - p >= 2 && p[1] == '>') {
    gt = p + 1;
    selfClosing = true;
    return true;
  }
  return false;
}

// What one step of the byte-wise reading of a tag's attributes found.
enum class TagStep {
  kAttribute,  // an attribute, read into the tag; more may follow
  kEnd,        // the tag's end ('>' or "/>"), with the tag's count and end set
  kOther       // a tag of another form (or the text's end)
};

// Reads the blanks, then the attribute or the tag's end at p (before the text's end), one byte
// search after the other.
inline TagStep ReadAttributeByteWise(const char*& p, const char* end, UsualTag& tag,
                                     size_t& count) {
  // Tags with many attributes often put each on a line of its own, indented as deep as the
  // tag: byte by byte, those blanks cost the .gir file's parse some 10% of its instructions
  // (bench/real_files_bench.cpp, Real/Parse/Gtk-3.0.gir).
  // One blank, the usual case, is passed over at once; a run goes to the out-of-line search.
  if (IsTagBlank(*p)) {
    if (++p == end) return TagStep::kOther;
    if (IsTagBlank(*p)) {
      p = SkipBlankRun(p, end);
      if (p == end) return TagStep::kOther;
    }
  }
  char c = *p;
  if (c == '>' || c == '/') {
    tag.count = count;
    return EndsTag(p, end, tag.gt, tag.selfClosing) ? TagStep::kEnd : TagStep::kOther;
  }
  const char* eq = xml_detail::SkipUsualName(p, end);
  if (eq == p || end - eq < 2 || *eq != '=') return TagStep::kOther;
  const char* value = eq + 2;
  const char* close;
  // The quote searched for as a constant byte, so that its comparison needs no setting up.
  if (eq[1] == '"') {
    close = xml_detail::FindByte(value, end, '"');
    if (close == end) return TagStep::kOther;
  } else if (eq[1] == '\'') {
    close = xml_detail::FindByte(value, end, '\'');
    if (close == end || xml_detail::FindByte(value, close, '"') != close) return TagStep::kOther;
  } else {
    return TagStep::kOther;
  }
  if (count == UsualTag::kMaxAttributes) return TagStep::kOther;
  tag.attributes[2 * count] = std::string_view(p, static_cast<size_t>(eq - p));
  tag.attributes[2 * count + 1] = std::string_view(value, static_cast<size_t>(close - value));
  ++count;
  p = close + 1;
  return p == end ? TagStep::kOther : TagStep::kAttribute;
}

#ifdef __SSE2__
// Where the bytes of a 64-byte window of a tag that the attribute reading looks for stand: bit k
// for the window's byte k.
struct TagWindow {
  uint64_t equals = 0;  // '='
  uint64_t quotes = 0;  // '"'
  uint64_t blanks = 0;  // blank, tab, LF, CR (IsTagBlank)
  uint64_t stops = 0;   // the bytes that end a usual name (xml_detail::SkipUsualName)
};

// The bytes of b that are a blank, tab, LF or CR (IsTagBlank), as 0xFF.
inline __m128i BlankBytes(__m128i b) {
  return _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(b, _mm_set1_epi8('\t'))),
      _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(b, _mm_set1_epi8('\r'))));
}

inline TagWindow ClassifyTagWindow(const char* p) {
  TagWindow w;
  for (unsigned k = 0; k < 4; ++k) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i blank = BlankBytes(b);
    // A name byte: '?' and above, or '-' to ':' but '/' (xml_detail::IsUsualLowNameByte).
    const __m128i high = _mm_cmpeq_epi8(_mm_max_epu8(b, _mm_set1_epi8('?')), b);
    const __m128i offset = _mm_sub_epi8(b, _mm_set1_epi8('-'));
    const __m128i low =
        _mm_andnot_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('/')),
                         _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(':' - '-')), offset));
    const unsigned shift = 16 * k;
    auto bits = [](__m128i m) {
      return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m)));
    };
    w.equals |= bits(_mm_cmpeq_epi8(b, _mm_set1_epi8('='))) << shift;
    w.quotes |= bits(_mm_cmpeq_epi8(b, _mm_set1_epi8('"'))) << shift;
    w.blanks |= bits(blank) << shift;
    w.stops |= (~bits(_mm_or_si128(high, low)) & 0xFFFF) << shift;
  }
  return w;
}

// Reads attributes in double quotes from the 64 bytes at base on as ReadAttributeByteWise
// reads them, from the window's bit masks: each attribute's '=', its value's closing quote and
// the next attribute's start follow from bit operations, not from byte searches one after the
// other, each of which had to wait for the one before (a tag of thirty attributes cost
// cover4.sla's parse most of its time). Stops before anything else (another form of
// attribute, the tag's end, an attribute the window does not hold whole); returns the offset
// of the byte after the last attribute read (0 for none), and in `full` whether the window
// ended the reading rather than what stands at that offset.
inline size_t ReadAttributesInWindow(const char* base, UsualTag& tag, size_t& count, bool& full) {
  const TagWindow w = ClassifyTagWindow(base);
  unsigned a = 0;  // where the next attribute's blanks start
  full = true;
  while (a < 64) {
    const uint64_t from = ~uint64_t{0} << a;
    const uint64_t equals = w.equals & from;
    if (equals == 0) return a;
    const unsigned eq = static_cast<unsigned>(__builtin_ctzll(equals));
    if (eq > 61) return a;
    const uint64_t closes = w.quotes & (~uint64_t{0} << (eq + 2));
    // Blanks, then a usual name, then '=' and '"': every byte before the '=' that ends a name
    // is a blank, and the blanks come first.
    const uint64_t before = ((uint64_t{1} << eq) - 1) & from;
    const uint64_t blanks = w.blanks & before;
    if (((w.quotes >> (eq + 1)) & 1) == 0 || (w.stops & before) != blanks || blanks == before ||
        (blanks & (blanks + (uint64_t{1} << a))) != 0 || count == UsualTag::kMaxAttributes) {
      full = false;
      return a;
    }
    if (closes == 0) return a;
    const unsigned close = static_cast<unsigned>(__builtin_ctzll(closes));
    const unsigned name = static_cast<unsigned>(__builtin_ctzll(before & ~blanks));
    tag.attributes[2 * count] = std::string_view(base + name, eq - name);
    tag.attributes[2 * count + 1] = std::string_view(base + eq + 2, close - eq - 2);
    ++count;
    a = close + 1;
  }
  return a;
}
#endif

// Tags with fewer attributes than this are read byte-wise only: a window costs more than the
// searches of a few attributes.
constexpr size_t kByteWiseAttributes = 6;

// The attributes of a tag of the usual form from p (just past its name, before the text's
// end) on, and its end; false (tag unspecified) for a tag of another form. Out of line: most
// tags of the real files have none, and the main loop stays small without it.
__attribute__((noinline)) bool ReadUsualAttributes(const char* p, const char* end, UsualTag& tag) {
  size_t count = 0;
  for (;;) {
#ifdef __SSE2__
    if (count >= kByteWiseAttributes) {
      bool full = true;
      while (full && end - p >= 64) {
        const size_t read = ReadAttributesInWindow(p, tag, count, full);
        if (read == 0) break;
        p += read;
        if (p == end) return false;
      }
    }
#endif
    switch (ReadAttributeByteWise(p, end, tag, count)) {
      case TagStep::kAttribute:
        break;
      case TagStep::kEnd:
        return true;
      case TagStep::kOther:
        return false;
    }
  }
}

// Reads the tag at lt (before the text's end) into `tag` when it has the usual form; false (tag
// unspecified) otherwise. A tag without attributes is read here, inline, and its name and end
// are handed back in registers rather than through `tag`.
inline __attribute__((always_inline)) bool ReadUsualTag(const char* lt, const char* end,
                                                        UsualTag& tag, std::string_view& name,
                                                        const char*& gt, bool& selfClosing,
                                                        size_t& count) {
  const char* p = lt + 1;
  const char* nameEnd = xml_detail::SkipUsualName(p, end);
  if (nameEnd == p || nameEnd == end) return false;
  name = std::string_view(p, static_cast<size_t>(nameEnd - p));
  count = 0;
  if (EndsTag(nameEnd, end, gt, selfClosing)) return true;
  if (!ReadUsualAttributes(nameEnd, end, tag)) return false;
  gt = tag.gt;
  selfClosing = tag.selfClosing;
  count = tag.count;
  return true;
}

const char* Parser::KeptText(OnePass& pass, const char* p, const char* end) {
  if (*p == '<') return p;
  const char* lt = xml_detail::FindByte(p, end, '<');
  if (pass.owner) {
    AddTextAsItStands(pass.owner, pass.Position(),
                      std::string_view(p, static_cast<size_t>(lt - p)));
  }
  return lt;
}

void Parser::AddContentFromNonBlank(XmlElement* owner, int32_t position, const char* first,
                                    const char* stop) {
  if (!owner) return;
  const char* last = stop;
  while (IsTagBlank(last[-1])) --last;  // stops at the non-blank at first
  AddContentText(owner, position, std::string_view(first, static_cast<size_t>(stop - first)),
                 std::string_view(first, static_cast<size_t>(last - first)));
}

inline __attribute__((always_inline)) void Parser::OnePass::Add(std::unique_ptr<XmlElement> element,
                                                                bool opens, bool spaceAttribute) {
  XmlElement* made = element.get();
  if (owner) {
    children.push_back(nullptr);  // may throw: the element is still owned here until it is in
    children.back() = element.release();
    ++count;
  } else {
    root = std::move(element);
  }
  if (opens) {
    open.push_back({owner, count, keep});
    owner = made;
    count = 0;
    if (spaceAttribute) [[unlikely]] {
      keep = SpacePreserved(made, keep);
    }
  }
}

inline __attribute__((always_inline)) void Parser::CloseOwner(OnePass& pass,
                                                              xml_detail::ReferToText load) {
  XmlElement* owner = pass.owner;
  const size_t count = pass.count;
  if (count == 1) {
    std::unique_ptr<XmlElement> child(pass.children.back());
    pass.children.pop_back();
    LoadAccess::AddLoadedChild(owner, load, std::move(child));
  } else if (count > 1) {
    const size_t first = pass.children.size() - count;
    LoadAccess::AddLoadedChildren(owner, m_refer ? load : xml_detail::ReferToText{},
                                  &pass.children[first], count);
    pass.children.resize(first);  // the list owns them now
  }
  pass.owner = pass.open.back().element;
  pass.count = pass.open.back().count;
  pass.keep = pass.open.back().keep;
  pass.open.pop_back();
}

inline __attribute__((always_inline)) const char* Parser::CloseAtEndTag(
    OnePass& pass, const char* lt, const char* end, xml_detail::ReferToText load) {
  const char* gt = xml_detail::FindByte(lt + 2, end, '>');
  if (gt == end || !pass.owner) return nullptr;  // unfinished, or an end tag at the top
  CloseOwner(pass, load);
  return gt + 1;
}

const char* Parser::OtherItem(OnePass& pass, const char* at) {
  const size_t lt = static_cast<size_t>(at - m_text.data());
  Item item = ReadItem(m_text, lt);
  switch (item.kind) {
    case ItemKind::kUnfinished:
      return nullptr;
    case ItemKind::kStartTag:
    case ItemKind::kEmptyTag: {
      if (!pass.owner && pass.root) return nullptr;  // a second element at the top
      const size_t gt = item.stop;
      const bool selfClosing = item.kind == ItemKind::kEmptyTag;
      pass.Add(selfClosing ? Make<XmlElement>(pass.owner, m_text.substr(lt + 1, gt - lt - 1))
                           : Make<XmlElement>(pass.owner, m_text.substr(lt, gt - lt + 1)),
               !selfClosing, KeepSpace());
      break;
    }
    case ItemKind::kEndTag:
      if (!pass.owner) return nullptr;  // an end tag at the top
      CloseOwner(pass, Load());
      break;
    case ItemKind::kCData:
      AddCData(pass.owner, pass.Position(), lt, item.stop);
      break;
    default:  // a comment, processing instruction or declaration
      if (pass.owner) {
        AddMarkupTo(pass.owner, pass.Position(), item, lt);
      } else if (m_header) {
        pass.headerItems.push_back({pass.root ? 1 : 0, lt, item});
      }
      break;
  }
  return m_text.data() + item.stop + 1;
}

#ifdef __SSE2__
// Where the bytes of a 64-byte window of content stand that end a text, an end tag and the
// blanks after it: bit k for the window's byte k.
struct TextWindow {
  uint64_t opens = 0;   // '<'
  uint64_t closes = 0;  // '>'
  uint64_t items = 0;   // anything but a blank, tab, LF or CR (IsTagBlank)
};

inline TextWindow ClassifyTextWindow(const char* p) {
  TextWindow w;
  for (unsigned k = 0; k < 4; ++k) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i blank = BlankBytes(b);
    const unsigned shift = 16 * k;
    auto bits = [](__m128i m) {
      return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m)));
    };
    w.opens |= bits(_mm_cmpeq_epi8(b, _mm_set1_epi8('<'))) << shift;
    w.closes |= bits(_mm_cmpeq_epi8(b, _mm_set1_epi8('>'))) << shift;
    w.items |= (~bits(blank) & 0xFFFF) << shift;
  }
  return w;
}
#endif

// The loop reads content, end tags and tags of the usual form itself, in that order of
// frequency, and leaves everything else to OtherItem.
std::unique_ptr<XmlElement> Parser::RunOnePass(bool& read) {
  read = false;
  OnePass pass;
  const char* const end = m_text.data() + m_text.size();
  const char* p = m_text.data();
  UsualTag tag;                                 // the latest tag of the usual form
  const xml_detail::ReferToText load = Load();  // worked out once, not for each element
  const bool refer = m_refer;
  while (p != end) {
    // Tags often follow each other at once, or with only indentation between them: the blanks
    // are passed over sixteen bytes at a time (the text's end bounds the reads, not the next
    // '<'), and a content that is all blanks, which adds nothing, is not looked at again; a
    // content is then trimmed at its end only. Scanning for the '<' first and trimming after
    // cost the settings corpus and the real files a second walk over every indentation
    // (bench/real_files_bench.cpp, Real/Parse).
    if (pass.keep) [[unlikely]] {
      // Under xml:space="preserve" the text is kept as it stands, blanks and all.
      p = KeptText(pass, p, end);
      if (p == end) break;
    }
    if (*p != '<') {
      if (IsTagBlank(*p)) {
        p = xml_detail::SkipBlanks(p + 1, end);
        if (p == end) break;  // only blanks to the end
      }
      if (*p != '<') {
        const char* lt = xml_detail::FindByte(p + 1, end, '<');
        AddContentFromNonBlank(pass.owner, pass.Position(), p, lt);
        if (lt == end) break;
        p = lt;
      }
    }
    if (end - p < 2) return nullptr;  // a '<' at the end: an item without its terminator
    const char next = p[1];
    if (next == '/') {
      p = CloseAtEndTag(pass, p, end, load);
      if (!p) return nullptr;
      continue;
    }
    std::string_view name;
    const char* gt;
    bool selfClosing;
    size_t count;
    if (refer && next != '!' && next != '?' &&
        ReadUsualTag(p, end, tag, name, gt, selfClosing, count)) {
      if (!pass.owner && pass.root) return nullptr;  // a second element at the top
      // Only a name of nine bytes with a ':' after three may be xml:space ("direction" is not).
      bool spaceAttribute = false;
      for (size_t k = 0; k < count; ++k) {
        const std::string_view a = tag.attributes[2 * k];
        spaceAttribute |= a.size() == 9 && a[3] == ':';
      }
      pass.Add(LoadAccess::MakeLoaded(load, pass.owner, name, tag.attributes, count), !selfClosing,
               spaceAttribute);
      p = gt + 1;
      // The most common element of many files holds one text and nothing else
      // (<name>pc86</name>): its text and end tag are read here, on a path of their own, where
      // what follows a start tag is told apart from what follows an end tag.
      if (selfClosing || p == end || *p == '<' || IsTagBlank(*p) || pass.keep) continue;
#ifdef __SSE2__
      // Where the text ends, where its end tag ends and where the next item starts, from the
      // bit masks of one window: three searches one after the other, each waiting for the one
      // before, cost most of this path (evdev.xml, bench/real_files_bench.cpp, Real/Parse).
      if (end - p > 65) {  // the window and the byte after its last '<'
        const TextWindow w = ClassifyTextWindow(p + 1);
        if (w.opens != 0) {
          const char* const base = p + 1;
          unsigned at = static_cast<unsigned>(__builtin_ctzll(w.opens));  // the text's '<'
          AddContentFromNonBlank(pass.owner, pass.Position(), p, base + at);
          p = base + at;
          // Its end tag, and the end tags after it with only blanks between them (the ends of
          // the enclosing elements); what the window does not hold whole is left to the loop.
          for (;;) {
            const uint64_t closes = at < 62 ? w.closes & (~uint64_t{0} << (at + 2)) : 0;
            if (base[at + 1] != '/' || closes == 0) break;
            if (!pass.owner) return nullptr;  // an end tag at the top
            CloseOwner(pass, load);
            const unsigned gt = static_cast<unsigned>(__builtin_ctzll(closes));
            p = base + gt + 1;  // just past the end tag's '>'
            if (pass.keep) break;
            const uint64_t next = gt < 63 ? w.items & (~uint64_t{0} << (gt + 1)) : 0;
            if (next == 0) break;
            at = static_cast<unsigned>(__builtin_ctzll(next));
            p = base + at;
            if (*p != '<') break;
          }
          continue;
        }
      }
#endif
      const char* lt = xml_detail::FindByte(p + 1, end, '<');
      AddContentFromNonBlank(pass.owner, pass.Position(), p, lt);
      if (lt == end) break;
      p = lt;
      if (end - p >= 2 && p[1] == '/') {
        p = CloseAtEndTag(pass, p, end, load);
        if (!p) return nullptr;
      }
      continue;
    }
    p = OtherItem(pass, p);
    if (!p) return nullptr;
  }
  if (pass.owner) return nullptr;  // unclosed: the reading by levels reports it
  for (const HeaderItem& h : pass.headerItems) {
    AddToHeader(NewMarkup(nullptr, h.position, h.item, h.lt), h.position);
  }
  read = true;
  return std::move(pass.root);
}

std::string_view UpToNul(std::string_view text) {
  size_t nul = text.find('\0');
  return nul == kNone ? text : text.substr(0, nul);
}

}  // namespace

size_t FindElementEnd(std::string_view text) { return FindElementEndFrom(text, 0).end; }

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
  LoadScope loading;
  const uint64_t foreign = t_load.foreign;
  Parser parser(header, nullptr, text, document, true);
  std::unique_ptr<XmlElement> root = parser.Run();
  if (document && root) LoadAccess::AdoptLoad(document, parser.FinishLoad(root.get(), foreign));
  return root;
}

std::unique_ptr<XmlElement> ParseInOnePass(XmlHeader* header, std::string_view text,
                                           XmlDocument* document, bool& read) {
  return Parser(header, nullptr, UpToNul(text), document, true).RunOnePass(read);
}

std::unique_ptr<XmlElement> ParseByLevels(XmlHeader* header, std::string_view text,
                                          XmlDocument* document) {
  return Parser(header, nullptr, UpToNul(text), document, false).Run(false);
}

}  // namespace xml_detail
