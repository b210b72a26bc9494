// Failure lines on standard error: at error priority ("<3>" before each line) when standard
// error is the journal's stream that JOURNAL_STREAM names, plain text otherwise; notes stay
// plain and go quiet with --quiet.
#include "platform/message_box.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/test_support.h"

namespace {

using testing_support::ReadFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// Standard error goes to a file while the object lives.
class StderrToFile {
 public:
  explicit StderrToFile(const std::string& path) {
    std::fflush(stderr);
    m_saved = ::dup(STDERR_FILENO);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrToFile() {
    std::fflush(stderr);
    ::dup2(m_saved, STDERR_FILENO);
    ::close(m_saved);
  }

 private:
  int m_saved = -1;
};

std::string StreamName(const std::string& path) {
  struct stat info;
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

TEST(MessageBoxTest, FailureLinesHaveErrorPriorityOnlyInTheJournal) {
  TempDir dir;
  std::string journal = dir.File("journal");
  std::string other = dir.File("other");
  testing_support::WriteFile(journal, "");
  testing_support::WriteFile(other, "");
  struct Case {
    std::optional<std::string> stream;
    std::string want;
  } cases[] = {
      {StreamName(journal), "<3>" + platform::AppName() + ": it failed\n<3>because\n"},
      {std::nullopt, platform::AppName() + ": it failed\nbecause\n"},
      {StreamName(other), platform::AppName() + ": it failed\nbecause\n"},  // redirected
      {"garbage", platform::AppName() + ": it failed\nbecause\n"},
      {StreamName(journal) + "x", platform::AppName() + ": it failed\nbecause\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream.value_or("unset"));
    ScopedEnv stream("JOURNAL_STREAM", c.stream);
    {
      StderrToFile to(journal);
      platform::ShowMessage("it failed\nbecause");
      platform::ShowNotice("a note");
    }
    EXPECT_EQ(ReadFile(journal), c.want + platform::AppName() + ": a note\n");
  }
}

TEST(MessageBoxTest, QuietNotesAreNotShown) {
  TempDir dir;
  std::string file = dir.File("err");
  {
    StderrToFile to(file);
    platform::SetNotesQuiet(true);
    platform::ShowNotice("not shown");
    platform::SetNotesQuiet(false);
    platform::ShowNotice("shown");
  }
  EXPECT_EQ(ReadFile(file), platform::AppName() + ": shown\n");
}

}  // namespace
