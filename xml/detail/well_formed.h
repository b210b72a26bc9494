// What a save in stored form changes so that its text is well-formed XML whatever the tree
// holds: a tolerant load keeps what it read (a bare '<' or '&' in a value, "--" in a comment,
// a reference to no character, bytes that are no UTF-8), and a caller may store any text. Each
// check answers first whether a text can be written as it stands, sixteen bytes at a time, so
// that the usual text costs the writer one pass and no copy; only a text that needs a change is
// rebuilt, and each change is named by one of the XmlSaveRepair bits (xml/document.h).
#pragma once
#ifndef CTLK470_XML_INTERNALS
#error "xml/detail/ is the XML library's machinery: include the headers at the top of xml/"
#endif

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace xml_detail {

// The entities a reference may name besides the five predefined ones.
struct EntityNames {
  bool any = false;                     // any: the document type names a subset outside the text
  bool external = false;                // the document type names a subset outside the text
  std::vector<std::string> declared;    // general entities the internal subset gives a plain value
  // General entities the internal subset declares first as ones a reference may not name even
  // when a subset outside the text may declare more: unparsed ones and values that hold '<' or
  // a reference (anywhere), those outside the text (in an attribute value).
  std::vector<std::string> unusable;
  std::vector<std::string> externalParsed;
  std::vector<std::string> parameters;  // parameter entities the internal subset declares
  bool parameterReferences = false;     // the internal subset refers to one
  // inValue: the reference stands in an attribute value.
  bool Allows(std::string_view name, bool inValue = false) const;
  // Whether the internal subset declared a general entity of that name before (the first
  // declaration binds).
  bool Binds(std::string_view name) const;
};

// Where a text stands: what it may not hold differs.
enum class TextPlace : uint8_t {
  kValue,        // an attribute value between double quotes
  kContent,      // character data between tags
  kComment,      // the text between "<!--" and "-->"
  kCData,        // the text between "<![CDATA[" and "]]>"
  kInstruction,  // a processing instruction's text after its target, before "?>"
};

// The slow halves of the two checks below (out of line: names and texts beyond ASCII, texts
// that hold a byte that needs a look).
bool IsXmlNameSlow(std::string_view name, size_t from);
// from: where the bytes that need a look may start (those before it are plain ASCII).
bool IsWritableSlow(std::string_view text, TextPlace place, const EntityNames* entityNames,
                    size_t from = 0);

// ASCII name bytes: 1 may start a name, 2 may follow in one.
inline constexpr auto kAsciiName = [] {
  std::array<uint8_t, 128> t{};
  for (int c = 0; c < 128; ++c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':') t[c] = 3;
    else if ((c >= '0' && c <= '9') || c == '-' || c == '.') t[c] = 2;
  }
  return t;
}();

#ifdef __SSE2__
// Sixteen bytes from p that lie in one page (so all readable) but may run past the object at p:
// the bytes past it are never looked at. Neither AddressSanitizer nor ThreadSanitizer is to
// judge the read: the bytes past the object may be another's, or freed.
__attribute__((no_sanitize("address", "thread"))) inline __m128i LoadWithinPage(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
#endif

#ifdef __SSE2__
// The name at p (1 to 16 bytes, within one page from p on: the sixteen bytes read are readable,
// those past the name are not looked at) when it is all ASCII name bytes: 1 an XML name, 0 not
// one; -1 when it holds a byte from 0x80 up (or fails), for the byte-wise reading to tell.
inline int AsciiNameChunk(const char* p, size_t n) {
  const __m128i c = LoadWithinPage(p);
  const __m128i lower = _mm_or_si128(c, _mm_set1_epi8(0x20));
  const __m128i alpha = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                      _mm_cmplt_epi8(lower, _mm_set1_epi8('z' + 1)));
  const __m128i start = _mm_or_si128(alpha, _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('_')),
                                                         _mm_cmpeq_epi8(c, _mm_set1_epi8(':'))));
  const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)),
                                      _mm_cmplt_epi8(c, _mm_set1_epi8('9' + 1)));
  const __m128i more = _mm_or_si128(digit, _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('.')),
                                                        _mm_cmpeq_epi8(c, _mm_set1_epi8('-'))));
  const unsigned startMask = static_cast<unsigned>(_mm_movemask_epi8(start));
  const unsigned valid = startMask | static_cast<unsigned>(_mm_movemask_epi8(more));
  const unsigned want = n >= 16 ? 0xFFFFu : (1u << n) - 1;
  const unsigned colons =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, _mm_set1_epi8(':')))) & want;
  if ((colons & (colons - 1)) != 0) return -1;  // two colons or more: the byte-wise reading
  if ((valid & want) == want) return (startMask & 1) ? 1 : 0;
  return -1;
}
#endif

// Whether `name` is an XML name (the Name production of XML 1.0, fifth edition) that a reader
// that knows namespaces reads as well: in a name of two colons or more, every colon after the
// first is followed by a character that may start a name, or ends it (libxml2 rejects
// "a:b:-c"). Inline for the writer, which asks for every name: most are a few ASCII bytes,
// told at once.
inline bool IsXmlName(std::string_view name) {
  if (name.empty()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  const size_t n = name.size();
#ifdef __SSE2__
  if (n <= 16 && (reinterpret_cast<uintptr_t>(p) & 4095) <= 4096 - 16) {
    const int verdict = AsciiNameChunk(name.data(), n);
    if (verdict >= 0) return verdict == 1;
  }
#endif
  if (p[0] >= 0x80) return IsXmlNameSlow(name, 0);
  if ((kAsciiName[p[0]] & 1) == 0) return false;
  for (size_t i = 1; i < n; ++i) {
    const unsigned char c = p[i];
    if (c >= 0x80 || c == ':') return IsXmlNameSlow(name, i);
    if (kAsciiName[c] == 0) return false;
  }
  return true;
}

// The bytes that may need a look at each place besides the control characters (other than
// TAB, LF and CR) and those from 0x80 up.
struct Watched {
  char a, b, c;
};
constexpr Watched WatchedAt(TextPlace place) {
  switch (place) {
    case TextPlace::kValue:
      return {'<', '&', '"'};
    case TextPlace::kContent:
      return {'<', '&', ']'};
    case TextPlace::kComment:
      return {'-', '-', '-'};
    case TextPlace::kCData:
      return {']', ']', ']'};
    case TextPlace::kInstruction:
      return {'?', '?', '?'};
  }
  return {'<', '&', ']'};
}

// The same as tables, for short texts.
struct AttentionTables {
  bool at[5][256];
};
inline constexpr AttentionTables kAttention = [] {
  AttentionTables t{};
  for (int place = 0; place < 5; ++place) {
    const Watched w = WatchedAt(static_cast<TextPlace>(place));
    for (int c = 0; c < 256; ++c) {
      t.at[place][c] = (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c >= 0x80 ||
                       c == static_cast<unsigned char>(w.a) ||
                       c == static_cast<unsigned char>(w.b) || c == static_cast<unsigned char>(w.c);
    }
  }
  return t;
}();

#ifdef __SSE2__
// Which of the sixteen bytes need a look: bit k for byte k.
inline unsigned AttentionBits(__m128i chunk, Watched w) {
  __m128i control =
      _mm_andnot_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('\t')),
                                                 _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n'))),
                                    _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\r'))),
                       _mm_cmplt_epi8(chunk, _mm_set1_epi8(0x20)));  // signed: 0x80 and up too
  __m128i hit =
      _mm_or_si128(control, _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(w.a)),
                                                      _mm_cmpeq_epi8(chunk, _mm_set1_epi8(w.b))),
                                         _mm_cmpeq_epi8(chunk, _mm_set1_epi8(w.c))));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

inline unsigned AttentionMask(const char* p, Watched w) {
  return AttentionBits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), w);
}

inline unsigned AttentionMaskWithin(const char* p, Watched w) {
  return AttentionBits(LoadWithinPage(p), w);
}
#endif

// Whether `text` can stand at `place` as it is. entityNames (may be null): the entities a
// reference may name besides the five predefined ones. Most texts hold no byte that needs a
// look: those are told inline, sixteen bytes at a time and then by the table.
inline bool IsWritable(std::string_view text, TextPlace place, const EntityNames* entityNames) {
  const char* p = text.data();
  const size_t n = text.size();
#ifdef __SSE2__
  if (n > 0 && n < 16 && (reinterpret_cast<uintptr_t>(p) & 4095) <= 4096 - 16) {
    // A short text at once, when the sixteen bytes from it lie in one page (those past the
    // text are not looked at). Not an empty one: its first byte need not be readable.
    if ((AttentionMaskWithin(p, WatchedAt(place)) & ((1u << n) - 1)) == 0) return true;
    return IsWritableSlow(text, place, entityNames);
  }
  if (n >= 16) {
    const Watched w = WatchedAt(place);
    size_t i = 0;
    for (; n - i >= 16; i += 16) {
      if (AttentionMask(p + i, w) != 0) return IsWritableSlow(text, place, entityNames, i);
    }
    // The last sixteen bytes at once (some seen before).
    if (i < n && AttentionMask(p + n - 16, w) != 0) {
      return IsWritableSlow(text, place, entityNames, i);
    }
    return true;
  }
#endif
  const bool* attention = kAttention.at[static_cast<int>(place)];
  for (size_t i = 0; i < n; ++i) {
    if (attention[static_cast<unsigned char>(p[i])]) {
      return IsWritableSlow(text, place, entityNames);
    }
  }
  return true;
}

// Appends `text` to out as it can stand at `place`: a bare '<', '&' (and in a value '"')
// escaped, a reference to no character or to an entity that cannot be declared written
// escaped, "]]>" in content as "]]&gt;", "--" in a comment broken by a blank (and a blank after
// a last '-'), "]]>" in CDATA split over two sections, "?>" in an instruction broken by a
// blank, a byte or character XML cannot hold as U+FFFD. Adds the kinds of change to repairs.
void AppendWritable(std::string& out, std::string_view text, TextPlace place,
                    const EntityNames* entityNames, uint32_t& repairs);

// Whether a whole "<?target text?>" item can stand as it is (a target that is a name and not
// "xml" in any case, and text that may stand); false for one to write as a comment.
bool IsWritableInstructionTarget(std::string_view item);

// Whether `text` is a document type declaration that can stand before the root as it is:
// "<!DOCTYPE name", an optional SYSTEM or PUBLIC identifier, an optional internal subset of
// well-formed entity, element, attribute-list and notation declarations, comments,
// instructions and references to parameter entities declared before them, and ">". names receives
// whether it names an external subset and the general entities it declares with a plain value (no
// '<', no reference), which a reference may name.
bool IsWritableDocumentType(std::string_view text, EntityNames& names);

// Whether `text` is an XML declaration ("<?xml version=... ?>", a UTF-8 mark before it
// allowed). encodingIsUtf8 tells that it names no encoding or UTF-8; standaloneYes that it says
// standalone="yes".
bool IsXmlDeclaration(std::string_view text, bool& encodingIsUtf8, bool& standaloneYes);

}  // namespace xml_detail
