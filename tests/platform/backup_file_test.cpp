// The previous version of a file kept beside it: the copy made before a save and put in place
// after it, the swap that --undo makes (in one step, and by copies where the file system
// cannot exchange names), and what is refused.
#include "platform/backup_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/file.h"
#include "tests/support/test_support.h"

namespace {

using platform::BackupCopy;
using platform::BackupResult;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

class BackupFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_file = m_dir.File("a.datx");
    m_backup = m_file + "~";
    WriteFile(m_file, "current");
    chmod(m_file.c_str(), 0640);
  }
  void TearDown() override {
    platform::SetNameExchangeUnsupportedForTesting(false);
    platform::FaultInjector::Disarm();
  }
  // Names in the folder besides the file and its backup.
  std::vector<std::string> Others() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
      std::string name = entry.path().filename().string();
      if (entry.path().string() != m_file && entry.path().string() != m_backup) {
        names.push_back(name);
      }
    }
    return names;
  }

  TempDir m_dir;
  std::string m_file;
  std::string m_backup;
};

// The version a save replaces is the backup before the save replaces it: at every step each
// version is in a file.
TEST_F(BackupFileTest, TheBackupIsKeptBeforeTheSaveAndTheOlderOneGoesWithTheCommit) {
  WriteFile(m_backup, "older");
  {
    BackupCopy copy;
    ASSERT_EQ(copy.Prepare(m_file, m_backup), BackupResult::kDone);
    EXPECT_TRUE(copy.IsPrepared());
    EXPECT_EQ(ReadFile(m_backup), "current");  // already, before the save
    ASSERT_EQ(Others().size(), 1u);            // the older one, kept aside
    EXPECT_EQ(Others()[0].rfind(".~bak-", 0), 0u);
    EXPECT_EQ(ReadFile(m_dir.File(Others()[0])), "older");
    WriteFile(m_file, "newer");  // the save: a new file in place of the old one
    ASSERT_EQ(copy.Commit(), BackupResult::kDone);
  }
  EXPECT_EQ(ReadFile(m_backup), "current");
  EXPECT_EQ(ModeOf(m_backup) & 07777, 0640u);
  EXPECT_TRUE(Others().empty());

  // A save that failed (the file is the one copied): the older backup comes back.
  WriteFile(m_file, "current");
  WriteFile(m_backup, "older");
  {
    BackupCopy copy;
    ASSERT_EQ(copy.Prepare(m_file, m_backup), BackupResult::kDone);
  }
  EXPECT_EQ(ReadFile(m_backup), "older");
  EXPECT_TRUE(Others().empty());
  // ... and where there was none, the one made goes.
  std::filesystem::remove(m_backup);
  {
    BackupCopy copy;
    ASSERT_EQ(copy.Prepare(m_file, m_backup), BackupResult::kDone);
    EXPECT_EQ(ReadFile(m_backup), "current");
  }
  EXPECT_FALSE(std::filesystem::exists(m_backup));
  EXPECT_TRUE(Others().empty());
  // A save that replaced the file without a Commit (an exception after it): kept as it is.
  WriteFile(m_backup, "older");
  {
    BackupCopy copy;
    ASSERT_EQ(copy.Prepare(m_file, m_backup), BackupResult::kDone);
    std::filesystem::remove(m_file);
    WriteFile(m_file, "newer");
  }
  EXPECT_EQ(ReadFile(m_backup), "current");
  EXPECT_TRUE(Others().empty());
  WriteFile(m_file, "current");

  // No execute bit, always the owner's read and write.
  chmod(m_file.c_str(), 0705);
  BackupCopy copy;
  ASSERT_EQ(copy.Prepare(m_file, m_backup), BackupResult::kDone);
  ASSERT_EQ(copy.Commit(), BackupResult::kDone);
  EXPECT_EQ(ModeOf(m_backup) & 07777, 0604u);
}

TEST_F(BackupFileTest, WhatIsNoRegularFileIsLeftAlone) {
  struct Case {
    const char* name;
    std::function<void()> make;
    BackupResult want;
  } cases[] = {
      {"a FIFO", [&] { mkfifo(m_backup.c_str(), 0600); }, BackupResult::kNotRegular},
      {"a folder", [&] { std::filesystem::create_directory(m_backup); }, BackupResult::kNotRegular},
      {"a link loop", [&] { ASSERT_EQ(symlink(m_backup.c_str(), m_backup.c_str()), 0); },
       BackupResult::kNotRegular},
      {"a link to a FIFO",
       [&] {
         mkfifo(m_dir.File("fifo").c_str(), 0600);
         ASSERT_EQ(symlink(m_dir.File("fifo").c_str(), m_backup.c_str()), 0);
       },
       BackupResult::kNotRegular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    mode_t before = ModeOf(m_backup);
    BackupCopy copy;
    EXPECT_EQ(copy.Prepare(m_file, m_backup), c.want);
    EXPECT_FALSE(copy.IsPrepared());
    EXPECT_EQ(platform::SwapWithBackup(m_file, m_backup), c.want);
    EXPECT_EQ(ModeOf(m_backup), before);
    EXPECT_EQ(ReadFile(m_file), "current");
    std::filesystem::remove_all(m_backup);
    std::filesystem::remove(m_dir.File("fifo"));
  }
}

// --undo takes only a backup of the settings' own owner (or this user's, or root's), and only
// one that the caller's check accepts; otherwise nothing changes.
TEST_F(BackupFileTest, SwapRefusesAStrangersOrARejectedBackup) {
  WriteFile(m_backup, "previous");
  auto reject = [](const std::string& content) { return content == "good"; };
  EXPECT_EQ(platform::SwapWithBackup(m_file, m_backup, reject), BackupResult::kRejected);
  EXPECT_EQ(platform::SwapWithBackup(m_file, m_backup, reject, 3), BackupResult::kRejected);
  EXPECT_EQ(ReadFile(m_file), "current");
  EXPECT_EQ(ReadFile(m_backup), "previous");
  WriteFile(m_backup, "good");
  EXPECT_EQ(platform::SwapWithBackup(m_file, m_backup, reject, 3), BackupResult::kRejected);
  EXPECT_EQ(platform::SwapWithBackup(m_file, m_backup, reject), BackupResult::kDone);
  EXPECT_EQ(ReadFile(m_file), "good");
  EXPECT_EQ(ReadFile(m_backup), "current");
  if (geteuid() != 0) return;  // the rest plants another user's file
  // A backup of another user, with the file root's, and with no file at all.
  WriteFile(m_backup, "planted");
  testing_support::GiveToOrdinaryUser(m_backup);
  EXPECT_EQ(platform::SwapWithBackup(m_file, m_backup), BackupResult::kStrangersFile);
  std::filesystem::remove(m_file);
  EXPECT_EQ(platform::SwapWithBackup(m_file, m_backup), BackupResult::kStrangersFile);
  EXPECT_FALSE(std::filesystem::exists(m_file));
  EXPECT_EQ(ReadFile(m_backup), "planted");
  // The settings' owner's own backup is theirs to take back.
  WriteFile(m_file, "current");
  testing_support::GiveToOrdinaryUser(m_file);
  EXPECT_EQ(platform::SwapWithBackup(m_file, m_backup), BackupResult::kDone);
  EXPECT_EQ(ReadFile(m_file), "planted");
}

TEST_F(BackupFileTest, CopiesOfKilledRunsAreRemovedButNotThoseInUse) {
  const std::string leftover = m_dir.File(".~bak-Ab12Cd");
  const std::string inUse = m_dir.File(".~bak-Xy34Zw");
  const std::string unrelated = m_dir.File(".~bak-toolong1");
  WriteFile(leftover, "half");
  WriteFile(inUse, "busy");
  WriteFile(unrelated, "mine");
  int held = open(inUse.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  BackupCopy copy;
  ASSERT_EQ(copy.Prepare(m_file, m_backup), BackupResult::kDone);
  ASSERT_EQ(copy.Commit(), BackupResult::kDone);
  close(held);
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_EQ(ReadFile(inUse), "busy");
  EXPECT_EQ(ReadFile(unrelated), "mine");
}

TEST_F(BackupFileTest, SwapInOneStepAndByCopies) {
  for (bool byCopies : {false, true}) {
    SCOPED_TRACE(byCopies ? "by copies" : "in one step");
    platform::SetNameExchangeUnsupportedForTesting(byCopies);
    WriteFile(m_file, "current");
    chmod(m_file.c_str(), 0600);
    WriteFile(m_backup, "previous");
    chmod(m_backup.c_str(), 0640);
    ASSERT_EQ(platform::SwapWithBackup(m_file, m_backup), BackupResult::kDone);
    EXPECT_EQ(ReadFile(m_file), "previous");
    EXPECT_EQ(ReadFile(m_backup), "current");
    EXPECT_EQ(ModeOf(m_file) & 07777, 0640u);  // each version keeps its rights
    EXPECT_EQ(ModeOf(m_backup) & 07777, 0600u);
    ASSERT_EQ(platform::SwapWithBackup(m_file, m_backup), BackupResult::kDone);
    EXPECT_EQ(ReadFile(m_file), "current");
    EXPECT_EQ(ReadFile(m_backup), "previous");
    EXPECT_TRUE(Others().empty());

    // A failed rename changes neither.
    platform::FaultInjector::Arm(platform::FaultPoint::kRename, 1, true, EIO);
    EXPECT_EQ(platform::SwapWithBackup(m_file, m_backup), BackupResult::kFailed);
    platform::FaultInjector::Disarm();
    EXPECT_EQ(ReadFile(m_file), "current");
    EXPECT_EQ(ReadFile(m_backup), "previous");
    EXPECT_TRUE(Others().empty());
  }
  // Without a backup there is nothing to swap; without the file the backup becomes it.
  std::filesystem::remove(m_backup);
  EXPECT_EQ(platform::SwapWithBackup(m_file, m_backup), BackupResult::kNoBackup);
  EXPECT_EQ(ReadFile(m_file), "current");
  std::filesystem::rename(m_file, m_backup);
  EXPECT_EQ(platform::SwapWithBackup(m_file, m_backup), BackupResult::kDone);
  EXPECT_EQ(ReadFile(m_file), "current");
  EXPECT_FALSE(std::filesystem::exists(m_backup));
}

}  // namespace
