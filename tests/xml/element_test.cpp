#include <gtest/gtest.h>

#include "xml/xml.h"

namespace {

TEST(ElementTest, SetFromTagReadsNameAndAttributes) {
  struct Case {
    const char* tag;
    const char* name;
    std::vector<std::pair<std::string, std::string>> attributes;
  } cases[] = {
      {"", "", {}},
      {"QORResources", "QORResources", {}},
      {"<root />", "root", {}},
      {"<Conds Version=\"2\">", "Conds", {{"Version", "2"}}},
      {"Conds", "Conds", {}},
      {"<a x='1'/>", "a", {{"x", "1"}}},  // apostrophes delimit too
      {"<a x='say \"hi\"' y=\"it's\"/>", "a", {{"x", "say &quot;hi&quot;"}, {"y", "it's"}}},
      {"<a x = \"1\" y=\"a&amp;b\"/>", "a", {{"x", "1"}, {"y", "a&amp;b"}}},
      {"<a\nb=\"1\">", "a", {{"b", "1"}}},  // a line break ends the name
      {"<a\tb\r\n=\n\"1\"\r\n/>", "a", {{"b", "1"}}},  // and may stand around '='

      {"<a<b c=\"1\"", "ab", {{"c", "1"}}},      // every '<' is dropped
      {"a&b", "a&amp;b", {}},                    // the name is stored escaped
      {"<a x=\"1\" y>", "a", {{"x", "1"}}},      // no '=': reading stops
      {"<a x=junk\"v\">", "a", {{"x", "v"}}},    // text before the quote is ignored
      {"<a x=\"unterminated>", "a", {}},
  };
  for (const Case& c : cases) {
    XmlElement e(nullptr, c.tag);
    EXPECT_EQ(e.StoredName(), c.name) << c.tag;
    ASSERT_EQ(e.GetAttributeCount(), static_cast<int32_t>(c.attributes.size())) << c.tag;
    for (size_t i = 0; i < c.attributes.size(); ++i) {
      EXPECT_EQ(e.GetAttribute(static_cast<int32_t>(i))->StoredName(), c.attributes[i].first);
      EXPECT_EQ(e.GetAttribute(static_cast<int32_t>(i))->StoredValue(), c.attributes[i].second);
    }
  }
  XmlElement verbatim(nullptr, "<a b=\"c\">", true);
  EXPECT_EQ(verbatim.StoredName(), "<a b=\"c\">");
  EXPECT_EQ(verbatim.GetAttributeCount(), 0);
}

TEST(ElementTest, FindChildAndAttributeWithCreate) {
  XmlElement root(nullptr, "r");
  XmlElement* a = root.FindChild("a b", true);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetName(), "a");
  EXPECT_EQ(a->GetParent(), &root);
  EXPECT_EQ(root.FindChild("a b"), nullptr);
  EXPECT_EQ(root.FindChild("a"), a);

  EXPECT_EQ(root.FindAttribute("x  ", true, "1"), nullptr);  // created as "x", then not found
  ASSERT_EQ(root.GetAttributeCount(), 1);
  EXPECT_EQ(root.GetAttribute(0)->GetName(), "x");
  EXPECT_EQ(root.FindAttribute("x")->GetValue(), "1");

  // Look-ups compare unescaped names.
  root.AddChild(std::make_unique<XmlElement>(nullptr, "p&q"));
  EXPECT_EQ(root.FindChildIndex("p&q"), 1);
  EXPECT_EQ(root.FindChildIndex("p&amp;q"), -1);
}

TEST(ElementTest, AttributeStoredForms) {
  XmlAttribute a("n", "a<b&c");
  EXPECT_EQ(a.StoredValue(), "a&lt;b&amp;c");
  EXPECT_EQ(a.GetValue(), "a<b&c");
  EXPECT_EQ(a.GetValue(true), "a&lt;b&amp;c");
  a.SetValue("A&#66;");
  EXPECT_EQ(a.StoredValue(), "A&#66;");
  EXPECT_EQ(a.GetValue(), "AB");
  a.SetValue("raw &amp;", true);
  EXPECT_EQ(a.GetValue(), "raw &");
  a.SetName(u"w\u00e9  ");
  EXPECT_EQ(a.GetName(), "w\xC3\xA9");
}

TEST(ElementTest, ListGrowthNumbers) {
  XmlElement e(nullptr, "e");
  EXPECT_EQ(e.ChildCapacity(), 20u);
  for (int i = 0; i < 20; ++i) e.AddNewChild("c");
  EXPECT_EQ(e.ChildCapacity(), 20u);
  e.AddNewChild("c");
  EXPECT_EQ(e.ChildCapacity(), 40u);
  for (int i = 0; i < 4; ++i) e.AddContent("x", 0);
  EXPECT_EQ(e.ContentCapacity(), 4u);
  e.AddContent("x", 0);
  EXPECT_EQ(e.ContentCapacity(), 8u);
  for (int i = 0; i < 11; ++i) e.AddComment("c", 0);
  EXPECT_EQ(e.CommentCapacity(), 20u);
}

TEST(ElementTest, ChildListOperations) {
  XmlElement r(nullptr, "r");
  for (const char* n : {"a", "b", "c"}) r.AddNewChild(n);
  EXPECT_EQ(r.RemoveChild(7), 3);
  EXPECT_EQ(r.RemoveChild(-1), 3);

  XmlElement* moved = r.MoveChild(0, 2);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->GetName(), "a");
  EXPECT_EQ(r.GetChild(0)->GetName(), "b");
  EXPECT_EQ(r.GetChild(2)->GetName(), "a");
  EXPECT_EQ(r.MoveChild(0, 3), nullptr);

  std::unique_ptr<XmlElement> out;
  EXPECT_EQ(r.DetachChild(0, &out), 2);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->GetName(), "b");
  EXPECT_EQ(r.DetachChild(5, &out), 2);
  EXPECT_FALSE(out);

  std::unique_ptr<XmlElement> old;
  EXPECT_TRUE(r.ReplaceChild(0, std::make_unique<XmlElement>(nullptr, "z"), &old));
  EXPECT_EQ(old->GetName(), "c");
  EXPECT_EQ(r.GetChild(0)->GetName(), "z");
  EXPECT_EQ(r.GetChild(0)->GetParent(), &r);
  EXPECT_FALSE(r.ReplaceChild(9, std::make_unique<XmlElement>(nullptr, "y")));

  XmlElement* inserted = r.InsertChild(1, std::make_unique<XmlElement>(nullptr, "i"));
  EXPECT_EQ(r.IndexOfChild(inserted), 1);
  // By identity: a child is found, an element of the same name elsewhere and a grandchild not.
  EXPECT_EQ(r.ContainsChild(inserted), inserted);
  XmlElement sameName(nullptr, "i");
  EXPECT_EQ(r.ContainsChild(&sameName), nullptr);
  EXPECT_EQ(r.ContainsChild(inserted->AddNewChild("g")), nullptr);
  EXPECT_EQ(r.ContainsChild(nullptr), nullptr);
  EXPECT_EQ(r.RemoveChild(inserted), 2);
  EXPECT_EQ(r.RemoveChild(old.get()), -1);
}

// Every call that hands a child out leaves it without a parent, so that it outlives the
// element it came from: its path, depth and index path read nothing of the old parent.
TEST(ElementTest, AHandedOutChildHasNoParent) {
  struct Case {
    const char* name;
    std::unique_ptr<XmlElement> (*handOut)(XmlElement& parent);
  };
  const Case cases[] = {
      {"DetachChild",
       [](XmlElement& p) {
         std::unique_ptr<XmlElement> out;
         p.DetachChild(1, &out);
         return out;
       }},
      {"ReplaceChild",
       [](XmlElement& p) {
         std::unique_ptr<XmlElement> old;
         p.ReplaceChild(1, std::make_unique<XmlElement>(nullptr, "n"), &old);
         return old;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto top = std::make_unique<XmlElement>(nullptr, "top");
    XmlElement* parent = top->AddNewChild("p");
    parent->AddNewChild("a");
    parent->AddNewChild("b")->AddNewChild("leaf");
    std::unique_ptr<XmlElement> out = c.handOut(*parent);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetName(), "b");
    EXPECT_EQ(out->GetParent(), nullptr);
    top.reset();  // the old parent and its parent are gone
    EXPECT_EQ(out->GetPath(), "");
    EXPECT_EQ(out->GetDepth(), std::make_pair(0, out.get()));
    EXPECT_EQ(out->GetChild(0)->GetPath(), "leaf");
    EXPECT_EQ(out->GetChild(0)->SwapFileName(0), "0-0.xmltmp");
  }
  XmlDocument doc("<r><a/></r>", kLoadText);
  std::unique_ptr<XmlElement> root = doc.DetachRoot();
  EXPECT_EQ(root->GetParent(), nullptr);
  EXPECT_EQ(root->GetChild(0)->GetPath(), "a");
}

TEST(ElementTest, ContentsAndPositions) {
  XmlElement e(nullptr, "e");
  e.AddContent("a<b", 0);
  EXPECT_EQ(e.GetContents()[0]->StoredText(), "a&lt;b");
  EXPECT_EQ(e.GetContents()[0]->GetText(), "a<b");
  const char bytes[] = {1, 2, 3};
  e.AddContent(std::string_view(bytes, 3), 2, 3);
  EXPECT_EQ(e.GetContents()[1]->StoredText(), "AQID");
  std::vector<unsigned char> decoded;
  EXPECT_TRUE(e.GetContents()[1]->GetBinary(decoded));
  EXPECT_EQ(decoded, (std::vector<unsigned char>{1, 2, 3}));
  EXPECT_EQ(e.GetContents()[1]->GetPosition(), 2);
  EXPECT_EQ(e.RemoveContent(5), 2);
  EXPECT_EQ(e.RemoveContent(0), 1);

  e.AddCData("x", 0);
  e.AddCData("y", 1);
  EXPECT_EQ(e.RemoveCData(2), 2);  // at or beyond the count, or negative: unchanged
  EXPECT_EQ(e.RemoveCData(-1), 2);
  EXPECT_EQ(e.RemoveCData(0), 1);
  EXPECT_EQ(e.GetCDatas()[0]->GetText(), "y");
}

// A binary length beyond the text given reads only the text's own bytes (AddressSanitizer
// would see a read past its end otherwise).
TEST(ElementTest, BinaryLengthNeverReadsPastTheText) {
  struct Case {
    bool binaryMode;
    size_t length;
    std::vector<unsigned char> want;
  } cases[] = {
      {false, 2, {1, 2}}, {false, 3, {1, 2, 3}},   {false, 4096, {1, 2, 3}},
      {true, 2, {1, 2}},  {true, 4096, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // A heap copy of exactly three bytes, so that a read past it is a heap overflow.
    std::unique_ptr<char[]> bytes(new char[3]{1, 2, 3});
    XmlContent content(nullptr, 0, std::string_view());
    content.SetBinaryMode(c.binaryMode);
    content.SetText(std::string_view(bytes.get(), 3), false, c.length);
    std::vector<unsigned char> got;
    if (c.binaryMode) {
      const XmlBuffer& buffer = content.Buffer();
      got.assign(buffer.GetData(), buffer.GetData() + buffer.GetSize());
    } else {
      EXPECT_TRUE(content.GetBinary(got));
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(DocumentTest, DetachRootAndClose) {
  XmlDocument doc("<r><a/></r>", kLoadText);
  std::unique_ptr<XmlElement> root = doc.DetachRoot();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->GetChildCount(), 1);
  EXPECT_EQ(doc.GetRoot()->GetName(), "root");
  doc.Close();
  EXPECT_EQ(doc.GetRoot(), nullptr);
  EXPECT_EQ(doc.GetHeader(), nullptr);
}

}  // namespace
