#include "xml/entities.h"

#include <cstring>

#include "platform/utf.h"
#include "xml/detail/scan.h"
#include "xml/detail/stored_form.h"

namespace {

const char* EscapeOf(char c, const char* text, size_t i, size_t size) {
  switch (c) {
    case '&':
      return (i + 1 < size && text[i + 1] == '#') ? nullptr : "&amp;";
    case '>':
      return "&gt;";
    case '<':
      return "&lt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&apos;";
    default:
      return nullptr;
  }
}

constexpr uint32_t kLastCodePoint = 0x10FFFF;

bool IsSpecial(char c) { return c == '&' || c == '<' || c == '>' || c == '"' || c == '\''; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void AppendEscapedXmlText(std::string& out, std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t run = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!IsSpecial(p[i])) continue;
    const char* replacement = EscapeOf(p[i], p, i, n);
    if (!replacement) continue;
    out.append(p + run, i - run);
    out.append(replacement);
    run = i + 1;
  }
  out.append(p + run, n - run);
}

std::string EscapeXmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  AppendEscapedXmlText(out, text);
  return out;
}

size_t EscapedXmlTextLength(std::string_view text) {
  size_t length = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* replacement =
        IsSpecial(text[i]) ? EscapeOf(text[i], text.data(), i, text.size()) : nullptr;
    length += replacement ? std::strlen(replacement) : 1;
  }
  return length;
}

void AppendUnescapedXmlText(std::string& out, std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const void* found = std::memchr(p + i, '&', n - i);
    if (!found) {
      out.append(p + i, n - i);
      return;
    }
    size_t amp = static_cast<size_t>(static_cast<const char*>(found) - p);
    out.append(p + i, amp - i);
    i = amp;
    if (i + 1 < n && p[i + 1] == '#') {
      // Numeric reference: the digits and the one character after them (normally the ';').
      // Any value past the last code point stops the count, so no number of digits wraps.
      size_t k = i + 2;
      uint32_t value = 0;
      bool tooLarge = false;
      size_t digits = 0;
      const uint32_t base = (k < n && (p[k] == 'x' || p[k] == 'X')) ? 16u : 10u;
      if (base == 16u) ++k;
      for (; k < n; ++k, ++digits) {
        int d = base == 16u ? HexDigit(p[k]) : (p[k] >= '0' && p[k] <= '9' ? p[k] - '0' : -1);
        if (d < 0) break;
        if (!tooLarge) value = value * base + static_cast<uint32_t>(d);
        if (value > kLastCodePoint) tooLarge = true;
      }
      if (k < n) ++k;  // the one character after the digits
      if (digits == 0) {
        i = k;  // "&#;" and the like: nothing
        continue;
      }
      if (tooLarge || value == 0 || (value >= 0xD800 && value <= 0xDFFF)) {
        out.append(p + i, k - i);  // names no character: stays as written
      } else {
        platform::AppendUtf8OfCodePoint(out, value);
      }
      i = k;
      continue;
    }
    static const struct {
      const char* name;
      size_t length;
      char ch;
    } kNamed[] = {{"&amp;", 5, '&'},
                  {"&quot;", 6, '"'},
                  {"&apos;", 6, '\''},
                  {"&lt;", 4, '<'},
                  {"&gt;", 4, '>'}};
    bool matched = false;
    for (const auto& entity : kNamed) {
      if (n - i >= entity.length && std::memcmp(p + i, entity.name, entity.length) == 0) {
        out += entity.ch;
        i += entity.length;
        matched = true;
        break;
      }
    }
    if (!matched) {
      out += '&';
      ++i;
    }
  }
}

std::string UnescapeXmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendUnescapedXmlText(out, text);
  return out;
}

std::string_view xml_detail::StoredForm(std::string_view text, std::string& store) {
  // Most texts hold no special character at all: one plain scan says so.
  const char* end = text.data() + text.size();
  if (xml_detail::FindSpecial(text.data(), end) == end) return text;
  if (EscapedXmlTextLength(text) == text.size()) return text;
  store = EscapeXmlText(text);
  return store;
}
