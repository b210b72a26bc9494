// The program on a shared machine, as a lab's users and scripts use it: two users with
// different umasks on one rig file, names planted by another user, files swapped while a run
// reads them, a full disk under standard output, very long names, odd environments and
// hand-edited values. Each run is a real ctlk470 (or tool) process.
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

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
      {"a link",
       [](const std::string& l, const std::string& o) {
         ASSERT_EQ(symlink(o.c_str(), l.c_str()), 0);
       },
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
      {"a link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", side.c_str()), 0); }},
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
      {"a link to a FIFO", [&] { ASSERT_EQ(symlink(fifo.c_str(), legacy.c_str()), 0); }},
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

// ---------------------------------------------------------------------------------------------
// One machine, one set of conditioners, several users: the machine's settings folder
// /var/lib/QOR/CtlK470/, which root and the members of group ctlk470 change and every other
// user only reads. Each run is a real ctlk470 process in a mount namespace of its own, where
// /var/lib, /etc/passwd and /etc/group are the test's (and, where asked, /usr/bin holds the
// program): the machine's real settings and user database are never touched, and each user
// runs with the groups the kernel gives a login (a user added to a group has it only after
// logging in again).

namespace machine {

// A step of a test's set-up that must work (the test fails when it does not).
void Must(int result) { ASSERT_EQ(result, 0) << std::strerror(errno); }

constexpr gid_t kGroup = 64100;  // ctlk470
struct User {
  const char* name;
  uid_t uid;
  bool inGroupFile;  // listed as a member in /etc/group
  bool hasGroupNow;  // the group among the process's groups (logged in since)
};
const User kRoot = {"root", 0, false, true};
const User kMember = {"k470member", 64101, true, true};
const User kHostile = {"k470hostile", 64102, true, true};
const User kOther = {"k470other", 64103, false, false};
const User kNewMember = {"k470new", 64104, true, false};  // added, not logged in again
// The group in the process, not in the user database: a service's SupplementaryGroups=, or a
// user taken out of the group since logging in.
const User kGroupInProcessOnly = {"k470service", 64105, false, true};
const User kAllUsers[] = {kMember, kHostile, kOther, kNewMember, kGroupInProcessOnly};

const std::string kMachineSettings =
    "<QORResources><Conds Count=\"1\"><c id=\"2\" Gain=\"5\" Units=\"Volts\"/></Conds>"
    "</QORResources>";
const std::string kOwnSettings =
    "<QORResources><Conds Count=\"1\"><c id=\"2\" Gain=\"20\" Units=\"Volts\"/></Conds>"
    "</QORResources>";
// What a file of root's that nobody else may read holds: settings root would send, were they
// ever taken through a member's link.
const std::string kRootsSecret =
    "<QORResources><Conds Count=\"1\"><c id=\"2\" Gain=\"77\" Units=\"Volts\"/></Conds>"
    "</QORResources>";

struct Status {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;  // with the type bits
  bool exists = false;
};
Status StatusOf(const std::string& path) {
  struct stat st;
  Status s;
  if (lstat(path.c_str(), &st) != 0) return s;
  s = {st.st_uid, st.st_gid, st.st_mode, true};
  return s;
}

// The gain --list shows for a channel ("" when the row is missing).
std::string ListedGain(const std::string& out, int channel) {
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream row(line);
    std::string ch, units, scale, offset, gain;
    if (row >> ch >> units >> scale >> offset >> gain && ch == std::to_string(channel)) {
      return gain;
    }
  }
  return "";
}

// Every name in a folder with its bytes (links: their text), for "nothing changed".
std::map<std::string, std::string> Contents(const std::string& folder) {
  std::map<std::string, std::string> all;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string path = entry.path().string();
    Status s = StatusOf(path);
    std::string what =
        std::to_string(s.uid) + ":" + std::to_string(s.gid) + ":" + std::to_string(s.mode) + ":";
    if (S_ISLNK(s.mode)) what += std::filesystem::read_symlink(path).string();
    else if (S_ISREG(s.mode)) what += ReadFile(path);
    all[entry.path().filename().string()] = what;
  }
  return all;
}

class MachineFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "other users' runs and a mount namespace need root";
    chmod(m_dir.Path().c_str(), 0755);  // other users' runs pass through it
    m_varLib = m_dir.File("var-lib");
    m_folder = m_varLib + "/QOR/CtlK470/";
    m_file = "/var/lib/QOR/CtlK470/ctlk470.datx";
    std::filesystem::create_directories(m_dir.File("etc"));
    MakeMachineFolder();
    WriteUserDatabase(true);
    for (const User& user : kAllUsers) {
      std::string home = Home(user);
      std::filesystem::create_directories(home);
      Must(lchown(home.c_str(), user.uid, user.uid));
    }
    std::filesystem::create_directories(Home(kRoot));
  }

  void MakeMachineFolder() {
    std::filesystem::create_directories(m_folder);
    Must(chown(m_folder.c_str(), 0, kGroup));
    chmod(m_folder.c_str(), 02775);
  }
  // /etc/passwd and /etc/group as the runs see them: the machine's own entries (root, nobody
  // and the rest) and the test's users; the group ctlk470 only when withGroup.
  void WriteUserDatabase(bool withGroup) {
    std::string passwd = ReadFile("/etc/passwd");
    std::string group = ReadFile("/etc/group");
    std::string members;
    for (const User& user : kAllUsers) {
      passwd += std::string(user.name) + ":x:" + std::to_string(user.uid) + ":" +
                std::to_string(user.uid) + "::" + Home(user) + ":/bin/sh\n";
      group += std::string(user.name) + ":x:" + std::to_string(user.uid) + ":\n";
      if (user.inGroupFile) members += (members.empty() ? "" : ",") + std::string(user.name);
    }
    if (withGroup) group += "ctlk470:x:" + std::to_string(kGroup) + ":" + members + "\n";
    WriteFile(m_dir.File("etc/passwd"), passwd);
    WriteFile(m_dir.File("etc/group"), group);
    chmod(m_dir.File("etc/passwd").c_str(), 0644);
    chmod(m_dir.File("etc/group").c_str(), 0644);
  }
  std::string Home(const User& user) { return m_dir.File(std::string("home-") + user.name); }
  std::string OwnFile(const User& user) { return Home(user) + "/.config/QOR/CtlK470/ctlk470.datx"; }
  // Where the runs' /var/lib/QOR/CtlK470/NAME is for the test.
  std::string Here(const std::string& name) { return m_folder + name; }

  struct Run {
    Run(std::vector<std::string> a = {}, std::string in = "", mode_t mask = 022,
        std::string bin = "")
        : args(std::move(a)), input(std::move(in)), umask(mask), usrBin(std::move(bin)) {}
    std::vector<std::string> args;
    std::string input;
    mode_t umask;
    std::string usrBin;            // a folder to be /usr/bin, with the program in it
    std::vector<std::string> env;  // more NAME=VALUE
  };

  ProgramResult RunAs(const User& user, const Run& run) {
    TempDir io;
    chmod(io.Path().c_str(), 0777);
    WriteFile(io.File("in"), run.input);
    std::string program =
        run.usrBin.empty() ? std::string(TEST_BINARY_DIR) + "/ctlk470" : "/usr/bin/ctlk470";
    std::vector<std::string> args = {program};
    args.insert(args.end(), run.args.begin(), run.args.end());
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "QORCOND_SIM_LINES=1",
                                    "HOME=" + Home(user)};
    env.insert(env.end(), run.env.begin(), run.env.end());
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<gid_t> groups = {static_cast<gid_t>(user.uid)};
    if (user.hasGroupNow && user.uid != 0) groups.push_back(kGroup);
    std::string in = io.File("in"), out = io.File("out"), err = io.File("err");
    std::string passwd = m_dir.File("etc/passwd"), group = m_dir.File("etc/group");
    pid_t pid = fork();
    if (pid == 0) {
      int inFd = open(in.c_str(), O_RDONLY);
      int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      dup2(inFd, 0);
      dup2(outFd, 1);
      dup2(errFd, 2);
      setsid();
      if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
          mount(m_varLib.c_str(), "/var/lib", nullptr, MS_BIND, nullptr) ||
          mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) ||
          mount(group.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) ||
          (!run.usrBin.empty() &&
           mount(run.usrBin.c_str(), "/usr/bin", nullptr, MS_BIND, nullptr))) {
        perror("mount namespace");
        _exit(125);
      }
      if (user.uid != 0 && (setgroups(groups.size(), groups.data()) != 0 || setgid(user.uid) != 0 ||
                            setuid(user.uid) != 0)) {
        _exit(126);
      }
      umask(run.umask);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    ProgramResult result;
    result.status = testing_support::WaitProgram(pid, 30);
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    return result;
  }

  std::string GroupOnly(const User& user, const std::string& file) {
    return "ctlk470: Sorry, the K470 settings of this machine, " + file +
           ", may be changed only by root and the members of group ctlk470, so this run ends "
           "and leaves them alone; an administrator lets you in with \"usermod -aG ctlk470 " +
           user.name +
           "\" (you then log in again), or use settings of your own with --settings "
           "FILE\n";
  }
  std::string Refused(const std::string& file, const std::string& what) {
    return "ctlk470: Sorry, " + file + " is " + what +
           ", so the machine's K470 settings are neither read from it nor saved to it (only a "
           "regular file of root's or of a member of group ctlk470 is taken there)\n";
  }
  std::string OwnNote(const User& user) {
    return "ctlk470: the machine's K470 settings " + m_file + " are used, not your own " +
           OwnFile(user) + " (to use yours: ctlk470 --settings " + OwnFile(user) + ")\n";
  }

  TempDir m_dir;
  std::string m_varLib;
  std::string m_folder;
  std::string m_file;
};

// Where the machine's folder exists, every user's run that names no --settings file takes the
// machine's settings, ahead of a file of their own, which is pointed out once with how to use
// it; --settings takes it.
TEST_F(MachineFolderTest, TheMachinesSettingsComeFirstForEveryUser) {
  WriteFile(Here("ctlk470.datx"), kMachineSettings);
  chmod(Here("ctlk470.datx").c_str(), 0664);
  for (const User& user : {kRoot, kMember, kOther}) {
    SCOPED_TRACE(user.name);
    std::string own = OwnFile(user);
    std::filesystem::remove_all(Home(user) + "/.config");
    ProgramResult plain = RunAs(user, {{"--list"}});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(ListedGain(plain.out, 2), "5") << plain.out;

    std::filesystem::create_directories(Home(user) + "/.config/QOR/CtlK470");
    WriteFile(own, kOwnSettings);
    std::filesystem::path config = Home(user) + "/.config";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(config)) {
      Must(lchown(entry.path().c_str(), user.uid, user.uid));
    }
    Must(lchown(config.c_str(), user.uid, user.uid));
    ProgramResult listed = RunAs(user, {{"--list"}});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.err, OwnNote(user));
    EXPECT_EQ(ListedGain(listed.out, 2), "5") << listed.out;
    ProgramResult chosen = RunAs(user, {{"--settings", own, "--list"}});
    EXPECT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(chosen.err, "");
    EXPECT_EQ(ListedGain(chosen.out, 2), "20") << chosen.out;
  }
  // A member's panel run on the machine's settings: the note once, though the run reads and
  // saves them.
  ProgramResult changed = RunAs(kMember, {{}, "set 2 gain 10\n"});
  EXPECT_EQ(changed.status, 0) << changed.err;
  EXPECT_EQ(changed.err, OwnNote(kMember));
  EXPECT_NE(ReadFile(Here("ctlk470.datx")).find("Gain=\"10\""), std::string::npos);
  EXPECT_EQ(ReadFile(OwnFile(kMember)), kOwnSettings);
}

// A user outside the group reads the machine's settings and changes nothing: the panel run,
// --apply, --set, --import and --undo refuse, naming the group and how an administrator lets
// the user in; nothing in the folder changes, not even a lock file appears. A user just added
// to the group is still outside it until logging in again; a process that has the group
// though the user database does not list its user in it is outside it too (what it saved, its
// lock first, every other run would refuse as a stranger's, the boot restore too).
TEST_F(MachineFolderTest, UsersOutsideTheGroupOnlyRead) {
  WriteFile(Here("ctlk470.datx"), kMachineSettings);
  WriteFile(Here("ctlk470.datx~"), kOwnSettings);
  for (const char* name : {"ctlk470.datx", "ctlk470.datx~"}) chmod(Here(name).c_str(), 0664);
  WriteFile(m_dir.File("import.json"), "[{\"channel\": 2, \"gain\": 2}]");
  chmod(m_dir.File("import.json").c_str(), 0644);
  std::map<std::string, std::string> before = Contents(m_folder);
  // The machine's settings named by --settings, and by a link of the user's own.
  std::string link = m_dir.File("link-to-the-machines");
  Must(symlink(m_file.c_str(), link.c_str()));
  const std::vector<Run> changing = {
      {{}, "set 2 gain 10\n"},
      {{"--apply"}},
      {{"--set", "2", "gain=10"}},
      {{"--import", m_dir.File("import.json")}},
      {{"--undo"}},
      {{"--settings", m_file, "--apply"}},
      {{"--settings", link, "--set", "2", "gain=10"}},
  };
  for (const User& user : {kOther, kNewMember, kGroupInProcessOnly}) {
    Must(lchown(link.c_str(), user.uid, user.uid));
    for (const Run& run : changing) {
      std::string command = "ctlk470";
      for (const std::string& arg : run.args) command += " " + arg;
      SCOPED_TRACE(std::string(user.name) + ": " + command);
      ProgramResult result = RunAs(user, run);
      EXPECT_EQ(result.status, 1);
      // The machine's file is named, also when the run named it by a link.
      EXPECT_EQ(result.err, GroupOnly(user, m_file));
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(Contents(m_folder), before);
    }
    ProgramResult listed = RunAs(user, {{"--list"}});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(ListedGain(listed.out, 2), "5");
  }
  // The boot restore after them all.
  ProgramResult restored = RunAs(kRoot, {{"--settings", m_file, "--apply"}});
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_NE(restored.out.find("channel 2: settings sent (gain 5"), std::string::npos)
      << restored.out;
}

// Members change the machine's settings whatever their umask: the settings, NAME~ and the
// lock stay the group's and group-writable (the settings readable by all, the lock by root and
// the group only), so that every other member and root can go on; a lock file that went wrong
// is set right.
TEST_F(MachineFolderTest, MembersChangeTheSettingsWhateverTheirUmask) {
  // As an older version left them: root's, 0644, in a folder the package has since given to
  // the group.
  for (const char* name : {"ctlk470.datx", ".ctlk470.datx.lock"}) {
    WriteFile(Here(name), name[0] == '.' ? "" : kMachineSettings);
    Must(chown(Here(name).c_str(), 0, 0));
    chmod(Here(name).c_str(), 0644);
  }
  WriteFile(m_dir.File("import.json"), "[{\"channel\": 4, \"gain\": 2}]");
  chmod(m_dir.File("import.json").c_str(), 0644);
  // Before each of root's runs a member has opened the lock to everyone; root's run closes it.
  struct Step {
    const User* user;
    Run run;
    const char* wantInFile;
  } steps[] = {
      {&kMember, {{}, "set 2 gain 10\n", 077}, "Gain=\"10\""},
      {&kHostile, {{"--set", "3", "gain=20"}, "", 0}, "<c id=\"3\""},
      {&kRoot, {{"--import", m_dir.File("import.json")}, "", 077}, "<c id=\"4\""},
      {&kMember, {{"--apply"}, "", 077}, "<c id=\"4\""},
      {&kHostile, {{"--undo"}, "", 0}, "<c id=\"3\""},
      {&kRoot, {{}, "set 5 gain 50\n", 077}, "<c id=\"5\""},
  };
  bool rootRan = false;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.user->name) + " " +
                 (step.run.args.empty() ? "panel" : step.run.args[0]));
    if (step.user == &kRoot && rootRan) chmod(Here(".ctlk470.datx.lock").c_str(), 0666);
    rootRan = rootRan || step.user == &kRoot;
    ProgramResult result = RunAs(*step.user, step.run);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(ReadFile(Here("ctlk470.datx")).find(step.wantInFile), std::string::npos);
    for (const char* name : {"ctlk470.datx", "ctlk470.datx~"}) {
      Status s = StatusOf(Here(name));
      EXPECT_EQ(s.gid, kGroup) << name;
      EXPECT_EQ(s.mode & 07777, 0664u) << name;
    }
    // The old lock of root's is root's to set right; members open it as it is.
    Status lock = StatusOf(Here(".ctlk470.datx.lock"));
    EXPECT_EQ(lock.gid, rootRan ? kGroup : 0u);
    EXPECT_EQ(lock.mode & 07777, rootRan ? 0660u : 0644u);
    Status folder = StatusOf(m_folder);
    EXPECT_EQ(folder.mode & 07777, 02775u);
  }
  ProgramResult listed = RunAs(kOther, {{"--list"}});
  EXPECT_EQ(ListedGain(listed.out, 5), "50") << listed.err;
}

// The group is trusted to change settings, not to become root. A hostile member plants, under
// the names a run takes in the machine's folder, links to root's files, a second name of
// root's file, a FIFO and a file of a user outside the group: no run of root's or of another
// member follows, reads, copies or replaces any of them; each is reported and left as it was.
TEST_F(MachineFolderTest, AHostileMemberCannotMakeRootTakeAFile) {
  std::string secret = m_dir.File("roots-secret");
  WriteFile(secret, kRootsSecret);
  chmod(secret.c_str(), 0600);
  std::string secretFolder = m_dir.File("roots-folder");
  std::filesystem::create_directories(secretFolder);
  chmod(secretFolder.c_str(), 0700);
  auto asHostile = [](const std::string& path) {
    Must(lchown(path.c_str(), kHostile.uid, kGroup));
  };
  struct Case {
    const char* name;
    std::function<void(const std::string& settings)> plant;
    std::string refusal;  // for the settings file (NAME~ and the lock see below)
  } cases[] = {
      {"the settings a link to root's file",
       [&](const std::string& f) {
         Must(symlink(secret.c_str(), f.c_str()));
         asHostile(f);
       },
       Refused(m_file, "a link")},
      {"the settings a second name of root's file",
       [&](const std::string& f) { Must(link(secret.c_str(), f.c_str())); },
       Refused(m_file, "a file with more than one name (a hard link)")},
      {"the settings a file of a user outside the group",
       [&](const std::string& f) {
         WriteFile(f, kRootsSecret);
         Must(lchown(f.c_str(), kOther.uid, kOther.uid));
       },
       Refused(m_file, "a file of k470other, who is neither root nor a member of the group")},
      {"the settings a FIFO",
       [&](const std::string& f) {
         mkfifo(f.c_str(), 0666);
         asHostile(f);
       },
       "ctlk470: Sorry, " + m_file +
           " is not a regular file, so your K470 settings are neither read from it nor saved "
           "to it\n"},
  };
  const std::vector<Run> runs = {
      {{"--list"}}, {{}, "set 2 gain 10\n"}, {{"--apply"}}, {{"--set", "2", "gain=10"}},
      {{"--undo"}},
  };
  for (const Case& c : cases) {
    for (const User* user : {&kRoot, &kMember}) {
      for (const Run& run : runs) {
        SCOPED_TRACE(std::string(c.name) + ", " + user->name + " " +
                     (run.args.empty() ? "panel" : run.args[0]));
        std::filesystem::remove_all(m_folder);
        MakeMachineFolder();
        c.plant(Here("ctlk470.datx"));
        std::map<std::string, std::string> before = Contents(m_folder);
        ProgramResult result = RunAs(*user, run);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err.find(c.refusal), 0u) << result.err;
        EXPECT_EQ(result.out.find("77"), std::string::npos) << result.out;
        std::map<std::string, std::string> after = Contents(m_folder);
        after.erase(".ctlk470.datx.lock");  // the one file a refused run may leave
        EXPECT_EQ(after, before);
        EXPECT_EQ(ReadFile(secret), kRootsSecret);
        Status s = StatusOf(secret);
        EXPECT_EQ(s.mode & 07777, 0600u);
        EXPECT_EQ(s.uid, 0u);
      }
    }
  }

  // NAME~ and the lock, planted beside good settings.
  struct Side {
    const char* name;
    std::function<void()> plant;
    Run run;
    std::string refusal;
  } sides[] = {
      {"NAME~ a link to root's file, --undo",
       [&] {
         Must(symlink(secret.c_str(), Here("ctlk470.datx~").c_str()));
         asHostile(Here("ctlk470.datx~"));
       },
       {{"--undo"}},
       Refused(m_file + "~", "a link")},
      {"NAME~ a second name of root's file, --undo",
       [&] { Must(link(secret.c_str(), Here("ctlk470.datx~").c_str())); },
       {{"--undo"}},
       Refused(m_file + "~", "a file with more than one name (a hard link)")},
      {"NAME~ a link into root's folder, a save",
       [&] {
         Must(symlink((secretFolder + "/copy").c_str(), Here("ctlk470.datx~").c_str()));
         asHostile(Here("ctlk470.datx~"));
       },
       {{"--set", "2", "gain=10"}},
       "ctlk470: Sorry, " + m_file +
           "~ is a link that another user made in a shared folder, so your previous K470 "
           "settings are not kept in it (it is left alone)\n"},
      {"the lock a link to root's file",
       [&] {
         Must(symlink(secret.c_str(), Here(".ctlk470.datx.lock").c_str()));
         asHostile(Here(".ctlk470.datx.lock"));
       },
       {{"--apply"}},
       "ctlk470: Sorry, your K470 settings " + m_file +
           " cannot be locked against other runs of ctlk470: "
           "/var/lib/QOR/CtlK470/.ctlk470.datx.lock"
           " is not a lock file (a link, FIFO or folder that someone put there), so this run "
           "ends and leaves them alone\n"},
      {"the lock a file of a user outside the group",
       [&] {
         WriteFile(Here(".ctlk470.datx.lock"), "");
         Must(lchown(Here(".ctlk470.datx.lock").c_str(), kOther.uid, kOther.uid));
       },
       {{"--apply"}},
       "ctlk470: Sorry, your K470 settings " + m_file +
           " cannot be locked against other runs of ctlk470: "
           "/var/lib/QOR/CtlK470/.ctlk470.datx.lock"
           " is not a lock file (a link, FIFO or folder that someone put there), so this run "
           "ends and leaves them alone\n"},
  };
  for (const Side& side : sides) {
    SCOPED_TRACE(side.name);
    std::filesystem::remove_all(m_folder);
    MakeMachineFolder();
    WriteFile(Here("ctlk470.datx"), kMachineSettings);
    Must(chown(Here("ctlk470.datx").c_str(), kMember.uid, kGroup));
    chmod(Here("ctlk470.datx").c_str(), 0664);
    side.plant();
    std::map<std::string, std::string> before = Contents(m_folder);
    ProgramResult result = RunAs(kRoot, side.run);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.find(side.refusal), 0u) << result.err;
    std::map<std::string, std::string> after = Contents(m_folder);
    if (after.count("ctlk470.datx") && before.count("ctlk470.datx") &&
        side.run.args[0] == "--set") {
      // the change itself went through; what counts is the planted name, left alone
      after.erase("ctlk470.datx");
      before.erase("ctlk470.datx");
    }
    after.erase(".ctlk470.datx.lock");
    before.erase(".ctlk470.datx.lock");
    EXPECT_EQ(after, before);
    EXPECT_EQ(ReadFile(secret), kRootsSecret);
    EXPECT_EQ(StatusOf(secret).mode & 07777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(secretFolder + "/copy"));
  }
}

// A member swaps a link to root's file in for the settings or NAME~ at the very moment a run
// of root's opens that name (at each of its opens in turn): every open in the machine's folder
// is checked through what it opened, so root's file is never read, copied or replaced.
TEST_F(MachineFolderTest, ALinkSwappedInAtAnOpenIsNeverTaken) {
  std::string secret = m_dir.File("roots-secret");
  WriteFile(secret, kRootsSecret);
  chmod(secret.c_str(), 0600);
  struct Case {
    const char* name;
    const char* swapped;
    Run run;
  } cases[] = {
      {"the settings, panel", "ctlk470.datx", {{}, "set 2 gain 10\n"}},
      {"the settings, --set", "ctlk470.datx", {{"--set", "2", "gain=10"}}},
      {"the settings, --undo", "ctlk470.datx", {{"--undo"}}},
      {"NAME~, --undo", "ctlk470.datx~", {{"--undo"}}},
  };
  for (const Case& c : cases) {
    for (int at = 1; at <= 6; ++at) {
      SCOPED_TRACE(std::string(c.name) + ", open " + std::to_string(at));
      std::filesystem::remove_all(m_folder);
      MakeMachineFolder();
      for (const char* name : {"ctlk470.datx", "ctlk470.datx~"}) {
        WriteFile(Here(name), kMachineSettings);
        Must(chown(Here(name).c_str(), kHostile.uid, kGroup));
        chmod(Here(name).c_str(), 0664);
      }
      Must(symlink(secret.c_str(), Here("planted").c_str()));
      Must(lchown(Here("planted").c_str(), kHostile.uid, kGroup));
      Run run = c.run;
      run.env = {std::string("LD_PRELOAD=") + SWAP_ON_OPEN_LIBRARY,
                 "SWAP_ON_OPEN_PATH=/var/lib/QOR/CtlK470/" + std::string(c.swapped),
                 "SWAP_ON_OPEN_FROM=/var/lib/QOR/CtlK470/planted",
                 "SWAP_ON_OPEN_AT=" + std::to_string(at), "ASAN_OPTIONS=verify_asan_link_order=0"};
      ProgramResult result = RunAs(kRoot, run);
      EXPECT_EQ(result.out.find("77"), std::string::npos) << result.out;
      EXPECT_EQ(result.err.find("77"), std::string::npos) << result.err;
      EXPECT_EQ(ReadFile(secret), kRootsSecret);
      Status s = StatusOf(secret);
      EXPECT_EQ(s.mode & 07777, 0600u);
      EXPECT_EQ(s.uid, 0u);
      EXPECT_EQ(s.gid, 0u);
      for (const auto& [name, what] : Contents(m_folder)) {
        EXPECT_EQ(what.find("Gain=\"77\""), std::string::npos) << name;
      }
    }
  }
}

// A machine folder that a member (or anyone but root) could replace is no machine folder to
// trust: a link, a folder of a user's, a folder others may write, or one in a parent folder
// the group may write. Root's runs and members' runs refuse it and leave it alone.
TEST_F(MachineFolderTest, AnUnsafeMachineFolderIsRefused) {
  std::string elsewhere = m_dir.File("elsewhere");
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* reason;
  } cases[] = {
      {"a link",
       [&] {
         std::filesystem::create_directories(elsewhere);
         WriteFile(elsewhere + "/ctlk470.datx", kRootsSecret);
         std::filesystem::remove_all(m_folder);
         std::filesystem::create_symlink(elsewhere, m_varLib + "/QOR/CtlK470");
       },
       "a link"},
      {"another member's folder", [&] { Must(chown(m_folder.c_str(), kHostile.uid, kGroup)); },
       "not root's (or its parent folder is not)"},
      {"a folder others may write", [&] { chmod(m_folder.c_str(), 02777); },
       "open to other users' writes (or its parent folder is)"},
      {"a parent the group may write",
       [&] {
         Must(chown((m_varLib + "/QOR").c_str(), 0, kGroup));
         chmod((m_varLib + "/QOR").c_str(), 02775);
       },
       "open to other users' writes (or its parent folder is)"},
  };
  for (const Case& c : cases) {
    for (const User* user : {&kRoot, &kMember}) {
      for (const Run& run : std::vector<Run>{{{"--list"}}, {{}, "set 2 gain 10\n"}}) {
        SCOPED_TRACE(std::string(c.name) + ", " + user->name +
                     (run.args.empty() ? " panel" : " --list"));
        std::filesystem::remove_all(m_varLib);
        MakeMachineFolder();
        c.make();
        ProgramResult result = RunAs(*user, run);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err,
                  std::string("ctlk470: Sorry, the machine's K470 settings folder "
                              "/var/lib/QOR/CtlK470/ is ") +
                      c.reason +
                      ", so this run leaves the settings in it alone (it must be a folder of "
                      "root's that only root and group ctlk470 may write)\n");
        EXPECT_EQ(result.out.find("77"), std::string::npos);
        EXPECT_EQ(Contents(m_folder).count(".ctlk470.datx.lock"), 0u);
        EXPECT_EQ(Contents(m_folder).count("ctlk470.datx"), c.name == std::string("a link"));
      }
    }
  }
}

// The installed program lives in /usr/bin, which is never a settings folder: with the machine's
// folder removed, root's run makes it again (root, group ctlk470 where that group exists, else
// root; mode 2775 whatever the umask; its parent root's, 0755) and saves there; another user's
// run saves in a folder of their own. Nothing is written into /usr/bin.
TEST_F(MachineFolderTest, NoRunWritesIntoUsrBin) {
  std::string usrBin = m_dir.File("usr-bin");
  std::filesystem::create_directories(usrBin);
  for (const char* name : {"ctlk470", "libqorcond.so"}) {
    std::filesystem::copy_file(std::string(TEST_BINARY_DIR) + "/" + name, usrBin + "/" + name);
  }
  chmod(usrBin.c_str(), 0755);
  std::map<std::string, std::string> programs = Contents(usrBin);
  for (bool withGroup : {true, false}) {
    SCOPED_TRACE(withGroup ? "group ctlk470" : "no group ctlk470");
    WriteUserDatabase(withGroup);
    std::filesystem::remove_all(m_varLib + "/QOR");
    ProgramResult saved = RunAs(kRoot, {{}, "set 2 gain 10\n", 077, usrBin});
    EXPECT_EQ(saved.status, 0);  // the first start's message, which is no failure
    EXPECT_EQ(saved.err.find("ctlk470: Sorry, I cannot read your old K470 settings"), 0u)
        << saved.err;
    Status folder = StatusOf(m_folder);
    EXPECT_TRUE(S_ISDIR(folder.mode));
    EXPECT_EQ(folder.uid, 0u);
    EXPECT_EQ(folder.gid, withGroup ? kGroup : 0u);
    EXPECT_EQ(folder.mode & 07777, 02775u);
    Status parent = StatusOf(m_varLib + "/QOR");
    EXPECT_EQ(parent.uid, 0u);
    EXPECT_EQ(parent.mode & 07777, 0755u);
    EXPECT_NE(ReadFile(Here("ctlk470.datx")).find("Gain=\"10\""), std::string::npos);
    EXPECT_EQ(StatusOf(Here("ctlk470.datx")).mode & 07777, 0664u);
    EXPECT_EQ(StatusOf(Here(".ctlk470.datx.lock")).mode & 07777, 0660u);
    EXPECT_EQ(Contents(usrBin), programs);
    if (withGroup) {  // the group's members go on from there
      ProgramResult member = RunAs(kMember, {{"--set", "3", "gain=20"}, "", 077, usrBin});
      EXPECT_EQ(member.status, 0) << member.err;
      EXPECT_NE(ReadFile(Here("ctlk470.datx")).find("<c id=\"3\""), std::string::npos);
    }
  }
  // Another user on a machine without the folder: a folder of their own, no machine folder.
  std::filesystem::remove_all(m_varLib + "/QOR");
  ProgramResult own = RunAs(kMember, {{}, "set 2 gain 10\n", 022, usrBin});
  EXPECT_EQ(own.status, 0);  // the first start's message, which is no failure
  EXPECT_NE(ReadFile(OwnFile(kMember)).find("Gain=\"10\""), std::string::npos) << own.err;
  EXPECT_EQ(StatusOf(Home(kMember) + "/.config/QOR/CtlK470").mode & 07777, 0700u);
  EXPECT_FALSE(StatusOf(m_varLib + "/QOR").exists);
  EXPECT_EQ(Contents(usrBin), programs);
}

}  // namespace machine
