#include "xml/writer.h"

#include <gtest/gtest.h>

#include "xml/detail/utf16_sink.h"
#include "xml/xml.h"

namespace {

std::string Write(XmlElement* e, int depth = 0, bool withChildren = true, bool storedForm = true) {
  std::string out;
  WriteXmlElement(out, e, depth, withChildren, storedForm, kMemoryText);
  return out;
}

TEST(WriterTest, TheSmallTreeAndItsFile) {
  XmlDocument doc;
  doc.SetHeader(std::make_unique<XmlHeader>(kXmlDefaultDeclaration));
  auto root = std::make_unique<XmlElement>(nullptr, "doc");
  root->AddAttribute("v", "1");
  root->AddComment(" note ", 0);
  XmlElement* item = root->AddNewChild("item");
  item->AddAttribute("id", "0");
  item->AddAttribute("name", "a&b");
  root->AddNewChild("group")->AddNewChild("x");
  doc.SetRoot(std::move(root));
  const std::string want =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n"
      "<doc v=\"1\">\r\n"
      "\t<!-- note -->\r\n"
      "\t<item id=\"0\" name=\"a&amp;b\"/>\r\n"
      "\t<group>\r\n"
      "\t\t<x/>\r\n"
      "\t</group>\r\n"
      "</doc>\r\n";
  std::string text;
  doc.Save(text, true);
  EXPECT_EQ(text, want);
  std::string unescaped;
  doc.Save(unescaped, false);
  EXPECT_NE(unescaped.find("name=\"a&b\""), std::string::npos);
}

TEST(WriterTest, NodeOrderAndPositions) {
  struct Case {
    const char* name;
    void (*build)(XmlElement&);
    bool withChildren;
    const char* want;
  } cases[] = {
      {"empty", [](XmlElement&) {}, true, "<e/>\r\n"},
      {"attributes only",
       [](XmlElement& e) {
         e.AddAttribute("b", "2");
         e.AddAttribute("a", "1");
       },
       true, "<e b=\"2\" a=\"1\"/>\r\n"},
      {"children only, withChildren off", [](XmlElement& e) { e.AddNewChild("c"); }, false,
       "<e/>\r\n"},
      {"comments with children off",
       [](XmlElement& e) {
         e.AddNewChild("c");
         e.AddComment("x", 1);
       },
       false, "<e>\r\n\t<!--x-->\r\n</e>\r\n"},
      {"comment at 2 of 3 children",
       [](XmlElement& e) {
         for (const char* n : {"a", "b", "c"}) e.AddNewChild(n);
         e.AddComment("k", 2);
         e.AddComment("late", 7);
       },
       true, "<e>\r\n\t<a/>\r\n\t<b/>\r\n\t<!--k-->\r\n\t<c/>\r\n\t<!--late-->\r\n</e>\r\n"},
      {"cdata at 0 without contents",
       [](XmlElement& e) {
         e.AddCData("d", 0);
         e.AddNewChild("a");
       },
       true, "<e><![CDATA[d]]><a/></e>\r\n"},
      {"document order in every gap, each item at the end of the gap it names",
       [](XmlElement& e) {
         e.AddCData("D0", 0);
         e.AddContent("T0", 0);
         e.AddComment("C0", 0);
         e.AddNewChild("a");
         e.AddContent("T1", 1);
         e.AddCData("D1", 1);
         e.AddComment("C1", 1);
       },
       true, "<e><![CDATA[D0]]>T0<!--C0--><a/>T1<![CDATA[D1]]><!--C1--></e>\r\n"},
      {"an item added after a later one goes to the gap it names",
       [](XmlElement& e) {
         e.AddNewChild("a");
         e.AddNewChild("b");
         e.AddComment("one", 1);
         e.AddComment("zero", 0);
       },
       true, "<e>\r\n\t<!--zero-->\r\n\t<a/>\r\n\t<!--one-->\r\n\t<b/>\r\n</e>\r\n"},
      {"binary content writes nothing between the tags",
       [](XmlElement& e) {
         auto c = std::make_unique<XmlContent>(&e, 0, "");
         c->SetBinaryMode(true);
         c->SetText("abc");
         e.AddContent(std::move(c), 0);
       },
       true, "<e></e>\r\n"},
  };
  for (const Case& c : cases) {
    XmlElement e(nullptr, "e");
    c.build(e);
    EXPECT_EQ(Write(&e, 0, c.withChildren), c.want) << c.name;
  }
}

TEST(WriterTest, FormatSettings) {
  XmlElement root(nullptr, "r");
  XmlElement* a = root.AddNewChild("a");
  a->AddContent("x", 0);
  XmlFormat noIndent;
  noIndent.contentNoIndent = true;
  root.SetFormat(&noIndent);
  EXPECT_EQ(Write(&root), "<r>\r\n\t<a>x</a>\r\n</r>\r\n");

  XmlElement two(nullptr, "t");
  two.AddNewChild("c");
  two.AddContent("p", 1);
  two.AddContent("q", 1);
  XmlFormat noBreak;
  noBreak.contentNoBreak = true;
  two.SetFormat(&noBreak);
  // An element that holds text is one run whatever the flags say.
  EXPECT_EQ(Write(&two), "<t><c/>pq</t>\r\n");

  XmlElement spaced(nullptr, "s");
  spaced.AddNewChild("c")->AddNewChild("d");
  XmlFormat spaces;
  spaces.indentWithSpaces = true;
  spaces.indentCount = 4;
  spaced.SetFormat(&spaces);
  EXPECT_EQ(Write(&spaced), "<s>\r\n    <c>\r\n        <d/>\r\n    </c>\r\n</s>\r\n");
  XmlFormat none;
  none.indentCount = 0;
  spaced.SetFormat(&none);
  EXPECT_EQ(Write(&spaced), "<s>\r\n<c>\r\n<d/>\r\n</c>\r\n</s>\r\n");
}

TEST(WriterTest, KindsAndHeader) {
  XmlElement e(nullptr, "e");
  std::string utf16;
  WriteXmlElement(utf16, &e, 0, true, true, kFileStreamUtf16);
  EXPECT_EQ(utf16, std::string("<\0e\0/\0>\0\r\0\n\0", 12));

  XmlHeader header("");
  header.AddComment(std::make_unique<XmlComment>(nullptr, 0, "before"), 0);
  header.AddComment(std::make_unique<XmlComment>(nullptr, 1, "after"), 1);
  header.AddComment(std::make_unique<XmlComment>(nullptr, 5, "never"), 5);
  std::string text = "keep";
  e.Export(text, true, true, kMemoryText, &header);
  EXPECT_EQ(text, "keep\r\n<!--before-->\r\n<e/>\r\n<!--after-->\r\n");
}

// Names, values and texts of every length from 0 to 40 bytes, nested 41 deep under TABs and
// under 50 spaces a level (lines of up to some 2,000 bytes of indentation), written into texts
// that already hold something and have more, exactly enough or less room than the output needs:
// the output is always what was there followed by the layout, built here piece by piece.
TEST(WriterTest, EveryPieceLengthDeepIndentationAndAnyRoomInTheSink) {
  constexpr int kLevels = 41;
  constexpr int kChains = 4;
  // No two neighbouring bytes alike, so that a piece copied a byte off shows.
  auto piece = [](int length, int first) {
    std::string text;
    for (int i = 0; i < length; ++i) text += static_cast<char>('a' + (first + i) % 26);
    return text;
  };
  for (const XmlFormat& format : {XmlFormat{}, XmlFormat{true, 50, false, false}}) {
    XmlElement root(nullptr, "r");
    for (int chain = 0; chain < kChains; ++chain) {
      XmlElement* parent = &root;
      for (int k = 0; k < kLevels; ++k) {
        XmlElement* e = parent->AddNewChild(piece(k + 1, chain));
        e->AddAttribute(piece(k % 7 + 1, k), piece(k, chain + 1));
        e->AddComment(piece(k, chain + 2), 0);  // a comment keeps the lines indented
        parent = e;
      }
    }
    root.SetFormat(&format);

    auto indent = [&format](int depth) {
      return std::string(static_cast<size_t>(format.indentCount * depth),
                         format.indentWithSpaces ? ' ' : '\t');
    };
    std::string want = "<r>\r\n";
    for (int chain = 0; chain < kChains; ++chain) {
      for (int k = 0; k < kLevels; ++k) {
        want += indent(k + 1) + "<" + piece(k + 1, chain) + " " + piece(k % 7 + 1, k) + "=\"" +
                piece(k, chain + 1) + "\">\r\n";
        want += indent(k + 2) + "<!--" + piece(k, chain + 2) + "-->\r\n";
      }
      for (int k = kLevels - 1; k >= 0; --k) {
        want += indent(k + 1) + "</" + piece(k + 1, chain) + ">\r\n";
      }
    }
    want += "</r>\r\n";
    ASSERT_GT(want.size(), 4000u);

    const std::string before = "kept";
    for (size_t room : {size_t{0}, before.size() + want.size(), (before.size() + want.size()) / 2,
                        2 * want.size()}) {
      std::string out;
      out.reserve(room);
      out = before;
      WriteXmlElement(out, &root, 0, true, true, kMemoryText);
      EXPECT_EQ(out, before + want) << "indent " << format.indentCount << " room " << room;
    }
    std::string wide = "kept";
    WriteXmlElement(wide, &root, 0, true, true, kFileStreamUtf16);
    std::string wantWide = "kept";
    xml_detail::WriteUtf16(wantWide, want);
    EXPECT_EQ(wide, wantWide) << "indent " << format.indentCount;
  }
}

}  // namespace
