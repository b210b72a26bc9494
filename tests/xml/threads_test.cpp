// The library's thread contract (xml/xml.h): separate documents on separate threads at once,
// and a document that moves from thread to thread while others work beside it. The node
// pools are shared machinery under all of them; the ThreadSanitizer build runs these tests too.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/testing_support.h"
#include "xml/xml.h"

namespace {

using testing_support::ElementsDocument;

constexpr int kElements = 400;

// Each thread loads the same text, changes its own copy in its own way, clones, compacts,
// saves and destroys it, round after round; every saved text loads back as that thread's
// changes made it.
TEST(ThreadsTest, SeparateDocumentsOnSeveralThreadsAtOnce) {
  const std::string text = ElementsDocument(kElements);
  constexpr int kThreads = 4;
  std::vector<std::string> saved(kThreads);
  std::vector<int> copies(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        XmlDocument doc(text, kLoadText);
        XmlElement* root = doc.GetRoot();
        root->GetChild(t)->SetName("changed");
        root->AddNewChild("added")->AddAttribute("thread", std::to_string(t));
        root->RemoveChild(kElements - 1 - t);
        std::unique_ptr<XmlElement> copy = root->Clone();
        copy->Compact();
        copies[static_cast<size_t>(t)] += copy->GetChildCount();
        std::string out;
        doc.Save(out, true);
        saved[static_cast<size_t>(t)] = out;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(copies[static_cast<size_t>(t)], 3 * kElements);
    XmlDocument back(saved[static_cast<size_t>(t)], kLoadText);
    XmlElement* root = back.GetRoot();
    ASSERT_EQ(root->GetChildCount(), kElements);
    EXPECT_EQ(root->GetChild(t)->GetName(), "changed");
    EXPECT_EQ(root->FindChildIndex("changed"), t);
    EXPECT_EQ(root->GetChild(kElements - 1)->FindAttribute("thread")->GetValue(),
              std::to_string(t));
  }
}

// A document made in one thread is changed and saved in a second and destroyed in a third; an
// element handed out of it ends in a fourth tree. Meanwhile another thread keeps making and
// destroying documents of its own from the same pools.
TEST(ThreadsTest, ADocumentMovesFromThreadToThread) {
  const std::string text = ElementsDocument(kElements);
  std::atomic<bool> stop{false};
  std::atomic<int> busyRounds{0};
  std::thread busy([&] {
    while (!stop.load() || busyRounds.load() == 0) {
      XmlDocument mine(text, kLoadText);
      mine.GetRoot()->AddNewChild("busy");
      mine.GetRoot()->RemoveChild(0);
      ++busyRounds;
    }
  });

  std::unique_ptr<XmlDocument> doc;
  std::thread([&] {
    doc = std::make_unique<XmlDocument>(text, kLoadText);
    doc->GetRoot()->AddNewChild("first");
  }).join();

  std::string saved;
  std::unique_ptr<XmlElement> handedOut;
  std::thread([&] {
    XmlElement* root = doc->GetRoot();
    root->RemoveChild(0);
    root->AddNewChild("second")->AddAttribute("k", "v");
    root->DetachChild(0, &handedOut);  // the loaded <e a="1" ...>
    doc->Save(saved, true);
  }).join();

  std::thread([&] { doc.reset(); }).join();

  XmlDocument other("<other/>", kLoadText);
  std::thread([&] {
    handedOut->SetName("moved");
    other.GetRoot()->AddChild(std::move(handedOut));
  }).join();

  stop = true;
  busy.join();
  EXPECT_GT(busyRounds.load(), 0);

  XmlDocument back(saved, kLoadText);
  ASSERT_EQ(back.GetRoot()->GetChildCount(), kElements);
  EXPECT_EQ(back.GetRoot()->GetChild(0)->GetAttribute(0)->GetValue(), "2");
  EXPECT_EQ(back.GetRoot()->GetChild(kElements - 2)->GetName(), "first");
  EXPECT_EQ(back.GetRoot()->GetChild(kElements - 1)->FindAttribute("k")->GetValue(), "v");
  XmlElement* moved = other.GetRoot()->GetChild(0);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->GetName(), "moved");
  EXPECT_EQ(moved->GetAttribute(0)->GetValue(), "1");
  EXPECT_EQ(moved->GetParent(), other.GetRoot());
}

}  // namespace
