// Typed and binary attribute values.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/message_box.h"
#include "platform/number_locale.h"
#include "xml/base64.h"
#include "xml/nodes.h"

namespace {

// The fixed text sizes of the value forms; a longer result is cut at the limit.
constexpr size_t kValueTextSize = 50;
constexpr size_t kFormattedTextSize = 10000;

std::string FormatLimited(size_t limit, const char* format, va_list args) {
  std::string text = platform::FormatTextV(format, args);
  if (text.size() > limit - 1) text.resize(limit - 1);
  return text;
}

std::string FormatValue(size_t limit, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatLimited(limit, format, args);
  va_end(args);
  return text;
}

}  // namespace

void XmlAttribute::SetInt(int32_t value) { SetValue(FormatValue(kValueTextSize, "%i", value)); }
void XmlAttribute::SetUInt(uint32_t value) { SetValue(FormatValue(kValueTextSize, "%u", value)); }
void XmlAttribute::SetInt64(int64_t value) {
  SetValue(FormatValue(kValueTextSize, "%lld", static_cast<long long>(value)));
}
void XmlAttribute::SetUInt64(uint64_t value) {
  SetValue(FormatValue(kValueTextSize, "%llu", static_cast<unsigned long long>(value)));
}
void XmlAttribute::SetFloat(float value) {
  SetValue(FormatValue(kValueTextSize, "%f", static_cast<double>(value)));
}
void XmlAttribute::SetFloat(float value, const char* format) {
  SetValue(FormatValue(kValueTextSize, format, static_cast<double>(value)));
}

void XmlAttribute::SetFormatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatLimited(kFormattedTextSize, format, args);
  va_end(args);
  SetValue(text);
}

// The getters read numbers as in the "C" locale (platform/number_locale.h), and the setters
// write them so through FormatTextV.
int32_t XmlAttribute::GetInt() const {
  platform::ClassicNumbers classic;
  return static_cast<int32_t>(std::strtol(GetValue().c_str(), nullptr, 10));
}

uint32_t XmlAttribute::GetUInt() const {
  platform::ClassicNumbers classic;
  unsigned value = 0;
  if (std::sscanf(GetValue().c_str(), "%u", &value) != 1) return 0;
  return value;
}

int64_t XmlAttribute::GetInt64() const {
  platform::ClassicNumbers classic;
  long long value = 0;
  if (std::sscanf(GetValue().c_str(), "%lli", &value) != 1) return 0;
  return value;
}

uint64_t XmlAttribute::GetUInt64() const {
  platform::ClassicNumbers classic;
  unsigned long long value = 0;
  if (std::sscanf(GetValue().c_str(), "%llu", &value) != 1) return 0;
  return value;
}

float XmlAttribute::GetFloat() const {
  platform::ClassicNumbers classic;
  return static_cast<float>(std::atof(GetValue().c_str()));
}

size_t XmlAttribute::SetBinary(const void* bytes, size_t length) {
  std::string text = Base64Encode(bytes, length);
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '\r' && text[i + 1] == '\n') {
      text[i] = '_';
      text[i + 1] = '_';
      ++i;
    }
  }
  SetValue(text);
  return text.size();
}

std::vector<unsigned char> XmlAttribute::GetBinary() const {
  if (m_texts.Value().empty()) return {};
  std::string text = GetValue();
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '_' && text[i + 1] == '_') {
      text[i] = '\r';
      text[i + 1] = '\n';
      ++i;
    }
  }
  return Base64Decode(text);
}
