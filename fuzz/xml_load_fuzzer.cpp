// XML text -> tree -> text: loading never crashes, hangs or reads outside the text, the tree
// is valid whenever a root was made, and writing it out in both forms works.
#include <cstdint>
#include <string>

#include "xml/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  XmlDocument doc(text, kLoadText);
  if (doc.GetRoot() && !doc.GetRoot()->IsValid()) __builtin_trap();
  std::string out;
  doc.Save(out, true);
  std::string unescaped;
  doc.Save(unescaped, false);
  return 0;
}
