// The n-th allocation fails during a settings load and during a save, for every n: the
// program reports it through its exception handler (or its own codes), leaks nothing and
// never crashes. This test binary replaces the global allocation functions to count
// allocations and to fail one on request (tests/reliability/counting_allocator.h).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "app/ctlk470_app.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "resfile/res_file.h"
#include "tests/reliability/counting_allocator.h"
#include "xml/detail/node_arena.h"
#include "tests/support/test_support.h"

namespace {

using counting_allocator::g_countdown;
using counting_allocator::g_failed;
using counting_allocator::g_live;
using testing_support::TempDir;
using testing_support::WriteFile;

// Counts messages without allocating.
int g_messages = 0;
char g_lastMessage[512];

class OutOfMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(m_dir.File("user/QOR/CtlK470"));
    platform::SetPerUserDataFolderForTesting(m_dir.File("user"));
    platform::SetCommonDataFolderForTesting(m_dir.File("common"));  // no machine folder
    platform::SetExecutablePathForTesting(m_dir.File("ctlk470"));
    platform::SetMessageSink([](const std::string&, const std::string& text) {
      ++g_messages;
      std::snprintf(g_lastMessage, sizeof g_lastMessage, "%s", text.c_str());
    });
    m_file = m_dir.File("user/QOR/CtlK470/ctlk470.datx");
  }
  void TearDown() override {
    platform::SetMessageSink(nullptr);
    platform::SetPerUserDataFolderForTesting(std::nullopt);
    platform::SetCommonDataFolderForTesting(std::nullopt);
    platform::SetExecutablePathForTesting(std::nullopt);
  }

  // Runs prepare and then act with the n-th allocation of act failing, for n = 1, 2, ...
  // until act needs fewer allocations than n. After each run nothing has leaked, and either
  // the user was told or act completed as without the failure (complete() checks that; a
  // failure inside a destructor, for example, is absorbed and must not change the outcome).
  // Returns the number of runs in which an allocation failed.
  template <typename Prepare, typename Act, typename Complete>
  int EveryAllocationFails(Prepare prepare, Act act, Complete complete) {
    prepare();
    act();  // warm-up: lazily made caches exist before counting
    int failures = 0;
    for (long n = 1;; ++n) {
      prepare();
      g_messages = 0;
      g_failed = false;
      // The chunks the XML library keeps for its next load go first: how many a run leaves kept
      // depends on how its loads went.
      xml_detail::ReleaseKeptChunks();
      long before = g_live.load();
      g_countdown = n;
      act();
      g_countdown = 0;
      xml_detail::ReleaseKeptChunks();
      EXPECT_EQ(g_live.load(), before) << "leak when allocation " << n << " failed";
      if (!g_failed) break;
      ++failures;
      if (g_messages == 0) {
        EXPECT_TRUE(complete()) << "allocation " << n << " failed silently";
      }
    }
    return failures;
  }

  TempDir m_dir;
  std::string m_file;
};

TEST_F(OutOfMemoryTest, Load) {
  const std::string content =
      "<QORResources><Conds Count=\"2\"><c id=\"1\" Gain=\"2\" Units=\"mV\"/>"
      "<c id=\"5\" Mode=\"3\"/></Conds></QORResources>";
  auto app = std::make_unique<CCtlK470App>();
  int failures =
      EveryAllocationFails([&] { WriteFile(m_file, content); }, [&] { app->LoadSettings(); },
                           [&] { return app->m_conds[1].Gain == 2.0f; });
  EXPECT_GT(failures, 20);
}

TEST_F(OutOfMemoryTest, Save) {
  auto app = std::make_unique<CCtlK470App>();
  app->m_conds[3].Gain = 10;
  app->m_conds[9].Feat[1] = 0.5f;
  app->SaveSettings();
  const std::string complete = testing_support::ReadFile(m_file);
  int failures =
      EveryAllocationFails([] {}, [&] { app->SaveSettings(); },
                           [&] { return testing_support::ReadFile(m_file) == complete; });
  EXPECT_GT(failures, 20);
}

// Every allocation of a binary store's write fails in turn, the growth of its key table among
// them (the table used to move its slots out before it allocated the larger one, so that a
// failure there emptied every look-up and a later rewrite listed its key twice): the write
// either raises the memory exception or succeeds, and afterwards the store finds every
// resource, once, in memory and in the file.
TEST(BinaryStoreOutOfMemoryTest, WritesThatRunOutOfMemory) {
  constexpr uint32_t kId = MakeResId("DATA");
  const std::string data(40, 'a');
  int failures = 0;
  for (long n = 1;; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
    TempDir dir;
    const std::string path = dir.File("s");
    bool failed;
    int code = -100;
    {
      CResFile store(path.c_str(), true, nullptr, true, false, false);
      store.SetSyncWrites(false);
      // The key table holds twelve keys in its first size: the thirteenth makes it grow.
      for (uint32_t i = 0; i < 12; ++i) ASSERT_EQ(store.WriteData(kId, i, data.data(), 40, 1), 0);
      g_failed = false;
      g_countdown = n;
      try {
        code = store.WriteData(kId, 12, data.data(), 40, 1);
      } catch (const std::bad_alloc&) {
      }
      g_countdown = 0;
      failed = g_failed;
      const size_t want = code == 0 ? 13 : 12;
      for (uint32_t i = 0; i < 12; ++i) EXPECT_TRUE(store.Exists(kId, i)) << i;
      EXPECT_EQ(store.Exists(kId, 12), code == 0);
      const std::string other(40, 'b');
      ASSERT_EQ(store.WriteData(kId, 0, other.data(), 40, 2), 0);
      EXPECT_EQ(store.Index().size(), want);
    }
    CResFile reopened(path.c_str(), false, nullptr, true, false, true);
    ASSERT_EQ(reopened.GetError(), 0);
    EXPECT_EQ(reopened.Index().size(), code == 0 ? 13u : 12u);
    EXPECT_EQ(reopened.GetDataVersion(kId, 0), 2);
    if (!failed) break;
    ++failures;
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
