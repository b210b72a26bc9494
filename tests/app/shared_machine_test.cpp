// The program on a shared machine, as a lab's users and scripts use it: two users with
// different umasks on one rig file, names planted by another user, files swapped while a run
// reads them, a full disk under standard output, very long names, odd environments and
// hand-edited values. Each run is a real ctlk470 (or tool) process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/support/binary_store_builder.h"
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::ProgramResult;
using testing_support::ProgramRun;
using testing_support::ReadFile;
using testing_support::ReadLines;
using testing_support::RunProgram;
using testing_support::TempDir;
using testing_support::WriteFile;
using Output = ProgramRun::Output;

const std::string kSettings =
    "<QORResources><Conds Count=\"1\"><c id=\"2\" Gain=\"5\"/></Conds></QORResources>";

// A second ordinary user besides nobody, for two users sharing one rig file.
constexpr int kOtherUser = 65533;

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

std::string InUse(const std::string& file) {
  return "ctlk470: Sorry, your K470 settings " + file +
         " are in use by another run of ctlk470; close that one first (this run ends and leaves "
         "them alone)\n";
}

// A panel run that holds the settings until Finish(): started, and known to have its panel
// open once it has answered a command.
class HeldRun {
 public:
  HeldRun(ProgramRun run, const std::string& folder) : m_folder(folder) {
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) return;
    m_pid = testing_support::StartProgram(run, input[0], Out(), m_folder + "/held.err");
    close(input[0]);
    m_input = input[1];
    Send("list\n");
    for (int i = 0; i < 1000 && ReadFile(Out()).empty(); ++i) usleep(10000);
  }
  ~HeldRun() {
    if (m_pid > 0) Finish();
  }
  bool PanelOpen() const { return !ReadFile(Out()).empty(); }
  void Send(const std::string& text) {
    ssize_t written = write(m_input, text.data(), text.size());
    (void)written;
  }
  // Closes the panel; the run's exit status.
  int Finish() {
    close(m_input);
    int status = testing_support::WaitProgram(m_pid, 30);
    m_pid = -1;
    return status;
  }

 private:
  std::string Out() const { return m_folder + "/held.out"; }
  std::string m_folder;
  pid_t m_pid = -1;
  int m_input = -1;
};

class SharedMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chmod(m_dir.Path().c_str(), 0755);  // other users' runs pass through it
    m_config = m_dir.File("config");
    m_folder = m_config + "/QOR/CtlK470/";
    std::filesystem::create_directories(m_folder);
    m_file = m_folder + "ctlk470.datx";
    m_lock = m_folder + ".ctlk470.datx.lock";
  }
  // A panel run that sends "set 2 gain 10", then closes the panel.
  ProgramRun Changing() {
    ProgramRun run;
    run.env = {"XDG_CONFIG_HOME=" + m_config, "HOME=" + m_dir.Path()};
    run.input = "set 2 gain 10\n";
    return run;
  }
  ProgramRun Applying() {
    ProgramRun run = Changing();
    run.args = {"--apply"};
    run.input.clear();
    return run;
  }
  // The program beside a copy of the simulated library, in a folder of its own.
  std::string CopyProgram(const std::string& folder) {
    std::filesystem::create_directories(folder);
    for (const char* name : {"ctlk470", "libqorcond.so"}) {
      std::filesystem::copy_file(std::string(TEST_BINARY_DIR) + "/" + name, folder + "/" + name);
    }
    return folder + "/ctlk470";
  }
  TempDir m_dir;
  std::string m_config;
  std::string m_folder;
  std::string m_file;
  std::string m_lock;
};

// Two users share a rig file in a folder both may write. The first run ever is made by a user with
// umask 077; the lock file it makes still locks out the other user's run, and a lock file
// that user cannot open makes the run say why and change nothing, never run unlocked.
TEST_F(SharedMachineTest, TheLockIsOneObjectWhateverTheUmask) {
  if (geteuid() != 0) GTEST_SKIP() << "two users' runs need root to start them";
  chmod(m_folder.c_str(), 0777);
  WriteFile(m_file, kSettings);
  chmod(m_file.c_str(), 0666);
  ProgramRun first = Changing();
  first.user = testing_support::kOrdinaryUser;
  first.umask = 077;
  ProgramRun second = Changing();
  second.user = kOtherUser;
  second.umask = 022;
  second.input = "set 3 gain 20\n";
  {
    HeldRun held(first, m_dir.Path());
    ASSERT_TRUE(held.PanelOpen()) << ReadFile(m_dir.File("held.err"));
    EXPECT_EQ(ModeOf(m_lock) & 0777, 0644u);
    ProgramResult result = RunProgram(second);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, InUse(m_file));
    EXPECT_EQ(ReadFile(m_file), kSettings);
    held.Send("set 2 gain 10\n");
    EXPECT_EQ(held.Finish(), 0) << ReadFile(m_dir.File("held.err"));
  }
  EXPECT_NE(ReadFile(m_file).find("Gain=\"10\""), std::string::npos);
  EXPECT_EQ(RunProgram(second).status, 0);

  // A lock file that an older version made with mode 0600: the other user is told why there
  // is no lock and the run changes nothing; its owner's next run makes it usable again.
  chmod(m_lock.c_str(), 0600);
  std::string before = ReadFile(m_file);
  second.input = "set 4 gain 50\n";
  ProgramResult refused = RunProgram(second);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "ctlk470: Sorry, your K470 settings " + m_file +
                             " cannot be locked against other runs of ctlk470 (" + m_lock +
                             ": Permission denied), so this run ends and leaves them alone\n");
  EXPECT_EQ(ReadFile(m_file), before);
  first.input.clear();
  EXPECT_EQ(RunProgram(first).status, 0);
  EXPECT_EQ(RunProgram(second).status, 0);
  EXPECT_NE(ReadFile(m_file).find("Gain=\"50\""), std::string::npos);
}

// A settings file the user may write in a folder where no lock file can be made (the folder
// is another user's): the run says why it cannot lock and changes nothing, rather than going
// on without the lock that every other user's run takes.
TEST_F(SharedMachineTest, NoRunGoesOnWithoutTheLock) {
  WriteFile(m_file, kSettings);
  ProgramRun run = Changing();
  run.args = {"--settings", m_file};
  if (geteuid() == 0) {
    testing_support::GiveToOrdinaryUser(m_file);  // the folder stays root's, 0755
    run.user = testing_support::kOrdinaryUser;
  } else {
    chmod(m_folder.c_str(), 0555);
  }
  ProgramRun applying = run;
  applying.args.push_back("--apply");
  for (const ProgramRun& r : {run, applying}) {
    SCOPED_TRACE(r.args.back());
    ProgramResult result = RunProgram(r);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "ctlk470: Sorry, your K470 settings " + m_file +
                              " cannot be locked against other runs of ctlk470 (" + m_lock +
                              ": Permission denied), so this run ends and leaves them alone\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(ReadFile(m_file), kSettings);
  }
  chmod(m_folder.c_str(), 0755);
}

// Whatever takes the lock file's name before the first run (a link, a FIFO, a folder) is
// reported; the run refuses, changes nothing and leaves the name alone.
TEST_F(SharedMachineTest, PlantedLockNamesAreRefused) {
  struct Case {
    const char* name;
    std::function<void(const std::string& lock, const std::string& other)> plant;
    std::function<bool(const std::string& lock)> intact;
  } cases[] = {
      {"a link", [](const std::string& l, const std::string& o) { symlink(o.c_str(), l.c_str()); },
       [](const std::string& l) { return S_ISLNK(ModeOf(l)); }},
      {"a FIFO", [](const std::string& l, const std::string&) { mkfifo(l.c_str(), 0666); },
       [](const std::string& l) { return S_ISFIFO(ModeOf(l)); }},
      {"a folder",
       [](const std::string& l, const std::string&) { std::filesystem::create_directory(l); },
       [](const std::string& l) { return S_ISDIR(ModeOf(l)); }},
  };
  std::string other = m_dir.File("someone-elses");
  WriteFile(other, "theirs");
  for (const Case& c : cases) {
    for (const ProgramRun& run : {Changing(), Applying()}) {
      SCOPED_TRACE(std::string(c.name) + (run.args.empty() ? ", panel" : ", --apply"));
      WriteFile(m_file, kSettings);
      c.plant(m_lock, other);
      testing_support::GiveToOrdinaryUser(m_lock);
      ProgramResult result = RunProgram(run);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, "ctlk470: Sorry, your K470 settings " + m_file +
                                " cannot be locked against other runs of ctlk470: " + m_lock +
                                " is not a lock file (a link, FIFO or folder that someone put "
                                "there), so this run ends and leaves them alone\n");
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(ReadFile(m_file), kSettings);
      EXPECT_EQ(ReadFile(other), "theirs");
      EXPECT_TRUE(c.intact(m_lock));
      std::filesystem::remove(m_lock);
    }
  }
}

// --apply sends the saved records to the conditioners: not while a panel run has them.
TEST_F(SharedMachineTest, ApplyTakesTheRunLock) {
  WriteFile(m_file, kSettings);
  HeldRun held(Changing(), m_dir.Path());
  ASSERT_TRUE(held.PanelOpen()) << ReadFile(m_dir.File("held.err"));
  ProgramResult result = RunProgram(Applying());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, InUse(m_file));
  EXPECT_EQ(result.out, "");
  held.Send("set 2 gain 10\n");
  EXPECT_EQ(held.Finish(), 0);
  ProgramResult after = RunProgram(Applying());
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_NE(after.out.find("channel 2: settings sent (gain 10"), std::string::npos) << after.out;
}

// The settings file's owner (a shared folder; the last user who saved) swaps it for a FIFO or
// a link to /dev/zero right after the run first opened it. A run that checks the file with one
// open and reads it with another would then wait for ever on the FIFO, or read the device
// until memory runs out; one open, checked through its descriptor, reads the file it checked.
TEST_F(SharedMachineTest, AFileSwappedAfterItsCheckIsNeverRead) {
  std::string side = m_folder + "swapped-in";
  struct Case {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"a FIFO", [&] { mkfifo(side.c_str(), 0600); }},
      {"a link to /dev/zero", [&] { symlink("/dev/zero", side.c_str()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(m_file, kSettings);
    c.make();
    ProgramRun list = Changing();
    list.args = {"--list"};
    list.seconds = 10;
    list.env.push_back(std::string("LD_PRELOAD=") + SWAP_ON_OPEN_LIBRARY);
    list.env.push_back("SWAP_ON_OPEN_PATH=" + m_file);
    list.env.push_back("SWAP_ON_OPEN_FROM=" + side);
    list.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    ProgramResult result = RunProgram(list);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Volts"), std::string::npos) << result.out;  // channel 2's row
    std::filesystem::remove(side);
  }
}

// The old settings file beside the program being a FIFO (or a link to one) is reported and
// left alone, by the panel run and --list alike, instead of every run waiting for a writer.
TEST_F(SharedMachineTest, ALegacyFifoIsReportedAndLeftAlone) {
  std::string bin = m_dir.File("bin");
  std::string program = CopyProgram(bin);
  std::string legacy = bin + "/CtlK470.dat";
  std::string fifo = m_dir.File("fifo");
  mkfifo(fifo.c_str(), 0600);
  struct Case {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"a FIFO", [&] { mkfifo(legacy.c_str(), 0600); }},
      {"a link to a FIFO", [&] { symlink(fifo.c_str(), legacy.c_str()); }},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--list"}, std::vector<std::string>{}}) {
      SCOPED_TRACE(std::string(c.name) + (args.empty() ? ", panel" : ", --list"));
      std::filesystem::remove(m_file);
      c.make();
      ProgramRun run = Changing();
      run.program = program;
      run.args = args;
      run.seconds = 10;
      ProgramResult result = RunProgram(run);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, "ctlk470: Sorry, " + legacy +
                                " is not a regular file, so your older K470 settings are not "
                                "imported from it\n");
      EXPECT_TRUE(S_ISFIFO(ModeOf(fifo)));
      std::filesystem::remove(legacy);
    }
  }
}

// Output that never arrived is a failure: a message on standard error and exit status 1,
// for standard output on a full disk and for a closed one.
TEST_F(SharedMachineTest, LostOutputIsAFailure) {
  WriteFile(m_file, kSettings);
  std::string store = m_dir.File("s.dat");
  WriteFile(store, testing_support::BinaryStoreBuilder().Block("COND", 0, "hello", 2).Bytes());
  std::string xml = std::string(TEST_DATA_DIR) + "/small_tree.xml";
  std::string xmlcat = std::string(TEST_BINARY_DIR) + "/xmlcat";
  std::string resfile = std::string(TEST_BINARY_DIR) + "/resfile";
  struct Case {
    std::string program;  // empty: ctlk470
    std::vector<std::string> args;
  } cases[] = {
      {"", {"--list"}},           {"", {"--list", "--json"}},
      {"", {"--apply"}},          {"", {"--help"}},
      {"", {"--version"}},        {xmlcat, {"--stats", xml}},
      {xmlcat, {"--help"}},       {xmlcat, {xml}},
      {resfile, {"dump", store}}, {resfile, {"check", store}},
      {resfile, {"--help"}},
  };
  for (const Case& c : cases) {
    ProgramRun run = Changing();
    run.input.clear();
    if (!c.program.empty()) run.program = c.program;
    run.args = c.args;
    std::string name = run.program.substr(run.program.rfind('/') + 1);
    std::string command = name;
    for (const std::string& a : c.args) command += " " + a.substr(a.rfind('/') + 1);
    ProgramResult captured = RunProgram(run);
    ASSERT_EQ(captured.status, 0) << command << ": " << captured.err;
    ASSERT_NE(captured.out, "") << command;
    for (Output output : {Output::kFull, Output::kClosed}) {
      SCOPED_TRACE(command + (output == Output::kFull ? " > /dev/full" : " >&-"));
      run.output = output;
      ProgramResult result = RunProgram(run);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err.find(name + ": cannot write to standard output"), 0u) << result.err;
      EXPECT_EQ(ReadFile(m_file), kSettings);
    }
  }
}

// Settings files whose names are as long as a name can be (244 to 255 bytes) save and lock
// like any other: their temporary and lock files get shortened names of their own.
TEST_F(SharedMachineTest, LongSettingsNamesSaveAndLock) {
  for (size_t length : {244u, 250u, 255u}) {
    SCOPED_TRACE(length);
    TempDir dir;
    std::string file = dir.File(std::string(length - 5, 'n') + ".datx");
    WriteFile(file, kSettings);
    ProgramRun run = Changing();
    run.args = {"--settings", file};
    HeldRun held(run, dir.Path());
    ASSERT_TRUE(held.PanelOpen()) << ReadFile(dir.File("held.err"));
    ProgramRun second = run;
    second.input = "set 3 gain 20\n";
    ProgramResult result = RunProgram(second);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, InUse(file));
    held.Send("set 2 gain 10\n");
    EXPECT_EQ(held.Finish(), 0) << ReadFile(dir.File("held.err"));
    EXPECT_NE(ReadFile(file).find("Gain=\"10\""), std::string::npos) << ReadFile(file);
    int lockFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
      std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
      if (name.size() > 5 && name.substr(name.size() - 5) == ".lock") ++lockFiles;
    }
    EXPECT_EQ(lockFiles, 1);
  }
}

// A relative XDG_CONFIG_HOME is ignored, as the XDG rule says: runs started in different
// folders use the same settings, ~/.config's, and no ./cfg appears where the user stands.
TEST_F(SharedMachineTest, ARelativeConfigHomeIsIgnored) {
  std::string home = m_dir.File("home");
  std::string work = m_dir.File("work");
  std::filesystem::create_directories(home + "/.config/QOR/CtlK470");
  std::filesystem::create_directories(work + "/cfg/QOR/CtlK470");
  std::string file = home + "/.config/QOR/CtlK470/ctlk470.datx";
  WriteFile(file, kSettings);
  ProgramRun run = Changing();
  run.env = {"XDG_CONFIG_HOME=cfg", "HOME=" + home};
  run.cwd = work;
  ProgramResult result = RunProgram(run);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(ReadFile(file).find("Gain=\"10\""), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(work + "/cfg/QOR/CtlK470/ctlk470.datx"));
}

// Values that are not finite numbers (hand-edited, or written by another tool) are reported
// with their channel, field and text; the field keeps its default, so --list prints no nan,
// JSON holds no null and --apply sends nothing that is not a number.
TEST_F(SharedMachineTest, NonFiniteValuesAreReportedAndNeverUsed) {
  std::string bin = m_dir.File("bin");
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file(std::string(TEST_BINARY_DIR) + "/ctlk470", bin + "/ctlk470");
  std::filesystem::copy_file(std::string(TEST_CONDLIB_DIR) + "/full/libqorcond.so",
                             bin + "/libqorcond.so");
  WriteFile(m_file,
            "<QORResources><Conds Count=\"2\">"
            "<c id=\"2\" Gain=\"nan\" Scale=\"1e999\" Units=\"mV\"/>"
            "<c id=\"5\" Offset=\"-1e39\" Feat0=\"inf\" Gain=\"10\"/>"
            "</Conds></QORResources>");
  const std::string messages =
      "ctlk470: Sorry, channel 2's Scale in your K470 settings is \"1e999\", which is not a "
      "finite number; it keeps its default value\n"
      "ctlk470: Sorry, channel 2's Gain in your K470 settings is \"nan\", which is not a finite "
      "number; it keeps its default value\n"
      "ctlk470: Sorry, channel 5's Offset in your K470 settings is \"-1e39\", which is not a "
      "finite number; it keeps its default value\n"
      "ctlk470: Sorry, channel 5's Feat0 in your K470 settings is \"inf\", which is not a "
      "finite number; it keeps its default value\n";
  std::string log = m_dir.File("calls.log");
  auto run = [&](std::vector<std::string> args) {
    ProgramRun r;
    r.program = bin + "/ctlk470";
    r.args = std::move(args);
    r.env = {"XDG_CONFIG_HOME=" + m_config, "QORCOND_TEST_CHANNELS=1,2,5",
             "QORCOND_TEST_LOG=" + log};
    return RunProgram(r);
  };
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--list"}, std::vector<std::string>{"--list", "--json"}}) {
    SCOPED_TRACE(args.back());
    ProgramResult result = run(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, messages);
    for (const char* bad : {"nan", "inf", "null"}) {
      EXPECT_EQ(result.out.find(bad), std::string::npos) << bad << "\n" << result.out;
    }
    EXPECT_NE(result.out.find("mV"), std::string::npos);  // the rest of the record is read
  }
  ProgramResult applied = run({"--apply"});
  EXPECT_EQ(applied.status, 1);
  EXPECT_EQ(applied.err, messages);
  std::vector<std::string> calls = ReadLines(log);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "SetCondChan(2,gain=1)"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "SetCondChan(5,gain=10)"), calls.end());
  for (const std::string& call : calls) {
    EXPECT_EQ(call.find("nan"), std::string::npos) << call;
    EXPECT_EQ(call.find("inf"), std::string::npos) << call;
  }
}

}  // namespace
