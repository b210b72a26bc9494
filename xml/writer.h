// The XML writer: a tree as text in one fixed layout, one node per line, CR LF line ends,
// nesting shown by indentation (one TAB per level unless the element's format says otherwise).
// Output goes to a byte sink: kinds 0 and 1 append the stored UTF-8 bytes, kind 3 appends
// every piece converted to UTF-16 little-endian.
#pragma once

#include <string>
#include <string_view>

class XmlElement;
class XmlHeader;
enum XmlOutputKind : int;  // xml/document.h

// Writes one element and, with withChildren, its whole subtree, at the given depth. Names,
// attribute values and contents are written as stored (storedForm) or unescaped.
void WriteXmlElement(std::string& sink, XmlElement* element, int depth, bool withChildren,
                     bool storedForm, XmlOutputKind kind);

// Part 0: the declaration line and the comments at position 0; part 1: those at position 1.
void WriteXmlHeaderPart(const XmlHeader* header, std::string& sink, int part, XmlOutputKind kind);
