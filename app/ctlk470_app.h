// CCtlK470App: start here.
//
// The program has no main window. Everything happens in InitInstance(): it works out the
// executable's folder, loads the 32 channel records from the settings file, runs the
// conditioner library's control panel over them, saves them when a conditioner was found,
// and returns false so that the framework ends the program.
//
// Exactly one object exists in the program, as a global (app/the_app.cpp); tests make their own.
#pragma once

#include <string>

#include "cond/condchan.h"
#include "platform/app_base.h"

class CCtlK470App : public platform::AppBase {
 public:
  // Every record becomes the default record for the full-scale value 5.0.
  CCtlK470App();
  ~CCtlK470App() override;

  // --help and --version print and end with 0; any other argument is an error (64).
  int HandleCommandLine(int argc, char** argv) override;

  // Folder, load, panel run, save when a conditioner was found. Returns false in every case.
  bool InitInstance() override;

  // Loads the conditioner library, initialises it, sends each channel that has a conditioner
  // its record and opens the library's control panel over all 32 records. True when at least
  // one channel with a conditioner was found (also when a failure came after that).
  bool RunCondPanel();

  // Where the settings live and how they are read and written (app/settings_location.cpp).
  std::string GetSettingsFolder(bool common);
  static bool IsUsableFolder(const std::string& path);
  static bool FileExists(const std::string& path);
  void LoadSettings();
  void SaveSettings();

  CONDCHAN m_conds[kChannelCount];
  std::string m_exeFolder;  // ends with '/', or empty when unknown
};

// The settings file names and subfolder.
inline constexpr const char* kSettingsSubfolder = "QOR/CtlK470/";
inline constexpr const char* kSettingsFileName = "ctlk470.datx";
inline constexpr const char* kLegacyBaseName = "CtlK470";
inline constexpr const char* kLegacyType = "dat";
inline constexpr const char* kCondsResource = "Conds";
