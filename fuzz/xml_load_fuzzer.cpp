// XML text -> tree -> text: loading never crashes, hangs or reads outside the text, the tree
// is valid whenever a root was made, writing it out in both forms works, and the one-pass
// reading of plain texts gives what the reading by levels gives.
#include <cstdint>
#include <string>

#include "xml/detail/readings.h"
#include "xml/parser.h"
#include "xml/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  XmlDocument doc(text, kLoadText);
  if (doc.GetRoot() && !doc.GetRoot()->IsValid()) __builtin_trap();
  std::string out;
  doc.Save(out, true);
  std::string unescaped;
  doc.Save(unescaped, false);

  XmlDocument onePassDoc, levelsDoc;
  XmlHeader onePassHeader, levelsHeader;
  auto onePass = ParseXmlNodes(&onePassHeader, nullptr, text, &onePassDoc);
  auto levels = xml_detail::ParseByLevels(&levelsHeader, text, &levelsDoc);
  if ((onePass == nullptr) != (levels == nullptr)) __builtin_trap();
  if (onePassDoc.GetStatus() != levelsDoc.GetStatus()) __builtin_trap();
  if (onePassHeader.GetCommentCount() != levelsHeader.GetCommentCount()) __builtin_trap();
  if (onePass) {
    std::string a, b;
    onePass->Export(a, true, true, kMemoryText, &onePassHeader);
    levels->Export(b, true, true, kMemoryText, &levelsHeader);
    if (a != b) __builtin_trap();
  }
  return 0;
}
