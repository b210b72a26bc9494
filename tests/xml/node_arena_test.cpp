// A load makes its nodes in chunks that are freed when their last node is: a loaded tree gives
// all its memory back, a subtree that leaves its document keeps only what it needs and may end
// in another thread, and lists of one node (kept without a block) behave as any other list.
#include <gtest/gtest.h>
#include <malloc.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/testing_support.h"
#include "xml/detail/node_arena.h"
#include "xml/detail/read_counts.h"
#include "xml/xml.h"

namespace {

using testing_support::ElementsDocument;
using testing_support::HeapInUse;

// The allocator keeps some freed pieces of the first loads for itself (they count as in use);
// after a few loads of the text it holds no more, and the measure compares like with like.
void Warm(const std::string& text) {
  for (int round = 0; round < 8; ++round) XmlDocument warm(text, kLoadText);
}

TEST(NodeArenaTest, ALoadedTreeGivesAllItsMemoryBack) {
  const std::string text = ElementsDocument(4000);  // nodes over many chunks
  Warm(text);
  const size_t before = HeapInUse();
  for (int round = 0; round < 3; ++round) {
    XmlDocument doc(text, kLoadText);
    ASSERT_EQ(doc.GetRoot()->GetChildCount(), 4000);
    if (before > 0) {
      ASSERT_GT(HeapInUse(), before + 200 * 1024);
    }
  }
  // A chunk whose count went wrong would stay: each holds 32 KiB.
  EXPECT_LT(HeapInUse(), before + 16 * 1024);
}

TEST(NodeArenaTest, ADetachedSubtreeOutlivesItsDocumentAndEndsInAnotherThread) {
  const std::string text = ElementsDocument(4000);
  Warm(text);
  const size_t before = HeapInUse();
  std::unique_ptr<XmlElement> kept;
  {
    XmlDocument doc(text, kLoadText);
    doc.GetRoot()->DetachChild(2500, &kept);
  }
  ASSERT_NE(kept, nullptr);
  // The chunks of the rest of the tree are gone; the subtree's stay.
  EXPECT_LT(HeapInUse(), before + 128 * 1024);
  std::string written;
  std::thread worker([&] {
    EXPECT_EQ(kept->GetAttribute(0)->GetValue(), "2500");
    kept->SetName("moved");
    kept->GetAttribute(1)->SetValue("y");
    kept->AddNewChild("h k=\"2\"");
    kept->RemoveChild(0);  // the loaded <f/>
    written = kept->GetAttribute(0)->GetValue() + kept->GetAttribute(1)->GetValue() +
              kept->GetName() + kept->GetChild(0)->GetName();
    kept.reset();
  });
  worker.join();
  EXPECT_EQ(written, "2500ymovedh");
  EXPECT_LT(HeapInUse(), before + 16 * 1024);
}

// The same edits on a loaded element and on one built by calls give the same counts and
// capacity numbers, for lists of none, one and more nodes.
TEST(NodeArenaTest, ListsOfOneNodeBehaveAsAnyList) {
  struct Case {
    const char* text;
    const char* tag;
    int children;
  };
  const Case cases[] = {
      {"<r/>", "r", 0},
      {"<r><a/></r>", "r", 1},
      {"<r><a/><b/></r>", "r", 2},
      {"<r><a/><b/><c/></r>", "r", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    XmlDocument loaded(c.text, kLoadText);
    XmlElement* l = loaded.GetRoot();
    XmlElement built(nullptr, c.tag);
    const char* names[] = {"a", "b", "c"};
    for (int i = 0; i < c.children; ++i) built.AddNewChild(names[i]);
    auto same = [&](const char* step) {
      SCOPED_TRACE(step);
      ASSERT_EQ(l->GetChildCount(), built.GetChildCount());
      EXPECT_EQ(l->ChildCapacity(), built.ChildCapacity());
      for (int i = 0; i < l->GetChildCount(); ++i) {
        EXPECT_EQ(l->GetChild(i)->GetName(), built.GetChild(i)->GetName());
        EXPECT_EQ(l->GetChild(i)->GetParent(), l);
      }
    };
    same("as made");
    l->InsertChild(0, std::make_unique<XmlElement>(nullptr, "z"));
    built.InsertChild(0, std::make_unique<XmlElement>(nullptr, "z"));
    same("inserted at the front");
    std::unique_ptr<XmlElement> fromLoaded, fromBuilt;
    l->DetachChild(0, &fromLoaded);
    built.DetachChild(0, &fromBuilt);
    same("first detached");
    ASSERT_NE(fromLoaded, nullptr);
    EXPECT_EQ(fromLoaded->GetName(), "z");
    l->AddChild(std::move(fromLoaded));
    built.AddChild(std::move(fromBuilt));
    same("added back");
    l->MoveChild(l->GetChildCount() - 1, 0);
    built.MoveChild(built.GetChildCount() - 1, 0);
    same("moved to the front");
    l->RemoveChild(l->GetChildCount() - 1);
    built.RemoveChild(built.GetChildCount() - 1);
    same("last removed");
    l->ClearChildren();
    built.ClearChildren();
    same("cleared");
  }
}

TEST(NodeArenaTest, AnEmptySlotInAListOfOne) {
  XmlDocument doc("<r><only v=\"1\"/></r>", kLoadText);
  XmlElement* root = doc.GetRoot();
  ASSERT_TRUE(root->SwapOutChild(0));
  EXPECT_EQ(root->GetChildCount(), 1);  // the slot stays, empty
  EXPECT_EQ(root->GetChild(0), nullptr);
  ASSERT_TRUE(root->SwapInChild(0));
  ASSERT_NE(root->GetChild(0), nullptr);
  EXPECT_EQ(root->GetChild(0)->GetAttribute(0)->GetValue(), "1");
  ASSERT_TRUE(root->SwapOutChild(0));
  EXPECT_EQ(root->RemoveChild(0), 0);  // the empty slot and its file go
}

// Freed chunks wait for the next load, no more of them than the largest load took, and go back
// to the allocator when asked.
TEST(NodeArenaTest, FreedChunksAreKeptForTheNextLoad) {
  const std::string text = ElementsDocument(4000);
  xml_detail::ReleaseKeptChunks();
  { XmlDocument doc(text, kLoadText); }
  const size_t kept = xml_detail::KeptChunks();
  EXPECT_GT(kept, 4u);  // the tree's chunks
  EXPECT_LE(kept, xml_detail::kKeptChunksMax);
  for (int round = 0; round < 3; ++round) {
    XmlDocument doc(text, kLoadText);
    EXPECT_LT(xml_detail::KeptChunks(), kept);  // the load took them
    ASSERT_EQ(doc.GetRoot()->GetChildCount(), 4000);
  }
  EXPECT_EQ(xml_detail::KeptChunks(), kept);  // never more than the load took
  // The allocator's own count, kept chunks included.
  auto allocated = [] {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  const size_t before = allocated();
  EXPECT_EQ(xml_detail::ReleaseKeptChunks(), kept);
  EXPECT_EQ(xml_detail::KeptChunks(), 0u);
  if (before > 0) {
    EXPECT_LE(allocated() + kept * xml_detail::kChunkSize, before);
  }
}

}  // namespace

namespace {

// A text with what makes a load take memory besides its chunks or keep nodes in other places:
// header items, a list of children longer than a chunk's blocks, an attribute-dense tag, texts
// with references, comments and CDATA inside elements (each such element with a record of their
// order); keptSpace: also texts whose white space is kept.
std::string ShapesDocument(bool keptSpace) {
  std::string text = "<?xml version=\"1.0\"?>\n<!-- head --><?pi data?><r a=\"1\" b=\"x&amp;y\">";
  for (int i = 0; i < 600; ++i) {
    text += "<e i=\"" + std::to_string(i) + "\"><!--c--><![CDATA[d]]>t&lt;" + std::to_string(i) +
            "<f/></e>";
  }
  text += "<wide";
  for (int i = 0; i < 100; ++i) text += " a" + std::to_string(i) + "=\"v\"";
  if (!keptSpace) return text + "/></r><!-- tail -->";
  return text +
         "><p xml:space=\"preserve\"> a <!--c--> b <![CDATA[d]]> e </p></wide></r><!-- tail -->";
}

}  // namespace

// A loaded document goes as a whole when its tree is as the load made it, and node by node after
// any change: either way all its memory comes back, and what a change took out of the tree (a
// detached subtree, a node moved to another tree) lives on with its own chunks. Under
// AddressSanitizer a node freed with its document's chunks while still in use is reported.
TEST(NodeArenaTest, ADocumentGoesAsAWholeOrNodeByNodeAndGivesAllItsMemoryBack) {
  struct Case {
    const char* name;
    std::function<void(XmlDocument&, std::unique_ptr<XmlElement>&)> change;
  };
  const Case cases[] = {
      {"none", [](XmlDocument&, std::unique_ptr<XmlElement>&) {}},
      {"read only",
       [](XmlDocument& d, std::unique_ptr<XmlElement>&) {
         std::string out, scratch;
         d.Save(out, true);
         (void)d.GetRoot()->GetChild(3)->GetAttribute(0)->GetValueView(scratch);
         (void)d.GetRoot()->GetChild(3)->GetContents()[0]->GetText();
       }},
      {"value set",
       [](XmlDocument& d, std::unique_ptr<XmlElement>&) {
         d.GetRoot()->GetChild(5)->GetAttribute(0)->SetValue("a much longer value than before");
       }},
      {"name set",
       [](XmlDocument& d, std::unique_ptr<XmlElement>&) { d.GetRoot()->SetName("renamed"); }},
      {"child added",
       [](XmlDocument& d, std::unique_ptr<XmlElement>&) {
         d.GetRoot()->GetChild(7)->AddNewChild("n k=\"v\"");
       }},
      {"child detached and kept",
       [](XmlDocument& d, std::unique_ptr<XmlElement>& kept) {
         d.GetRoot()->DetachChild(9, &kept);
       }},
      {"child removed",
       [](XmlDocument& d, std::unique_ptr<XmlElement>&) { d.GetRoot()->RemoveChild(11); }},
      {"comment added",
       [](XmlDocument& d, std::unique_ptr<XmlElement>&) {
         d.GetRoot()->GetChild(13)->AddComment("new", 0);
       }},
      {"content added",
       [](XmlDocument& d, std::unique_ptr<XmlElement>&) {
         d.GetRoot()->GetChild(15)->AddContent("more", 1);
       }},
      {"attribute removed",
       [](XmlDocument& d, std::unique_ptr<XmlElement>&) {
         d.GetRoot()->GetChild(17)->RemoveAttribute(0);
       }},
      {"compacted", [](XmlDocument& d, std::unique_ptr<XmlElement>&) { d.Compact(); }},
      {"format set",
       [](XmlDocument& d, std::unique_ptr<XmlElement>&) {
         XmlFormat format;
         format.indentCount = 2;
         d.GetRoot()->GetChild(19)->SetFormat(&format);
       }},
      {"root detached and kept",
       [](XmlDocument& d, std::unique_ptr<XmlElement>& kept) { kept = d.DetachRoot(); }},
      {"root replaced",
       [](XmlDocument& d, std::unique_ptr<XmlElement>&) {
         d.SetRoot(std::make_unique<XmlElement>(nullptr, "other"));
       }},
      {"header comment removed",
       [](XmlDocument& d, std::unique_ptr<XmlElement>&) { d.GetHeader()->RemoveComment(0); }},
  };
  for (const bool keptSpace : {false, true}) {
    SCOPED_TRACE(keptSpace ? "texts whose white space is kept"
                           : "no text whose white space is kept");
    const std::string text = ShapesDocument(keptSpace);
    Warm(text);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const size_t before = HeapInUse();
      std::unique_ptr<XmlElement> kept;
      {
        XmlDocument doc(text, kLoadText);
        ASSERT_EQ(doc.GetRoot()->GetChildCount(), 601);
        c.change(doc, kept);
        // A second document moves in a node of this one's, and this one goes first.
        if (kept) {
          XmlDocument other("<o/>", kLoadText);
          std::unique_ptr<XmlElement> child;
          kept->DetachChild(0, &child);
          ASSERT_NE(child, nullptr);
          other.GetRoot()->AddChild(std::move(child));
          doc.Close();
          EXPECT_EQ(other.GetRoot()->GetChild(0)->GetName(), kept->GetName() == "r" ? "e" : "f");
        }
      }
      if (kept) {
        // Read whole after its document went: every name, value and text.
        std::string all;
        std::vector<const XmlElement*> stack{kept.get()};
        while (!stack.empty()) {
          const XmlElement* e = stack.back();
          stack.pop_back();
          all += e->GetName();
          for (const auto& a : e->GetAttributes()) all += a->GetName() + a->GetValue();
          for (const auto& t : e->GetContents()) all += t->GetText();
          for (const auto& child : e->GetChildren()) {
            if (child) stack.push_back(child.get());
          }
        }
        EXPECT_NE(all.find('e'), std::string::npos);
        kept.reset();
      }
      EXPECT_LT(HeapInUse(), before + 16 * 1024);
    }
  }
}

// A one-pass reading that gives up throws its tree away while the load runs, order records
// included, and the reading by levels builds the tree again: the document still gives all its
// memory back, and frees nothing twice (AddressSanitizer). The text is one xml_load_fuzzer found:
// the one-pass reading gives up at its end, after items of every kind, an order record among
// them, in a tree small enough to go whole.
TEST(NodeArenaTest, ATreeThrownAwayDuringItsLoadFreesNothingTwice) {
  const std::string text =
      "<r><!\xad! c --><!--DATA[x<y]]><?pi?><e* b=\"&aOp`&#DATA[x<y]]><?pi?><a b=45;\"/1>!-- c "
      "--><![CDATA[x<y]]><?pi?></r>ATA[x<y]\\>";
  Warm(text);
  const size_t before = HeapInUse();
  const uint64_t byLevels = xml_detail::g_readCounts.byLevels.load();
  for (int round = 0; round < 3; ++round) {
    XmlDocument doc(text, kLoadText);
    ASSERT_NE(doc.GetRoot(), nullptr);
    EXPECT_EQ(doc.GetRoot()->GetCDataCount(), 1);
    std::string saved;
    ASSERT_EQ(doc.Save(saved, true), 1);
    EXPECT_NE(saved.find("<![CDATA[x<y]]>"), std::string::npos);
  }
  EXPECT_EQ(xml_detail::g_readCounts.byLevels.load(), byLevels + 3);  // each pass gave up
  EXPECT_LT(HeapInUse(), before + 16 * 1024);
}
