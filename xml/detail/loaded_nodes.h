// How a document's load makes the tree's nodes and links what it read: the friend of the node
// classes and of XmlDocument, so that their public headers hold only what callers use. Nodes
// are made with empty texts and lists and filled here, referring into the loaded text; the
// hot ones inline for the parser and the tag reader.
#pragma once
#ifndef CTLK470_XML_INTERNALS
#error "xml/detail/ is the XML library's machinery: include the headers at the top of xml/"
#endif

#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "xml/detail/node_arena.h"
#include "xml/detail/node_pool.h"
#include "xml/detail/node_vector.h"
#include "xml/detail/stored_text.h"
#include "xml/element.h"
#include "xml/nodes.h"

class XmlDocument;

namespace xml_detail {

class LoadAccess {
 public:
  // A node whose texts refer into the loaded text, which outlives it, made in the load's arena
  // (by the node's own allocation without one): a content, comment or CDATA section at position
  // with the text as it stands; or an element from a tag text, name and attributes as ReadTag
  // reads them.
  template <typename Node>
  static std::unique_ptr<Node> Make(ReferToText load, XmlElement* owner, int32_t position,
                                    std::string_view text);
  template <typename Node>
  requires std::is_same_v<Node, XmlElement>
  static std::unique_ptr<XmlElement> Make(ReferToText load, XmlElement* parent,
                                          std::string_view tagText);
  // An attribute of a tag being read, named and valued as it stands there (the name ends in no
  // blank), in the arena when given.
  static std::unique_ptr<XmlAttribute> MakeAttribute(NodeArena* arena, std::string_view name,
                                                     std::string_view value, XmlElement* owner);

  // A loaded tag that the load's scan has read itself (xml/parser.cpp, section 4), into an
  // element made from an empty tag: the name and `count` attributes (a name and a value each,
  // 2 * count views), all plain and referring into the text as ReadTag would store them.
  static void SetLoadedTag(XmlElement* element, ReferToText load, std::string_view name,
                           const std::string_view* attributes, size_t count);
  // The element of such a tag, made with `parent` as its parent (not added to it). The element,
  // its attributes and their list block come from the load's arena in one run when the tag's
  // span is checked to fit (ReferWithinSpan); otherwise as SetLoadedTag makes them.
  static std::unique_ptr<XmlElement> MakeLoaded(ReferToText load, XmlElement* parent,
                                                std::string_view name,
                                                const std::string_view* attributes, size_t count);

  // How a load adds an element's children: the first at once (a list of one needs no block),
  // the others at the element's end tag, all together in a list block of exactly their number
  // (from the load's arena when given). The load made the children with the element as their
  // parent.
  static void AddLoadedChild(XmlElement* element, ReferToText load,
                             std::unique_ptr<XmlElement> child);
  // The children are handed over as owning pointers: the list owns them once this returns, and
  // the caller still does when it throws.
  static void AddLoadedChildren(XmlElement* element, ReferToText load, XmlElement* const* children,
                                size_t count);
  // AddContent, AddComment and AddCData for a load, each item after everything read before it:
  // the lists' blocks and the element's record of them come from the load's arena (when given),
  // not from the pools, whose blocks a small document would only partly fill
  // (bench/real_files_bench.cpp, Real/Parse heap).
  static void AddLoadedContent(XmlElement* element, ReferToText load,
                               std::unique_ptr<XmlContent> content, int32_t position);
  static void AddLoadedComment(XmlElement* element, ReferToText load,
                               std::unique_ptr<XmlComment> comment, int32_t position);
  static void AddLoadedCData(XmlElement* element, ReferToText load, std::unique_ptr<XmlCData> cdata,
                             int32_t position);

  // Takes the record of what the load that is making the document's root made (null: none), so
  // that the document can free it whole (xml/detail/node_arena.h).
  static void AdoptLoad(XmlDocument* document, LoadedMemory* memory);
  // Status 2, and (the first time) where: tag points at the '<' of a start tag without its end
  // in the text being parsed. The load turns it into XmlDocument::GetLoadProblem.
  static void NoteUnclosed(XmlDocument* document, const char* tag);

 private:
  // Before a load appends a content at position (only when the element has extras).
  static void BeforeLoadedContent(XmlElement* element, NodeArena* arena, int32_t position);
  // A node with empty texts and lists, in the arena when given (its constructor cannot throw).
  template <typename Node, typename... Args>
  static __attribute__((always_inline)) std::unique_ptr<Node> MakeUnfilled(NodeArena* arena,
                                                                           Args... args) {
    using Unfilled = typename Node::Unfilled;
    static_assert(noexcept(Node(Unfilled{}, args...)));
    if (!arena) return std::unique_ptr<Node>(new Node(Unfilled{}, args...));
    return std::unique_ptr<Node>(::new (arena->Allocate(sizeof(Node))) Node(Unfilled{}, args...));
  }
  // The name and attributes of a tag text into an unfilled element, referring into the text
  // (XmlElement::ReadTag, which is inline in xml/element.cpp).
  static void ReadLoadedTag(XmlElement* element, ReferToText load, std::string_view tagText);
  // An element and an attribute at memory for a tag whose span is checked (ReferWithinSpan).
  static __attribute__((always_inline)) XmlElement* ElementWithinSpan(void* memory,
                                                                      XmlElement* parent,
                                                                      std::string_view name) {
    auto* element = ::new (memory) XmlElement(XmlElement::Unfilled{}, parent);
    TextRecords::ReferWithinSpan(element->m_name, name);
    return element;
  }
  static __attribute__((always_inline)) XmlAttribute* AttributeWithinSpan(void* memory,
                                                                          std::string_view name,
                                                                          std::string_view value,
                                                                          XmlElement* owner) {
    auto* attribute = ::new (memory) XmlAttribute(XmlAttribute::Unfilled{}, owner);
    TextRecords::ReferWithinSpan(attribute->m_texts, name, value);
    return attribute;
  }
};

// Inline in every caller, as the nodes' own constructors were: a loaded attribute's call cost it
// some 30 instructions (bench/real_files_bench.cpp, Real/Parse).
template <typename Node>
inline __attribute__((always_inline)) std::unique_ptr<Node> LoadAccess::Make(
    ReferToText load, XmlElement* owner, int32_t position, std::string_view text) {
  auto node = MakeUnfilled<Node>(load.arena, owner, position);
  TextRecords::Refer(node->m_text, text);
  return node;
}

template <typename Node>
requires std::is_same_v<Node, XmlElement>
inline __attribute__((always_inline)) std::unique_ptr<XmlElement> LoadAccess::Make(
    ReferToText load, XmlElement* parent, std::string_view tagText) {
  auto element = MakeUnfilled<XmlElement>(load.arena, parent);
  if (!tagText.empty()) ReadLoadedTag(element.get(), load, tagText);
  return element;
}

inline __attribute__((always_inline)) std::unique_ptr<XmlAttribute> LoadAccess::MakeAttribute(
    NodeArena* arena, std::string_view name, std::string_view value, XmlElement* owner) {
  auto attribute = MakeUnfilled<XmlAttribute>(arena, owner);
  TextRecords::Refer(attribute->m_texts, name, value);
  return attribute;
}

inline void LoadAccess::AddLoadedContent(XmlElement* element, ReferToText load,
                                         std::unique_ptr<XmlContent> content, int32_t position) {
  content->SetOwnerAndPosition(element, position);
  if (element->m_extras) [[unlikely]] {
    BeforeLoadedContent(element, load.arena, position);  // comments or CDATA before it
  }
  element->m_contents.Append(std::move(content), false, load.arena);
}

inline void LoadAccess::AddLoadedChild(XmlElement* element, ReferToText,
                                       std::unique_ptr<XmlElement> child) {
  child->m_parent = element;
  element->m_children.Append(std::move(child), element->IsCompacted());
}

// One cut from the arena for the element, its attributes and their list block, and no check per
// attribute: making them one by one cost a loaded element with attributes some 40 instructions
// more (bench/real_files_bench.cpp, Real/Parse).
inline __attribute__((always_inline)) std::unique_ptr<XmlElement> LoadAccess::MakeLoaded(
    ReferToText load, XmlElement* parent, std::string_view name, const std::string_view* attributes,
    size_t count) {
  using Attributes = decltype(XmlElement::m_attributes);
  using AttributeSlots = Attributes::Vector;
  // A tag without attributes, the most common one, needs neither the span's end nor a run: through
  // the general path below it cost the parse of evdev.xml 5.6% of its instructions (callgrind).
  if (count == 0 && load.arena && !name.empty() && name.size() <= ReferWithinSpan::kMaxSpan) {
    return std::unique_ptr<XmlElement>(
        ElementWithinSpan(load.arena->Allocate(sizeof(XmlElement)), parent, name));
  }
  const char* spanEnd = count == 0
                            ? name.data() + name.size()
                            : attributes[2 * count - 1].data() + attributes[2 * count - 1].size();
  const size_t blockBytes = count > 1 ? AttributeSlots::BlockBytes(count) : 0;
  if (!load.arena || name.empty() ||
      static_cast<size_t>(spanEnd - name.data()) > ReferWithinSpan::kMaxSpan ||
      blockBytes > kMaxChunkListBlock) {
    auto element = Make<XmlElement>(load, parent, std::string_view());
    SetLoadedTag(element.get(), load, name, attributes, count);
    return element;
  }
  static_assert(sizeof(XmlElement) % alignof(void*) == 0 &&
                sizeof(XmlAttribute) % alignof(void*) == 0);
  const size_t bytes = sizeof(XmlElement) + count * sizeof(XmlAttribute) + blockBytes;
  char* run = static_cast<char*>(
      load.arena->AllocateRun(bytes, 1 + static_cast<int64_t>(count) + (count > 1 ? 1 : 0)));
  XmlElement* element = ElementWithinSpan(run, parent, name);
  auto* made = reinterpret_cast<XmlAttribute*>(run + sizeof(XmlElement));
  if (count == 1) {  // the most common case after none, without the loop's setting up
    AttributeWithinSpan(made, attributes[0], attributes[1], element);
    element->m_attributes.Items().push_back(std::unique_ptr<XmlAttribute>(made));
  } else if (count > 1) {
    for (size_t k = 0; k < count; ++k) {
      AttributeWithinSpan(made + k, attributes[2 * k], attributes[2 * k + 1], element);
    }
    element->m_attributes.Items().AdoptBlock(
        run + sizeof(XmlElement) + count * sizeof(XmlAttribute), made, count,
        Attributes::NumberFor(count));
  }
  return std::unique_ptr<XmlElement>(element);
}

}  // namespace xml_detail
