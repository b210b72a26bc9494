// Byte searches for the parser and the tag reader, sixteen bytes at a time and inline: most
// distances in XML text are short, where a library call costs more than the search.
#pragma once

#include <cstddef>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace xml_detail {

// The first position in [from, end) holding a, b or c (pass the same byte more than once to
// look for fewer), or end.
inline const char* FindAnyOf(const char* from, const char* end, char a, char b, char c) {
  const char* p = from;
#ifdef __SSE2__
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c);
  for (; end - p >= 16; p += 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, va), _mm_cmpeq_epi8(chunk, vb)),
                               _mm_cmpeq_epi8(chunk, vc));
    int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  for (; p < end; ++p) {
    if (*p == a || *p == b || *p == c) return p;
  }
  return end;
}

inline const char* FindByte(const char* from, const char* end, char c) {
  return FindAnyOf(from, end, c, c, c);
}

}  // namespace xml_detail
