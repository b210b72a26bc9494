// The binary tree form read from any bytes: never beyond the buffer; what loads writes and
// reads back to an equal document.
#include <cstdint>
#include <vector>

#include "xml/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  XmlDocument doc;
  if (!doc.LoadBinary(data, size)) return 0;
  std::vector<unsigned char> again = doc.SaveBinary();
  XmlDocument copy;
  if (!copy.LoadBinary(again.data(), again.size())) __builtin_trap();
  if (copy.Compare(doc) != 0) __builtin_trap();
  std::string text;
  doc.Save(text, true);
  return 0;
}
