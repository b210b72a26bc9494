// The start-up and panel run through a test conditioner library, with captured messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ctlk470_app.h"
#include "cond/cond_binding.h"
#include "platform/app_base.h"
#include "platform/dynamic_library.h"
#include "platform/paths.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::MessageCapture;
using testing_support::ReadLines;
using testing_support::ScopedEnv;
using testing_support::TempDir;

class PanelRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetExecutablePathForTesting(m_dir.File("ctlk470"));
    platform::SetPerUserDataFolderForTesting(m_dir.File("user"));
    platform::SetCommonDataFolderForTesting(m_dir.File("common"));
  }
  void TearDown() override {
    platform::SetLibraryPathForTesting(std::nullopt);
    platform::SetExecutablePathForTesting(std::nullopt);
    platform::SetPerUserDataFolderForTesting(std::nullopt);
    platform::SetCommonDataFolderForTesting(std::nullopt);
  }
  void Use(const std::string& variant) {
    platform::SetLibraryPathForTesting(variant.empty() ? std::string()
                                                       : std::string(TEST_CONDLIB_DIR) + "/" +
                                                             variant + "/libqorcond.so");
  }
  std::vector<std::string> Calls() { return ReadLines(m_log); }

  TempDir m_dir;
  std::string m_log = m_dir.File("calls.log");
  ScopedEnv m_logEnv{"QORCOND_TEST_LOG", m_log};
};

TEST_F(PanelRunTest, ChannelsThreeAndSeventeen) {
  Use("full");
  CCtlK470App app;
  MessageCapture messages;
  EXPECT_TRUE(app.RunCondPanel());
  EXPECT_TRUE(messages.Messages().empty());
  for (int c = 0; c < kChannelCount; ++c) {
    EXPECT_EQ(app.m_conds[c].OnChan, (c == 3 || c == 17) ? 1 : 0) << c;
  }
  std::vector<std::string> calls = Calls();
  std::vector<std::string> want = {"PostLoadCond(0)", "GetCondType()", "KillCond(1)",
                                   "InitCond(1)"};
  for (int c = 0; c < kChannelCount; ++c) {
    want.push_back("CondOnChan(" + std::to_string(c) + ",0)");
    if (c == 3 || c == 17) want.push_back("SetCondChan(" + std::to_string(c) + ",gain=1)");
  }
  want.insert(want.end(), {"DoCondMenu(32,0,1,desktop)", "KillCond(1)", "PreUnloadCond(0)"});
  EXPECT_EQ(calls, want);
  EXPECT_FALSE(cond::IsCondLibLoaded());
}

const std::string kSerialLine =
    "\nthe conditioner library libqorcond.so reached no K470 here: check the conditioners' "
    "power and cable, and that this user may use their serial port (group dialout)";

TEST_F(PanelRunTest, FailureRows) {
  struct Case {
    const char* variant;
    const char* type;
    const char* init;
    const char* channels;
    std::string message;
    bool releasedAfterInit;
    std::string detail;
  } cases[] = {
      {"", "1", "0", "3", "No K470 conditioner support DLL found - where is QORCOND.DLL?", false,
       "\nQORCOND.DLL is libqorcond.so here, looked for in: nowhere (loading is switched off)"},
      {"no_type", "1", "0", "3", "No K470 conditioner support DLL found - where is QORCOND.DLL?",
       false, "\nQORCOND.DLL is libqorcond.so here; the one loaded has no GetCondType entry point"},
      {"full", "2", "0", "3", "No K470 conditioner support DLL found - where is QORCOND.DLL?",
       false,
       "\nQORCOND.DLL is libqorcond.so here; the one loaded drives conditioners of type 2 "
       "(Pellis Gainbox), not 1 (QOR K470)"},
      {"full", "1", "-4", "3",
       "K470 support initialisation did not detect any K470 channels. Use TryK470 to check the "
       "COM port and K470 communications",
       true, kSerialLine},
      {"full", "1", "-9", "3",
       "Failed to initialise the K470 support (code -9). Use TryK470 to check the COM port and "
       "K470 communications",
       true, kSerialLine},
      {"no_info2", "1", "0", "3",
       "Failed to initialise the K470 support (code -5). Use TryK470 to check the COM port and "
       "K470 communications",
       true, kSerialLine},
      {"full", "1", "0", "", "No K470 conditioner channels detected!", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message + " / " + c.variant);
    Use(c.variant);
    ScopedEnv type("QORCOND_TEST_TYPE", c.type);
    ScopedEnv init("QORCOND_TEST_INIT", c.init);
    ScopedEnv channels("QORCOND_TEST_CHANNELS", c.channels);
    testing_support::WriteFile(m_log, "");
    CCtlK470App app;
    MessageCapture messages;
    EXPECT_FALSE(app.RunCondPanel());
    ASSERT_EQ(messages.Messages().size(), 1u);
    // The system's text, then what it means here on a line of its own.
    EXPECT_EQ(messages.Messages()[0], c.message + c.detail);
    if (c.releasedAfterInit) {
      EXPECT_FALSE(cond::IsCondLibLoaded());
      EXPECT_EQ(Calls().back(), "PreUnloadCond(0)");
    }
  }
}

TEST_F(PanelRunTest, ExceptionDuringPanelKeepsFound) {
  Use("full");
  ScopedEnv thrower("QORCOND_TEST_THROW", "panel exploded");
  CCtlK470App app;
  MessageCapture messages;
  EXPECT_TRUE(app.RunCondPanel());
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Messages()[0],
            "Something went wrong while using the K470 control panel! panel exploded");
  cond::FreeCondLib();
}

TEST_F(PanelRunTest, MissingSetCondChanFoldsScalingOfFoundChannelsOnly) {
  Use("no_setchan");
  CCtlK470App app;
  app.m_conds[3].Gain = 4;
  app.m_conds[4].Gain = 4;
  MessageCapture messages;
  EXPECT_TRUE(app.RunCondPanel());
  EXPECT_EQ(app.m_conds[3].Gain, 1.0f);
  EXPECT_EQ(app.m_conds[3].Scale, 4 * 0.000152587890625f);
  EXPECT_EQ(app.m_conds[4].Gain, 4.0f);
}

TEST_F(PanelRunTest, InitInstanceRecordsFolderAndExitStatus) {
  Use("");
  CCtlK470App app;
  MessageCapture messages;
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(app.m_exeFolder, m_dir.Folder());
  // Without a conditioner library: the status of its own.
  EXPECT_EQ(platform::ExitStatusAfterRun(), kExitNoLibrary);
  platform::SetExitStatus(0);
}

TEST_F(PanelRunTest, CommandLine) {
  CCtlK470App app;
  char name[] = "ctlk470";
  char help[] = "--help";
  char version[] = "--version";
  char bad[] = "--frobnicate";
  char* helpArgs[] = {name, help};
  char* versionArgs[] = {name, version};
  char* badArgs[] = {name, bad};
  char* noArgs[] = {name};
  testing::internal::CaptureStdout();
  EXPECT_EQ(app.HandleCommandLine(2, helpArgs), 0);
  EXPECT_EQ(app.HandleCommandLine(2, versionArgs), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("usage: ctlk470"), std::string::npos);
  EXPECT_NE(out.find("ctlk470 1."), std::string::npos);
  testing::internal::CaptureStderr();
  EXPECT_EQ(app.HandleCommandLine(2, badArgs), 64);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("usage:"), std::string::npos);
  EXPECT_EQ(app.HandleCommandLine(1, noArgs), -1);
}

}  // namespace
