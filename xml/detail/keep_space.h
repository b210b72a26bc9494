// Where a load meets xml:space="preserve": the usual reading drops the white space between tags
// and trims every text, so a load that met one anywhere reads the text again, keeping the white
// space of every element the attribute covers (xml/parser.cpp). The readings note each
// attribute they make here; a name of nine bytes is the only thing looked at on their path.
#pragma once
#ifndef CTLK470_XML_INTERNALS
#error "xml/detail/ is the XML library's machinery: include the headers at the top of xml/"
#endif

#include <string_view>

namespace xml_detail {

// Set when a reading made an attribute xml:space="preserve"; a load clears it first.
extern thread_local bool t_sawPreserve;

__attribute__((noinline)) void NoteNineByteAttribute(std::string_view name,
                                                     std::string_view value);

inline void NoteLoadedAttribute(std::string_view name, std::string_view value) {
  if (name.size() == 9) [[unlikely]] NoteNineByteAttribute(name, value);
}

}  // namespace xml_detail
