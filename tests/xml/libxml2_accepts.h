// Whether libxml2, without recovery, reads a text as well-formed XML: the judge of what the
// library saves.
#pragma once

#include <libxml/parser.h>

#include <string>

inline bool Libxml2Accepts(const std::string& text) {
  xmlParserCtxt* context = xmlNewParserCtxt();
  if (!context) return false;
  xmlDoc* doc =
      xmlCtxtReadMemory(context, text.data(), static_cast<int>(text.size()), "saved.xml", nullptr,
                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  const bool wellFormed = doc != nullptr && context->wellFormed;
  if (doc) xmlFreeDoc(doc);
  xmlFreeParserCtxt(context);
  return wellFormed;
}
