// The Base64 decoder takes anything; encoding then decoding gives the bytes back.
#include <cstdint>
#include <string>
#include <vector>

#include "xml/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  int errors = 0;
  std::vector<unsigned char> decoded = Base64Decode(text, &errors);
  if (decoded.size() > size) __builtin_trap();
  std::string encoded = Base64Encode(data, size);
  std::vector<unsigned char> back = Base64Decode(encoded, &errors);
  if (errors != 0 || back != std::vector<unsigned char>(data, data + size)) __builtin_trap();
  return 0;
}
