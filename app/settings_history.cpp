#include "app/settings_history.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/file.h"
#include "platform/number_locale.h"
#include "platform/paths.h"
#include "platform/system_journal.h"
#include "settings/channel_fields.h"

namespace app {
namespace {

using json = nlohmann::ordered_json;

constexpr size_t kValuesPerChannel = settings::kFieldCount;
// A history is read whole; one larger than this was not written by the program.
constexpr uint64_t kMaxHistoryBytes = uint64_t{1} << 30;
// A history made in the shared folder is the group's, as the settings are.
constexpr unsigned kHistoryMode = 0664;
// How much of a history's end an append reads to find a torn last record.
constexpr uint64_t kTailBytes = 256 * 1024;

std::string Dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json FieldValue(const CONDCHAN& r, int field) {
  switch (field) {
    case settings::kFieldUnits:
      return UnitsText(r);
    case settings::kFieldScale:
      return r.Scale;
    case settings::kFieldOffset:
      return r.Offset;
    case settings::kFieldGain:
      return r.Gain;
    case settings::kFieldOffs:
      return r.Offs;
    case settings::kFieldMode:
      return r.Mode;
    case settings::kFieldSource:
      return r.Source;
    case settings::kFieldLFilt:
      return r.LFilt;
    case settings::kFieldHFilt:
      return r.HFilt;
    case settings::kFieldLFSet:
      return r.LFSet;
    case settings::kFieldHFSet:
      return r.HFSet;
    default:
      return r.Feat[field - settings::kFieldFeat0];
  }
}

uint32_t Crc32(std::string_view text) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : text) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// The JSON text of a stored line (without its newline), or nothing when it is not whole.
std::optional<std::string> RecordOfLine(std::string_view line) {
  size_t tab = line.rfind('\t');
  if (tab == std::string_view::npos || line.size() - tab != 9) return std::nullopt;
  std::string_view body = line.substr(0, tab);
  char expected[9];
  std::snprintf(expected, sizeof expected, "%08" PRIx32, Crc32(body));
  if (line.substr(tab + 1) != std::string_view(expected, 8)) return std::nullopt;
  return std::string(body);
}

// The records a run writes are built as text, never as documents: a document's destructor
// allocates, and a failed allocation there would end the program instead of failing the save.
class RecordText {
 public:
  RecordText& Add(const char* name, const std::string& jsonValue) {
    m_text += m_text.size() > 1 ? ",\"" : "\"";
    m_text += name;
    m_text += "\":";
    m_text += jsonValue;
    return *this;
  }
  std::string Done() const { return m_text + "}"; }

 private:
  std::string m_text = "{";
};

std::string Quoted(const std::string& text) { return Dump(json(text)); }

// What the history's reading takes from a record, read without building a document.
struct RecordFields {
  bool object = false;  // the text is one JSON object
  uint64_t save = 0;
  std::string run;
  std::string outcome;
  std::string field;
  int64_t channel = -1;
  std::optional<std::string> newValue;  // its JSON text as ValuesOf writes it
  std::optional<std::string> uid;       // its JSON text
  uint64_t through = 0;
  bool hasState = false;
  SettingsValues state;  // complete when hasState
};

// Reads a record's fields as the parser meets them: the top level's scalars by name, the
// settings of a state record (an array of 32 objects of field values).
class RecordReader : public nlohmann::json_sax<json> {
 public:
  explicit RecordReader(RecordFields& out) : m_out(out) {}
  bool null() override { return Scalar("null"); }
  bool boolean(bool value) override { return Scalar(value ? "true" : "false"); }
  bool number_integer(number_integer_t value) override {
    if (m_depth == 1 && m_key == "channel") m_out.channel = value;
    if (m_depth == 1 && m_key == "save" && value >= 0) m_out.save = static_cast<uint64_t>(value);
    return Scalar(std::to_string(value));
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (m_depth == 1 && m_key == "channel" && value < 1000)
      m_out.channel = static_cast<int64_t>(value);
    if (m_depth == 1 && m_key == "save") m_out.save = value;
    if (m_depth == 1 && m_key == "through") m_out.through = value;
    return Scalar(std::to_string(value));
  }
  bool number_float(number_float_t value, const string_t&) override {
    return Scalar(Dump(json(value)));
  }
  bool string(string_t& value) override {
    if (m_depth == 1) {
      if (m_key == "run") m_out.run = value;
      if (m_key == "outcome") m_out.outcome = value;
      if (m_key == "field") m_out.field = value;
    }
    return Scalar(Quoted(value));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    ++m_depth;
    if (m_depth == 1) m_out.object = true;
    if (m_depth == 3 && m_inState) ++m_channel;
    return m_depth <= 3;
  }
  bool key(string_t& name) override {
    if (m_depth == 1) m_key = name;
    if (m_depth == 3) m_stateField = settings::FindField(name);
    return true;
  }
  bool end_object() override {
    --m_depth;
    return true;
  }
  bool start_array(std::size_t) override {
    ++m_depth;
    if (m_depth == 2 && m_key == "state") {
      m_inState = true;
      m_out.state.assign(kChannelCount * kValuesPerChannel, std::string());
    }
    return m_depth <= 3;
  }
  bool end_array() override {
    if (m_depth == 2 && m_inState) {
      m_inState = false;
      m_out.hasState = m_channel == kChannelCount - 1;
      for (const std::string& value : m_out.state)
        m_out.hasState = m_out.hasState && !value.empty();
    }
    --m_depth;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool Scalar(const std::string& text) {
    if (m_depth == 1 && m_key == "new") m_out.newValue = text;
    if (m_depth == 1 && m_key == "uid") m_out.uid = text;
    if (m_depth == 3 && m_inState && m_stateField >= 0 && m_channel >= 0 &&
        m_channel < kChannelCount) {
      m_out.state[static_cast<size_t>(m_channel) * kValuesPerChannel +
                  static_cast<size_t>(m_stateField)] = text;
    }
    return true;
  }

  RecordFields& m_out;
  int m_depth = 0;
  std::string m_key;
  bool m_inState = false;
  int m_channel = -1;
  int m_stateField = -1;
};

RecordFields ReadRecord(std::string_view text) {
  RecordFields fields;
  RecordReader reader(fields);
  if (!json::sax_parse(text, &reader)) fields.object = false;
  return fields;
}

// A change record on an open stamp (the closing brace is the caller's).
std::string ChangeText(const std::string& stamp, size_t place, const std::string& old,
                       const std::string& now) {
  return stamp + ",\"channel\":" + std::to_string(place / kValuesPerChannel) +
         ",\"field\":" + Quoted(settings::FieldName(static_cast<int>(place % kValuesPerChannel))) +
         ",\"old\":" + old + ",\"new\":" + now;
}

// A state record's settings: 32 objects of field names and values.
std::string StateText(const SettingsValues& values) {
  std::string text = "[";
  for (size_t c = 0; c < kChannelCount; ++c) {
    RecordText fields;
    for (size_t f = 0; f < kValuesPerChannel; ++f) {
      fields.Add(settings::FieldName(static_cast<int>(f)), values[c * kValuesPerChannel + f]);
    }
    text += (c > 0 ? "," : "") + fields.Done();
  }
  return text + "]";
}

// The length of text up to the end of its last whole line (a torn append and anything after
// it left out), read without parsing the records.
uint64_t WholeLength(const std::string& text) {
  size_t end = text.rfind('\n');
  while (end != std::string::npos) {
    size_t start = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    if (RecordOfLine(std::string_view(text).substr(start, end - start))) return end + 1;
    if (start == 0) return 0;
    end = start - 1;
  }
  return 0;
}

std::string NowUtc() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace

const char* HistoryRunName(HistoryRun run) {
  switch (run) {
    case HistoryRun::kPanel:
      return "panel";
    case HistoryRun::kSet:
      return "set";
    case HistoryRun::kImport:
      return "import";
    case HistoryRun::kUndo:
      return "undo";
    case HistoryRun::kApply:
      return "apply";
    case HistoryRun::kOutside:
      return "outside";
  }
  return "";
}

SettingsValues ValuesOf(const CONDCHAN* records) {
  platform::ClassicNumbers classic;
  SettingsValues values;
  values.reserve(kChannelCount * kValuesPerChannel);
  for (int c = 0; c < kChannelCount; ++c) {
    for (size_t f = 0; f < kValuesPerChannel; ++f) {
      values.push_back(Dump(FieldValue(records[c], static_cast<int>(f))));
    }
  }
  return values;
}

std::string HistoryLine(const std::string& jsonText) {
  char check[9];
  std::snprintf(check, sizeof check, "%08" PRIx32, Crc32(jsonText));
  return jsonText + "\t" + check + "\n";
}

HistoryText ReadHistoryText(std::string_view text, const SettingsValues* current) {
  HistoryText out;
  std::vector<std::pair<size_t, std::string>> lines;  // line number, record
  size_t start = 0;
  size_t number = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    ++number;
    if (end == std::string_view::npos) {
      out.tornTail = true;  // the last append did not end: left out
      break;
    }
    std::optional<std::string> record = RecordOfLine(text.substr(start, end - start));
    start = end + 1;
    if (!record) {
      out.damagedLines.push_back(number);
      continue;
    }
    out.wholeBytes = start;
    lines.emplace_back(number, std::move(*record));
  }
  // A damaged line after the last whole one is the torn end of the last append.
  while (!out.damagedLines.empty() &&
         (lines.empty() || out.damagedLines.back() > lines.back().first)) {
    out.damagedLines.pop_back();
    out.tornTail = true;
  }
  std::map<uint64_t, std::vector<std::pair<size_t, std::string>>> groups;
  for (auto& [line, recordText] : lines) {
    RecordFields r = ReadRecord(recordText);
    if (!r.object) {
      out.damagedLines.push_back(line);
      continue;
    }
    out.records.push_back(recordText);
    uint64_t save = r.save;
    out.lastSave = std::max(out.lastSave, save);
    if (r.run == "start" || r.run == "cut") {
      out.known = r.hasState;
      if (r.hasState) out.state = std::move(r.state);
      if (r.run == "cut") out.cutThrough = r.through;
      continue;
    }
    if (!r.outcome.empty()) {
      bool saved = r.outcome == "saved";
      out.saved[save] = saved;
      if (saved && out.known) {
        for (const auto& [place, value] : groups[save]) out.state[place] = value;
      }
      groups.erase(save);
      continue;
    }
    int field = settings::FindField(r.field);
    if (r.channel >= 0 && r.channel < kChannelCount && field >= 0 && r.newValue) {
      groups[save].emplace_back(
          static_cast<size_t>(r.channel) * kValuesPerChannel + static_cast<size_t>(field),
          *r.newValue);
    }
  }
  // Saves without an outcome: only the last one can be open (each run settles the one before
  // it first); an earlier one never held.
  for (auto& [save, changes] : groups) {
    bool holds = current != nullptr && save == out.lastSave;
    if (holds) {
      for (const auto& [place, value] : changes) holds = holds && (*current)[place] == value;
    }
    if (holds && out.known) {
      SettingsValues after = out.state;
      for (const auto& [place, value] : changes) after[place] = value;
      holds = after == *current;
      if (holds) out.state = std::move(after);
    }
    out.saved[save] = holds;
    if (save == out.lastSave) {
      out.openSave = save;
      out.openSaved = holds;
    }
  }
  return out;
}

std::vector<std::string> CompareWithJournal(
    const HistoryText& history, const std::vector<std::map<std::string, std::string>>& journal) {
  std::vector<std::string> problems;
  std::map<std::string, std::string> sent;  // record -> the uid the journal saw send it
  for (const auto& entry : journal) {
    auto record = entry.find("CTLK470_RECORD");
    if (record == entry.end()) continue;
    auto uid = entry.find("_UID");
    sent[record->second] = uid == entry.end() ? "" : uid->second;
  }
  std::set<std::string> inHistory;
  for (const std::string& text : history.records) {
    RecordFields r = ReadRecord(text);
    // A cut's record is not sent (the journal keeps the records it cut); a state record is, and
    // every later state is worked out from it.
    if (r.run == "cut") continue;
    inHistory.insert(text);
    auto at = sent.find(text);
    if (at == sent.end()) {
      problems.push_back("not in the journal: " + text);
    } else if (r.uid && !at->second.empty() && *r.uid != at->second) {
      problems.push_back("sent to the journal by uid " + at->second + ": " + text);
    }
  }
  for (const auto& [text, uid] : sent) {
    if (inHistory.count(text)) continue;
    RecordFields r = ReadRecord(text);
    // Cut off, as said; or a state record (save 0) the file has replaced: one the file no
    // longer has whole gets a new one with the next change.
    if (r.object && r.save <= history.cutThrough) continue;
    problems.push_back("only in the journal: " + text);
  }
  return problems;
}

std::optional<HistoryLimit> ParseHistoryLimit(const std::string& text) {
  if (text.empty()) return std::nullopt;
  size_t used = 0;
  unsigned long long number = 0;
  try {
    number = std::stoull(text, &used, 10);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (number == 0 || text[0] == '-' || text[0] == '+') return std::nullopt;
  std::string unit = text.substr(used);
  HistoryLimit limit;
  if (unit.empty()) {
    limit.records = number;
    return limit;
  }
  unsigned shift = unit == "K" ? 10 : unit == "M" ? 20 : unit == "G" ? 30 : 0;
  if (shift == 0 || number > (UINT64_MAX >> shift)) return std::nullopt;
  limit.bytes = number << shift;
  return limit;
}

std::string SettingsHistory::PathFor(const std::string& target) {
  return platform::FolderOf(target) +
         platform::SideFileName(platform::NameOf(target), ".history", 0).substr(1);
}

int SettingsHistory::Open(const std::string& target, unsigned trustedOwner) {
  m_target = target;
  m_path = PathFor(target);
  m_trustedOwner = trustedOwner;
  m_text = HistoryText();
  m_openSave = 0;
  int error = m_file.Open(m_path, true, false, kHistoryMode, trustedOwner);
  if (error == ENOENT) return 0;  // made by the first record
  if (error == EACCES || error == EROFS) {
    // Readable only: a run that writes nothing still reads it.
    error = m_file.Open(m_path, false, false, kHistoryMode, trustedOwner);
  }
  // Read by Settle, which every run that writes calls first.
  return error != 0 ? m_error = error : 0;
}

std::string SettingsHistory::Stamp(const char* run, uint64_t save) const {
  unsigned uid = ::getuid();
  RecordText r;
  r.Add("save", std::to_string(save))
      .Add("time", Quoted(NowUtc()))
      .Add("user", Quoted(platform::UserName(uid)))
      .Add("uid", std::to_string(uid));
  if (run) r.Add("run", Quoted(run));
  std::string text = r.Done();
  text.pop_back();  // open for more fields
  return text;
}

bool SettingsHistory::Write(const std::vector<std::string>& records) {
  if (records.empty()) return true;
  if (!m_file.IsOpen()) {
    int error = m_file.Open(m_path, true, true, kHistoryMode, m_trustedOwner);
    if (error != 0) {
      m_error = error;
      return false;
    }
    if (m_file.Made()) m_file.ShareAs(m_target);
  }
  // A torn last append is cut off before anything follows it, so it never joins a record.
  // Only the end is read: a whole record (a state record the longest) fits well in it.
  std::string tail;
  uint64_t tailStart = 0;
  if (!m_file.ReadTail(kTailBytes, tail, &tailStart)) {
    m_error = errno ? errno : EIO;
    return false;
  }
  uint64_t whole = WholeLength(tail);
  // Nothing whole in a full tail: the tail begins inside a record; count from a line start.
  if (whole == 0 && tailStart > 0) {
    size_t firstLine = tail.find('\n');
    whole = firstLine == std::string::npos ? 0 : firstLine + 1;
  }
  if (whole < tail.size() && !m_file.CutTo(tailStart + whole)) {
    m_error = errno;
    return false;
  }
  std::string lines;
  for (const std::string& r : records) lines += HistoryLine(r);
  if (!m_file.Append(lines)) {
    m_error = errno ? errno : EIO;
    return false;
  }
  for (const std::string& r : records) {
    m_text.records.push_back(r);
    if (!platform::JournalAvailable()) continue;
    platform::SendToJournal({{"MESSAGE", "ctlk470: settings history " + m_path + ": " + r},
                             {"PRIORITY", "6"},
                             {"SYSLOG_IDENTIFIER", "ctlk470"},
                             {"CTLK470_HISTORY", m_path},
                             {"CTLK470_RECORD", r}});
  }
  return true;
}

bool SettingsHistory::Settle(const SettingsValues& current, const std::string& note) {
  m_base = current;
  if (!m_file.IsOpen()) return true;  // no history yet: it starts with the first change
  std::string text;
  if (!m_file.ReadAll(kMaxHistoryBytes, text)) return false;
  m_text = ReadHistoryText(text, &current);
  std::vector<std::string> records;
  if (m_text.openSave != 0) {
    records.push_back(Stamp(nullptr, m_text.openSave) +
                      ",\"outcome\":" + Quoted(m_text.openSaved ? "saved" : "not saved") + "}");
    m_text.saved[m_text.openSave] = m_text.openSaved;
  }
  if (m_text.known && m_text.state != current) {
    uint64_t save = ++m_text.lastSave;
    std::string stamp = Stamp(HistoryRun::kOutside, save);
    for (size_t place = 0; place < current.size(); ++place) {
      if (m_text.state[place] == current[place]) continue;
      records.push_back(
          ChangeText(stamp, place, m_text.state[place], current[place]) + ",\"note\":" +
          Quoted(note.empty() ? "changed outside ctlk470" : "changed outside ctlk470: " + note) +
          "}");
    }
    records.push_back(Stamp(nullptr, save) + ",\"outcome\":\"saved\"}");
    m_text.state = current;
    m_text.saved[save] = true;
  }
  if (m_text.state.empty()) m_text.state = current;
  return Write(records);
}

bool SettingsHistory::BeginSave(HistoryRun run, const SettingsValues& before,
                                const SettingsValues& after) {
  m_openSave = 0;
  std::vector<std::string> records;
  if (before == after) return true;
  // A history without a state (new, or its state record damaged) gets one first.
  bool fresh = !m_text.known;
  uint64_t save = m_text.lastSave + 1;
  std::string stamp = Stamp(run, save);
  if (fresh) {
    // The settings the first records change: what every later state is worked out from.
    records.push_back(Stamp("start", 0) + ",\"state\":" + StateText(before) + "}");
    m_text.known = true;
    m_text.state = before;
  }
  for (size_t place = 0; place < after.size(); ++place) {
    if (before[place] != after[place]) {
      records.push_back(ChangeText(stamp, place, before[place], after[place]) + "}");
    }
  }
  if (!Write(records)) return false;
  m_text.lastSave = save;
  m_openSave = save;
  return true;
}

bool SettingsHistory::EndSave(bool saved) {
  if (m_openSave == 0) return true;
  std::string r =
      Stamp(nullptr, m_openSave) + ",\"outcome\":" + Quoted(saved ? "saved" : "not saved") + "}";
  m_text.saved[m_openSave] = saved;
  m_openSave = 0;
  // The settings file may have been made just now: the history gets its permissions.
  if (saved) m_file.ShareAs(m_target);
  return Write({r});
}

bool SettingsHistory::RecordApply(const std::string& file,
                                  const std::vector<std::pair<int, int>>& results) {
  uint64_t save = ++m_text.lastSave;
  std::string sent;
  std::string refused;
  for (const auto& [channel, code] : results) {
    if (code == 0) {
      sent += (sent.empty() ? "" : ",") + std::to_string(channel);
    } else {
      refused += (refused.empty() ? "{" : ",{") + std::string("\"channel\":") +
                 std::to_string(channel) + ",\"code\":" + std::to_string(code) + "}";
    }
  }
  std::vector<std::string> records;
  if (!m_text.known && !m_base.empty()) {
    records.push_back(Stamp("start", 0) + ",\"state\":" + StateText(m_base) + "}");
  }
  records.push_back(Stamp(HistoryRun::kApply, save) + ",\"file\":" + Quoted(file) + ",\"sent\":[" +
                    sent + "],\"refused\":[" + refused + "]}");
  return Write(records);
}

bool SettingsHistory::Bound(const HistoryLimit& limit) {
  if (!m_file.IsOpen()) return true;
  std::string text;
  if (!m_file.ReadAll(kMaxHistoryBytes, text)) return false;
  HistoryText read = ReadHistoryText(text, nullptr);
  // The records by save, in order (state records are made anew), with what each counts.
  struct Kept {
    uint64_t save;
    std::string text;
    size_t counted;  // 1 for a record, 0 for an outcome
    uint64_t bytes;
  };
  std::vector<Kept> kept;
  size_t count = 0;
  uint64_t bytes = 0;
  for (const std::string& r : read.records) {
    RecordFields fields = ReadRecord(r);
    if (fields.run == "start" || fields.run == "cut") continue;
    kept.push_back({fields.save, r, fields.outcome.empty() ? 1u : 0u, HistoryLine(r).size()});
    count += kept.back().counted;
    bytes += kept.back().bytes;
  }
  // Room for the cut record itself, which holds the settings (about 8 KiB).
  const uint64_t cutRoom = 16384;
  auto within = [&] {
    return (!limit.records || count <= limit.records) &&
           (!limit.bytes || bytes + cutRoom <= limit.bytes);
  };
  bool over =
      (limit.records && count > limit.records) || (limit.bytes && text.size() > limit.bytes);
  if (!over) return true;
  // Whole saves go, oldest first; the last save is never cut.
  size_t from = 0;
  size_t cutRecords = 0;
  while (from < kept.size() && !within()) {
    uint64_t save = kept[from].save;
    if (save == read.lastSave) break;
    while (from < kept.size() && kept[from].save == save) {
      count -= kept[from].counted;
      bytes -= kept[from].bytes;
      cutRecords += kept[from].counted;
      ++from;
    }
  }
  if (from == 0) return true;
  uint64_t through = kept[from - 1].save;
  // The settings after the saves cut off: the state read from the records up to there.
  std::string before;
  for (const std::string& r : read.records) {
    RecordFields fields = ReadRecord(r);
    if (fields.run != "start" && fields.run != "cut" && fields.save > through) break;
    before += HistoryLine(r);
  }
  HistoryText upTo = ReadHistoryText(before, nullptr);
  std::string cut = Stamp("cut", 0) + ",\"through\":" + std::to_string(through) +
                    ",\"records cut\":" + std::to_string(cutRecords) + ",\"limit\":" +
                    Quoted(limit.records ? std::to_string(limit.records) + " records"
                                         : std::to_string(limit.bytes) + " bytes");
  if (upTo.known) cut += ",\"state\":" + StateText(upTo.state);
  cut += "}";
  std::string rewritten = HistoryLine(cut);
  for (size_t i = from; i < kept.size(); ++i) rewritten += HistoryLine(kept[i].text);
  if (!platform::WriteFileAtomically(m_path, rewritten)) {
    m_error = errno;
    return false;
  }
  m_file.Close();
  int error = m_file.Open(m_path, true, false, kHistoryMode, m_trustedOwner);
  if (error != 0) {
    m_error = error;
    return false;
  }
  m_text = ReadHistoryText(rewritten, nullptr);
  if (platform::JournalAvailable()) {
    platform::SendToJournal(
        {{"MESSAGE", "ctlk470: settings history " + m_path + " cut: " + std::to_string(cutRecords) +
                         " records through save " + std::to_string(through)},
         {"PRIORITY", "6"},
         {"SYSLOG_IDENTIFIER", "ctlk470"},
         {"CTLK470_HISTORY", m_path}});
  }
  return true;
}

}  // namespace app
