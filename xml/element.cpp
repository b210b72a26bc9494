// XmlElement: construction, tag reading, destruction and the operations on its lists.
#include "xml/element.h"

#include <cstring>
#include <iterator>
#include <new>

#include "platform/paths.h"
#include "platform/utf.h"
#include "xml/detail/loaded_nodes.h"
#include "xml/detail/scan.h"
#include "xml/detail/stored_form.h"
#include "xml/entities.h"

namespace {

using xml_detail::TextRecords;

bool IsTagBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsNameStop(char c) { return IsTagBlank(c) || c == '/' || c == '>' || c == '"'; }

// Whether a stored name reads back as `name`, without allocating when the stored
// form holds no entity.
bool StoredNameEquals(std::string_view stored, std::string_view name) {
  if (!NeedsUnescaping(stored)) return stored == name;
  if (stored.size() < name.size()) return false;  // unescaping never lengthens
  thread_local std::string scratch;
  scratch.clear();
  AppendUnescapedXmlText(scratch, stored);
  return std::string_view(scratch) == name;
}

// The index in a list kept in position order just past the last node at or before `position`
// (the end of that gap), found from the back: items are most often added in document order.
template <typename Items>
size_t GapEnd(const Items& items, int32_t position) {
  size_t i = items.size();
  while (i > 0 && items[i - 1]->GetPosition() > position) --i;
  return i;
}

// Whether a node of the list stands in gap `position` (or, out of order, after it).
template <typename Items>
bool ReachesGap(const Items& items, int32_t position) {
  return !items.empty() && items[items.size() - 1]->GetPosition() >= position;
}

}  // namespace

XmlElement::XmlElement(XmlElement* parent, std::string_view tagText, bool verbatimName,
                       bool deleteMark)
    : m_parent(parent) {
  SetDeleteMark(deleteMark);
  if (!tagText.empty()) ReadTag(tagText, verbatimName, false);
}

XmlElement::XmlElement(XmlElement* parent, std::u16string_view tagText) : m_parent(parent) {
  if (!tagText.empty()) SetFromTag(platform::Utf8FromWide(tagText));
}

void XmlElement::ExtrasDeleter::operator()(Extras* extras) const { delete extras; }

XmlElement::~XmlElement() {
  // The nodes of a loaded tree are taken off their chunks' counts a run at a time.
  xml_detail::ReleaseScope releasing;
  DeleteSwapFiles();
  // The elements the loop below frees arrive without children.
  if (m_children.Items().empty()) return;
  // The subtree goes bottom-up with neither a work list nor recursion: the walk goes down along
  // the last child of each element, taking it out of its parent's list, and comes back up along
  // the parent pointers, freeing each element once its list is empty. It allocates nothing, so
  // no depth and no shortage of memory can stop it.
  XmlElement* e = this;
  for (;;) {
    auto& slots = e->m_children.Items();
    const bool lends = e->BorrowedTable() != nullptr;
    XmlElement* child = nullptr;
    while (!slots.empty()) {
      std::unique_ptr<XmlElement>& last = slots.back();
      XmlElement* held = last.release();
      slots.pop_back();
      // An empty slot holds nothing; a borrowed child stays with its lender.
      if (held && !(lends && e->IsBorrowed(held))) {
        child = held;
        break;
      }
    }
    if (child) {
      child->m_parent = e;
      e = child;
      continue;
    }
    if (e == this) return;
    XmlElement* parent = e->m_parent;
    delete e;
    e = parent;
  }
}

void XmlElement::DeleteSwapFiles() {
  // Swapped-out children die with their element: their files go too.
  if (m_extras) {
    if (const auto* files = SwapFiles()) {
      for (const std::string& file : *files) {
        if (!file.empty()) platform::DeleteFile(file);
      }
    }
  }
}

void XmlElement::ClearAllLists() {
  m_attributes.Clear();
  ClearChildren();
  ClearComments();
  m_contents.Clear();
  ClearCDatas();
  if (m_extras && m_extras->order) {
    xml_detail::NoteChange(this);  // a loaded record is no longer the load's to free
    m_extras->order.reset();
  }
}

void XmlElement::SetFromTag(std::string_view tag, bool verbatimName) {
  ClearAllLists();
  ReadTag(tag, verbatimName, false);
}

// Inline in its callers (all in this file): a loaded element's tag is read on the parser's
// hottest path.
__attribute__((always_inline)) inline void XmlElement::ReadTag(std::string_view tag,
                                                               bool verbatimName, bool refer,
                                                               xml_detail::NodeArena* arena,
                                                               const char* readableEnd) {
  if (!refer) {  // the parser's text has already been cut at its first NUL
    size_t nul = tag.find('\0');
    if (nul != std::string_view::npos) tag = tag.substr(0, nul);
  }
  if (verbatimName) {
    TextRecords::Assign(m_name, tag);
    return;
  }
  const size_t n = tag.size();
  size_t i = 0;
  while (i < n && tag[i] == '<') ++i;
  size_t nameStart = i;
  // Most names hold no '<' to leave out and nothing escaping may change ('"' and '>' end them):
  // stored as they stand, a loaded one as a view of the text.
  bool plain = true;
#ifdef __SSE2__
  // Sixteen bytes at a time while they may be read: every byte that ends a name or is unusual
  // in one lies below '?', so one comparison finds the few bytes to look at (a name's digits,
  // '-', '.' and ':' among them), and the tag's end stands as a stop. The byte-wise loop cost a
  // loaded element some 75 instructions (bench/real_files_bench.cpp, Real/Parse).
  const char* readable = refer && readableEnd ? readableEnd : tag.data() + n;
  bool stopped = false;
  for (const char* p = tag.data(); !stopped && readable - (p + i) >= 16;) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Bytes from '?' up (UTF-8 bytes too) are name bytes.
    __m128i high = _mm_cmpeq_epi8(_mm_max_epu8(chunk, _mm_set1_epi8('?')), chunk);
    unsigned look = ~static_cast<unsigned>(_mm_movemask_epi8(high)) & 0xFFFFu;
    const size_t left = n - i;
    if (left < 16) look = (look & ((1u << left) - 1)) | (1u << left);
    for (; look != 0; look &= look - 1) {
      size_t k = static_cast<size_t>(__builtin_ctz(look));
      if (k >= left || IsNameStop(p[i + k])) {
        i += k;
        stopped = true;
        break;
      }
      char c = p[i + k];
      if (c == '<' || c == '&' || c == '\'') plain = false;
    }
    if (!stopped) i += 16;
  }
#else
  const char* readable = tag.data() + n;
#endif
  for (; i < n && !IsNameStop(tag[i]); ++i) {
    plain = plain && tag[i] != '<' && tag[i] != '&' && tag[i] != '\'';
  }
  std::string_view name = tag.substr(nameStart, i - nameStart);
  if (!plain) StoreUnusualName(name, refer);
  else if (refer) TextRecords::Refer(m_name, name);
  else TextRecords::Assign(m_name, name);

  while (i < n && IsTagBlank(tag[i])) ++i;
  if (i >= n || tag[i] == '>' || tag[i] == '/') return;  // no attributes: the common short tag
  ReadAttributes(tag, i, refer, arena, readable);
}

void XmlElement::StoreUnusualName(std::string_view name, bool refer) {
  if (name.find('<') == std::string_view::npos) {
    std::string store;
    std::string_view stored = xml_detail::StoredForm(name, store);
    if (refer && stored.data() == name.data()) {
      TextRecords::Refer(m_name, name);  // the text's own form
    } else {
      TextRecords::Assign(m_name, stored);
    }
    return;
  }
  std::string nameCharacters;  // the '<'s are left out, the rest escaped
  for (char c : name) {
    if (c != '<') nameCharacters += c;
  }
  TextRecords::Assign(m_name, EscapeXmlText(nameCharacters));
}

void XmlElement::ReadAttributes(std::string_view tag, size_t i, bool refer,
                                xml_detail::NodeArena* arena, const char* readableEnd) {
  const size_t n = tag.size();
  // The attributes are read into slices first, so that the list is sized once. A slice is
  // plain pointers, so the array for the common case costs nothing to set up.
  struct Slice {
    const char *name, *nameEnd, *value, *valueEnd;
  };
  Slice found[32];
  size_t count = 0;
  bool hasApostropheValues = false;
  std::vector<Slice> more;
  while (i < n) {
    while (i < n && IsTagBlank(tag[i])) ++i;
    if (i >= n || tag[i] == '>' || tag[i] == '/') break;
    const char* end = tag.data() + n;
    const char* eq = xml_detail::FindByteBefore(tag.data() + i, end, readableEnd, '=');
    if (eq == end) break;
    // White space may stand around the '='.
    const char* nameEnd = eq;
    while (nameEnd > tag.data() + i && IsTagBlank(nameEnd[-1])) --nameEnd;
    // The value's quote, either kind, most often follows the '=' at once.
    const char* open =
        eq + 1 < end && eq[1] == '"' ? eq + 1 : xml_detail::FindAnyOf(eq + 1, end, '"', '\'', '\'');
    if (open == end) break;
    const char* close = xml_detail::FindByteBefore(open + 1, end, readableEnd, *open);
    if (close == end) break;
    Slice slice{tag.data() + i, nameEnd, open + 1, close};
    if (*open == '\'') hasApostropheValues = true;
    if (count < std::size(found)) found[count++] = slice;
    else more.push_back(slice);
    i = static_cast<size_t>(close - tag.data()) + 1;
  }
  if (count == 0) return;
  m_attributes.Reserve(count + more.size(), IsCompacted(), arena);
  auto add = [this, refer, arena, hasApostropheValues](const Slice& slice) {
    std::string_view name(slice.name, static_cast<size_t>(slice.nameEnd - slice.name));
    std::string_view value(slice.value, static_cast<size_t>(slice.valueEnd - slice.value));
    if (hasApostropheValues && slice.value[-1] == '\'' &&
        value.find('"') != std::string_view::npos) {
      // The value is written back between double quotes: its own are stored escaped.
      std::string stored;
      for (char c : value) {
        if (c == '"') stored += "&quot;";
        else stored += c;
      }
      AddAttribute(std::make_unique<XmlAttribute>(name, stored, true));
      return;
    }
    if (refer) {
      // Made and added inline: the calls cost a loaded attribute some 80 instructions
      // (bench/real_files_bench.cpp, Real/Parse).
      m_attributes.Append(xml_detail::LoadAccess::MakeAttribute(arena, name, value, this),
                          IsCompacted());
    } else {
      AddAttribute(std::make_unique<XmlAttribute>(name, value, true));
    }
  };
  for (size_t k = 0; k < count; ++k) add(found[k]);
  for (const Slice& slice : more) add(slice);
}

void xml_detail::LoadAccess::ReadLoadedTag(XmlElement* element, ReferToText load,
                                           std::string_view tagText) {
  element->ReadTag(tagText, false, true, load.arena, load.readableEnd);
}

void xml_detail::LoadAccess::SetLoadedTag(XmlElement* element, ReferToText load,
                                          std::string_view name, const std::string_view* attributes,
                                          size_t count) {
  NodeArena* arena = load.arena;
  TextRecords::Refer(element->m_name, name);
  if (count == 0) return;
  element->m_attributes.Reserve(count, element->IsCompacted(), arena);
  for (size_t k = 0; k < count; ++k) {
    element->m_attributes.Append(
        MakeAttribute(arena, attributes[2 * k], attributes[2 * k + 1], element),
        element->IsCompacted());
  }
}

void XmlElement::SetName(std::string_view text) {
  std::string store;
  TextRecords::Assign(m_name, xml_detail::StoredForm(text, store));
}

void XmlElement::SetName(std::u16string_view text) { SetName(platform::Utf8FromWide(text)); }

std::string XmlElement::GetName(bool raw) const {
  std::string_view stored = m_name.View();
  if (raw || !NeedsUnescaping(stored)) return std::string(stored);
  return UnescapeXmlText(stored);
}

std::string_view XmlElement::GetNameView(std::string& unescaped) const {
  std::string_view stored = m_name.View();
  if (!NeedsUnescaping(stored)) return stored;
  unescaped.clear();
  AppendUnescapedXmlText(unescaped, stored);
  return unescaped;
}

// --- Children -------------------------------------------------------------------------------

constinit const XmlElement::Extras XmlElement::kNoExtras;
constinit const XmlElement::Extras::Rare XmlElement::kNoRare;

bool XmlElement::IsBorrowed(const XmlElement* child) const {
  const auto* table = BorrowedTable();
  if (!table) return false;
  for (const BorrowedEntry& entry : *table) {
    if (entry.inUse && entry.element == child) return true;
  }
  return false;
}

int32_t XmlElement::IndexOfChild(const XmlElement* element) const {
  const auto& slots = m_children.Items();
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].get() == element) return static_cast<int32_t>(i);
  }
  return -1;
}

XmlElement* XmlElement::ContainsChild(const XmlElement* element) const {
  int32_t index = IndexOfChild(element);
  return index < 0 ? nullptr : GetChild(index);
}

XmlElement* XmlElement::AddChild(std::unique_ptr<XmlElement> element) {
  if (!element) return nullptr;  // an empty slot only ever comes from a swap-out
  element->m_parent = this;
  // Most elements have a few children or none: the first one brings room for four.
  if (m_children.Items().empty()) m_children.Reserve(4, IsCompacted());
  return m_children.Append(std::move(element), IsCompacted());
}

void xml_detail::LoadAccess::AddLoadedChildren(XmlElement* element, ReferToText load,
                                               XmlElement* const* children, size_t count) {
  element->m_children.AppendAll(children, count, element->IsCompacted(), load.arena);
}

XmlElement* XmlElement::AddNewChild(std::string_view tagText) {
  return AddChild(std::make_unique<XmlElement>(this, tagText));
}

XmlElement* XmlElement::AddNewChild(std::u16string_view tagText) {
  return AddChild(std::make_unique<XmlElement>(this, tagText));
}

XmlElement* XmlElement::InsertChild(int32_t index, std::unique_ptr<XmlElement> element) {
  if (index < 0 || index >= GetChildCount()) return AddChild(std::move(element));
  XmlElement* raw = element.get();
  if (!raw) return nullptr;
  raw->m_parent = this;
  m_children.Insert(static_cast<size_t>(index), std::move(element), IsCompacted());
  ShiftItemPositions(index, 1);
  return raw;
}

void XmlElement::ShiftItemPositions(int32_t after, int32_t delta) {
  auto shift = [after, delta](const auto& items) {
    for (const auto& item : items) {
      if (item->GetPosition() > after) {
        item->SetOwnerAndPosition(item->GetOwner(), item->GetPosition() + delta);
      }
    }
  };
  shift(m_contents.Items());
  if (m_extras) {
    shift(m_extras->comments.Items());
    shift(m_extras->cdatas.Items());
  }
}

XmlElement* XmlElement::MoveChild(int32_t from, int32_t to) {
  int32_t count = GetChildCount();
  if (from < 0 || to < 0 || from >= count || to >= count) return nullptr;
  // An empty slot is brought back first, so that the empty slots keep their order.
  if (!m_children[static_cast<size_t>(from)] && !SwapInChild(from)) return nullptr;
  std::unique_ptr<XmlElement> child = m_children.Take(static_cast<size_t>(from));
  ShiftItemPositions(from, -1);
  return InsertChild(to, std::move(child));
}

int32_t XmlElement::DetachChild(int32_t index, std::unique_ptr<XmlElement>* out) {
  if (index < 0 || index >= GetChildCount()) {
    if (out) out->reset();
    return GetChildCount();
  }
  if (!m_children[static_cast<size_t>(index)] && !SwapInChild(index)) {
    ForgetEmptySlot(index);  // unreadable: the slot goes, and its file with it
  }
  std::unique_ptr<XmlElement> child = m_children.Take(static_cast<size_t>(index));
  ShiftItemPositions(index, -1);
  if (auto* table = BorrowedTable()) {
    for (BorrowedEntry& entry : *table) {
      if (entry.inUse && entry.element == child.get()) {
        // A borrowed child goes back to its lender, never to a new owner.
        entry.inUse = false;
        (void)child.release();
      }
    }
  }
  // Out of the list, the child has no parent: the old one may die before it.
  if (child) child->m_parent = nullptr;
  if (out) {
    if (child) child->OwnTexts();  // it may leave the document whose text it refers to
    *out = std::move(child);
  }
  return GetChildCount();
}

bool XmlElement::ReplaceChild(int32_t index, std::unique_ptr<XmlElement> element,
                              std::unique_ptr<XmlElement>* old) {
  if (index < 0 || index >= GetChildCount()) return false;
  std::unique_ptr<XmlElement> detached;
  DetachChild(index, &detached);
  if (!detached) return false;
  if (old) *old = std::move(detached);
  else detached.reset();
  InsertChild(index, std::move(element));
  return true;
}

void XmlElement::DisposeChild(int32_t index, std::unique_ptr<XmlElement> child) {
  if (!child) {
    ForgetEmptySlot(index);
    return;
  }
  if (auto* table = BorrowedTable()) {
    for (BorrowedEntry& entry : *table) {
      if (entry.inUse && entry.element == child.get()) {
        entry.inUse = false;
        (void)child.release();
        return;
      }
    }
  }
  child.reset();
}

int32_t XmlElement::RemoveChild(int32_t index) {
  if (index < 0 || index >= GetChildCount()) return GetChildCount();
  auto& slots = m_children.Items();
  std::unique_ptr<XmlElement> child = std::move(slots[static_cast<size_t>(index)]);
  DisposeChild(index, std::move(child));
  slots.erase(slots.begin() + index);
  ShiftItemPositions(index, -1);
  return GetChildCount();
}

int32_t XmlElement::RemoveChild(XmlElement* element) {
  int32_t index = IndexOfChild(element);
  if (index < 0 || element == nullptr) return -1;
  return RemoveChild(index);
}

void XmlElement::ClearChildren() {
  auto& slots = m_children.Items();
  for (size_t i = slots.size(); i-- > 0;) {
    DisposeChild(static_cast<int32_t>(i), std::move(slots[i]));
  }
  slots.clear();
}

int32_t XmlElement::FindChildIndex(std::string_view name) const {
  const auto& slots = m_children.Items();
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i] && StoredNameEquals(slots[i]->m_name.View(), name)) return static_cast<int32_t>(i);
  }
  return -1;
}

XmlElement* XmlElement::FindChild(std::string_view name, bool create, const char* tagText,
                                  bool deleteMark) {
  int32_t index = FindChildIndex(name);
  if (index >= 0) return GetChild(index);
  if (!create) return nullptr;
  std::string_view tag = tagText ? std::string_view(tagText) : name;
  return AddChild(std::make_unique<XmlElement>(this, tag, false, deleteMark));
}

// --- Attributes -----------------------------------------------------------------------------

int32_t XmlElement::AddAttribute(std::unique_ptr<XmlAttribute> attribute) {
  attribute->SetOwner(this);
  m_attributes.Append(std::move(attribute), IsCompacted());
  return GetAttributeCount();
}

int32_t XmlElement::AddAttribute(std::string_view name, std::string_view value) {
  return AddAttribute(std::make_unique<XmlAttribute>(name, value));
}

int32_t XmlElement::AddAttribute(std::u16string_view name, std::u16string_view value) {
  return AddAttribute(std::make_unique<XmlAttribute>(name, value));
}

int32_t XmlElement::FindAttributeIndex(std::string_view name) const {
  const auto& items = m_attributes.Items();
  for (size_t i = 0; i < items.size(); ++i) {
    if (StoredNameEquals(items[i]->StoredName(), name)) return static_cast<int32_t>(i);
  }
  return -1;
}

XmlAttribute* XmlElement::FindAttribute(std::string_view name, bool create, std::string_view value,
                                        bool deleteMark) {
  int32_t index = FindAttributeIndex(name);
  if (index >= 0) return GetAttribute(index);
  if (!create) return nullptr;
  AddAttribute(std::make_unique<XmlAttribute>(name, value, false, deleteMark));
  index = FindAttributeIndex(name);
  return index >= 0 ? GetAttribute(index) : nullptr;
}

int32_t XmlElement::RemoveAttribute(int32_t index) {
  if (index < 0 || index >= GetAttributeCount()) return GetAttributeCount();
  m_attributes.Take(static_cast<size_t>(index));
  return GetAttributeCount();
}

int32_t XmlElement::RemoveAttribute(XmlAttribute* attribute) {
  const auto& items = m_attributes.Items();
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].get() == attribute) return RemoveAttribute(static_cast<int32_t>(i));
  }
  return -1;
}

// --- Comments, contents, CDATA --------------------------------------------------------------
//
// Each list is kept in position order, and the order of the items of one gap among the kinds
// is the order record's (Extras::order) or, without one, comments, contents, then CDATA
// sections. An item added goes to the end of its gap; the record is made when that is not
// where the kinds' order would put it.

void XmlElement::MakeOrderRecord(xml_detail::NodeArena* arena) {
  Extras& x = MakeExtras(arena);
  if (x.order) return;
  std::unique_ptr<std::vector<uint32_t>, Extras::OrderDeleter> order(new std::vector<uint32_t>);
  order->reserve(static_cast<size_t>(x.comments.Count() + x.cdatas.Count()) + 1);
  uint32_t contents = 0;
  for (XmlItemWalk walk(*this); !walk.Done(); walk.Next()) {
    switch (walk.Kind()) {
      case XmlItemKind::kContent:
        ++contents;
        break;
      case XmlItemKind::kComment:
        order->push_back(contents << 1);
        break;
      case XmlItemKind::kCData:
        order->push_back(contents << 1 | 1);
        break;
      default:
        break;
    }
  }
  // A load's record goes with its chunks when the document goes whole; one made later marks the
  // element as changed, so that the document goes node by node and the record with its element.
  if (arena) {
    arena->KeepHeapObject(order.get(),
                          [](void* record) { delete static_cast<std::vector<uint32_t>*>(record); });
  } else {
    xml_detail::NoteOwnMemory(this);
  }
  x.order = std::move(order);
}

void XmlElement::Extras::OrderDeleter::operator()(std::vector<uint32_t>* order) const {
  // A record freed while a load runs (a pass that gave up its tree) may be one the load keeps
  // for a document that goes whole: that document goes node by node instead.
  if (xml_detail::t_load.depth != 0) ++xml_detail::t_load.foreign;
  delete order;
}

template <typename F>
void XmlElement::OrderFromBack(F f) {
  std::vector<uint32_t>& order = *m_extras->order;
  size_t comment = static_cast<size_t>(m_extras->comments.Count());
  size_t cdata = static_cast<size_t>(m_extras->cdatas.Count());
  for (size_t k = order.size(); k-- > 0;) {
    int32_t position;
    if (order[k] & 1) {
      position = cdata > 0 ? m_extras->cdatas[--cdata]->GetPosition() : INT32_MAX;
    } else {
      position = comment > 0 ? m_extras->comments[--comment]->GetPosition() : INT32_MAX;
    }
    if (!f(order[k], position, k)) return;
  }
}

void XmlElement::PlaceInOrder(bool cdata, int32_t position) {
  Extras& x = *m_extras;
  if (!x.order) {
    // Without a record a comment goes before the contents and CDATA sections of its gap.
    if (cdata ||
        (!ReachesGap(m_contents.Items(), position) && !ReachesGap(x.cdatas.Items(), position))) {
      return;
    }
    MakeOrderRecord();
  }
  std::vector<uint32_t>& order = *x.order;
  size_t at = order.size();
  OrderFromBack([&](uint32_t, int32_t entryPosition, size_t k) {
    if (entryPosition <= position) return false;
    at = k;
    return true;
  });
  const uint32_t before = static_cast<uint32_t>(GapEnd(m_contents.Items(), position));
  order.insert(order.begin() + static_cast<ptrdiff_t>(at), before << 1 | (cdata ? 1u : 0u));
}

void XmlElement::ShiftOrderForContent(size_t index, int32_t position) {
  if (!m_extras) return;
  if (!m_extras->order) {
    // Without a record a content goes before the CDATA sections of its gap.
    if (!ReachesGap(m_extras->cdatas.Items(), position)) return;
    MakeOrderRecord();
  }
  // The entries after the new content count it among the contents before them.
  OrderFromBack([&](uint32_t& entry, int32_t entryPosition, size_t) {
    if ((entry >> 1) < index) return false;
    if (entryPosition > position) entry += 2;
    return true;
  });
}

void xml_detail::LoadAccess::BeforeLoadedContent(XmlElement* element, NodeArena* arena,
                                                 int32_t position) {
  // A load adds in document order: a content after a CDATA section of its gap needs the record.
  if (!element->m_extras->order && ReachesGap(element->m_extras->cdatas.Items(), position)) {
    element->MakeOrderRecord(arena);
  }
}

int32_t XmlElement::AddComment(std::unique_ptr<XmlComment> comment, int32_t position) {
  comment->SetOwnerAndPosition(this, position);
  Extras& x = MakeExtras();
  PlaceInOrder(false, position);
  const size_t at = GapEnd(x.comments.Items(), position);
  if (at == x.comments.Items().size()) x.comments.Append(std::move(comment), IsCompacted());
  else x.comments.Insert(at, std::move(comment), IsCompacted());
  return GetCommentCount();
}

int32_t XmlElement::AddComment(std::string_view text, int32_t position) {
  return AddComment(std::make_unique<XmlComment>(this, position, text), position);
}

int32_t XmlElement::AddComment(std::u16string_view text, int32_t position) {
  return AddComment(std::make_unique<XmlComment>(this, position, text), position);
}

int32_t XmlElement::AddCData(std::unique_ptr<XmlCData> cdata, int32_t position) {
  cdata->SetOwnerAndPosition(this, position);
  Extras& x = MakeExtras();
  PlaceInOrder(true, position);
  const size_t at = GapEnd(x.cdatas.Items(), position);
  if (at == x.cdatas.Items().size()) x.cdatas.Append(std::move(cdata));
  else x.cdatas.Insert(at, std::move(cdata));
  return GetCDataCount();
}

int32_t XmlElement::AddCData(std::string_view text, int32_t position) {
  return AddCData(std::make_unique<XmlCData>(this, position, text), position);
}

int32_t XmlElement::AddCData(std::u16string_view text, int32_t position) {
  return AddCData(std::make_unique<XmlCData>(this, position, text), position);
}

int32_t XmlElement::AddContent(std::unique_ptr<XmlContent> content, int32_t position) {
  content->SetOwnerAndPosition(this, position);
  const size_t at = GapEnd(m_contents.Items(), position);
  ShiftOrderForContent(at, position);
  if (at == m_contents.Items().size()) m_contents.Append(std::move(content));
  else m_contents.Insert(at, std::move(content));
  return GetContentCount();
}

// A load adds each item after everything read before it.
void xml_detail::LoadAccess::AddLoadedComment(XmlElement* element, ReferToText load,
                                              std::unique_ptr<XmlComment> comment,
                                              int32_t position) {
  comment->SetOwnerAndPosition(element, position);
  XmlElement::Extras& x = element->MakeExtras(load.arena);
  if (!x.order && (ReachesGap(element->m_contents.Items(), position) ||
                   ReachesGap(x.cdatas.Items(), position))) {
    element->MakeOrderRecord(load.arena);
  }
  if (x.order) x.order->push_back(static_cast<uint32_t>(element->m_contents.Items().size()) << 1);
  x.comments.Append(std::move(comment), element->IsCompacted(), load.arena);
}

void xml_detail::LoadAccess::AddLoadedCData(XmlElement* element, ReferToText load,
                                            std::unique_ptr<XmlCData> cdata, int32_t position) {
  cdata->SetOwnerAndPosition(element, position);
  XmlElement::Extras& x = element->MakeExtras(load.arena);
  if (x.order) {
    x.order->push_back(static_cast<uint32_t>(element->m_contents.Items().size()) << 1 | 1);
  }
  x.cdatas.Append(std::move(cdata), false, load.arena);
}

void XmlElement::ClearAttributes() { m_attributes.Clear(); }

namespace {
// Drops the order entries of one kind (cdata: the CDATA sections' ones).
void DropOrderEntries(std::vector<uint32_t>& order, bool cdata) {
  std::erase_if(order, [cdata](uint32_t entry) { return ((entry & 1) != 0) == cdata; });
}
// Drops the n-th order entry of one kind.
void DropOrderEntry(std::vector<uint32_t>& order, bool cdata, size_t n) {
  for (size_t k = 0; k < order.size(); ++k) {
    if (((order[k] & 1) != 0) != cdata) continue;
    if (n-- == 0) {
      order.erase(order.begin() + static_cast<ptrdiff_t>(k));
      return;
    }
  }
}
}  // namespace

void XmlElement::ClearComments() {
  if (!m_extras) return;
  m_extras->comments.Clear();
  if (m_extras->order) DropOrderEntries(*m_extras->order, false);
}

void XmlElement::ClearContents() {
  m_contents.Clear();
  if (m_extras && m_extras->order) {
    for (uint32_t& entry : *m_extras->order) entry &= 1;
  }
}

void XmlElement::ClearCDatas() {
  if (!m_extras) return;
  m_extras->cdatas.Clear();
  if (m_extras->order) DropOrderEntries(*m_extras->order, true);
}

XmlElement::Extras& XmlElement::MakeExtras(xml_detail::NodeArena* arena) {
  if (!m_extras) {
    if (!arena) xml_detail::NoteOwnMemory(this);
    m_extras.reset(xml_detail::MakeNode<Extras>(arena).release());
  }
  return *m_extras;
}

XmlElement::Extras::Rare& XmlElement::Extras::MakeRare() {
  if (!rare) {
    xml_detail::NoteOwnMemory(this);
    rare = std::make_unique<Rare>();
  }
  return *rare;
}

int32_t XmlElement::AddContent(std::string_view text, int32_t position, size_t binaryLength) {
  return AddContent(std::make_unique<XmlContent>(this, position, text, false, binaryLength),
                    position);
}

int32_t XmlElement::AddContent(std::u16string_view text, int32_t position) {
  return AddContent(std::make_unique<XmlContent>(this, position, text), position);
}

int32_t XmlElement::RemoveComment(int32_t index) {
  if (index >= 0 && index < GetCommentCount()) {
    m_extras->comments.Take(static_cast<size_t>(index));
    if (m_extras->order) DropOrderEntry(*m_extras->order, false, static_cast<size_t>(index));
  }
  return GetCommentCount();
}

int32_t XmlElement::RemoveCData(int32_t index) {
  if (index >= 0 && index < GetCDataCount()) {
    m_extras->cdatas.Take(static_cast<size_t>(index));
    if (m_extras->order) DropOrderEntry(*m_extras->order, true, static_cast<size_t>(index));
  }
  return GetCDataCount();
}

int32_t XmlElement::RemoveContent(int32_t index) {
  if (index >= 0 && index < GetContentCount()) {
    m_contents.Take(static_cast<size_t>(index));
    if (m_extras && m_extras->order) {
      // The entries after it count one content less before them.
      for (uint32_t& entry : *m_extras->order) {
        if ((entry >> 1) > static_cast<uint32_t>(index)) entry -= 2;
      }
    }
  }
  return GetContentCount();
}

// --- Borrowed children ----------------------------------------------------------------------

int32_t XmlElement::AddBorrowedChild(XmlElement* element, int32_t index) {
  if (!element) return GetChildCount();
  Extras::Rare& rare = MakeExtras().MakeRare();
  if (rare.borrowed.size() >= rare.borrowedCapacity) rare.borrowedCapacity += 5;
  rare.borrowed.push_back(BorrowedEntry{true, element});
  std::unique_ptr<XmlElement> slot(element);
  if (index >= 0 && index < GetChildCount()) {
    m_children.Insert(static_cast<size_t>(index), std::move(slot), IsCompacted());
    ShiftItemPositions(index, 1);
    return index;
  }
  m_children.Append(std::move(slot), IsCompacted());
  return GetChildCount();
}

int32_t XmlElement::ReleaseBorrowedChildren() {
  int32_t removed = 0;
  std::vector<BorrowedEntry>* table = BorrowedTable();
  if (!table) return 0;
  for (BorrowedEntry& entry : *table) {
    if (!entry.inUse) continue;
    for (int32_t i = GetChildCount(); i-- > 0;) {
      if (GetChild(i) == entry.element) {
        // Each slot is unlinked without destroying the element, even when it is listed twice.
        entry.inUse = true;
        RemoveChild(i);
        ++removed;
      }
    }
    entry.inUse = false;
  }
  table->clear();
  return removed;
}
