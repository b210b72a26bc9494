// The run lock on its own: what each kind of name gives, the lock file's mode whatever the
// umask, and a lock held by one holder refused to the next until it is released.
#include "platform/run_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/testing_support.h"

namespace {

using platform::RunLock;
using testing_support::ScopedUmask;
using testing_support::TempDir;
using testing_support::WriteFile;

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST(RunLockTest, WhatEachKindOfNameGives) {
  TempDir dir;
  const std::string lock = dir.File("lock");
  struct Case {
    const char* name;
    std::function<void()> make;
    mode_t umask;
    RunLock::Result want;
    mode_t wantMode;  // the lock file's permission bits afterwards (0: not looked at)
  } cases[] = {
      {"no file yet, umask 022", [] {}, 022, RunLock::Result::kLocked, 0644},
      {"no file yet, umask 077: still readable by all", [] {}, 077, RunLock::Result::kLocked, 0644},
      {"no file yet, umask 0: no more than 0644", [] {}, 0, RunLock::Result::kLocked, 0644},
      {"an own lock file of mode 0600 is made readable again",
       [&] {
         WriteFile(lock, "");
         ::chmod(lock.c_str(), 0600);
       },
       022, RunLock::Result::kLocked, 0644},
      {"an own lock file of mode 0640 keeps its bits and gains read for all",
       [&] {
         WriteFile(lock, "");
         ::chmod(lock.c_str(), 0640);
       },
       022, RunLock::Result::kLocked, 0644},
      {"a link to a regular file",
       [&] { ASSERT_EQ(::symlink(dir.File("target").c_str(), lock.c_str()), 0); }, 022,
       RunLock::Result::kNotALockFile, 0},
      {"a dangling link", [&] { ASSERT_EQ(::symlink("/nonexistent", lock.c_str()), 0); }, 022,
       RunLock::Result::kNotALockFile, 0},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0); }, 022,
       RunLock::Result::kNotALockFile, 0},
      {"a folder", [&] { ASSERT_EQ(::mkdir(lock.c_str(), 0755), 0); }, 022,
       RunLock::Result::kNotALockFile, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(lock);
    std::filesystem::remove_all(dir.File("target"));
    WriteFile(dir.File("target"), "not a lock");
    c.make();
    const mode_t before = ModeOf(lock);
    RunLock runLock;
    {
      ScopedUmask mask(c.umask);
      EXPECT_EQ(runLock.Acquire(lock), c.want);
    }
    if (c.wantMode != 0) {
      EXPECT_TRUE(S_ISREG(ModeOf(lock)));
      EXPECT_EQ(ModeOf(lock) & 07777, c.wantMode);
    } else {
      EXPECT_EQ(ModeOf(lock), before) << "what stood at the name was changed";
    }
    EXPECT_EQ(testing_support::ReadFile(dir.File("target")), "not a lock");
  }
}

TEST(RunLockTest, OneHolderAtATime) {
  TempDir dir;
  const std::string lock = dir.File("lock");
  RunLock first;
  ASSERT_EQ(first.Acquire(lock), RunLock::Result::kLocked);
  RunLock second;
  EXPECT_EQ(second.Acquire(lock), RunLock::Result::kInUse);
  // Another process sees it held too (flock, as every run takes it).
  int fd = ::open(lock.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
  first.Release();
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "Release left the lock held";
  EXPECT_EQ(second.Acquire(lock), RunLock::Result::kInUse);
  ::close(fd);
  EXPECT_EQ(second.Acquire(lock), RunLock::Result::kLocked);
  // Taking another lock lets go of the one held before; the end of the object lets go too.
  ASSERT_EQ(second.Acquire(dir.File("other")), RunLock::Result::kLocked);
  EXPECT_EQ(first.Acquire(lock), RunLock::Result::kLocked);
  {
    RunLock third;
    EXPECT_EQ(third.Acquire(dir.File("other")), RunLock::Result::kInUse);
  }
  second.Release();
  {
    RunLock third;
    EXPECT_EQ(third.Acquire(dir.File("other")), RunLock::Result::kLocked);
  }
  RunLock fourth;
  EXPECT_EQ(fourth.Acquire(dir.File("other")), RunLock::Result::kLocked);
}

// A lock file that cannot be made or opened is told apart from one in use, with the system's
// reason.
TEST(RunLockTest, FailuresSayWhy) {
  TempDir dir;
  RunLock runLock;
  EXPECT_EQ(runLock.Acquire(dir.File("no-such-folder/lock")), RunLock::Result::kCannotMake);
  EXPECT_FALSE(runLock.ErrorText().empty());
  EXPECT_EQ(runLock.Acquire(dir.File("lock")), RunLock::Result::kLocked);
  EXPECT_TRUE(runLock.ErrorText().empty());

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  // As an ordinary user: a folder it may not write (kCannotMake), a lock file of root's it
  // may not read (kCannotLock), and a lock file of root's it may read (taken: a shared lock
  // needs only reading).
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  WriteFile(dir.File("unreadable"), "");
  ASSERT_EQ(::chmod(dir.File("unreadable").c_str(), 0600), 0);
  WriteFile(dir.File("readable"), "");
  ASSERT_EQ(::chmod(dir.File("readable").c_str(), 0644), 0);
  auto asUser = [&](const std::string& path) {
    return testing_support::RunAsOrdinaryUser([&] {
      RunLock lock;
      RunLock::Result result = lock.Acquire(path);
      return static_cast<int>(result) + (lock.ErrorText().empty() ? 0 : 10);
    });
  };
  EXPECT_EQ(asUser(dir.File("new")), static_cast<int>(RunLock::Result::kCannotMake) + 10);
  EXPECT_EQ(asUser(dir.File("unreadable")), static_cast<int>(RunLock::Result::kCannotLock) + 10);
  EXPECT_EQ(asUser(dir.File("readable")), static_cast<int>(RunLock::Result::kLocked));
  EXPECT_EQ(ModeOf(dir.File("readable")) & 07777, 0644u);  // not the user's to repair
}

}  // namespace
