#include "platform/encodings.h"

#include <iconv.h>
#include <cerrno>

namespace platform {
namespace {

// An XML encoding name: letters, digits and ".-_:" (no "//" options for the converter).
bool IsEncodingName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_' || c == ':';
    if (!ok) return false;
  }
  return true;
}

class Converter {
 public:
  explicit Converter(const std::string& from) : m_cd(iconv_open("UTF-8", from.c_str())) {}
  ~Converter() {
    if (Valid()) iconv_close(m_cd);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool Valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return m_cd; }

 private:
  iconv_t m_cd;
};

}  // namespace

Conversion Utf8FromEncoding(std::string_view encoding, std::string_view bytes, std::string& out,
                            bool replaceInvalid) {
  if (!IsEncodingName(encoding)) return Conversion::kUnknownEncoding;
  Converter converter{std::string(encoding)};
  if (!converter.Valid()) return Conversion::kUnknownEncoding;
  std::string result(bytes.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  size_t done = 0;
  // The input, then a call without input that ends a stateful encoding's last shift.
  bool inputDone = false;
  bool replaced = false;
  for (;;) {
    char* to = result.data() + done;
    size_t toLeft = result.size() - done;
    size_t r = !inputDone ? iconv(converter.Get(), &in, &inLeft, &to, &toLeft)
                          : iconv(converter.Get(), nullptr, nullptr, &to, &toLeft);
    int error = errno;
    done = static_cast<size_t>(to - result.data());
    if (r == static_cast<size_t>(-1)) {
      if (error == E2BIG) {
        result.resize(result.size() * 2);
        continue;
      }
      // EILSEQ, EINVAL: bytes that are not that encoding (or end in the middle of a character).
      if (!replaceInvalid || inputDone) return Conversion::kInvalidBytes;
      static constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
      if (result.size() - done < 3) result.resize(result.size() * 2 + 3);
      result.replace(done, 3, kReplacement, 3);
      done += 3;
      replaced = true;
      if (error == EINVAL) {
        inLeft = 0;  // an incomplete character at the end: one U+FFFD for it
      } else {
        ++in;
        --inLeft;
      }
      continue;
    }
    if (inputDone) break;
    inputDone = true;  // a call that returns without error has taken all the input
  }
  result.resize(done);
  out = std::move(result);
  return replaced ? Conversion::kReplacedBytes : Conversion::kConverted;
}

}  // namespace platform
