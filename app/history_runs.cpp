// The settings history in the program's runs: each changing run settles the history against
// the settings it found, a save's records go to the disk before the settings are replaced and
// its outcome after, --apply adds its record, and --history lists them.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "app/ctlk470_app.h"
#include "app/history_messages.h"
#include "app/settings_history.h"
#include "platform/config_file.h"
#include "platform/file.h"
#include "platform/message_box.h"
#include "platform/number_locale.h"
#include "platform/system_journal.h"
#include "resfile/res_file.h"
#include "settings/channel_fields.h"
#include "settings/conds_settings.h"

namespace {

using json = nlohmann::ordered_json;

// The owner whose files beside the settings file are trusted as well as this user's.
unsigned OwnerOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_uid : ::geteuid();
}

// The target of path's links (path itself when it has none or they are not to be followed).
std::string TargetOf(const std::string& path) {
  std::string target;
  if (platform::ResolveLinks(path, target) == platform::LinkCheck::kResolved) return target;
  return path;
}

std::string Shown(const json& value) {
  return settings::PrintableText(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace

bool CCtlK470App::ReadSettingsFile(const std::string& path, CONDCHAN* records) {
  for (int c = 0; c < kChannelCount; ++c) records[c] = CONDCHAN(kFullScale);
  std::string content;
  if (platform::ReadRegularFile(path, kMaxSettingsFileSize, content) !=
      platform::ReadCheck::kRead) {
    return false;
  }
  return ReadSettingsText(path, content, records);
}

bool CCtlK470App::ReadSettingsText(const std::string& path, const std::string& content,
                                   CONDCHAN* records) {
  for (int c = 0; c < kChannelCount; ++c) records[c] = CONDCHAN(kFullScale);
  try {
    CResFile store(path, content);
    if (store.GetError() != 0) return false;
    XmlElement* conds = store.FindResourceElement(kCondsResource, false, false, 0);
    std::vector<settings::BadValue> bad;
    return conds && settings::ReadCondsXml(conds, kFullScale, records, kChannelCount, &bad) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

bool CCtlK470App::OpenHistory(const std::string& target) {
  if (m_history && m_history->Path() == app::SettingsHistory::PathFor(target)) return true;
  m_history = std::make_unique<app::SettingsHistory>();
  int error = m_history->Open(target, OwnerOf(target));
  if (error == 0 && IsMachineFileAcceptable(m_history->Path())) return true;
  // Said once a run; for --apply, which changes no settings, as a note (a boot restore whose
  // records all went out has not failed).
  if (error != 0 && m_refusedPaths.insert(m_history->Path()).second) {
    std::string text = platform::FormatText(app::msg::kHistoryUnusable, m_history->Path().c_str(),
                                            std::strerror(error));
    if (m_mode == RunMode::kApply) {
      Note(text);
    } else {
      platform::ShowMessage(text);
    }
  }
  m_history.reset();
  return false;
}

void CCtlK470App::HistoryFound() {
  m_historyBase = app::ValuesOf(m_conds);
  m_historyNote = m_settingsUnreadable ? "the settings could not be read as they were" : "";
  std::string path = SettingsPath();
  // Settings that were refused (not a regular file, a link planted in a shared folder) are no
  // file whose changes could be recorded, and nothing is made beside them.
  if (m_refusedPaths.count(path) > 0) return;
  std::string target = TargetOf(path);
  if (!OpenHistory(target)) return;
  if (!m_history->Settle(m_historyBase, m_historyNote)) {
    std::string text = platform::FormatText(app::msg::kHistoryUnwritable, m_history->Path().c_str(),
                                            std::strerror(m_history->Error()));
    if (m_mode == RunMode::kApply) {
      Note(text);
    } else {
      platform::ShowMessage(text);
    }
  }
}

bool CCtlK470App::HistoryBeforeSave(const std::string& target) {
  if (m_historyBase.empty()) m_historyBase = app::ValuesOf(m_conds);
  app::HistoryRun run = m_mode == RunMode::kUndo     ? app::HistoryRun::kUndo
                        : m_mode != RunMode::kChange ? app::HistoryRun::kPanel
                        : m_importing                ? app::HistoryRun::kImport
                                                     : app::HistoryRun::kSet;
  return HistoryBeforeChange(target, run, app::ValuesOf(m_conds));
}

bool CCtlK470App::HistoryBeforeChange(const std::string& target, app::HistoryRun run,
                                      const std::vector<std::string>& after) {
  bool opened = m_history && m_history->Path() == app::SettingsHistory::PathFor(target);
  if (!opened) {
    if (!OpenHistory(target)) {
      platform::ShowMessage(platform::FormatText(app::msg::kNotSavedForHistory,
                                                 app::SettingsHistory::PathFor(target).c_str()));
      return false;
    }
    // A history met only now (the save goes to a folder made for it) starts from here.
    m_history->Settle(m_historyBase, m_historyNote);
  }
  if (!m_history->BeginSave(run, m_historyBase, after)) {
    platform::ShowMessage(platform::FormatText(app::msg::kHistoryUnwritable,
                                               m_history->Path().c_str(),
                                               std::strerror(m_history->Error())));
    platform::ShowMessage(
        platform::FormatText(app::msg::kNotSavedForHistory, m_history->Path().c_str()));
    return false;
  }
  return true;
}

void CCtlK470App::HistoryAfterSave(bool saved) {
  if (!m_history) return;
  if (!m_history->EndSave(saved)) {
    // The next run judges the save against the settings it finds: nothing is lost.
    Note(platform::FormatText(app::msg::kHistoryOutcomeLater, m_history->Path().c_str(),
                              std::strerror(m_history->Error())));
  }
  if (saved) m_historyBase = app::ValuesOf(m_conds);
  BoundHistory();
}

bool CCtlK470App::HistoryBeforeUndo(const std::string& target, const std::string& backupPath) {
  CONDCHAN current[kChannelCount];
  CONDCHAN previous[kChannelCount];
  ReadSettingsFile(target, current);
  bool readable = ReadSettingsFile(backupPath, previous);
  m_historyBase = app::ValuesOf(current);
  m_historyNote = "";
  if (!OpenHistory(target)) return false;
  m_history->Settle(m_historyBase, m_historyNote);
  // A backup that cannot be read is recorded by the next run, as the settings it then finds.
  if (!readable) return true;
  return HistoryBeforeChange(target, app::HistoryRun::kUndo, app::ValuesOf(previous));
}

void CCtlK470App::HistoryApplied() {
  if (!m_history || m_sentResults.empty()) return;
  if (!m_history->RecordApply(SettingsPath(), m_sentResults)) {
    Note(platform::FormatText(app::msg::kHistoryApplyUnrecorded, m_history->Path().c_str(),
                              std::strerror(m_history->Error())));
  }
  BoundHistory();
}

void CCtlK470App::BoundHistory() {
  std::optional<std::string> setting = platform::MachineSetting("history_limit");
  if (!setting || !m_history) return;
  std::optional<app::HistoryLimit> limit = app::ParseHistoryLimit(*setting);
  if (!limit) {
    Note(platform::FormatText(app::msg::kHistoryLimitUnread, setting->c_str()));
    return;
  }
  if (!m_history->Bound(*limit)) {
    Note(platform::FormatText(app::msg::kHistoryNotCut, m_history->Path().c_str(),
                              std::strerror(m_history->Error())));
  }
}

void CCtlK470App::PrintHistory(bool asJson) {
  platform::ClassicNumbers classic;
  std::string path = SettingsPath();
  std::string target = TargetOf(path);
  std::string historyPath = app::SettingsHistory::PathFor(target);
  if (!IsMachineFileAcceptable(historyPath)) return;
  platform::AppendFile file;
  int error = file.Open(historyPath, false, false, 0, OwnerOf(target));
  std::string text;
  if (error == ENOENT) {
    Note(platform::FormatText(app::msg::kNoHistory, historyPath.c_str()));
    return;
  }
  if (error != 0 || !file.ReadAll(uint64_t{1} << 30, text)) {
    if (error == 0) error = errno ? errno : EIO;
    platform::ShowMessage(platform::FormatText(app::msg::kHistoryUnusable, historyPath.c_str(),
                                               std::strerror(error)));
    return;
  }
  CONDCHAN current[kChannelCount];
  ReadSettingsFile(target, current);
  app::SettingsValues values = app::ValuesOf(current);
  app::HistoryText history = app::ReadHistoryText(text, &values);
  std::set<int> wanted(m_historyChannels.begin(), m_historyChannels.end());
  auto concerns = [&](const json& r) {
    if (wanted.empty()) return true;
    if (r.contains("channel"))
      return r["channel"].is_number() && wanted.count(r["channel"].get<int>()) > 0;
    for (const char* list : {"sent", "refused"}) {
      if (!r.contains(list) || !r[list].is_array()) continue;
      for (const json& item : r[list]) {
        const json& channel = item.is_object() ? item.value("channel", json()) : item;
        if (channel.is_number() && wanted.count(channel.get<int>())) return true;
      }
    }
    return r.value("run", "") == "cut";
  };
  if (!asJson) {
    std::printf("%-20s %-18s %-7s %2s %-6s %s\n", "Time (UTC)", "User (uid)", "Run", "Ch", "Field",
                "Change");
  }
  for (const std::string& recordText : history.records) {
    json r = json::parse(recordText, nullptr, false);
    std::string run = r.value("run", "");
    if (!r.is_object() || r.contains("outcome") || run == "start" || !concerns(r)) continue;
    r.erase("state");
    bool isChange = r.contains("field");
    bool saved = true;
    if (isChange) {
      auto at = history.saved.find(r.value("save", uint64_t{0}));
      saved = at != history.saved.end() && at->second;
      r["saved"] = saved;
    }
    if (asJson) {
      std::printf("%s\n", r.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
      continue;
    }
    std::string who = settings::PrintableText(r.value("user", "?")) + " (" + Shown(r["uid"]) + ")";
    std::string what;
    std::string channel = "-";
    std::string field = "-";
    if (isChange) {
      channel = Shown(r["channel"]);
      field = settings::PrintableText(r.value("field", ""));
      what = Shown(r["old"]) + " -> " + Shown(r["new"]);
      if (run == "outside") what += "  " + settings::PrintableText(r.value("note", ""));
      if (!saved) what += "  (not saved)";
    } else if (run == "apply") {
      what = settings::PrintableText(r.value("file", "")) + ": sent";
      for (const json& c : r.value("sent", json::array())) what += " " + Shown(c);
      if (!r.value("refused", json::array()).empty()) {
        what += "; refused";
        for (const json& c : r["refused"]) {
          what += " " + Shown(c.value("channel", json())) + " (code " +
                  Shown(c.value("code", json())) + ")";
        }
      }
    } else if (run == "cut") {
      what = Shown(r.value("records cut", json())) + " older records cut (history_limit " +
             settings::PrintableText(r.value("limit", "")) + ")";
    }
    std::printf("%-20s %-18s %-7s %2s %-6s %s\n",
                settings::PrintableText(r.value("time", "")).c_str(), who.c_str(),
                settings::PrintableText(run).c_str(), channel.c_str(), field.c_str(), what.c_str());
  }
  for (size_t line : history.damagedLines) {
    platform::ShowMessage(platform::FormatText(app::msg::kHistoryDamagedLine, historyPath.c_str(),
                                               static_cast<int>(line)));
  }
  // Where the journal's copies disagree with the file.
  if (!platform::JournalAvailable()) return;
  auto journal =
      platform::ReadJournalEntries("CTLK470_HISTORY", historyPath, {"CTLK470_RECORD", "_UID"});
  if (!journal) {
    Note(platform::FormatText(app::msg::kJournalUnread, historyPath.c_str()));
    return;
  }
  for (const std::string& problem : app::CompareWithJournal(history, *journal)) {
    platform::ShowMessage(platform::FormatText(app::msg::kJournalDisagrees, historyPath.c_str(),
                                               settings::PrintableText(problem).c_str()));
  }
}
