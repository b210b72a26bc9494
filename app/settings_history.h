// The settings history: NAME.history beside the settings file, one record per changed field
// of every save (who, when, which run, channel, field, old and new value as --list --json
// writes them), a record of each --apply, and records of changes made outside the program.
//
// The file is one record a line: the record's JSON, a tab, the CRC-32 of the JSON in hex. Only
// appended to, under the run's lock. A save's records are on the disk before the settings are
// replaced and are followed by an outcome record ("saved" or "not saved"); a save killed or cut
// off by a power cut before its outcome is judged by the next run against the settings it finds
// (saved when they hold every new value). A line that is not whole (a torn last record) is left
// out and the next append cuts it off first. The first records of a history follow a "start"
// record holding the settings they change; a cut (the machine's history_limit) replaces the
// oldest records by a "cut" record holding the settings after them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cond/condchan.h"
#include "platform/append_file.h"

namespace app {

enum class HistoryRun { kPanel, kSet, kImport, kUndo, kApply, kOutside };
const char* HistoryRunName(HistoryRun run);

// Settings as the history keeps them: for each channel and field (settings::ChannelField), the
// value's JSON text as --list --json writes it.
using SettingsValues = std::vector<std::string>;
SettingsValues ValuesOf(const CONDCHAN* records);

// The stored line of a record (its JSON text, a tab, its check, a newline).
std::string HistoryLine(const std::string& json);

// A history's text, read.
struct HistoryText {
  std::vector<std::string> records;  // the JSON texts of the whole records, in order
  std::vector<size_t> damagedLines;  // numbers of lines before the last that are not whole
  uint64_t wholeBytes = 0;           // the length up to the end of the last whole line
  bool tornTail = false;             // the text ends in a part of a record (left out)
  uint64_t lastSave = 0;             // the highest save number
  bool known = false;                // state is known (from a start or cut record)
  SettingsValues state;              // the settings after every saved change
  uint64_t openSave = 0;             // the last save, when it has no outcome record
  bool openSaved = false;            // whether the settings given hold it
  std::map<uint64_t, bool> saved;    // each save's outcome (the open one as judged)
  uint64_t cutThrough = 0;           // saves up to this number were cut off
};
// Reads a history's text. An open save is judged against current (the settings now): saved
// when they hold each of its new values (and, with a known state, exactly the state it makes);
// without current it counts as not saved.
HistoryText ReadHistoryText(std::string_view text, const SettingsValues* current);

// The records of a history that the journal's copies (CTLK470_RECORD values, with the _UID
// that sent each) disagree with: one line each, saying which side lacks it or whose uid differs.
std::vector<std::string> CompareWithJournal(
    const HistoryText& history, const std::vector<std::map<std::string, std::string>>& journal);

// The machine's bound on a history (history_limit= in the machine's settings file): a number
// of records ("10000") or a size ("5M", "200K", "1G", bytes with K, M or G). Nothing: no bound.
struct HistoryLimit {
  uint64_t records = 0;  // 0: not bounded by count
  uint64_t bytes = 0;    // 0: not bounded by size
};
std::optional<HistoryLimit> ParseHistoryLimit(const std::string& text);

// One run's writer of the history beside a settings file.
class SettingsHistory {
 public:
  // The history of the settings file target (the end of the settings path's links).
  static std::string PathFor(const std::string& target);

  // Opens the history of target (under the run's lock), when there is one; a missing one is
  // made by the first record. 0 or an errno value (EPERM: not a file to trust). Settle reads
  // it.
  int Open(const std::string& target, unsigned trustedOwner);
  const std::string& Path() const { return m_path; }
  const HistoryText& Text() const { return m_text; }

  // The settings as this run found them: the open save gets its outcome, and differences from
  // the history's state are recorded as changed outside ctlk470 (note: why, when given).
  bool Settle(const SettingsValues& current, const std::string& note);
  // Before the settings are replaced: a record for each field after differs in from before, on
  // the disk when this returns true. Nothing differs: nothing is written.
  bool BeginSave(HistoryRun run, const SettingsValues& before, const SettingsValues& after);
  // After the replace (or its failure): the outcome of the save BeginSave recorded.
  bool EndSave(bool saved);
  // An --apply of file: the channels that took their records (sent) and those that refused
  // them (code), one record.
  bool RecordApply(const std::string& file, const std::vector<std::pair<int, int>>& results);
  // Cuts the oldest whole saves off until the history is within limit, with a record that
  // says so. False when it could not be rewritten.
  bool Bound(const HistoryLimit& limit);
  // The errno value of the last failure.
  int Error() const { return m_error; }

 private:
  bool Write(const std::vector<std::string>& records);
  // A record's opening fields (save, time, user, uid, and run when given), without its closing
  // brace.
  std::string Stamp(const char* run, uint64_t save) const;
  std::string Stamp(HistoryRun run, uint64_t save) const {
    return Stamp(HistoryRunName(run), save);
  }

  std::string m_path;
  std::string m_target;
  unsigned m_trustedOwner = 0;
  platform::AppendFile m_file;
  HistoryText m_text;
  SettingsValues m_base;  // the settings as this run found them
  uint64_t m_openSave = 0;
  int m_error = 0;
};

}  // namespace app
