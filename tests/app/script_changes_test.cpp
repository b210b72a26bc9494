// The options that change the settings from a script, run as real ctlk470 processes: --set,
// --import, the previous settings kept as NAME~ by every save, and --undo; their bad uses, and
// each of them while a panel run holds the settings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>

#include "tests/app/script_run_fixture.h"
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

const std::string kSaved =
    "<QORResources><Conds Count=\"1\"><c id=\"2\" Gain=\"5\" Units=\"mV\"/></Conds>"
    "</QORResources>";
const std::string kInUse =
    " are in use by another run of ctlk470; close that one first (this "
    "run ends and leaves them alone)\n";

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class ScriptChangesTest : public ScriptRunFixture {
 protected:
  void SetUp() override {
    ScriptRunFixture::SetUp();
    m_backup = m_file + "~";
  }
  std::vector<std::string> TakeCalls() {
    std::vector<std::string> calls = ReadLines(m_dir.File("calls.log"));
    std::filesystem::remove(m_dir.File("calls.log"));
    return calls;
  }
  std::string ListJson(const std::string& settings) {
    ProgramResult listed = RunProgram(Run({"--settings", settings, "--list", "--json"}));
    EXPECT_EQ(listed.status, 0) << listed.err;
    return listed.out;
  }

  std::string m_backup;
};

TEST_F(ScriptChangesTest, SetChangesSavesAndSendsTheChannels) {
  WriteFile(m_file, kSaved);
  // Two groups are one change and one save: the file before it is the backup.
  ProgramResult result =
      RunProgram(Run({"--set", "2", "gain=10", "units=µV", "--set", "5", "mode=3", "feat7=-1.5"}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "channel 2: settings sent (gain 10, units \"µV\")\n"
            "channel 5: settings sent (gain 1, units \" Volt\")\n");
  std::vector<std::string> calls = TakeCalls();
  EXPECT_TRUE(Has(calls, "SetCondChan(2,gain=10)"));
  EXPECT_TRUE(Has(calls, "SetCondChan(5,gain=1)"));
  EXPECT_FALSE(Has(calls, "SetCondChan(1,gain=1)"));  // a channel not named is not sent
  for (const std::string& call : calls) EXPECT_EQ(call.find("DoCondMenu"), std::string::npos);
  EXPECT_EQ(ReadFile(m_backup), kSaved);
  nlohmann::json listed = nlohmann::json::parse(ListJson(m_file));
  EXPECT_EQ(listed[2]["gain"], 10.0);
  EXPECT_EQ(listed[2]["units"], "µV");
  EXPECT_EQ(listed[5]["mode"], 3);
  EXPECT_EQ(listed[5]["feat"][7], -1.5);
  EXPECT_EQ(listed[1]["gain"], 1.0);

  // A channel without a conditioner: saved, and a note (no failure) that nothing was sent.
  result = RunProgram(Run({"--set", "3", "offset=0.5"}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err,
            "ctlk470: the settings are saved; nothing was sent to channel 3 (it has no "
            "conditioner)\n");
  EXPECT_EQ(nlohmann::json::parse(ListJson(m_file))[3]["offset"], 0.5);
  EXPECT_FALSE(Has(TakeCalls(), "SetCondChan(3,gain=1)"));

  // No conditioner library at all: the same.
  std::filesystem::remove(m_bin + "/libqorcond.so");
  result = RunProgram(Run({"--set", "3", "offset=0.75"}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err,
            "ctlk470: the settings are saved; nothing was sent (no conditioner library "
            "QORCOND.DLL found)\n");
  EXPECT_EQ(nlohmann::json::parse(ListJson(m_file))[3]["offset"], 0.75);
}

// Every bad use ends with 64 before anything is touched: the settings, their backup and the
// conditioners stay as they were.
TEST_F(ScriptChangesTest, BadUsesExit64AndChangeNothing) {
  WriteFile(m_file, kSaved);
  WriteFile(m_backup, "older");
  WriteFile(m_dir.File("in.json"), "[{\"channel\": 2, \"gain\": 2},\n {\"channel\": 40}]");
  struct Case {
    std::vector<std::string> args;
    std::string input;  // standard input, for --import -
    std::string why;    // the start of the first line on standard error
  } cases[] = {
      {{"--set", "2", "bogus=1"}, "", "--set 2 bogus=1: unknown field 'bogus'"},
      {{"--set", "2", "Gain=1"}, "", "--set 2 Gain=1: unknown field 'Gain'"},
      {{"--set", "32", "gain=1"}, "", "--set: channel '32' is not a channel number"},
      {{"--set", "-1", "gain=1"}, "", "--set: channel '-1' is not a channel number"},
      {{"--set", "x", "gain=1"}, "", "--set: channel 'x' is not a channel number"},
      {{"--set", "2", "scale=0"}, "", "--set 2 scale=0: the scale must not be 0"},
      {{"--set", "2", "gain=10V"}, "", "--set 2 gain=10V: '10V' is not a finite number"},
      {{"--set", "2", "gain="}, "", "--set 2 gain=: '' is not a finite number"},
      {{"--set", "2", "gain=nan"}, "", "--set 2 gain=nan: 'nan' is not a finite number"},
      {{"--set", "2", "offset=inf"}, "", "--set 2 offset=inf: 'inf' is not a finite number"},
      {{"--set", "2", "scale=1e39"}, "", "--set 2 scale=1e39: '1e39' is not a finite number"},
      {{"--set", "2", "feat0=1e400"}, "", "--set 2 feat0=1e400: '1e400' is not a finite number"},
      {{"--set", "2", "mode=32768"}, "", "--set 2 mode=32768: mode must be a whole number"},
      {{"--set", "2", "hfset=-32769"}, "", "--set 2 hfset=-32769: hfset must be a whole number"},
      {{"--set", "2", "source=1.5"}, "", "--set 2 source=1.5: '1.5' is not a whole number"},
      {{"--set", "2", "lfset=99999999999999999999"}, "", "--set 2 lfset=99999999999999999999:"},
      {{"--set", "2", "units=12345678"}, "", "--set 2 units=12345678: units hold at most 7"},
      {{"--set", "2", "units=µµµµ"}, "", "--set 2 units=µµµµ: units hold at most 7 bytes"},
      // What was given is quoted with its control characters and stray bytes written out.
      {{"--set", "2", "units=\xff"}, "", "--set 2 units=\\xFF: units must be UTF-8 text"},
      {{"--set", "2", "units=a\x1b"}, "", "--set 2 units=a\\x1B: units take no control"},
      {{"--set", "2", "gain=1\x1b[2J"}, "", "--set 2 gain=1\\x1B[2J: '1\\x1B[2J' is not a"},
      {{"--set", "2",
        "g\x9b"
        "\x1b"
        "ain=1"},
       "",
       "--set 2 g\\x9B\\x1Bain=1: unknown field 'g\\x9B"},
      {{"--set", "2",
        "units=\xc2\x9b"
        "2J"},
       "",
       "--set 2 units=\\u009B2J: units take no control"},
      {{"--set", "2", "units=\xef\xbf\xbe"}, "", "--set 2 units=\xef\xbf\xbe: units take no"},
      {{"--set", "2", "gain=1", "gain=2"}, "", "--set 2 gain=2: gain is given twice"},
      {{"--set", "2", "gain=1", "--set", "2", "gain=2"}, "", "--set 2 gain=2: gain is given"},
      {{"--set", "2", "gain"}, "", "--set 2 gain: not FIELD=VALUE"},
      {{"--set", "2"}, "", "--set 2 needs FIELD=VALUE"},
      {{"--set"}, "", "--set needs CHANNEL FIELD=VALUE..."},
      {{"--set", "2", "gain=1", "--list"}, "", "--list, --apply, --set, --import and --undo"},
      {{"--set", "2", "gain=1", "--import", "-"}, "[]", "--list, --apply, --set, --import"},
      {{"--undo", "--apply"}, "", "--list, --apply, --set, --import and --undo do not go"},
      {{"--undo", "--undo"}, "", "--undo may be given once"},
      {{"--import"}, "", "--import needs a FILE (or - for standard input)"},
      {{"--import", "-", "--import", "-"}, "[]", "--import may be given once"},
      {{"--import", "-", "--bogus"}, "[]", "unknown argument '--bogus'"},
      {{"--import", "-"}, "[{\"channel\": 2, \"gain\": 2}", "standard input:1:26: not valid JSON"},
      {{"--import", "-"}, "", "standard input:1:1: not valid JSON"},
      {{"--import", "-"}, "[{\"channel\": 2}] x", "standard input:1:18: not valid JSON"},
      {{"--import", "-"}, "{\"channel\": 2}", "standard input:1:1: the settings to import are"},
      {{"--import", "-"}, "[[2]]", "standard input:1:2: a channel is an object, not an array"},
      {{"--import", "-"}, "[{\"channel\": \"2\"}]", "standard input:1:16: \"channel\" takes"},
      {{"--import", "-"}, "[{\"gain\": 2}]", "standard input:1:12: a channel object needs"},
      {{"--import", m_dir.File("in.json")},
       "",
       m_dir.File("in.json") + ":2:15: there is no channel 40"},
      {{"--import", "-"},
       "[{\"channel\": 2},\n{\"channel\": 2}]",
       "standard input:2:14: channel 2 is listed twice"},
      {{"--import", "-"},
       "[{\"channel\": 2, \"Gain\": 2}]",
       "standard input:1:22: unknown field \"Gain\""},
      {{"--import", "-"},
       "[{\"channel\": 2, \"feat3\": 2}]",
       "standard input:1:23: unknown field \"feat3\""},
      {{"--import", "-"},
       "[{\"channel\": 2, \"gain\": 2, \"gain\": 3}]",
       "standard input:1:33: \"gain\" is given twice"},
      {{"--import", "-"},
       "[{\"channel\": 2, \"gain\": \"10\"}]",
       "standard input:1:28: \"gain\" takes a number"},
      {{"--import", "-"},
       "[{\"channel\": 2, \"gain\": null}]",
       "standard input:1:28: \"gain\" takes a number, not null"},
      {{"--import", "-"},
       "[{\"channel\": 2, \"mode\": 1.5}]",
       "standard input:1:27: \"mode\" takes a whole number"},
      {{"--import", "-"},
       "[{\"channel\": 2, \"mode\": 40000}]",
       "standard input:1:29: mode must be a whole number"},
      {{"--import", "-"},
       "[{\"channel\": 2, \"units\": 5}]",
       "standard input:1:26: \"units\" takes a text"},
      {{"--import", "-"},
       "[{\"channel\": 2, \"units\": \"12345678\"}]",
       "standard input:1:35: units hold at most 7 bytes"},
      {{"--import", "-"},
       "[{\"channel\": 2, \"units\": \"m\\u0001V\"}]",
       "standard input:1:35: units take no control characters"},
      {{"--import", "-"},
       "[{\"channel\": 2, \"ga\\u001b[2Jin\": 2}]",
       "standard input:1:31: unknown field \"ga\\x1B[2Jin\""},
      {{"--import", "-"},
       "[{\"channel\": 2, \"g\\u009bain\": 2}]",
       "standard input:1:28: unknown field \"g\\u009Bain\""},
      {{"--import", "-"},
       "[{\"channel\": 2, \"scale\": 1e39}]",
       "standard input:1:29: scale must be a finite number"},
      {{"--import", "-"},
       "[{\"channel\": 2, \"feat\": [1, 2]}]",
       "standard input:1:30: \"feat\" holds 8 numbers"},
      {{"--import", "-"},
       "[{\"channel\": 2, \"feat\": 1}]",
       "standard input:1:25: \"feat\" takes an array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ProgramRun run = Run(c.args);
    run.input = c.input;
    ProgramResult result = RunProgram(run);
    EXPECT_EQ(result.status, 64) << result.err;
    EXPECT_EQ(result.err.substr(0, 9 + c.why.size()), "ctlk470: " + c.why) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(ReadFile(m_file), kSaved);
    EXPECT_EQ(ReadFile(m_backup), "older");
    EXPECT_TRUE(TakeCalls().empty());
  }
  // An input that cannot be read is a failure (1), not a bad use; nothing is changed either.
  ProgramResult result = RunProgram(Run({"--import", m_dir.File("missing.json")}));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "ctlk470: Sorry, the K470 settings to import cannot be read from " +
                            m_dir.File("missing.json") +
                            " (No such file or directory); nothing was changed\n");
  EXPECT_EQ(ReadFile(m_file), kSaved);
  EXPECT_EQ(ReadFile(m_backup), "older");
}

// --list --json of a file with every field away from its default, imported into another file
// (which held other settings), lists byte for byte the same.
TEST_F(ScriptChangesTest, ImportOfListJsonRoundTrips) {
  std::string original = m_dir.File("original.datx");
  std::filesystem::copy_file(std::string(TEST_DATA_DIR) + "/settings_every_field.datx", original);
  std::string json = ListJson(original);
  // Every field of channel 2 is away from the default that channel 0 shows.
  nlohmann::json parsed = nlohmann::json::parse(json);
  for (const auto& [name, value] : parsed[0].items()) {
    if (name != "feat") {
      EXPECT_NE(parsed[2][name], value) << name;
    }
  }
  for (int i = 0; i < 8; ++i) EXPECT_NE(parsed[2]["feat"][i], parsed[0]["feat"][i]) << i;
  WriteFile(m_dir.File("list.json"), json);

  std::string copy = m_dir.File("copy.datx");
  WriteFile(copy,
            "<QORResources><Conds Count=\"2\"><c id=\"2\" Gain=\"50\"/><c id=\"9\" Mode=\"1\"/>"
            "</Conds></QORResources>");
  ProgramResult result = RunProgram(Run({"--settings", copy, "--import", m_dir.File("list.json")}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ListJson(copy), json);
  // Every channel with a conditioner was sent its record, and only those.
  std::vector<std::string> calls = TakeCalls();
  EXPECT_TRUE(Has(calls, "SetCondChan(1,gain=1)"));
  EXPECT_TRUE(Has(calls, "SetCondChan(2,gain=10)"));
  EXPECT_TRUE(Has(calls, "SetCondChan(5,gain=1)"));
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& c) { return c.rfind("SetCondChan", 0) == 0; }),
            3);
  // The same through standard input.
  std::string piped = m_dir.File("piped.datx");
  ProgramRun run = Run({"--import", "-", "--settings", piped});
  run.input = json;
  EXPECT_EQ(RunProgram(run).status, 0);  // a new file: no failure, a note says so
  EXPECT_EQ(ListJson(piped), json);
}

// Channels and fields an import does not name keep what they had.
TEST_F(ScriptChangesTest, APartialImportKeepsWhatItDoesNotName) {
  std::string settings = m_dir.File("rig.datx");
  std::filesystem::copy_file(std::string(TEST_DATA_DIR) + "/settings_every_field.datx", settings);
  nlohmann::json before = nlohmann::json::parse(ListJson(settings));
  ProgramRun run = Run({"--settings", settings, "--import", "-"});
  run.input =
      "[ {\"channel\": 2, \"gain\": 100, \"feat\": [0, 0, 0, 0, 0, 0, 0, 1]},\n"
      "  {\"channel\": 31, \"units\": \"mm\"}, {\"channel\": 7} ]";
  ProgramResult result = RunProgram(run);
  EXPECT_EQ(result.status, 0) << result.err;
  nlohmann::json want = before;
  want[2]["gain"] = 100.0;
  want[2]["feat"] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0};
  want[31]["units"] = "mm";
  EXPECT_EQ(nlohmann::json::parse(ListJson(settings)), want);
}

// Settings that are there but cannot be read are not replaced by a script's change: that would
// put defaults in every field the change does not name, and the damaged file in place of the
// last good settings in NAME~. The run says so (1), and --undo then brings the good ones back.
TEST_F(ScriptChangesTest, AChangeOfSettingsThatCannotBeReadChangesNothing) {
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"cut short", kSaved.substr(0, 40)},
      {"no XML", "gain 5 on channel 2\n"},
      {"no Conds element", "<QORResources><Other/></QORResources>"},
      {"empty", ""},
  };
  const std::string good =
      "<QORResources><Conds Count=\"1\"><c id=\"2\" Gain=\"20\"/></Conds></QORResources>";
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--set", "5", "gain=10"},
                                                 std::vector<std::string>{"--import", "-"}}) {
      SCOPED_TRACE(std::string(c.what) + " " + args[0]);
      WriteFile(m_file, c.content);
      WriteFile(m_backup, good);
      ProgramRun run = Run(args);
      run.input = "[{\"channel\": 5, \"gain\": 10}]";
      ProgramResult result = RunProgram(run);
      EXPECT_EQ(result.status, 1);
      EXPECT_NE(result.err.find("ctlk470: Sorry, your K470 settings " + m_file +
                                " cannot be read, so this change is not made"),
                std::string::npos)
          << result.err;
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(ReadFile(m_file), c.content);
      EXPECT_EQ(ReadFile(m_backup), good);
      EXPECT_TRUE(TakeCalls().empty());
    }
  }
  // The good settings are one --undo away.
  ProgramResult result = RunProgram(Run({"--undo"}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(m_file), good);
  // A new --settings file is no damaged one: the first change makes it.
  std::string setup = m_dir.File("new.datx");
  result = RunProgram(Run({"--settings", setup, "--set", "2", "gain=50"}));
  EXPECT_NE(result.out, "");
  EXPECT_EQ(nlohmann::json::parse(ListJson(setup))[2]["gain"], 50.0);
}

// Each save that replaces the settings keeps what it replaced as NAME~, with its rights; a
// save that makes the file keeps nothing.
TEST_F(ScriptChangesTest, EverySaveKeepsThePreviousSettings) {
  ProgramRun panel = Run({});
  panel.env.push_back("QORCOND_TEST_MENU_GAIN=20");
  RunProgram(panel);  // no file yet: made, nothing kept
  std::string first = ReadFile(m_file);
  ASSERT_NE(first.find("Gain=\"20\""), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(m_backup));

  chmod(m_file.c_str(), 0640);
  EXPECT_EQ(RunProgram(Run({"--set", "1", "gain=5"})).status, 0);
  std::string second = ReadFile(m_file);
  EXPECT_EQ(ReadFile(m_backup), first);
  EXPECT_EQ(ModeOf(m_backup) & 07777, 0640u);

  WriteFile(m_dir.File("in.json"), "[{\"channel\": 4, \"mode\": 2}]");
  EXPECT_EQ(RunProgram(Run({"--import", m_dir.File("in.json")})).status, 0);
  std::string third = ReadFile(m_file);
  EXPECT_EQ(ReadFile(m_backup), second);

  panel.env.back() = "QORCOND_TEST_MENU_GAIN=50";
  EXPECT_EQ(RunProgram(panel).status, 0);
  EXPECT_NE(ReadFile(m_file).find("Gain=\"50\""), std::string::npos);
  EXPECT_EQ(ReadFile(m_backup), third);
  // No copy is left beside them.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(m_folder)) {
    ++files;
    EXPECT_NE(entry.path().filename().string().rfind(".~bak-", 0), 0u) << entry.path();
  }
  EXPECT_EQ(files, 3);  // the settings, the backup, the lock

  // A backup of a user's link follows it, as the settings file does.
  std::string elsewhere = m_dir.File("kept.datx~");
  std::filesystem::remove(m_backup);
  ASSERT_EQ(symlink(elsewhere.c_str(), m_backup.c_str()), 0);
  std::string fourth = ReadFile(m_file);
  EXPECT_EQ(RunProgram(Run({"--set", "1", "gain=2"})).status, 0);
  EXPECT_EQ(ReadFile(elsewhere), fourth);
  EXPECT_TRUE(S_ISLNK(ModeOf(m_backup)));
}

// A FIFO, a folder or a stranger's link at NAME~ is reported and left alone; the settings are
// saved all the same.
TEST_F(ScriptChangesTest, ABackupNameThatIsNoFileIsLeftAlone) {
  struct Case {
    const char* name;
    std::function<void()> make;
    std::function<bool()> intact;
    std::string message;
  } cases[] = {
      {"a FIFO", [&] { mkfifo(m_backup.c_str(), 0600); },
       [&] { return S_ISFIFO(ModeOf(m_backup)); },
       " is not a regular file, so your previous K470 settings are not kept in it (it is left "
       "alone)"},
      {"a folder", [&] { std::filesystem::create_directory(m_backup); },
       [&] { return std::filesystem::is_directory(m_backup); },
       " is not a regular file, so your previous K470 settings are not kept in it (it is left "
       "alone)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(m_file, kSaved);
    c.make();
    ProgramResult result = RunProgram(Run({"--set", "2", "gain=10"}));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "ctlk470: Sorry, " + m_backup + c.message + "\n");
    EXPECT_TRUE(c.intact());
    EXPECT_NE(ReadFile(m_file).find("Gain=\"10\""), std::string::npos);
    // --undo refuses it too.
    result = RunProgram(Run({"--undo"}));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "ctlk470: Sorry, " + m_backup + c.message + "\n");
    EXPECT_TRUE(c.intact());
    EXPECT_NE(ReadFile(m_file).find("Gain=\"10\""), std::string::npos);
    std::filesystem::remove(m_backup);
  }
}

TEST_F(ScriptChangesTest, AStrangersLinkAsBackupIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
  chmod(m_folder.c_str(), 01777);
  std::string victim = m_dir.File("notes.txt");
  WriteFile(victim, "my notes");
  WriteFile(m_file, kSaved);
  ASSERT_EQ(symlink(victim.c_str(), m_backup.c_str()), 0);
  testing_support::GiveToOrdinaryUser(m_backup);
  ProgramResult result = RunProgram(Run({"--set", "2", "gain=10"}));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "ctlk470: Sorry, " + m_backup +
                            " is a link that another user made in a shared folder, so your "
                            "previous K470 settings are not kept in it (it is left alone)\n");
  EXPECT_EQ(ReadFile(victim), "my notes");
  EXPECT_NE(ReadFile(m_file).find("Gain=\"10\""), std::string::npos);
  result = RunProgram(Run({"--undo"}));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ReadFile(victim), "my notes");
  EXPECT_NE(ReadFile(m_file).find("Gain=\"10\""), std::string::npos);
}

// --undo puts the previous settings back and sends them; a second --undo redoes.
TEST_F(ScriptChangesTest, UndoTwiceRedoes) {
  ProgramResult result = RunProgram(Run({"--undo"}));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "ctlk470: Sorry, there are no previous K470 settings to go back to (no " +
                            m_backup + ")\n");
  EXPECT_FALSE(std::filesystem::exists(m_file));

  WriteFile(m_file, kSaved);
  chmod(m_file.c_str(), 0600);
  result = RunProgram(Run({"--undo"}));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ReadFile(m_file), kSaved);
  EXPECT_TRUE(TakeCalls().empty());

  ASSERT_EQ(RunProgram(Run({"--set", "2", "gain=20"})).status, 0);
  TakeCalls();
  const std::string changed = ReadFile(m_file);
  ASSERT_EQ(ReadFile(m_backup), kSaved);

  result = RunProgram(Run({"--undo"}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(m_file), kSaved);
  EXPECT_EQ(ReadFile(m_backup), changed);
  EXPECT_EQ(ModeOf(m_file) & 07777, 0600u);
  EXPECT_EQ(result.out,
            "channel 1: settings sent (gain 1, units \" Volt\")\n"
            "channel 2: settings sent (gain 5, units \"mV\")\n"
            "channel 5: settings sent (gain 1, units \" Volt\")\n");
  EXPECT_TRUE(Has(TakeCalls(), "SetCondChan(2,gain=5)"));

  result = RunProgram(Run({"--undo"}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(m_file), changed);
  EXPECT_EQ(ReadFile(m_backup), kSaved);
  EXPECT_TRUE(Has(TakeCalls(), "SetCondChan(2,gain=20)"));

  // With a --settings file, its own FILE~.
  std::string setup = m_dir.File("strain.datx");
  WriteFile(setup, kSaved);
  ASSERT_EQ(RunProgram(Run({"--settings", setup, "--set", "2", "gain=50"})).status, 0);
  EXPECT_EQ(ReadFile(setup + "~"), kSaved);
  EXPECT_EQ(RunProgram(Run({"--undo", "--settings", setup})).status, 0);
  EXPECT_EQ(ReadFile(setup), kSaved);
  EXPECT_EQ(ReadFile(m_file), changed);
}

// While a panel run holds the settings, each option that changes them is told they are in
// use (1) and touches neither them, their backup nor the conditioners.
TEST_F(ScriptChangesTest, EachOptionWaitsForAPanelRun) {
  WriteFile(m_file, kSaved);
  WriteFile(m_backup, "older");
  WriteFile(m_dir.File("in.json"), "[{\"channel\": 2, \"gain\": 2}]");
  int input[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);  // the children get only the end given to them
  ProgramRun panel;                       // the simulated library's line-command panel
  panel.env = {"XDG_CONFIG_HOME=" + m_dir.File("config"), "QORCOND_SIM_CHANNELS=0-7"};
  pid_t pid =
      testing_support::StartProgram(panel, input[0], m_dir.File("a.out"), m_dir.File("a.err"));
  close(input[0]);
  std::string command = "list\n";
  ASSERT_EQ(write(input[1], command.data(), command.size()), 5);
  for (int i = 0; i < 500 && ReadFile(m_dir.File("a.out")).empty(); ++i) usleep(10000);
  ASSERT_FALSE(ReadFile(m_dir.File("a.out")).empty());

  const std::vector<std::string> options[] = {
      {"--set", "2", "gain=10"}, {"--import", m_dir.File("in.json")}, {"--undo"}};
  for (const std::vector<std::string>& args : options) {
    SCOPED_TRACE(args[0]);
    ProgramRun run = Run(args);
    run.input = "[]";
    ProgramResult result = RunProgram(run);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "ctlk470: Sorry, your K470 settings " + m_file + kInUse);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(ReadFile(m_file), kSaved);
    EXPECT_EQ(ReadFile(m_backup), "older");
    EXPECT_TRUE(TakeCalls().empty());
  }

  command = "set 2 gain 10\n";
  ASSERT_EQ(write(input[1], command.data(), command.size()), static_cast<ssize_t>(command.size()));
  close(input[1]);
  EXPECT_EQ(testing_support::WaitProgram(pid, 30), 0) << ReadFile(m_dir.File("a.err"));
  EXPECT_EQ(ReadFile(m_backup), kSaved);  // the panel's save kept what it replaced
  // Once the panel run has ended, the settings are free again.
  EXPECT_EQ(RunProgram(Run({"--undo"})).status, 0);
  EXPECT_EQ(ReadFile(m_file), kSaved);
}

// One settings file named two ways, by a link and by its own name: a panel run by one name
// keeps the runs by the other off, as it does those by its own name (one lock, beside the file).
TEST_F(ScriptChangesTest, ALinkToTheSettingsSharesTheirLock) {
  std::string real = m_dir.File("rig.datx");
  std::string link = m_dir.File("config/rig-link.datx");
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  WriteFile(m_dir.File("in.json"), "[{\"channel\": 2, \"gain\": 2}]");
  struct Case {
    std::string panelName;
    std::string scriptName;
  } cases[] = {{link, real}, {real, link}};
  for (const Case& c : cases) {
    SCOPED_TRACE("panel on " + c.panelName);
    WriteFile(real, kSaved);
    WriteFile(real + "~", "older");
    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    ProgramRun panel;
    panel.args = {"--settings", c.panelName};
    panel.env = {"QORCOND_SIM_CHANNELS=0-7"};
    std::filesystem::remove(m_dir.File("a.out"));
    pid_t pid =
        testing_support::StartProgram(panel, input[0], m_dir.File("a.out"), m_dir.File("a.err"));
    close(input[0]);
    ASSERT_EQ(write(input[1], "list\n", 5), 5);
    for (int i = 0; i < 500 && ReadFile(m_dir.File("a.out")).empty(); ++i) usleep(10000);
    ASSERT_FALSE(ReadFile(m_dir.File("a.out")).empty());
    const std::vector<std::string> options[] = {
        {"--set", "2", "gain=10"}, {"--import", m_dir.File("in.json")}, {"--undo"}, {"--apply"}};
    for (const std::vector<std::string>& option : options) {
      SCOPED_TRACE(option[0]);
      std::vector<std::string> args = {"--settings", c.scriptName};
      args.insert(args.end(), option.begin(), option.end());
      ProgramResult result = RunProgram(Run(args));
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, "ctlk470: Sorry, your K470 settings " + c.scriptName + kInUse);
      EXPECT_EQ(ReadFile(real), kSaved);
      EXPECT_EQ(ReadFile(real + "~"), "older");
      EXPECT_TRUE(TakeCalls().empty());
    }
    close(input[1]);  // the panel closes and saves
    EXPECT_EQ(testing_support::WaitProgram(pid, 30), 0) << ReadFile(m_dir.File("a.err"));
  }
}

TEST_F(ScriptChangesTest, HelpNamesTheOptions) {
  ProgramResult result = RunProgram(Run({"--help"}));
  EXPECT_EQ(result.status, 0);
  for (const char* text :
       {"--set CHANNEL FIELD=VALUE", "--import FILE", "--undo", "ctlk470 --set 3 gain=10 units=mV",
        "ctlk470 --list --json > strain.json; ctlk470 --import strain.json"}) {
    EXPECT_NE(result.out.find(text), std::string::npos) << text;
  }
}

// --undo puts back only a NAME~ that reads as settings: a damaged one would push the good
// settings into NAME~, where the next save loses them. Nothing changes, nothing is sent.
TEST_F(ScriptChangesTest, UndoRefusesABackupThatIsNoSettings) {
  const char* damaged[] = {"", "<QORResources><Conds Count=\"1\"><c id=\"2\"",
                           "<QORResources><Other/></QORResources>", "\x89PNG\r\n\x1a\n\x01\x02",
                           "<Other><Conds/></Other>"};
  for (const char* backup : damaged) {
    SCOPED_TRACE(backup);
    WriteFile(m_file, kSaved);
    WriteFile(m_backup, backup);
    ProgramResult result = RunProgram(Run({"--undo"}));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "ctlk470: Sorry, your previous K470 settings " + m_backup +
                              " cannot be read as settings, so they are not put back; nothing "
                              "was changed\n");
    EXPECT_EQ(ReadFile(m_file), kSaved);
    EXPECT_EQ(ReadFile(m_backup), backup);
    EXPECT_TRUE(TakeCalls().empty());
  }
  // Without settings, the damaged backup does not become them either.
  std::filesystem::remove(m_file);
  EXPECT_EQ(RunProgram(Run({"--undo"})).status, 1);
  EXPECT_FALSE(std::filesystem::exists(m_file));
}

// In a shared sticky folder another user can plant NAME~ before the first save; --undo does
// not take it (root's least of all: the stranger would then own the settings).
TEST_F(ScriptChangesTest, UndoRefusesAStrangersBackup) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's file needs root";
  chmod(m_folder.c_str(), 01777);
  const std::string planted =
      "<QORResources><Conds Count=\"1\"><c id=\"2\" Gain=\"1000\"/></Conds></QORResources>";
  for (bool settings : {true, false}) {
    SCOPED_TRACE(settings ? "with settings" : "before the first save");
    std::filesystem::remove(m_file);
    if (settings) WriteFile(m_file, kSaved);
    WriteFile(m_backup, planted);
    testing_support::GiveToOrdinaryUser(m_backup);
    ProgramResult result = RunProgram(Run({"--undo"}));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "ctlk470: Sorry, " + m_backup +
                              " belongs to another user, so it is not taken as your previous K470 "
                              "settings; nothing was changed\n");
    EXPECT_EQ(settings ? ReadFile(m_file) : std::string("none"),
              settings ? kSaved : std::string("none"));
    EXPECT_EQ(std::filesystem::exists(m_file), settings);
    EXPECT_EQ(ReadFile(m_backup), planted);
    EXPECT_TRUE(TakeCalls().empty());
  }
}

// SIGTERM at random moments of --set runs: what went to a conditioner is in the file, and
// the file is never newer than what was sent; NAME~ holds the settings before the change.
TEST_F(ScriptChangesTest, ASignalDuringAChangeNeverSplitsConditionersAndFile) {
  std::mt19937 random(4700);
  std::uniform_int_distribution<int> delay(0, 12000);
  int gain = 1;
  WriteFile(m_file, "<QORResources><Conds Count=\"0\"/></QORResources>");
  auto gainInFile = [&](const std::string& path) {
    ProgramResult listed = RunProgram(Run({"--settings", path, "--list", "--json"}));
    if (listed.status != 0) return -1.0;
    return nlohmann::json::parse(listed.out)[2]["gain"].get<double>();
  };
  int signalled = 0;
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove(m_dir.File("calls.log"));
    int next = gain + 1;
    ProgramRun run = Run({"--set", "2", "gain=" + std::to_string(next)});
    int devnull = open("/dev/null", O_RDONLY);
    pid_t pid = testing_support::StartProgram(run, devnull, m_dir.File("o"), m_dir.File("e"));
    close(devnull);
    usleep(static_cast<useconds_t>(delay(random)));
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) ++signalled;
    std::vector<std::string> calls = TakeCalls();
    bool sent = Has(calls, "SetCondChan(2,gain=" + std::to_string(next) + ")");
    double now = gainInFile(m_file);
    ASSERT_TRUE(now == gain || now == next) << now;
    ASSERT_EQ(now == next, sent) << "sent " << sent << ", file " << now;
    if (now == next) {
      ASSERT_EQ(gainInFile(m_backup), gain);
      gain = next;
    }
  }
  EXPECT_GT(signalled, 0);
}

// A change that was sent but cannot be saved (here: no space left) is taken back from the
// conditioners, so that they hold what the file holds; the run says why and ends with 1.
TEST_F(ScriptChangesTest, AChangeThatCannotBeSavedIsTakenBack) {
  std::string disk = m_dir.File("small");
  std::filesystem::create_directories(disk);
  if (geteuid() != 0 || mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "a small file system of its own needs root";
  }
  std::string settings = disk + "/rig.datx";
  WriteFile(settings, kSaved);
  ASSERT_EQ(RunProgram(Run({"--settings", settings, "--set", "2", "gain=6"})).status, 0);
  const std::string saved = ReadFile(settings);
  {
    std::string block(4096, 'x');
    int fd = open((disk + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
  }
  TakeCalls();
  ProgramResult result = RunProgram(Run({"--settings", settings, "--set", "2", "gain=10"}));
  std::string after = ReadFile(settings);
  umount(disk.c_str());
  EXPECT_EQ(after, saved);  // the previous settings, whole
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(
      result.err.find("ctlk470: the settings file is " + settings + ": No space left on device\n"),
      std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("ctlk470: the change is not saved, so the conditioners that took it "
                            "get the settings in " +
                            settings + " back\n"),
            std::string::npos)
      << result.err;
  std::vector<std::string> calls = TakeCalls();
  auto sent = std::find(calls.begin(), calls.end(), "SetCondChan(2,gain=10)");
  ASSERT_NE(sent, calls.end());
  EXPECT_NE(std::find(sent, calls.end(), "SetCondChan(2,gain=6)"), calls.end());
  EXPECT_NE(result.out.find("channel 2: settings sent (gain 6"), std::string::npos);
}

}  // namespace
