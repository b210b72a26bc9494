// The whole program with a test conditioner library and temporary folders: where the
// settings go, what is loaded and saved, and what the user is told.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/ctlk470_app.h"
#include "platform/dynamic_library.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "tests/support/binary_store_builder.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::BinaryStoreBuilder;
using testing_support::Exists;
using testing_support::MessageCapture;
using testing_support::ReadFile;
using testing_support::ReadLines;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::string kThreeLines = ReadFile(std::string(TEST_DATA_DIR) + "/store_three_lines.datx");
const std::string kCannotRead =
    "Sorry, I cannot read your old K470 settings, you will have to re-enter them (code ";

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(m_dir.File("bin"));
    std::filesystem::create_directories(m_dir.File("user"));
    std::filesystem::create_directories(m_dir.File("common"));
    platform::SetExecutablePathForTesting(m_dir.File("bin/ctlk470"));
    platform::SetPerUserDataFolderForTesting(m_dir.File("user"));
    platform::SetCommonDataFolderForTesting(m_dir.File("common"));
    platform::SetLibraryPathForTesting(std::string(TEST_CONDLIB_DIR) + "/full/libqorcond.so");
  }
  void TearDown() override {
    platform::FaultInjector::Disarm();
    platform::SetLibraryPathForTesting(std::nullopt);
    platform::SetExecutablePathForTesting(std::nullopt);
    platform::SetPerUserDataFolderForTesting(std::nullopt);
    platform::SetCommonDataFolderForTesting(std::nullopt);
  }
  std::string SettingsFolder(const std::string& base) {
    std::string folder = m_dir.File(base + "/QOR/CtlK470");
    std::filesystem::create_directories(folder);
    return folder + "/";
  }
  // One whole run; returns the messages shown.
  std::vector<std::string> Run() {
    MessageCapture messages;
    CCtlK470App app;
    app.InitInstance();
    m_lastGain3 = app.m_conds[3].Gain;
    return messages.Messages();
  }

  TempDir m_dir;
  float m_lastGain3 = 0;
  ScopedEnv m_log{"QORCOND_TEST_LOG", m_dir.File("calls.log")};
  ScopedEnv m_channels{"QORCOND_TEST_CHANNELS", std::string("3,17")};
};

TEST_F(SettingsTest, FirstStartOnACleanMachine) {
  std::string user = SettingsFolder("user");
  std::vector<std::string> messages = Run();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], kCannotRead +
                             "-1)\na first run: there are no K470 settings yet (looked "
                             "for " +
                             user +
                             "ctlk470.datx); the panel starts from the "
                             "defaults, saved when it closes");
  // No settings yet is no failure.
  EXPECT_EQ(platform::MessagesShown(), 0);
  EXPECT_EQ(ReadFile(user + "ctlk470.datx"), kThreeLines);
}

TEST_F(SettingsTest, ChangedRecordSurvivesToTheNextRun) {
  std::string user = SettingsFolder("user");
  {
    ScopedEnv gain("QORCOND_TEST_MENU_GAIN", std::string("10"));
    Run();
  }
  std::string saved = ReadFile(user + "ctlk470.datx");
  EXPECT_NE(saved.find("<c id=\"3\""), std::string::npos);
  EXPECT_NE(saved.find("<c id=\"17\""), std::string::npos);
  EXPECT_NE(saved.find("Count=\"2\""), std::string::npos);

  testing_support::WriteFile(m_dir.File("calls.log"), "");
  EXPECT_TRUE(Run().empty());
  EXPECT_EQ(m_lastGain3, 10.0f);
  std::vector<std::string> calls = ReadLines(m_dir.File("calls.log"));
  EXPECT_NE(std::find(calls.begin(), calls.end(), "SetCondChan(3,gain=10)"), calls.end());
  EXPECT_EQ(ReadFile(user + "ctlk470.datx"), saved);
}

TEST_F(SettingsTest, FolderPreference) {
  // No user subfolder: the all-users one; neither: beside the executable.
  std::string common = SettingsFolder("common");
  Run();
  EXPECT_TRUE(Exists(common + "ctlk470.datx"));
  std::filesystem::remove_all(m_dir.File("common/QOR"));
  Run();
  EXPECT_TRUE(Exists(m_dir.File("bin/ctlk470.datx")));
  // A "folder" that is a file is passed over.
  std::filesystem::create_directories(m_dir.File("user/QOR"));
  WriteFile(m_dir.File("user/QOR/CtlK470"), "not a folder");
  std::string common2 = SettingsFolder("common");
  Run();
  EXPECT_TRUE(Exists(common2 + "ctlk470.datx"));
  if (geteuid() != 0) {
    std::string user = m_dir.File("user/QOR/CtlK470");
    std::filesystem::remove(user);
    std::filesystem::create_directories(user);
    chmod(user.c_str(), 0500);
    std::filesystem::remove(common2 + "ctlk470.datx");
    Run();
    EXPECT_FALSE(Exists(user + "/ctlk470.datx"));
    EXPECT_TRUE(Exists(common2 + "ctlk470.datx"));
    chmod(user.c_str(), 0700);
  }
}

TEST_F(SettingsTest, LegacyImportOfBothVersions) {
  std::string user = SettingsFolder("user");
  CONDCHAN r(5.0);
  r.Gain = 50;
  std::string v2(reinterpret_cast<const char*>(&r), sizeof r);
  std::string v1(56, '\0');
  float scale = 0.5f, gain = 20.0f;
  std::memcpy(v1.data(), &scale, 4);
  std::memcpy(v1.data() + 8, "mV", 2);
  std::memcpy(v1.data() + 16, &gain, 4);
  struct Case {
    int version;
    std::string data;
    float gain0;
  } cases[] = {{2, v2, 50.0f}, {1, v1, 20.0f}};
  for (const Case& c : cases) {
    std::filesystem::remove(user + "ctlk470.datx");
    WriteFile(m_dir.File("bin/CtlK470.dat"),
              BinaryStoreBuilder(0x0200, "Whatever.").Block("COND", 0, c.data, c.version).Bytes());
    std::string before = ReadFile(m_dir.File("bin/CtlK470.dat"));
    ScopedEnv channels("QORCOND_TEST_CHANNELS", std::string("0"));
    EXPECT_TRUE(Run().empty()) << c.version;
    std::string saved = ReadFile(user + "ctlk470.datx");
    char want[64];
    std::snprintf(want, sizeof want, "Gain=\"%g\"", c.gain0);
    EXPECT_NE(saved.find(want), std::string::npos) << c.version;
    EXPECT_EQ(ReadFile(m_dir.File("bin/CtlK470.dat")), before);  // only ever read
  }
}

TEST_F(SettingsTest, DamagedSettingsFiles) {
  std::string user = SettingsFolder("user");
  // A legacy file that must never be read while ctlk470.datx exists.
  CONDCHAN r(5.0);
  r.Gain = 50;
  WriteFile(m_dir.File("bin/CtlK470.dat"),
            BinaryStoreBuilder()
                .Block("COND", 0, std::string(reinterpret_cast<char*>(&r), 160), 2)
                .Bytes());
  struct Case {
    std::string content;
    std::string code;
    std::string why;  // the line after it
  } cases[] = {
      {"<QORResources><Conds>", "-1)",
       "it is no XML that can be read (cut short, empty or damaged)"},
      {"<Other><Conds/></Other>", "-7)",
       "it is no settings file (empty, no XML, or XML of another kind)"},
      {"<QORResources><Other/></QORResources>", "-3)",
       "it holds no channel settings (no \"Conds\" element)"},
  };
  for (const Case& c : cases) {
    WriteFile(user + "ctlk470.datx", c.content);
    std::vector<std::string> messages = Run();
    ASSERT_FALSE(messages.empty()) << c.content;
    EXPECT_EQ(messages[0],
              kCannotRead + c.code + "\nthe settings file is " + user + "ctlk470.datx: " + c.why)
        << c.content;
    EXPECT_EQ(m_lastGain3, 1.0f) << c.content;
  }
}

TEST_F(SettingsTest, RunWithoutConditionerLeavesTheFileAsItWas) {
  std::string user = SettingsFolder("user");
  WriteFile(user + "ctlk470.datx",
            "<QORResources><Conds Count=\"1\"><c id=\"2\" Gain=\"5\"/></Conds></QORResources>");
  ScopedEnv channels("QORCOND_TEST_CHANNELS", std::string(""));
  std::vector<std::string> messages = Run();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "No K470 conditioner channels detected!");
  // A load only reads: the file is byte for byte what it was.
  EXPECT_EQ(ReadFile(user + "ctlk470.datx"),
            "<QORResources><Conds Count=\"1\"><c id=\"2\" Gain=\"5\"/></Conds></QORResources>");
}

TEST_F(SettingsTest, FailedSaveIsReportedAndKeepsTheOldFile) {
  std::string user = SettingsFolder("user");
  WriteFile(user + "ctlk470.datx", kThreeLines);
  // The load writes nothing; the save's rename fails.
  platform::FaultInjector::Arm(platform::FaultPoint::kRename, 1, true, EACCES);
  ScopedEnv gain("QORCOND_TEST_MENU_GAIN", std::string("10"));
  std::vector<std::string> messages = Run();
  // The backup cannot be kept (its rename fails too), and the save fails, each with the
  // system's reason.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Sorry, your previous K470 settings could not be kept as " + user +
                             "ctlk470.datx~ (Permission denied)");
  EXPECT_EQ(messages[1],
            "Sorry, saving your current K470 settings failed with error code -9\nthe settings "
            "file is " +
                user + "ctlk470.datx: Permission denied");
  // The file holds the old settings, not the new ones.
  EXPECT_EQ(ReadFile(user + "ctlk470.datx"), kThreeLines);
  size_t files = 0;
  for (auto& entry : std::filesystem::directory_iterator(user)) {
    if (entry.path().filename() != ".ctlk470.datx.lock") ++files;
  }
  EXPECT_EQ(files, 1u);  // no temporary file left behind
}

}  // namespace
