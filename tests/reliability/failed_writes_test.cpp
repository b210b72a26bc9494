// A settings save whose n-th write, sync or rename fails, once or from then on (a full disk):
// the settings file always holds exactly the old or the new settings, the backup of the old
// ones is whole or missing (and then the user is told), and no temporary file is left behind.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "app/ctlk470_app.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "tests/support/test_support.h"

namespace {

using platform::FaultInjector;
using platform::FaultPoint;
using testing_support::MessageCapture;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

class FailedWritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(m_dir.File("user/QOR/CtlK470"));
    platform::SetPerUserDataFolderForTesting(m_dir.File("user"));
    platform::SetCommonDataFolderForTesting(m_dir.File("common"));  // no machine folder
    platform::SetExecutablePathForTesting(m_dir.File("ctlk470"));
    m_file = m_dir.File("user/QOR/CtlK470/ctlk470.datx");
    // The new settings, as a clean save writes them.
    CCtlK470App app;
    app.m_conds[4].Gain = 20;
    app.SaveSettings();
    m_new = ReadFile(m_file);
    m_old = std::string(ReadFile(std::string(TEST_DATA_DIR) + "/store_three_lines.datx"));
  }
  void TearDown() override {
    FaultInjector::Disarm();
    platform::SetPerUserDataFolderForTesting(std::nullopt);
    platform::SetCommonDataFolderForTesting(std::nullopt);
    platform::SetExecutablePathForTesting(std::nullopt);
  }
  size_t FilesInFolder() {
    size_t n = 0;
    // The run lock and the backup beside the settings stay; what must not stay is a
    // temporary file.
    for (auto& e : std::filesystem::directory_iterator(m_dir.File("user/QOR/CtlK470"))) {
      if (e.path().filename() != ".ctlk470.datx.lock" && e.path().filename() != "ctlk470.datx~") {
        ++n;
      }
    }
    return n;
  }
  // Operations of one kind in a clean save.
  int CountOperations(FaultPoint point) {
    WriteFile(m_file, m_old);
    FaultInjector::Arm(point, 1 << 30, false, EIO);
    CCtlK470App app;
    app.m_conds[4].Gain = 20;
    app.SaveSettings();
    int count = FaultInjector::Count(point);
    FaultInjector::Disarm();
    return count;
  }

  TempDir m_dir;
  std::string m_file, m_old, m_new;
};

TEST_F(FailedWritesTest, EveryFailingOperation) {
  const FaultPoint points[] = {FaultPoint::kWrite, FaultPoint::kSync, FaultPoint::kRename};
  const char* names[] = {"write", "sync", "rename"};
  for (int p = 0; p < 3; ++p) {
    int total = CountOperations(points[p]);
    ASSERT_GE(total, 1) << names[p];
    for (int n = 1; n <= total; ++n) {
      for (bool persistent : {false, true}) {
        SCOPED_TRACE(std::string(names[p]) + " " + std::to_string(n) +
                     (persistent ? " and after" : " once"));
        WriteFile(m_file, m_old);
        std::filesystem::remove(m_file + "~");
        FaultInjector::Arm(points[p], n, persistent, p == 0 ? ENOSPC : EIO);
        MessageCapture messages;
        CCtlK470App app;
        app.m_conds[4].Gain = 20;
        app.SaveSettings();
        FaultInjector::Disarm();
        std::string now = ReadFile(m_file);
        EXPECT_TRUE(now == m_old || now == m_new);
        // The backup is the old settings, or (told) none; a failed save never makes one.
        bool backedUp = std::filesystem::exists(m_file + "~");
        if (backedUp) {
          EXPECT_EQ(ReadFile(m_file + "~"), m_old);
        }
        if (now == m_old) {
          EXPECT_FALSE(backedUp);
        }
        const std::string backupFailed =
            "Sorry, your previous K470 settings could not be kept as " + m_file + "~ (";
        size_t told = 0;
        for (const std::string& message : messages.Messages()) {
          if (message.rfind(backupFailed, 0) == 0) ++told;
        }
        if (now == m_new) {
          EXPECT_EQ(told, backedUp ? 0u : 1u);
          EXPECT_EQ(messages.Messages().size(), told);
        } else {
          ASSERT_EQ(messages.Messages().size(), told + 1);
          // The system's reason follows the code, with the file it is about.
          EXPECT_EQ(messages.Messages().back(),
                    "Sorry, saving your current K470 settings failed with error code -9\n"
                    "the settings file is " +
                        m_file + ": " + std::strerror(p == 0 ? ENOSPC : EIO));
        }
        EXPECT_EQ(FilesInFolder(), 1u);
      }
    }
  }
}

}  // namespace
