// Reading a file that must be a regular file of bounded size, with one open: what each kind
// of name gives, and the limit kept while reading as well as by the size the file reports.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/exceptions.h"
#include "platform/file.h"
#include "tests/support/test_support.h"

namespace {

using platform::ReadCheck;
using testing_support::TempDir;
using testing_support::WriteFile;

TEST(FileReadTest, ReadRegularFileTakesOnlyRegularFilesWithinTheLimit) {
  TempDir dir;
  std::string path = dir.File("f");
  struct Case {
    const char* name;
    std::function<void()> make;
    uint64_t limit;
    ReadCheck want;
    std::string bytes;
  } cases[] = {
      {"a small file", [&] { WriteFile(path, "hello"); }, 5, ReadCheck::kRead, "hello"},
      {"one byte too many", [&] { WriteFile(path, "hello!"); }, 5, ReadCheck::kTooLarge, ""},
      {"missing", [] {}, 5, ReadCheck::kMissing, ""},
      {"a dangling link", [&] { ASSERT_EQ(symlink(dir.File("none").c_str(), path.c_str()), 0); }, 5,
       ReadCheck::kMissing, ""},
      {"a FIFO", [&] { mkfifo(path.c_str(), 0600); }, 5, ReadCheck::kNotRegular, ""},
      {"a link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); }, 1 << 20,
       ReadCheck::kNotRegular, ""},
      {"a folder", [&] { mkdir(path.c_str(), 0700); }, 5, ReadCheck::kNotRegular, ""},
      {"a link loop", [&] { ASSERT_EQ(symlink(path.c_str(), path.c_str()), 0); }, 5,
       ReadCheck::kNotRegular, ""},
      {"the user's own link",
       [&] {
         WriteFile(dir.File("target"), "linked");
         ASSERT_EQ(symlink("target", path.c_str()), 0);
       },
       6, ReadCheck::kRead, "linked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path);
    c.make();
    std::string out = "stale";
    EXPECT_EQ(platform::ReadRegularFile(path, c.limit, out), c.want);
    EXPECT_EQ(out, c.bytes);
  }
}

// A file that reports a size of 0 but holds more (as files of /proc do, and as a file that
// grows after the size was looked at) is refused once the limit is passed while reading.
TEST(FileReadTest, TheLimitHoldsWhileReading) {
  struct stat st;
  ASSERT_EQ(stat("/proc/self/status", &st), 0);
  ASSERT_EQ(st.st_size, 0);
  std::string out;
  EXPECT_EQ(platform::ReadRegularFile("/proc/self/status", 16, out), ReadCheck::kTooLarge);
  EXPECT_EQ(out, "");
  EXPECT_EQ(platform::ReadRegularFile("/proc/self/status", 1 << 20, out), ReadCheck::kRead);
  EXPECT_NE(out.find("Name:"), std::string::npos);
}

// Neither the whole-file read nor the file object waits for a FIFO's writer.
TEST(FileReadTest, OpensNeverWaitOnAFifo) {
  TempDir dir;
  std::string fifo = dir.File("p");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string out;
  EXPECT_TRUE(platform::ReadWholeFileBytes(fifo, out));
  EXPECT_EQ(out, "");
  platform::File file;
  EXPECT_EQ(file.Open(fifo, platform::File::Mode::kRead), platform::kNotRegularFile);
  EXPECT_EQ(file.Open(fifo, platform::File::Mode::kReadWrite), platform::kNotRegularFile);
  EXPECT_FALSE(file.IsOpen());
}

// The read into two buffers: the first part into the first, the rest into the second, as one
// read; fewer bytes only at the file's end, and a failed read raises as the plain read does.
TEST(FileReadTest, ReadIntoTwoBuffersSplitsWhereAsked) {
  TempDir dir;
  WriteFile(dir.File("f"), "0123456789");
  platform::File file;
  ASSERT_EQ(file.Open(dir.File("f"), platform::File::Mode::kRead), 0);
  struct Case {
    uint64_t position;
    size_t first, second;
    size_t got;
    std::string firstBytes, secondBytes;  // what each holds ('.' untouched)
  } cases[] = {
      {0, 4, 6, 10, "0123", "456789"}, {2, 3, 2, 5, "234", "56"},
      {6, 2, 4, 4, "67", "89.."},  // the file ends inside the second
      {8, 4, 2, 2, "89..", ".."},  // the file ends inside the first
      {3, 0, 3, 3, "", "345"},     // nothing for the first
      {10, 2, 2, 0, "..", ".."},   // at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    std::string first(c.first, '.'), second(c.second, '.');
    EXPECT_EQ(file.ReadAt(c.position, first.data(), c.first, second.data(), c.second), c.got);
    EXPECT_EQ(first, c.firstBytes);
    EXPECT_EQ(second, c.secondBytes);
  }
  platform::FaultInjector::Arm(platform::FaultPoint::kRead, 1, false, EIO);
  char a[2], b[2];
  EXPECT_THROW(file.ReadAt(0, a, 2, b, 2), platform::FileException);
  platform::FaultInjector::Disarm();
}

}  // namespace
