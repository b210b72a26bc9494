// Every state a power cut can leave during each kind of change to a binary store. The file
// layer's recorder logs what a change asks of the disk (writes, syncs, new names, moves,
// removals); the power-cut model (tests/support/power_cut_model.h) builds from each prefix of
// that log every state the disk may then hold; each state is opened read-only and read-write
// (and read-only again after the read-write open settled it), and each store must hold every
// resource as it was before the change under way or as that change made it, never mixed, with
// no key listed twice and every resource readable; a change that has returned is kept. The
// negative controls take one sync out of a log and find the states that break.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/ctlk470_app.h"
#include "platform/app_base.h"
#include "platform/coding.h"
#include "platform/dynamic_library.h"
#include "platform/file.h"
#include "resfile/detail/journal.h"
#include "resfile/res_file.h"
#include "tests/support/binary_store_builder.h"
#include "tests/support/journal_record.h"
#include "tests/support/power_cut_model.h"
#include "tests/support/store_contents.h"
#include "tests/support/test_support.h"

namespace {

using platform::DiskEvent;
using platform::DiskRecorder;
using testing_support::FolderState;
using testing_support::PowerCutModel;
using testing_support::ReadStore;
using testing_support::RecordGet32;
using testing_support::RecordGet64;
using testing_support::RecordPut32;
using testing_support::RecordPut64;
using testing_support::RecordSum;
using testing_support::StoreContents;
using testing_support::StoreReading;
using testing_support::TempDir;

constexpr uint32_t kId = MakeResId("DATA");
constexpr uint32_t kOther = MakeResId("OTHR");

// A store's contents at one moment; none: there is no store file.
using Version = std::optional<StoreContents>;
// The stores' versions after each change, by the store's name ("s" for the file "s.ZRF").
using Marker = std::function<void(const std::map<std::string, CResFile*>&)>;

std::string Fill(size_t size, char fill) {
  std::string data(size, fill);
  for (size_t i = 0; i < size; i += 61) data[i] = static_cast<char>(fill + 1 + i % 5);
  return data;
}

std::string PathOf(const TempDir& dir, const std::string& store) { return dir.File(store); }

int Put(CResFile& store, uint32_t number, size_t size, char fill, uint32_t id = kId) {
  std::string data = Fill(size, fill);
  return store.WriteData(id, number, data.data(), static_cast<int32_t>(size), 1);
}

// Makes the store `name` in dir with the given resources (synced, closed).
void Make(const TempDir& dir, const std::string& name,
          const std::vector<std::pair<uint32_t, size_t>>& resources, char fill = 'a') {
  CResFile store(PathOf(dir, name).c_str(), true, nullptr, false, false, false);
  ASSERT_EQ(store.GetError(), 0);
  char f = fill;
  for (const auto& [number, size] : resources) ASSERT_EQ(Put(store, number, size, f++), 0);
}

void Delete(const TempDir& dir, const std::string& name, uint32_t number) {
  CResFile store(PathOf(dir, name).c_str(), false, nullptr, false, false, false);
  ASSERT_EQ(store.DeleteResource(kId, number, true), 0);
}

struct Scenario {
  std::string name;
  std::function<void(const TempDir&)> build;               // the stores before, on the disk
  std::function<void(const TempDir&, const Marker&)> run;  // the changes, marked after each
  std::vector<std::string> stores;                         // the stores checked
  // Stores changed by several changes the run marks as one (CopyTo's destination takes one
  // change per resource): each resource old or new on its own.
  std::set<std::string> eachResource;
  bool createIfMissing = false;  // the store is opened as the first put opens it
  // Plain files checked by their bytes (the settings and their backup): judge says what is
  // wrong with the files' bytes (none: missing) after `marks` marked changes, or nothing.
  std::vector<std::string> files = {};
  std::function<std::string(const std::map<std::string, std::optional<std::string>>&, size_t)>
      judge = nullptr;
};

std::string Describe(const Version& v) {
  if (!v) return "no store";
  std::ostringstream out;
  out << "{";
  for (const auto& [key, data] : *v) out << " #" << key.second << ":" << data.size();
  out << " }";
  return out.str();
}

bool Acceptable(const StoreContents& found, const std::vector<Version>& versions, bool each) {
  for (const Version& v : versions) {
    if ((v ? *v : StoreContents()) == found) return true;
  }
  if (!each) return false;
  std::set<std::pair<uint32_t, uint32_t>> keys;
  for (const auto& [key, data] : found) keys.insert(key);
  for (const Version& v : versions) {
    if (v) {
      for (const auto& [key, data] : *v) keys.insert(key);
    }
  }
  for (const auto& key : keys) {
    bool ok = false;
    for (const Version& v : versions) {
      const StoreContents empty;
      const StoreContents& c = v ? *v : empty;
      auto a = found.find(key);
      auto b = c.find(key);
      if ((a == found.end() && b == c.end()) ||
          (a != found.end() && b != c.end() && a->second == b->second)) {
        ok = true;
      }
    }
    if (!ok) return false;
  }
  return true;
}

// Writes the state's files into folder. The files written are new ones, where after a real
// power cut they keep their inodes and birth times: a journal record that checks out is made
// to name the file its store became here (none, when its store is not in the state), as it
// named that file in the recorded run.
void Materialize(const std::string& folder, const FolderState& state) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::filesystem::remove(entry.path());
  }
  std::map<uint64_t, platform::FileIdentity> identities;  // by the recorded run's inode
  for (const auto& [name, file] : state) {
    testing_support::WriteFile(folder + "/" + name, file.bytes);
    platform::File opened;
    if (opened.Open(folder + "/" + name, platform::File::Mode::kRead) == 0) {
      identities[file.inode] = opened.Identity();
    }
  }
  for (const auto& [name, file] : state) {
    std::string b = file.bytes;
    if (b.size() < res::detail::Journal::kOldRecordHeaderSize ||
        b.compare(0, 15, "QORStoreJournal") != 0 || RecordGet64(b, 56) != RecordSum(b)) {
      continue;
    }
    const uint32_t version = RecordGet32(b, 16);
    auto named = identities.find(RecordGet64(b, 24));
    platform::FileIdentity now =
        named != identities.end() ? named->second : platform::FileIdentity();
    RecordPut64(b, 24, now.inode);
    if (version == 2 && b.size() >= res::detail::Journal::kRecordHeaderSize) {
      RecordPut64(b, 64, now.device);
      RecordPut64(b, 72, static_cast<uint64_t>(now.birthSeconds));
      RecordPut32(b, 80, now.birthNanoseconds);
      RecordPut32(b, 84, now.birthKnown ? 1 : 0);
    }
    testing_support::ResealRecord(b);
    platform::File out;
    if (out.Open(folder + "/" + name, platform::File::Mode::kReadWrite) == 0) {
      out.WriteAt(0, b.data(), b.size());
    }
  }
}

// Opens the store read-only in a child process that runs as another user ("nobody"), who
// may read the folder but not write it: such an open cannot play a journal back and reads
// the file through it. Its code and what it read come back through a pipe.
struct OtherUserReading {
  int error = 0;
  int readThrough = 0;  // the open read the store through a pending journal
  StoreReading reading;
  bool ran = false;
};

void WriteAllTo(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

OtherUserReading ReadAsOtherUser(const std::string& path) {
  constexpr uid_t kNobody = 65534;
  OtherUserReading out;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return out;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    std::string message;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      _exit(2);
    }
    {
      CResFile store(path.c_str(), false, nullptr, false, false, true);
      const int error = store.GetError();
      StoreReading r = error == 0 ? ReadStore(store) : StoreReading();
      message = std::to_string(error) + " " +
                std::to_string(store.GetOpenReport().journalReadThrough ? 1 : 0) + " " +
                std::to_string(r.duplicates) + " " + std::to_string(r.unreadable) + " " +
                std::to_string(r.contents.size()) + "\n";
      for (const auto& [key, data] : r.contents) {
        message += std::to_string(key.first) + " " + std::to_string(key.second) + " " +
                   std::to_string(data.size()) + "\n" + data;
      }
    }
    WriteAllTo(pipeFds[1], message);
    _exit(0);
  }
  ::close(pipeFds[1]);
  std::string message;
  char buffer[65536];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return out;
  std::istringstream in(message);
  size_t count = 0;
  in >> out.error >> out.readThrough >> out.reading.duplicates >> out.reading.unreadable >> count;
  in.get();
  for (size_t i = 0; i < count; ++i) {
    uint32_t id = 0, number = 0;
    size_t size = 0;
    in >> id >> number >> size;
    in.get();
    std::string data(size, '\0');
    in.read(data.data(), static_cast<std::streamsize>(size));
    out.reading.contents[{id, number}] = data;
  }
  out.ran = true;
  return out;
}

// What went wrong in one state, or empty.
std::string CheckState(const Scenario& sc, const std::string& folder, const FolderState& state,
                       size_t marks, const std::map<std::string, std::vector<Version>>& acceptable,
                       bool otherUser, size_t& readThrough) {
  std::string problems;
  if (sc.judge && !otherUser) {
    std::map<std::string, std::optional<std::string>> files;
    for (const std::string& name : sc.files) {
      auto at = state.find(name);
      files[name] = at != state.end() ? std::optional<std::string>(at->second.bytes) : std::nullopt;
    }
    problems += sc.judge(files, marks);
  }
  for (const std::string& name : sc.stores) {
    const std::vector<Version>& versions = acceptable.at(name);
    const bool each = sc.eachResource.count(name) > 0;
    const bool present = state.count(name + ".ZRF") > 0;
    bool noneAllowed = false;
    for (const Version& v : versions) noneAllowed = noneAllowed || !v;
    const std::string path = folder + "/" + name;
    auto check = [&](CResFile& store, const char* how,
                     bool mayBeMissing) -> std::optional<StoreContents> {
      if (store.GetError() != 0) {
        if (!(mayBeMissing && !present && noneAllowed &&
              store.GetError() == res::kResNotApplicable)) {
          problems +=
              name + " " + how + ": open fails with " + std::to_string(store.GetError()) + "; ";
        }
        return std::nullopt;
      }
      StoreReading r = ReadStore(store);
      if (r.duplicates || r.unreadable) {
        problems += name + " " + how + ": " + std::to_string(r.duplicates) + " keys twice, " +
                    std::to_string(r.unreadable) + " unreadable; ";
      }
      if (!Acceptable(r.contents, versions, each)) {
        problems += name + " " + how + ": holds " + Describe(r.contents) + ", wanted";
        for (const Version& v : versions) problems += " " + Describe(v);
        problems += "; ";
      }
      return r.contents;
    };
    if (otherUser) {
      // Only the read-only open of a user who may not write the folder or the files.
      Materialize(folder, state);
      OtherUserReading r = ReadAsOtherUser(path);
      readThrough += static_cast<size_t>(r.readThrough);
      if (!r.ran) {
        problems += name + ": the other user's open did not run; ";
      } else if (r.error != 0) {
        if (!(present == false && noneAllowed && r.error == res::kResNotApplicable)) {
          problems += name + " read-only as another user: open fails with " +
                      std::to_string(r.error) + "; ";
        }
      } else {
        if (r.reading.duplicates || r.reading.unreadable) {
          problems += name + " read-only as another user: keys twice or unreadable; ";
        }
        if (!Acceptable(r.reading.contents, versions, each)) {
          problems += name + " read-only as another user: holds " + Describe(r.reading.contents) +
                      ", wanted";
          for (const Version& v : versions) problems += " " + Describe(v);
          problems += "; ";
        }
      }
      continue;
    }
    Materialize(folder, state);
    {
      CResFile store(path.c_str(), false, nullptr, false, false, true);
      check(store, "read-only", true);
    }
    Materialize(folder, state);
    std::optional<StoreContents> written;
    {
      CResFile store(path.c_str(), false, nullptr, false, sc.createIfMissing, false);
      written = check(store, "read-write", !sc.createIfMissing);
    }
    if (written) {
      CResFile store(path.c_str(), false, nullptr, false, false, true);
      std::optional<StoreContents> again = check(store, "read-only after read-write", false);
      if (again && *again != *written) {
        problems += name + ": reads " + Describe(*again) + " after the read-write open left " +
                    Describe(*written) + "; ";
      }
    }
  }
  return problems;
}

Version ReadVersion(const std::string& path) {
  if (!testing_support::Exists(path + ".ZRF")) return std::nullopt;
  CResFile store(path.c_str(), false, nullptr, false, false, true);
  if (store.GetError() != 0) return std::nullopt;
  return ReadStore(store).contents;
}

struct Outcome {
  size_t events = 0;
  size_t states = 0;
  size_t broken = 0;
  size_t readThrough = 0;  // states another user read through a pending journal
  std::string firstProblems;
};

std::string EventText(const DiskEvent& e) {
  using Kind = DiskEvent::Kind;
  const std::string name = std::filesystem::path(e.path).filename().string();
  switch (e.kind) {
    case Kind::kCreate:
      return "create " + name;
    case Kind::kWrite:
      return "write " + std::to_string(e.bytes.size()) + " at " + std::to_string(e.position) +
             " of inode " + std::to_string(e.inode);
    case Kind::kLength:
      return "length " + std::to_string(e.position) + " of inode " + std::to_string(e.inode);
    case Kind::kSync:
      return "sync inode " + std::to_string(e.inode);
    case Kind::kFolderSync:
      return "sync folder";
    case Kind::kRename:
      return "rename " + name + " to " + std::filesystem::path(e.to).filename().string();
    case Kind::kUnlink:
      return "unlink " + name;
    case Kind::kExchange:
      return "exchange " + name + " and " + std::filesystem::path(e.to).filename().string();
    case Kind::kMark:
      return "-- " + e.path;
  }
  return "";
}

// Records the scenario, lets `edit` change the log (the negative controls), and checks every
// state of every prefix of the log.
Outcome Explore(const Scenario& sc,
                const std::function<void(std::vector<DiskEvent>&)>& edit = nullptr,
                bool otherUser = false) {
  Outcome outcome;
  TempDir dir;
  sc.build(dir);
  std::map<std::string, std::vector<Version>> versions;
  for (const std::string& name : sc.stores)
    versions[name].push_back(ReadVersion(PathOf(dir, name)));
  PowerCutModel before(dir.Path());

  std::vector<DiskEvent> log;
  Marker mark = [&](const std::map<std::string, CResFile*>& open) {
    for (const std::string& name : sc.stores) {
      auto at = open.find(name);
      versions[name].push_back(at != open.end() ? Version(ReadStore(*at->second).contents)
                                                : versions[name].back());
    }
    DiskRecorder::Mark("change");
  };
  DiskRecorder::Start(&log);
  sc.run(dir, mark);
  DiskRecorder::Stop();
  if (edit) edit(log);
  outcome.events = log.size();

  TempDir work;
  if (otherUser) ::chmod(work.Path().c_str(), 0755);  // readable by the other user, not writable
  std::set<size_t> seen;
  PowerCutModel model = before;
  size_t marks = 0;
  for (size_t cut = 0; cut <= log.size(); ++cut) {
    if (cut > 0) {
      model.Apply(log[cut - 1]);
      if (log[cut - 1].kind == DiskEvent::Kind::kMark) ++marks;
    }
    std::map<std::string, std::vector<Version>> acceptable;
    for (const std::string& name : sc.stores) {
      const std::vector<Version>& all = versions[name];
      acceptable[name].push_back(all[std::min(marks, all.size() - 1)]);
      if (marks + 1 < all.size()) acceptable[name].push_back(all[marks + 1]);
    }
    for (const FolderState& state : model.States(cut)) {
      std::string key = std::to_string(marks);
      for (const auto& [name, file] : state) {
        key += '\0' + name + '\0' + std::to_string(file.inode) + '\0' + file.bytes;
      }
      if (!seen.insert(std::hash<std::string>()(key)).second) continue;
      ++outcome.states;
      std::string problems =
          CheckState(sc, work.Path(), state, marks, acceptable, otherUser, outcome.readThrough);
      if (problems.empty()) continue;
      if (outcome.broken++ == 0) {
        std::ostringstream text;
        text << "after " << cut << " of " << log.size() << " events:";
        for (size_t i = 0; i < log.size(); ++i) {
          text << "\n  " << (i < cut ? "  " : "x ") << EventText(log[i]);
        }
        text << "\n  files:";
        for (const auto& [name, file] : state) {
          text << " " << name << " (" << file.bytes.size() << ")";
        }
        text << "\n  " << problems;
        outcome.firstProblems = text.str();
      }
    }
  }
  return outcome;
}

// The program run in this process on the settings file ctlk470.datx in dir (--settings), with
// the test conditioner library and channels 3 and 17; its exit status (0: went through).
// The first run on a folder without settings says that it found none (firstRun).
int RunProgram(const TempDir& dir, std::vector<std::string> args, bool firstRun = false) {
  testing_support::MessageCapture messages;
  testing_support::ScopedEnv channels("QORCOND_TEST_CHANNELS", std::string("3,17"));
  testing_support::ScopedEnv log("QORCOND_TEST_LOG", dir.Path() + "/../calls.log");
  platform::SetLibraryPathForTesting(std::string(TEST_CONDLIB_DIR) + "/full/libqorcond.so");
  args.insert(args.begin(), {"ctlk470", "--settings", dir.File("ctlk470.datx")});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  CCtlK470App app;
  int status = platform::RunApplication(static_cast<int>(argv.size()), argv.data());
  platform::SetLibraryPathForTesting(std::nullopt);
  for (const std::string& m : messages.Messages()) {
    if (!firstRun || m.find("there are no K470 settings in") == std::string::npos) {
      ADD_FAILURE() << "the run said: " << m;
    }
  }
  return status;
}

// Settings saved once for each gain, in turn: the last the settings, the one before the backup.
void MakeSettings(const TempDir& dir, const std::vector<std::string>& gains) {
  for (const std::string& gain : gains) RunProgram(dir, {"--set", "3", "gain=" + gain}, true);
  ASSERT_TRUE(testing_support::Exists(dir.File("ctlk470.datx~")));
}

// Which gain a settings text holds for channel 3 ("gain=N"), or what else it is.
std::string GainOf(const std::optional<std::string>& text) {
  if (!text) return "(missing)";
  size_t c = text->find("<c id=\"3\"");
  size_t g = c == std::string::npos ? c : text->find("Gain=\"", c);
  if (g == std::string::npos) return "(no gain: " + std::to_string(text->size()) + " bytes)";
  size_t end = text->find('"', g + 6);
  std::string value = text->substr(g + 6, end - g - 6);
  if (value.find('.') != std::string::npos) value = value.substr(0, value.find('.'));
  return "gain=" + value;
}

// The settings and their backup as a pair of gains: one of before (when the run has not
// returned), or after.
std::string JudgeSettings(const std::map<std::string, std::optional<std::string>>& files,
                          size_t marks,
                          const std::vector<std::pair<std::string, std::string>>& before,
                          const std::pair<std::string, std::string>& after) {
  const std::pair<std::string, std::string> found(GainOf(files.at("ctlk470.datx")),
                                                  GainOf(files.at("ctlk470.datx~")));
  if (found == after) return "";
  if (marks == 0 && std::find(before.begin(), before.end(), found) != before.end()) return "";
  return "settings " + found.first + ", backup " + found.second + "; ";
}

// Opens the store "s" for writing, runs one change on it and marks it.
std::function<void(const TempDir&, const Marker&)> OneChange(
    std::function<void(CResFile&)> change) {
  return [change](const TempDir& dir, const Marker& mark) {
    CResFile store(PathOf(dir, "s").c_str(), false, nullptr, false, false, false);
    ASSERT_EQ(store.GetError(), 0);
    change(store);
    mark({{"s", &store}});
  };
}

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      {"append",
       [](const TempDir& d) {
         Make(d, "s", {{1, 3000}, {2, 2000}});
       },
       OneChange([](CResFile& s) { ASSERT_EQ(Put(s, 3, 6032, 'n'), 0); }),
       {"s"},
       {},
       false},
      {"same-size rewrite",
       [](const TempDir& d) {
         Make(d, "s", {{1, 3000}, {2, 5000}, {3, 2000}});
       },
       OneChange([](CResFile& s) { ASSERT_EQ(Put(s, 2, 5000, 'n'), 0); }),
       {"s"},
       {},
       false},
      {"smaller rewrite",
       [](const TempDir& d) {
         Make(d, "s", {{1, 3000}, {2, 5000}, {3, 2000}});
       },
       OneChange([](CResFile& s) { ASSERT_EQ(Put(s, 2, 2500, 'n'), 0); }),
       {"s"},
       {},
       false},
      {"grown rewrite",
       [](const TempDir& d) {
         Make(d, "s", {{1, 3000}, {2, 5000}, {3, 2000}});
       },
       OneChange([](CResFile& s) { ASSERT_EQ(Put(s, 2, 9000, 'n'), 0); }),
       {"s"},
       {},
       false},
      {"delete merging both sides",
       [](const TempDir& d) {
         Make(d, "s", {{1, 1500}, {2, 1500}, {3, 5000}, {4, 1500}, {5, 1500}});
         Delete(d, "s", 2);
         Delete(d, "s", 4);
       },
       OneChange([](CResFile& s) { ASSERT_EQ(s.DeleteResource(kId, 3, true), 0); }),
       {"s"},
       {},
       false},
      {"remove all",
       [](const TempDir& d) {
         Make(d, "s", {{1, 3000}, {2, 5000}, {3, 2000}});
       },
       OneChange([](CResFile& s) { ASSERT_EQ(s.RemoveAll(), 0); }),
       {"s"},
       {},
       false},
      {"a session of changes",
       [](const TempDir& d) {
         Make(d, "s", {{1, 3000}, {2, 5000}});
       },
       [](const TempDir& dir, const Marker& mark) {
         CResFile s(PathOf(dir, "s").c_str(), false, nullptr, false, false, false);
         ASSERT_EQ(Put(s, 3, 4500, 'n'), 0);
         mark({{"s", &s}});
         ASSERT_EQ(Put(s, 1, 1000, 'm'), 0);
         mark({{"s", &s}});
         ASSERT_EQ(s.DeleteResource(kId, 2, true), 0);
         mark({{"s", &s}});
         ASSERT_EQ(Put(s, 4, 3000, 'o'), 0);
         mark({{"s", &s}});
       },
       {"s"},
       {},
       false},
      {"merge of free neighbours on open",
       [](const TempDir& d) {
         // As an earlier build or another writer of the format left it: two free blocks that
         // touch, which an open for writing merges under one header (a change of its own).
         testing_support::BinaryStoreBuilder file(0x0200, "s.");
         file.Block("DATA", 1, Fill(3000, 'a'))
             .Block("del ", 0xFFFFFFFF, std::string(2000, 'x'), 0, 1)
             .Block("del ", 0xFFFFFFFF, std::string(2500, 'y'), 0, 1)
             .Block("DATA", 2, Fill(1500, 'b'));
         testing_support::WriteFile(PathOf(d, "s") + ".ZRF", file.Bytes());
       },
       OneChange([](CResFile& s) { EXPECT_EQ(s.FreeList().size(), 1u); }),
       {"s"},
       {},
       false},
      {"torn tail made free on open",
       [](const TempDir& d) {
         // A block cut short at the end, as an earlier build killed while it appended left it:
         // an open for writing makes it a free block (a change of its own).
         testing_support::BinaryStoreBuilder file(0x0200, "s.");
         file.Block("DATA", 1, Fill(3000, 'a')).RawBlock("DATA", 6000, std::string(5000, 'z'));
         testing_support::WriteFile(PathOf(d, "s") + ".ZRF", file.Bytes());
       },
       OneChange([](CResFile& s) { EXPECT_EQ(s.FreeList().size(), 1u); }),
       {"s"},
       {},
       false},
      {"copy into another store",
       [](const TempDir& d) {
         Make(d, "s", {{1, 3000}, {2, 4500}, {3, 700}});
         {
           CResFile s(PathOf(d, "s").c_str(), false, nullptr, false, false, false);
           ASSERT_EQ(Put(s, 1, 100, 'x', kOther), 0);
         }
         Make(d, "d", {{2, 1000}, {9, 2500}}, 'p');
       },
       [](const TempDir& dir, const Marker& mark) {
         CResFile s(PathOf(dir, "s").c_str(), false, nullptr, false, false, true);
         CResFile d(PathOf(dir, "d").c_str(), false, nullptr, false, false, false);
         ASSERT_EQ(s.GetError(), 0);
         ASSERT_EQ(d.GetError(), 0);
         const uint32_t skip[] = {kOther, 0};
         ASSERT_EQ(s.CopyTo(d, skip), 0);
         mark({{"s", &s}, {"d", &d}});
       },
       {"s", "d"},
       {"d"},
       false},
      {"compact, as resfile compact does it",
       [](const TempDir& d) {
         Make(d, "s", {{1, 1500}, {2, 2500}, {3, 3000}, {4, 1200}, {5, 2000}});
         Delete(d, "s", 2);
         Delete(d, "s", 4);
       },
       [](const TempDir& dir, const Marker& mark) {
         // The tool's open: any attached name, the default type, read-write.
         CResFile s(PathOf(dir, "s").c_str(), false, "ZRF", true, false, false);
         ASSERT_EQ(s.GetError(), 0);
         ASSERT_EQ(s.Compact(), 0);
         mark({{"s", &s}});
       },
       {"s"},
       {},
       false},
      {"first put",
       [](const TempDir&) {},
       [](const TempDir& dir, const Marker& mark) {
         CResFile s(PathOf(dir, "s").c_str(), false, nullptr, false, true, false);
         ASSERT_EQ(s.GetError(), 0);
         ASSERT_EQ(Put(s, 1, 5000, 'n'), 0);
         mark({{"s", &s}});
       },
       {"s"},
       {},
       true},
      {"settings save",
       [](const TempDir& d) {
         MakeSettings(d, {"5", "7"});
       },
       [](const TempDir& d, const Marker& mark) {
         ASSERT_EQ(RunProgram(d, {"--set", "3", "gain=10"}), 0);
         mark({});
       },
       {},
       {},
       false,
       {"ctlk470.datx", "ctlk470.datx~"},
       // Before the save returned: the old settings with their backup, or the old settings
       // with a copy of them as backup (the copy is put in place before the settings are
       // replaced; the older backup set aside beside them); then the new ones with the old
       // settings as backup; after it, only that.
       [](const std::map<std::string, std::optional<std::string>>& f, size_t marks) {
         return JudgeSettings(f, marks, {{"gain=7", "gain=5"}, {"gain=7", "gain=7"}},
                              {"gain=10", "gain=7"});
       }},
      {"settings --undo",
       [](const TempDir& d) {
         MakeSettings(d, {"5", "7"});
       },
       [](const TempDir& d, const Marker& mark) {
         ASSERT_EQ(RunProgram(d, {"--undo"}), 0);
         mark({});
       },
       {},
       {},
       false,
       {"ctlk470.datx", "ctlk470.datx~"},
       // The two exchanged whole, or not yet; never one of them twice.
       [](const std::map<std::string, std::optional<std::string>>& f, size_t marks) {
         return JudgeSettings(f, marks, {{"gain=7", "gain=5"}}, {"gain=5", "gain=7"});
       }},
  };
  return scenarios;
}

TEST(PowerCutTest, EveryStateOfEveryChangeKeepsThePromise) {
  for (const Scenario& sc : Scenarios()) {
    SCOPED_TRACE(sc.name);
    Outcome outcome = Explore(sc);
    EXPECT_EQ(outcome.broken, 0u) << outcome.states << " states, " << outcome.broken
                                  << " broken; the first: " << outcome.firstProblems;
    EXPECT_GT(outcome.states, 1u);
    std::printf("%-40s %3zu events %5zu states\n", sc.name.c_str(), outcome.events, outcome.states);
  }
}

// The same states, opened read-only by a user who may read the folder but not write it (nor
// the store, nor its journal): such an open cannot play a pending journal back and reads the
// store through it. Needs root, to run the open as another user.
TEST(PowerCutTest, EveryStateReadThroughByAnotherUser) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root: the read-only opens run as another user (nobody), who may not "
                    "write the folder";
  }
  size_t readThrough = 0;
  for (const Scenario& sc : Scenarios()) {
    if (sc.stores.empty()) continue;
    SCOPED_TRACE(sc.name);
    Outcome outcome = Explore(sc, nullptr, true);
    EXPECT_EQ(outcome.broken, 0u) << outcome.states << " states, " << outcome.broken
                                  << " broken; the first: " << outcome.firstProblems;
    readThrough += outcome.readThrough;
  }
  EXPECT_GT(readThrough, 0u) << "no state had a pending journal to read through";
}

// Removes from the log the first sync after the file whose name holds `part` was made (or
// moved into place): of that file itself, or (folder) of the folder.
void DropSync(std::vector<DiskEvent>& log, const std::string& part, bool folder) {
  uint64_t inode = 0;
  bool named = false;
  for (auto e = log.begin(); e != log.end(); ++e) {
    if (e->kind == DiskEvent::Kind::kCreate && e->path.find(part) != std::string::npos) {
      inode = e->inode;
      named = true;
    } else if (e->kind == DiskEvent::Kind::kRename && e->to.find(part) != std::string::npos) {
      named = true;
    }
    if (!named) continue;
    if ((folder && e->kind == DiskEvent::Kind::kFolderSync) ||
        (!folder && e->kind == DiskEvent::Kind::kSync && e->inode == inode)) {
      log.erase(e);
      return;
    }
  }
  ADD_FAILURE() << "no sync to drop for " << part;
}

// The model finds what a missing sync breaks: the journal's record not synced before the
// store is written (a rewrite then mixes), the folder not synced after the journal is made
// (its name may be lost while the store's pages land), the new store's header not synced before
// its name is moved into place (a store file without a header), the new settings not synced
// before they are moved over the old ones.
TEST(PowerCutTest, ALogWithASyncLeftOutBreaks) {
  struct Case {
    const char* scenario;
    const char* file;
    bool folder;
  } cases[] = {
      {"same-size rewrite", "-journal", false}, {"append", "-journal", false},
      {"grown rewrite", "-journal", true},      {"first put", ".new-", false},
      {"settings save", ".tmp-", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.scenario << ", without the " << (c.folder ? "folder's" : "file's")
                 << " sync after " << c.file);
    const Scenario* sc = nullptr;
    for (const Scenario& s : Scenarios()) {
      if (s.name == c.scenario) sc = &s;
    }
    ASSERT_NE(sc, nullptr);
    Outcome outcome =
        Explore(*sc, [&](std::vector<DiskEvent>& log) { DropSync(log, c.file, c.folder); });
    EXPECT_GT(outcome.broken, 0u) << outcome.states << " states, none broken";
  }
}

}  // namespace
