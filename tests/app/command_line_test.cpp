// The command line as a Linux user types it: --OPTION=VALUE, "--" ending the options,
// -q/--quiet for scripts, -V/--version and -h/--help, and a help text within 80 columns.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/script_run_fixture.h"

namespace {

using testing_support::ProgramResult;
using testing_support::ProgramRun;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::WriteFile;

class CommandLineTest : public ScriptRunFixture {};

// Every line of text within 80 columns (79 characters and the end of the line).
void ExpectNarrow(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) EXPECT_LE(line.size(), 79u) << line;
}

TEST_F(CommandLineTest, AttachedValuesAreTheSameAsSeparateOnes) {
  // Two copies of one setup's settings, changed once each way.
  std::string setup = m_dir.File("setup.datx");
  std::string copy = m_dir.File("copy.datx");
  RunProgram(Run({"--settings", setup, "--set", "1", "units=mV"}));  // the first save
  std::filesystem::copy_file(setup, copy);
  ProgramResult separate = RunProgram(Run({"--settings", setup, "--set", "2", "gain=10"}));
  ASSERT_EQ(separate.status, 0) << separate.err;
  ProgramResult attached = RunProgram(Run({"--settings=" + copy, "--set=2", "gain=10"}));
  ASSERT_EQ(attached.status, 0) << attached.err;
  EXPECT_EQ(ReadFile(copy), ReadFile(setup));
  EXPECT_EQ(attached.out, "channel 2: settings sent (gain 10, units \" Volt\")\n");
  EXPECT_EQ(attached.out, separate.out);

  ProgramResult listed = RunProgram(Run({"--list", "--json", "--settings=" + setup}));
  ASSERT_EQ(listed.status, 0) << listed.err;
  WriteFile(m_dir.File("in.json"), listed.out);
  // Into the default settings, which do not exist yet (so the run says there were none).
  ProgramResult imported = RunProgram(Run({"--import=" + m_dir.File("in.json")}));
  EXPECT_NE(imported.status, 64) << imported.err;
  EXPECT_EQ(RunProgram(Run({"--list", "--json"})).out, listed.out);
}

TEST_F(CommandLineTest, BadFormsEndWith64AndChangeNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string why;
  } cases[] = {
      {{"--list=yes"}, "--list takes no value"},
      {{"--quiet=1", "--list"}, "--quiet takes no value"},
      {{"--bogus=1"}, "unknown argument '--bogus=1'"},
      {{"--settings="}, "--settings needs a FILE"},
      {{"--import="}, "--import needs a FILE (or - for standard input)"},
      {{"--list", "--", "extra"}, "unexpected argument 'extra'"},
      {{"-V", "--list"}, "-V takes nothing else"},
      {{"-h", "-q"}, "-h takes nothing else"},
      {{"-x"}, "unknown argument '-x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ProgramResult result = RunProgram(Run(c.args));
    EXPECT_EQ(result.status, 64);
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')), "ctlk470: " + c.why);
    EXPECT_TRUE(result.out.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(m_file));
}

TEST_F(CommandLineTest, DoubleDashEndsTheOptions) {
  WriteFile(m_file, "");
  std::filesystem::remove(m_file);
  ProgramResult result = RunProgram(Run({"--list", "--"}));
  EXPECT_EQ(result.status, 0) << result.err;  // no settings yet: the defaults, no usage
  EXPECT_EQ(result.err.find("usage:"), std::string::npos);
  EXPECT_NE(result.out.find("Ch  Units"), std::string::npos);
}

TEST_F(CommandLineTest, QuietRunsPrintOnlyFailures) {
  RunProgram(Run({"--set", "2", "gain=10"}));  // the first save, which says there was none
  ASSERT_TRUE(std::filesystem::exists(m_file));
  struct Case {
    std::vector<std::string> args;
  } cases[] = {{{"-q", "--apply"}}, {{"--apply", "--quiet"}}, {{"-q", "--set", "3", "gain=2"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    ProgramResult result = RunProgram(Run(c.args));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");  // channel 3 has no conditioner: no note either
  }
  std::vector<std::string> calls = Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "SetCondChan(2,gain=10)"), calls.end());

  // A failure is still shown.
  ProgramRun refusing = Run({"-q", "--apply"});
  refusing.env.push_back("QORCOND_TEST_REFUSE=2");
  ProgramResult result = RunProgram(refusing);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "ctlk470: Sorry, channel 2 did not take its K470 settings (code -2)\n");
  EXPECT_EQ(result.out, "");
}

TEST_F(CommandLineTest, VersionAndHelpOfEveryProgram) {
  std::string build = TEST_BINARY_DIR;
  for (const std::string program : {"ctlk470", "xmlcat", "resfile"}) {
    SCOPED_TRACE(program);
    std::string path = program == "ctlk470" ? m_bin + "/ctlk470" : build + "/" + program;
    std::vector<std::string> versions;
    for (const char* option : {"-V", "--version"}) {
      ProgramRun run;
      run.program = path;
      run.args = {option};
      ProgramResult result = RunProgram(run);
      EXPECT_EQ(result.status, 0) << result.err;
      versions.push_back(result.out);
    }
    std::string tag = program == "ctlk470" ? "ctlk470 " : program + " (CtlK470) ";
    EXPECT_EQ(versions[0], tag + CTLK470_TEST_VERSION + "\n");
    EXPECT_EQ(versions[1], versions[0]);
    std::vector<std::string> helps;
    for (const char* option : {"-h", "--help"}) {
      ProgramRun run;
      run.program = path;
      run.args = {option};
      ProgramResult result = RunProgram(run);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_NE(result.out.find("usage: " + program), std::string::npos);
      ExpectNarrow(result.out);
      helps.push_back(result.out);
    }
    EXPECT_EQ(helps[0], helps[1]);
  }
}

}  // namespace
