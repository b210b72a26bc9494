// Making a binary store whole or not at all, the syncs each change makes, and a journal that
// plays only into the very file it was written for.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/coding.h"
#include "platform/file.h"
#include "resfile/detail/journal.h"
#include "resfile/res_file.h"
#include "tests/support/journal_record.h"
#include "tests/support/test_support.h"

namespace {

using platform::DiskEvent;
using platform::DiskRecorder;
using platform::FaultInjector;
using platform::FaultPoint;
using testing_support::RecordPut32;
using testing_support::RecordPut64;
using testing_support::ResealRecord;
using testing_support::TempDir;

constexpr uint32_t kId = MakeResId("DATA");

int Put(CResFile& store, uint32_t number, size_t size, char fill) {
  std::string data(size, fill);
  return store.WriteData(kId, number, data.data(), static_cast<int32_t>(size), 1);
}

std::string Read(CResFile& store, uint32_t number) {
  int32_t size = 0;
  if (store.GetDataSize(kId, number, size) != 0) return "(none)";
  std::string data(static_cast<size_t>(size), '\0');
  if (store.ReadData(kId, number, data.data(), size) != 0) return "(unreadable)";
  return data;
}

std::vector<std::string> Names(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The first put creates the store as it puts (create-if-missing). When making the file fails
// half-way (its header cannot be written, synced or moved into place) or the process is killed
// while it writes the header, no store file is left (earlier builds left an empty one, on which
// every later put and check failed with -7), and the next put makes the store and keeps its
// resource.
TEST(StoreDurabilityTest, AStoreIsMadeWholeOrNotAtAll) {
  struct Case {
    const char* name;
    FaultPoint point;
    bool kill;
  } cases[] = {
      {"the header cannot be written", FaultPoint::kWrite, false},
      {"the header cannot be synced", FaultPoint::kSync, false},
      {"the file cannot be moved into place", FaultPoint::kRename, false},
      {"killed while the header is written", FaultPoint::kWrite, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("s");
    if (c.kill) {
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        FaultInjector::ArmTornWrite(1, FaultInjector::Cut::kPageBoundary, 0);
        CResFile store(path.c_str(), false, nullptr, false, true, false);
        _exit(0);
      }
      int status = 0;
      waitpid(child, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    } else {
      FaultInjector::Arm(c.point, 1, true, EIO);
      CResFile store(path.c_str(), false, nullptr, false, true, false);
      FaultInjector::Disarm();
      EXPECT_EQ(store.GetError(), res::kResNotResourceFile);
      EXPECT_FALSE(store.IsOpen());
    }
    EXPECT_FALSE(testing_support::Exists(path + ".ZRF"));
    {
      CResFile store(path.c_str(), false, nullptr, false, true, false);
      ASSERT_EQ(store.GetError(), 0);
      ASSERT_EQ(Put(store, 1, 100, 'a'), 0);
    }
    // What the killed run left beside it went with the next store made there.
    EXPECT_EQ(Names(dir), std::vector<std::string>{"s.ZRF"});
    CResFile store(path.c_str(), false, nullptr, false, false, true);
    ASSERT_EQ(store.GetError(), 0);
    EXPECT_EQ(Read(store, 1), std::string(100, 'a'));
  }
}

// An empty file where a store should be, as an earlier build left it when it was killed while
// it made the store: the first put makes the store there (it failed with -7 for ever before);
// an open that does not ask for a store to be made still finds no resource file in it.
TEST(StoreDurabilityTest, AnEmptyFileLeftByAnEarlierBuildBecomesTheStore) {
  TempDir dir;
  const std::string path = dir.File("s");
  testing_support::WriteFile(path + ".ZRF", "");
  {
    CResFile store(path.c_str(), false, nullptr, false, false, false);
    EXPECT_EQ(store.GetError(), res::kResNotResourceFile);
  }
  {
    CResFile store(path.c_str(), false, nullptr, false, true, true);
    EXPECT_EQ(store.GetError(), res::kResNotResourceFile);
  }
  {
    CResFile store(path.c_str(), false, nullptr, false, true, false);
    ASSERT_EQ(store.GetError(), 0);
    ASSERT_EQ(Put(store, 1, 100, 'a'), 0);
  }
  CResFile store(path.c_str(), false, nullptr, false, false, true);
  ASSERT_EQ(store.GetError(), 0);
  EXPECT_EQ(Read(store, 1), std::string(100, 'a'));
}

// A store made anew over an existing one (create) replaces it whole, keeping its permission
// bits; a store another process holds is not replaced.
TEST(StoreDurabilityTest, AStoreMadeAnewReplacesTheOldOneWhole) {
  TempDir dir;
  const std::string path = dir.File("s");
  {
    CResFile store(path.c_str(), true, nullptr, false, false, false);
    ASSERT_EQ(Put(store, 1, 100, 'a'), 0);
  }
  ASSERT_EQ(::chmod((path + ".ZRF").c_str(), 0640), 0);
  {
    CResFile held(path.c_str(), false, nullptr, false, false, false);
    ASSERT_EQ(held.GetError(), 0);
    CResFile store(path.c_str(), true, nullptr, false, false, false);
    EXPECT_EQ(store.GetError(), res::kResNotApplicable);
    EXPECT_EQ(Read(held, 1), std::string(100, 'a'));
  }
  {
    CResFile store(path.c_str(), true, nullptr, false, false, false);
    ASSERT_EQ(store.GetError(), 0);
    EXPECT_EQ(store.Index().size(), 0u);
  }
  struct stat st;
  ASSERT_EQ(::stat((path + ".ZRF").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_size, 280);
  EXPECT_EQ(Names(dir), std::vector<std::string>{"s.ZRF"});
}

struct Syncs {
  int file = 0;
  int folder = 0;
};

Syncs Count(const std::vector<DiskEvent>& log) {
  Syncs s;
  for (const DiskEvent& e : log) {
    if (e.kind == DiskEvent::Kind::kSync) ++s.file;
    if (e.kind == DiskEvent::Kind::kFolderSync) ++s.folder;
  }
  return s;
}

// Each kind of change, with synced writes and without: with them, at most two syncs of files
// per change (the journal's record, then the store), and one folder sync in a session, when
// its journal is made; without them, no sync at all, of a file or of the folder (earlier
// builds synced the folder at the first change after each open).
TEST(StoreDurabilityTest, SyncsPerChange) {
  for (bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "synced writes" : "no synced writes");
    TempDir dir;
    const std::string path = dir.File("s");
    {
      CResFile store(path.c_str(), true, nullptr, false, false, false);
      ASSERT_EQ(Put(store, 1, 3000, 'a'), 0);
      ASSERT_EQ(Put(store, 2, 3000, 'b'), 0);
    }
    for (int session = 0; session < 2; ++session) {
      CResFile store(path.c_str(), false, nullptr, false, false, false);
      ASSERT_EQ(store.GetError(), 0);
      store.SetSyncWrites(sync);
      struct Step {
        const char* name;
        std::function<int()> change;
      } steps[] = {
          {"append", [&] { return Put(store, 3 + session, 5000, 'c'); }},
          {"same-size rewrite", [&] { return Put(store, 1, 3000, 'd'); }},
          {"smaller rewrite", [&] { return Put(store, 2, 1000, 'e'); }},
          {"grown rewrite", [&] { return Put(store, 1, 7000, 'f'); }},
          {"delete", [&] { return store.DeleteResource(kId, 3 + session, true); }},
      };
      int folderSyncs = 0;
      for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        std::vector<DiskEvent> log;
        DiskRecorder::Start(&log);
        int code = step.change();
        DiskRecorder::Stop();
        ASSERT_EQ(code, 0);
        Syncs s = Count(log);
        if (sync) {
          EXPECT_EQ(s.file, 2);
        } else {
          EXPECT_EQ(s.file, 0);
          EXPECT_EQ(s.folder, 0);
        }
        folderSyncs += s.folder;
      }
      EXPECT_EQ(folderSyncs, sync ? 1 : 0) << "session " << session;
    }
  }
}

platform::FileIdentity IdentityOf(const std::string& file) {
  platform::File f;
  if (f.Open(file, platform::File::Mode::kRead) != 0) return {};
  return f.Identity();
}

// A crash leaves a pending journal; the store is then removed and another store of the same
// length put in its place, which the file system gives the removed one's inode number (made
// here by writing that number into the record). The journal is not played into the new store:
// it keeps every byte and resource (earlier builds, which named the store by inode number
// alone, wrote the removed store's bytes into it).
TEST(StoreDurabilityTest, AJournalPlaysOnlyIntoItsOwnFile) {
  TempDir dir;
  const std::string path = dir.File("s");
  const std::string file = path + ".ZRF";
  const std::string journal = file + "-journal";
  {
    CResFile store(path.c_str(), true, nullptr, false, false, false);
    ASSERT_EQ(Put(store, 1, 2000, 'a'), 0);
  }
  if (!IdentityOf(file).birthKnown) {
    GTEST_SKIP() << "this file system gives no birth time: the journal names its store by inode "
                    "number alone";
  }
  {
    // The change's record is written and synced; the store cannot be written, nor put back:
    // the record stays for the next open.
    CResFile store(path.c_str(), false, nullptr, false, false, false);
    FaultInjector::Arm(FaultPoint::kWrite, 2, true, EIO);
    EXPECT_NE(Put(store, 1, 2000, 'b'), 0);
    FaultInjector::Disarm();
  }
  ASSERT_EQ(CResFile::InspectJournal(file), CResFile::JournalState::kPending);
  const std::string record = testing_support::ReadFile(journal);

  // Another store of the same length, made elsewhere and moved into the removed one's place.
  const std::string other = dir.File("other");
  {
    CResFile store(other.c_str(), true, nullptr, true, false, false);
    ASSERT_EQ(Put(store, 1, 2000, 'z'), 0);
  }
  const std::string replacement = testing_support::ReadFile(other + ".ZRF");
  ASSERT_EQ(::unlink(file.c_str()), 0);
  ASSERT_EQ(std::rename((other + ".ZRF").c_str(), file.c_str()), 0);
  std::string forged = record;
  RecordPut64(forged, 24, IdentityOf(file).inode);
  ResealRecord(forged);
  testing_support::WriteFile(journal, forged);

  {
    CResFile store(path.c_str(), false, nullptr, true, false, false);
    ASSERT_EQ(store.GetError(), 0);
    EXPECT_FALSE(store.GetOpenReport().journalPlayedBack);
    EXPECT_TRUE(store.GetOpenReport().journalDiscarded);
    EXPECT_EQ(Read(store, 1), std::string(2000, 'z'));
  }
  EXPECT_EQ(testing_support::ReadFile(file), replacement);
  EXPECT_FALSE(testing_support::Exists(journal));
}

// A record of the layout earlier builds wrote (version 1: the store named by inode number, no
// birth time; ranges at 64), found after an upgrade: played back on its inode alone, and the
// open says so. The record is made byte by byte here.
TEST(StoreDurabilityTest, ARecordOfTheEarlierLayoutIsPlayedAndReported) {
  TempDir dir;
  const std::string path = dir.File("s");
  const std::string file = path + ".ZRF";
  {
    CResFile store(path.c_str(), true, nullptr, false, false, false);
    ASSERT_EQ(Put(store, 1, 100, 'n'), 0);
  }
  const uint64_t length = 280 + 32 + 100;
  std::string b(64 + 24 + 100, '\0');
  b.replace(0, 16, std::string("QORStoreJournal\0", 16));
  RecordPut32(b, 16, 1);  // version
  RecordPut32(b, 20, 1);  // one range
  RecordPut64(b, 24, IdentityOf(file).inode);
  RecordPut64(b, 32, length);  // old length
  RecordPut64(b, 40, length);  // new length
  RecordPut64(b, 48, 0);       // no sum the store's bytes give: the change may be half done
  RecordPut64(b, 64, 280 + 32);
  RecordPut64(b, 72, 100);  // written
  RecordPut64(b, 80, 100);  // saved
  b.replace(88, 100, std::string(100, 'o'));
  ResealRecord(b);
  testing_support::WriteFile(file + "-journal", b);
  ASSERT_EQ(CResFile::InspectJournal(file), CResFile::JournalState::kPending);

  CResFile store(path.c_str(), false, nullptr, false, false, false);
  ASSERT_EQ(store.GetError(), 0);
  EXPECT_TRUE(store.GetOpenReport().journalPlayedBack);
  EXPECT_TRUE(store.GetOpenReport().journalOldLayout);
  EXPECT_EQ(Read(store, 1), std::string(100, 'o'));
}

}  // namespace
