// UTF-8 / UTF-16 conversion. Invalid input becomes U+FFFD, as the desktop platform's
// conversion does without strict flags; a lone surrogate is invalid.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

std::string Utf8FromWide(std::u16string_view wide);
std::u16string WideFromUtf8(std::string_view utf8);

// Appends the UTF-8 form of a Unicode scalar value (below 0x110000, not a surrogate: 1 to 4
// bytes); anything else gives U+FFFD.
void AppendUtf8OfCodePoint(std::string& out, uint32_t codePoint);

}  // namespace platform
