// The binary store against SQLite and LMDB with resources of real sizes: the sizes of the files
// under /usr/share/doc on this machine (1 byte to 1 MiB), at 10,000 and 100,000 resources, and
// 1,000,000 resources of 256 bytes (a million files of real sizes, 15 KB on average, would be
// far past the format's 2 GiB). All run without syncs (ours: SetSyncWrites(false); SQLite:
// synchronous=OFF, its default journal; LMDB: MDB_NOSYNC), one change per transaction. Each
// row is one whole run, reported as counters:
//   write_us      per resource, filling the store
//   read_key_us   per read by key, at random
//   first_read_at_ms  the first read by position, which makes the counting tree (ours only)
//   read_at_us    per read by position (ReadDataAt), at random, after the first (ours only)
//   close_ms      closing the store after it was filled
//   open_ms       opening the store until its first read (warm cache; ours: a walk over
//                 every block header)
//   open_faults   page faults of that open that needed no disk read: the system handing out
//                 fresh pages
//   heap_B_res    heap held by the open store, per resource (ours only)
//   heap_churned_B_res  the same, opened again after the churn rounds (free blocks too)
//   churnN_us     per operation in churn round N (rewrite 20 % at new sizes, delete 10 %,
//                 add 10 %), rounds 1 to 5
//   spaceN        file length / live data bytes after churn round N (1, 5, 10, 20)
//   failed_writes writes refused (a store at the format's largest file)
// and StoreReadByKey/ours: a read by key alone (size, then data) at random in a store of
// 256-byte resources at 10,000, 100,000 and 1,000,000 resources, timed per read.
// Takes minutes: `make bench-store-scale`, never part of `make test` or `make bench`.
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "bench/bench_folder.h"
#include "bench/heap.h"
#include "platform/process_stats.h"
#include "resfile/res_file.h"

namespace {

constexpr uint32_t kId = MakeResId("REAL");
// Churn rounds: 20, or CTLK470_REAL_ROUNDS (a quicker look).
int Rounds() {
  const char* chosen = std::getenv("CTLK470_REAL_ROUNDS");
  int rounds = chosen ? std::atoi(chosen) : 0;
  return rounds > 0 ? rounds : 20;
}
constexpr int kTimedRounds = 5;
constexpr int kSampleReads = 20000;
constexpr int64_t kMaxSize = 1 << 20;

std::string Folder() {
  static const std::string folder = bench::MakeBenchFolder("ctlk470-real-");
  return folder;
}

// The sizes of the regular files under /usr/share/doc up to 1 MiB; when the machine has
// (almost) none, sizes spread evenly on a log scale over the same range.
const std::vector<int32_t>& RealSizes() {
  static const std::vector<int32_t> sizes = [] {
    std::vector<int32_t> found;
    std::error_code ec;
    namespace fs = std::filesystem;
    for (fs::recursive_directory_iterator
             it("/usr/share/doc", fs::directory_options::skip_permission_denied, ec),
         end;
         it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code sizeError;
      if (!it->is_regular_file(sizeError) || it->is_symlink(sizeError)) continue;
      uintmax_t size = it->file_size(sizeError);
      if (!sizeError && size > 0 && size <= static_cast<uintmax_t>(kMaxSize))
        found.push_back(static_cast<int32_t>(size));
    }
    if (found.size() < 100) {
      found.clear();
      for (int i = 0; i < 1000; ++i)
        found.push_back(static_cast<int32_t>(std::exp(std::log(double(kMaxSize)) * i / 999.0)));
    }
    return found;
  }();
  return sizes;
}

// What a run draws its sizes from: the real ones, or a fixed size.
struct SizeSource {
  int32_t fixed = 0;  // 0: real sizes
  int32_t Draw(std::mt19937& random) const {
    if (fixed) return fixed;
    const std::vector<int32_t>& sizes = RealSizes();
    return sizes[random() % sizes.size()];
  }
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

uint64_t FileLength(const std::string& path) {
  std::error_code ec;
  uintmax_t length = std::filesystem::file_size(path, ec);
  return ec ? 0 : length;
}

// The store under test, behind one face.
class Store {
 public:
  virtual ~Store() = default;
  virtual bool Write(uint32_t number, const char* data, int32_t size) = 0;
  virtual bool Delete(uint32_t number) = 0;
  virtual bool Read(uint32_t number, std::vector<char>& buffer) = 0;
  virtual bool ReadAt(int ordinal, std::vector<char>& buffer) = 0;  // false: not offered
  virtual void Close() = 0;
  // Opens the closed store again and reads one resource.
  virtual bool Reopen(uint32_t number, std::vector<char>& buffer) = 0;
  virtual std::string Path() const = 0;
};

class Ours : public Store {
 public:
  explicit Ours(std::string base) : m_base(std::move(base)) {
    m_store = std::make_unique<CResFile>(m_base.c_str(), true, nullptr, true, false, false);
    m_store->SetSyncWrites(false);
  }
  bool Write(uint32_t number, const char* data, int32_t size) override {
    return m_store->WriteData(kId, number, data, size, 1) == 0;
  }
  bool Delete(uint32_t number) override { return m_store->DeleteResource(kId, number, true) == 0; }
  bool Read(uint32_t number, std::vector<char>& buffer) override {
    int32_t size = 0;
    if (m_store->GetDataSize(kId, number, size) != 0) return false;
    buffer.resize(static_cast<size_t>(size));
    return m_store->ReadData(kId, number, buffer.data(), size) == 0;
  }
  bool ReadAt(int ordinal, std::vector<char>& buffer) override {
    int32_t size = 0;
    if (m_store->GetDataSizeAt(ordinal, size) != 0) return false;
    buffer.resize(static_cast<size_t>(size));
    return m_store->ReadDataAt(ordinal, buffer.data(), size) == 0;
  }
  void Close() override { m_store.reset(); }
  bool Reopen(uint32_t number, std::vector<char>& buffer) override {
    m_store = std::make_unique<CResFile>(m_base.c_str(), false, nullptr, true, false, false);
    m_store->SetSyncWrites(false);
    return m_store->GetError() == 0 && Read(number, buffer);
  }
  std::string Path() const override { return m_store ? m_store->GetPath() : m_path; }
  void RememberPath() { m_path = m_store->GetPath(); }

 private:
  std::string m_base;
  std::string m_path;
  std::unique_ptr<CResFile> m_store;
};

class Sqlite : public Store {
 public:
  explicit Sqlite(std::string path) : m_path(std::move(path)) {
    unlink(m_path.c_str());
    Open();
  }
  ~Sqlite() override { Close(); }
  bool Write(uint32_t number, const char* data, int32_t size) override {
    sqlite3_bind_int64(m_put, 1, kId);
    sqlite3_bind_int64(m_put, 2, number);
    sqlite3_bind_blob(m_put, 3, data, size, SQLITE_STATIC);
    bool ok = sqlite3_step(m_put) == SQLITE_DONE;
    sqlite3_reset(m_put);
    return ok;
  }
  bool Delete(uint32_t number) override {
    sqlite3_bind_int64(m_del, 1, kId);
    sqlite3_bind_int64(m_del, 2, number);
    bool ok = sqlite3_step(m_del) == SQLITE_DONE;
    sqlite3_reset(m_del);
    return ok;
  }
  bool Read(uint32_t number, std::vector<char>& buffer) override {
    sqlite3_bind_int64(m_get, 1, kId);
    sqlite3_bind_int64(m_get, 2, number);
    bool ok = sqlite3_step(m_get) == SQLITE_ROW;
    if (ok) {
      const void* blob = sqlite3_column_blob(m_get, 0);
      int bytes = sqlite3_column_bytes(m_get, 0);
      buffer.assign(static_cast<const char*>(blob), static_cast<const char*>(blob) + bytes);
    }
    sqlite3_reset(m_get);
    return ok;
  }
  bool ReadAt(int, std::vector<char>&) override { return false; }
  void Close() override {
    if (!m_db) return;
    sqlite3_finalize(m_put);
    sqlite3_finalize(m_del);
    sqlite3_finalize(m_get);
    sqlite3_close(m_db);
    m_db = nullptr;
  }
  bool Reopen(uint32_t number, std::vector<char>& buffer) override {
    Open();
    return Read(number, buffer);
  }
  std::string Path() const override { return m_path; }

 private:
  void Open() {
    sqlite3_open(m_path.c_str(), &m_db);
    sqlite3_exec(m_db,
                 "PRAGMA synchronous=OFF; CREATE TABLE IF NOT EXISTS r(id INTEGER, number "
                 "INTEGER, version INTEGER, data BLOB, PRIMARY KEY(id, number))",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(m_db, "INSERT OR REPLACE INTO r VALUES(?, ?, 1, ?)", -1, &m_put, nullptr);
    sqlite3_prepare_v2(m_db, "DELETE FROM r WHERE id = ? AND number = ?", -1, &m_del, nullptr);
    sqlite3_prepare_v2(m_db, "SELECT data FROM r WHERE id = ? AND number = ?", -1, &m_get, nullptr);
  }
  std::string m_path;
  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_put = nullptr;
  sqlite3_stmt* m_del = nullptr;
  sqlite3_stmt* m_get = nullptr;
};

class Lmdb : public Store {
 public:
  explicit Lmdb(std::string path) : m_path(std::move(path)) {
    unlink(m_path.c_str());
    unlink((m_path + "-lock").c_str());
    Open();
  }
  ~Lmdb() override {
    Close();
    unlink((m_path + "-lock").c_str());
  }
  bool Write(uint32_t number, const char* data, int32_t size) override {
    MDB_txn* txn = nullptr;
    if (mdb_txn_begin(m_env, nullptr, 0, &txn) != 0) return false;
    unsigned char bytes[8];
    MDB_val key = Key(number, bytes);
    MDB_val value{static_cast<size_t>(size), const_cast<char*>(data)};
    if (mdb_put(txn, m_dbi, &key, &value, 0) != 0) {
      mdb_txn_abort(txn);
      return false;
    }
    return mdb_txn_commit(txn) == 0;
  }
  bool Delete(uint32_t number) override {
    MDB_txn* txn = nullptr;
    if (mdb_txn_begin(m_env, nullptr, 0, &txn) != 0) return false;
    unsigned char bytes[8];
    MDB_val key = Key(number, bytes);
    if (mdb_del(txn, m_dbi, &key, nullptr) != 0) {
      mdb_txn_abort(txn);
      return false;
    }
    return mdb_txn_commit(txn) == 0;
  }
  bool Read(uint32_t number, std::vector<char>& buffer) override {
    MDB_txn* txn = nullptr;
    if (mdb_txn_begin(m_env, nullptr, MDB_RDONLY, &txn) != 0) return false;
    unsigned char bytes[8];
    MDB_val key = Key(number, bytes);
    MDB_val value;
    bool ok = mdb_get(txn, m_dbi, &key, &value) == 0;
    if (ok) {
      const char* at = static_cast<const char*>(value.mv_data);
      buffer.assign(at, at + value.mv_size);
    }
    mdb_txn_abort(txn);
    return ok;
  }
  bool ReadAt(int, std::vector<char>&) override { return false; }
  void Close() override {
    if (!m_env) return;
    mdb_env_close(m_env);
    m_env = nullptr;
  }
  bool Reopen(uint32_t number, std::vector<char>& buffer) override {
    Open();
    return m_env && Read(number, buffer);
  }
  std::string Path() const override { return m_path; }

 private:
  // The id and the number, big-endian: the keys sort as (id, number).
  static MDB_val Key(uint32_t number, unsigned char* bytes) {
    const uint32_t parts[2] = {kId, number};
    for (int i = 0; i < 8; ++i)
      bytes[i] = static_cast<unsigned char>(parts[i / 4] >> (24 - 8 * (i % 4)));
    return MDB_val{8, bytes};
  }
  void Open() {
    if (mdb_env_create(&m_env) != 0) return;
    // Room for the 2 GiB our format allows and for LMDB's own growth under churn.
    mdb_env_set_mapsize(m_env, size_t{16} << 30);
    MDB_txn* txn = nullptr;
    if (mdb_env_open(m_env, m_path.c_str(), MDB_NOSUBDIR | MDB_NOSYNC, 0644) != 0 ||
        mdb_txn_begin(m_env, nullptr, 0, &txn) != 0) {
      mdb_env_close(m_env);
      m_env = nullptr;
      return;
    }
    mdb_dbi_open(txn, nullptr, 0, &m_dbi);
    mdb_txn_commit(txn);
  }
  std::string m_path;
  MDB_env* m_env = nullptr;
  MDB_dbi m_dbi = 0;
};

// One whole run against one store: fill, reads, open, churn rounds; counters as listed above.
void Run(benchmark::State& state, Store& store, int count, SizeSource sizes, bool ours) {
  std::mt19937 random(11);
  std::vector<char> data(static_cast<size_t>(kMaxSize), 'd');
  std::vector<char> buffer;
  // The live resources and their sizes, by number; live[i] is a number in use.
  std::vector<int32_t> sizeOf;
  std::vector<uint32_t> live;
  std::vector<size_t> slot;  // number -> its place in live
  uint64_t liveBytes = 0;
  int failures = 0;
  auto put = [&](uint32_t number, int32_t size) {
    if (number >= sizeOf.size()) {
      sizeOf.resize(number + 1, -1);
      slot.resize(number + 1, 0);
    }
    // A write the store refuses (a file at the format's largest) is counted, and the
    // resource is as it was.
    if (!store.Write(number, data.data(), size)) {
      ++failures;
      return;
    }
    if (sizeOf[number] < 0) {
      slot[number] = live.size();
      live.push_back(number);
    } else {
      liveBytes -= static_cast<uint64_t>(sizeOf[number]);
    }
    sizeOf[number] = size;
    liveBytes += static_cast<uint64_t>(size);
  };
  auto erase = [&](uint32_t number) {
    if (!store.Delete(number)) state.SkipWithError("delete failed");
    liveBytes -= static_cast<uint64_t>(sizeOf[number]);
    sizeOf[number] = -1;
    size_t at = slot[number];
    live[at] = live.back();
    slot[live[at]] = at;
    live.pop_back();
  };

  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) put(static_cast<uint32_t>(i), sizes.Draw(random));
  state.counters["write_us"] = Seconds(start) * 1e6 / count;
  if (live.empty()) {
    state.SkipWithError("nothing written");
    return;
  }

  start = std::chrono::steady_clock::now();
  for (int i = 0; i < kSampleReads; ++i) {
    if (!store.Read(live[random() % live.size()], buffer)) state.SkipWithError("read failed");
  }
  state.counters["read_key_us"] = Seconds(start) * 1e6 / kSampleReads;
  if (ours) {
    // The first read by position makes the counting tree of positions: timed on its own.
    start = std::chrono::steady_clock::now();
    if (!store.ReadAt(static_cast<int>(live.size() / 2), buffer))
      state.SkipWithError("read failed");
    state.counters["first_read_at_ms"] = Seconds(start) * 1e3;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kSampleReads; ++i) {
      if (!store.ReadAt(static_cast<int>(random() % live.size()), buffer))
        state.SkipWithError("read failed");
    }
    state.counters["read_at_us"] = Seconds(start) * 1e6 / kSampleReads;
  }

  const std::string path = store.Path();
  start = std::chrono::steady_clock::now();
  store.Close();
  state.counters["close_ms"] = Seconds(start) * 1e3;
  const int64_t heapBefore = bench::HeapBytesInUse();
  const int64_t faultsBefore = platform::MinorPageFaults();
  start = std::chrono::steady_clock::now();
  if (!store.Reopen(live[0], buffer)) state.SkipWithError("reopen failed");
  state.counters["open_ms"] = Seconds(start) * 1e3;
  state.counters["open_faults"] = static_cast<double>(platform::MinorPageFaults() - faultsBefore);
  if (ours) {
    state.counters["heap_B_res"] =
        double(bench::HeapBytesInUse() - heapBefore) / static_cast<double>(live.size());
  }

  uint32_t nextNumber = static_cast<uint32_t>(count);
  const int rounds = Rounds();
  for (int round = 1; round <= rounds; ++round) {
    const int n = static_cast<int>(live.size());
    // 20 % rewritten, 10 % deleted, 10 % added, mixed.
    std::vector<int> kinds;
    kinds.insert(kinds.end(), n / 5, 0);
    kinds.insert(kinds.end(), n / 10, 1);
    kinds.insert(kinds.end(), n / 10, 2);
    std::shuffle(kinds.begin(), kinds.end(), random);
    start = std::chrono::steady_clock::now();
    for (int kind : kinds) {
      if (kind == 0) put(live[random() % live.size()], sizes.Draw(random));
      else if (kind == 1) erase(live[random() % live.size()]);
      else put(nextNumber++, sizes.Draw(random));
    }
    if (round <= kTimedRounds) {
      state.counters["churn" + std::to_string(round) + "_us"] =
          Seconds(start) * 1e6 / static_cast<double>(kinds.size());
    }
    if (round == 1 || round == 5 || round == 10 || round == 20) {
      state.counters["space" + std::to_string(round)] =
          double(FileLength(path)) / static_cast<double>(liveBytes);
    }
  }
  state.counters["failed_writes"] = failures;
  if (ours) {
    store.Close();
    const int64_t heapChurned = bench::HeapBytesInUse();
    if (!store.Reopen(live[0], buffer)) state.SkipWithError("reopen failed");
    state.counters["heap_churned_B_res"] =
        double(bench::HeapBytesInUse() - heapChurned) / static_cast<double>(live.size());
  }
  store.Close();
  unlink(path.c_str());
}

void RealOurs(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const SizeSource sizes{static_cast<int32_t>(state.range(1))};
  for (auto _ : state) {
    Ours store(Folder() + "real" + std::to_string(count));
    store.RememberPath();
    Run(state, store, count, sizes, true);
  }
}

void RealSqlite(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const SizeSource sizes{static_cast<int32_t>(state.range(1))};
  for (auto _ : state) {
    Sqlite store(Folder() + "real" + std::to_string(count) + ".sqlite");
    Run(state, store, count, sizes, false);
  }
}

void RealLmdb(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const SizeSource sizes{static_cast<int32_t>(state.range(1))};
  for (auto _ : state) {
    Lmdb store(Folder() + "real" + std::to_string(count) + ".lmdb");
    Run(state, store, count, sizes, false);
  }
}

// Arguments: resources, fixed size (0: real sizes).
void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({10000, 0})->Args({100000, 0})->Args({1000000, 256});
  b->ArgNames({"resources", "fixed"})->Unit(benchmark::kSecond)->Iterations(1);
}

// Reads by key alone, at random, the size and then the data as Ours::Read does, in a store of
// count resources of 256 bytes (made once per count): what a read by
// key costs at 10,000, 100,000 and 1,000,000 resources without the copy of large data.
void ReadByKey(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  // The stores made so far (the function runs several times per count), removed at exit.
  struct Made {
    std::vector<int> counts;
    std::vector<std::string> paths;
    ~Made() {
      for (const std::string& path : paths) unlink(path.c_str());
    }
  };
  static Made made;
  const std::string base = Folder() + "bykey" + std::to_string(count);
  std::vector<char> data(256, 'k');
  if (std::find(made.counts.begin(), made.counts.end(), count) == made.counts.end()) {
    Ours store(base);
    for (int i = 0; i < count; ++i) store.Write(static_cast<uint32_t>(i), data.data(), 256);
    made.counts.push_back(count);
    made.paths.push_back(store.Path());
  }
  CResFile store(base.c_str(), false, nullptr, true, false, true);
  std::mt19937 random(5);
  for (auto _ : state) {
    const uint32_t number = random() % static_cast<uint32_t>(count);
    int32_t size = 0;
    if (store.GetDataSize(kId, number, size) != 0 ||
        store.ReadData(kId, number, data.data(), size) != 0)
      state.SkipWithError("read failed");
  }
}

}  // namespace

BENCHMARK(ReadByKey)
    ->Name("StoreReadByKey/ours")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->ArgName("resources")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(RealOurs)->Name("StoreRealSizes/ours")->Apply(Sizes);
BENCHMARK(RealSqlite)->Name("StoreRealSizes/sqlite")->Apply(Sizes);
BENCHMARK(RealLmdb)->Name("StoreRealSizes/lmdb")->Apply(Sizes);
BENCHMARK_MAIN();
