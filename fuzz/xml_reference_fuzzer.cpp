// The library's reading against the reference reading (libxml2). For every text that libxml2
// accepts as well-formed XML, the one-pass reading takes it whole (nothing left to the reading by
// levels), and the document the library loads from it, as a file, is the tree libxml2 reports,
// compared through the library's accessors (tests/support/reference_reading.h). Texts whose
// document type declares attributes are left out: their types and defaults change what a
// validating-aware reader reports, and the library keeps a document type as text without
// interpreting it; so are texts in an encoding the platform does not know or with bytes that are no
// text in the encoding they declare, whose bytes the library keeps, and texts whose UTF-8 mark and
// declaration disagree or that refer to entities nobody declared.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/entities.h>

#include "fuzz/fuzz_support.h"
#include "platform/encodings.h"
#include "tests/support/reference_reading.h"
#include "xml/detail/readings.h"
#include "xml/parser.h"
#include "xml/xml.h"

namespace {

void IgnoreMessage(void*, const char*, ...) {}

void CountComplaint(void* context, const char*, ...) {
  ++*static_cast<int*>(static_cast<xmlParserCtxt*>(context)->_private);
}

bool DeclaresAttributes(const xmlDoc* doc) {
  if (!doc->intSubset) return false;
  for (const xmlNode* n = doc->intSubset->children; n; n = n->next) {
    if (n->type == XML_ATTRIBUTE_DECL) return true;
  }
  return false;
}

// A text the platform's converters cannot convert: an encoding they do not know, or bytes that
// are no text in the encoding declared (a stray byte after the root, say). The library keeps
// such a text's bytes as they are, where libxml2 may still guess or stop at the bad byte.
bool KeptAsBytes(const uint8_t* data, size_t size, const xmlDoc* doc) {
  if (!doc->encoding) return false;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  bytes = bytes.substr(0, std::min(bytes.find('\0'), bytes.size()));  // the load stops at a NUL
  std::string out;
  return platform::Utf8FromEncoding(reinterpret_cast<const char*>(doc->encoding), bytes, out) !=
         platform::Conversion::kConverted;
}

// A UTF-8 byte-order mark with a declaration that names another encoding: the library takes
// the mark's word, libxml2 the declaration's.
bool MarkAndDeclarationDisagree(const uint8_t* data, size_t size, const xmlDoc* doc) {
  if (size < 3 || data[0] != 0xEF || data[1] != 0xBB || data[2] != 0xBF || !doc->encoding) {
    return false;
  }
  std::string name = reinterpret_cast<const char*>(doc->encoding);
  for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return name != "UTF-8" && name != "UTF8";
}

// A reference to an entity nobody declared (allowed when an external subset could declare
// it): libxml2 may file such a reference from an attribute value among the element's parent's
// children, where the library keeps it in the value as written.
bool HasUndeclaredEntity(xmlDoc* doc) {
  std::vector<xmlNode*> stack;
  for (xmlNode* n = doc->children; n; n = n->next) stack.push_back(n);
  while (!stack.empty()) {
    xmlNode* n = stack.back();
    stack.pop_back();
    if (n->type == XML_ENTITY_REF_NODE && !xmlGetDocEntity(doc, n->name)) return true;
    if (n->type != XML_ELEMENT_NODE) continue;
    for (xmlNode* c = n->children; c; c = c->next) stack.push_back(c);
    for (xmlAttr* a = n->properties; a; a = a->next) {
      for (xmlNode* c = a->children; c; c = c->next) stack.push_back(c);
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xmlInitParser();
  xmlSetGenericErrorFunc(nullptr, IgnoreMessage);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const int options = XML_PARSE_NONET;
  xmlParserCtxt* context = xmlNewParserCtxt();
  if (!context) return 0;
  // Every warning and error counted: a text libxml2 accepts with a complaint (an entity nobody
  // declared, a namespace rule broken, which the library does not know) is left out.
  int complaints = 0;
  context->_private = &complaints;
  context->sax->warning = CountComplaint;
  context->sax->error = CountComplaint;
  xmlDoc* reference = xmlCtxtReadMemory(context, reinterpret_cast<const char*>(data),
                                        static_cast<int>(size), "input.xml", nullptr, options);
  const bool namespacesWellFormed = context->nsWellFormed;
  xmlFreeParserCtxt(context);
  if (!reference) return 0;
  if (!namespacesWellFormed || complaints > 0) {
    xmlFreeDoc(reference);
    return 0;
  }
  if (DeclaresAttributes(reference) || KeptAsBytes(data, size, reference) ||
      MarkAndDeclarationDisagree(data, size, reference) || HasUndeclaredEntity(reference)) {
    xmlFreeDoc(reference);
    return 0;
  }
  const std::string path = WriteFuzzFile("reference.xml", data, size);
  XmlDocument doc(path, kLoadFile);
  std::string difference = doc.GetStatus() == kXmlUnclosed
                               ? "status 2"
                               : reference_reading::CompareDocuments(doc, reference, false);
  const std::string text = reference_reading::TextAsParsed(
      std::string(reinterpret_cast<const char*>(data), size), reference);
  xmlFreeDoc(reference);
  if (!difference.empty()) {
    std::fprintf(stderr, "differs from libxml2: %s\n", difference.c_str());
    __builtin_trap();
  }
  // The text the load parsed is read in one pass.
  if (!text.empty()) {
    XmlDocument scratch;
    XmlHeader header;
    bool read = false;
    auto root = xml_detail::ParseInOnePass(&header, text, &scratch, read);
    if (!read) {
      std::fprintf(stderr, "a well-formed text was left to the reading by levels\n");
      __builtin_trap();
    }
  }
  return 0;
}
