#include "xml/entities.h"

#include <gtest/gtest.h>

namespace {

TEST(EntitiesTest, Escape) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a<b", "a&lt;b"},
      {"R&D 'y'", "R&amp;D &apos;y&apos;"},
      {"say \"hi\" > x", "say &quot;hi&quot; &gt; x"},
      {"&#65;", "&#65;"},  // '&' before '#' stays
      {"\xC3\xA9", "\xC3\xA9"},
      {"", ""},
      {"&", "&amp;"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeXmlText(c.in), c.want) << c.in;
    EXPECT_EQ(EscapedXmlTextLength(c.in), c.want.size()) << c.in;
  }
}

TEST(EntitiesTest, Unescape) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"&#65;", "A"},
      {"&#x263A;", "\xE2\x98\xBA"},
      {"&#X41;", "A"},
      {"&#65601;", "\xF0\x90\x81\x81"},  // U+10041: beyond U+FFFF, the whole code point
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      {"&#65 x", "Ax"},   // the character after the digits is consumed
      {"&#x41BC", "\xE4\x86\xBC"},
      {"a&#;b", "ab"},
      {"AT&T &copy; &lt;", "AT&T &copy; <"},
      {"&AMP;", "&AMP;"},
      {"&amp;&quot;&apos;&lt;&gt;", "&\"'<>"},
      {"&amp", "&amp"},              // no ';': not an entity
      {"&#x", ""},                   // nothing after the digits
      // References that name no character stay as written.
      {"&#xD800;", "&#xD800;"},  // a surrogate
      {"&#0;", "&#0;"},
      {"&#x110000;", "&#x110000;"},
      {"a&#429496729665;b", "a&#429496729665;b"},  // would wrap in 32 bits to 65
      {"&#x100000041;", "&#x100000041;"},
      {"&#99999999999999999999999;", "&#99999999999999999999999;"},
      // Leading zeros are no reason to stop: the value is what counts.
      {"&#00000000000000000065;", "A"},
      {"&#x0000000000000010041;", "\xF0\x90\x81\x81"},
  };
  for (const Case& c : cases) EXPECT_EQ(UnescapeXmlText(c.in), c.want) << c.in;
}

TEST(EntitiesTest, UnescapeNeverLongerAndEscapeRoundTrips) {
  const char* texts[] = {"plain", "a<b>&c\"d'e", "\x01\x7F\xFF", "&#", "&#x263A;x", "x&#65"};
  for (const char* t : texts) {
    EXPECT_LE(UnescapeXmlText(t).size(), std::string(t).size()) << t;
  }
  // Text without "&#" reads back as written.
  for (const char* t : {"plain", "a<b>&c\"d'e", "&amp;&lt;", "\xC3\xA9&"}) {
    EXPECT_EQ(UnescapeXmlText(EscapeXmlText(t)), t) << t;
  }
}

}  // namespace
