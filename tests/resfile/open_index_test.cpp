// The open index beside a binary store (NAME.idx): a store that changed writes it as it
// closes, the next open takes the lists from it, and anything that makes it differ from the
// store (the store written behind its back, the index damaged or forged, a journal left
// beside the store, a link or a stranger's file in its place) makes the open walk the file
// instead, with every result as a walk gives it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/file.h"
#include "resfile/binary_format.h"
#include "resfile/detail/journal.h"
#include "resfile/detail/open_index.h"
#include "resfile/res_file.h"
#include "tests/support/store_contents.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::ReadStore;
using testing_support::StoreContents;
using testing_support::TempDir;
using testing_support::WriteFile;

constexpr uint32_t kId = MakeResId("OPEN");
constexpr uint32_t kOtherId = MakeResId("OTHR");
constexpr int kCount = 3000;

struct Store {
  std::string base;   // as CResFile takes it
  std::string file;   // the store file
  std::string index;  // its open index
  StoreContents model;
};

Store PathsIn(const std::string& folder) {
  Store s;
  s.base = folder + "/s";
  s.file = s.base + ".ZRF";
  s.index = s.file + ".idx";
  return s;
}

std::unique_ptr<CResFile> OpenStore(const Store& s, bool readOnly) {
  auto store = std::make_unique<CResFile>(s.base.c_str(), false, nullptr, true, false, readOnly);
  store->SetSyncWrites(false);
  store->SetOpenIndexMinimum(0);
  return store;
}

// count resources of two ids and mixed small sizes, every fifth deleted (free blocks, some
// of them neighbours that merged), closed: the index is written.
Store Build(const std::string& folder, uint32_t seed = 1, uint32_t count = kCount) {
  Store s = PathsIn(folder);
  CResFile store(s.base.c_str(), true, nullptr, true, false, false);
  store.SetSyncWrites(false);
  store.SetOpenIndexMinimum(0);
  std::mt19937 random(seed);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t id = i % 3 == 0 ? kOtherId : kId;
    std::string data(random() % 300, '\0');
    for (char& c : data) c = static_cast<char>(random());
    EXPECT_EQ(store.WriteData(id, i, data.data(), static_cast<int32_t>(data.size()), int32_t(i)),
              0);
    s.model[{id, i}] = data;
  }
  for (uint32_t i = 0; i < count; i += 5) {
    const uint32_t id = i % 3 == 0 ? kOtherId : kId;
    EXPECT_EQ(store.DeleteResource(id, i, true), 0);
    s.model.erase({id, i});
  }
  EXPECT_EQ(store.Close(), 0);
  EXPECT_TRUE(fs::is_regular_file(s.index));
  return s;
}

using Entry = std::tuple<uint32_t, uint32_t, uint64_t, int32_t, int32_t>;
std::vector<Entry> Listed(const ResourceList& list) {
  std::vector<Entry> out;
  for (const RESINDEX& e : list) out.emplace_back(e.id, e.number, e.filePos, e.size, e.dataVersion);
  return out;
}

// Everything a store answers with, read through its operations.
struct Seen {
  int error = 0;
  bool usedIndex = false;
  StoreContents contents;
  std::vector<Entry> index;
  std::vector<Entry> free;
  std::map<uint32_t, std::vector<uint32_t>> enumerated;  // FindFirst / FindNext by id
  std::vector<int32_t> versions;                         // GetDataVersion of each resource
  bool readsByKey = true;
  bool operator==(const Seen& o) const {
    return error == o.error && contents == o.contents && index == o.index && free == o.free &&
           enumerated == o.enumerated && versions == o.versions && readsByKey == o.readsByKey;
  }
};

void PrintTo(const Seen& s, std::ostream* os) {
  *os << "error " << s.error << ", " << s.contents.size() << " resources, " << s.index.size()
      << " listed, " << s.free.size() << " free blocks, enumerated " << s.enumerated.size()
      << " ids, " << s.versions.size() << " versions, reads by key " << s.readsByKey;
  if (!s.free.empty())
    *os << ", last free at " << std::get<2>(s.free.back()) << " size "
        << std::get<3>(s.free.back());
}

Seen Read(CResFile& store) {
  Seen seen;
  seen.error = store.GetError();
  seen.usedIndex = store.GetOpenReport().openIndexUsed;
  if (seen.error != 0) return seen;
  testing_support::StoreReading r = ReadStore(store);
  seen.contents = r.contents;
  seen.index = Listed(store.Index());
  seen.free = Listed(store.FreeList());
  for (uint32_t id : {kId, kOtherId}) {
    uint32_t n = 0;
    // Bounded, so that an enumeration that steps back fails the comparison instead of hanging.
    for (int code = store.FindFirst(id, n);
         code == 0 && seen.enumerated[id].size() <= store.Index().size();
         code = store.FindNext(id, n))
      seen.enumerated[id].push_back(n);
  }
  for (const auto& [key, data] : seen.contents) {
    seen.versions.push_back(store.GetDataVersion(key.first, key.second));
    std::string got(data.size(), '\0');
    if (store.ReadData(key.first, key.second, got.data(), static_cast<int32_t>(got.size())) != 0 ||
        got != data) {
      seen.readsByKey = false;
    }
  }
  return seen;
}

Seen OpenAndRead(const Store& s, bool readOnly) {
  auto store = OpenStore(s, readOnly);
  return Read(*store);
}

// What a walk of the store file gives: the index moved aside for one read-only open.
Seen Walked(const Store& s) {
  const std::string aside = s.index + ".aside";
  std::error_code ec;
  fs::rename(s.index, aside, ec);
  Seen seen = OpenAndRead(s, true);
  EXPECT_FALSE(seen.usedIndex);
  if (!ec) fs::rename(aside, s.index);
  return seen;
}

// An open that does not take the index and reads the store's contents as a walk does.
void ExpectOpenWalks(const Store& s, bool readOnly) {
  Seen seen = OpenAndRead(s, readOnly);
  EXPECT_FALSE(seen.usedIndex) << (readOnly ? "read-only" : "for writing");
  EXPECT_EQ(seen.contents, s.model);
  EXPECT_EQ(seen, Walked(s));
}

// The enumeration by id handed out every listed block once, those of a key listed twice too,
// and ended.
void ExpectEachListedBlockEnumeratedOnce(const Seen& seen) {
  for (const auto& [id, numbers] : seen.enumerated) {
    const auto listed = std::count_if(seen.index.begin(), seen.index.end(),
                                      [id = id](const Entry& e) { return std::get<0>(e) == id; });
    EXPECT_EQ(numbers.size(), static_cast<size_t>(listed)) << "id " << id;
  }
}

void PatchFile(const std::string& path, uint64_t at, const void* bytes, size_t count) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
}

// The file position of a listed resource in the middle of the store.
RESINDEX MiddleEntry(const Store& s) {
  auto store = OpenStore(s, true);
  RESINDEX e;
  store->GetEntry(static_cast<int>(store->Index().size() / 2) + 7, e);
  return e;
}

TEST(OpenIndexTest, AClosedStoreOpensFromItsIndexWithEveryResultAsTheWalkGives) {
  TempDir dir;
  Store s = Build(dir.Path());
  for (bool readOnly : {true, false}) {
    Seen seen = OpenAndRead(s, readOnly);
    EXPECT_TRUE(seen.usedIndex) << readOnly;
    EXPECT_EQ(seen.contents, s.model);
    EXPECT_FALSE(seen.free.empty());
    EXPECT_EQ(seen, Walked(s));
  }
  // Opened for writing and closed without a change, the index stays as it was, and serves again.
  const std::string before = ReadFile(s.index);
  OpenAndRead(s, false);
  EXPECT_EQ(ReadFile(s.index), before);
  EXPECT_TRUE(OpenAndRead(s, true).usedIndex);
}

TEST(OpenIndexTest, ChangesDropTheIndexAtOnceAndTheCloseWritesItAgain) {
  TempDir dir;
  Store s = Build(dir.Path());
  struct Case {
    const char* name;
    std::function<void(CResFile&, StoreContents&)> change;
  };
  const Case cases[] = {
      {"a write",
       [](CResFile& st, StoreContents& m) {
         std::string data(77, 'w');
         ASSERT_EQ(st.WriteData(kId, 90001, data.data(), 77, 3), 0);
         m[{kId, 90001}] = data;
       }},
      {"a delete",
       [](CResFile& st, StoreContents& m) {
         ASSERT_EQ(st.DeleteResource(kId, 1, true), 0);
         m.erase({kId, 1});
       }},
      {"a compaction",
       [](CResFile& st, StoreContents&) {
         ASSERT_EQ(st.Compact(), 0);
         ASSERT_EQ(st.FreeList().size(), 0u);
       }},
      {"deleting every resource of an id",
       [](CResFile& st, StoreContents& m) {
         ASSERT_EQ(st.DeleteAllOfId(kOtherId), 0);
         for (auto it = m.begin(); it != m.end();)
           it = it->first.first == kOtherId ? m.erase(it) : ++it;
       }},
      {"emptying the store",
       [](CResFile& st, StoreContents& m) {
         ASSERT_EQ(st.RemoveAll(), 0);
         m.clear();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto store = OpenStore(s, false);
      ASSERT_TRUE(store->GetOpenReport().openIndexUsed);
      c.change(*store, s.model);
      EXPECT_FALSE(fs::exists(fs::symlink_status(s.index))) << "an index of the file as it was";
    }
    ASSERT_TRUE(fs::is_regular_file(s.index));
    Seen seen = OpenAndRead(s, true);
    EXPECT_TRUE(seen.usedIndex);
    EXPECT_EQ(seen.contents, s.model);
    EXPECT_EQ(seen, Walked(s));
  }
}

// A process killed after a change, before it closed the store: the index went before the
// change touched the file; and one brought back from a copy is still not taken.
TEST(OpenIndexTest, AProcessKilledAfterAChangeLeavesNoIndexToTake) {
  TempDir dir;
  Store s = Build(dir.Path());
  const std::string before = ReadFile(s.index);
  const pid_t pid = fork();
  if (pid == 0) {
    auto store = OpenStore(s, false);
    std::string data(40, 'k');
    store->WriteData(kId, 1, data.data(), 40, 9);
    store->DeleteResource(kId, 2, false);
    kill(getpid(), SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  s.model[{kId, 1}] = std::string(40, 'k');
  s.model.erase({kId, 2});
  EXPECT_FALSE(fs::exists(s.index));
  Seen seen = OpenAndRead(s, true);
  EXPECT_FALSE(seen.usedIndex);
  EXPECT_EQ(seen.contents, s.model);

  WriteFile(s.index, before);
  ExpectOpenWalks(s, true);
}

// The store written behind the index's back, right after it was closed (within one tick of a
// coarse file clock): the open must not take the index.
TEST(OpenIndexTest, AStoreChangedBehindTheIndexIsWalked) {
  struct Case {
    const char* name;
    std::function<void(const Store&)> alter;
  };
  const Case cases[] = {
      {"a resource renumbered in place (same length)",
       [](const Store& s) {
         RESINDEX e = MiddleEntry(s);
         uint32_t number = e.number + 100000;
         PatchFile(s.file, e.filePos + 4, &number, 4);
       }},
      {"the file replaced by one of the same length",
       [](const Store& s) {
         std::string bytes = ReadFile(s.file);
         RESINDEX e = MiddleEntry(s);
         bytes[e.filePos + 4] ^= 1;
         WriteFile(s.file + ".new", bytes);
         fs::rename(s.file + ".new", s.file);
       }},
      {"cut and grown back to its length, the last resource now free",
       [](const Store& s) {
         std::string bytes = ReadFile(s.file);
         auto store = OpenStore(s, true);
         RESINDEX last;
         ASSERT_EQ(store->GetEntry(static_cast<int>(store->Index().size()) - 1, last), 0);
         store.reset();
         fs::resize_file(s.file, last.filePos);
         std::string block = bytes.substr(last.filePos);
         block[16] = 1;  // the block's free field
         std::ofstream(s.file, std::ios::binary | std::ios::app).write(block.data(), block.size());
       }},
      {"touched back to its own modification time",
       [](const Store& s) { fs::last_write_time(s.file, fs::last_write_time(s.file)); }},
      {"touched",
       [](const Store& s) { fs::last_write_time(s.file, fs::file_time_type::clock::now()); }},
      {"a change left half done in its journal (the index brought back)",
       [](const Store& s) {
         const std::string kept = ReadFile(s.index);
         {
           auto store = OpenStore(s, false);
           // The change fails and so does putting it back: its record waits in the journal.
           platform::FaultInjector::Arm(platform::FaultPoint::kWrite, 2, true, EIO);
           std::string data(50, 'p');
           EXPECT_NE(store->WriteData(kId, 1, data.data(), 50, 1), 0);
           platform::FaultInjector::Disarm();
         }
         ASSERT_EQ(CResFile::InspectJournal(s.file), CResFile::JournalState::kPending);
         WriteFile(s.index, kept);
       }},
      {"a link for a journal",
       [](const Store& s) {
         WriteFile(s.file + ".elsewhere", std::string(64, '\0'));
         fs::create_symlink(s.file + ".elsewhere", s.file + "-journal");
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Store s = Build(dir.Path(), static_cast<uint32_t>(++n));
    c.alter(s);
    Seen seen = OpenAndRead(s, true);
    EXPECT_FALSE(seen.usedIndex);
    EXPECT_EQ(seen, Walked(s));
    EXPECT_TRUE(seen.readsByKey);
  }
}

// Rewrites the sums of an index whose body was changed, as only someone who means to forge it
// would.
void ResealIndex(const std::string& path) {
  namespace oi = res::detail::open_index;
  std::string bytes = ReadFile(path);
  auto* b = reinterpret_cast<unsigned char*>(bytes.data());
  oi::Header h;
  ASSERT_TRUE(oi::DecodeHeader(b, h));
  uint64_t sum = 0;
  for (size_t at = oi::kHeaderSize; at < bytes.size(); at += oi::kSumPiece)
    sum = res::detail::RangeSum(b + at, std::min(oi::kSumPiece, bytes.size() - at), sum);
  h.bodySum = sum;
  oi::EncodeHeader(h, b);
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(OpenIndexTest, ADamagedOrForgedIndexIsIgnored) {
  namespace oi = res::detail::open_index;
  const size_t records = oi::kHeaderSize + 280;  // where the resources begin
  struct Case {
    const char* name;
    std::function<void(const Store&)> damage;
  };
  auto flip = [](uint64_t at) {
    return [at](const Store& s) {
      std::string bytes = ReadFile(s.index);
      const uint64_t where = std::min<uint64_t>(at, bytes.size() - 1);
      char c = static_cast<char>(bytes[where] ^ 0x10);
      PatchFile(s.index, where, &c, 1);
    };
  };
  auto cut = [](int64_t keep) {  // negative: that many bytes fewer
    return [keep](const Store& s) {
      const uint64_t size = fs::file_size(s.index);
      fs::resize_file(s.index, keep >= 0 ? uint64_t(keep) : size - uint64_t(-keep));
    };
  };
  const Case cases[] = {
      {"magic", flip(3)},
      {"byte order", flip(20)},
      {"store length", flip(24)},
      {"store change time", flip(48)},
      {"key table layout", flip(64)},
      {"resource count", flip(72)},
      {"slot count", flip(80)},
      {"body checksum", flip(96)},
      {"header checksum", flip(121)},
      {"the store header's copy", flip(oi::kHeaderSize + 40)},
      {"the first resource", flip(records + 3)},
      {"a resource's size", flip(records + 20 * 700 + 12)},
      {"a slot", flip(records + 20 * kCount + 5)},
      {"the last byte", flip(UINT64_MAX)},
      {"emptied", cut(0)},
      {"cut inside its header", cut(100)},
      {"cut to its header", cut(oi::kHeaderSize)},
      {"one byte short", cut(-1)},
      {"one byte more",
       [](const Store& s) { std::ofstream(s.index, std::ios::binary | std::ios::app).put('\0'); }},
      {"forged: a resource's size, sums made right",
       [](const Store& s) {
         int32_t size;
         std::string bytes = ReadFile(s.index);
         std::memcpy(&size, bytes.data() + records + 20 * 900 + 12, 4);
         size += 1;
         PatchFile(s.index, records + 20 * 900 + 12, &size, 4);
         ResealIndex(s.index);
       }},
      {"forged: the last resource's number, sums made right",
       [](const Store& s) {
         auto store = OpenStore(s, true);
         const size_t count = store->Index().size();
         store.reset();
         uint32_t number = 12345678;
         PatchFile(s.index, records + 20 * (count - 1) + 8, &number, 4);
         ResealIndex(s.index);
       }},
      {"a link to a good copy",
       [](const Store& s) {
         fs::rename(s.index, s.index + ".good");
         fs::create_symlink(s.index + ".good", s.index);
       }},
      {"a second name (hard link)",
       [](const Store& s) { fs::create_hard_link(s.index, s.index + ".second"); }},
      {"a folder",
       [](const Store& s) {
         fs::remove(s.index);
         fs::create_directory(s.index);
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Store s = Build(dir.Path(), static_cast<uint32_t>(++n));
    c.damage(s);
    ExpectOpenWalks(s, true);
  }
}

TEST(OpenIndexTest, ALargeIndexReadStraightIntoTheListsOpensAsTheWalkAndEveryByteIsChecked) {
  // Past the reader's buffer (1 MiB): the resources and the key table's slots are read mostly
  // straight into the lists' memory, the free blocks between them through the buffer.
  namespace oi = res::detail::open_index;
  TempDir dir;
  Store s = Build(dir.Path(), 3, 150000);
  Seen seen = OpenAndRead(s, true);
  EXPECT_TRUE(seen.usedIndex);
  EXPECT_EQ(seen.contents, s.model);
  EXPECT_EQ(seen, Walked(s));

  oi::Header h;
  ASSERT_TRUE(
      oi::DecodeHeader(reinterpret_cast<const unsigned char*>(ReadFile(s.index).data()), h));
  const uint64_t resources = oi::kHeaderSize + 280;
  const uint64_t free = resources + oi::kResourceBytes * h.resourceCount;
  const uint64_t slots = free + oi::kResourceBytes * h.freeCount;
  const uint64_t end = fs::file_size(s.index);
  ASSERT_GT(free - resources, uint64_t{3} << 20 >> 1);
  ASSERT_GT(end - slots, uint64_t{1} << 20);
  ASSERT_GT(h.freeCount, 0u);
  // A byte changed in each part, at the parts' ends and in their middles.
  for (uint64_t at : {resources, resources + (free - resources) * 3 / 4 + 1, free - 1, free,
                      slots - 1, slots + 3, slots + (end - slots) * 3 / 4, end - 1}) {
    SCOPED_TRACE(at);
    std::string bytes = ReadFile(s.index);
    const char was = bytes[at];
    const char changed = static_cast<char>(was ^ 0x01);
    PatchFile(s.index, at, &changed, 1);
    EXPECT_FALSE(OpenStore(s, true)->GetOpenReport().openIndexUsed);
    PatchFile(s.index, at, &was, 1);
    EXPECT_TRUE(OpenStore(s, true)->GetOpenReport().openIndexUsed);
  }
}

// Resources renamed by ordinal: the resource at `first` takes the key the one at `second` has.
struct RenameCase {
  const char* name;
  std::vector<std::pair<int, int>> renames;
};

// Gives each resource `first` of the renames the key the resource `second` has, written into
// `path` (the store file or its index) at the place `at` gives for the renamed resource's entry
// and ordinal.
void Rename(const Store& s, const std::vector<std::pair<int, int>>& renames,
            const std::string& path, const std::function<uint64_t(const RESINDEX&, int)>& at) {
  std::map<int, RESINDEX> entries;
  {
    auto store = OpenStore(s, true);
    for (const auto& [to, from] : renames) {
      for (int ordinal : {to, from}) ASSERT_EQ(store->GetEntry(ordinal, entries[ordinal]), 0);
    }
  }
  for (const auto& [to, from] : renames) {
    const uint32_t key[2] = {entries[from].id, entries[from].number};
    PatchFile(path, at(entries[to], to), key, sizeof key);
  }
}

// A store file that lists a key more than once (blocks renamed behind the store's back) keeps
// the later positions as further ones in its key table: its index is taken, with every result
// as the walk gives it.
TEST(OpenIndexTest, AStoreListingAKeyMoreThanOnceOpensFromItsIndex) {
  const RenameCase cases[] = {
      {"one key twice", {{103, 100}}},
      {"one key three times", {{103, 100}, {106, 100}}},
      {"two keys twice", {{103, 100}, {206, 202}}},
  };
  int n = 0;
  for (const RenameCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Store s = Build(dir.Path(), static_cast<uint32_t>(++n));
    ASSERT_NO_FATAL_FAILURE(
        Rename(s, c.renames, s.file, [](const RESINDEX& e, int) { return e.filePos; }));
    // The store changed behind the index: this open walks, and its close writes a new index.
    EXPECT_FALSE(OpenAndRead(s, false).usedIndex);
    for (bool readOnly : {true, false}) {
      Seen seen = OpenAndRead(s, readOnly);
      EXPECT_TRUE(seen.usedIndex) << readOnly;
      EXPECT_EQ(seen, Walked(s));
      ExpectEachListedBlockEnumeratedOnce(seen);
    }
  }
}

// A forged index whose lists cover the file and whose sampled block headers are right, but
// whose keys are not the file's (resources given another's key where no block header is
// compared, so that the key table lists a key twice or under another resource's position) may
// be taken; nothing it says then leads outside the blocks: every resource read by position
// gives the bytes its block holds, the enumeration by id hands out each listed block once and
// ends, and a look-up by key gives a listed block or none.
TEST(OpenIndexTest, AForgedKeyTableNeverLeadsOutsideTheBlocks) {
  namespace oi = res::detail::open_index;
  const size_t records = oi::kHeaderSize + 280;
  // Resources far from those whose block headers the open compares with the file.
  constexpr int kAt = 100;
  const RenameCase cases[] = {
      {"a resource takes the key of the one before it", {{kAt + 1, kAt}}},
      {"a resource takes the key of the one after it", {{kAt, kAt + 1}}},
      {"two resources swap their keys", {{kAt, kAt + 1}, {kAt + 1, kAt}}},
      {"a resource takes the key of one far behind it", {{kAt + 2, 2}}},
  };
  int n = 0;
  for (const RenameCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Store s = Build(dir.Path(), static_cast<uint32_t>(++n));
    // The id and number of the renamed resource's record in the index.
    ASSERT_NO_FATAL_FAILURE(Rename(s, c.renames, s.index, [&](const RESINDEX&, int ordinal) {
      return records + 20 * uint64_t(ordinal) + 4;
    }));
    ResealIndex(s.index);
    const std::string file = ReadFile(s.file);
    for (bool readOnly : {true, false}) {
      SCOPED_TRACE(readOnly ? "read-only" : "for writing");
      Seen seen = OpenAndRead(s, readOnly);
      ASSERT_EQ(seen.error, 0);
      ExpectEachListedBlockEnumeratedOnce(seen);
      auto store = OpenStore(s, readOnly);
      for (int i = 0; i < static_cast<int>(store->Index().size()); ++i) {
        RESINDEX e;
        ASSERT_EQ(store->GetEntry(i, e), 0);
        std::string got(static_cast<size_t>(e.size), '\0');
        ASSERT_EQ(store->ReadDataAt(i, got.data(), e.size), 0) << "ordinal " << i;
        EXPECT_EQ(got, file.substr(e.filePos + res::format::kBlockHeaderSize, got.size()))
            << "ordinal " << i;
      }
    }
  }
}

// An index that cannot be written is left out: the store closes as ever, and what lies at the
// index's path (a link, a folder, a FIFO) is neither followed nor replaced.
TEST(OpenIndexTest, WhatLiesAtTheIndexPathIsNeverFollowedOrReplaced) {
  struct Case {
    const char* name;
    std::function<void(const Store&)> plant;
    std::function<bool(const Store&)> intact;
  };
  const Case cases[] = {
      {"a link to another file",
       [](const Store& s) {
         WriteFile(s.file + ".target", "not an index");
         fs::remove(s.index);
         fs::create_symlink(s.file + ".target", s.index);
       },
       [](const Store& s) {
         return fs::is_symlink(s.index) && ReadFile(s.file + ".target") == "not an index";
       }},
      {"a dangling link",
       [](const Store& s) {
         fs::remove(s.index);
         fs::create_symlink(s.file + ".nowhere", s.index);
       },
       [](const Store& s) { return fs::is_symlink(s.index) && !fs::exists(s.file + ".nowhere"); }},
      {"a folder",
       [](const Store& s) {
         fs::remove(s.index);
         fs::create_directory(s.index);
       },
       [](const Store& s) { return fs::is_directory(fs::symlink_status(s.index)); }},
      {"a FIFO",
       [](const Store& s) {
         fs::remove(s.index);
         mkfifo(s.index.c_str(), 0600);
       },
       [](const Store& s) { return fs::is_fifo(fs::symlink_status(s.index)); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Store s = Build(dir.Path(), static_cast<uint32_t>(++n));
    c.plant(s);
    {
      auto store = OpenStore(s, false);
      std::string data(10, 'x');
      ASSERT_EQ(store->WriteData(kId, 80000, data.data(), 10, 1), 0);
      s.model[{kId, 80000}] = data;
      EXPECT_EQ(store->Close(), 0);
    }
    EXPECT_TRUE(c.intact(s));
    Seen seen = OpenAndRead(s, true);
    EXPECT_FALSE(seen.usedIndex);
    EXPECT_EQ(seen.contents, s.model);
    for (const fs::directory_entry& e : fs::directory_iterator(dir.Path()))
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

// The index takes the store's permission bits, whatever the umask of whoever writes it.
TEST(OpenIndexTest, TheIndexHasTheStoresPermissions) {
  struct Case {
    mode_t storeMode;
    mode_t umask;
  };
  for (const Case& c : {Case{0600, 022}, Case{0640, 077}, Case{0664, 077}, Case{0644, 0}}) {
    SCOPED_TRACE(testing::Message() << std::oct << c.storeMode << " umask " << c.umask);
    TempDir dir;
    Store s = Build(dir.Path());
    fs::remove(s.index);
    ASSERT_EQ(chmod(s.file.c_str(), c.storeMode), 0);
    const mode_t old = umask(c.umask);
    OpenAndRead(s, false);  // no index to take: the close writes one
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(s.index.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.storeMode);
    EXPECT_TRUE(OpenAndRead(s, true).usedIndex);
  }
}

// Another user who may write a shared store writes the index under their own name with the
// store's bits (never more readable, whatever their umask); the store's owner does not take an
// index that is neither theirs nor the store owner's, and walks.
TEST(OpenIndexTest, AnotherUsersIndexIsNotTaken) {
  if (geteuid() != 0) GTEST_SKIP() << "a second user needs root to start it";
  TempDir dir;
  chmod(dir.Path().c_str(), 0777);
  Store s = Build(dir.Path());
  fs::remove(s.index);
  chmod(s.file.c_str(), 0666);
  const int code = testing_support::RunAsOrdinaryUser([&s] {
    umask(077);
    auto store = OpenStore(s, false);
    std::string data(5, 'u');
    return store->GetError() == 0 && store->WriteData(kId, 70000, data.data(), 5, 1) == 0 &&
                   store->Close() == 0
               ? 0
               : 1;
  });
  ASSERT_EQ(code, 0);
  s.model[{kId, 70000}] = std::string(5, 'u');
  struct stat st;
  ASSERT_EQ(stat(s.index.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, testing_support::kOrdinaryUser);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  Seen seen = OpenAndRead(s, true);
  EXPECT_FALSE(seen.usedIndex);
  EXPECT_EQ(seen.contents, s.model);
}

// A file whose walk stops at a damaged block lists only the blocks before it: no index of
// that is written, and the next open walks again and stops at the same place.
TEST(OpenIndexTest, AStoreWhoseOpenStoppedShortWritesNoIndex) {
  TempDir dir;
  Store s = Build(dir.Path());
  fs::remove(s.index);
  const RESINDEX e = MiddleEntry(s);
  const uint32_t badHeaderSize = 7;
  PatchFile(s.file, e.filePos + 8, &badHeaderSize, 4);
  {
    auto store = OpenStore(s, false);
    ASSERT_EQ(store->GetError(), res::kResFileError);
  }
  EXPECT_FALSE(fs::exists(s.index));
  auto store = OpenStore(s, true);
  EXPECT_EQ(store->GetError(), res::kResFileError);
  EXPECT_FALSE(store->GetOpenReport().openIndexUsed);
}

TEST(OpenIndexTest, SmallTemporaryAndReadOnlyStoresLeaveNoIndex) {
  TempDir dir;
  Store s = PathsIn(dir.Path());
  {
    // Below the default minimum of blocks.
    CResFile store(s.base.c_str(), true, nullptr, true, false, false);
    std::string data(10, 's');
    ASSERT_EQ(store.WriteData(kId, 1, data.data(), 10, 1), 0);
  }
  EXPECT_FALSE(fs::exists(s.index));
  // A store that shrank below the minimum loses the index it had.
  fs::create_directory(dir.File("big"));
  Store big = Build(dir.File("big"), 9);
  {
    CResFile store(big.base.c_str(), false, nullptr, true, false, false);
    store.SetSyncWrites(false);
    ASSERT_EQ(store.DeleteAllOfId(kId), 0);
    ASSERT_EQ(store.Compact(), 0);
  }
  EXPECT_FALSE(fs::exists(big.index));
  fs::remove(big.file);
  // A store opened read-only writes none.
  Store r = Build(dir.Path());
  fs::remove(r.index);
  OpenAndRead(r, true);
  EXPECT_FALSE(fs::exists(r.index));
  // A store deleted as it closes takes its index with it.
  OpenAndRead(r, false);
  ASSERT_TRUE(fs::exists(r.index));
  {
    auto store = OpenStore(r, false);
    store->SetDeleteOnClose(true);
  }
  EXPECT_FALSE(fs::exists(r.file));
  EXPECT_FALSE(fs::exists(r.index));
}

}  // namespace
