// The fixture of the tests that run ctlk470 as a script does: a settings folder under a
// temporary XDG_CONFIG_HOME, and the program copied beside the test conditioner library that
// logs its calls (channels 1, 2 and 5 have a conditioner).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/testing_support.h"

class ScriptRunFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = m_dir.File("config/QOR/CtlK470/");
    std::filesystem::create_directories(m_folder);
    m_file = m_folder + "ctlk470.datx";
    m_bin = m_dir.File("bin");
    std::filesystem::create_directories(m_bin);
    std::filesystem::copy_file(std::string(TEST_BINARY_DIR) + "/ctlk470", m_bin + "/ctlk470");
    std::filesystem::copy_file(std::string(TEST_CONDLIB_DIR) + "/full/libqorcond.so",
                               m_bin + "/libqorcond.so");
  }
  testing_support::ProgramRun Run(std::vector<std::string> args) {
    testing_support::ProgramRun run;
    run.program = m_bin + "/ctlk470";
    run.args = std::move(args);
    run.env = {"XDG_CONFIG_HOME=" + m_dir.File("config"), "QORCOND_TEST_CHANNELS=1,2,5",
               "QORCOND_TEST_LOG=" + m_dir.File("calls.log")};
    return run;
  }
  // The library calls logged so far.
  std::vector<std::string> Calls() { return testing_support::ReadLines(m_dir.File("calls.log")); }

  testing_support::TempDir m_dir;
  std::string m_folder;  // the per-user settings folder
  std::string m_file;    // the settings file in it
  std::string m_bin;     // the program's folder
};
