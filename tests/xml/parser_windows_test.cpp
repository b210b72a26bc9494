// The one-pass reading reads a tag's attributes after the first few, and an element's one text
// with its end tag, from the bit masks of 64-byte windows rather than byte search after byte
// search. Whatever stands where in a window (an attribute of another form, a tag's end, a
// value that runs past the window, the text's end), the tree must be the one the reading by
// levels gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/tree_picture.h"
#include "xml/detail/readings.h"
#include "xml/parser.h"
#include "xml/xml.h"

namespace {

std::string Picture(const XmlElement* e) {
  return testing_support::TreePicture(e, testing_support::TextForm::kStored);
}

// The one-pass reading gives the tree and status of the reading by levels, or leaves the text to it
// untouched; returns whether it read the text.
bool ReadsAsTheLevels(const std::string& text) {
  XmlDocument onePassDoc, levelsDoc;
  XmlHeader onePassHeader, levelsHeader;
  bool read = false;
  auto onePass = xml_detail::ParseInOnePass(&onePassHeader, text, &onePassDoc, read);
  auto levels = xml_detail::ParseByLevels(&levelsHeader, text, &levelsDoc);
  if (!read) {
    EXPECT_EQ(onePass, nullptr) << text;
    return false;
  }
  EXPECT_EQ(Picture(onePass.get()), Picture(levels.get())) << text;
  EXPECT_EQ(onePassDoc.GetStatus(), levelsDoc.GetStatus()) << text;
  return true;
}

// A tag of `before` plain attributes whose values grow with `shift` (so that what follows falls
// at every place of a window), then `odd`, then three plain attributes and `close`.
std::string DenseTag(size_t before, size_t shift, const std::string& odd,
                     const std::string& close) {
  std::string tag = "<e";
  for (size_t i = 0; i < before; ++i) {
    tag += " n" + std::to_string(i) + "=\"" + std::string((i * 7 + shift) % 23, 'v') + "\"";
  }
  tag += odd;
  for (size_t i = 0; i < 3; ++i) tag += " m" + std::to_string(i) + "=\"w\"";
  return tag + close;
}

TEST(ParserWindowsTest, DenseTagsReadAsTheLevelsReadThem) {
  const std::string odd[] = {
      "",
      " x='1'",  // a value in apostrophes
      " x='1\"2'",
      " x=\"1'2\"",                            // an apostrophe inside a value in double quotes
      " x=\"" + std::string(150, 'l') + "\"",  // a value longer than a window
      std::string(" ") + std::string(80, ' ') + "x=\"1\"",  // blanks longer than a window
      "\n\t\tx=\"1\"\r\n",                                  // tabs, LFs, CRs
      "x=\"1\"",                                            // no blank before the name
      " a:b-c.d_9=\"1\"",                                   // every usual name byte
      " \xc3\xa9\xc3\xbc=\"\xc3\xa9\"",                     // names beyond ASCII
      " x=\"a>b\" y=\"c/d\" z=\"e=f\"",                     // '>', '/' and '=' inside values
      " x=\"\"",                                            // an empty value
      " x = \"1\"",
      " x= \"1\"",
      " x =\"1\"",  // blanks around '='
      " x=1",       // an unquoted value
      " x",         // a missing '='
      " x==\"1\"",
      " =\"1\"",
      " x=\"1\"\"",
      " x\"y=\"1\"",
      " x&y=\"1\"",
      " x<y=\"1\"",
      " x'y=\"1\"",
      " x/y=\"1\"",
      " x?y=\"1\"",
      " x>y=\"1\"",
      " x=\"1\" / ",       // a '/' that ends nothing
      " x=\"1\" x=\"2\"",  // a repeated name
      " xml:space=\"preserve\"",
  };
  const std::string closes[] = {"/>", ">t</e>", " >t</e>", "\n/>", " / >t</e>", ">"};
  size_t read = 0;
  for (size_t before : {2, 5, 6, 9, 17}) {
    for (size_t shift = 0; shift < 24; ++shift) {
      for (const std::string& o : odd) {
        for (const std::string& c : closes) {
          if (ReadsAsTheLevels("<r>" + DenseTag(before, shift, o, c) + " </r>")) ++read;
        }
      }
    }
  }
  EXPECT_GT(read, 0u);  // most of them are read in one pass
}

// Tags of up to the most attributes the one-pass scan holds, and more, ending at every place
// of a window, and texts that end inside a tag.
TEST(ParserWindowsTest, DenseTagsAtTheirLimitsAndAtTheTextsEnd) {
  for (size_t count : {126, 127, 128, 129, 130}) {
    for (size_t shift = 0; shift < 8; ++shift) {
      const std::string tag = DenseTag(count - 3, shift, "", "/>");
      ReadsAsTheLevels(tag);
      ReadsAsTheLevels("<r>" + tag + "</r>");
    }
  }
  const std::string tag = DenseTag(12, 0, "", "/>");
  for (size_t cut = 1; cut < tag.size(); ++cut) {
    ReadsAsTheLevels(tag.substr(0, cut));
    ReadsAsTheLevels("<r>" + tag.substr(0, cut));
  }
  // A NUL inside: the text ends there.
  std::string nul = "<r>" + DenseTag(12, 3, "", "/>") + "</r>";
  for (size_t at = 40; at < nul.size(); at += 7) {
    std::string cut = nul;
    cut[at] = '\0';
    ReadsAsTheLevels(cut);
  }
}

// Elements that hold one text: texts, end tags and the blanks after them of every length, so
// that each ends at every place of a window, then whatever may follow.
TEST(ParserWindowsTest, ElementsHoldingOneTextReadAsTheLevelsReadThem) {
  const std::string after[] = {
      "<n>u</n>",
      "</r>",
      "<!-- c --></r>",
      "tail</r>",
      "<![CDATA[c]]></r>",
      "<?pi x?></r>",
      "<b/></r>",
      "</m></r>",
      "<",
      "",              // the text's end
      "</s>\n  </r>",  // end tags of enclosing elements with blanks between them
      "</s></r>",
      "</s>  text</r>",
      "</s>\n<n>u</n></r>",
      "</s> <!-- c --></r>",
  };
  size_t read = 0;
  for (size_t text = 1; text < 70; text += 3) {
    for (size_t name = 1; name < 20; name += 6) {
      for (size_t blanks = 0; blanks < 70; blanks += 5) {
        for (const std::string& a : after) {
          const std::string n(name, 'n');
          const bool nested = a.compare(0, 4, "</s>") == 0;  // in one more element
          std::string doc = std::string(nested ? "<r><s><" : "<r><") + n + ">" +
                            std::string(text, 't') + "</" + n + ">" +
                            std::string(blanks, blanks % 2 ? ' ' : '\n') + a;
          if (ReadsAsTheLevels(doc)) ++read;
          // The same under xml:space="preserve", whose blanks are kept.
          ReadsAsTheLevels("<p xml:space=\"preserve\">" + doc + "</p>");
          // The element at the top: its end tag ends the top element.
          ReadsAsTheLevels("<" + n + ">" + std::string(text, 't') + "</" + n + ">" +
                           std::string(blanks, ' ') + a);
        }
      }
    }
  }
  EXPECT_GT(read, 0u);
  // An element whose text is followed by a '<' and no end tag, at the window's last bytes.
  for (size_t text = 55; text < 70; ++text) {
    ReadsAsTheLevels("<r><n>" + std::string(text, 't') + "<b/>u</n>" + std::string(70, ' ') +
                     "</r>");
    ReadsAsTheLevels("<r><n>" + std::string(text, 't') + "</n" + std::string(70, ' ') + "</r>");
  }
}

}  // namespace
