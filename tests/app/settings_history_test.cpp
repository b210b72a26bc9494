// The settings history: the records each kind of run adds, changes made outside the program,
// a torn or damaged record, the file's protections, the machine's bound, the journal's copies,
// and saves killed at random moments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/ctlk470_app.h"
#include "app/settings_history.h"
#include "platform/app_base.h"
#include "platform/config_file.h"
#include "platform/dynamic_library.h"
#include "platform/system_journal.h"
#include "settings/channel_fields.h"
#include "tests/app/script_run_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/testing_support.h"

namespace {

using json = nlohmann::ordered_json;
using testing_support::ProgramResult;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::TempDir;
using testing_support::WriteFile;

std::vector<json> JsonLines(const std::string& text) {
  std::vector<json> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.push_back(json::parse(line));
  }
  return lines;
}

// A change as the tests compare them: run, channel, field, old, new (JSON texts), saved.
using Change = std::tuple<std::string, int, std::string, std::string, std::string, bool>;

// On the simulated conditioners (channels 1, 2 and 5), whose panel takes line commands.
class HistoryTest : public ScriptRunFixture {
 protected:
  void SetUp() override {
    ScriptRunFixture::SetUp();
    std::filesystem::copy_file(std::string(TEST_BINARY_DIR) + "/libqorcond.so",
                               m_bin + "/libqorcond.so",
                               std::filesystem::copy_options::overwrite_existing);
  }
  testing_support::ProgramRun Run(std::vector<std::string> args) {
    testing_support::ProgramRun run = ScriptRunFixture::Run(std::move(args));
    run.env.push_back("QORCOND_SIM_CHANNELS=1,2,5");
    run.env.push_back("QORCOND_SIM_LINES=1");
    return run;
  }
  std::vector<json> History(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--history", "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    ProgramResult r = RunProgram(Run(args));
    EXPECT_EQ(r.status, 0) << r.err;
    return JsonLines(r.out);
  }
  // The settings as --list --json gives them: channel -> field -> value text.
  std::map<int, std::map<std::string, std::string>> Listed() {
    ProgramResult r = RunProgram(Run({"--list", "--json"}));
    std::map<int, std::map<std::string, std::string>> values;
    for (const json& channel : json::parse(r.out)) {
      int c = channel["channel"].get<int>();
      for (const auto& [name, value] : channel.items()) {
        if (name == "feat") {
          for (size_t i = 0; i < value.size(); ++i) {
            values[c]["feat" + std::to_string(i)] = value[i].dump();
          }
        } else if (name != "channel") {
          values[c][name] = value.dump();
        }
      }
    }
    return values;
  }
  // The history file's text.
  std::string HistoryFile() { return ReadFile(m_file + ".history"); }
};

std::vector<Change> ChangesOf(const std::vector<json>& records) {
  std::vector<Change> changes;
  for (const json& r : records) {
    if (!r.contains("field")) continue;
    changes.emplace_back(r["run"].get<std::string>(), r["channel"].get<int>(),
                         r["field"].get<std::string>(), r["old"].dump(), r["new"].dump(),
                         r["saved"].get<bool>());
  }
  return changes;
}

// Each kind of run adds one record per field it changed, with the old and new value as
// --list --json gives them, who ran it and when; a run that changes nothing adds nothing.
TEST_F(HistoryTest, EachRunAddsARecordPerChangedField) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    const char* run;  // the kind recorded; nullptr: no record at all
    std::vector<std::pair<int, std::string>> fields;
  } cases[] = {
      {"--set of several fields",
       {"--set", "1", "gain=10", "units=mV", "offset=0.5"},
       "",
       "set",
       {{1, "units"}, {1, "offset"}, {1, "gain"}}},
      {"--set over two channels",
       {"--set", "2", "mode=3", "--set", "5", "feat2=1.5"},
       "",
       "set",
       {{2, "mode"}, {5, "feat2"}}},
      {"the panel via the line panel",
       {},
       "set 2 gain 100\nset 5 units mA\nquit\n",
       "panel",
       {{2, "gain"}, {5, "units"}}},
      {"--import of some channels",
       {"--import", "-"},
       R"([{"channel": 5, "gain": 2}, {"channel": 1, "scale": 0.5, "units": "mV"}])",
       "import",
       {{1, "scale"}, {5, "gain"}}},
      {"--undo", {"--undo"}, "", "undo", {{1, "scale"}, {5, "gain"}}},
      {"a second --undo (a redo)", {"--undo"}, "", "undo", {{1, "scale"}, {5, "gain"}}},
      {"--set of the values the settings hold",
       {"--set", "1", "gain=10", "units=mV"},
       "",
       nullptr,
       {}},
      {"a panel run that changes nothing", {}, "show 1\nquit\n", nullptr, {}},
  };
  const std::regex utcSecond("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");
  RunProgram(Run({"--set", "7", "gain=2"}));  // settings and history to start from
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t before = History().size();
    auto listedBefore = Listed();
    testing_support::ProgramRun run = Run(c.args);
    run.input = c.input;
    ProgramResult result = RunProgram(run);
    ASSERT_EQ(result.status, 0) << result.err;
    auto listedAfter = Listed();
    std::vector<json> all = History();
    ASSERT_GE(all.size(), before);
    std::vector<json> added(all.begin() + static_cast<long>(before), all.end());
    if (!c.run) {
      EXPECT_TRUE(added.empty()) << added.front().dump();
      continue;
    }
    std::vector<Change> expected;
    for (const auto& [channel, field] : c.fields) {
      expected.emplace_back(c.run, channel, field, listedBefore[channel][field],
                            listedAfter[channel][field], true);
    }
    std::vector<Change> found = ChangesOf(added);
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
    for (const json& r : added) {
      EXPECT_EQ(r["uid"].get<unsigned>(), getuid());
      EXPECT_FALSE(r["user"].get<std::string>().empty());
      EXPECT_TRUE(std::regex_match(r["time"].get<std::string>(), utcSecond)) << r.dump();
    }
  }
  // --apply: one record of the file and what each channel did.
  size_t before = History().size();
  ASSERT_EQ(RunProgram(Run({"--apply"})).status, 0);
  std::vector<json> all = History();
  ASSERT_EQ(all.size(), before + 1);
  EXPECT_EQ(all.back()["run"], "apply");
  EXPECT_EQ(all.back()["file"], m_file);
  EXPECT_EQ(all.back()["sent"], json::array({1, 2, 5}));
  EXPECT_EQ(all.back()["refused"], json::array());
  // The channels asked for, and the table.
  for (const json& r : History({"5"})) {
    if (r.contains("channel")) {
      EXPECT_EQ(r["channel"], 5);
    }
  }
  ProgramResult table = RunProgram(Run({"--history", "1"}));
  EXPECT_NE(table.out.find(" set      1 gain   1.0 -> 10.0"), std::string::npos) << table.out;
  EXPECT_EQ(table.out.find(" 2 mode"), std::string::npos) << table.out;
}

// Settings edited by hand are recorded as changed outside ctlk470, with the differences, by
// the next run before its own change; a history that agrees with the settings gets none.
TEST_F(HistoryTest, ChangesOutsideTheProgramAreRecordedFirst) {
  RunProgram(Run({"--set", "2", "gain=10"}));  // the first save (no settings were there)
  std::string text = ReadFile(m_file);
  size_t at = text.find("Gain=\"10\"");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 9, "Gain=\"20\"");
  WriteFile(m_file, text);
  ASSERT_EQ(RunProgram(Run({"--set", "5", "mode=1"})).status, 0);
  std::vector<Change> changes = ChangesOf(History());
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[1], Change("outside", 2, "gain", "10.0", "20.0", true));
  EXPECT_EQ(std::get<0>(changes[2]), "set");
  ASSERT_EQ(RunProgram(Run({"--set", "5", "mode=2"})).status, 0);
  EXPECT_EQ(ChangesOf(History()).size(), 4u) << "an outside record where nothing changed";
  ProgramResult table = RunProgram(Run({"--history"}));
  EXPECT_NE(table.out.find("changed outside ctlk470"), std::string::npos) << table.out;
}

// A history file that is not a regular file of its own is never followed or replaced: the save
// is refused (its change would go unrecorded) and the settings stay as they were.
TEST_F(HistoryTest, AHistoryThatIsNoRegularFileStopsTheSave) {
  RunProgram(Run({"--set", "2", "gain=10"}));  // the first save (no settings were there)
  std::string settings = ReadFile(m_file);
  std::string elsewhere = m_dir.File("elsewhere");
  WriteFile(elsewhere, "kept\n");
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
  } cases[] = {
      {"a link",
       [&](const std::string& p) { ASSERT_EQ(symlink(elsewhere.c_str(), p.c_str()), 0); }},
      {"a hard link",
       [&](const std::string& p) { ASSERT_EQ(link(elsewhere.c_str(), p.c_str()), 0); }},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
      {"a folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }},
  };
  std::string history = m_file + ".history";
  std::string kept = ReadFile(history);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::rename(history, m_dir.File("history.kept"));
    c.plant(history);
    ProgramResult r = RunProgram(Run({"--set", "2", "gain=20"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not saved"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(m_file), settings);
    EXPECT_EQ(ReadFile(elsewhere), "kept\n");
    std::filesystem::remove(history);
    std::filesystem::rename(m_dir.File("history.kept"), history);
  }
  EXPECT_EQ(ReadFile(history), kept);
}

// A save killed after its records and before the settings were replaced: the next run
// records it as not saved and --history shows it so; a torn record at the end is cut off by
// the next append, which starts whole.
TEST_F(HistoryTest, AnOpenSaveIsSettledAndATornRecordCutOff) {
  RunProgram(Run({"--set", "2", "gain=10"}));  // the first save (no settings were there)
  std::string history = m_file + ".history";
  std::string whole = HistoryFile();
  // As a killed save leaves it: its record on the disk, no outcome, the settings as before.
  std::string open = app::HistoryLine(
      R"({"save":9,"time":"2027-01-04T10:00:00Z","user":"someone","uid":4242,"run":"set","channel":5,"field":"gain","old":1.0,"new":50.0})");
  WriteFile(history, whole + open);
  ProgramResult listed = RunProgram(Run({"--history"}));
  EXPECT_NE(listed.out.find("1.0 -> 50.0  (not saved)"), std::string::npos) << listed.out;
  ASSERT_EQ(RunProgram(Run({"--set", "2", "mode=1"})).status, 0);
  std::string after = HistoryFile();
  ASSERT_EQ(after.rfind(whole + open, 0), 0u);
  EXPECT_NE(after.find("\"save\":9,", whole.size() + open.size()), std::string::npos);
  EXPECT_NE(after.find("\"outcome\":\"not saved\"", whole.size() + open.size()), std::string::npos)
      << after;
  for (const Change& c : ChangesOf(History())) {
    if (std::get<1>(c) == 5) {
      EXPECT_FALSE(std::get<5>(c));
    }
  }
  // Torn: half a record at the end.
  std::string tornAt = HistoryFile();
  WriteFile(history, tornAt + open.substr(0, open.size() / 2));
  ProgramResult read = RunProgram(Run({"--history"}));
  EXPECT_EQ(read.status, 0);
  EXPECT_EQ(read.err.find("damaged"), std::string::npos) << read.err;
  ASSERT_EQ(RunProgram(Run({"--set", "2", "mode=2"})).status, 0);
  after = HistoryFile();
  EXPECT_EQ(after.rfind(tornAt, 0), 0u);
  app::HistoryText text = app::ReadHistoryText(after, nullptr);
  EXPECT_FALSE(text.tornTail);
  EXPECT_TRUE(text.damagedLines.empty());
  EXPECT_EQ(ChangesOf(History()).back(), Change("set", 2, "mode", "1", "2", true));
  // A damaged record in the middle is reported by --history and left out.
  std::string damaged = after;
  damaged.replace(damaged.find("\"mode\""), 6, "\"MODE\"");
  WriteFile(history, damaged);
  read = RunProgram(Run({"--history"}));
  EXPECT_EQ(read.status, 1);
  EXPECT_NE(read.err.find("has a damaged record on line"), std::string::npos) << read.err;
}

// --history's command line: channels only with it, each 0 to 31; no other run option.
TEST_F(HistoryTest, TheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    const char* why;
  } cases[] = {
      {{"--history", "32"}, "'32' is no channel (0 to 31)"},
      {{"--history", "x"}, "'x' is no channel (0 to 31)"},
      {{"--history", "--list"}, "--history goes with --json, --settings and channels only"},
      {{"--history", "--set", "1", "gain=2"},
       "--history goes with --json, --settings and channels only"},
      {{"--list", "3"}, "unknown argument '3'"},
      {{"--history=1"}, "--history takes no value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ProgramResult r = RunProgram(Run(c.args));
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), std::string("ctlk470: ") + c.why);
  }
  RunProgram(Run({"--set", "2", "gain=10"}));
  for (const auto& args : {std::vector<std::string>{"--history", "--", "2"},
                           std::vector<std::string>{"--history", "--json", "2", "5"}}) {
    ProgramResult r = RunProgram(Run(args));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("gain"), std::string::npos) << r.out;
  }
  ProgramResult none = RunProgram(Run({"--history", "7"}));
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out.find("gain"), std::string::npos) << none.out;
}

// Lines of a history made by hand: the check of each record, a torn last record, a damaged one
// in the middle, the outcome of the last save judged against the settings.
TEST(HistoryTextTest, TornAndDamagedRecordsAndTheOpenSave) {
  CONDCHAN records[kChannelCount];
  for (CONDCHAN& r : records) r = CONDCHAN(5.0);
  app::SettingsValues start = app::ValuesOf(records);
  json startRecord = {{"save", 0}, {"run", "start"}, {"state", json::array()}};
  for (int c = 0; c < kChannelCount; ++c) {
    json fields = json::object();
    for (int f = 0; f < settings::kFieldCount; ++f) {
      fields[settings::FieldName(f)] =
          json::parse(start[static_cast<size_t>(c) * settings::kFieldCount + f]);
    }
    startRecord["state"].push_back(fields);
  }
  auto change = [](int save, int channel, const char* field, json old, json now) {
    return app::HistoryLine(json({{"save", save},
                                  {"run", "set"},
                                  {"channel", channel},
                                  {"field", field},
                                  {"old", old},
                                  {"new", now}})
                                .dump());
  };
  auto outcome = [](int save, const char* what) {
    return app::HistoryLine(json({{"save", save}, {"outcome", what}}).dump());
  };
  const std::string head =
      app::HistoryLine(startRecord.dump()) + change(1, 3, "gain", 1.0, 10.0) + outcome(1, "saved");
  records[3].Gain = 10;
  app::SettingsValues gain10 = app::ValuesOf(records);
  records[3].Gain = 20;
  app::SettingsValues gain20 = app::ValuesOf(records);
  const std::string open = change(2, 3, "gain", 10.0, 20.0);
  struct Case {
    const char* what;
    std::string text;
    const app::SettingsValues* current;
    size_t records;
    std::vector<size_t> damaged;
    bool torn;
    bool saved2;  // the outcome of save 2
    const app::SettingsValues* state;
  } cases[] = {
      {"whole", head + open + outcome(2, "saved"), &gain20, 5, {}, false, true, &gain20},
      {"an open save the settings hold", head + open, &gain20, 4, {}, false, true, &gain20},
      {"an open save they do not hold", head + open, &gain10, 4, {}, false, false, &gain10},
      {"an open save, no settings given", head + open, nullptr, 4, {}, false, false, &gain10},
      {"a torn last record",
       head + open.substr(0, open.size() / 2),
       &gain10,
       3,
       {},
       true,
       false,
       &gain10},
      {"a torn last record cut at its check",
       head + open.substr(0, open.size() - 3) + "\n",
       &gain20,
       3,
       {},
       true,
       false,
       &gain10},
      {"zeros at the end", head + std::string(300, '\0'), &gain10, 3, {}, true, false, &gain10},
      {"a damaged record in the middle",
       head + "{\"save\":7,\"run\":\"set\"}\tdeadbeef\n" + open + outcome(2, "saved"),
       &gain20,
       5,
       {4},
       false,
       true,
       &gain20},
      {"a record whose bytes changed",
       [&] {
         std::string t = head + open + outcome(2, "saved");
         t.replace(t.find("20.0"), 4, "30.0");
         return t;
       }(),
       &gain20,
       4,
       {4},
       false,
       true,
       &gain10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app::HistoryText read = app::ReadHistoryText(c.text, c.current);
    EXPECT_EQ(read.records.size(), c.records);
    EXPECT_EQ(read.damagedLines, c.damaged);
    EXPECT_EQ(read.tornTail, c.torn);
    EXPECT_TRUE(read.known);
    EXPECT_EQ(read.saved.count(2) ? read.saved.at(2) : false, c.saved2);
    EXPECT_TRUE(read.state == *c.state);
  }
}

// The journal's copies against the file: each record missing on one side, or sent by another
// uid than it names, is said; records cut off the file are not.
TEST(HistoryTextTest, DisagreementsWithTheJournal) {
  auto record = [](int save, unsigned uid) {
    return json({{"save", save},
                 {"uid", uid},
                 {"run", "set"},
                 {"channel", 1},
                 {"field", "gain"},
                 {"old", 1.0},
                 {"new", 2.0}})
        .dump();
  };
  std::string text = app::HistoryLine(json({{"save", 0}, {"run", "cut"}, {"through", 2}}).dump()) +
                     app::HistoryLine(record(3, 1000)) + app::HistoryLine(record(4, 1000)) +
                     app::HistoryLine(record(5, 1001));
  app::HistoryText history = app::ReadHistoryText(text, nullptr);
  using Entries = std::vector<std::map<std::string, std::string>>;
  auto entry = [](const std::string& r, const std::string& uid) {
    return std::map<std::string, std::string>{{"CTLK470_RECORD", r}, {"_UID", uid}};
  };
  EXPECT_TRUE(app::CompareWithJournal(
                  history, Entries{entry(record(1, 1000), "1000"), entry(record(3, 1000), "1000"),
                                   entry(record(4, 1000), "1000"), entry(record(5, 1001), "1001")})
                  .empty());
  std::vector<std::string> problems = app::CompareWithJournal(
      history, Entries{entry(record(3, 1000), "1000"), entry(record(5, 1001), "1000"),
                       entry(record(6, 1000), "1000")});
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(problems[0], "not in the journal: " + record(4, 1000));
  EXPECT_EQ(problems[1], "sent to the journal by uid 1000: " + record(5, 1001));
  EXPECT_EQ(problems[2], "only in the journal: " + record(6, 1000));
  // The state record is compared too: one rewritten in the file (the state every later one is
  // worked out from) is not the journal's.
  std::string start =
      json({{"save", 0}, {"uid", 1000}, {"run", "start"}, {"state", json::array()}}).dump();
  std::string forgedStart =
      json({{"save", 0}, {"uid", 1000}, {"run", "start"}, {"state", json::array({1})}}).dump();
  app::HistoryText started = app::ReadHistoryText(
      app::HistoryLine(forgedStart) + app::HistoryLine(record(1, 1000)), nullptr);
  EXPECT_EQ(app::CompareWithJournal(started,
                                    Entries{entry(start, "1000"), entry(record(1, 1000), "1000")}),
            std::vector<std::string>{"not in the journal: " + forgedStart});
  EXPECT_TRUE(app::CompareWithJournal(
                  started, Entries{entry(forgedStart, "1000"), entry(record(1, 1000), "1000")})
                  .empty());
}

TEST(HistoryTextTest, TheLimitLine) {
  EXPECT_EQ(app::ParseHistoryLimit("10000")->records, 10000u);
  EXPECT_EQ(app::ParseHistoryLimit("5M")->bytes, 5u << 20);
  EXPECT_EQ(app::ParseHistoryLimit("200K")->bytes, 200u << 10);
  EXPECT_EQ(app::ParseHistoryLimit("1G")->bytes, 1u << 30);
  for (const char* bad : {"", "0", "-5", "5X", "M", "1.5M", "99999999999999999999G"}) {
    EXPECT_FALSE(app::ParseHistoryLimit(bad)) << bad;
  }
}

// The program run in this process on dir's ctlk470.datx, with the test library (channels 3
// and 17); its exit status.
int RunHere(const TempDir& dir, std::vector<std::string> args) {
  testing_support::MessageCapture messages;
  testing_support::ScopedEnv channels("QORCOND_TEST_CHANNELS", std::string("3,17"));
  testing_support::ScopedEnv log("QORCOND_TEST_LOG", dir.Path() + "/calls.log");
  platform::SetLibraryPathForTesting(std::string(TEST_CONDLIB_DIR) + "/full/libqorcond.so");
  args.insert(args.begin(), {"ctlk470", "-q", "--settings", dir.File("ctlk470.datx")});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  CCtlK470App app;
  int status = platform::RunApplication(static_cast<int>(argv.size()), argv.data());
  platform::SetLibraryPathForTesting(std::nullopt);
  return status;
}

std::vector<json> FileRecords(const std::string& path) {
  std::vector<json> records;
  for (const std::string& r : app::ReadHistoryText(ReadFile(path), nullptr).records) {
    records.push_back(json::parse(r));
  }
  return records;
}

// By default nothing is cut; history_limit= cuts whole saves at the oldest and says so, and
// the history still agrees with the settings after the cut.
TEST(HistoryBoundTest, TheMachinesLimitCutsWholeSavesAtTheOldest) {
  TempDir dir;
  for (int gain = 2; gain < 12; ++gain) {
    RunHere(dir, {"--set", "3", "gain=" + std::to_string(gain), "mode=" + std::to_string(gain)});
  }
  std::string path = dir.File("ctlk470.datx.history");
  size_t changes = 0;
  for (const json& r : FileRecords(path)) changes += r.contains("field") ? 1 : 0;
  EXPECT_EQ(changes, 20u) << "cut without a limit";
  struct Case {
    const char* line;
    size_t mostChanges;
  } cases[] = {{"history_limit=5", 5}, {"history_limit=20K", 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    WriteFile(dir.File("ctlk470.conf"), std::string(c.line) + "\n");
    platform::SetMachineConfigPathForTesting(dir.File("ctlk470.conf"));
    ASSERT_EQ(RunHere(dir, {"--set", "3", "gain=50", "mode=50"}), 0);
    ASSERT_EQ(RunHere(dir, {"--set", "17", "gain=60"}), 0);
    platform::SetMachineConfigPathForTesting(std::nullopt);
    std::vector<json> records = FileRecords(path);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front()["run"], "cut");
    EXPECT_GT(records.front()["records cut"].get<int>(), 0);
    size_t kept = 0;
    std::map<uint64_t, int> perSave;  // records of each kept save, less the number it made
    for (const json& r : records) {
      if (!r.contains("field")) continue;
      ++kept;
      perSave[r["save"].get<uint64_t>()] += r["channel"] == 3 ? 1 : 2;
    }
    EXPECT_LE(kept, c.mostChanges);
    EXPECT_EQ(records.back()["outcome"], "saved");
    for (const auto& [save, count] : perSave) {
      EXPECT_EQ(count, 2) << "save " << save << " cut in part";
    }
    // The cut's state is the settings before the kept records: the next run finds no
    // difference to record as made outside.
    ASSERT_EQ(RunHere(dir, {"--set", "17", "gain=1"}), 0);
    for (const json& r : FileRecords(path)) EXPECT_NE(r.value("run", ""), "outside") << r.dump();
  }
}

// A datagram socket bound at path, standing in for the journal's; -1 when it cannot be made.
int BindJournalSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Every record goes to the journal too (the native protocol), with the history's path.
TEST(HistoryJournalTest, EachRecordIsSentToTheJournal) {
  TempDir dir;
  std::string socketPath = dir.File("journal.socket");
  int fd = BindJournalSocket(socketPath);
  ASSERT_GE(fd, 0);
  platform::SetJournalSocketForTesting(socketPath);
  RunHere(dir, {"--set", "3", "gain=10", "units=mV"});  // the first save
  ASSERT_EQ(RunHere(dir, {"--apply"}), 0);
  platform::SetJournalSocketForTesting(std::nullopt);
  std::vector<std::string> sent;
  char buffer[65536];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    std::map<std::string, std::string> fields;
    std::istringstream lines(std::string(buffer, static_cast<size_t>(n)));
    std::string line;
    while (std::getline(lines, line)) {
      size_t equals = line.find('=');
      if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    EXPECT_EQ(fields["SYSLOG_IDENTIFIER"], "ctlk470");
    EXPECT_EQ(fields["CTLK470_HISTORY"], dir.File("ctlk470.datx.history"));
    EXPECT_NE(fields["MESSAGE"], "");
    sent.push_back(fields["CTLK470_RECORD"]);
  }
  close(fd);
  std::vector<std::string> inFile =
      app::ReadHistoryText(ReadFile(dir.File("ctlk470.datx.history")), nullptr).records;
  ASSERT_FALSE(inFile.empty());
  EXPECT_EQ(sent, inFile);
}

// --history reads the journal's copies (journalctl's JSON, here from a stand-in) and says
// where they disagree with the file: a record the journal lacks, one only the journal has.
TEST(HistoryJournalTest, HistorySaysWhereTheJournalDisagrees) {
  TempDir dir;
  std::string socketPath = dir.File("journal.socket");
  int fd = BindJournalSocket(socketPath);
  ASSERT_GE(fd, 0);
  platform::SetJournalSocketForTesting(socketPath);
  RunHere(dir, {"--set", "3", "gain=10"});  // the first save
  ASSERT_EQ(RunHere(dir, {"--set", "17", "gain=20"}), 0);
  close(fd);
  std::string history = dir.File("ctlk470.datx.history");
  std::vector<std::string> records = app::ReadHistoryText(ReadFile(history), nullptr).records;
  ASSERT_GE(records.size(), 4u);
  // The journal as a member's rewrite would leave it against the file: the record of
  // channel 17 missing, one the file does not have.
  std::string entries;
  std::string missing;
  for (const std::string& r : records) {
    if (r.find("\"channel\":17") != std::string::npos) {
      missing = r;
      continue;
    }
    entries += json({{"CTLK470_RECORD", r}, {"_UID", std::to_string(getuid())}}).dump() + "\n";
  }
  std::string forged =
      R"({"save":99,"uid":0,"run":"set","channel":1,"field":"gain","old":1.0,"new":2.0})";
  entries += json({{"CTLK470_RECORD", forged}, {"_UID", "0"}}).dump() + "\n";
  WriteFile(dir.File("entries.json"), entries);
  WriteFile(dir.File("journalctl"), "#!/bin/sh\n[ \"$6\" = \"CTLK470_HISTORY=" + history +
                                        "\" ] || exit 1\ncat '" + dir.File("entries.json") + "'\n");
  chmod(dir.File("journalctl").c_str(), 0755);
  platform::SetJournalReaderForTesting(dir.File("journalctl"));
  platform::SetJournalFoldersForTesting(std::vector<std::string>{dir.File("no-journal-files")});
  std::vector<std::string> said;
  {
    testing_support::MessageCapture messages;
    testing_support::ScopedEnv channels("QORCOND_TEST_CHANNELS", std::string("3,17"));
    std::vector<std::string> args = {"ctlk470", "--settings", dir.File("ctlk470.datx"), "--history",
                                     "--json"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    CCtlK470App app;
    EXPECT_EQ(platform::RunApplication(static_cast<int>(argv.size()), argv.data()), 1);
    said = messages.Messages();
  }
  platform::SetJournalReaderForTesting(std::nullopt);
  platform::SetJournalFoldersForTesting(std::nullopt);
  platform::SetJournalSocketForTesting(std::nullopt);
  std::string prefix = "The settings history " + history + " and the system journal disagree: ";
  std::vector<std::string> wanted = {prefix + "not in the journal: " + missing,
                                     prefix + "only in the journal: " + forged};
  EXPECT_EQ(said, wanted);
}

// A save with history killed at a random moment, round after round: after each kill the
// history read against the settings holds exactly them (every change they hold recorded as
// saved, none they do not hold), no record is misread, and the next run (which settles the
// history first) never finds a change to record as made outside.
TEST(HistoryKillTest, KilledSavesLeaveHistoryAndSettingsAgreeing) {
  TempDir dir;
  std::string file = dir.File("ctlk470.datx");
  std::string history = file + ".history";
  auto run = [&](std::vector<std::string> args) {
    testing_support::ProgramRun r;
    r.args = {"--settings", file};
    r.args.insert(r.args.end(), args.begin(), args.end());
    // Channel 20 has no conditioner: every change is saved (none is refused), nothing sent.
    r.env = {"QORCOND_SIM_CHANNELS=0-3"};
    return r;
  };
  RunProgram(run({"--set", "20", "gain=1.5"}));  // the first save
  std::mt19937 random(4711);
  int rounds = 60;
  if (const char* n = std::getenv("CTLK470_KILL_ROUNDS")) rounds = std::atoi(n);
  int killed = 0;
  int openSaves = 0;  // rounds killed between a save's records and its outcome
  for (int round = 0; round < rounds; ++round) {
    testing_support::ProgramRun r = run(
        {"--set", "20", "gain=" + std::to_string(round + 2), "offset=" + std::to_string(round)});
    TempDir io;
    WriteFile(io.File("in"), "");
    int input = open(io.File("in").c_str(), O_RDONLY);
    pid_t pid = testing_support::StartProgram(r, input, io.File("out"), io.File("err"));
    close(input);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 12000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    killed += WIFSIGNALED(status) ? 1 : 0;
    CONDCHAN records[kChannelCount];
    CCtlK470App::ReadSettingsFile(file, records);
    app::SettingsValues values = app::ValuesOf(records);
    app::HistoryText read = app::ReadHistoryText(ReadFile(history), &values);
    ASSERT_TRUE(read.known);
    ASSERT_TRUE(read.state == values)
        << "round " << round << ": the history and the settings differ";
    EXPECT_TRUE(read.damagedLines.empty()) << "round " << round;
    openSaves += read.openSave != 0 ? 1 : 0;
  }
  ASSERT_EQ(RunProgram(run({"--set", "20", "mode=1"})).status, 0);
  std::vector<json> records = FileRecords(history);
  size_t changes = 0;
  for (const json& r : records) {
    EXPECT_NE(r.value("run", ""), "outside") << r.dump();
    changes += r.contains("field") ? 1 : 0;
  }
  // Each round that ended changed two fields.
  EXPECT_GE(changes, 2u * static_cast<size_t>(rounds - killed));
  EXPECT_GT(killed, 0);
  std::printf("%d rounds, %d killed before they ended (%d with a save open), %zu records\n", rounds,
              killed, openSaves, records.size());
}

}  // namespace
