// Texts in 8-bit and other encodings that XML files name in their declaration (ISO-8859-x,
// windows-125x, KOI8-R, IBM866, ...), converted to UTF-8 with the C library's converters.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class Conversion {
  kConverted,        // out holds the text as UTF-8
  kUnknownEncoding,  // no converter has that name; out is unchanged
  kInvalidBytes,     // the bytes are not a text in that encoding; out is unchanged
  kReplacedBytes,    // out holds the text as UTF-8, with U+FFFD for bytes it could not convert
};

// Converts bytes from the encoding named `encoding` (as an XML declaration names it; case does
// not matter) to UTF-8. With replaceInvalid, a byte that is no text in that encoding becomes
// U+FFFD and the conversion goes on (kReplacedBytes) instead of failing (kInvalidBytes).
Conversion Utf8FromEncoding(std::string_view encoding, std::string_view bytes, std::string& out,
                            bool replaceInvalid = false);

}  // namespace platform
