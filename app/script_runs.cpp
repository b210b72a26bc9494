// --set and --import: a change a script makes to the saved settings, under the run lock, saved
// as the panel run saves (the previous settings kept as NAME~), then sent to the conditioners.
#include <cstdio>
#include <exception>

#include "app/ctlk470_app.h"
#include "app/messages.h"
#include "cond/cond_binding.h"
#include "platform/exceptions.h"
#include "platform/message_box.h"

namespace {

void Note(const std::string& text) { platform::ShowNote(text); }

}  // namespace

void CCtlK470App::RunScriptChange() {
  if (!LockSettings(SettingsPath())) return;
  LoadSettings();
  // Settings that are there but cannot be read (damaged, unreadable to this user) would be
  // replaced by defaults with the change on top, and the last good ones, kept as NAME~, by the
  // damaged file. A script sees none of that, so it changes nothing; --undo or the panel can.
  if (m_settingsUnreadable) {
    platform::ShowMessage(
        platform::FormatText(app::msg::kChangeOfUnreadable, SettingsPath().c_str()));
    return;
  }
  HistoryFound();
  m_change.ApplyTo(m_conds);
  // The records go out only once they are saved: a conditioner never holds settings that the
  // next run would not load.
  if (!SaveSettings()) return;
  if (m_importing) {
    std::array<bool, kChannelCount> all;
    all.fill(true);
    SendRecords(all, false);
  } else {
    SendRecords(m_change.NamedChannels(), true);
  }
}

void CCtlK470App::SendRecords(const std::array<bool, kChannelCount>& chosen, bool noteEach) {
  try {
    cond::LoadCondLib();
    if (!cond::IsCondLibLoaded()) {
      Note(app::msg::kNoteNoLibrary);
      return;
    }
    if (!StartConditioners()) {
      cond::FreeCondLib();
      return;
    }
    bool found = false;
    for (int channel = 0; channel < kChannelCount; ++channel) {
      if (!chosen[static_cast<size_t>(channel)]) continue;
      if (cond::CondOnChan(channel, 0) != 0) {
        found = true;
        ReportSent(channel, cond::SetCondChan(channel, &m_conds[channel]));
      } else if (noteEach) {
        Note(platform::FormatText(app::msg::kNoteNoConditioner, channel));
      }
    }
    if (!found && !noteEach) Note(app::msg::kNoteNoConditioners);
    cond::KillCond(1);
    cond::FreeCondLib();
  } catch (const std::exception& e) {
    platform::ShowMessage(
        platform::FormatText(app::msg::kPanelException, platform::ErrorText(e).c_str()));
  }
}
