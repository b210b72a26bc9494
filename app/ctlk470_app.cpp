#include "app/ctlk470_app.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "app/messages.h"
#include "app/value_reports.h"
#include "cond/cond_binding.h"
#include "platform/app_base.h"
#include "platform/dynamic_library.h"
#include "platform/exceptions.h"
#include "platform/message_box.h"
#include "platform/number_locale.h"
#include "platform/paths.h"
#include "platform/termination_signals.h"
#include "settings/channel_fields.h"

CCtlK470App::CCtlK470App() {
  for (CONDCHAN& record : m_conds) record = CONDCHAN(kFullScale);
}

CCtlK470App::~CCtlK470App() = default;

bool CCtlK470App::InitInstance() {
  platform::AppBase::InitInstance();
  m_exeFolder.clear();
  std::string exe = platform::ExecutablePath();
  if (!exe.empty()) {
    size_t slash = exe.rfind('/');
    if (slash != std::string::npos) m_exeFolder = exe.substr(0, slash + 1);
  }
  // Only the panel run is a dialogue: its messages wait for OK; the script options never wait.
  platform::SetMessagesWaitForOk(m_mode == RunMode::kPanel);
  switch (m_mode) {
    case RunMode::kList:
    case RunMode::kListJson:
      LoadSettings();
      // Settings there that cannot be read are not listed as defaults (a script would take
      // them for the settings); older settings beside the program that cannot be imported
      // leave what a run starts from, the defaults.
      if (!m_settingsFromLegacy && RefuseUnreadable(app::msg::kListOfUnreadable)) break;
      if (m_settingsMissing) {
        Note(platform::FormatText(app::msg::kNoteNoSettingsList, SettingsPath().c_str()));
      }
      PrintSettings(m_mode == RunMode::kListJson);
      break;
    case RunMode::kApply:
      // The conditioners are touched: no panel run may have them (and the settings) meanwhile.
      if (!LockSettings(SettingsPath())) break;
      LoadSettings();
      // Defaults in place of settings that could not be read would reset every conditioner
      // (at boot, the restore unit would): nothing is sent then.
      if (RefuseUnreadable(app::msg::kApplyOfUnreadable)) break;
      if (m_settingsMissing) {
        Note(platform::FormatText(app::msg::kNoteNoSettingsApply, SettingsPath().c_str()));
        // Settings deleted by mistake, with the previous ones still there: say where.
        if (std::string hint = BackupHint(SettingsPath()); !hint.empty()) Note(hint);
        break;
      }
      RunConditioners(false);
      break;
    case RunMode::kChange:
      RunScriptChange();
      break;
    case RunMode::kUndo:
      RunUndo();
      break;
    case RunMode::kPanel:
      if (!LockSettings(SettingsPath())) break;
      LoadSettings();
      if (RunCondPanel()) SaveSettings();
      break;
  }
  return false;
}

bool CCtlK470App::RunCondPanel() { return RunConditioners(true); }

void CCtlK470App::Note(const std::string& text) { platform::ShowNotice(text); }

std::string CCtlK470App::LibraryDetail() {
  std::string name;
  int type = cond::GetCondType(&name);
  if (type == -1) {
    return platform::FormatText(app::msg::kDetailLibraryNoType, cond::kCondLibraryFile);
  }
  if (type != 0) {
    return platform::FormatText(app::msg::kDetailLibraryType, cond::kCondLibraryFile, type,
                                name.c_str());
  }
  std::string places;
  for (const std::string& attempt : platform::LibraryAttempts()) {
    places += (places.empty() ? "" : "; ") + attempt;
  }
  return platform::FormatText(app::msg::kDetailLibrary, cond::kCondLibraryFile, places.c_str());
}

bool CCtlK470App::StartConditioners() {
  if (cond::GetCondType() != cond::kCondTypeK470) {
    platform::ShowMessage(app::msg::kNoSupportLibrary, LibraryDetail());
    // A status of its own: there is nothing here to send the settings to (the boot restore
    // takes it as nothing to restore to).
    if (m_mode == RunMode::kPanel || m_mode == RunMode::kApply) {
      platform::SetExitStatus(kExitNoLibrary);
    }
    return false;
  }
  int code = cond::InitCond(1);
  if (code != 0) {
    std::string detail = platform::FormatText(app::msg::kDetailSerialLine, cond::kCondLibraryFile);
    if (code == cond::kCondNoK470Channel) {
      platform::ShowMessage(app::msg::kNoK470Channels, detail);
    } else {
      platform::ShowMessage(platform::FormatText(app::msg::kInitFailed, code), detail);
    }
    cond::FreeCondLib();
    return false;
  }
  return true;
}

bool CCtlK470App::RunConditioners(bool openPanel) {
  bool found = false;
  // The library may change any field of the records it is given; units it gives that a
  // settings file cannot keep are refused as --set refuses them.
  CONDCHAN before[kChannelCount];
  std::memcpy(static_cast<void*>(before), m_conds, sizeof before);
  try {
    platform::ForgetLibraryAttempts();
    cond::LoadCondLib();
    if (!StartConditioners()) return false;
    for (int channel = 0; channel < kChannelCount; ++channel) {
      if (cond::CondOnChan(channel, 0) != 0) {
        int sent = cond::SetCondChan(channel, &m_conds[channel]);
        app::RefuseLibraryUnits(m_conds, before, channel, 1);
        m_conds[channel].OnChan = 1;
        found = true;
        if (!openPanel) ReportSent(channel, sent);
      }
    }
    if (found && openPanel) {
      // A hang-up, Ctrl-C or SIGTERM closes the panel; the changes made in it must then be
      // saved, so from here on such a signal (a second hang-up as the terminal goes) neither
      // ends the run nor cuts the save short.
      platform::NoteTerminationSignals();
      cond::DoCondMenu(&m_conds[0], kChannelCount, 0, 1, cond::DesktopWindow());
      platform::HoldTerminationSignals();
    } else if (!found) {
      platform::ShowMessage(app::msg::kNoConditionerChannels);
    }
    cond::KillCond(1);
    cond::FreeCondLib();
  } catch (const std::exception& e) {
    platform::ShowMessage(
        platform::FormatText(app::msg::kPanelException, platform::ErrorText(e).c_str()));
  }
  // Whatever ended the panel, the records it leaves are the ones a save writes.
  app::RefuseLibraryUnits(m_conds, before, 0, kChannelCount);
  return found;
}

void CCtlK470App::ReportSent(int channel, int code, const char* kept) {
  if (code == 0) {
    if (platform::NotesQuiet()) return;  // --quiet: only the failures
    platform::ClassicNumbers classic;  // the library may have set a locale with a decimal comma
    std::printf("channel %d: settings sent (gain %g, units \"%s\")\n", channel,
                m_conds[channel].Gain,
                settings::PrintableText(UnitsText(m_conds[channel])).c_str());
    std::fflush(stdout);
  } else {
    platform::ShowMessage(
        platform::FormatText(app::msg::kChannelRefused, channel, code),
        kept ? platform::FormatText(app::msg::kDetailKeptRefused, channel, kept) : std::string());
  }
}
