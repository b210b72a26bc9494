// The node pools keep a cache per thread: trees made in one thread and freed in another, trees
// freed in a thread's end after its caches are gone, and threads working side by side.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "xml/xml.h"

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
  { XmlDocument warm(text, kLoadText); }  // this thread's caches and the test's own memory
  const size_t before = HeapInUse();
  std::thread worker([&] {
    // Made before the thread's node caches, so destroyed after them.
    thread_local XmlDocument late;
    late.Load(text, kLoadText);
    ASSERT_EQ(late.GetRoot()->GetChildCount(), 500);
  });
  worker.join();
  // Every node went back to its pool and the pools' blocks were released: nothing of the
  // thread's tree is left (a node lost in a cache would keep a 64 KiB block).
  EXPECT_LT(HeapInUse(), before + 16 * 1024);
  XmlDocument after(text, kLoadText);
  EXPECT_EQ(after.GetRoot()->GetChildCount(), 500);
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

}  // namespace
