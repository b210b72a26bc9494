// Well-formed output: the checks and the rebuilding of texts that need a change.
#include "xml/detail/well_formed.h"

#include <array>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#include <tmmintrin.h>
#define CTLK470_WHOLE_TEXT_CHECK 1
#endif

#include "xml/document.h"

namespace xml_detail {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The code point of the UTF-8 sequence at text[at] and its length; length 0 when the bytes
// there are no UTF-8 (a stray byte, an overlong form, a surrogate, beyond U+10FFFF).
uint32_t DecodeUtf8(std::string_view text, size_t at, size_t& length) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char first = b(0);
  length = 0;
  if (first < 0x80) {
    length = 1;
    return first;
  }
  size_t n;
  uint32_t cp;
  if (first >= 0xC2 && first <= 0xDF) {
    n = 2;
    cp = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    n = 3;
    cp = first & 0x0F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    n = 4;
    cp = first & 0x07;
  } else {
    return 0;
  }
  if (text.size() - at < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b(k) & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  length = n;
  return cp;
}

// The Char production: what XML text may hold at all.
bool IsXmlChar(uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

bool IsNameStartChar(uint32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(uint32_t c) {
  return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// The length of the name at text[at] (0 when none starts there).
size_t NameLength(std::string_view text, size_t at) {
  size_t i = at;
  while (i < text.size()) {
    size_t n;
    uint32_t cp = DecodeUtf8(text, i, n);
    if (n == 0 || !(i == at ? IsNameStartChar(cp) : IsNameChar(cp))) break;
    i += n;
  }
  return i - at;
}

// Whether every character of text is one XML text may hold.
bool AllXmlChars(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t n;
    uint32_t cp = DecodeUtf8(text, i, n);
    if (n == 0 || !IsXmlChar(cp)) return false;
    i += n;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The length of the well-formed reference at text[at] (an '&'), or 0.
// inValue: the text is an attribute value.
size_t ReferenceLength(std::string_view text, size_t at, const EntityNames* names,
                       bool inValue = false) {
  size_t i = at + 1;
  // The predefined ones first: most references in a text are those.
  const std::string_view rest = text.substr(i, 5);
  if (rest.substr(0, 4) == "amp;") return 5;
  if (rest.substr(0, 3) == "lt;" || rest.substr(0, 3) == "gt;") return 4;
  if (rest == "quot;" || rest == "apos;") return 6;
  if (i < text.size() && text[i] == '#') {
    ++i;
    const bool hex = i < text.size() && text[i] == 'x';
    if (hex) ++i;
    const size_t digitsStart = i;
    uint32_t value = 0;
    for (; i < text.size() && text[i] != ';'; ++i) {
      char c = text[i];
      uint32_t digit;
      if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
      else if (hex && c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
      else if (hex && c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
      else return 0;
      value = value * (hex ? 16 : 10) + digit;
      if (value > 0x10FFFF) return 0;
    }
    if (i == digitsStart || i >= text.size() || !IsXmlChar(value)) return 0;
    return i + 1 - at;
  }
  const size_t n = NameLength(text, i);
  if (n == 0 || i + n >= text.size() || text[i + n] != ';') return 0;
  std::string_view name = text.substr(i, n);
  if (name != "lt" && name != "gt" && name != "amp" && name != "apos" && name != "quot" &&
      (names == nullptr || !names->Allows(name, inValue))) {
    return 0;
  }
  return n + 2;
}

#ifdef __SSE2__
// How many of the first `avail` (1 to 16) bytes of chunk, which start at a character's first
// byte, are plain ASCII and whole characters beyond ASCII that XML text holds as they are, up
// to the first byte `mask` (AttentionBits) marks that is ASCII: the bytes before the first
// character that needs the byte-wise look. Every well-formed form is told here: two bytes
// (U+0080 to U+07FF), three (U+0800 to U+FFBF but the surrogates; U+FFC0 and up, lead 0xEF
// then 0xBF, go byte-wise for U+FFFE and U+FFFF) and four (U+10000 to U+10FFFF), each lead
// followed by exactly its continuation bytes; a character cut by the end of the window is left
// for the next step.
inline size_t PlainUtf8Prefix(__m128i c, unsigned mask, size_t avail) {
  const auto bits = [](__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); };
  const unsigned high = bits(c);
  unsigned stops = mask & ~high;  // watched ASCII bytes, and the end of what may be read
  if (avail < 16) stops |= 1u << avail;
  const unsigned limit = stops ? static_cast<unsigned>(__builtin_ctz(stops)) : 16;
  if (limit == 0) return 0;
  const unsigned window = limit >= 16 ? 0xFFFFu : (1u << limit) - 1;
  // Signed compares: 0x80 to 0xBF are -128 to -65, 0xC2 to 0xDF -62 to -33, 0xE0 to 0xEF -32
  // to -17, 0xF0 to 0xF4 -16 to -12.
  const auto between = [](__m128i v, int lo, int hi) {
    return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(lo - 1))),
                         _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(hi + 1))));
  };
  const auto is = [](__m128i v, int b) {
    return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(b)));
  };
  const unsigned cont = bits(_mm_cmplt_epi8(c, _mm_set1_epi8(-64)));
  const unsigned lead2 = bits(between(c, -62, -33));
  const unsigned lead3 = bits(between(c, -32, -17));
  const unsigned lead4 = bits(between(c, -16, -12));
  const unsigned leads = lead2 | lead3 | lead4;
  const unsigned expected = (leads << 1) | ((lead3 | lead4) << 2) | (lead4 << 3);
  // The second byte's range for the leads that narrow it: after 0xE0 from 0xA0 (no overlong
  // form), after 0xED below 0xA0 (no surrogate), after 0xEF not 0xBF, after 0xF0 from 0x90 (no
  // overlong form), after 0xF4 below 0x90 (up to U+10FFFF).
  // Most texts have none of those leads: the ranges are looked at only when one is there.
  unsigned narrowed = 0;
  const __m128i e0 = is(c, -32), ed = is(c, -19), ef = is(c, -17), f0 = is(c, -16), f4 = is(c, -12);
  if (bits(_mm_or_si128(_mm_or_si128(e0, ed), _mm_or_si128(ef, _mm_or_si128(f0, f4)))) & window)
      [[unlikely]] {
    const unsigned belowA0 = bits(_mm_cmplt_epi8(c, _mm_set1_epi8(-96)));
    const unsigned below90 = bits(_mm_cmplt_epi8(c, _mm_set1_epi8(-112)));
    const unsigned isBF = bits(is(c, -65));
    narrowed = ((bits(e0) << 1) & belowA0) | ((bits(ed) << 1) & ~belowA0) |
               ((bits(ef) << 1) & isBF) | ((bits(f0) << 1) & below90) |
               ((bits(f4) << 1) & ~below90);
  }
  // A byte from 0x80 up that is no lead nor continuation, a continuation where none belongs, a
  // lead without one, a second byte out of its range.
  const unsigned bad = ((high ^ (cont | leads)) | (cont ^ expected) | narrowed) & window;
  if (bad == 0) {
    // A character whose continuation bytes run past the window: stop at its lead.
    const unsigned last = 1u << (limit - 1);
    const unsigned cut = (leads & last) | ((lead3 | lead4) & (last >> 1)) | (lead4 & (last >> 2));
    return cut ? static_cast<size_t>(__builtin_ctz(cut)) : limit;
  }
  // The characters before the first bad byte are whole and stand, but for the one whose lead
  // is the last before it, which may be what is wrong.
  const unsigned first = static_cast<unsigned>(__builtin_ctz(bad));
  const unsigned leadsBefore = leads & ((1u << first) - 1);
  return leadsBefore ? 31u - static_cast<unsigned>(__builtin_clz(leadsBefore)) : first;
}
#endif

// Where the first byte from `from` on lies that needs the byte-wise look (n when none does):
// sixteen plain bytes at a time (none below 0x20 but TAB, LF and CR, none from 0x80 up, none of
// the watched ones), then the well-formed characters beyond ASCII; the last bytes of the text
// the same way when the sixteen bytes from them lie in one page (those past the text are not
// looked at). Without SSE2, `from` itself.
template <TextPlace place>
size_t PlainLength(const char* p, size_t n, size_t from) {
  size_t i = from;
#ifdef __SSE2__
  constexpr Watched w = WatchedAt(place);
  while (i < n) {
    const size_t left = n - i;
    __m128i chunk;
    unsigned mask;
    if (left >= 16) {
      chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      mask = AttentionBits(chunk, w);
    } else if ((reinterpret_cast<uintptr_t>(p + i) & 4095) <= 4096 - 16) {
      chunk = LoadWithinPage(p + i);
      mask = AttentionBits(chunk, w) & ((1u << left) - 1);
    } else {
      break;
    }
    const size_t avail = left >= 16 ? 16 : left;
    if (mask == 0) {
      i += avail;
      continue;
    }
    const size_t plain = PlainUtf8Prefix(chunk, mask, avail);
    i += plain;
    // Stopped before the end at an ASCII byte: a watched one, for the byte-wise look.
    if (plain == 0 || (plain < avail && static_cast<unsigned char>(p[i]) < 0x80)) break;
  }
#endif
  return i;
}

// Walks text from `from` (a character's first byte, text before it plain); with out, appends
// the writable form (and notes the changes), without, stops at the first change and returns
// false.
template <TextPlace place, bool kOut>
bool WalkAt(std::string_view text, size_t from, const EntityNames* entityNames, std::string* out,
            uint32_t* repairs) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t i = from;
  size_t copied = 0;  // text[copied, i) is still to be appended
  auto change = [&](std::string_view with, size_t skip, uint32_t kind) {
    if constexpr (!kOut) {
      return false;
    } else {
      out->append(p + copied, i - copied);
      out->append(with);
      i += skip;
      copied = i;
      *repairs |= kind;
      return true;
    }
  };
  while (i < n) {
    i = PlainLength<place>(p, n, i);
    if (i >= n) break;
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c >= 0x80) {
      // One character beyond ASCII: the usual two- and three-byte forms first.
      const auto at = [&](size_t k) { return static_cast<unsigned char>(p[i + k]); };
      const unsigned char lead = at(0);
      if (lead >= 0xC2 && lead <= 0xDF && n - i >= 2 && (at(1) & 0xC0) == 0x80) {
        i += 2;
        continue;
      }
      if (lead >= 0xE1 && lead <= 0xEC && n - i >= 3 && (at(1) & 0xC0) == 0x80 &&
          (at(2) & 0xC0) == 0x80) {
        i += 3;
        continue;
      }
      size_t length;
      uint32_t cp = DecodeUtf8(text, i, length);
      if (length == 0) {
        if (!change(kReplacement, 1, kXmlReplacedCharacter)) return false;
      } else if (!IsXmlChar(cp)) {
        if (!change(kReplacement, length, kXmlReplacedCharacter)) return false;
      } else {
        i += length;
      }
      continue;
    }
    if (c < 0x20) {
      if (c == '\t' || c == '\n' || c == '\r') {
        ++i;
      } else if (!change(kReplacement, 1, kXmlReplacedCharacter)) {
        return false;
      }
      continue;
    }
    switch (place) {
      case TextPlace::kValue:
      case TextPlace::kContent:
        if (c == '<') {
          if (!change("&lt;", 1, kXmlEscapedMarkup)) return false;
          continue;
        }
        if (c == '&') {
          size_t length = ReferenceLength(text, i, entityNames, place == TextPlace::kValue);
          if (length > 0) {
            i += length;
            continue;
          }
          // Something that reads as a reference but names no character or declared entity.
          const bool looksLikeReference =
              text.find(';', i) != std::string_view::npos &&
              (i + 1 < n && (p[i + 1] == '#' || NameLength(text, i + 1) > 0));
          if (!change("&amp;", 1, looksLikeReference ? kXmlEscapedReference : kXmlEscapedMarkup)) {
            return false;
          }
          continue;
        }
        if (place == TextPlace::kValue && c == '"') {
          if (!change("&quot;", 1, kXmlEscapedMarkup)) return false;
          continue;
        }
        if (place == TextPlace::kContent && c == ']' && text.substr(i, 3) == "]]>") {
          if (!change("]]&gt;", 3, kXmlEscapedMarkup)) return false;
          continue;
        }
        break;
      case TextPlace::kComment:
        if (c == '-' && (i + 1 == n || p[i + 1] == '-')) {
          if (!change("- ", 1, kXmlBrokenMarkup)) return false;
          continue;
        }
        break;
      case TextPlace::kCData:
        if (c == ']' && text.substr(i, 3) == "]]>") {
          if (!change("]]]]><![CDATA[>", 3, kXmlBrokenMarkup)) return false;
          continue;
        }
        break;
      case TextPlace::kInstruction:
        if (c == '?' && i + 1 < n && p[i + 1] == '>') {
          if (!change("? ", 1, kXmlBrokenMarkup)) return false;
          continue;
        }
        break;
    }
    ++i;
  }
  if constexpr (kOut) out->append(p + copied, n - copied);
  return true;
}

#ifdef CTLK470_WHOLE_TEXT_CHECK
// Whether the processor has SSSE3 (byte shuffles), for StandsWhole.
bool HasByteShuffles() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
}

// What may be wrong with a pair of bytes (the one before and the one at a position), told by
// the high half of the first, its low half and the high half of the second, each through a
// table of sixteen: a bit stays set in all three lookups only for a pair no UTF-8 text holds.
// (The scheme of table look-ups over byte pairs is the known one for validating UTF-8 with
// byte shuffles.)
constexpr uint8_t kTooShort = 1 << 0;      // a lead or ASCII byte, then a lead or ASCII byte
constexpr uint8_t kTooLong = 1 << 1;       // ASCII, then a continuation
constexpr uint8_t kOverlong3 = 1 << 2;     // 0xE0, then 0x80 to 0x9F
constexpr uint8_t kTooLarge = 1 << 3;      // 0xF4, then 0x90 and up; 0xF5 and up
constexpr uint8_t kSurrogate = 1 << 4;     // 0xED, then 0xA0 and up
constexpr uint8_t kOverlong2 = 1 << 5;     // 0xC0 or 0xC1
constexpr uint8_t kTooLarge1000 = 1 << 6;  // 0xF5 and up, then 0x80 to 0x8F
constexpr uint8_t kOverlong4 = 1 << 6;     // 0xF0, then 0x80 to 0x8F
constexpr uint8_t kTwoContinuations = 1 << 7;
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoContinuations;

alignas(16) constexpr uint8_t kFirstHigh[16] = {kTooLong,
                                                kTooLong,
                                                kTooLong,
                                                kTooLong,
                                                kTooLong,
                                                kTooLong,
                                                kTooLong,
                                                kTooLong,
                                                kTwoContinuations,
                                                kTwoContinuations,
                                                kTwoContinuations,
                                                kTwoContinuations,
                                                kTooShort | kOverlong2,
                                                kTooShort,
                                                kTooShort | kOverlong3 | kSurrogate,
                                                kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
alignas(16) constexpr uint8_t kFirstLow[16] = {kCarry | kOverlong3 | kOverlong2 | kOverlong4,
                                               kCarry | kOverlong2,
                                               kCarry,
                                               kCarry,
                                               kCarry | kTooLarge,
                                               kCarry | kTooLarge | kTooLarge1000,
                                               kCarry | kTooLarge | kTooLarge1000,
                                               kCarry | kTooLarge | kTooLarge1000,
                                               kCarry | kTooLarge | kTooLarge1000,
                                               kCarry | kTooLarge | kTooLarge1000,
                                               kCarry | kTooLarge | kTooLarge1000,
                                               kCarry | kTooLarge | kTooLarge1000,
                                               kCarry | kTooLarge | kTooLarge1000,
                                               kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
                                               kCarry | kTooLarge | kTooLarge1000,
                                               kCarry | kTooLarge | kTooLarge1000};
alignas(16) constexpr uint8_t kSecondHigh[16] = {
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge1000 | kOverlong4,
    kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge,
    kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort};
// Sixteen bytes kept, then sixteen cleared: from kKeep + 16 - k, the first k kept.
alignas(16) constexpr uint8_t kKeep[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// How many bytes from p on are whole characters that can stand at `place` as they are: n when
// the whole text can (no watched ASCII byte, no control character but TAB, LF and CR, only
// well-formed UTF-8, none of U+FFFE and U+FFFF), every byte told sixteen at a time with those
// before it. Where it stops (a byte that needs a look, or the last bytes at the end of a page),
// it answers the characters told before the sixteen bytes it stopped in, for the walk to go on
// from; 0 when it found one that does not stand.
template <TextPlace place>
__attribute__((target("ssse3"))) size_t StandsWhole(const char* p, size_t n) {
  if (n == 0) return 0;
  const auto at = [p](size_t k) { return static_cast<unsigned char>(p[k]); };
  // A character cut by the end (the bytes read after the end are cleared, which the pair
  // tables would tell too, but not when the text ends at the end of sixteen).
  if (at(n - 1) >= 0xC0 || (n >= 2 && at(n - 2) >= 0xE0) || (n >= 3 && at(n - 3) >= 0xF0)) {
    return 0;
  }
  constexpr Watched w = WatchedAt(place);
  const auto load = [](const uint8_t* table) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(table));
  };
  const __m128i firstHigh = load(kFirstHigh), firstLow = load(kFirstLow),
                secondHigh = load(kSecondHigh);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i zero = _mm_setzero_si128();
  __m128i before = zero;  // the sixteen bytes before (ASCII before the text)
  __m128i error = zero;
  // Stopped at the sixteen bytes from i: the characters wholly before the one that holds byte
  // i - 1 stand when nothing before i was wrong (that one's last bytes may be past i).
  const auto toldBefore = [&](size_t i) -> size_t {
    if (i == 0 || _mm_movemask_epi8(_mm_cmpeq_epi8(error, zero)) != 0xFFFF) return 0;
    if (at(i - 1) < 0x80) return i;
    size_t start = i - 1;
    while (start > 0 && i - start < 4 && (at(start) & 0xC0) == 0x80) --start;
    return at(start) >= 0xC0 ? start : 0;
  };
  for (size_t i = 0; i < n; i += 16) {
    const size_t left = n - i;
    __m128i input;
    unsigned within = 0xFFFF;
    if (left >= 16) {
      input = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    } else if ((reinterpret_cast<uintptr_t>(p + i) & 4095) <= 4096 - 16) {
      input = _mm_and_si128(LoadWithinPage(p + i),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeep + 16 - left)));
      within = (1u << left) - 1;
    } else {
      return toldBefore(i);
    }
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(input));
    if ((AttentionBits(input, w) & ~high & within) != 0) return toldBefore(i);
    if (high == 0 && _mm_movemask_epi8(before) == 0) {
      before = input;  // ASCII after ASCII: nothing to tell
      continue;
    }
    const __m128i prev1 = _mm_alignr_epi8(input, before, 15);
    const __m128i pairs = _mm_and_si128(
        _mm_and_si128(_mm_shuffle_epi8(firstHigh, _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble)),
                      _mm_shuffle_epi8(firstLow, _mm_and_si128(prev1, nibble))),
        _mm_shuffle_epi8(secondHigh, _mm_and_si128(_mm_srli_epi16(input, 4), nibble)));
    // A continuation is the second or third of its character exactly where a three- or
    // four-byte lead stands two or three bytes before.
    const __m128i prev2 = _mm_alignr_epi8(input, before, 14);
    const __m128i prev3 = _mm_alignr_epi8(input, before, 13);
    const __m128i third = _mm_or_si128(_mm_subs_epu8(prev2, _mm_set1_epi8(0xE0 - 0x80)),
                                       _mm_subs_epu8(prev3, _mm_set1_epi8(0xF0 - 0x80)));
    const __m128i lengths = _mm_xor_si128(pairs, _mm_and_si128(third, _mm_set1_epi8(-128)));
    // U+FFFE and U+FFFF: 0xEF 0xBF then 0xBE or 0xBF.
    const __m128i nonCharacter =
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(prev2, _mm_set1_epi8(static_cast<char>(0xEF))),
                                    _mm_cmpeq_epi8(prev1, _mm_set1_epi8(static_cast<char>(0xBF)))),
                      _mm_cmpeq_epi8(_mm_or_si128(input, _mm_set1_epi8(1)),
                                     _mm_set1_epi8(static_cast<char>(0xBF))));
    error = _mm_or_si128(error, _mm_or_si128(lengths, nonCharacter));
    before = input;
  }
  return _mm_movemask_epi8(_mm_cmpeq_epi8(error, zero)) == 0xFFFF ? n : 0;
}
#endif

// The check alone: the plain part inline, the rest walked.
template <TextPlace place>
bool IsWritableAt(std::string_view text, size_t from, const EntityNames* entityNames) {
#ifdef CTLK470_WHOLE_TEXT_CHECK
  if (HasByteShuffles()) {
    const size_t told = StandsWhole<place>(text.data() + from, text.size() - from);
    if (told == text.size() - from) return true;
    from += told;
  }
#endif
  const size_t plain = PlainLength<place>(text.data(), text.size(), from);
  return plain == text.size() || WalkAt<place, false>(text, plain, entityNames, nullptr, nullptr);
}

}  // namespace

bool IsXmlNameSlow(std::string_view name, size_t from) {
  if (from == 0) {
    if (NameLength(name, 0) != name.size()) return false;
  } else {
    // The rest as name characters after a start.
    for (size_t i = from; i < name.size();) {
      size_t n;
      uint32_t cp = DecodeUtf8(name, i, n);
      if (n == 0 || !IsNameChar(cp)) return false;
      i += n;
    }
  }
  // Two colons or more: each after the first is followed by a start character, or ends it.
  size_t colon = name.find(':');
  if (colon == std::string_view::npos) return true;
  for (colon = name.find(':', colon + 1); colon != std::string_view::npos;
       colon = name.find(':', colon + 1)) {
    if (colon + 1 == name.size()) break;
    size_t n;
    uint32_t cp = DecodeUtf8(name, colon + 1, n);
    if (n == 0 || !IsNameStartChar(cp)) return false;
  }
  return true;
}

bool IsWritableSlow(std::string_view text, TextPlace place, const EntityNames* entityNames,
                    size_t from) {
  switch (place) {
    case TextPlace::kValue:
      return IsWritableAt<TextPlace::kValue>(text, from, entityNames);
    case TextPlace::kContent:
      return IsWritableAt<TextPlace::kContent>(text, from, entityNames);
    case TextPlace::kComment:
      return IsWritableAt<TextPlace::kComment>(text, from, entityNames);
    case TextPlace::kCData:
      return IsWritableAt<TextPlace::kCData>(text, from, entityNames);
    case TextPlace::kInstruction:
      return IsWritableAt<TextPlace::kInstruction>(text, from, entityNames);
  }
  return IsWritableAt<TextPlace::kContent>(text, from, entityNames);
}

void AppendWritable(std::string& out, std::string_view text, TextPlace place,
                    const EntityNames* entityNames, uint32_t& repairs) {
  switch (place) {
    case TextPlace::kValue:
      WalkAt<TextPlace::kValue, true>(text, 0, entityNames, &out, &repairs);
      return;
    case TextPlace::kContent:
      WalkAt<TextPlace::kContent, true>(text, 0, entityNames, &out, &repairs);
      return;
    case TextPlace::kComment:
      WalkAt<TextPlace::kComment, true>(text, 0, entityNames, &out, &repairs);
      return;
    case TextPlace::kCData:
      WalkAt<TextPlace::kCData, true>(text, 0, entityNames, &out, &repairs);
      return;
    case TextPlace::kInstruction:
      WalkAt<TextPlace::kInstruction, true>(text, 0, entityNames, &out, &repairs);
      return;
  }
}

bool IsWritableInstructionTarget(std::string_view item) {
  if (item.size() < 4 || item.substr(0, 2) != "<?" || item.substr(item.size() - 2) != "?>") {
    return false;
  }
  std::string_view inner = item.substr(2, item.size() - 4);
  const size_t n = NameLength(inner, 0);
  if (n == 0) return false;
  std::string_view target = inner.substr(0, n);
  if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
      (target[2] | 0x20) == 'l') {
    return false;
  }
  return n == inner.size() || IsBlank(inner[n]);
}

namespace {

// A reader of a document type declaration: each step consumes what it accepts, or fails.
struct DtdReader {
  std::string_view t;
  size_t i = 0;
  EntityNames* names;

  bool Blanks() {
    size_t from = i;
    while (i < t.size() && IsBlank(t[i])) ++i;
    return i > from;
  }
  bool Word(std::string_view w) {
    if (t.substr(i, w.size()) != w) return false;
    i += w.size();
    return true;
  }
  bool Char(char c) {
    if (i >= t.size() || t[i] != c) return false;
    ++i;
    return true;
  }
  bool Name() {
    size_t n = NameLength(t, i);
    i += n;
    return n > 0;
  }
  bool Nmtoken() {
    size_t from = i;
    while (i < t.size()) {
      size_t n;
      uint32_t cp = DecodeUtf8(t, i, n);
      if (n == 0 || !IsNameChar(cp)) break;
      i += n;
    }
    return i > from;
  }
  // A quoted literal; its body in `body`.
  bool Literal(std::string_view& body) {
    if (i >= t.size() || (t[i] != '"' && t[i] != '\'')) return false;
    size_t close = t.find(t[i], i + 1);
    if (close == std::string_view::npos) return false;
    body = t.substr(i + 1, close - i - 1);
    i = close + 1;
    return AllXmlChars(body);
  }
  bool PubidLiteral() {
    std::string_view body;
    if (!Literal(body)) return false;
    for (char c : body) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == ' ' || c == '\r' || c == '\n' ||
                      (c != '\0' && std::strchr("-'()+,./:=?;!*#@$_%", c) != nullptr);
      if (!ok) return false;
    }
    return true;
  }
  // SYSTEM literal | PUBLIC pubid literal (the system literal optional for a notation).
  bool ExternalId(bool forNotation = false) {
    std::string_view body;
    lastSystemLiteral = {};
    if (Word("SYSTEM")) {
      if (!Blanks() || !Literal(body)) return false;
      lastSystemLiteral = body;
      return true;
    }
    if (!Word("PUBLIC") || !Blanks() || !PubidLiteral()) return false;
    size_t save = i;
    if (Blanks() && Literal(body)) {
      lastSystemLiteral = body;
      return true;
    }
    i = save;
    return forNotation;
  }
  // Whether a system identifier is made of the characters a URI holds as they stand.
  static bool IsPlainUri(std::string_view uri) {
    if (uri.empty()) return false;
    for (char c : uri) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      (c != '\0' && std::strchr("-._~:/?#@!$&'()*+,;=", c) != nullptr);
      if (!ok) return false;
    }
    return true;
  }
  std::string_view lastSystemLiteral;
  // References in a literal: each '&' one that stands (a character or a declared entity).
  bool References(std::string_view body, bool& plain) {
    plain = body.find('<') == std::string_view::npos;
    for (size_t k = 0; k < body.size(); ++k) {
      if (body[k] == '%') return false;  // no parameter entity in the internal subset's markup
      if (body[k] != '&') continue;
      plain = false;
      if (ReferenceLength(body, k, names) == 0) return false;
    }
    return true;
  }
  bool Entity() {
    if (!Blanks()) return false;
    const bool parameter = Char('%');
    if (parameter && !Blanks()) return false;
    size_t nameStart = i;
    if (!Name()) return false;
    std::string_view name = t.substr(nameStart, i - nameStart);
    if (!Blanks()) return false;
    std::string_view body;
    if (i < t.size() && (t[i] == '"' || t[i] == '\'')) {
      bool plain;
      if (!Literal(body) || !References(body, plain)) return false;
      if (!parameter && !names->Binds(name)) {
        // After a reference to a parameter entity a reader need not read declarations.
        if (!plain) names->unusable.emplace_back(name);
        else if (!names->parameterReferences) names->declared.emplace_back(name);
      }
    } else {
      // An entity's system identifier may hold no fragment identifier ('#'): a reader that
      // reads it as a URI rejects the document.
      if (!ExternalId() || lastSystemLiteral.find('#') != std::string_view::npos) return false;
      if (parameter && IsPlainUri(lastSystemLiteral)) names->parameters.emplace_back(name);
      size_t save = i;
      bool unparsed = false;
      if (!parameter && Blanks() && Word("NDATA")) {
        if (!Blanks() || !Name()) return false;
        unparsed = true;
      } else {
        i = save;
      }
      if (!parameter && !names->Binds(name)) {
        (unparsed ? names->unusable : names->externalParsed).emplace_back(name);
      }
    }
    Blanks();
    return Char('>');
  }
  bool Repeat() {
    if (i < t.size() && (t[i] == '?' || t[i] == '*' || t[i] == '+')) ++i;
    return true;
  }
  // cp: a name or a group, with its repetition mark.
  bool ContentParticle(int depth) {
    if (depth > 64) return false;
    if (Char('(')) return Group(depth + 1) && Repeat();
    return Name() && Repeat();
  }
  // After '(': cp ((| or ,) cp)* ')', one kind of separator.
  bool Group(int depth) {
    Blanks();
    if (!ContentParticle(depth)) return false;
    char separator = 0;
    for (;;) {
      Blanks();
      if (Char(')')) return true;
      if (i >= t.size() || (t[i] != '|' && t[i] != ',')) return false;
      if (separator && t[i] != separator) return false;
      separator = t[i++];
      Blanks();
      if (!ContentParticle(depth)) return false;
    }
  }
  bool Element() {
    if (!Blanks() || !Name() || !Blanks()) return false;
    if (Word("EMPTY") || Word("ANY")) {
    } else if (Char('(')) {
      Blanks();
      if (Word("#PCDATA")) {
        bool names = false;
        for (;;) {
          Blanks();
          if (Char(')')) break;
          if (!Char('|')) return false;
          Blanks();
          if (!Name()) return false;
          names = true;
        }
        if (names && !Char('*')) return false;
        if (!names) Char('*');
      } else if (!Group(1) || !Repeat()) {
        return false;
      }
    } else {
      return false;
    }
    Blanks();
    return Char('>');
  }
  bool AttributeList() {
    if (!Blanks() || !Name()) return false;
    for (;;) {
      bool blank = Blanks();
      if (Char('>')) return true;
      if (!blank || !Name() || !Blanks()) return false;
      // The type.
      if (Word("CDATA") || Word("IDREFS") || Word("IDREF") || Word("ID") || Word("ENTITY") ||
          Word("ENTITIES") || Word("NMTOKENS") || Word("NMTOKEN")) {
      } else if (Word("NOTATION")) {
        if (!Blanks() || !Char('(') || !Alternatives(false)) return false;
      } else if (Char('(')) {
        if (!Alternatives(true)) return false;
      } else {
        return false;
      }
      if (!Blanks()) return false;
      // The default.
      if (Word("#REQUIRED") || Word("#IMPLIED")) continue;
      if (Word("#FIXED") && !Blanks()) return false;
      std::string_view body;
      bool plain;
      if (!Literal(body) || body.find('<') != std::string_view::npos || !References(body, plain)) {
        return false;
      }
    }
  }
  // After '(': names (or name tokens) separated by '|', then ')'.
  bool Alternatives(bool tokens) {
    for (;;) {
      Blanks();
      if (!(tokens ? Nmtoken() : Name())) return false;
      Blanks();
      if (Char(')')) return true;
      if (!Char('|')) return false;
    }
  }
  bool Notation() {
    if (!Blanks() || !Name() || !Blanks() || !ExternalId(true)) return false;
    Blanks();
    return Char('>');
  }
  // The internal subset up to its ']'.
  bool Subset() {
    for (;;) {
      Blanks();
      if (i >= t.size()) return false;
      if (t[i] == ']') return true;
      if (Word("<!--")) {
        size_t close = t.find("--", i);
        if (close == std::string_view::npos || t.substr(close, 3) != "-->" ||
            !AllXmlChars(t.substr(i, close - i))) {
          return false;
        }
        i = close + 3;
      } else if (t.substr(i, 2) == "<?") {
        size_t close = t.find("?>", i + 2);
        if (close == std::string_view::npos) return false;
        std::string_view item = t.substr(i, close + 2 - i);
        if (!IsWritableInstructionTarget(item) || !AllXmlChars(item)) return false;
        i = close + 2;
      } else if (Word("<!ENTITY")) {
        if (!Entity()) return false;
      } else if (Word("<!ELEMENT")) {
        if (!Element()) return false;
      } else if (Word("<!ATTLIST")) {
        if (!AttributeList()) return false;
      } else if (Word("<!NOTATION")) {
        if (!Notation()) return false;
      } else if (Char('%')) {
        // A reference to a parameter entity declared before it with a system identifier a
        // reader takes as one (a reader does not read one it cannot, nor what follows it; and
        // one with a value would have its value read as declarations).
        size_t nameStart = i;
        if (!Name()) return false;
        std::string_view name = t.substr(nameStart, i - nameStart);
        if (!Char(';')) return false;
        bool declared = false;
        for (const std::string& p : names->parameters) declared = declared || p == name;
        if (!declared) return false;
        names->parameterReferences = true;
      } else {
        return false;
      }
    }
  }
};

}  // namespace

bool EntityNames::Binds(std::string_view name) const {
  for (const auto* list : {&declared, &unusable, &externalParsed}) {
    for (const std::string& d : *list) {
      if (d == name) return true;
    }
  }
  return false;
}

bool EntityNames::Allows(std::string_view name, bool inValue) const {
  for (const std::string& u : unusable) {
    if (u == name) return false;
  }
  if (inValue) {
    for (const std::string& e : externalParsed) {
      if (e == name) return false;
    }
  }
  if (any) return true;
  for (const std::string& d : declared) {
    if (d == name) return true;
  }
  return false;
}

bool IsWritableDocumentType(std::string_view text, EntityNames& names) {
  names = EntityNames();
  if (text.substr(0, 9) != "<!DOCTYPE" || text.size() < 11 || text.back() != '>') return false;
  DtdReader r{text.substr(9, text.size() - 10), 0, &names, {}};
  if (!r.Blanks() || !r.Name()) return false;
  bool blank = r.Blanks();
  bool external = false;
  if (blank && (r.t.substr(r.i, 6) == "SYSTEM" || r.t.substr(r.i, 6) == "PUBLIC")) {
    if (!r.ExternalId()) return false;
    external = true;
    r.Blanks();
  }
  if (r.Char('[')) {
    if (!r.Subset() || !r.Char(']')) return false;
    r.Blanks();
  }
  if (r.i != r.t.size()) return false;
  names.external = external;
  return true;
}

bool IsXmlDeclaration(std::string_view text, bool& encodingIsUtf8, bool& standaloneYes) {
  encodingIsUtf8 = true;
  standaloneYes = false;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (text.substr(0, 5) != "<?xml" || text.size() < 7 || text.substr(text.size() - 2) != "?>") {
    return false;
  }
  std::string_view t = text.substr(5, text.size() - 7);
  size_t i = 0;
  auto blanks = [&] {
    size_t from = i;
    while (i < t.size() && IsBlank(t[i])) ++i;
    return i > from;
  };
  // name = "value" or 'value', with blanks allowed around '='.
  auto pair = [&](std::string_view name, std::string_view& value) {
    if (t.substr(i, name.size()) != name) return false;
    size_t at = i + name.size();
    size_t save = i;
    i = at;
    blanks();
    if (i >= t.size() || t[i] != '=') {
      i = save;
      return false;
    }
    ++i;
    blanks();
    if (i >= t.size() || (t[i] != '"' && t[i] != '\'')) {
      i = save;
      return false;
    }
    size_t close = t.find(t[i], i + 1);
    if (close == std::string_view::npos) {
      i = save;
      return false;
    }
    value = t.substr(i + 1, close - i - 1);
    i = close + 1;
    return true;
  };
  std::string_view value;
  if (!blanks() || !pair("version", value)) return false;
  if (value.size() < 3 || value.substr(0, 2) != "1.") return false;
  for (char c : value.substr(2)) {
    if (c < '0' || c > '9') return false;
  }
  bool sawBlank = blanks();
  if (sawBlank && t.substr(i, 8) == "encoding") {
    if (!pair("encoding", value) || value.empty()) return false;
    char first = value[0];
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
    for (char c : value) {
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '.' || c == '_' || c == '-')) {
        return false;
      }
    }
    std::string upper(value);
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    encodingIsUtf8 = upper == "UTF-8" || upper == "UTF8";
    sawBlank = blanks();
  }
  if (sawBlank && t.substr(i, 10) == "standalone") {
    if (!pair("standalone", value) || (value != "yes" && value != "no")) return false;
    standaloneYes = value == "yes";
    blanks();
  }
  return i == t.size();
}

}  // namespace xml_detail
