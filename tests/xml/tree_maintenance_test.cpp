#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "xml/xml.h"

namespace {

std::unique_ptr<XmlElement> Chain(int depth) {
  auto root = std::make_unique<XmlElement>(nullptr, "n");
  XmlElement* e = root.get();
  for (int i = 1; i < depth; ++i) e = e->AddNewChild("n");
  return root;
}

std::string Text(XmlElement* e) {
  std::string out;
  e->Export(out, true, true, kMemoryText);
  return out;
}

TEST(TreeMaintenanceTest, CloneKeepsOrderOfEverything) {
  XmlDocument doc(
      "<r a=\"1\" b=\"x&amp;y\"><!--c0-->t0<c/><![CDATA[d1]]>t1<!--c1--><d><e/></d></r>",
      kLoadText);
  XmlElement* r = doc.GetRoot();
  std::unique_ptr<XmlElement> copy = r->Clone();
  EXPECT_EQ(copy->Compare(*r), 0);
  EXPECT_EQ(Text(copy.get()), Text(r));
  EXPECT_EQ(copy->GetAttribute(1)->StoredValue(), "x&amp;y");
  EXPECT_EQ(copy->GetParent(), nullptr);
  EXPECT_EQ(copy->GetChild(1)->GetParent(), copy.get());
}

TEST(TreeMaintenanceTest, RemoveChildOnBorrowedChildLeavesItAlive) {
  XmlElement owner(nullptr, "owner");
  XmlElement* lent = owner.AddNewChild("lent");
  XmlElement borrower(nullptr, "b");
  EXPECT_EQ(borrower.AddBorrowedChild(lent, 0), 1);
  EXPECT_EQ(borrower.GetChild(0), lent);
  EXPECT_EQ(borrower.RemoveChild(0), 0);
  EXPECT_EQ(lent->GetName(), "lent");  // still alive, still owner's
  EXPECT_EQ(borrower.ReleaseBorrowedChildren(), 0);

  borrower.AddBorrowedChild(lent, 0);
  borrower.AddNewChild("own");
  EXPECT_EQ(borrower.ReleaseBorrowedChildren(), 1);
  EXPECT_EQ(borrower.GetChildCount(), 1);
  // Destroying the borrower never destroys a lent child.
  {
    XmlElement temporary(nullptr, "t");
    temporary.AddBorrowedChild(lent, 5);
  }
  EXPECT_EQ(owner.GetChild(0)->GetName(), "lent");
  // The table starts with one entry and grows by five.
  XmlElement many(nullptr, "m");
  many.AddBorrowedChild(lent, 0);
  EXPECT_EQ(many.BorrowedCapacity(), 1u);
  many.AddBorrowedChild(lent, 0);
  EXPECT_EQ(many.BorrowedCapacity(), 6u);
  EXPECT_EQ(many.ReleaseBorrowedChildren(), 2);
}

TEST(TreeMaintenanceTest, SetFormatClampsEverywhere) {
  auto root = Chain(3);
  XmlFormat format;
  format.indentCount = 80;
  EXPECT_EQ(root->SetFormat(&format), 1);
  EXPECT_EQ(root->GetFormat().indentCount, 50);
  EXPECT_EQ(root->GetChild(0)->GetChild(0)->GetFormat().indentCount, 50);
}

TEST(TreeMaintenanceTest, SetFormatBackToTheDefaultAndOnlyBelow) {
  auto root = Chain(3);
  XmlElement* middle = root->GetChild(0);
  XmlFormat spaces;
  spaces.indentWithSpaces = true;
  spaces.indentCount = 3;
  spaces.contentNoBreak = true;
  middle->SetFormat(&spaces);
  EXPECT_FALSE(root->GetFormat().indentWithSpaces);  // above the element: untouched
  EXPECT_EQ(middle->GetChild(0)->GetFormat().indentCount, 3);
  EXPECT_TRUE(middle->GetChild(0)->GetFormat().contentNoBreak);

  const XmlFormat standard;
  root->SetFormat(&standard);  // over elements with settings and elements without
  for (const XmlElement* e : {root.get(), middle, middle->GetChild(0)}) {
    EXPECT_FALSE(e->GetFormat().indentWithSpaces);
    EXPECT_EQ(e->GetFormat().indentCount, 1);
    EXPECT_FALSE(e->GetFormat().contentNoBreak);
  }
  root->SetFormat(nullptr);  // no format: clamps only
  EXPECT_EQ(middle->GetFormat().indentCount, 1);
}

TEST(TreeMaintenanceTest, CompactAndEstimate) {
  XmlElement e(nullptr, "ab");
  EXPECT_EQ(e.EstimateSize(), 112u + 2 + 4u * (20 + 20 + 10 + 4 + 10));
  e.Compact();
  EXPECT_EQ(e.CommentCapacity(), 1u);
  EXPECT_EQ(e.ContentCapacity(), 4u);  // contents and CDATA keep theirs
  e.AddAttribute("k", "v&");
  e.AddComment("note", 0);
  e.AddContent("xyz", 0);
  uint64_t expect = 112 + 2 + (1 + 6 + 16) + (4 + 12) + (3 + 40) + 4u * (1 + 1 + 1 + 4 + 10);
  EXPECT_EQ(e.EstimateSize(), expect);

  XmlHeader header(kXmlDefaultDeclaration);
  EXPECT_EQ(header.EstimateSize(), 16u + std::string(kXmlDefaultDeclaration).size() + 20);
}

// Compacting a loaded tree and one built by calls takes no memory: the heap afterwards is no
// larger than before (a record made per element would add megabytes here).
TEST(TreeMaintenanceTest, CompactNeverGrowsTheHeap) {
  // Every element with three comments: a comment list made by a load has room to spare.
  auto withComments = [](int elements) {
    std::string text = testing_support::ElementsDocument(elements);
    for (size_t at = 0; (at = text.find("<f/>", at)) != std::string::npos; at += 4) {
      text.insert(at, "<!--1--><!--2--><!--3-->");
      at += 24;
    }
    return text;
  };
  const std::string text = withComments(20000);
  {
    // The pools a process makes once, on first use, are no part of the tree.
    XmlDocument warm(withComments(10), kLoadText);
    warm.GetRoot()->Clone()->Compact();
    warm.GetRoot()->Compact();
  }
  for (bool loaded : {true, false}) {
    SCOPED_TRACE(loaded ? "loaded" : "built by calls");
    XmlDocument doc(text, kLoadText);
    std::unique_ptr<XmlElement> built;
    if (!loaded) built = doc.GetRoot()->Clone();
    XmlElement* tree = loaded ? doc.GetRoot() : built.get();
    tree->AddComment("one", 0);
    // A walk's work list comes and goes once first: the pieces the allocator keeps in its
    // per-thread cache count as in use, the same before and after.
    (void)tree->EstimateSize();
    const size_t before = testing_support::HeapInUse();
    tree->Compact();
    doc.GetHeader()->Compact();
    EXPECT_LE(testing_support::HeapInUse(), before);
    EXPECT_EQ(tree->GetChild(7)->ChildCapacity(), 1u);
    EXPECT_EQ(tree->GetChild(7)->AttributeCapacity(), 2u);
    EXPECT_EQ(tree->GetChild(7)->CommentCapacity(), 3u);
    EXPECT_EQ(tree->GetChild(7)->GetChild(0)->CommentCapacity(), 1u);
    EXPECT_EQ(tree->ChildCapacity(), 20000u);
    EXPECT_EQ(tree->CommentCapacity(), 1u);
  }
}

// After Compact every list grows from its compacted capacity by its step, whether it holds a
// block of its own or not.
TEST(TreeMaintenanceTest, CompactedListsGrowByTheirSteps) {
  struct Case {
    int children;
    std::vector<uint32_t> capacities;  // after Compact, then after each of three more children
  } cases[] = {
      {0, {1, 1, 21, 21}},
      {1, {1, 21, 21, 21}},
      {2, {2, 22, 22, 22}},
      {25, {25, 45, 45, 45}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.children);
    XmlElement e(nullptr, "e");
    for (int i = 0; i < c.children; ++i) e.AddNewChild("c");
    e.Compact();
    std::vector<uint32_t> got{e.ChildCapacity()};
    for (int i = 0; i < 3; ++i) {
      if (i == 1) e.InsertChild(0, std::make_unique<XmlElement>(nullptr, "i"));
      else e.AddNewChild("n");
      got.push_back(e.ChildCapacity());
    }
    EXPECT_EQ(got, c.capacities);
    EXPECT_EQ(e.GetChildCount(), c.children + 3);
    EXPECT_EQ(e.AttributeCapacity(), 1u);
    e.AddAttribute("a", "1");
    EXPECT_EQ(e.AttributeCapacity(), 1u);
    e.AddAttribute("b", "2");
    EXPECT_EQ(e.AttributeCapacity(), 21u);
    EXPECT_EQ(e.GetAttribute(1)->GetValue(), "2");
  }
  XmlHeader header(kXmlDefaultDeclaration);
  header.Compact();
  EXPECT_EQ(header.CommentCapacity(), 1u);
  header.AddComment(std::make_unique<XmlComment>(nullptr, 0, "a"), 0);
  header.AddComment(std::make_unique<XmlComment>(nullptr, 0, "b"), 0);
  EXPECT_EQ(header.CommentCapacity(), 11u);
}

TEST(TreeMaintenanceTest, DeleteMarksSweepTwoGenerations) {
  XmlDocument doc("<r><a><b><c/></b></a><x/></r>", kLoadText);
  XmlElement* r = doc.GetRoot();
  r->GetChild(1)->SetDeleteMark(true);                            // x
  r->GetChild(0)->GetChild(0)->SetDeleteMark(true);               // b
  r->GetChild(0)->GetChild(0)->GetChild(0)->SetDeleteMark(true);  // c, three levels down
  r->AddAttribute("gone", "1");
  r->GetAttribute(0)->SetDeleteMark(true);
  EXPECT_EQ(doc.RemoveMarked(), 3);
  EXPECT_EQ(r->GetChildCount(), 1);
  EXPECT_EQ(r->GetChild(0)->GetChildCount(), 0);
  EXPECT_EQ(r->GetAttributeCount(), 0);
}

TEST(TreeMaintenanceTest, DescendantWalks) {
  XmlDocument doc("<r><a><b/><c/></a><d/></r>", kLoadText);
  XmlElement* r = doc.GetRoot();
  EXPECT_EQ(r->CountDescendants(0), 2);
  EXPECT_EQ(r->CountDescendants(1), 4);
  EXPECT_EQ(r->CountDescendants(-1), 4);
  std::vector<XmlElement*> out;
  EXPECT_EQ(r->CollectDescendants(out, 0), 0);
  EXPECT_EQ(r->CollectDescendants(out, 1), 2);
  EXPECT_EQ(out[0]->GetName(), "a");
  out.clear();
  EXPECT_EQ(r->CollectDescendants(out, -1), 4);
  std::vector<std::string> names;
  for (XmlElement* e : out) names.push_back(e->GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"b", "c", "a", "d"}));
  auto [depth, top] = r->GetChild(0)->GetChild(1)->GetDepth();
  EXPECT_EQ(depth, 2);
  EXPECT_EQ(top, r);
}

TEST(TreeMaintenanceTest, DeepChainWorksWithoutRecursion) {
  constexpr int kDepth = 100000;
  auto root = Chain(kDepth);
  EXPECT_EQ(root->CountDescendants(-1), kDepth - 1);
  std::vector<XmlElement*> all;
  EXPECT_EQ(root->CollectDescendants(all, -1), kDepth - 1);
  EXPECT_TRUE(root->IsValid());
  root->Compact();
  EXPECT_GT(root->EstimateSize(), 100000u);
  std::unique_ptr<XmlElement> copy = root->Clone();
  EXPECT_EQ(copy->Compare(*root), 0);
  XmlFormat format;
  root->SetFormat(&format);
  root.reset();
  copy.reset();
}

TEST(DocumentTest, AssignCopiesHeaderAndRoot) {
  XmlDocument a("<?xml version=\"1.0\"?><!--h--><r x=\"1\"><c/></r>", kLoadText);
  XmlDocument b;
  b.Assign(a);
  EXPECT_TRUE(b.IsValid());
  EXPECT_EQ(b.GetHeader()->GetDeclaration(), "<?xml version=\"1.0\"?>");
  EXPECT_EQ(b.GetHeader()->GetCommentCount(), 1);
  EXPECT_EQ(b.GetRoot()->Compare(*a.GetRoot()), 0);
  EXPECT_FALSE(b.HasFileName());
}

}  // namespace
