// Reading the journal back through journalctl (here a stand-in that answers as journalctl
// does): long values and values given as bytes come whole, and a journal this process may read
// only part of is not taken for the whole.
#include "platform/system_journal.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "tests/support/testing_support.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

// A journal socket, a stand-in journalctl and the folders of the journal's files, in a folder
// others may enter (the unreadable case runs as another user when the tests run as root).
class StandInJournal {
 public:
  StandInJournal() {
    chmod(m_dir.Path().c_str(), 0755);
    std::string socketPath = m_dir.File("journal.socket");
    m_socket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath.c_str());
    bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    mkdir(m_dir.File("run").c_str(), 0755);
    mkdir(m_dir.File("run/0123456789abcdef0123456789abcdef").c_str(), 0755);
    platform::SetJournalSocketForTesting(socketPath);
    platform::SetJournalReaderForTesting(m_dir.File("journalctl"));
    platform::SetJournalFoldersForTesting(
        std::vector<std::string>{m_dir.File("run"), m_dir.File("absent")});
  }
  ~StandInJournal() {
    platform::SetJournalSocketForTesting(std::nullopt);
    platform::SetJournalReaderForTesting(std::nullopt);
    platform::SetJournalFoldersForTesting(std::nullopt);
    close(m_socket);
  }
  // A journal file of the machine's, with these permission bits.
  void AddFile(const std::string& name, mode_t mode) {
    std::string path = m_dir.File("run/0123456789abcdef0123456789abcdef/" + name);
    WriteFile(path, "LPKSHHRH");
    chmod(path.c_str(), mode);
  }
  // journalctl's answer: its JSON lines; like journalctl, a value of 4096 bytes or more is
  // null unless --all is given.
  void Answer(const std::string& longValue) {
    WriteFile(m_dir.File("journalctl"),
              "#!/bin/sh\nlong=null\nfor a; do [ \"$a\" = --all ] && long='\"" + longValue +
                  "\"'; done\n"
                  "echo '{\"CTLK470_RECORD\":'$long',\"_UID\":\"0\"}'\n"
                  "echo '{\"CTLK470_RECORD\":[123,34,194,133,34,125],\"_UID\":\"1000\"}'\n"
                  "echo '{\"CTLK470_RECORD\":\"short\",\"_UID\":\"1001\",\"OTHER\":\"x\"}'\n");
    chmod(m_dir.File("journalctl").c_str(), 0755);
  }

 private:
  TempDir m_dir;
  int m_socket = -1;
};

// Runs check as a user other than root (nobody) when the tests run as root, so that file
// permissions hold; its result is the exit status.
bool AsOrdinaryUser(const std::function<bool()>& check) {
  if (geteuid() != 0) return check();
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SystemJournalTest, ValuesComeWholeLongOrAsBytes) {
  StandInJournal journal;
  journal.AddFile("system.journal", 0644);
  std::string longValue(5000, 'v');
  journal.Answer(longValue);
  auto entries = platform::ReadJournalEntries("CTLK470_HISTORY", "/h", {"CTLK470_RECORD", "_UID"});
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].at("CTLK470_RECORD"), longValue);
  EXPECT_EQ((*entries)[0].at("_UID"), "0");
  EXPECT_EQ((*entries)[1].at("CTLK470_RECORD"), "{\"\xC2\x85\"}");  // a C1 control: bytes
  EXPECT_EQ((*entries)[2], (platform::JournalEntry{{"CTLK470_RECORD", "short"}, {"_UID", "1001"}}));
}

// A file of the journal the process may not read (the system's, for a user outside groups adm
// and systemd-journal): what journalctl would give is only part of the journal.
TEST(SystemJournalTest, APartlyReadableJournalIsNotRead) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, mode_t>> files;
    bool read;
  };
  const Case cases[] = {
      {"every file readable", {{"system.journal", 0644}, {"user-1000.journal", 0644}}, true},
      {"the system's file unreadable",
       {{"system.journal", 0640}, {"user-65534.journal", 0644}},
       false},
      {"an archived file unreadable",
       {{"system.journal", 0644}, {"system@1-2-3.journal~", 0600}},
       false},
      {"other files do not count", {{"system.journal", 0644}, {"notes.txt", 0600}}, true},
  };
  for (const Case& c : cases) {
    StandInJournal journal;
    for (const auto& [name, mode] : c.files) journal.AddFile(name, mode);
    journal.Answer("x");
    bool read = AsOrdinaryUser([] {
      return platform::ReadJournalEntries("CTLK470_HISTORY", "/h", {"CTLK470_RECORD"}).has_value();
    });
    EXPECT_EQ(read, c.read) << c.what;
  }
}

}  // namespace
