// The readings of a text a document's load makes, and each alone for the tests and fuzz
// targets that compare them (the tolerant parser is xml/parser.h).
#pragma once
#ifndef CTLK470_XML_INTERNALS
#error "xml/detail/ is the XML library's machinery: include the headers at the top of xml/"
#endif

#include <memory>
#include <string_view>

class XmlDocument;
class XmlElement;
class XmlHeader;

namespace xml_detail {

// ParseXmlNodes without a parent, for a document's load: the nodes refer into text (see
// xml/text_record.h), which the document keeps for as long as they are in its tree. The load
// has cut text at its first NUL already, so it is not searched for one again (a second walk over
// the whole text).
std::unique_ptr<XmlElement> ParseReferringToText(XmlHeader* header, std::string_view text,
                                                 XmlDocument* document);

// The one-pass reading alone, as a load makes it (the nodes refer into text, which must outlive
// them). Sets `read` to false for a text the pass leaves to the reading by levels; the result is
// then empty and neither header nor document has changed.
std::unique_ptr<XmlElement> ParseInOnePass(XmlHeader* header, std::string_view text,
                                           XmlDocument* document, bool& read);

// ParseXmlNodes without a parent and without the one-pass reading: the reading by levels, for
// checking that both give the same tree.
std::unique_ptr<XmlElement> ParseByLevels(XmlHeader* header, std::string_view text,
                                          XmlDocument* document);

}  // namespace xml_detail
