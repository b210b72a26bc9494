// The tolerant XML parser. It recognises start, end and self-closing tags, comments, CDATA
// sections, processing instructions, declarations such as <!DOCTYPE ...> (internal subset
// included) and text; it finds where an element ends by counting nesting depth
// (FindElementEnd), never by comparing tag names. Quotes count only inside tags, where either
// kind delimits a value. Processing instructions and declarations are kept whole in the comment
// lists (XmlComment::IsWholeItem). Entity references are kept in their stored form.
// Texts are trimmed of blanks and texts of blanks only dropped, except under
// xml:space="preserve" (inherited until xml:space="default"): there every text is kept as it
// stands.
//
// The parser works on bounded slices of the text, walks nesting with an explicit stack and
// matches element ends in one pass over the text, so its time grows linearly with the input
// and any depth can be read.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

class XmlDocument;
class XmlElement;
class XmlHeader;

// Parses text (which should start at a '<'; parsing stops at the first NUL byte). Comments
// outside any element go to header (position 0 before the first element, 1 after it). Without
// a parent the top-level result element (the root) is returned; every other top-level element
// is discarded. With a parent the nodes are added to it and nullptr is returned. A start tag
// without an end sets document's status to 2.
std::unique_ptr<XmlElement> ParseXmlNodes(XmlHeader* header, XmlElement* parent,
                                          std::string_view text, XmlDocument* document);

// text starts at a start tag: the position just past the '>' of the end tag that closes it,
// or npos. Depth counting; a '>' inside a quoted value ends nothing; comments, processing
// instructions, declarations and CDATA sections are passed over whole. For an item that opens
// nothing (a self-closing tag, a comment), the position just past it.
size_t FindElementEnd(std::string_view text);

// Adds text, trimmed of blanks, tabs, CRs and LFs, as a content of element in stored form at
// position. Returns the new content count; nothing (0) when element is null or nothing remains.
int32_t AddTrimmedContent(XmlElement* element, std::string_view text, int32_t position);
