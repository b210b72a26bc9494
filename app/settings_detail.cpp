// The line after a message about the settings file: which file it is, and why it could not be
// read or written, in words (the store's code alone says little to a Linux user).
#include <cerrno>
#include <cstring>
#include <exception>

#include "app/ctlk470_app.h"
#include "app/messages.h"
#include "platform/message_box.h"
#include "resfile/res_errors.h"
#include "settings/conds_settings.h"

std::string CCtlK470App::SettingsDetail(const std::string& path, int code, int error) {
  const char* why = nullptr;
  std::string system;
  if (error == EFBIG && code == res::kResFileError) {
    why = "it is larger than any settings file (more than 64 MiB)";
  } else if (error != 0) {
    system = std::strerror(error);
    why = system.c_str();
  } else if (code == res::kResNotApplicable) {
    why = "it is no XML that can be read (cut short, empty or damaged)";
  } else if (code == res::kResNotResourceFile) {
    why = "it is no settings file (empty, no XML, or XML of another kind)";
  } else if (code == settings::kNoCondsElement) {
    why = "it holds no channel settings (no \"Conds\" element)";
  }
  if (!why) return platform::FormatText(app::msg::kDetailSettingsFileOnly, path.c_str());
  return platform::FormatText(app::msg::kDetailSettingsFile, path.c_str(), why);
}

std::string CCtlK470App::SettingsDetailAfter(const std::string& path) noexcept {
  if (path.empty()) return std::string();
  try {
    return SettingsDetail(path, 0, 0);
  } catch (const std::exception&) {
    return std::string();
  }
}
