// --set and --import: a change a script makes to the saved settings, under the run lock. The
// changed records are sent first and what the conditioners took is saved as the panel run
// saves (the previous settings kept as NAME~): a channel whose conditioner refuses its record
// keeps its previous settings in the file.
#include <cstdio>
#include <cstring>
#include <exception>

#include "app/ctlk470_app.h"
#include "app/messages.h"
#include "cond/cond_binding.h"
#include "platform/dynamic_library.h"
#include "platform/exceptions.h"
#include "platform/message_box.h"
#include "platform/termination_signals.h"

void CCtlK470App::RunScriptChange() {
  std::string path = SettingsPath();
  if (!LockSettings(path)) return;
  LoadSettings();
  // Settings that are there but cannot be read (damaged, unreadable to this user) would be
  // replaced by defaults with the change on top, and the last good ones, kept as NAME~, by the
  // damaged file. A script sees none of that, so it changes nothing; --undo or the panel can.
  if (m_settingsUnreadable) {
    platform::ShowMessage(platform::FormatText(app::msg::kChangeOfUnreadable, path.c_str()));
    return;
  }
  if (m_settingsMissing) {
    Note(platform::FormatText(app::msg::kNoteNoSettingsChange, path.c_str()));
  }
  CONDCHAN before[kChannelCount];
  std::memcpy(before, m_conds, sizeof before);
  m_change.ApplyTo(m_conds);
  // From the first record sent to the end of the save, a signal waits: the conditioners never
  // hold settings that the file does not (the records sent are saved whole or the run goes on
  // until they are).
  platform::TerminationSignalsHeld held;
  std::array<bool, kChannelCount> chosen;
  chosen.fill(true);
  if (!m_importing) chosen = m_change.NamedChannels();
  std::string kept = path;
  Sent sent = SendRecords(chosen, !m_importing, kept.c_str());
  bool changed = m_settingsMissing;
  for (int channel = 0; channel < kChannelCount; ++channel) {
    // A conditioner that refused its record holds what it held: so does the file.
    if (sent.refused[static_cast<size_t>(channel)]) m_conds[channel] = before[channel];
    if (std::memcmp(&m_conds[channel], &before[channel], sizeof(CONDCHAN)) != 0) changed = true;
  }
  // Nothing to save when every change was refused: the previous settings stay NAME~.
  bool anyRefused = false;
  for (bool refused : sent.refused) anyRefused = anyRefused || refused;
  if (anyRefused && !changed) return;
  if (!SaveSettings()) {
    // The file keeps the previous settings (the user was told why): the conditioners that took
    // the new ones get the previous ones back, so that they hold what the file holds.
    bool any = false;
    for (bool taken : sent.taken) any = any || taken;
    if (!any) return;
    std::memcpy(m_conds, before, sizeof before);
    Note(platform::FormatText(app::msg::kNoteSentBack, path.c_str()));
    SendRecords(sent.taken, false, nullptr);
    return;
  }
  for (const std::string& note : sent.notes) Note(note);
}

CCtlK470App::Sent CCtlK470App::SendRecords(const std::array<bool, kChannelCount>& chosen,
                                           bool noteEach, const char* kept) {
  Sent sent;
  try {
    platform::ForgetLibraryAttempts();
    cond::LoadCondLib();
    if (!cond::IsCondLibLoaded()) {
      sent.notes.push_back(app::msg::kNoteNoLibrary);
      return sent;
    }
    if (!StartConditioners()) {
      cond::FreeCondLib();
      return sent;
    }
    bool found = false;
    for (int channel = 0; channel < kChannelCount; ++channel) {
      if (!chosen[static_cast<size_t>(channel)]) continue;
      if (cond::CondOnChan(channel, 0) != 0) {
        found = true;
        int code = cond::SetCondChan(channel, &m_conds[channel]);
        sent.refused[static_cast<size_t>(channel)] = code != 0;
        sent.taken[static_cast<size_t>(channel)] = code == 0;
        ReportSent(channel, code, kept);
      } else if (noteEach) {
        sent.notes.push_back(platform::FormatText(app::msg::kNoteNoConditioner, channel));
      }
    }
    if (!found && !noteEach) sent.notes.push_back(app::msg::kNoteNoConditioners);
    cond::KillCond(1);
    cond::FreeCondLib();
  } catch (const std::exception& e) {
    platform::ShowMessage(
        platform::FormatText(app::msg::kPanelException, platform::ErrorText(e).c_str()));
  }
  return sent;
}
