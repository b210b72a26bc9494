#include "cond/cond_binding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "tests/support/testing_support.h"

namespace {

using testing_support::MessageCapture;
using testing_support::ReadLines;
using testing_support::ScopedEnv;
using testing_support::TempDir;

std::string TestLibrary(const std::string& variant) {
  return std::string(TEST_CONDLIB_DIR) + "/" + variant + "/libqorcond.so";
}

class CondBindingTest : public ::testing::Test {
 protected:
  void Use(const std::string& variant) {
    platform::SetLibraryPathForTesting(variant.empty() ? std::string() : TestLibrary(variant));
  }
  void TearDown() override {
    cond::FreeCondLib();
    platform::SetLibraryPathForTesting(std::nullopt);
  }
  std::vector<std::string> Calls() { return ReadLines(m_log); }

  TempDir m_dir;
  std::string m_log = m_dir.File("calls.log");
  ScopedEnv m_logEnv{"QORCOND_TEST_LOG", m_log};
};

TEST_F(CondBindingTest, NoLibraryGivesNotLoadedResults) {
  Use("");
  cond::LoadCondLib();
  EXPECT_FALSE(cond::IsCondLibLoaded());
  std::string name = "untouched";
  EXPECT_EQ(cond::GetCondType(&name), 0);
  EXPECT_EQ(name, "untouched");
  EXPECT_EQ(cond::InitCond(1), cond::kCondEntryMissing);
  EXPECT_EQ(cond::SetM640Proc(nullptr), 0);
  EXPECT_EQ(cond::GetCondChan(0, nullptr), 0);
  EXPECT_EQ(cond::SetMenuScaling(0, 1, 0), 0);
  EXPECT_EQ(cond::CondGainChange(0, 1), 0);
  EXPECT_EQ(cond::CondOffsChange(0, 1), 0);
  EXPECT_EQ(cond::CondGainTo(1, 0, 0), 0);
  EXPECT_EQ(cond::CondOffsTo(1, 0, 0), 0);
  EXPECT_EQ(cond::GetCondInfo2(0, nullptr, 0), 0);
  cond::SetADCRange(1.0);
  cond::KillCondMenu();
  cond::KillCond(1);

  CONDCHAN records[3];
  for (CONDCHAN& r : records) r.MenuFlag = 5;
  EXPECT_EQ(cond::DoCondMenu(records, 3, 0, 1, nullptr), 0);
  for (const CONDCHAN& r : records) EXPECT_EQ(r.MenuFlag, 0);
}

TEST_F(CondBindingTest, CondOnChanMissingShowsMessageOnlyForFlag) {
  Use("");
  cond::LoadCondLib();
  MessageCapture messages;
  EXPECT_EQ(cond::CondOnChan(3, 0), 0);
  EXPECT_TRUE(messages.Messages().empty());
  EXPECT_EQ(cond::CondOnChan(3, 1), 0);
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Messages()[0], "No signal conditioner support; unable to link to DLL.");
}

TEST_F(CondBindingTest, SetCondChanMissingFoldsGainAndOffset) {
  Use("");
  cond::LoadCondLib();
  CONDCHAN record(5.0);
  record.Scale = 0.5f;
  record.Offset = 1;
  record.Gain = 4;
  record.Offs = 2;
  EXPECT_EQ(cond::SetCondChan(0, &record), 0);
  EXPECT_EQ(record.Scale, 2.0f);
  EXPECT_EQ(record.Offset, 3.0f);
  EXPECT_EQ(record.Gain, 1.0f);
  EXPECT_EQ(record.Offs, 0.0f);
}

TEST_F(CondBindingTest, LoadAndFreeCallHooksInOrder) {
  Use("full");
  cond::LoadCondLib();
  EXPECT_TRUE(cond::IsCondLibLoaded());
  std::string name;
  EXPECT_EQ(cond::GetCondType(&name), 1);
  EXPECT_EQ(name, "QOR K470");
  cond::LoadCondLib();  // a second load releases the first
  cond::FreeCondLib();
  EXPECT_FALSE(cond::IsCondLibLoaded());
  std::vector<std::string> want = {"PostLoadCond(0)", "GetCondType()", "PreUnloadCond(0)",
                                   "PostLoadCond(0)", "PreUnloadCond(0)"};
  EXPECT_EQ(Calls(), want);
}

TEST_F(CondBindingTest, TypeNames) {
  struct Case {
    const char* type;
    const char* name;
  } cases[] = {{"1", "QOR K470"},   {"2", "Pellis Gainbox"}, {"3", "PowerM640 Gain"},
               {"4", "Orvane T12"}, {"7", "Unknown"},        {"0", "Unknown"}};
  Use("full");
  for (const Case& c : cases) {
    ScopedEnv type("QORCOND_TEST_TYPE", c.type);
    cond::LoadCondLib();
    std::string name;
    EXPECT_EQ(cond::GetCondType(&name), std::atoi(c.type));
    EXPECT_EQ(name, c.name);
  }
}

TEST_F(CondBindingTest, MissingGetCondTypeGivesMinusOne) {
  Use("no_type");
  cond::LoadCondLib();
  std::string name;
  EXPECT_EQ(cond::GetCondType(&name), -1);
  EXPECT_EQ(name, "Unknown");
}

TEST_F(CondBindingTest, InitCondNeedsGetCondInfo2ButKillsFirst) {
  Use("no_info2");
  cond::LoadCondLib();
  EXPECT_EQ(cond::InitCond(1), cond::kCondEntryMissing);
  std::vector<std::string> want = {"PostLoadCond(0)", "KillCond(1)"};
  EXPECT_EQ(Calls(), want);
}

TEST_F(CondBindingTest, InitCondForwardsItsCode) {
  Use("full");
  for (const char* code : {"0", "-4", "-17"}) {
    ScopedEnv init("QORCOND_TEST_INIT", code);
    cond::LoadCondLib();
    EXPECT_EQ(cond::InitCond(1), std::atoi(code));
  }
}

TEST_F(CondBindingTest, LoadedButMissingEntryPoints) {
  Use("minimal");  // exports GetCondType only
  cond::LoadCondLib();
  EXPECT_EQ(cond::GetCondType(), 1);
  EXPECT_EQ(cond::InitCond(1), cond::kCondEntryMissing);
  EXPECT_EQ(cond::SetM640Proc(nullptr), cond::kCondEntryMissing);
  EXPECT_EQ(cond::GetCondChan(0, nullptr), cond::kCondEntryMissing);
  EXPECT_EQ(cond::SetMenuScaling(0, 1, 0), 0);
  EXPECT_EQ(cond::CondGainChange(0, 1), cond::kCondEntryMissing);
  EXPECT_EQ(cond::CondOffsChange(0, 1), cond::kCondEntryMissing);
  EXPECT_EQ(cond::CondGainTo(1, 0, 0), cond::kCondEntryMissing);
  EXPECT_EQ(cond::CondOffsTo(1, 0, 0), cond::kCondEntryMissing);
  EXPECT_EQ(cond::GetCondInfo2(0, nullptr, 0), cond::kCondEntryMissing);
  CONDCHAN records[2];
  records[0].MenuFlag = records[1].MenuFlag = 1;
  EXPECT_EQ(cond::DoCondMenu(records, 2, 0, 1, nullptr), cond::kCondEntryMissing);
  EXPECT_EQ(records[0].MenuFlag, 0);
  EXPECT_EQ(records[1].MenuFlag, 0);
}

TEST_F(CondBindingTest, WrappersForwardWhenPresent) {
  Use("full");
  cond::LoadCondLib();
  EXPECT_EQ(cond::SetM640Proc(nullptr), 7);
  EXPECT_EQ(cond::SetMenuScaling(0, 1, 0), 9);
  EXPECT_EQ(cond::CondGainChange(0, 1), 11);
  EXPECT_EQ(cond::CondOffsChange(0, 1), 12);
  EXPECT_EQ(cond::CondGainTo(1, 0, 0), 13);
  EXPECT_EQ(cond::CondOffsTo(1, 0, 0), 14);
  EXPECT_EQ(cond::GetCondInfo2(0, nullptr, 0), 15);
  cond::SetADCRange(2.5);
  EXPECT_EQ(Calls().back(), "SetADCRange(2.5)");
}

TEST_F(CondBindingTest, DoCondMenuCountRules) {
  Use("full");
  cond::LoadCondLib();
  CONDCHAN records[2];
  records[0].MenuFlag = 4;
  // A count of 0 clears nothing but is still passed on; a negative count likewise.
  EXPECT_EQ(cond::DoCondMenu(records, 0, 0, 1, nullptr), 0);
  EXPECT_EQ(records[0].MenuFlag, 4);
  EXPECT_EQ(cond::DoCondMenu(records, -3, 0, 1, nullptr), 0);
  EXPECT_EQ(records[0].MenuFlag, 4);
  std::vector<std::string> calls = Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "DoCondMenu(0,0,1,desktop)");
  EXPECT_EQ(calls.back(), "DoCondMenu(-3,0,1,desktop)");
}

}  // namespace
