// The byte searches of the parser and the tag reader (xml/detail/scan.h), the build's path and
// the portable one: every length from 0 to 48 (three sixteen-byte steps and every tail), every
// position of the first hit and none, each byte searched for, against a plain loop. The text
// ends at a page that may not be read, so a search that reads past its end crashes; elsewhere
// the bytes after the end are hits (but the first), so one that looks past its end answers
// wrong.
#include "xml/detail/scan.h"

#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/xml/guarded_page.h"
#include "tests/xml/scan_functions.h"

ScanFunctions BuiltScan() {
  using namespace xml_detail;
  return {"built",        MatchMask,   FindAnyOf,  FindByte,
          FindByteBefore, FindSpecial, SkipBlanks, SkipUsualName};
}

namespace {

constexpr size_t kMaxLength = 48;

// A search over [from, end) with the memory up to readableEnd readable.
using Search = std::function<const char*(const char* from, const char* end, const char* readable)>;

struct Kind {
  std::string name;
  Search search;
  std::function<bool(char)> hit;  // the plain loop's test: does this byte end the search
  std::string filler;             // bytes that do not end it, used in turn
  std::string hits;               // bytes that do, each tried at every position
};

std::vector<Kind> Kinds(const ScanFunctions& f) {
  auto isSpecial = [](char c) { return std::strchr("&<>\"'", c) != nullptr && c != '\0'; };
  auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  auto endsName = [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return c == '\0' || (u < '?' && std::strchr("-.0123456789:", c) == nullptr);
  };
  return {
      {"FindAnyOf(<, >, &)",
       [f](const char* p, const char* e, const char*) { return f.findAnyOf(p, e, '<', '>', '&'); },
       [](char c) { return c == '<' || c == '>' || c == '&'; }, "abc xyz\"'=/", "<>&"},
      {"FindAnyOf(\", \", \") (one byte passed thrice)",
       [f](const char* p, const char* e, const char*) { return f.findAnyOf(p, e, '"', '"', '"'); },
       [](char c) { return c == '"'; }, "abc'<>&", "\""},
      {"FindByte(=)",
       [f](const char* p, const char* e, const char*) { return f.findByte(p, e, '='); },
       [](char c) { return c == '='; }, "abc \"<>&", "="},
      {"FindByte(NUL)",
       [f](const char* p, const char* e, const char*) { return f.findByte(p, e, '\0'); },
       [](char c) { return c == '\0'; },
       "\x01\xFF"
       "a",
       std::string(1, '\0')},
      {"FindByteBefore(<)",
       [f](const char* p, const char* e, const char* r) { return f.findByteBefore(p, e, r, '<'); },
       [](char c) { return c == '<'; }, "abc>&\"", "<"},
      {"FindSpecial",
       [f](const char* p, const char* e, const char*) { return f.findSpecial(p, e); }, isSpecial,
       "abc =/\xC3\xA9", "&<>\"'"},
      {"SkipBlanks", [f](const char* p, const char* e, const char*) { return f.skipBlanks(p, e); },
       [isBlank](char c) { return !isBlank(c); }, " \t\n\r", "a<\x0B\xA0"},
      {"SkipUsualName",
       [f](const char* p, const char* e, const char*) { return f.skipUsualName(p, e); }, endsName,
       "aZ_-.09:?\xC3\xA9\x7F", " =/>\t\"!,;"},
  };
}

// The plain loop the searches must agree with.
const char* Reference(const Kind& kind, const char* from, const char* end) {
  const char* p = from;
  while (p < end && !kind.hit(*p)) ++p;
  return p;
}

void CheckEveryLengthAndPosition(const ScanFunctions& f) {
  GuardedPage guarded;
  ASSERT_TRUE(guarded.Ok());
  std::vector<char> open(kMaxLength + 64 + 32);
  for (const Kind& kind : Kinds(f)) {
    SCOPED_TRACE(kind.name);
    for (size_t length = 0; length <= kMaxLength; ++length) {
      for (char hitByte : kind.hits) {
        // -1: no hit at all. Otherwise the first hit at `first`, and another at the end.
        for (long first = -1; first < static_cast<long>(length); ++first) {
          std::string text(length, ' ');
          for (size_t i = 0; i < length; ++i) text[i] = kind.filler[i % kind.filler.size()];
          if (first >= 0) {
            text[static_cast<size_t>(first)] = hitByte;
            text[length - 1] = hitByte;
          }
          SCOPED_TRACE(testing::Message() << "length " << length << ", first hit " << first
                                          << ", byte " << static_cast<int>(hitByte));
          // At the edge of the unreadable page.
          const char* from = guarded.Place(text);
          const char* end = from + length;
          ASSERT_EQ(kind.search(from, end, end) - from, Reference(kind, from, end) - from);
          // Amid readable bytes that would all be hits, at two alignments.
          for (size_t offset : {size_t{0}, size_t{7}}) {
            char* at = open.data() + 16 + offset;
            std::memset(open.data(), hitByte, open.size());
            std::memcpy(at, text.data(), length);
            at[length] = kind.filler[0];  // so that a hit found past the end is not the end
            const char* stop = at + length;
            ASSERT_EQ(kind.search(at, stop, stop + 16) - at, Reference(kind, at, stop) - at)
                << "offset " << offset;
          }
        }
      }
    }
  }
}

void CheckMatchMask(const ScanFunctions& f) {
  GuardedPage guarded;
  ASSERT_TRUE(guarded.Ok());
  const std::string plain(16, 'x');
  EXPECT_EQ(f.matchMask(guarded.Place(plain), '<', '>', '&'), 0u);
  EXPECT_EQ(f.matchMask(guarded.Place(std::string(16, '&')), '<', '>', '&'), 0xFFFFu);
  for (char hit : {'<', '>', '&'}) {
    for (unsigned position = 0; position < 16; ++position) {
      std::string text = plain;
      text[position] = hit;
      EXPECT_EQ(f.matchMask(guarded.Place(text), '<', '>', '&'), 1u << position)
          << hit << " at " << position;
      text[15 - position] = hit;
      EXPECT_EQ(f.matchMask(guarded.Place(text), '<', '>', '&'),
                (1u << position) | (1u << (15 - position)));
    }
  }
  // Bytes above 0x7F are matched as bytes, not as signed numbers.
  std::string high = plain;
  high[3] = '\xC3';
  EXPECT_EQ(f.matchMask(guarded.Place(high), '\xC3', '\xC3', '\xC3'), 1u << 3);
}

TEST(ScanTest, EveryLengthAndPositionAgreesWithAPlainLoop) {
  for (const ScanFunctions& f : {BuiltScan(), PortableScan()}) {
    SCOPED_TRACE(f.name);
    CheckEveryLengthAndPosition(f);
  }
}

TEST(ScanTest, MatchMaskMarksEveryHit) {
  for (const ScanFunctions& f : {BuiltScan(), PortableScan()}) {
    SCOPED_TRACE(f.name);
    CheckMatchMask(f);
  }
}

}  // namespace
