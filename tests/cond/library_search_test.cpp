// The search for the conditioner library, on a made-up installation: a program in
// <prefix>/bin/ with the test libraries put where each step of the search looks.
#include "cond/library_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cond/cond_binding.h"
#include "platform/config_file.h"
#include "platform/dynamic_library.h"
#include "platform/paths.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

std::string TestLibrary(const std::string& variant) {
  return std::string(TEST_CONDLIB_DIR) + "/" + variant + "/libqorcond.so";
}

class LibrarySearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(m_dir.File("usr/bin"));
    platform::SetExecutablePathForTesting(m_dir.File("usr/bin/ctlk470"));
    platform::SetMachineConfigPathForTesting(m_dir.File("ctlk470.conf"));
  }
  void TearDown() override {
    cond::FreeCondLib();
    platform::SetExecutablePathForTesting(std::nullopt);
    platform::SetMachineConfigPathForTesting(std::nullopt);
  }
  // Copies a test library to path (relative to the made-up root), its folders made.
  std::string Put(const std::string& variant, const std::string& path) {
    std::string to = m_dir.File(path);
    std::filesystem::create_directories(std::filesystem::path(to).parent_path());
    std::filesystem::copy_file(TestLibrary(variant), to);
    return to;
  }
  // The simulation package's folder for this machine: the first the search tries.
  std::string SimulationFile() {
    std::vector<std::string> files = cond::SimulationLibraryFiles(m_dir.File("usr/bin/"));
    EXPECT_FALSE(files.empty());
    return files.empty() ? std::string() : files.front();
  }
  // Loads, and tells where from; the standard error of the load in err.
  cond::CondLibraryFound Load(std::string* err = nullptr) {
    testing::internal::CaptureStderr();
    cond::LoadCondLib();
    std::string text = testing::internal::GetCapturedStderr();
    if (err) *err = text;
    return cond::LoadedCondLibrary();
  }

  TempDir m_dir;
};

TEST_F(LibrarySearchTest, SimulationFilesSitUnderThePrefixLibraryFolder) {
  std::vector<std::string> files = cond::SimulationLibraryFiles("/usr/bin/");
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files.back(), "/usr/lib/ctlk470-sim/libqorcond.so");
  for (const std::string& file : files) {
    EXPECT_EQ(file.rfind("/usr/lib/", 0), 0u) << file;
    EXPECT_NE(file.find("/ctlk470-sim/libqorcond.so"), std::string::npos) << file;
  }
  EXPECT_TRUE(cond::SimulationLibraryFiles("").empty());
  EXPECT_TRUE(cond::SimulationLibraryFiles("/").empty());
}

TEST_F(LibrarySearchTest, NothingInstalledLoadsNothing) {
  cond::CondLibraryFound found = Load();
  EXPECT_FALSE(cond::IsCondLibLoaded());
  EXPECT_EQ(found.source, cond::CondLibrarySource::kNone);
}

TEST_F(LibrarySearchTest, EachPlaceIsFoundAndTheEarlierOneWins) {
  // Last resort first: the simulation package alone.
  std::string simulation = SimulationFile();
  Put("simulated", simulation.substr(m_dir.File("").size()));
  std::string err;
  cond::CondLibraryFound found = Load(&err);
  EXPECT_EQ(found.source, cond::CondLibrarySource::kSimulationPackage);
  EXPECT_EQ(found.path, simulation);
  EXPECT_TRUE(found.simulated);
  EXPECT_EQ(err, "ctlk470: " + cond::SimulationNote(simulation) + "\n");
  cond::FreeCondLib();

  // The machine's setting comes before the simulation.
  std::string named = Put("full", "opt/qor/libqorcond.so");
  WriteFile(m_dir.File("ctlk470.conf"), "# the maker's library\n  library = " + named + "  \n");
  found = Load(&err);
  EXPECT_EQ(found.source, cond::CondLibrarySource::kMachineSetting);
  EXPECT_EQ(found.path, named);
  EXPECT_FALSE(found.simulated);
  EXPECT_EQ(err, "");
  cond::FreeCondLib();

  // Beside the program comes before everything.
  std::string beside = Put("full", "usr/bin/libqorcond.so");
  found = Load(&err);
  EXPECT_EQ(found.source, cond::CondLibrarySource::kBesideProgram);
  EXPECT_EQ(found.path, beside);
  EXPECT_EQ(err, "");
}

TEST_F(LibrarySearchTest, ASimulationBesideTheProgramIsTheDevelopmentBuildAndNotNoted) {
  Put("simulated", "usr/bin/libqorcond.so");
  std::string err;
  cond::CondLibraryFound found = Load(&err);
  EXPECT_EQ(found.source, cond::CondLibrarySource::kBesideProgram);
  EXPECT_TRUE(found.simulated);
  EXPECT_EQ(err, "");
}

TEST_F(LibrarySearchTest, ASimulationNamedInTheSettingIsNotedAllTheSame) {
  std::string named = Put("simulated", "opt/sim/libqorcond.so");
  WriteFile(m_dir.File("ctlk470.conf"), "library=" + named + "\n");
  std::string err;
  cond::CondLibraryFound found = Load(&err);
  EXPECT_EQ(found.source, cond::CondLibrarySource::kMachineSetting);
  EXPECT_TRUE(found.simulated);
  EXPECT_EQ(err, "ctlk470: " + cond::SimulationNote(named) + "\n");
}

TEST_F(LibrarySearchTest, AnUnusableSettingIsReportedAndTheSearchGoesOn) {
  std::string simulation = SimulationFile();
  Put("simulated", simulation.substr(m_dir.File("").size()));
  struct Case {
    std::string setting;
    std::string note;
  } cases[] = {
      {"library=opt/libqorcond.so\n", "library=opt/libqorcond.so in " +
                                          std::string(platform::kMachineConfigFile) +
                                          " is not an absolute path; it is not used"},
      {"library=" + m_dir.File("missing.so") + "\n",
       "the conditioner library " + m_dir.File("missing.so") + " named in " +
           platform::kMachineConfigFile + " cannot be loaded ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    WriteFile(m_dir.File("ctlk470.conf"), c.setting);
    std::string err;
    cond::CondLibraryFound found = Load(&err);
    EXPECT_EQ(found.source, cond::CondLibrarySource::kSimulationPackage);
    EXPECT_EQ(err.rfind("ctlk470: " + c.note, 0), 0u) << err;
    EXPECT_NE(err.find(cond::SimulationNote(simulation)), std::string::npos) << err;
    cond::FreeCondLib();
  }
}

TEST_F(LibrarySearchTest, ASettingsFileThatIsNoRegularFileIsNotRead) {
  std::filesystem::create_directories(m_dir.File("ctlk470.conf"));
  EXPECT_FALSE(platform::MachineSetting("library"));
  std::filesystem::remove(m_dir.File("ctlk470.conf"));
  ASSERT_EQ(::mkfifo(m_dir.File("ctlk470.conf").c_str(), 0600), 0);
  EXPECT_FALSE(platform::MachineSetting("library"));  // and does not wait for a writer
}

TEST(ConfigTextTest, KeyValueLinesCommentsAndProblems) {
  struct Case {
    const char* text;
    std::map<std::string, std::string> values;
    std::vector<std::string> problems;
  } cases[] = {
      {"", {}, {}},
      {"# only a comment\n\n   \n", {}, {}},
      {"library=/a.so", {{"library", "/a.so"}}, {}},
      {" library =  /a b.so \r\n", {{"library", "/a b.so"}}, {}},
      {"library=/a.so\nlibrary=/b.so\n", {{"library", "/b.so"}}, {}},
      {"  # library=/a.so\nhistory=10\n", {{"history", "10"}}, {}},
      {"library\n=x\nok=\n", {{"ok", ""}}, {"1: not key=value", "2: not key=value"}},
      {"a=b=c\n", {{"a", "b=c"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    platform::ConfigText parsed = platform::ParseConfigText(c.text);
    EXPECT_EQ(parsed.values, c.values);
    EXPECT_EQ(parsed.problems, c.problems);
  }
}

}  // namespace
