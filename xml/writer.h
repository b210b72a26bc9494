// The XML writer: a tree as text in one fixed layout, CR LF line ends. The children of an
// element that holds no text stand one per line, nesting shown by indentation (one TAB per
// level unless the element's format says otherwise); an element that holds a content or CDATA
// section, or stands under xml:space="preserve", is written with its whole subtree as one run,
// so that no white space is added to its text. Comments, contents and CDATA sections go out in
// document order. Output goes to a byte sink: kinds 0 and 1 append UTF-8 bytes, kind 3 appends
// every piece converted to UTF-16 little-endian.
//
// In stored form the output is well-formed XML whatever the tree holds: what cannot stand as
// it is is written changed (a bare '<' or '&' escaped, a reference to no character escaped,
// "--" in a comment broken, a second attribute of one name left out, a character XML cannot
// hold as U+FFFD, an instruction or declaration that cannot stand where it is as a comment),
// and each kind of change is reported; a name that is no XML name cannot be written, and the
// report says so (the caller discards the output).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class XmlElement;
class XmlHeader;
enum XmlOutputKind : int;  // xml/document.h

// What a write changed (XmlRepair bits, xml/document.h) and whether a name failed it.
struct XmlWriteReport {
  // Given by the caller: the text will be written as UTF-16 (a declaration may name UTF-16).
  bool utf16 = false;
  uint32_t repairs = 0;
  bool nameFailed = false;
  std::string badName;  // the first name that is no XML name, as stored
};

// Writes one element and, with withChildren, its whole subtree, at the given depth. Names,
// attribute values and contents are written as stored (storedForm) or unescaped.
void WriteXmlElement(std::string& sink, XmlElement* element, int depth, bool withChildren,
                     bool storedForm, XmlOutputKind kind, XmlWriteReport* report = nullptr);

// Part 0: the declaration line and the comments at position 0; part 1: those at position 1.
// Written in stored form.
void WriteXmlHeaderPart(const XmlHeader* header, std::string& sink, int part, XmlOutputKind kind,
                        XmlWriteReport* report = nullptr);
