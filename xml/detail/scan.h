// Byte searches for the parser and the tag reader, sixteen bytes at a time and inline: most
// distances in XML text are short, where a library call costs more than the search. What they
// earn against the portable path below (the Real/Parse rows) is in doc/design.md, "What each
// trick earns".
#pragma once
#ifndef CTLK470_XML_INTERNALS
#error "xml/detail/ is the XML library's machinery: include the headers at the top of xml/"
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace xml_detail {

// Which of the sixteen bytes at p (all readable) are a, b or c: bit k for p[k].
inline unsigned MatchMask(const char* p, char a, char b, char c) {
#ifdef __SSE2__
  __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(a)),
                                          _mm_cmpeq_epi8(chunk, _mm_set1_epi8(b))),
                             _mm_cmpeq_epi8(chunk, _mm_set1_epi8(c)));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
#else
  unsigned mask = 0;
  for (unsigned k = 0; k < 16; ++k) {
    if (p[k] == a || p[k] == b || p[k] == c) mask |= 1u << k;
  }
  return mask;
#endif
}

// The first position in [from, end) holding a, b or c (pass the same byte more than once to
// look for fewer), or end.
inline const char* FindAnyOf(const char* from, const char* end, char a, char b, char c) {
  const char* p = from;
  for (; end - p >= 16; p += 16) {
    unsigned mask = MatchMask(p, a, b, c);
    if (mask != 0) return p + __builtin_ctz(mask);
  }
  for (; p < end; ++p) {
    if (*p == a || *p == b || *p == c) return p;
  }
  return end;
}

// The first c in [from, end), or end: the first sixteen bytes inline, the rest (a long text)
// by the library's search, which takes wider steps.
inline const char* FindByte(const char* from, const char* end, char c) {
#ifdef __SSE2__
  if (end - from >= 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(c)));
    if (mask != 0) return from + __builtin_ctz(static_cast<unsigned>(mask));
    const void* found = std::memchr(from + 16, c, static_cast<size_t>(end - from - 16));
    return found ? static_cast<const char*>(found) : end;
  }
#endif
  return FindAnyOf(from, end, c, c, c);
}

// The first c in [from, end), or end, where the memory up to readableEnd (>= end) may be read:
// a short distance takes one sixteen-byte load, not a byte-wise loop.
inline const char* FindByteBefore(const char* from, const char* end, const char* readableEnd,
                                  char c) {
#ifdef __SSE2__
  if (readableEnd - from >= 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(c))));
    if (end - from < 16) {
      mask &= (1u << (end - from)) - 1;
      return mask != 0 ? from + __builtin_ctz(mask) : end;
    }
    if (mask != 0) return from + __builtin_ctz(mask);
    if (end - from == 16) return end;
    const void* found = std::memchr(from + 16, c, static_cast<size_t>(end - from - 16));
    return found ? static_cast<const char*>(found) : end;
  }
#endif
  return FindAnyOf(from, end, c, c, c);
}

// The first position in [from, end) holding a character that escaping may change (& < > " '),
// or end.
inline const char* FindSpecial(const char* from, const char* end) {
  const char* p = from;
  for (; end - p >= 16; p += 16) {
    unsigned mask = MatchMask(p, '&', '<', '>') | MatchMask(p, '"', '\'', '\'');
    if (mask != 0) return p + __builtin_ctz(mask);
  }
  for (; p < end; ++p) {
    char c = *p;
    if (c == '&' || c == '<' || c == '>' || c == '"' || c == '\'') return p;
  }
  return end;
}

// The first position in [from, end) that is not a blank, tab, CR or LF, or end: the
// indentation between tags is skipped sixteen bytes at a time.
inline const char* SkipBlanks(const char* from, const char* end) {
  const char* p = from;
#ifdef __SSE2__
  const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t');
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  for (; end - p >= 16; p += 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i blank =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, space), _mm_cmpeq_epi8(chunk, tab)),
                     _mm_or_si128(_mm_cmpeq_epi8(chunk, lf), _mm_cmpeq_epi8(chunk, cr)));
    unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & 0xFFFFu;
    if (other != 0) return p + __builtin_ctz(other);
  }
#endif
  for (; p < end; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return p;
  }
  return end;
}

// Whether a byte below '?' may stand in a usual name: '-', '.', a digit or ':'.
inline bool IsUsualLowNameByte(unsigned char c) {
  constexpr uint64_t kUsual =
      (uint64_t{1} << '-') | (uint64_t{1} << '.') | (uint64_t{0x7FF} << '0');
  return c < 64 && ((kUsual >> c) & 1) != 0;
}

// The first position in [from, end) that does not continue a usual name, or end. A usual name
// holds bytes from '?' up (letters, '_' and UTF-8 among them), digits, '-', '.' and ':'. Byte by
// byte: names are short, and a sixteen-byte scan, whose end the next search waits for, cost
// every real file's parse 3-10 % (bench/MEASUREMENTS.md).
inline const char* SkipUsualName(const char* from, const char* end) {
  const char* p = from;
  for (; p < end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < '?' && !IsUsualLowNameByte(c)) return p;
  }
  return end;
}

}  // namespace xml_detail
