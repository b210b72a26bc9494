// Entity escaping and unescaping: the conversion every stored element name, attribute name,
// attribute value and content text goes through.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// '&' (unless followed by '#') -> "&amp;", '<' -> "&lt;", '>' -> "&gt;", '"' -> "&quot;",
// '\'' -> "&apos;"; every other byte unchanged. An '&' before '#' is kept so that a caller can
// store a numeric character reference.
std::string EscapeXmlText(std::string_view text);
void AppendEscapedXmlText(std::string& out, std::string_view text);
// The exact length EscapeXmlText would produce.
size_t EscapedXmlTextLength(std::string_view text);

// Turns "&amp;" "&lt;" "&gt;" "&quot;" "&apos;" (case-sensitive, with ';') and numeric
// references "&#123" / "&#x1F600" back into characters. A numeric reference consumes its
// digits and the one character after them (normally ';') and appends its code point as UTF-8
// (1 to 4 bytes); one that names no character (0, a surrogate, past U+10FFFF) is copied as
// written, one without digits ("&#;") appends nothing. Any other '&' is copied. The output is
// never longer than the input.
std::string UnescapeXmlText(std::string_view text);
void AppendUnescapedXmlText(std::string& out, std::string_view text);

// True when the stored text reads back differently from itself (it holds an '&').
inline bool NeedsUnescaping(std::string_view stored) {
  return stored.find('&') != std::string_view::npos;
}
