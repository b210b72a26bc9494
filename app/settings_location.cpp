// Where the settings live and how they are loaded and saved.
//
// The settings file is "ctlk470.datx" in the first usable folder of: the per-user folder
// ($XDG_CONFIG_HOME or ~/.config) + "QOR/CtlK470/", the all-users folder (/var/lib) +
// "QOR/CtlK470/", the executable's folder. The subfolders are never created. On a machine
// without that file the old program's "CtlK470.dat" beside the executable is imported once.
#include <exception>

#include "app/ctlk470_app.h"
#include "app/messages.h"
#include "platform/exceptions.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "resfile/res_file.h"
#include "settings/conds_settings.h"

std::string CCtlK470App::GetSettingsFolder(bool common) {
  std::string result;
  std::string base = common ? platform::CommonDataFolder() : platform::PerUserDataFolder();
  if (!base.empty()) {
    if (base.back() != '/') base += '/';
    result = base + kSettingsSubfolder;
    if (!IsUsableFolder(result)) result.clear();
  }
  if (result.empty() && !common) result = GetSettingsFolder(true);
  if (result.empty()) result = m_exeFolder;
  return result;
}

bool CCtlK470App::IsUsableFolder(const std::string& path) {
  return platform::IsWritableDirectory(path);
}

bool CCtlK470App::FileExists(const std::string& path) { return platform::FileStatusExists(path); }

void CCtlK470App::LoadSettings() {
  try {
    int code;
    std::string path = GetSettingsFolder(false) + kSettingsFileName;
    if (FileExists(path)) {
      CResFile store(path, false, false, false);
      code = store.GetError();
      if (code == 0) {
        XmlElement* conds = store.FindResourceElement(kCondsResource, false, false, 0);
        code = conds ? settings::ReadCondsXml(conds, kFullScale, m_conds, kChannelCount)
                     : settings::kNoCondsElement;
      }
      // Closing the store writes the settings back as they were read.
    } else {
      std::string legacy = m_exeFolder + kLegacyBaseName;
      CResFile file(legacy.c_str(), false, kLegacyType, true, false, false);
      code = file.GetError();
      if (code == 0) code = settings::ReadCondsLegacy(file, kFullScale, m_conds, kChannelCount);
    }
    if (code != 0) platform::ShowMessage(platform::FormatText(app::msg::kCannotReadSettings, code));
  } catch (const std::exception& e) {
    platform::ShowMessage(
        platform::FormatText(app::msg::kLoadException, platform::ErrorText(e).c_str()));
  }
}

void CCtlK470App::SaveSettings() {
  try {
    std::string path = GetSettingsFolder(false) + kSettingsFileName;
    CResFile store(path, true, true, false);
    if (store.GetError() != 0) {
      platform::ShowMessage(
          platform::FormatText(app::msg::kCannotCreateSettings, store.GetError()));
      return;
    }
    XmlElement* conds = store.FindResourceElement(kCondsResource, true, true, 0);
    int code = conds ? settings::WriteCondsXml(conds, kFullScale, m_conds, kChannelCount)
                     : settings::kNoCondsElement;
    if (code != 0) platform::ShowMessage(platform::FormatText(app::msg::kSaveFailed, code));
    // The document is written whatever the step above gave; a file that cannot be written is
    // reported, and the old file is then left as it was.
    int closed = store.Close();
    if (closed != 0 && code == 0) {
      platform::ShowMessage(platform::FormatText(app::msg::kSaveFailed, closed));
    }
  } catch (const std::exception& e) {
    platform::ShowMessage(
        platform::FormatText(app::msg::kSaveException, platform::ErrorText(e).c_str()));
  }
}
