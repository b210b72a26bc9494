#include "settings/channel_fields.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/number_locale.h"

namespace settings {
namespace {

struct FieldInfo {
  const char* name;
  FieldKind kind;
};

constexpr FieldInfo kFields[kFieldCount] = {
    {"units", FieldKind::kUnits},    {"scale", FieldKind::kReal},    {"offset", FieldKind::kReal},
    {"gain", FieldKind::kReal},      {"offs", FieldKind::kReal},     {"mode", FieldKind::kInteger},
    {"source", FieldKind::kInteger}, {"lfilt", FieldKind::kReal},    {"hfilt", FieldKind::kReal},
    {"lfset", FieldKind::kInteger},  {"hfset", FieldKind::kInteger}, {"feat0", FieldKind::kReal},
    {"feat1", FieldKind::kReal},     {"feat2", FieldKind::kReal},    {"feat3", FieldKind::kReal},
    {"feat4", FieldKind::kReal},     {"feat5", FieldKind::kReal},    {"feat6", FieldKind::kReal},
    {"feat7", FieldKind::kReal},
};

// Record is CONDCHAN or const CONDCHAN.
template <typename Record>
auto RealField(Record& r, int field) -> decltype(&r.Scale) {
  switch (field) {
    case kFieldScale:
      return &r.Scale;
    case kFieldOffset:
      return &r.Offset;
    case kFieldGain:
      return &r.Gain;
    case kFieldOffs:
      return &r.Offs;
    case kFieldLFilt:
      return &r.LFilt;
    case kFieldHFilt:
      return &r.HFilt;
    default:
      return field >= kFieldFeat0 && field < kFieldCount ? &r.Feat[field - kFieldFeat0] : nullptr;
  }
}

template <typename Record>
auto IntegerField(Record& r, int field) -> decltype(&r.Mode) {
  switch (field) {
    case kFieldMode:
      return &r.Mode;
    case kFieldSource:
      return &r.Source;
    case kFieldLFSet:
      return &r.LFSet;
    case kFieldHFSet:
      return &r.HFSet;
    default:
      return nullptr;
  }
}

// True when text is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length;
    uint32_t min;
    uint32_t code;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2, min = 0x80, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, min = 0x800, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, min = 0x10000, code = c & 0x07;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace

// XML has no way to write most control characters, and a label has no use for a tab or a line
// break.
bool HasCharacterXmlCannotHold(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080 to U+009F, the C1 control characters, are C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      return true;
    }
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
      return true;
    }
  }
  return false;
}

bool IsUtf8Text(std::string_view text) { return IsUtf8(text); }

std::string PrintableText(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  auto hex = [](std::string& out, const char* prefix, unsigned value, int digits) {
    out += prefix;
    for (int d = digits - 1; d >= 0; --d) out += kHex[(value >> (4 * d)) & 0xF];
  };
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) {
        hex(out, "\\x", c, 2);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    size_t length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || !IsUtf8(text.substr(i, length)) || text.size() - i < length) {
      hex(out, "\\x", c, 2);  // a byte that is no part of a UTF-8 character
      ++i;
      continue;
    }
    // U+0080 to U+009F (C2 80 to C2 9F) are the C1 control characters.
    unsigned char next = static_cast<unsigned char>(text[i + 1]);
    if (c == 0xC2 && next < 0xA0) {
      hex(out, "\\u", 0x0080u | (next & 0x1Fu), 4);
    } else {
      out.append(text.data() + i, length);
    }
    i += length;
  }
  return out;
}

const char* FieldName(int field) {
  return field >= 0 && field < kFieldCount ? kFields[field].name : "";
}

FieldKind KindOf(int field) {
  return field >= 0 && field < kFieldCount ? kFields[field].kind : FieldKind::kReal;
}

int FindField(std::string_view name) {
  for (int f = 0; f < kFieldCount; ++f) {
    if (name == kFields[f].name) return f;
  }
  return -1;
}

std::string StoreUnits(CONDCHAN& record, std::string_view units) {
  if (units.size() > kMaxUnitsBytes) {
    return "units hold at most " + std::to_string(kMaxUnitsBytes) + " bytes";
  }
  if (units.find('\0') != std::string_view::npos) return "units cannot hold a NUL character";
  if (!IsUtf8(units)) return "units must be UTF-8 text";
  if (HasCharacterXmlCannotHold(units)) {
    return "units take no control characters, U+FFFE or U+FFFF";
  }
  std::memset(record.Units, 0, sizeof record.Units);
  std::memcpy(record.Units, units.data(), units.size());
  return std::string();
}

std::string StoreReal(CONDCHAN& record, int field, double value) {
  if (KindOf(field) == FieldKind::kInteger) {
    return std::string(FieldName(field)) + " takes a whole number";
  }
  float* target = RealField(record, field);
  if (!target) return std::string(FieldName(field)) + " takes a text";
  float narrowed = static_cast<float>(value);
  if (!std::isfinite(value) || !std::isfinite(narrowed)) {
    return std::string(FieldName(field)) + " must be a finite number";
  }
  if (field == kFieldScale && narrowed == 0) return "the scale must not be 0";
  *target = narrowed;
  return std::string();
}

std::string StoreInteger(CONDCHAN& record, int field, int64_t value) {
  if (KindOf(field) == FieldKind::kReal)
    return StoreReal(record, field, static_cast<double>(value));
  int16_t* target = IntegerField(record, field);
  if (!target) return std::string(FieldName(field)) + " takes a text";
  if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max()) {
    return std::string(FieldName(field)) + " must be a whole number from -32768 to 32767";
  }
  *target = static_cast<int16_t>(value);
  return std::string();
}

std::string StoreFieldText(CONDCHAN& record, int field, const std::string& text) {
  platform::ClassicNumbers classic;
  switch (KindOf(field)) {
    case FieldKind::kUnits:
      return StoreUnits(record, text);
    case FieldKind::kReal: {
      errno = 0;
      char* end = nullptr;
      double value = text.empty() ? 0 : std::strtod(text.c_str(), &end);
      if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value) ||
          !std::isfinite(static_cast<float>(value))) {
        return "'" + text + "' is not a finite number";
      }
      return StoreReal(record, field, value);
    }
    case FieldKind::kInteger: {
      errno = 0;
      char* end = nullptr;
      long long value = text.empty() ? 0 : std::strtoll(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0') return "'" + text + "' is not a whole number";
      if (errno == ERANGE) value = value < 0 ? INT64_MIN : INT64_MAX;
      return StoreInteger(record, field, value);
    }
  }
  return std::string();
}

void CopyField(CONDCHAN& to, const CONDCHAN& from, int field) {
  if (KindOf(field) == FieldKind::kUnits) {
    std::memcpy(to.Units, from.Units, sizeof to.Units);
  } else if (float* real = RealField(to, field)) {
    *real = *RealField(from, field);
  } else if (int16_t* integer = IntegerField(to, field)) {
    *integer = *IntegerField(from, field);
  }
}

}  // namespace settings
