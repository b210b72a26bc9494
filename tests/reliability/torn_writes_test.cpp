// A binary store whose process is killed in the middle of a write: the n-th write of a change
// puts only part of its bytes into the file (up to a page boundary, or to a random byte) and
// the process dies by SIGKILL, for every n of every kind of change. A fresh process then opens
// the file as a reader that may not write (which reads through the journal), as a read-only
// opener that may (which plays it back) and for writing, and each finds every resource as it
// was before the change or as the change made it, never mixed, with no key listed twice.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "resfile/res_file.h"
#include "tests/support/binary_store_builder.h"
#include "tests/support/store_contents.h"
#include "tests/support/testing_support.h"

namespace {

using platform::FaultInjector;
using testing_support::BinaryStoreBuilder;
using testing_support::OpenAndReadStore;
using testing_support::ReadStore;
using testing_support::StoreContents;
using testing_support::StoreReading;
using testing_support::TempDir;
using testing_support::WriteFile;

constexpr uint32_t kId = MakeResId("DATA");
constexpr uint32_t kOther = MakeResId("OTHR");

// One change to an open store (it may also close and reopen it) and what it does to the
// contents when it succeeds.
struct Step {
  std::string name;
  std::function<int(std::unique_ptr<CResFile>&, const std::string& path)> apply;
  std::function<void(StoreContents&)> model;
};

std::string Fill(size_t size, char fill) {
  std::string data(size, fill);
  for (size_t i = 0; i < size; i += 97) data[i] = static_cast<char>(fill + i % 7);
  return data;
}

Step Write(uint32_t id, uint32_t number, size_t size, char fill, const char* what) {
  return {std::string("write ") + what,
          [=](std::unique_ptr<CResFile>& store, const std::string&) {
            std::string data = Fill(size, fill);
            return store->WriteData(id, number, data.data(), static_cast<int32_t>(size), 1);
          },
          [=](StoreContents& c) {
            c[{id, number}] = Fill(size, fill);
          }};
}

Step Delete(uint32_t number, const char* what) {
  return {std::string("delete ") + what,
          [=](std::unique_ptr<CResFile>& store, const std::string&) {
            return store->DeleteResource(kId, number, true);
          },
          [=](StoreContents& c) {
            c.erase({kId, number});
          }};
}

// Every kind of change, in an order that reaches each of them; block sizes cross pages.
const std::vector<Step>& Steps() {
  static const std::vector<Step> steps = {
      Write(kId, 1, 5000, 'a', "appended"),
      Write(kId, 2, 3000, 'b', "appended"),
      Write(kId, 3, 9000, 'c', "appended"),
      Write(kOther, 4, 700, 'd', "appended"),
      Write(kId, 1, 5000, 'A', "same size, in place"),
      Write(kId, 1, 4000, 'x', "smaller, with a free rest behind"),
      Delete(3, "between two resources"),
      Delete(2, "merged with free blocks on both sides"),
      Write(kOther, 5, 100, 'e', "into earlier free space, split"),
      Write(kId, 6, 900, 'f', "into earlier free space"),
      Write(kOther, 4, 20000, 'D', "grown and moved to the end"),
      Write(kOther, 5, 6000, 'E', "grown and moved into free space"),
      {"delete all of an id",
       [](std::unique_ptr<CResFile>& s, const std::string&) { return s->DeleteAllOfId(kOther); },
       [](StoreContents& c) {
         for (auto it = c.begin(); it != c.end();)
           it = it->first.first == kOther ? c.erase(it) : ++it;
       }},
      Write(kId, 7, 12000, 'g', "appended behind free space"),
      {"compact", [](std::unique_ptr<CResFile>& s, const std::string&) { return s->Compact(); },
       [](StoreContents&) {}},
      {"remove all",
       [](std::unique_ptr<CResFile>& s, const std::string&) { return s->RemoveAll(); },
       [](StoreContents& c) { c.clear(); }},
  };
  return steps;
}

enum Version { kBefore = 0, kAfter = 1, kMixed = 2, kOpenFailed = 3, kListedTwice = 4 };

Version Classify(const StoreReading& r, int error, const StoreContents& before,
                 const StoreContents& after) {
  if (error != 0 || r.unreadable != 0) return kOpenFailed;
  if (r.duplicates != 0) return kListedTwice;
  if (r.contents == before) return kBefore;
  if (r.contents == after) return kAfter;
  return kMixed;
}

// Opens the store as a reader that may not write the file, and says what it found.
int ReadWithoutWriteAccess(const std::string& dir, const std::string& path,
                           const StoreContents& before, const StoreContents& after) {
  auto read = [&] {
    int error = 0;
    StoreReading r = OpenAndReadStore(path, true, &error);
    return static_cast<int>(Classify(r, error, before, after));
  };
  if (geteuid() != 0) {
    chmod((path + ".ZRF").c_str(), 0444);
    int result = read();
    chmod((path + ".ZRF").c_str(), 0644);
    return result;
  }
  chmod(dir.c_str(), 0755);
  int result = testing_support::RunAsOrdinaryUser(read);
  chmod(dir.c_str(), 0700);
  return result;
}

// Makes the store of steps [0, k) (from initial bytes when given), then runs step k in a child
// whose write n is torn. Returns false when the step made fewer than n writes.
bool RunTorn(const std::string& path, const std::string& initial, const std::vector<Step>& steps,
             size_t k, int n, FaultInjector::Cut cut) {
  if (!initial.empty()) WriteFile(path + ".ZRF", initial);
  if (initial.empty() || k > 0) {
    auto store =
        std::make_unique<CResFile>(path.c_str(), initial.empty(), nullptr, true, false, false);
    store->SetSyncWrites(false);
    for (size_t i = 0; i < k; ++i) EXPECT_EQ(steps[i].apply(store, path), 0) << steps[i].name;
  }
  pid_t child = fork();
  if (child == 0) {
    // A step on a file given whole opens it itself.
    std::unique_ptr<CResFile> store;
    if (initial.empty() || k > 0) {
      store = std::make_unique<CResFile>(path.c_str(), false, nullptr, true, false, false);
      store->SetSyncWrites(false);
    }
    FaultInjector::ArmTornWrite(n, cut, static_cast<uint32_t>(n) * 2654435761u);
    int code = steps[k].apply(store, path);
    _exit(code == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Runs every torn write of step k and checks the promise after each.
void TearEveryWrite(const std::string& initial, const std::vector<Step>& steps, size_t k,
                    const StoreContents& start, int* kills) {
  StoreContents before = start;
  for (size_t i = 0; i < k; ++i) steps[i].model(before);
  StoreContents after = before;
  steps[k].model(after);
  for (FaultInjector::Cut cut :
       {FaultInjector::Cut::kPageBoundary, FaultInjector::Cut::kRandomByte}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(testing::Message()
                   << "step " << k << " (" << steps[k].name << "), write " << n << " torn at "
                   << (cut == FaultInjector::Cut::kPageBoundary ? "a page boundary" : "a byte"));
      TempDir dir;
      const std::string path = dir.File("s");
      if (!RunTorn(path, initial, steps, k, n, cut)) break;
      ++*kills;
      int seen = ReadWithoutWriteAccess(dir.Path(), path, before, after);
      EXPECT_TRUE(seen == kBefore || seen == kAfter) << "read through the journal: " << seen;
      int error = 0;
      StoreReading r = OpenAndReadStore(path, true, &error);
      Version readOnly = Classify(r, error, before, after);
      EXPECT_TRUE(readOnly == kBefore || readOnly == kAfter) << "read-only open: " << readOnly;
      EXPECT_EQ(readOnly, seen);
      r = OpenAndReadStore(path, false, &error);
      Version writable = Classify(r, error, before, after);
      EXPECT_EQ(writable, readOnly) << "open for writing";
      // And the store goes on: a write after the crash is kept.
      {
        CResFile store(path.c_str(), false, nullptr, true, false, false);
        ASSERT_EQ(store.GetError(), 0);
        ASSERT_EQ(store.WriteData(kId, 99, "later", 5, 1), 0);
      }
      StoreContents later = writable == kAfter ? after : before;
      later[{kId, 99}] = "later";
      StoreReading final = OpenAndReadStore(path, true, &error);
      EXPECT_EQ(error, 0);
      EXPECT_EQ(final.duplicates, 0);
      EXPECT_EQ(final.contents, later);
      EXPECT_FALSE(testing_support::Exists(path + ".ZRF-journal"));
    }
  }
}

TEST(TornWritesTest, EveryWriteOfEveryChange) {
  const std::vector<Step>& steps = Steps();
  int kills = 0;
  for (size_t k = 0; k < steps.size(); ++k) TearEveryWrite("", steps, k, {}, &kills);
  EXPECT_GT(kills, static_cast<int>(2 * steps.size()));
}

// Opening a file with free blocks side by side merges them, which writes.
TEST(TornWritesTest, MergeOnOpen) {
  const std::string initial = BinaryStoreBuilder()
                                  .Block("DATA", 1, Fill(3000, 'a'))
                                  .Block("del ", 0, std::string(5000, 'x'), 0, 1)
                                  .Block("del ", 0, std::string(100, 'y'), 0, 1)
                                  .Block("DATA", 2, Fill(200, 'b'))
                                  .Bytes();
  std::vector<Step> steps = {{"open with free neighbours",
                              [](std::unique_ptr<CResFile>& store, const std::string& path) {
                                store = std::make_unique<CResFile>(path.c_str(), false, nullptr,
                                                                   true, false, false);
                                return static_cast<int>(store->GetError());
                              },
                              [](StoreContents&) {}}};
  StoreContents start = {{{kId, 1}, Fill(3000, 'a')}, {{kId, 2}, Fill(200, 'b')}};
  int kills = 0;
  TearEveryWrite(initial, steps, 0, start, &kills);
  EXPECT_GT(kills, 0);
}

// The cases that tore files before the journal, each on its own.
TEST(TornWritesTest, FormerlyTornChanges) {
  struct Case {
    const char* name;
    std::vector<Step> steps;  // the last one is torn
  } cases[] = {
      // One write held the header, the data and the free rest's header: cut at a page
      // boundary, the rest's header never arrived and the file no longer opened.
      {"a rewrite 32 or more bytes smaller",
       {Write(kId, 1, 9000, 'a', "large"), Write(kId, 2, 10, 'z', "behind"),
        Write(kId, 1, 5000, 'b', "smaller")}},
      // The header of a used block went out with its data: cut short, the block was listed
      // with partly new bytes.
      {"a rewrite of the same size over the old block",
       {Write(kId, 1, 9000, 'a', "first"), Write(kId, 1, 9000, 'b', "same size")}},
      {"a block written into earlier free space",
       {Write(kId, 1, 9000, 'a', "first"), Write(kId, 2, 10, 'z', "behind"), Delete(1, "the first"),
        Write(kId, 3, 6000, 'c', "into the free space")}},
      // The new block was written, then the old one freed: killed between the two, the key
      // was listed twice.
      {"a grown rewrite",
       {Write(kId, 1, 3000, 'a', "small"), Write(kId, 2, 10, 'z', "behind"),
        Write(kId, 1, 9000, 'b', "grown")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int kills = 0;
    TearEveryWrite("", c.steps, c.steps.size() - 1, {}, &kills);
    EXPECT_GE(kills, 4);
  }
}

// Whether a file is a chain of whole blocks from its header to its end, as every reader of the
// format (older builds among them) requires.
bool WholeChain(const std::string& bytes) {
  uint64_t p = testing_support::GetLe32(bytes, 24);
  while (p < bytes.size()) {
    if (bytes.size() - p < 32) return false;
    p += uint64_t{testing_support::GetLe32(bytes, p + 8)} + testing_support::GetLe32(bytes, p + 12);
  }
  return p == bytes.size();
}

// A file that ends inside a block (a process killed while it appended without a journal
// record: with writes not synced, or an older build) opens: read-only,
// the torn tail is left out and reported and the file left as it is; for writing, the tail
// becomes free space (or, shorter than a block header, is cut off) so that the file is a whole
// chain again, and later writes are kept.
TEST(TornWritesTest, FileEndingInsideABlock) {
  const std::string whole =
      BinaryStoreBuilder().Block("COND", 0, "ok").Block("DATA", 1, Fill(5000, 'a')).Bytes();
  const uint64_t tornAt = 280 + 32 + 2;
  struct Case {
    const char* name;
    size_t length;
  } cases[] = {
      {"cut inside the block header", tornAt + 10},
      {"cut after the block header", tornAt + 32},
      {"cut inside the data", tornAt + 32 + 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("s");
    const std::string torn = whole.substr(0, c.length);
    WriteFile(path + ".ZRF", torn);
    {
      CResFile store(path.c_str(), false, nullptr, true, false, true);
      ASSERT_EQ(store.GetError(), 0);
      EXPECT_EQ(store.Index().size(), 1u);
      EXPECT_EQ(store.GetOpenReport().tornTailAt, tornAt);
      EXPECT_EQ(store.GetOpenReport().tornTailBytes, c.length - tornAt);
      char ok[2];
      EXPECT_EQ(store.ReadData(MakeResId("COND"), 0, ok, 2), 0);
    }
    EXPECT_EQ(testing_support::ReadFile(path + ".ZRF"), torn);
    {
      CResFile store(path.c_str(), false, nullptr, true, false, false);
      ASSERT_EQ(store.GetError(), 0);
      EXPECT_EQ(store.Index().size(), 1u);
      EXPECT_EQ(store.GetOpenReport().tornTailAt, tornAt);
    }
    const std::string mended = testing_support::ReadFile(path + ".ZRF");
    EXPECT_TRUE(WholeChain(mended));
    EXPECT_EQ(mended.size(), c.length - tornAt < 32 ? tornAt : c.length);
    {
      CResFile store(path.c_str(), false, nullptr, true, false, false);
      ASSERT_EQ(store.GetError(), 0);
      EXPECT_EQ(store.GetOpenReport().tornTailBytes, 0u);
      ASSERT_EQ(store.WriteData(kId, 2, "later", 5, 1), 0);
    }
    int error = 0;
    StoreReading r = OpenAndReadStore(path, true, &error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(r.contents.size(), 2u);
    EXPECT_TRUE(WholeChain(testing_support::ReadFile(path + ".ZRF")));
  }
}

// Runs the resfile tool's check on a store file; its standard output in *out.
int RunCheck(const std::string& file, std::string* out) {
  const std::string outPath = file + ".check";
  std::string command =
      std::string(TEST_BINARY_DIR) + "/resfile check '" + file + "' > '" + outPath + "' 2>&1";
  int status = std::system(command.c_str());
  *out = testing_support::ReadFile(outPath);
  std::remove(outPath.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// resfile check tells a clean file from one that a crash left with a pending journal, a torn
// journal or a torn tail.
TEST(TornWritesTest, CheckTellsCrashStatesFromClean) {
  const std::vector<Step> steps = {Write(kId, 1, 9000, 'a', "first"),
                                   Write(kId, 1, 9000, 'b', "same size")};
  struct Case {
    const char* name;
    int tornWrite;  // of the second step: 1 is the journal record, 2 the store
    const char* says;
  } cases[] = {
      {"journal torn", 1, "torn journal"},
      {"store torn", 2, "pending journal: a change was cut short by a crash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("s");
    ASSERT_TRUE(RunTorn(path, "", steps, 1, c.tornWrite, FaultInjector::Cut::kPageBoundary));
    std::string out;
    EXPECT_EQ(RunCheck(path + ".ZRF", &out), 1);
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    // The check's own open settled it (this user may write the file): clean from then on.
    EXPECT_EQ(RunCheck(path + ".ZRF", &out), 0);
    EXPECT_NE(out.find("1 resources, 0 free blocks, 0 problems"), std::string::npos) << out;
  }
  TempDir dir;
  const std::string file = dir.File("t.ZRF");
  WriteFile(file, BinaryStoreBuilder().Block("COND", 0, "ok").Bytes() + "ABCD");
  std::string out;
  EXPECT_EQ(RunCheck(file, &out), 1);
  EXPECT_NE(out.find("torn tail at 314: the last 4 bytes"), std::string::npos) << out;
}

}  // namespace
