// A process killed at random points while it saves the settings: afterwards the settings file
// always loads and holds either the old or the new settings.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "app/ctlk470_app.h"
#include "platform/paths.h"
#include "resfile/res_file.h"
#include "settings/conds_settings.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

TEST(CrashTest, KilledDuringSave) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("user/QOR/CtlK470"));
  platform::SetPerUserDataFolderForTesting(dir.File("user"));
  platform::SetCommonDataFolderForTesting(dir.File("common"));  // no machine folder
  platform::SetExecutablePathForTesting(dir.File("ctlk470"));
  const std::string file = dir.File("user/QOR/CtlK470/ctlk470.datx");
  const std::string old = ReadFile(std::string(TEST_DATA_DIR) + "/store_three_lines.datx");

  std::mt19937 random(470);
  std::uniform_int_distribution<int> delay(0, 1500);
  int killedBeforeEnd = 0;
  for (int round = 0; round < 150; ++round) {
    WriteFile(file, old);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CCtlK470App app;
      for (int i = 0; i < kChannelCount; ++i) app.m_conds[i].Gain = 50;
      for (;;) app.SaveSettings();  // saves until killed
    }
    usleep(static_cast<useconds_t>(delay(random)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) ++killedBeforeEnd;

    CResFile store(file, false, false, false);
    ASSERT_EQ(store.GetError(), 0) << "round " << round;
    XmlElement* conds = store.FindResourceElement("Conds", false, false, 0);
    ASSERT_NE(conds, nullptr) << "round " << round;
    CONDCHAN records[kChannelCount];
    settings::ReadCondsXml(conds, kFullScale, records, kChannelCount);
    bool allOld = true, allNew = true;
    for (const CONDCHAN& r : records) {
      allOld = allOld && r.Gain == 1.0f;
      allNew = allNew && r.Gain == 50.0f;
    }
    EXPECT_TRUE(allOld || allNew) << "round " << round;
    store.SetDeleteOnClose(false);
  }
  EXPECT_EQ(killedBeforeEnd, 150);
  platform::SetPerUserDataFolderForTesting(std::nullopt);
  platform::SetCommonDataFolderForTesting(std::nullopt);
  platform::SetExecutablePathForTesting(std::nullopt);
}

}  // namespace
