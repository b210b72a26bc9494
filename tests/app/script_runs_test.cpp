// The options for scripts and test rigs, run as real ctlk470 processes: --list (a table and
// JSON, checked by Python's json), --apply (records sent, no panel, no save), --settings FILE,
// and the command lines that are refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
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
  EXPECT_EQ(defaults.status, 0);  // no settings yet is no failure: one line says so
  EXPECT_EQ(defaults.err,
            "ctlk470: there are no K470 settings in " + m_file + " yet; these are the defaults\n");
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
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err,
            "ctlk470: Sorry, I cannot read your old K470 settings, you will have to re-enter "
            "them (code -1)\nctlk470: a first run: there are no K470 settings yet (looked for " +
                setup + "); the panel starts from the defaults, saved when it closes\n");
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

// Settings that are there but cannot be read are never replaced by defaults on the
// conditioners: --apply sends nothing, says which file and why, points to the previous settings
// when NAME~ holds them, and ends with 1 (at boot, the restore unit leaves the hardware alone).
TEST_F(ScriptRunsTest, ApplyOfSettingsThatCannotBeReadSendsNothing) {
  std::string random;
  std::mt19937 bytes(39);
  for (int i = 0; i < 300; ++i) random += static_cast<char>(bytes());
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    std::string why;  // the start of the line after the first message
  } cases[] = {
      {"cut short", [](const std::string& f) { WriteFile(f, kSaved.substr(0, 50)); },
       "ctlk470: the settings file is " + m_file + ": it is no XML that can be read"},
      {"empty", [](const std::string& f) { WriteFile(f, ""); },
       "ctlk470: the settings file is " + m_file + ": it is no settings file"},
      {"random bytes", [&](const std::string& f) { WriteFile(f, random); },
       "ctlk470: the settings file is " + m_file + ": it is no settings file"},
      {"a FIFO", [](const std::string& f) { mkfifo(f.c_str(), 0600); },
       "ctlk470: Sorry, " + m_file + " is not a regular file"},
  };
  const std::string good =
      "<QORResources><Conds Count=\"1\"><c id=\"2\" Gain=\"20\"/></Conds></QORResources>";
  for (const Case& c : cases) {
    for (bool backup : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (backup ? ", with NAME~" : ", without NAME~"));
      std::filesystem::remove(m_file);
      std::filesystem::remove(m_file + "~");
      std::filesystem::remove(m_dir.File("calls.log"));
      c.make(m_file);
      if (backup) WriteFile(m_file + "~", good);
      ProgramResult result = RunProgram(Run({"--apply"}));
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_TRUE(Calls().empty());  // the library is not even loaded
      EXPECT_NE(result.err.find(c.why), std::string::npos) << result.err;
      EXPECT_NE(result.err.find("ctlk470: Sorry, your K470 settings " + m_file +
                                " cannot be read, so nothing was sent to the conditioners\n"),
                std::string::npos)
          << result.err;
      std::string hint = "ctlk470: your previous K470 settings are in " + m_file + "~; ";
      EXPECT_EQ(result.err.find(hint) != std::string::npos, backup) << result.err;
      if (backup) {
        EXPECT_NE(result.err.find(std::string(c.what) == std::string("a FIFO")
                                      ? "once " + m_file + " is removed, \"ctlk470 --undo\""
                                      : "\"ctlk470 --undo\" puts them back\n"),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(ReadFile(m_file + "~"), good);
      }
    }
  }
  // A damaged NAME~ is no previous settings to point to; with --settings the hint names it.
  std::string setup = m_dir.File("rig.datx");
  WriteFile(setup, "");
  WriteFile(setup + "~", "<QORResources><Conds>");
  ProgramResult result = RunProgram(Run({"--settings", setup, "--apply"}));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.find("previous K470 settings are in"), std::string::npos) << result.err;
  WriteFile(setup + "~", good);
  result = RunProgram(Run({"--settings", setup, "--apply"}));
  EXPECT_NE(result.err.find("\"ctlk470 --settings " + setup + " --undo\" puts them back"),
            std::string::npos)
      << result.err;
  // --list lists nothing of such settings either (a script would take defaults for them).
  result = RunProgram(Run({"--settings", setup, "--list", "--json"}));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("cannot be read, so they are not listed"), std::string::npos);
  // Older settings beside the program that cannot be imported are no settings to send either.
  std::filesystem::remove(m_file);
  std::filesystem::remove(m_dir.File("calls.log"));
  WriteFile(m_bin + "/CtlK470.dat", "not even a resource file");
  result = RunProgram(Run({"--apply"}));
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(Calls().empty());
  EXPECT_NE(result.err.find("ctlk470: the settings file is " + m_bin + "/CtlK470.dat\n"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("cannot be read, so nothing was sent"), std::string::npos);
}

// The table of exit statuses, row by row, for the options that touch the conditioners.
TEST_F(ScriptRunsTest, ExitStatusTable) {
  const std::string change = "[{\"channel\": 2, \"gain\": 10}]";
  struct Case {
    const char* situation;
    std::vector<std::string> args;
    std::vector<std::string> env;  // besides the fixture's
    bool library;
    bool settings;  // a settings file (kSaved) is there
    int status;
    std::string err;  // a line standard error holds
  } cases[] = {
      // No settings yet.
      {"none: --list",
       {"--list"},
       {},
       true,
       false,
       0,
       "ctlk470: there are no K470 settings in " + m_file + " yet; these are the defaults\n"},
      {"none: --apply",
       {"--apply"},
       {},
       true,
       false,
       0,
       "ctlk470: there are no K470 settings in " + m_file + " yet, so nothing was sent\n"},
      {"none: --set",
       {"--set", "2", "gain=10"},
       {},
       true,
       false,
       0,
       "ctlk470: there are no K470 settings in " + m_file +
           " yet; the change starts from the "
           "defaults\n"},
      {"none: --import",
       {"--import", "-"},
       {},
       true,
       false,
       0,
       "the change starts from the defaults\n"},
      {"none: --undo", {"--undo"}, {}, true, false, 1, "no previous K470 settings"},
      // No conditioner library.
      {"no library: panel", {}, {}, false, true, 69, "No K470 conditioner support DLL found"},
      {"no library: --apply",
       {"--apply"},
       {},
       false,
       true,
       69,
       "ctlk470: QORCOND.DLL is libqorcond.so here, looked for in: " + m_bin +
           "/libqorcond.so: not there; the dynamic loader's search"},
      {"no library: --list", {"--list"}, {}, false, true, 0, ""},
      {"no library: --set",
       {"--set", "2", "gain=10"},
       {},
       false,
       true,
       0,
       "nothing was sent (no conditioner library QORCOND.DLL found)"},
      {"no library: --import", {"--import", "-"}, {}, false, true, 0, "nothing was sent"},
      // No conditioner (-4).
      {"-4: panel", {}, {"QORCOND_TEST_INIT=-4"}, true, true, 1, "did not detect any K470"},
      {"-4: --apply",
       {"--apply"},
       {"QORCOND_TEST_INIT=-4"},
       true,
       true,
       1,
       "did not detect any K470"},
      {"-4: --set",
       {"--set", "2", "gain=10"},
       {"QORCOND_TEST_INIT=-4"},
       true,
       true,
       1,
       "ctlk470: the conditioner library libqorcond.so reached no K470 here"},
      // A conditioner that refuses its record.
      {"refused: --apply",
       {"--apply"},
       {"QORCOND_TEST_REFUSE=2"},
       true,
       true,
       1,
       "did not take its K470 settings (code -2)"},
      {"refused: --set",
       {"--set", "2", "gain=10"},
       {"QORCOND_TEST_REFUSE=2"},
       true,
       true,
       1,
       "ctlk470: channel 2 keeps its previous settings in " + m_file + "\n"},
      {"refused: --import",
       {"--import", "-"},
       {"QORCOND_TEST_REFUSE=2"},
       true,
       true,
       1,
       "did not take its K470 settings (code -2)"},
      // A first panel run: the Part's message, no failure.
      {"first panel run",
       {},
       {},
       true,
       false,
       0,
       "ctlk470: Sorry, I cannot read your old K470 settings, you will have to re-enter them "
       "(code -1)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    std::filesystem::remove(m_file);
    std::filesystem::remove(m_file + "~");
    if (c.settings) WriteFile(m_file, kSaved);
    if (c.library) {
      std::filesystem::copy_file(std::string(TEST_CONDLIB_DIR) + "/full/libqorcond.so",
                                 m_bin + "/libqorcond.so",
                                 std::filesystem::copy_options::overwrite_existing);
    } else {
      std::filesystem::remove(m_bin + "/libqorcond.so");
    }
    ProgramRun run = Run(c.args);
    run.env.insert(run.env.end(), c.env.begin(), c.env.end());
    run.env.push_back("LD_LIBRARY_PATH=" + m_dir.File("nowhere"));
    run.input = change;
    ProgramResult result = RunProgram(run);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
  }
}

// --set and --import send first and save what the conditioners took: a channel whose
// conditioner refuses its record keeps its previous settings in the file.
TEST_F(ScriptRunsTest, ARefusedRecordKeepsItsPreviousSettings) {
  const std::string before =
      "<QORResources><Conds Count=\"1\"><c id=\"2\" Gain=\"5\"/></Conds></QORResources>";
  for (bool importing : {false, true}) {
    SCOPED_TRACE(importing ? "--import" : "--set");
    WriteFile(m_file, before);
    std::filesystem::remove(m_file + "~");
    ProgramRun run = importing ? Run({"--import", "-"})
                               : Run({"--set", "2", "gain=10", "--set", "5", "mode=3", "gain=20"});
    run.input = "[{\"channel\": 2, \"gain\": 10}, {\"channel\": 5, \"mode\": 3, \"gain\": 20}]";
    run.env.push_back("QORCOND_TEST_REFUSE=2");
    ProgramResult result = RunProgram(run);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "ctlk470: Sorry, channel 2 did not take its K470 settings (code -2)\n"
              "ctlk470: channel 2 keeps its previous settings in " +
                  m_file + "\n");
    EXPECT_NE(result.out.find("channel 5: settings sent (gain 20"), std::string::npos);
    std::vector<std::string> calls = Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetCondChan(2,gain=10)"), calls.end());
    ProgramResult listed = RunProgram(Run({"--list", "--json"}));
    nlohmann::json channels = nlohmann::json::parse(listed.out);
    EXPECT_EQ(channels[2]["gain"], 5.0);  // what the conditioner still holds
    EXPECT_EQ(channels[5]["gain"], 20.0);
    EXPECT_EQ(channels[5]["mode"], 3);
    EXPECT_EQ(ReadFile(m_file + "~"), before);
    std::filesystem::remove(m_dir.File("calls.log"));
  }
  // Every change refused: nothing to save, the previous settings stay NAME~.
  WriteFile(m_file, before);
  WriteFile(m_file + "~", "older");
  ProgramRun run = Run({"--set", "2", "gain=10"});
  run.env.push_back("QORCOND_TEST_REFUSE=2");
  EXPECT_EQ(RunProgram(run).status, 1);
  EXPECT_EQ(ReadFile(m_file), before);
  EXPECT_EQ(ReadFile(m_file + "~"), "older");
}

// The simulated K470 refuses what its panel refuses, through SetCondChan too.
TEST_F(ScriptRunsTest, TheSimulatedConditionerRefusesWhatAK470Refuses) {
  std::filesystem::copy_file(std::string(TEST_BINARY_DIR) + "/libqorcond.so",
                             m_bin + "/libqorcond.so",
                             std::filesystem::copy_options::overwrite_existing);
  const std::string before =
      "<QORResources><Conds Count=\"1\"><c id=\"2\" Gain=\"5\"/></Conds></QORResources>";
  struct Case {
    std::string assignment;
    bool taken;
  } cases[] = {{"gain=3", false},  {"mode=7", false}, {"gain=1e30", false}, {"source=9", false},
               {"lfset=9", false}, {"gain=10", true}, {"mode=3", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assignment);
    WriteFile(m_file, before);
    std::filesystem::remove(m_file + "~");
    ProgramRun run = Run({"--set", "2", c.assignment});
    run.env.push_back("QORCOND_SIM_CHANNELS=0-7");
    ProgramResult result = RunProgram(run);
    EXPECT_EQ(result.status, c.taken ? 0 : 1) << result.err;
    if (c.taken) {
      EXPECT_NE(ReadFile(m_file), before);
    } else {
      EXPECT_EQ(result.err,
                "ctlk470: Sorry, channel 2 did not take its K470 settings (code -2)\n"
                "ctlk470: channel 2 keeps its previous settings in " +
                    m_file + "\n");
      EXPECT_EQ(ReadFile(m_file), before);
    }
  }
  // A hand-edited file with a gain a K470 cannot take: --apply says so.
  WriteFile(m_file,
            "<QORResources><Conds Count=\"1\"><c id=\"3\" Gain=\"3\"/></Conds></QORResources>");
  ProgramRun run = Run({"--apply"});
  run.env.push_back("QORCOND_SIM_CHANNELS=0-7");
  ProgramResult result = RunProgram(run);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "ctlk470: Sorry, channel 3 did not take its K470 settings (code -2)\n");
}

}  // namespace
