// Base64, the binary tree form, swap files and the tree utilities.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "tests/support/testing_support.h"
#include "xml/detail/wildcard.h"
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

TEST(BufferTest, ZeroClearsEveryByteAndKeepsTheSize) {
  XmlBuffer b;
  b.Assign("\x01\x02\x03", 3);
  b.Zero();
  EXPECT_EQ(std::vector<unsigned char>(b.GetData(), b.GetData() + b.GetSize()),
            (std::vector<unsigned char>{0, 0, 0}));
  XmlBuffer empty;
  empty.Zero();
  EXPECT_EQ(empty.GetSize(), 0u);
  EXPECT_EQ(empty.GetData(), nullptr);
}

TEST(BinaryFormTest, RoundTripKeepsEverything) {
  XmlDocument doc(
      "<?xml version=\"1.0\"?><!--top--><r a=\"x&amp;y\"><c/>t<!--k--><d/>"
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

// A swapped-out child survives every operation that moves the slots around it, or its
// ancestors' slots, and no swap file is left behind once the tree is written out.
TEST_F(SwapTest, SwappedOutChildSurvivesSlotMoves) {
  struct Case {
    const char* name;
    std::function<void(XmlElement* r)> change;
    std::string want;  // the tree afterwards, written without header
  };
  const std::string kText = "<r><p><a/><b x=\"1\"/><c/></p><q/></r>";
  // Each case first swaps out child 1 of p (<b x="1"/>).
  const Case cases[] = {
      {"remove before", [](XmlElement* r) { r->GetChild(0)->RemoveChild(0); },
       "<r><p><b x=\"1\"/><c/></p><q/></r>"},
      {"insert before",
       [](XmlElement* r) {
         r->GetChild(0)->InsertChild(0, std::make_unique<XmlElement>(nullptr, "n"));
       },
       "<r><p><n/><a/><b x=\"1\"/><c/></p><q/></r>"},
      {"move it", [](XmlElement* r) { r->GetChild(0)->MoveChild(1, 2); },
       "<r><p><a/><c/><b x=\"1\"/></p><q/></r>"},
      {"move another over it", [](XmlElement* r) { r->GetChild(0)->MoveChild(2, 0); },
       "<r><p><c/><a/><b x=\"1\"/></p><q/></r>"},
      {"detach before",
       [](XmlElement* r) {
         std::unique_ptr<XmlElement> out;
         r->GetChild(0)->DetachChild(0, &out);
       },
       "<r><p><b x=\"1\"/><c/></p><q/></r>"},
      {"replace before",
       [](XmlElement* r) {
         r->GetChild(0)->ReplaceChild(0, std::make_unique<XmlElement>(nullptr, "n"));
       },
       "<r><p><n/><b x=\"1\"/><c/></p><q/></r>"},
      {"sort", [](XmlElement* r) { r->GetChild(0)->SortChildren(nullptr); },
       "<r><p><a/><c/><b x=\"1\"/></p><q/></r>"},
      {"the parent's slot moves", [](XmlElement* r) { r->MoveChild(0, 1); },
       "<r><q/><p><a/><b x=\"1\"/><c/></p></r>"},
      {"an uncle inserted before the parent",
       [](XmlElement* r) { r->InsertChild(0, std::make_unique<XmlElement>(nullptr, "u")); },
       "<r><u/><p><a/><b x=\"1\"/><c/></p><q/></r>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlDocument doc(kText, kLoadText);
    ASSERT_TRUE(doc.GetRoot()->GetChild(0)->SwapOutChild(1));
    c.change(doc.GetRoot());
    XmlDocument want(c.want, kLoadText);
    std::string got, expected;
    doc.GetRoot()->Export(got, true, true, kMemoryText);
    want.GetRoot()->Export(expected, true, true, kMemoryText);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                            std::filesystem::directory_iterator()),
              0);
  }
  // A slot freed by a move can be swapped out again; destroying a tree removes its files.
  {
    XmlDocument doc("<r><a/><b/></r>", kLoadText);
    ASSERT_TRUE(doc.GetRoot()->SwapOutChild(1));
    doc.GetRoot()->RemoveChild(0);
    doc.GetRoot()->AddNewChild("c");
    EXPECT_TRUE(testing_support::Exists("1.xmltmp"));
    EXPECT_EQ(doc.GetRoot()->SwapFileName(0), "1.xmltmp");
  }
  EXPECT_FALSE(testing_support::Exists("1.xmltmp"));
}

// Deleting the file of one empty slot leaves every other empty slot with its own file: each
// comes back as the child that was swapped out of it, and no file is left behind.
TEST_F(SwapTest, DeletingOneSwapFileKeepsTheOthersInTheirSlots) {
  for (int32_t deleted = 0; deleted < 3; ++deleted) {
    SCOPED_TRACE(deleted);
    {
      XmlDocument doc("<r><a/><b/><c/><d/></r>", kLoadText);
      XmlElement* r = doc.GetRoot();
      for (int32_t i = 0; i < 3; ++i) ASSERT_TRUE(r->SwapOutChild(i));
      const std::string deletedFile = r->SwapFileName(deleted);
      EXPECT_TRUE(r->DeleteSwapFile(deleted));
      EXPECT_FALSE(testing_support::Exists(deletedFile));
      EXPECT_FALSE(r->DeleteSwapFile(deleted));  // nothing left to delete
      EXPECT_FALSE(r->SwapInChild(deleted));
      EXPECT_EQ(r->GetChild(deleted), nullptr);
      const char* names[] = {"a", "b", "c"};
      for (int32_t i = 0; i < 3; ++i) {
        if (i == deleted) continue;
        EXPECT_TRUE(testing_support::Exists(r->SwapFileName(i))) << i;
        ASSERT_TRUE(r->SwapInChild(i)) << i;
        EXPECT_EQ(r->GetChild(i)->GetName(), names[i]) << i;
      }
      EXPECT_EQ(r->GetChild(3)->GetName(), "d");
      // The slot without a file goes like any empty slot.
      EXPECT_EQ(r->RemoveChild(deleted), 3);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                            std::filesystem::directory_iterator()),
              0);
  }
}

// A borrowed child is never destroyed by its borrower, swapped out or not.
TEST_F(SwapTest, SwappingOutABorrowedChildLeavesTheLenderWhole) {
  XmlDocument lenderDoc("<lender/>", kLoadText);
  XmlElement* lent = lenderDoc.GetRoot()->AddNewChild("b v=\"1\"");
  XmlDocument borrowerDoc("<borrower/>", kLoadText);
  XmlElement* borrower = borrowerDoc.GetRoot();
  borrower->AddBorrowedChild(lent, -1);
  ASSERT_TRUE(borrower->SwapOutChild(0));
  EXPECT_EQ(lenderDoc.GetRoot()->GetChild(0), lent);
  EXPECT_EQ(lent->FindAttribute("v")->GetValue(), "1");
  ASSERT_TRUE(borrower->SwapInChild(0));
  XmlElement* back = borrower->GetChild(0);
  ASSERT_NE(back, nullptr);
  EXPECT_NE(back, lent);  // the borrower's own copy now
  EXPECT_EQ(back->Compare(*lent), 0);
  EXPECT_EQ(borrower->ReleaseBorrowedChildren(), 0);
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
      {"Conds", "c*s", false, true},   {"Conds", "C?nds", true, true},
      {"Conds", "conds", true, false}, {"anything", "*", true, true},
      {"", "*", false, true},          {"ab", "a", false, false},
      {"a", "ab", false, false},       {"abcabc", "*b*c", false, true},
      {"Conds", "*x", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xml_detail::MatchWildcard(c.text, c.pattern, c.exact) == 1, c.match)
        << c.text << " " << c.pattern;
  }
}

TEST(UtilitiesTest, Query) {
  XmlDocument doc(
      "<r><a Count=\"3\" n=\"Conds\"/><b Count=\"1\"/><c Count=\"x\"/><d/>"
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
