// The UTF-16 form the writer and the file saves append.
#pragma once
#ifndef CTLK470_XML_INTERNALS
#error "xml/detail/ is the XML library's machinery: include the headers at the top of xml/"
#endif

#include <string>
#include <string_view>

namespace xml_detail {

// Appends text converted from UTF-8 to UTF-16LE (2 bytes per unit, no terminator, no mark).
void WriteUtf16(std::string& sink, std::string_view text);

}  // namespace xml_detail
