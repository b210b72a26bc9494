// The node pools are shared by every thread: trees made in one thread and freed in another, trees
// freed in a thread's end, and threads working side by side.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/testing_support.h"
#include "xml/xml.h"

#if defined(__SANITIZE_ADDRESS__)
#define TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEST_UNDER_ASAN 1
#endif
#endif

namespace {

using testing_support::HeapInUse;
using testing_support::ElementsDocument;

TEST(NodePoolTest, TreesMadeInOneThreadAndFreedInAnother) {
  const std::string text = ElementsDocument(3000);
  std::unique_ptr<XmlDocument> doc;
  std::thread maker([&] { doc = std::make_unique<XmlDocument>(text, kLoadText); });
  maker.join();
  ASSERT_EQ(doc->GetRoot()->GetChildCount(), 3000);
  std::thread freer([&] { doc.reset(); });
  freer.join();
  // The pools still serve this thread afterwards.
  XmlDocument again(text, kLoadText);
  EXPECT_EQ(again.GetRoot()->GetChild(2999)->GetAttribute(0)->GetValue(), "2999");
}

TEST(NodePoolTest, TreesFreedInAThreadsEnd) {
  const std::string text = ElementsDocument(500);
  { XmlDocument warm(text, kLoadText); }  // the pools and the test's own memory
  const size_t before = HeapInUse();
  std::thread worker([&] {
    // Destroyed in the thread's end.
    thread_local XmlDocument late;
    late.Load(text, kLoadText);
    ASSERT_EQ(late.GetRoot()->GetChildCount(), 500);
  });
  worker.join();
  // Every node went back to its pool and the pools' blocks were released: nothing of the
  // thread's tree is left (a node never given back would keep a 32 KiB block).
  EXPECT_LT(HeapInUse(), before + 16 * 1024);
  XmlDocument after(text, kLoadText);
  EXPECT_EQ(after.GetRoot()->GetChildCount(), 500);
}

// A large tree built by calls and destroyed gives its memory back while a small one lives on
// beside it (their nodes share the pools), round after round: the heap comes back to where it
// was instead of keeping the large tree's high-water mark.
TEST(NodePoolTest, ADestroyedTreeGivesItsMemoryBackWhileOthersLive) {
  auto build = [](int children) {
    auto root = std::make_unique<XmlElement>(nullptr, "r");
    for (int i = 0; i < children; ++i) {
      XmlElement* e = root->AddNewChild("e");
      e->AddAttribute("a", "1");
      e->AddContent("t", 0);
      e->AddComment("c", 0);
    }
    return root;
  };
  std::unique_ptr<XmlElement> small = build(100);
  { auto warm = build(1000); }  // the allocator's and the pools' own first pieces
  const size_t before = HeapInUse();
  for (int round = 0; round < 3; ++round) {
    std::unique_ptr<XmlElement> large = build(100000);
    const size_t peak = HeapInUse();
    large.reset();
    if (before > 0) {
      ASSERT_GT(peak, before + 10 * 1024 * 1024);
      // The small tree's chunks hold free objects beside its own.
      EXPECT_LT(HeapInUse(), before + 1024 * 1024) << "round " << round;
    }
  }
  // The small tree was never disturbed.
  ASSERT_EQ(small->GetChildCount(), 100);
  EXPECT_EQ(small->GetChild(99)->GetAttribute(0)->GetValue(), "1");
  EXPECT_EQ(small->GetChild(99)->GetContents()[0]->GetText(), "t");
}

TEST(NodePoolTest, ThreadsSideBySide) {
  const std::string text = ElementsDocument(2000);
  std::vector<std::thread> threads;
  std::vector<int> counts(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&text, &counts, t] {
      for (int round = 0; round < 5; ++round) {
        XmlDocument doc(text, kLoadText);
        std::unique_ptr<XmlElement> copy = doc.GetRoot()->Clone();
        counts[static_cast<size_t>(t)] += copy->GetChildCount();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int count : counts) EXPECT_EQ(count, 5 * 2000);
}

// The pools and the load's chunks run under AddressSanitizer as in every build, with what they
// hold free poisoned: a node touched after it was freed is reported, whether it came from a
// pool (built by calls) or from a load's chunk.
TEST(NodePoolDeathTest, AFreedNodeTouchedIsReported) {
#ifndef TEST_UNDER_ASAN
  GTEST_SKIP() << "only AddressSanitizer sees a use after free inside a chunk";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::unique_ptr<XmlDocument> (*make)();
  } cases[] = {
      {"built by calls",
       [] {
         auto doc = std::make_unique<XmlDocument>("<r/>", kLoadText);
         doc->GetRoot()->AddNewChild("a");
         doc->GetRoot()->AddNewChild("b");
         return doc;
       }},
      {"loaded", [] { return std::make_unique<XmlDocument>("<r><a/><b/></r>", kLoadText); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<XmlDocument> doc = c.make();
    XmlElement* freed = doc->GetRoot()->GetChild(0);
    // The node is still alive: reading it is fine.
    EXPECT_EQ(freed->GetName(), "a");
    doc->GetRoot()->RemoveChild(0);
    EXPECT_DEATH((void)freed->GetName(), "AddressSanitizer: use-after-poison");
  }
#endif
}

}  // namespace
