// The real program, run the way people and machines run it: installed, by an ordinary user,
// twice at once, in a shared folder, on odd or damaged files. Each run is a ctlk470 process
// with the simulated conditioner library and its line-command panel.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "cond/condchan.h"
#include "tests/support/binary_store_builder.h"
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::BinaryStoreBuilder;
using testing_support::GiveToOrdinaryUser;
using testing_support::ProgramResult;
using testing_support::ProgramRun;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::string kFirstStart =
    "ctlk470: Sorry, I cannot read your old K470 settings, you will have to re-enter them "
    "(code -1)";
const std::string kSettings =
    "<QORResources><Conds Count=\"1\"><c id=\"2\" Gain=\"5\"/></Conds></QORResources>";

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

class RealRunsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chmod(m_dir.Path().c_str(), 0755);
    m_config = m_dir.File("config");
    m_folder = m_config + "/QOR/CtlK470/";
    std::filesystem::create_directories(m_folder);
    m_file = m_folder + "ctlk470.datx";
  }
  // A run that sends "set 2 gain 10", then closes the panel.
  ProgramRun Changing() {
    ProgramRun run;
    run.env = {"XDG_CONFIG_HOME=" + m_config, "HOME=" + m_dir.Path()};
    run.input = "set 2 gain 10\n";
    return run;
  }
  ProgramRun WithoutConditioner() {
    ProgramRun run = Changing();
    run.env.push_back("QORCOND_SIM_INIT=-4");
    return run;
  }
  TempDir m_dir;
  std::string m_config;
  std::string m_folder;
  std::string m_file;
};

// An installed program whose folder the user cannot write, run by a user who has no settings
// folder yet: the per-user folder is made (0700) and the change is kept.
TEST_F(RealRunsTest, InstalledProgramMakesTheUsersFolder) {
  if (std::filesystem::exists("/var/lib/QOR/CtlK470")) {
    GTEST_SKIP() << "this machine has an all-users settings folder";
  }
  std::string bin = m_dir.File("prefix/bin");
  std::filesystem::create_directories(bin);
  for (const char* name : {"ctlk470", "libqorcond.so"}) {
    std::filesystem::copy_file(std::string(TEST_BINARY_DIR) + "/" + name, bin + "/" + name);
  }
  std::string home = m_dir.File("home");
  std::filesystem::create_directories(home);
  GiveToOrdinaryUser(home);
  ProgramRun run;
  run.program = bin + "/ctlk470";
  run.env = {"HOME=" + home};
  run.input = "set 2 gain 10\n";
  run.asOrdinaryUser = true;
  ProgramResult result = RunProgram(run);
  EXPECT_EQ(result.status, 0);  // the first start's message is no failure
  EXPECT_EQ(result.err, kFirstStart +
                            "\nctlk470: a first run: there are no K470 settings yet "
                            "(looked for " +
                            bin +
                            "/ctlk470.datx); the panel starts "
                            "from the defaults, saved when it closes\n");
  std::string folder = home + "/.config/QOR/CtlK470";
  EXPECT_EQ(ModeOf(folder) & 0777, 0700u);
  EXPECT_NE(ReadFile(folder + "/ctlk470.datx").find("Gain=\"10\""), std::string::npos);
  // The next run reads it without a message.
  run.input = "";
  EXPECT_EQ(RunProgram(run).status, 0);
}

// A run that saves nothing leaves every settings file byte for byte as it was: hand-edited
// forms the reader misreads, and a deeply nested file that a rewrite would blow up.
TEST_F(RealRunsTest, ARunThatDoesNotSaveWritesNothing) {
  std::string deep = "<QORResources><Conds Count=\"0\"/>";
  for (int i = 0; i < 20000; ++i) deep += "<d>";
  const std::string cases[] = {
      "<QORResources><Conds Count='1'><c id='2' Gain='10'/></Conds></QORResources>",
      "<QORResources><Conds Count=\"1\"><c id=\"2\" Units=\"m>s\"/></Conds></QORResources>",
      deep,
  };
  for (const std::string& bytes : cases) {
    WriteFile(m_file, bytes);
    ProgramResult result = RunProgram(WithoutConditioner());
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(ReadFile(m_file), bytes) << bytes.substr(0, 60);
  }
}

// The old settings file is only read, even when reading it would merge free blocks.
TEST_F(RealRunsTest, TheOldSettingsFileIsOnlyRead) {
  std::string bin = m_dir.File("bin");
  std::filesystem::create_directories(bin);
  for (const char* name : {"ctlk470", "libqorcond.so"}) {
    std::filesystem::copy_file(std::string(TEST_BINARY_DIR) + "/" + name, bin + "/" + name);
  }
  CONDCHAN record(5.0);
  record.Gain = 20;
  std::string records;
  for (int i = 0; i < 32; ++i) records.append(reinterpret_cast<const char*>(&record), 160);
  const std::string legacy = BinaryStoreBuilder()
                                 .Block("COND", 0, records, 2)
                                 .Block("del ", 0xFFFFFFFF, std::string(40, 'x'), 0, 1)
                                 .Block("del ", 0xFFFFFFFF, std::string(40, 'y'), 0, 1)
                                 .Bytes();
  WriteFile(bin + "/CtlK470.dat", legacy);
  std::filesystem::remove_all(m_config);  // no current settings: the import runs
  ProgramRun run = WithoutConditioner();
  run.program = bin + "/ctlk470";
  RunProgram(run);
  EXPECT_EQ(ReadFile(bin + "/CtlK470.dat"), legacy);
}

// Settings files that are not regular files are reported and left alone; the run goes on.
TEST_F(RealRunsTest, FilesThatAreNotSettingsFilesAreLeftAlone) {
  struct Case {
    const char* name;
    std::function<void(const std::string& file)> make;
    std::function<bool(const std::string& file)> intact;
  } cases[] = {
      {"a FIFO", [](const std::string& f) { mkfifo(f.c_str(), 0600); },
       [](const std::string& f) { return S_ISFIFO(ModeOf(f)); }},
      {"a link to /dev/zero",
       [](const std::string& f) { ASSERT_EQ(symlink("/dev/zero", f.c_str()), 0); },
       [](const std::string& f) {
         struct stat st;
         return S_ISLNK(ModeOf(f)) && stat("/dev/zero", &st) == 0 && S_ISCHR(st.st_mode);
       }},
      {"a folder", [](const std::string& f) { std::filesystem::create_directory(f); },
       [](const std::string& f) { return std::filesystem::is_directory(f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(m_file);
    ProgramResult result = RunProgram(Changing());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "ctlk470: Sorry, " + m_file +
                              " is not a regular file, so your K470 settings are neither read "
                              "from it nor saved to it\n");
    EXPECT_TRUE(c.intact(m_file));
    std::filesystem::remove(m_file);
  }
  // A file larger than any the program writes is damaged, not read.
  WriteFile(m_file, "");
  std::filesystem::resize_file(m_file, (uint64_t{64} << 20) + 1);
  ProgramResult result = RunProgram(WithoutConditioner());
  EXPECT_NE(result.err.find("(code -9)"), std::string::npos) << result.err;
  EXPECT_EQ(std::filesystem::file_size(m_file), (uint64_t{64} << 20) + 1);
}

// In a shared sticky folder, a link planted by another user is never followed.
TEST_F(RealRunsTest, StrangersLinksInSharedFoldersAreNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
  chmod(m_folder.c_str(), 01777);
  std::string victim = m_dir.File("notes.txt");
  WriteFile(victim, "my notes");
  ASSERT_EQ(symlink(victim.c_str(), m_file.c_str()), 0);
  GiveToOrdinaryUser(m_file);
  ProgramResult result = RunProgram(Changing());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "ctlk470: Sorry, " + m_file +
                            " is a link that another user made in a shared folder, so your K470 "
                            "settings are neither read from it nor saved to it\n");
  EXPECT_EQ(ReadFile(victim), "my notes");
  EXPECT_TRUE(S_ISLNK(ModeOf(m_file)));
  // The user's own link is followed as everywhere else.
  std::filesystem::remove(m_file);
  ASSERT_EQ(symlink(victim.c_str(), m_file.c_str()), 0);
  result = RunProgram(Changing());
  EXPECT_NE(ReadFile(victim).find("Gain=\"10\""), std::string::npos) << result.err;
}

// A settings file its owner cannot read (mode 000) is reported once, and the save makes it
// readable and writable by its owner again, so the next run has the change.
TEST_F(RealRunsTest, AFileTheUserCannotReadIsRepairedByTheSave) {
  GiveToOrdinaryUser(m_config);
  GiveToOrdinaryUser(m_config + "/QOR");
  GiveToOrdinaryUser(m_folder);
  WriteFile(m_file, kSettings);
  GiveToOrdinaryUser(m_file);
  chmod(m_file.c_str(), 0);
  ProgramRun run = Changing();
  run.asOrdinaryUser = true;
  ProgramResult first = RunProgram(run);
  EXPECT_NE(first.err.find("(code -7)"), std::string::npos) << first.err;
  EXPECT_EQ(ModeOf(m_file) & 0600, 0600u);
  run.input = "list\n";
  ProgramResult second = RunProgram(run);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("gain=10"), std::string::npos) << second.out;
}

// One settings file has one panel at a time: a second run is told and touches nothing.
TEST_F(RealRunsTest, ASecondRunLeavesSettingsInUseAlone) {
  WriteFile(m_file, kSettings);
  int input[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);  // the children get only the end given to them
  ProgramRun first = Changing();
  pid_t pid =
      testing_support::StartProgram(first, input[0], m_dir.File("a.out"), m_dir.File("a.err"));
  close(input[0]);
  // The first run has its panel open once it answers a command.
  std::string command = "list\n";
  ASSERT_EQ(write(input[1], command.data(), command.size()), 5);
  for (int i = 0; i < 500 && ReadFile(m_dir.File("a.out")).empty(); ++i) usleep(10000);
  ASSERT_FALSE(ReadFile(m_dir.File("a.out")).empty());

  ProgramRun second = Changing();
  second.input = "set 3 gain 20\n";
  ProgramResult result = RunProgram(second);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "ctlk470: Sorry, your K470 settings " + m_file +
                            " are in use by another run of ctlk470; close that one first (this "
                            "run ends and leaves them alone)\n");
  EXPECT_EQ(ReadFile(m_file), kSettings);

  command = "set 2 gain 10\n";
  ASSERT_EQ(write(input[1], command.data(), command.size()), static_cast<ssize_t>(command.size()));
  close(input[1]);
  EXPECT_EQ(testing_support::WaitProgram(pid, 30), 0) << ReadFile(m_dir.File("a.err"));
  EXPECT_NE(ReadFile(m_file).find("Gain=\"10\""), std::string::npos);
  // Once the first run has ended, the settings are free again.
  EXPECT_EQ(RunProgram(second).status, 0);
}

// A save killed half-way leaves its temporary file; the next save removes it.
TEST_F(RealRunsTest, LeftOversOfAKilledSaveAreRemoved) {
  WriteFile(m_file, kSettings);
  std::string leftover = m_folder + ".ctlk470.datx.tmp-Ab12Cd";
  WriteFile(leftover, std::string(1000, 'x'));
  ProgramResult result = RunProgram(Changing());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_NE(ReadFile(m_file).find("Gain=\"10\""), std::string::npos);
}

}  // namespace
