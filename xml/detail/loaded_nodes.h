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
#include "xml/detail/node_vector.h"
#include "xml/detail/stored_text.h"
#include "xml/element.h"
#include "xml/nodes.h"

inline XmlAttribute::XmlAttribute(xml_detail::ReferToText, std::string_view name,
                                  std::string_view value, XmlElement* owner)
    : m_owner(owner) {
  xml_detail::TextRecords::Refer(m_texts, name, value);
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

inline void XmlElement::AddLoadedChild(xml_detail::ReferToText, std::unique_ptr<XmlElement> child) {
  child->m_parent = this;
  m_children.Append(std::move(child), IsCompacted());
}
