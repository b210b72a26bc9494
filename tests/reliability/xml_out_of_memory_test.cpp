// The n-th allocation fails, for every n, during the XML library's load, clone, save and
// destruction, counting every form of operator new (the load's chunks and the node pools'
// blocks come from the aligned form): each operation completes, or throws std::bad_alloc and
// leaves the document as it was and usable; nothing leaks, neither a block of the allocator
// nor a node of a pool.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <string>

#include "tests/reliability/counting_allocator.h"
#include "tests/support/test_support.h"
#include "xml/detail/node_arena.h"
#include "xml/detail/node_pool.h"
#include "xml/xml.h"

namespace {

using counting_allocator::g_alignedFailures;
using counting_allocator::g_countdown;
using counting_allocator::g_failed;
using counting_allocator::g_live;

// A document with every kind of node, over more than one of a load's chunks.
std::string Text() {
  std::string text =
      "<?xml version=\"1.0\"?>\n<!-- before -->\n<r v=\"a&amp;b\"><![CDATA[<raw>]]><!-- c -->"
      "<deep><d><d><d>x&lt;y</d></d></d></deep>";
  text += testing_support::ElementsDocument(150);
  return text + "</r>\n<!-- after -->";
}

std::string Saved(XmlDocument& doc) {
  std::string out;
  doc.Save(out, true);
  return out;
}

// Runs fn with the n-th allocation from now failing; true when fn threw std::bad_alloc.
bool FailingAt(long n, const std::function<void()>& fn) {
  g_failed = false;
  g_countdown = n;
  bool threw = false;
  try {
    fn();
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  g_countdown = 0;
  return threw;
}

// The blocks and pool nodes in use.
std::pair<long, size_t> InUse() {
  size_t nodes = xml_detail::PooledObjectsInUse();
  return {g_live.load(), nodes};
}

// Runs `run(n)` for n = 1, 2, ... until no allocation failed; after each run everything that
// was allocated is freed again (the chunks kept for the next load are given back first: how many
// a run leaves kept depends on how its loads went). Returns the number of runs in which an
// allocation failed.
int EveryAllocationFails(const std::function<void(long n)>& run) {
  run(0);  // warm-up: lazily made caches exist before counting
  int failures = 0;
  for (long n = 1;; ++n) {
    xml_detail::ReleaseKeptChunks();
    const auto before = InUse();
    run(n);
    xml_detail::ReleaseKeptChunks();
    const bool failed = g_failed.load();
    EXPECT_EQ(InUse(), before) << "leak when allocation " << n << " failed";
    if (!failed) break;
    ++failures;
    if (::testing::Test::HasFailure()) break;  // one report is enough
  }
  return failures;
}

class XmlOutOfMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    XmlDocument doc(m_text, kLoadText);
    m_saved = Saved(doc);
    ASSERT_NE(m_saved.find("x&lt;y"), std::string::npos);
  }
  const std::string m_text = Text();
  std::string m_saved;
};

TEST_F(XmlOutOfMemoryTest, Load) {
  const long aligned = g_alignedFailures.load();
  // Over more than one slab of chunks, none kept from before: the load allocates slabs.
  std::string text = m_text;
  text.insert(text.rfind("</r>"), testing_support::ElementsDocument(1200));
  std::string saved;
  {
    XmlDocument doc(text, kLoadText);
    saved = Saved(doc);
  }
  int failures = EveryAllocationFails([&](long n) {
    xml_detail::ReleaseKeptChunks();
    XmlDocument doc;
    doc.Load("<old/>", kLoadText);
    if (!FailingAt(n, [&] { doc.Load(text, kLoadText); })) {
      EXPECT_EQ(Saved(doc), saved) << n;
      return;
    }
    // Usable afterwards: it saves, and loads again.
    (void)Saved(doc);
    doc.Load(text, kLoadText);
    EXPECT_EQ(Saved(doc), saved) << n;
  });
  EXPECT_GT(failures, 3);
  EXPECT_GT(g_alignedFailures.load(), aligned);  // a chunk of the load
}

TEST_F(XmlOutOfMemoryTest, Clone) {
  XmlDocument doc(m_text, kLoadText);
  const long aligned = g_alignedFailures.load();
  int failures = EveryAllocationFails([&](long n) {
    std::unique_ptr<XmlElement> copy;
    if (!FailingAt(n, [&] { copy = doc.GetRoot()->Clone(); })) {
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(copy->Compare(*doc.GetRoot()), 0) << n;
    }
    EXPECT_EQ(Saved(doc), m_saved) << n;
  });
  EXPECT_GT(failures, 150);
  EXPECT_GT(g_alignedFailures.load(), aligned);  // a block of a pool
}

TEST_F(XmlOutOfMemoryTest, Save) {
  XmlDocument doc(m_text, kLoadText);
  int failures = EveryAllocationFails([&](long n) {
    std::string out = "kept";
    if (!FailingAt(n, [&] { doc.Save(out, true); })) {
      EXPECT_EQ(out, "kept" + m_saved) << n;
    } else {
      EXPECT_EQ(out.substr(0, 4), "kept") << n;
    }
    EXPECT_EQ(Saved(doc), m_saved) << n;
  });
  EXPECT_GT(failures, 0);
}

// Destroying a tree never fails and never recurses: it takes no memory at all, so with every
// allocation failing from its start it still frees everything. The tree is loaded and then grown
// by calls, so that both a load's chunks and the pools hold its nodes, with a deep chain and a
// borrowed child (which stays with its lender).
TEST_F(XmlOutOfMemoryTest, Destruction) {
  auto run = [&](bool failing) {
    XmlElement lender(nullptr, "lender");
    XmlElement* lent = lender.AddNewChild("lent");
    auto doc = std::make_unique<XmlDocument>(m_text, kLoadText);
    XmlElement* e = doc->GetRoot()->AddNewChild("chain");
    for (int i = 0; i < 20000; ++i) {
      e->AddNewChild("leaf")->AddAttribute("a", "1");
      e = e->AddNewChild("link");
    }
    doc->GetRoot()->GetChild(0)->AddBorrowedChild(lent, 0);
    if (failing) {
      EXPECT_FALSE(FailingAt(1, [&] { doc.reset(); }));
      EXPECT_FALSE(g_failed.load());  // nothing was asked for
    }
    doc.reset();
    ASSERT_EQ(lender.GetChildCount(), 1);
    EXPECT_EQ(lender.GetChild(0), lent);
  };
  run(false);  // warm-up: lazily made caches exist before counting
  const auto before = InUse();
  run(true);
  EXPECT_EQ(InUse(), before);
}

}  // namespace
