// Escaping then unescaping gives the input back whenever the input holds no "&#" (a literal
// "&#" cannot be stored); unescaping never lengthens a text.
#include <cstdint>
#include <string>

#include "xml/entities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string escaped = EscapeXmlText(text);
  if (escaped.size() != EscapedXmlTextLength(text)) __builtin_trap();
  if (text.find("&#") == std::string::npos && UnescapeXmlText(escaped) != text) __builtin_trap();
  if (UnescapeXmlText(text).size() > text.size()) __builtin_trap();
  return 0;
}
