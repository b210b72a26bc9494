// A file that replaces another keeps its owner and group where the process may, and never
// passes the group's bits on to another group.
#include "platform/ownership.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

using testing_support::TempDir;

constexpr uid_t kNobody = 65534;

TEST(OwnershipTest, RootKeepsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir dir;
  std::string path = dir.File("new");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  struct stat old = {};
  old.st_uid = kNobody;
  old.st_gid = 12345;
  EXPECT_EQ(platform::KeepOwnership(fd, old, 0664), 0664u);
  struct stat now;
  ASSERT_EQ(::fstat(fd, &now), 0);
  EXPECT_EQ(now.st_uid, kNobody);
  EXPECT_EQ(now.st_gid, 12345u);
  ::close(fd);
}

// As a user who may change neither: the group's bits of the old file are dropped, the
// owner's and the others' kept; with the file already the old one's, nothing changes.
TEST(OwnershipTest, AGroupThatCannotBeKeptGetsNoGroupBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
  std::string path = dir.File("new");
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) _exit(2);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0) _exit(3);
    struct stat old = {};
    old.st_uid = 0;
    old.st_gid = 0;
    if (platform::KeepOwnership(fd, old, 0664) != 0604) _exit(4);
    old.st_uid = kNobody;
    old.st_gid = kNobody;
    if (platform::KeepOwnership(fd, old, 0664) != 0664) _exit(5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
