// The constructors and the hook only a document's load uses, inline for the parser and the tag
// reader. They are declared in xml/nodes.h and xml/element.h with an xml_detail::ReferToText,
// whose definition (xml/detail/stored_text.h) no caller outside the library sees, so only the
// library can call them.
#pragma once
#ifndef CTLK470_XML_INTERNALS
#error "xml/detail/ is the XML library's machinery: include the headers at the top of xml/"
#endif

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "xml/detail/node_arena.h"
#include "xml/detail/node_pool.h"
#include "xml/detail/node_vector.h"
#include "xml/detail/stored_text.h"
#include "xml/element.h"
#include "xml/nodes.h"

inline XmlAttribute::XmlAttribute(xml_detail::ReferToText, std::string_view name,
                                  std::string_view value, XmlElement* owner)
    : m_owner(owner) {
  xml_detail::TextRecords::Refer(m_texts, name, value);
}

inline XmlAttribute::XmlAttribute(xml_detail::ReferWithinSpan, std::string_view name,
                                  std::string_view value, XmlElement* owner)
    : m_owner(owner) {
  xml_detail::TextRecords::ReferWithinSpan(m_texts, name, value);
}

inline XmlElement::XmlElement(xml_detail::ReferWithinSpan, XmlElement* parent,
                              std::string_view name)
    : m_parent(parent) {
  xml_detail::TextRecords::ReferWithinSpan(m_name, name);
}

inline XmlPositionedText::XmlPositionedText(xml_detail::ReferToText, XmlElement* owner,
                                            int32_t position, std::string_view text)
    : m_owner(owner), m_position(position) {
  xml_detail::TextRecords::Refer(m_text, text);
}

inline XmlComment::XmlComment(xml_detail::ReferToText refer, XmlElement* owner, int32_t position,
                              std::string_view text)
    : XmlPositionedText(refer, owner, position, text) {}

inline XmlCData::XmlCData(xml_detail::ReferToText refer, XmlElement* owner, int32_t position,
                          std::string_view text)
    : XmlPositionedText(refer, owner, position, text) {}

inline XmlContent::XmlContent(xml_detail::ReferToText, XmlElement* owner, int32_t position,
                              std::string_view text)
    : m_owner(owner), m_position(position) {
  xml_detail::TextRecords::Refer(m_text, text);
}

inline void XmlElement::AddLoadedContent(xml_detail::ReferToText load,
                                         std::unique_ptr<XmlContent> content, int32_t position) {
  content->SetOwnerAndPosition(this, position);
  if (m_extras) [[unlikely]] {
    BeforeLoadedContent(load.arena, position);  // comments or CDATA before it
  }
  m_contents.Append(std::move(content), false, load.arena);
}

inline void XmlElement::AddLoadedChild(xml_detail::ReferToText, std::unique_ptr<XmlElement> child) {
  child->m_parent = this;
  m_children.Append(std::move(child), IsCompacted());
}

// One cut from the arena for the element, its attributes and their list block, and no check per
// attribute: making them one by one cost a loaded element with attributes some 40 instructions
// more (bench/real_files_bench.cpp, Real/Parse).
inline __attribute__((always_inline)) std::unique_ptr<XmlElement> XmlElement::MakeLoaded(
    xml_detail::ReferToText load, XmlElement* parent, std::string_view name,
    const std::string_view* attributes, size_t count) {
  using Attributes = decltype(m_attributes);
  using AttributeSlots = Attributes::Vector;
  // A tag without attributes, the most common one, needs neither the span's end nor a run: through
  // the general path below it cost the parse of evdev.xml 5.6% of its instructions (callgrind).
  if (count == 0 && load.arena && !name.empty() &&
      name.size() <= xml_detail::ReferWithinSpan::kMaxSpan) {
    return std::unique_ptr<XmlElement>(::new (load.arena->Allocate(sizeof(XmlElement)))
                                           XmlElement(xml_detail::ReferWithinSpan{}, parent, name));
  }
  const char* spanEnd = count == 0
                            ? name.data() + name.size()
                            : attributes[2 * count - 1].data() + attributes[2 * count - 1].size();
  const size_t blockBytes = count > 1 ? AttributeSlots::BlockBytes(count) : 0;
  if (!load.arena || name.empty() ||
      static_cast<size_t>(spanEnd - name.data()) > xml_detail::ReferWithinSpan::kMaxSpan ||
      blockBytes > xml_detail::kMaxChunkListBlock) {
    auto element = xml_detail::MakeNode<XmlElement>(load.arena, load, parent, std::string_view());
    element->SetLoadedTag(load, name, attributes, count);
    return element;
  }
  static_assert(sizeof(XmlElement) % alignof(void*) == 0 &&
                sizeof(XmlAttribute) % alignof(void*) == 0);
  const size_t bytes = sizeof(XmlElement) + count * sizeof(XmlAttribute) + blockBytes;
  char* run = static_cast<char*>(
      load.arena->AllocateRun(bytes, 1 + static_cast<int64_t>(count) + (count > 1 ? 1 : 0)));
  auto* element = ::new (run) XmlElement(xml_detail::ReferWithinSpan{}, parent, name);
  auto* made = reinterpret_cast<XmlAttribute*>(run + sizeof(XmlElement));
  if (count == 1) {  // the most common case after none, without the loop's setting up
    ::new (made) XmlAttribute(xml_detail::ReferWithinSpan{}, attributes[0], attributes[1], element);
    element->m_attributes.Items().push_back(std::unique_ptr<XmlAttribute>(made));
  } else if (count > 1) {
    for (size_t k = 0; k < count; ++k) {
      ::new (made + k) XmlAttribute(xml_detail::ReferWithinSpan{}, attributes[2 * k],
                                    attributes[2 * k + 1], element);
    }
    element->m_attributes.Items().AdoptBlock(
        run + sizeof(XmlElement) + count * sizeof(XmlAttribute), made, count,
        Attributes::NumberFor(count));
  }
  return std::unique_ptr<XmlElement>(element);
}
