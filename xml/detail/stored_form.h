// The stored form the library gives a text it is handed: no copy when escaping changes nothing.
#pragma once
#ifndef CTLK470_XML_INTERNALS
#error "xml/detail/ is the XML library's machinery: include the headers at the top of xml/"
#endif

#include <string>
#include <string_view>

namespace xml_detail {

// The stored form of text: text itself when escaping changes nothing (no copy),
// else its escaped form, written into store.
std::string_view StoredForm(std::string_view text, std::string& store);

}  // namespace xml_detail
