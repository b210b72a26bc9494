// The options for scripts and test rigs, run as real ctlk470 processes: --list (a table and
// JSON, checked by Python's json), --apply (records sent, no panel, no save), --settings FILE,
// and the command lines that are refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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
    "<QORResources><Conds Count=\"1\"><c id=\"2\" Gain=\"10\" Units=\"a&quot;b\\c\" Mode=\"2\" "
    "Feat3=\"0.5\"/></Conds></QORResources>";

class ScriptRunsTest : public ScriptRunFixture {
 protected:
  // Python's json module on the text: its verdict on channel 2, or the error.
  std::string PythonReads(const std::string& json) {
    ProgramRun python;
    python.program = "/usr/bin/python3";
    python.args = {"-c",
                   "import json, sys\n"
                   "d = json.load(sys.stdin)\n"
                   "assert len(d) == 32 and [c['channel'] for c in d] == list(range(32))\n"
                   "c = d[2]\n"
                   "print(c['units'], c['gain'], c['mode'], c['feat'][3], d[0]['gain'],"
                   " d[0]['units'])\n"};
    python.input = json;
    ProgramResult result = RunProgram(python);
    return result.status == 0 ? result.out : "python: " + result.err;
  }
};

TEST_F(ScriptRunsTest, ListPrintsTheSavedSettings) {
  // Defaults first: no settings file at all.
  ProgramResult defaults = RunProgram(Run({"--list"}));
  EXPECT_EQ(defaults.status, 1);  // the first-start message, as for a panel run
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = defaults.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(defaults.out.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 33u) << defaults.out;
  EXPECT_EQ(lines[0].substr(0, 9), "Ch  Units");
  EXPECT_NE(lines[32].find("31   Volt"), std::string::npos) << lines[32];
  EXPECT_TRUE(Calls().empty());  // the conditioner library is not loaded

  WriteFile(m_file, kSaved);
  ProgramResult table = RunProgram(Run({"--list"}));
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("\n2   a\"b\\c  "), std::string::npos) << table.out;
  ProgramResult json = RunProgram(Run({"--list", "--json"}));
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(PythonReads(json.out), "a\"b\\c 10.0 2 0.5 1.0  Volt\n");
  EXPECT_EQ(ReadFile(m_file), kSaved);
}

TEST_F(ScriptRunsTest, ApplySendsTheRecordsWithoutPanelOrSave) {
  WriteFile(m_file, kSaved);
  ProgramResult result = RunProgram(Run({"--apply"}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "channel 1: settings sent (gain 1, units \" Volt\")\n"
            "channel 2: settings sent (gain 10, units \"a\"b\\c\")\n"
            "channel 5: settings sent (gain 1, units \" Volt\")\n");
  std::vector<std::string> calls = Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "SetCondChan(2,gain=10)"), calls.end());
  for (const std::string& call : calls) EXPECT_EQ(call.find("DoCondMenu"), std::string::npos);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "KillCond(1)"), calls.end());
  EXPECT_EQ(ReadFile(m_file), kSaved);  // nothing saved

  // A conditioner that refuses its record: the others are still sent, the status says so.
  ProgramRun refusing = Run({"--apply"});
  refusing.env.push_back("QORCOND_TEST_REFUSE=2");
  result = RunProgram(refusing);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "ctlk470: Sorry, channel 2 did not take its K470 settings (code -2)\n");
  EXPECT_NE(result.out.find("channel 5: settings sent"), std::string::npos);

  // No conditioner at all: the panel run's message.
  ProgramRun none = Run({"--apply"});
  none.env[1] = "QORCOND_TEST_CHANNELS=";
  result = RunProgram(none);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "ctlk470: No K470 conditioner channels detected!\n");
}

TEST_F(ScriptRunsTest, SettingsFileForOneSetup) {
  // The old settings beside the program are not imported into a setup's file.
  WriteFile(m_bin + "/CtlK470.dat", "not even a resource file");
  std::string setup = m_dir.File("strain.datx");
  ProgramRun panel = Run({"--settings", setup});
  panel.env.push_back("QORCOND_TEST_MENU_GAIN=20");
  ProgramResult result = RunProgram(panel);
  EXPECT_EQ(result.err,
            "ctlk470: Sorry, I cannot read your old K470 settings, you will have to re-enter "
            "them (code -1)\n");
  EXPECT_NE(ReadFile(setup).find("Gain=\"20\""), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(m_file));  // the default file is not touched

  // An existing one is read, listed and applied.
  result = RunProgram(Run({"--settings", setup, "--list", "--json"}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("\"gain\": 20.0"), std::string::npos);
  result = RunProgram(Run({"--apply", "--settings", setup}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("channel 1: settings sent (gain 20"), std::string::npos);
}

TEST_F(ScriptRunsTest, BadCommandLinesAreRefusedWithTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string why;
  } cases[] = {
      {{"--json"}, "--json goes with --list"},
      {{"--settings"}, "--settings needs a FILE"},
      {{"--settings", m_dir.Path()}, "'" + m_dir.Path() + "' is a folder, not a settings file"},
      {{"--list", "--apply"}, "--list and --apply do not go together"},
      {{"--bogus"}, "unknown argument '--bogus'"},
      {{"--version", "--list"}, "--version takes nothing else"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ProgramResult result = RunProgram(Run(c.args));
    EXPECT_EQ(result.status, 64);
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')), "ctlk470: " + c.why);
    EXPECT_NE(
        result.err.find("usage: ctlk470 [-q] [--settings FILE] [--list [--json] | --apply]"),
        std::string::npos);
    EXPECT_TRUE(result.out.empty());
  }
}

}  // namespace
