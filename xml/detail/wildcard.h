// Wildcard matching used by queries: '*' any run, '?' any one character. Returns 1 on a
// match, 0 or -1 (the text ended while the pattern had more) otherwise. Case-insensitive
// unless exact.
#pragma once
#ifndef CTLK470_XML_INTERNALS
#error "xml/detail/ is the XML library's machinery: include the headers at the top of xml/"
#endif

namespace xml_detail {

int MatchWildcard(const char* text, const char* pattern, bool exact);

}  // namespace xml_detail
