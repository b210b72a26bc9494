#include "app/ctlk470_app.h"

#include <cstdio>
#include <exception>
#include <string>

#include "app/messages.h"
#include "cond/cond_binding.h"
#include "platform/exceptions.h"
#include "platform/message_box.h"
#include "platform/paths.h"

namespace {

constexpr int kExitUsage = 64;

const char* const kUsage = "usage: ctlk470 [--help | --version]";

const char* const kHelp =
    "ctlk470 - adjust the K470 signal conditioners on up to 32 channels\n"
    "\n"
    "usage: ctlk470 [--help | --version]\n"
    "\n"
    "Loads the saved channel settings, loads the conditioner library libqorcond.so (beside\n"
    "the program, else through the normal library search), sends each channel that has a\n"
    "conditioner its settings and opens the library's control panel. When the panel is\n"
    "closed and a conditioner was found, the settings are saved to ctlk470.datx in the first\n"
    "existing, writable folder of:\n"
    "  $XDG_CONFIG_HOME/QOR/CtlK470/ (else ~/.config/QOR/CtlK470/)\n"
    "  /var/lib/QOR/CtlK470/\n"
    "  the program's own folder\n"
    "When none of them can take the file, the per-user folder is made (mode 0700).\n"
    "Settings of older versions are imported once from CtlK470.dat beside the program.\n"
    "\n"
    "One settings file has one run at a time: a second run says the settings are in use and\n"
    "ends. Only regular files are read or replaced; FIFOs, devices, folders and links that\n"
    "another user planted in a shared sticky folder are reported and left alone.\n"
    "\n"
    "Exit status: 0 when no failure message was shown, 1 otherwise, 64 for a bad argument.\n";

}  // namespace

CCtlK470App::CCtlK470App() {
  for (CONDCHAN& record : m_conds) record = CONDCHAN(kFullScale);
}

CCtlK470App::~CCtlK470App() = default;

int CCtlK470App::HandleCommandLine(int argc, char** argv) {
  if (argc <= 1) return -1;
  std::string arg = argv[1];
  if (argc == 2 && (arg == "--help" || arg == "-h")) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc == 2 && arg == "--version") {
    std::printf("ctlk470 %s\n", CTLK470_VERSION);
    return 0;
  }
  std::fprintf(stderr, "ctlk470: unknown argument '%s'\n%s\n", arg.c_str(), kUsage);
  return kExitUsage;
}

bool CCtlK470App::InitInstance() {
  platform::AppBase::InitInstance();
  m_exeFolder.clear();
  std::string exe = platform::ExecutablePath();
  if (!exe.empty()) {
    size_t slash = exe.rfind('/');
    if (slash != std::string::npos) m_exeFolder = exe.substr(0, slash + 1);
  }
  if (!LockSettings(GetSettingsFolder(false) + kSettingsFileName)) return false;
  LoadSettings();
  if (RunCondPanel()) SaveSettings();
  return false;
}

bool CCtlK470App::RunCondPanel() {
  bool found = false;
  try {
    cond::LoadCondLib();
    if (cond::GetCondType() != cond::kCondTypeK470) {
      platform::ShowMessage(app::msg::kNoSupportLibrary);
      return false;
    }
    int code = cond::InitCond(1);
    if (code != 0) {
      if (code == cond::kCondNoK470Channel) {
        platform::ShowMessage(app::msg::kNoK470Channels);
      } else {
        platform::ShowMessage(platform::FormatText(app::msg::kInitFailed, code));
      }
      cond::FreeCondLib();
      return false;
    }
    for (int channel = 0; channel < kChannelCount; ++channel) {
      if (cond::CondOnChan(channel, 0) != 0) {
        cond::SetCondChan(channel, &m_conds[channel]);
        m_conds[channel].OnChan = 1;
        found = true;
      }
    }
    if (found) {
      cond::DoCondMenu(&m_conds[0], kChannelCount, 0, 1, cond::DesktopWindow());
    } else {
      platform::ShowMessage(app::msg::kNoConditionerChannels);
    }
    cond::KillCond(1);
    cond::FreeCondLib();
  } catch (const std::exception& e) {
    platform::ShowMessage(
        platform::FormatText(app::msg::kPanelException, platform::ErrorText(e).c_str()));
  }
  return found;
}
