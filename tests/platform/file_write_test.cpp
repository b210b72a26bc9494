// The whole-file write and what it stands on, where they live: following links (and refusing
// a stranger's in a sticky folder), replacing only what may be replaced, the new file's mode
// under each umask, and clearing away the temporary files of killed saves.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/detail/leftover_files.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "tests/support/testing_support.h"

namespace {

using platform::LinkCheck;
using testing_support::GiveToOrdinaryUser;
using testing_support::ReadFile;
using testing_support::ScopedUmask;
using testing_support::TempDir;
using testing_support::WriteFile;

constexpr uid_t kStranger = testing_support::kOrdinaryUser;

struct stat StatusOf(const std::string& path) {
  struct stat st = {};
  ::lstat(path.c_str(), &st);
  return st;
}

TEST(ResolveLinksTest, FollowsChainsToTheirEnd) {
  TempDir dir;
  const std::string f = dir.Folder();
  WriteFile(f + "file", "x");
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string path;
    LinkCheck want;
    std::string target;
  } cases[] = {
      {"a file", [] {}, f + "file", LinkCheck::kResolved, f + "file"},
      {"nothing", [] {}, f + "none", LinkCheck::kResolved, f + "none"},
      {"a relative link", [&] { ASSERT_EQ(::symlink("file", (f + "a").c_str()), 0); }, f + "a",
       LinkCheck::kResolved, f + "file"},
      {"an absolute link",
       [&] { ASSERT_EQ(::symlink((f + "file").c_str(), (f + "a").c_str()), 0); }, f + "a",
       LinkCheck::kResolved, f + "file"},
      {"a dangling link", [&] { ASSERT_EQ(::symlink("gone", (f + "a").c_str()), 0); }, f + "a",
       LinkCheck::kResolved, f + "gone"},
      {"a chain of three",
       [&] {
         ASSERT_EQ(::symlink("b", (f + "a").c_str()), 0);
         ASSERT_EQ(::symlink("c", (f + "b").c_str()), 0);
         ASSERT_EQ(::symlink("file", (f + "c").c_str()), 0);
       },
       f + "a", LinkCheck::kResolved, f + "file"},
      {"a loop",
       [&] {
         ASSERT_EQ(::symlink("b", (f + "a").c_str()), 0);
         ASSERT_EQ(::symlink("a", (f + "b").c_str()), 0);
       },
       f + "a", LinkCheck::kTooManyLinks, ""},
      {"a link to itself", [&] { ASSERT_EQ(::symlink("a", (f + "a").c_str()), 0); }, f + "a",
       LinkCheck::kTooManyLinks, ""},
      {"40 links, as many as the kernel follows",
       [&] {
         for (int i = 0; i < 40; ++i) {
           std::string to = i == 39 ? "file" : "l" + std::to_string(i + 1);
           ASSERT_EQ(::symlink(to.c_str(), (f + "l" + std::to_string(i)).c_str()), 0);
         }
       },
       f + "l0", LinkCheck::kResolved, f + "file"},
      {"41 links",
       [&] {
         for (int i = 0; i < 41; ++i) {
           std::string to = i == 40 ? "file" : "l" + std::to_string(i + 1);
           ASSERT_EQ(::symlink(to.c_str(), (f + "l" + std::to_string(i)).c_str()), 0);
         }
       },
       f + "l0", LinkCheck::kTooManyLinks, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
      if (entry.path().filename() != "file") std::filesystem::remove(entry.path());
    }
    c.make();
    std::string target = "stale";
    EXPECT_EQ(platform::ResolveLinks(c.path, target), c.want);
    if (c.want == LinkCheck::kResolved) {
      EXPECT_EQ(target, c.target);
    }
  }
}

// In a world-writable folder with the sticky bit, a link is followed only when it is this
// user's or the folder owner's (the kernel's protected symlinks); elsewhere anyone's is.
TEST(ResolveLinksTest, StrangersLinksInStickyFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make links of another user";
  TempDir dir;
  const std::string folder = dir.File("shared");
  struct Case {
    const char* name;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t linkOwner;
    LinkCheck want;
  } cases[] = {
      {"a stranger's link in a sticky folder", 01777, 0, kStranger, LinkCheck::kUntrustedLink},
      {"an own link in a sticky folder", 01777, 0, 0, LinkCheck::kResolved},
      {"the folder owner's link in a sticky folder", 01777, kStranger, kStranger,
       LinkCheck::kResolved},
      {"a stranger's link in a sticky folder only its owner writes", 01755, 0, kStranger,
       LinkCheck::kResolved},
      {"a stranger's link in a world-writable folder without the sticky bit", 0777, 0, kStranger,
       LinkCheck::kResolved},
  };
  WriteFile(dir.File("secret"), "root's");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    const std::string link = folder + "/settings";
    ASSERT_EQ(::symlink(dir.File("secret").c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
    std::string target;
    EXPECT_EQ(platform::ResolveLinks(link, target), c.want);
    // The write follows the same rule: a refused link leaves its target alone.
    bool written = platform::WriteFileAtomically(link, "changed");
    EXPECT_EQ(written, c.want == LinkCheck::kResolved);
    if (!written) {
      EXPECT_EQ(errno, EPERM);
    }
    EXPECT_EQ(ReadFile(dir.File("secret")), written ? "changed" : "root's");
    EXPECT_TRUE(S_ISLNK(StatusOf(link).st_mode));
    WriteFile(dir.File("secret"), "root's");
  }
}

TEST(WriteFileAtomicallyTest, WhatEachKindOfNameGives) {
  TempDir dir;
  const std::string path = dir.File("f");
  const std::string target = dir.File("target");
  struct Case {
    const char* name;
    std::function<void()> make;
    bool ok;
    int error;            // errno when not ok
    std::string content;  // of path afterwards (through its links)
    std::function<bool()> after;
  } cases[] = {
      {"no file", [] {}, true, 0, "new", [&] { return S_ISREG(StatusOf(path).st_mode); }},
      {"a regular file", [&] { WriteFile(path, "old"); }, true, 0, "new", [] { return true; }},
      {"an own link: the file at its end is replaced, the link stays",
       [&] {
         WriteFile(target, "old");
         ASSERT_EQ(::symlink("target", path.c_str()), 0);
       },
       true, 0, "new",
       [&] { return S_ISLNK(StatusOf(path).st_mode) && ReadFile(target) == "new"; }},
      {"a dangling link: made at its end", [&] { ASSERT_EQ(::symlink("target", path.c_str()), 0); },
       true, 0, "new",
       [&] { return S_ISLNK(StatusOf(path).st_mode) && S_ISREG(StatusOf(target).st_mode); }},
      {"a link loop", [&] { ASSERT_EQ(::symlink("f", path.c_str()), 0); }, false, ELOOP, "",
       [&] { return S_ISLNK(StatusOf(path).st_mode); }},
      {"a folder", [&] { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }, false, EISDIR, "",
       [&] { return S_ISDIR(StatusOf(path).st_mode); }},
      {"a link to /dev/null: written through, never replaced",
       [&] { ASSERT_EQ(::symlink("/dev/null", path.c_str()), 0); }, true, 0, "",
       [&] { return S_ISLNK(StatusOf(path).st_mode) && S_ISCHR(StatusOf("/dev/null").st_mode); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path);
    std::filesystem::remove_all(target);
    c.make();
    errno = 0;
    EXPECT_EQ(platform::WriteFileAtomically(path, "new"), c.ok);
    if (!c.ok) {
      EXPECT_EQ(errno, c.error);
    }
    if (c.ok && !c.content.empty()) {
      EXPECT_EQ(ReadFile(path), c.content);
    }
    EXPECT_TRUE(c.after());
    // No temporary file is left beside it.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
  }
}

// A FIFO is written through to its reader, and stays a FIFO.
TEST(WriteFileAtomicallyTest, AFifoIsWrittenThrough) {
  TempDir dir;
  const std::string fifo = dir.File("p");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = ReadFile(fifo); });
  EXPECT_TRUE(platform::WriteFileAtomically(fifo, "through the pipe"));
  reader.join();
  EXPECT_EQ(received, "through the pipe");
  EXPECT_TRUE(S_ISFIFO(StatusOf(fifo).st_mode));
}

// A new file is readable and writable by its owner whatever the umask, and otherwise as the
// umask says; a replaced file keeps its bits whatever the umask, and is a new file (renamed
// into place), not the old one written over.
TEST(WriteFileAtomicallyTest, ModesUnderEachUmask) {
  TempDir dir;
  const std::string path = dir.File("f");
  struct Case {
    mode_t umask;
    mode_t oldMode;  // 0: no file before
    mode_t want;
  } cases[] = {
      {022, 0, 0644},    {077, 0, 0600},    {0, 0, 0666},    {0277, 0, 0600},
      {022, 0640, 0640}, {077, 0664, 0664}, {0, 0600, 0600}, {0777, 0604, 0604},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "umask " << std::oct << c.umask << ", old mode " << c.oldMode);
    std::filesystem::remove_all(path);
    ino_t oldInode = 0;
    if (c.oldMode != 0) {
      WriteFile(path, "old");
      ASSERT_EQ(::chmod(path.c_str(), c.oldMode), 0);
      oldInode = StatusOf(path).st_ino;
    }
    {
      ScopedUmask mask(c.umask);
      ASSERT_TRUE(platform::WriteFileAtomically(path, "new"));
    }
    EXPECT_EQ(StatusOf(path).st_mode & 07777, c.want);
    EXPECT_EQ(ReadFile(path), "new");
    if (c.oldMode != 0) {
      EXPECT_NE(StatusOf(path).st_ino, oldInode);
    }
  }
}

// As an ordinary user: a file it may not write is refused and left as it was; in a folder it
// may not write, a file it may write is written in place (the one way left); a stranger's
// file it may write is replaced by a file of the stranger's.
TEST(WriteFileAtomicallyTest, PermissionsOfTheUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);  // root's: the user may not make files here
  const std::string readOnly = dir.File("read-only");
  WriteFile(readOnly, "old");
  ASSERT_EQ(::chmod(readOnly.c_str(), 0644), 0);
  const std::string writable = dir.File("writable");
  WriteFile(writable, "old");
  GiveToOrdinaryUser(writable);
  const ino_t writableInode = StatusOf(writable).st_ino;
  EXPECT_EQ(testing_support::RunAsOrdinaryUser([&] {
              errno = 0;
              if (platform::WriteFileAtomically(readOnly, "new")) return 1;
              if (errno != EACCES) return 2;
              if (!platform::WriteFileAtomically(writable, "new")) return 3;
              return 0;
            }),
            0);
  EXPECT_EQ(ReadFile(readOnly), "old");
  EXPECT_EQ(ReadFile(writable), "new");
  EXPECT_EQ(StatusOf(writable).st_ino, writableInode) << "written in place";

  // Root replacing a stranger's file keeps the stranger as its owner.
  const std::string strangers = dir.File("strangers");
  WriteFile(strangers, "old");
  GiveToOrdinaryUser(strangers);
  ASSERT_EQ(::chmod(strangers.c_str(), 0640), 0);
  ASSERT_TRUE(platform::WriteFileAtomically(strangers, "new"));
  EXPECT_EQ(StatusOf(strangers).st_uid, kStranger);
  EXPECT_EQ(StatusOf(strangers).st_mode & 07777, 0640u);
}

// What killed saves left beside a file: this user's regular files named prefix + exactly
// randomLength characters that no process holds are removed; everything else stays.
TEST(RemoveUnlockedLeftoversTest, RemovesOnlyUnheldOwnFilesOfThatName) {
  TempDir dir;
  const std::string f = dir.Folder();
  const std::string prefix = ".f.tmp-";
  WriteFile(f + ".f.tmp-AAAAAA", "left by a killed save");
  WriteFile(f + ".f.tmp-BBBBBB", "held by a running save");
  int held = ::open((f + ".f.tmp-BBBBBB").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  WriteFile(f + "victim", "a link's target");
  ASSERT_EQ(::symlink("victim", (f + ".f.tmp-CCCCCC").c_str()), 0);
  ASSERT_EQ(::mkfifo((f + ".f.tmp-DDDDDD").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((f + ".f.tmp-EEEEEE").c_str(), 0700), 0);
  WriteFile(f + ".f.tmp-FFFFFFF", "one character too many");
  WriteFile(f + ".f.tmp-GGGGG", "one too few");
  WriteFile(f + ".g.tmp-HHHHHH", "another file's");
  WriteFile(f + "f.tmp-IIIIII", "no dot");
  WriteFile(f + ".f.tmp-JJJJJJ", "a stranger's");
  const bool root = ::geteuid() == 0;
  if (root) GiveToOrdinaryUser(f + ".f.tmp-JJJJJJ");

  platform::RemoveUnlockedLeftovers(f, prefix, 6);

  EXPECT_FALSE(testing_support::Exists(f + ".f.tmp-AAAAAA"));
  for (const char* kept : {".f.tmp-BBBBBB", ".f.tmp-DDDDDD", ".f.tmp-EEEEEE", ".f.tmp-FFFFFFF",
                           ".f.tmp-GGGGG", ".g.tmp-HHHHHH", "f.tmp-IIIIII", "victim"}) {
    EXPECT_TRUE(testing_support::Exists(f + kept)) << kept;
  }
  EXPECT_TRUE(S_ISLNK(StatusOf(f + ".f.tmp-CCCCCC").st_mode));
  EXPECT_EQ(ReadFile(f + "victim"), "a link's target");
  if (root) {
    EXPECT_TRUE(testing_support::Exists(f + ".f.tmp-JJJJJJ"));
  }
  ::close(held);
  // Once its holder is gone, the held one goes too.
  platform::RemoveUnlockedLeftovers(f, prefix, 6);
  EXPECT_FALSE(testing_support::Exists(f + ".f.tmp-BBBBBB"));
}

// A save removes the temporary files that killed saves of the same file left.
TEST(RemoveUnlockedLeftoversTest, ASaveClearsItsOwnLeftovers) {
  TempDir dir;
  WriteFile(dir.File(".f.tmp-KILLED"), "half");
  WriteFile(dir.File(".g.tmp-KILLED"), "another file's");
  ASSERT_TRUE(platform::WriteFileAtomically(dir.File("f"), "whole"));
  EXPECT_FALSE(testing_support::Exists(dir.File(".f.tmp-KILLED")));
  EXPECT_TRUE(testing_support::Exists(dir.File(".g.tmp-KILLED")));
}

}  // namespace
