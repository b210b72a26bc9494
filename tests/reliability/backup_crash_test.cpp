// Saves killed at random moments while they keep the previous settings as NAME~: afterwards
// the settings file holds one whole version, the backup the one before it (or the same one,
// when the kill came after it was kept), never a newer one, and the next save leaves no copy
// behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "app/ctlk470_app.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "resfile/res_file.h"
#include "settings/conds_settings.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::TempDir;

// The gain that every channel of the settings file at path holds; -1 when the file does not
// load or its channels disagree (a mixed or torn file).
float UniformGain(const std::string& path) {
  CResFile store(path, false, false, true);
  if (store.GetError() != 0) return -1;
  XmlElement* conds = store.FindResourceElement("Conds", false, false, 0);
  if (!conds) return -1;
  CONDCHAN records[kChannelCount];
  settings::ReadCondsXml(conds, kFullScale, records, kChannelCount);
  for (const CONDCHAN& r : records) {
    if (r.Gain != records[0].Gain) return -1;
  }
  return records[0].Gain;
}

void SaveWithGain(float gain) {
  CCtlK470App app;
  for (CONDCHAN& r : app.m_conds) r.Gain = gain;
  app.SaveSettings();
}

TEST(BackupCrashTest, KilledSavesNeverLeaveANewerBackup) {
  TempDir dir;
  const std::string folder = dir.File("user/QOR/CtlK470/");
  std::filesystem::create_directories(folder);
  platform::SetPerUserDataFolderForTesting(dir.File("user"));
  platform::SetCommonDataFolderForTesting(dir.File("common"));  // no machine folder
  platform::SetExecutablePathForTesting(dir.File("ctlk470"));
  const std::string file = folder + "ctlk470.datx";
  const std::string backup = file + "~";
  SaveWithGain(2);
  SaveWithGain(3);
  ASSERT_EQ(UniformGain(file), 3);
  ASSERT_EQ(UniformGain(backup), 2);

  std::mt19937 random(470);
  std::uniform_int_distribution<int> delay(0, 30000);
  float last = 3;
  int killed = 0;
  for (int round = 0; round < 120; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Each save holds one more than the one before it, until killed.
      for (float gain = last + 1;; ++gain) SaveWithGain(gain);
    }
    usleep(static_cast<useconds_t>(delay(random)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) ++killed;

    float now = UniformGain(file);
    float kept = UniformGain(backup);
    ASSERT_GE(now, last) << "round " << round;  // the old settings or newer, whole
    ASSERT_GT(kept, 0) << "round " << round;    // the backup whole
    // Every version in a file: the backup holds what the settings replaced, or (killed after
    // it was kept, before the settings were replaced) the settings themselves; never newer.
    ASSERT_TRUE(kept == now || kept == now - 1) << "round " << round << ": " << kept << ", " << now;
    last = now;
  }
  EXPECT_EQ(killed, 120);

  // The next save removes the copies that killed saves left, and keeps the settings.
  SaveWithGain(last + 1);
  EXPECT_EQ(UniformGain(backup), last);
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "ctlk470.datx" || name == "ctlk470.datx~" || name == ".ctlk470.datx.lock")
        << name;
  }
  platform::SetPerUserDataFolderForTesting(std::nullopt);
  platform::SetCommonDataFolderForTesting(std::nullopt);
  platform::SetExecutablePathForTesting(std::nullopt);
}

// A save killed (SIGKILL) at each of its steps in turn, through the file layer's fault point:
// every open, read, write, sync and rename. Afterwards each version is in a file: the settings
// hold the old version with the backup the one before it (or already the old one), or the new
// version with the old one as backup.
TEST(BackupCrashTest, ASaveKilledAtEachStepKeepsEveryVersion) {
  TempDir dir;
  const std::string folder = dir.File("user/QOR/CtlK470/");
  std::filesystem::create_directories(folder);
  platform::SetPerUserDataFolderForTesting(dir.File("user"));
  platform::SetExecutablePathForTesting(dir.File("ctlk470"));
  const std::string file = folder + "ctlk470.datx";
  const std::string backup = file + "~";
  using platform::FaultInjector;
  using platform::FaultPoint;
  const FaultPoint points[] = {FaultPoint::kOpen, FaultPoint::kRead, FaultPoint::kWrite,
                               FaultPoint::kSync, FaultPoint::kRename};
  const char* names[] = {"open", "read", "write", "sync", "rename"};
  int killed = 0;
  for (int p = 0; p < 5; ++p) {
    // How many operations of this kind one save makes.
    SaveWithGain(2);
    SaveWithGain(3);
    FaultInjector::Arm(points[p], 1 << 30, false, EIO);
    SaveWithGain(4);
    int total = FaultInjector::Count(points[p]);
    FaultInjector::Disarm();
    for (int n = 1; n <= total; ++n) {
      SCOPED_TRACE(std::string(names[p]) + " " + std::to_string(n) + " of " +
                   std::to_string(total));
      SaveWithGain(2);
      SaveWithGain(3);  // the settings 3, the backup 2: the save of 4 is killed
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        FaultInjector::ArmKill(points[p], n);
        SaveWithGain(4);
        _exit(0);
      }
      int status = 0;
      waitpid(child, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      ++killed;
      float now = UniformGain(file);
      float kept = UniformGain(backup);
      EXPECT_TRUE((now == 3 && (kept == 2 || kept == 3)) || (now == 4 && kept == 3))
          << "settings " << now << ", backup " << kept;
    }
  }
  EXPECT_GE(killed, 5);  // the writes, syncs and renames of a save at least
  platform::SetPerUserDataFolderForTesting(std::nullopt);
  platform::SetExecutablePathForTesting(std::nullopt);
}

}  // namespace
