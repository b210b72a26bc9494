#include "xml/parser.h"

#include <gtest/gtest.h>

#include "tests/support/tree_picture.h"
#include "xml/detail/read_counts.h"
#include "xml/detail/readings.h"
#include "xml/xml.h"

namespace {

std::string Picture(const XmlElement* e) {
  return testing_support::TreePicture(e, testing_support::TextForm::kStored);
}

TEST(ParserTest, TextToTree) {
  struct Case {
    const char* text;
    const char* tree;
    int status;
  } cases[] = {
      {"<root/>", "root", 0},
      {"<a>x<b/>y<c>z</c>w</a>", "a('x'@0 'y'@1 'w'@2 b c('z'@0))", 0},
      {"<a>  </a>", "a", 0},
      {"<a><!-- note --><b/></a>", "a(# note @0 b)", 0},
      {"<a><![CDATA[x<y]]></a>", "a($x<y@0)", 0},
      {"<a>x</b>", "a('x'@0)", 0},
      {"<a><b></a>", "-", 2},
      {"<a x='1'/>", "a[x=1]", 0},
      {"<r>a &amp; b</r>", "r('a &amp; b'@0)", 0},
      {"<a><b", "-", 2},
      {"<a x=\"1\" y=\"2\"><b c=\"&lt;\"/></a>", "a[x=1,y=2](b[c=&lt;])", 0},
      {"<a/><b/>", "a", 0},                     // the first self-closing element
      {"<a/><b>x</b><c>y</c>", "c('y'@0)", 0},  // the last element with content
      {"<a>one<!-- unterminated", "-", 2},
      {"<a><?pi x?></a>", "a(<?pi x?>@0)", 0},  // a processing instruction, kept whole
      {"<a><b/><c></c></a>", "a(b c)", 0},
      {"<a>\n\t<b>t</b>\n</a>", "a(b('t'@0))", 0},
      {"<a x=\">\">t</a>", "a[x=>]('t'@0)", 0},  // a '>' inside a value ends nothing
      {"<a b/c>text</a>", "a('text'@0)", 0},     // only a '/' before the '>' closes
      {"<!DOCTYPE x><x/>", "x", 0},
      {"<a>t</a>trailing", "a('t'@0)", 0},
      {"<a>x\0<b/></a>", "-", 2},  // the text ends at its first NUL
  };
  for (const Case& c : cases) {
    XmlDocument doc;
    XmlHeader header;
    std::unique_ptr<XmlElement> root =
        ParseXmlNodes(&header, nullptr, std::string_view(c.text), &doc);
    EXPECT_EQ(Picture(root.get()), c.tree) << c.text;
    EXPECT_EQ(doc.GetStatus(), c.status) << c.text;
  }
}

// Well-formed texts are read in one pass; the pass declines the others (an element never
// closed, a second element at the top, an end tag outside any element, an item without its
// terminator) and leaves them to the reading by levels, which finds each element's end in a
// table. Each row names the reading that takes it (the load counts which ran) and the tree and
// status the text gives; a row the pass reads must give the tree, status and header comments of
// the reading by levels too, and a row it declines must leave the header and the document as
// they were.
TEST(ParserTest, OnePassAndLevelsGiveTheSameTree) {
  struct Case {
    const char* text;
    bool onePass;
    const char* tree;
    int status;
  } cases[] = {
      {"<a>x<b/>y<c>z</c>w</a>", true, "a('x'@0 'y'@1 'w'@2 b c('z'@0))", 0},
      {"<!--h0--><a k=\"v\" l=\"w/x\"><b/><!--c--><![CDATA[d]]>t</a><!--h1-->", true,
       "a[k=v,l=w/x]('t'@1 #c@1 $d@1 b)", 0},
      {"<a><b></b><b/><?pi x?></a>", true, "a(<?pi x?>@2 b b)", 0},
      {"<a x=\">\">t</a>", true, "a[x=>]('t'@0)", 0},       // a '>' inside quotes
      {"<a b/c>text</a>", true, "a('text'@0)", 0},          // a '/' inside the start tag
      {"<a x=\"1\" / >t</a>", true, "a[x=1]('t'@0)", 0},    // a '/' apart from the '>'
      {"<a><!-- \"q\" --></a>", true, "a(# \"q\" @0)", 0},  // a quote inside a comment
      // and one that would move the comment's end to the second "-->" were it a value's
      {"<a><!-- \"q --><b/><!-- x --></a>", true, "a(# \"q @0 # x @1 b)", 0},
      {"<a><b></b<c>></a>", true, "a('>'@1 b)", 0},  // a '<' inside an end tag
      {"<!DOCTYPE x><x/>", true, "x", 0},
      {"<a><![CDATAx]]></a>", true, "a(<![CDATAx]]>@0)", 0},
      {"<a>t</a>trailing<!--after-->", true, "a('t'@0)", 0},
      {"<a>\n\t<b>t</b>\n</a>", true, "a(b('t'@0))", 0},
      {"<!-- only a comment -->", true, "-", 0},
      {"<a></>", true, "a", 0},
      // Declined: a second element at the top (the first self-closing one, else the last with
      // content), unclosed elements, an end tag at the top, items without their terminators.
      {"<a/><b/>", false, "a", 0},
      {"<a/><b>x</b><c>y</c>", false, "c('y'@0)", 0},
      {"<a><b></a>", false, "-", 2},
      {"<a><b", false, "-", 2},
      {"</x><a/>", false, "a", 0},
      {"<a></b<c>></a>", false, "a", 0},  // the end tag closes <a>, then one at the top
      {"<a><!-- \"q --></a>--></a>", false, "a(# \"q @0)", 0},
      {"<>", false, "-", 2},
      {"<a x=\"unbalanced></a>", false, "-", 0},
  };
  auto& counts = xml_detail::g_readCounts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    XmlDocument doc;
    XmlHeader header;
    const uint64_t onePassBefore = counts.onePass.load();
    const uint64_t levelsBefore = counts.byLevels.load();
    auto root = ParseXmlNodes(&header, nullptr, c.text, &doc);
    EXPECT_EQ(counts.onePass.load() - onePassBefore, c.onePass ? 1u : 0u);
    EXPECT_EQ(counts.byLevels.load() - levelsBefore, c.onePass ? 0u : 1u);
    EXPECT_EQ(Picture(root.get()), c.tree);
    EXPECT_EQ(doc.GetStatus(), c.status);
    if (!c.onePass) {
      // The load's pass declines it too, and changes nothing before it gives up.
      XmlDocument passDoc;
      XmlHeader passHeader;
      bool read = true;
      EXPECT_EQ(xml_detail::ParseInOnePass(&passHeader, c.text, &passDoc, read), nullptr);
      EXPECT_FALSE(read);
      EXPECT_EQ(passHeader.GetCommentCount(), 0);
      EXPECT_EQ(passDoc.GetStatus(), 0);
      continue;
    }
    XmlDocument levelsDoc;
    XmlHeader levelsHeader;
    auto levels = xml_detail::ParseByLevels(&levelsHeader, c.text, &levelsDoc);
    EXPECT_EQ(Picture(levels.get()), c.tree);
    EXPECT_EQ(levelsDoc.GetStatus(), c.status);
    ASSERT_EQ(header.GetCommentCount(), levelsHeader.GetCommentCount());
    for (int32_t i = 0; i < header.GetCommentCount(); ++i) {
      EXPECT_EQ(header.GetComments()[i]->GetText(), levelsHeader.GetComments()[i]->GetText());
      EXPECT_EQ(header.GetComments()[i]->GetPosition(),
                levelsHeader.GetComments()[i]->GetPosition());
    }
  }
}

// The one-pass reading gives the tree and status of the reading by levels, or leaves the text to it
// untouched.
void ExpectOnePassReadsAsTheLevels(const std::string& text) {
  XmlDocument onePassDoc, levelsDoc;
  XmlHeader onePassHeader, levelsHeader;
  bool read = false;
  auto onePass = xml_detail::ParseInOnePass(&onePassHeader, text, &onePassDoc, read);
  auto levels = xml_detail::ParseByLevels(&levelsHeader, text, &levelsDoc);
  if (!read) {  // left to the reading by levels; the pass changes nothing
    EXPECT_EQ(onePass, nullptr) << text;
    return;
  }
  EXPECT_EQ(Picture(onePass.get()), Picture(levels.get())) << text;
  EXPECT_EQ(onePassDoc.GetStatus(), levelsDoc.GetStatus()) << text;
  EXPECT_EQ(onePassHeader.GetCommentCount(), levelsHeader.GetCommentCount()) << text;
}

// A load reads the tags of the usual form in the scan that finds their ends and leaves the
// others to the general tag reader: on every tag, usual or not, the load's one-pass reading
// and the reading by levels must give the same tree and status.
TEST(ParserTest, LoadedTagsReadAsTheLevelsReadThem) {
  std::string many = "<a";
  for (int i = 0; i < 33; ++i) many += " n" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  const std::string thirtyTwo = many.substr(0, many.rfind(" n32")) + "/>";
  many += "/>";
  const std::string texts[] = {
      "<a x=\"1\" y='2'>t</a>",
      // xml:space: kept blanks (the reading by levels and the pass alike), in both tag forms
      "<a xml:space=\"preserve\"> t <b> </b>\n<c xml:space='default'> u </c> </a>",
      "<a><p xml:space=\"preserve\" x = \"1\"> v </p> w </a>",
      "<a x=1>t</a>",  // an unquoted value
      "<a x=1 y=\"2\">t</a>",
      "<a x = \"1\" y= \"2\" z =\"3\">t</a>",  // blanks around '='
      "<a x y=\"2\">t</a>",                    // a missing '='
      "<a x=\"1\"\" y=\"2\">t</a>",            // doubled quotes
      "<a x=\"\"1\" y=\"2\">t</a>", "<a x=\"1\"=\"2\"/>", "<a x==\"1\"/>",
      "<a =\"1\"/>",                      // an empty name
      "<a x=\"a>b\" y=\"c/d\" z='/>'/>",  // '>' and '/' inside values
      "<a x=\"/>\">t</a>",
      "<a\tx=\"1\"\n\ty=\"2\"\r\n/>",  // tabs, newlines and CRs between attributes
      "<a\n>t</a>",
      "<a x=\"1\"y=\"2\"/>",  // no blank between attributes
      "<a x='1\"2' y='3'/>",  // a double quote inside an apostrophe value
      "<a x=\"it's\" y='q'/>",
      "<a x=\"1\" / y=\"2\">t</a>",  // a '/' that ends nothing
      "<a/ x=\"1\">t</a>", "<a x=\"1\"/ >t</a>", "<a x=\"1\" / >t</a>",
      "<a:b c:d=\"1\" e-f.g=\"2\" h_1=\"3\" i9=\"\"/>", "<a?b x?=\"1\"/>",
      "<a&amp;b x=\"1\"/>",  // unusual bytes in names
      "<a'b x=\"1\"/>", "<<a x=\"1\"/>", "<a x&amp;y=\"1\"/>", "<a x<y=\"1\"/>",
      "<a x'y=\"1\" z='2'>t</a>", "<a x\"y=\"1\"/>", "<a=\"1\"/>",
      "<a\xc3\xa9 \xc3\xbc=\"\xc3\xa9\"/>",
      "<a x=\"1\" y=\"2\" x=\"3\"/>",  // a repeated name
      "<a x=\"&lt;&quot;\" y='&apos;'/>", "<r><a x=\"1\"><b y='2'/>t</a><c z=\"3\"/></r>",
      "<?xml version=\"1.0\"?><a x=\"1\"/>",
      "<a x=\"1\">",  // unclosed
      "<a x",         // a name at the text's end
      "<a x=", "<a x=\"", "<a x=\"1", "<a x=\"1\"", "<a x=\"1\" ", "<a x=\"1\"/", "<a", "<a ",
      "<a/", std::string("<a x=\"1\"\0 y=\"2\"/>", 18),  // the text ends at its first NUL
      std::string("<a x=\"1\0\"/>", 11), thirtyTwo,
      many,  // more attributes than the scan holds
  };
  for (const std::string& text : texts) ExpectOnePassReadsAsTheLevels(text);
}

// An element that holds one text and nothing else is read on a path of its own, its text and
// end tag right after its start tag: whatever follows the text, the tree is that of the reading by
// levels.
TEST(ParserTest, ElementsHoldingOneTextReadAsTheLevelsReadThem) {
  const std::string texts[] = {
      "<a>t</a>",
      "<r><name>pc86</name><v>x</v></r>",
      "<r>\n  <name>pc86</name>\n  <d>Generic 86-key PC</d>\n</r>",
      "<r><n>t  \n\t</n></r>",  // blanks after the text
      "<r><n x=\"1\">t</n></r>",
      "<r><n>t<b/>u</n></r>",       // an element after the text
      "<r><n>t<!-- c --></n></r>",  // a comment after the text
      "<r><n>t<![CDATA[c]]></n></r>",
      "<r><n>t<?pi x?></n></r>",
      "<r><n>t</m></r>",   // an end tag of another name
      "<r><n>t</n>",       // unclosed
      "<r><n>t</n",        // an end tag without its '>'
      "<r><n>t<",          // a '<' at the text's end
      "<r><n>t",           // the text runs to the end
      "<n>t</n><m>u</m>",  // a second element at the top
      "<r><n>a&amp;b&#65;</n></r>",
      "<r><n>t</n>tail</r>",
      std::string("<r><n>t\0</n></r>", 15),  // the text ends at its first NUL
  };
  for (const std::string& text : texts) ExpectOnePassReadsAsTheLevels(text);
}

TEST(ParserTest, TopLevelCommentsGoToHeader) {
  XmlDocument doc;
  XmlHeader header;
  auto root = ParseXmlNodes(&header, nullptr, "<!-- c1 --><r/><!-- c2 -->", &doc);
  EXPECT_EQ(Picture(root.get()), "r");
  ASSERT_EQ(header.GetCommentCount(), 2);
  EXPECT_EQ(header.GetComments()[0]->GetText(), " c1 ");
  EXPECT_EQ(header.GetComments()[0]->GetPosition(), 0);
  EXPECT_EQ(header.GetComments()[1]->GetText(), " c2 ");
  EXPECT_EQ(header.GetComments()[1]->GetPosition(), 1);
}

TEST(ParserTest, FindElementEnd) {
  struct Case {
    const char* text;
    size_t want;
  } cases[] = {
      {"<a></a>", 7},
      {"<a><b/></a>x", 11},
      {"<a x=\"</a>\"></a>", 16},
      {"<a><!-- </a> --></a>", 20},
      {"<a><![CDATA[</a>]]></a>", 23},
      {"<a><b></a>", std::string_view::npos},
      {"<a/>", 4},  // an item that opens nothing ends at its '>'
  };
  for (const Case& c : cases) EXPECT_EQ(FindElementEnd(c.text), c.want) << c.text;
}

TEST(ParserTest, AddTrimmedContent) {
  XmlElement e(nullptr, "e");
  EXPECT_EQ(AddTrimmedContent(&e, " \t\r\n", 0), 0);
  EXPECT_EQ(AddTrimmedContent(nullptr, "x", 0), 0);
  EXPECT_EQ(AddTrimmedContent(&e, "  a  b \n", 3), 1);
  EXPECT_EQ(e.GetContents()[0]->StoredText(), "a  b");
  EXPECT_EQ(e.GetContents()[0]->GetPosition(), 3);
}

TEST(ParserTest, DeepDocumentLoads) {
  constexpr int kDepth = 1000000;
  std::string text;
  text.reserve(kDepth * 7);
  for (int i = 0; i < kDepth; ++i) text += "<a>";
  text += "x";
  for (int i = 0; i < kDepth; ++i) text += "</a>";
  XmlDocument doc(text, kLoadText);
  EXPECT_EQ(doc.GetStatus(), 1);  // no declaration
  ASSERT_NE(doc.GetRoot(), nullptr);
  EXPECT_EQ(doc.GetRoot()->CountDescendants(-1), kDepth - 1);
  XmlFormat flat;
  flat.indentCount = 0;
  doc.SetFormat(&flat);
  std::string out;
  doc.Save(out, true);
  EXPECT_GT(out.size(), text.size());
  XmlDocument again(out, kLoadText);
  EXPECT_EQ(again.GetRoot()->CountDescendants(-1), kDepth - 1);
}

}  // namespace

// The counts the benchmark reports: a well-formed text is read in one pass, a text with an
// element never closed, by levels; each load adds one to exactly one count.
TEST(ParserTest, LoadsCountHowTheyWereRead) {
  struct Case {
    const char* text;
    bool onePass;
  } cases[] = {
      {"<r a='1' b=\"x>y\"><!-- say \"hi --><?pi x?><k\n/></r>", true},
      {"<!DOCTYPE r [ <!ELEMENT r ANY> ]><r><a/></r>", true},
      {"<r><a>", false},
  };
  auto& counts = xml_detail::g_readCounts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t onePass = counts.onePass.load();
    uint64_t byLevels = counts.byLevels.load();
    XmlDocument doc(c.text, kLoadText);
    EXPECT_EQ(counts.onePass.load() - onePass, c.onePass ? 1u : 0u);
    EXPECT_EQ(counts.byLevels.load() - byLevels, c.onePass ? 0u : 1u);
  }
}
