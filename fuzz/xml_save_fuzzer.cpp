// Whatever a load accepts, what the library writes in stored form is well-formed XML: any input,
// loaded as a file (so that its encoding is told and converted) and saved as a file and as a
// text, is read by libxml2 without recovery. A save that fails must say why (a name that is no
// XML name) and write nothing. The saved text, loaded and saved again, is written the same
// (a save's changes are made once).
#include <cstdint>
#include <cstdio>
#include <string>

#include <libxml/parser.h>

#include "fuzz/fuzz_support.h"
#include "platform/file.h"
#include "xml/xml.h"

namespace {

void IgnoreMessage(void*, const char*, ...) {}

bool Libxml2Accepts(const std::string& bytes) {
  xmlParserCtxt* context = xmlNewParserCtxt();
  if (!context) return true;  // no memory to tell
  xmlDoc* doc =
      xmlCtxtReadMemory(context, bytes.data(), static_cast<int>(bytes.size()), "saved.xml", nullptr,
                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  const bool wellFormed = doc != nullptr && context->wellFormed;
  if (doc) xmlFreeDoc(doc);
  xmlFreeParserCtxt(context);
  return wellFormed;
}

void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s:\n%s\n", what, text.c_str());
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xmlInitParser();
  xmlSetGenericErrorFunc(nullptr, IgnoreMessage);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 18)) return 0;
  const std::string path = WriteFuzzFile("input.xml", data, size);
  XmlDocument doc(path, kLoadFile);
  if (!doc.GetRoot()) return 0;  // nothing that could be written as a document

  std::string text;
  if (doc.Save(text, true) != 1) {
    if (doc.GetSaveError() != kXmlNameNotWritable || !text.empty()) {
      Fail("a failed save wrote something or gave no reason", text);
    }
    return 0;
  }
  if (!Libxml2Accepts(text)) Fail("the saved text is not well-formed", text);

  const std::string saved = FuzzFolder() + "saved.xml";
  if (doc.Save(saved.c_str(), true, kFileStream) != 1) Fail("the file save failed", text);
  std::string bytes;
  if (!platform::ReadWholeFileBytes(saved, bytes)) return 0;
  if (!Libxml2Accepts(bytes)) Fail("the saved file is not well-formed", bytes);

  // Read back, the saved file is written as it is.
  XmlDocument again(saved, kLoadFile);
  const std::string second = FuzzFolder() + "second.xml";
  std::string secondBytes;
  if (again.Save(second.c_str(), true, kFileStream) != 1 ||
      !platform::ReadWholeFileBytes(second, secondBytes) || secondBytes != bytes) {
    Fail("a saved file, loaded and saved again, changed", bytes + "\n----\n" + secondBytes);
  }
  return 0;
}
