// Base64, the binary tree form, swap files and the tree utilities.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "tests/support/test_support.h"
#include "xml/xml.h"

namespace {

using testing_support::TempDir;

TEST(Base64Test, LineLengthsAndPadding) {
  struct Case {
    size_t bytes;
    size_t length;
    const char* end;
  } cases[] = {{0, 0, ""}, {1, 4, "=="}, {2, 4, "="}, {54, 74, "\r\n"}, {55, 78, "=="}};
  for (const Case& c : cases) {
    std::string in(c.bytes, 'A');
    std::string out = Base64Encode(in.data(), in.size());
    EXPECT_EQ(out.size(), c.length) << c.bytes;
    EXPECT_EQ(out.substr(out.size() - std::strlen(c.end)), c.end) << c.bytes;
    EXPECT_EQ(Base64Decode(out), std::vector<unsigned char>(in.begin(), in.end())) << c.bytes;
  }
  EXPECT_EQ(Base64Encode("Man", 3), "TWFu");
  EXPECT_EQ(Base64Encode("\xFF\xFE", 2), "//4=");
}

TEST(Base64Test, DecoderTolerance) {
  int errors = -1;
  EXPECT_EQ(Base64Decode("TW\r\nFu", &errors), (std::vector<unsigned char>{'M', 'a', 'n'}));
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(Base64Decode("TW Fu", &errors), (std::vector<unsigned char>{'M', 'a', 'n'}));
  EXPECT_EQ(errors, 1);
  // Two padded groups: both give their bytes, the second counts an error.
  EXPECT_EQ(Base64Decode("TQ==TQ==", &errors), (std::vector<unsigned char>{'M', 'M'}));
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(Base64Decode("=AAA", &errors).size(), 0u);
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(Base64Decode("TWF", &errors).size(), 0u);  // an incomplete group gives nothing
}

TEST(BufferTest, ResizeReserve) {
  XmlBuffer b;
  b.Assign("\x01\x02\x03\x04", 4);
  b.Resize(6);
  EXPECT_EQ(std::vector<unsigned char>(b.GetData(), b.GetData() + 6),
            (std::vector<unsigned char>{1, 2, 3, 4, 0, 0}));
  b.Resize(2);
  EXPECT_EQ(b.GetSize(), 2u);
  b.Reserve(1);
  EXPECT_EQ(b.GetSize(), 2u);
  b.Free();
  EXPECT_EQ(b.GetData(), nullptr);
}

TEST(BinaryFormTest, RoundTripKeepsEverything) {
  XmlDocument doc("<?xml version=\"1.0\"?><!--top--><r a=\"x&amp;y\"><c/>t<!--k--><d/>"
                  "<![CDATA[z]]></r><!--after-->",
                  kLoadText);
  XmlElement* r = doc.GetRoot();
  auto binary = std::make_unique<XmlContent>(r, 2, "");
  binary->SetBinaryMode(true);
  binary->SetText(std::string_view("\0\1\2", 3), false, 3);
  r->AddContent(std::move(binary), 2);
  std::vector<unsigned char> form = doc.SaveBinary();
  XmlDocument back;
  ASSERT_TRUE(back.LoadBinary(form.data(), form.size()));
  EXPECT_EQ(back.Compare(doc), 0);
  ASSERT_EQ(back.GetHeader()->GetCommentCount(), 2);
  EXPECT_EQ(back.GetHeader()->GetComments()[1]->GetPosition(), 1);
  EXPECT_EQ(back.GetRoot()->GetContents()[1]->GetPosition(), 2);
  EXPECT_TRUE(back.GetRoot()->GetContents()[1]->IsBinary());
  EXPECT_EQ(back.GetRoot()->GetContents()[1]->Buffer().GetSize(), 3u);
}

TEST(BinaryFormTest, DamagedChunksAreRejected) {
  XmlDocument doc("<r a=\"1\"><c/></r>", kLoadText);
  std::vector<unsigned char> good = doc.SaveBinary();
  auto load = [](std::vector<unsigned char> bytes) {
    XmlDocument d;
    bool ok = d.LoadBinary(bytes.data(), bytes.size());
    return std::make_pair(ok, d.GetRoot() ? d.GetRoot()->GetChildCount() : -1);
  };
  EXPECT_EQ(load(good), std::make_pair(true, 1));
  auto reserved = good;
  reserved[0] = 1;
  EXPECT_FALSE(load(reserved).first);
  auto type = good;
  type[4] = 2;
  EXPECT_FALSE(load(type).first);
  auto shortened = good;
  shortened.pop_back();
  EXPECT_FALSE(load(shortened).first);
  // A root chunk whose length runs past the document: the document reads, the root does not.
  auto rootPastEnd = good;
  size_t root = 16;  // the root element chunk follows the header chunk
  for (size_t i = 16; i + 16 <= good.size(); ++i) {
    if (good[i + 4] == 2 && good[i] == 0 && good[i + 8] == 0) {
      root = i;
      break;
    }
  }
  rootPastEnd[root + 12] = 0xFF;
  auto result = load(rootPastEnd);
  EXPECT_TRUE(result.first);
  EXPECT_EQ(result.second, -1);
  // Every truncation is read without looking past the bytes given.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    EXPECT_FALSE(load(std::vector<unsigned char>(good.begin(), good.begin() + cut)).first);
  }
}

class SwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_old = std::filesystem::current_path();
    std::filesystem::current_path(m_dir.Path());
  }
  void TearDown() override { std::filesystem::current_path(m_old); }
  TempDir m_dir;
  std::filesystem::path m_old;
};

TEST_F(SwapTest, SwapOutThenWriteBringsTheChildBack) {
  XmlDocument doc("<r><a x=\"1\"><b/></a><c><d/><e/></c></r>", kLoadText);
  XmlElement* r = doc.GetRoot();
  std::string before;
  doc.Save(before, true);
  EXPECT_EQ(r->GetChild(1)->SwapFileName(1), "1-1.xmltmp");
  ASSERT_TRUE(r->SwapOutChild(0));
  EXPECT_TRUE(testing_support::Exists("0.xmltmp"));
  EXPECT_EQ(r->GetChild(0), nullptr);
  EXPECT_FALSE(r->IsValid());
  EXPECT_TRUE(r->SwapOutChild(0));  // already out: nothing to do
  std::string after;
  doc.Save(after, true);
  EXPECT_EQ(after, before);
  EXPECT_FALSE(testing_support::Exists("0.xmltmp"));
  EXPECT_TRUE(r->IsValid());
}

TEST_F(SwapTest, ExistingSwapFileIsNeverOverwritten) {
  testing_support::WriteFile("0.xmltmp", "someone else's");
  XmlDocument doc("<r><a/></r>", kLoadText);
  EXPECT_FALSE(doc.GetRoot()->SwapOutChild(0));
  EXPECT_NE(doc.GetRoot()->GetChild(0), nullptr);
  EXPECT_EQ(testing_support::ReadFile("0.xmltmp"), "someone else's");
}

TEST_F(SwapTest, RemovingAnEmptySlotDeletesItsFile) {
  XmlDocument doc("<r><a/><b/></r>", kLoadText);
  ASSERT_TRUE(doc.GetRoot()->SwapOutChild(1));
  EXPECT_EQ(doc.GetRoot()->RemoveChild(1), 1);
  EXPECT_FALSE(testing_support::Exists("1.xmltmp"));
  ASSERT_TRUE(doc.GetRoot()->SwapOutChild(0));
  doc.GetRoot()->ClearChildren();
  EXPECT_FALSE(testing_support::Exists("0.xmltmp"));
}

TEST(UtilitiesTest, CompareSortMerge) {
  XmlDocument a("<r><x v=\"1\"/></r>", kLoadText);
  XmlDocument b("<r><x v=\"10\"/></r>", kLoadText);
  EXPECT_EQ(a.GetRoot()->Compare(*b.GetRoot()), 1);
  EXPECT_EQ(a.GetRoot()->Compare(*a.GetRoot()), 0);

  XmlDocument s("<r b=\"\" A=\"\"><b/><C/><a/></r>", kLoadText);
  s.GetRoot()->SortChildren();
  s.GetRoot()->SortAttributes();
  EXPECT_EQ(s.GetRoot()->GetChild(0)->GetName(), "a");
  EXPECT_EQ(s.GetRoot()->GetChild(2)->GetName(), "C");
  EXPECT_EQ(s.GetRoot()->GetAttribute(0)->GetName(), "A");

  XmlDocument target("<r k=\"old\"><c a=\"1\"/></r>", kLoadText);
  XmlDocument other("<r k=\"new\" n=\"2\"><c a=\"9\" b=\"3\"/><d/></r>", kLoadText);
  target.GetRoot()->Merge(*other.GetRoot(), false);
  EXPECT_EQ(target.GetRoot()->FindAttribute("k")->GetValue(), "old");
  EXPECT_EQ(target.GetRoot()->FindAttribute("n")->GetValue(), "2");
  EXPECT_EQ(target.GetRoot()->GetChild(0)->FindAttribute("a")->GetValue(), "1");
  EXPECT_EQ(target.GetRoot()->GetChild(0)->FindAttribute("b")->GetValue(), "3");
  EXPECT_EQ(target.GetRoot()->GetChildCount(), 2);
  target.GetRoot()->Merge(*other.GetRoot(), true);
  EXPECT_EQ(target.GetRoot()->FindAttribute("k")->GetValue(), "new");
  EXPECT_EQ(target.GetRoot()->GetChild(0)->FindAttribute("a")->GetValue(), "9");
}

TEST(UtilitiesTest, PathsAndPathAddressedAttributes) {
  XmlDocument doc("<r><a><b v=\"x&amp;y\"/></a></r>", kLoadText);
  XmlElement* b = doc.GetRoot()->GetChild(0)->GetChild(0);
  EXPECT_EQ(b->GetPath(), "a\\b");
  EXPECT_EQ(doc.GetRoot()->GetPath(), "");
  EXPECT_EQ(doc.GetRoot()->FindElementByPath("a\\b"), b);
  EXPECT_EQ(doc.GetRoot()->FindElementByPath(""), doc.GetRoot());
  EXPECT_EQ(doc.GetRoot()->FindElementByPath("a\\z"), nullptr);
  std::string value;
  EXPECT_EQ(doc.GetAttributeByPath("a\\b", "v", &value), 3);
  EXPECT_EQ(value, "x&y");
  EXPECT_EQ(doc.GetAttributeByPath("a\\q", "v", &value), 0);
  doc.SetAttributeByPath("p\\q", "n", "1");
  EXPECT_EQ(doc.GetAttributeByPath("p\\q", "n", &value), 1);
  doc.SetAttributeByPath("p\\q", "n", nullptr);
  EXPECT_EQ(doc.GetAttributeByPath("p\\q", "n", &value), 0);
  doc.SetAttributeByPath("p\\q", nullptr, nullptr);
  EXPECT_EQ(doc.GetRoot()->FindElementByPath("p\\q"), nullptr);
  EXPECT_NE(doc.GetRoot()->FindElementByPath("p"), nullptr);
}

TEST(UtilitiesTest, MatchWildcard) {
  struct Case {
    const char* text;
    const char* pattern;
    bool exact;
    bool match;
  } cases[] = {
      {"Conds", "c*s", false, true},  {"Conds", "C?nds", true, true},
      {"Conds", "conds", true, false}, {"anything", "*", true, true},
      {"", "*", false, true},          {"ab", "a", false, false},
      {"a", "ab", false, false},       {"abcabc", "*b*c", false, true},
      {"Conds", "*x", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchWildcard(c.text, c.pattern, c.exact) == 1, c.match)
        << c.text << " " << c.pattern;
  }
}

TEST(UtilitiesTest, Query) {
  XmlDocument doc("<r><a Count=\"3\" n=\"Conds\"/><b Count=\"1\"/><c Count=\"x\"/><d/>"
                  "<e Count=\"05\">text</e></r>",
                  kLoadText);
  std::vector<XmlElement*> out;
  EXPECT_EQ(doc.GetRoot()->Query("Count >= 3", &out, -1), 2);
  EXPECT_EQ(out[0]->GetName(), "a");
  EXPECT_EQ(out[1]->GetName(), "e");
  EXPECT_EQ(doc.GetRoot()->Query("n == \"c*s\"", nullptr, -1), 1);
  EXPECT_EQ(doc.GetRoot()->Query("n != \"c*s\"", nullptr, -1), 4);
  EXPECT_EQ(doc.GetRoot()->Query("? == \"?\" Count < 2", nullptr, -1), 1);
  EXPECT_EQ(doc.GetRoot()->Query("~0 == \"text\"", nullptr, -1), 1);
  EXPECT_EQ(doc.GetRoot()->Query("everything", nullptr, -1), 5);
  EXPECT_EQ(doc.Query("", "Count > 0", nullptr, -1), 3);
  std::string longKey(1000, 'k');
  EXPECT_EQ(doc.GetRoot()->Query(longKey + " == \"" + std::string(2000, '*') + "\"", nullptr, -1),
            5);
}

}  // namespace
