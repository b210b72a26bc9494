// The binary resource store against SQLite: 10,000 resources of 1 KiB written, read back by
// id and number in random order, and a store opened and read whole.
//
// Writes are measured twice. Without syncing (the store's SetSyncWrites(false); SQLite with
// journal and sync off, in one transaction and in autocommit mode) they show what the store's
// own work costs, against the floor of one pwrite of a 32-byte header and the data per
// resource. Durable ("durable/"), each resource is one change that is on the disk when it
// returns: the store with its rollback journal and its syncs per change, SQLite with
// synchronous=FULL and one resource per transaction in its default rollback-journal mode
// ("sqlite-full") and in WAL mode ("sqlite-wal", one sync per commit), and the floor of a
// pwrite and an fsync per resource; as new resources appended, as rewrites of the same size
// and as deletes, which the store journals. SQLite's reads and opens use its default journal
// mode and synchronous=FULL too.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_folder.h"
#include "resfile/res_file.h"

namespace {

constexpr int kCount = 10000;
constexpr int kSize = 1024;
constexpr uint32_t kId = MakeResId("DATA");

const std::string& Payload() {
  static const std::string data = [] {
    std::string d(kSize, '\0');
    for (int i = 0; i < kSize; ++i) d[static_cast<size_t>(i)] = static_cast<char>(i * 7 + 3);
    return d;
  }();
  return data;
}

const std::vector<uint32_t>& RandomOrder() {
  static const std::vector<uint32_t> order = [] {
    std::vector<uint32_t> o(kCount);
    std::iota(o.begin(), o.end(), 0u);
    std::shuffle(o.begin(), o.end(), std::mt19937(470));
    return o;
  }();
  return order;
}

std::string Folder() {
  static const std::string folder = bench::MakeBenchFolder("ctlk470-bench-");
  return folder;
}

// Every write benchmark starts from the same page cache: its file gone and no dirty pages left
// by the benchmarks before it (whose writeback would otherwise land on whichever runs next).
void StartClean(const std::string& path) {
  unlink(path.c_str());
  sync();
}

// --- ours ------------------------------------------------------------------------------------

std::string OursBase() { return Folder() + "store"; }

void WriteOurs(const std::string& base, int count = kCount, bool sync = false) {
  CResFile store(base.c_str(), true, nullptr, true, false, false);
  store.SetSyncWrites(sync);
  for (int i = 0; i < count; ++i) {
    store.WriteData(kId, static_cast<uint32_t>(i), Payload().data(), kSize, 1);
  }
}

// Rewrites every resource of a store of count resources with bytes of the same size.
void RewriteOurs(const std::string& base, int count, bool sync, benchmark::State& state) {
  CResFile store(base.c_str(), false, nullptr, true, false, false);
  store.SetSyncWrites(sync);
  std::string other = Payload();
  other[0] ^= 1;
  for (int i = 0; i < count; ++i) {
    if (store.WriteData(kId, static_cast<uint32_t>(i), other.data(), kSize, 2) != 0) {
      state.SkipWithError("rewrite failed");
    }
  }
}

void StoreWriteOurs(benchmark::State& state) {
  StartClean(OursBase() + "-w");
  for (auto _ : state) WriteOurs(OursBase() + "-w");
  state.SetItemsProcessed(state.iterations() * kCount);
}

void StoreRewriteOurs(benchmark::State& state) {
  WriteOurs(OursBase() + "-r");
  sync();
  for (auto _ : state) RewriteOurs(OursBase() + "-r", kCount, false, state);
  state.SetItemsProcessed(state.iterations() * kCount);
}

void StoreReadOurs(benchmark::State& state) {
  WriteOurs(OursBase());
  CResFile store(OursBase().c_str(), false, nullptr, true, false, true);
  std::string buffer(kSize, '\0');
  for (auto _ : state) {
    for (uint32_t n : RandomOrder()) {
      if (store.ReadData(kId, n, buffer.data(), kSize) != 0) state.SkipWithError("read failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

void StoreOpenOurs(benchmark::State& state) {
  WriteOurs(OursBase());
  std::string buffer(kSize, '\0');
  for (auto _ : state) {
    CResFile store(OursBase().c_str(), false, nullptr, true, false, true);
    int ordinal = 0;
    for (const RESINDEX& entry : store.Index()) {
      if (store.ReadDataAt(ordinal++, buffer.data(), entry.size) != 0) {
        state.SkipWithError("read failed");
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

// --- SQLite ----------------------------------------------------------------------------------

std::string SqlitePath() { return Folder() + "store.sqlite"; }

// How SQLite runs: journal and sync off; or durable, synchronous=FULL in its default
// rollback-journal mode or in WAL mode.
enum class SqliteMode { kFast, kFull, kWal };

sqlite3* OpenSqlite(const std::string& path, SqliteMode mode = SqliteMode::kFast) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  const char* pragmas =
      mode == SqliteMode::kFull  ? "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"
      : mode == SqliteMode::kWal ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                                 : "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;";
  sqlite3_exec(db, pragmas, nullptr, nullptr, nullptr);
  return db;
}

// Removes a database and the files SQLite keeps beside it.
void RemoveSqlite(const std::string& path) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) unlink((path + suffix).c_str());
}

void WriteSqlite(const std::string& path, bool oneTransaction = true, int count = kCount,
                 SqliteMode mode = SqliteMode::kFast, int version = 1) {
  if (version == 1) RemoveSqlite(path);
  sqlite3* db = OpenSqlite(path, mode);
  sqlite3_exec(db,
               "CREATE TABLE r(id INTEGER, number INTEGER, version INTEGER, data BLOB, "
               "PRIMARY KEY(id, number));",
               nullptr, nullptr, nullptr);
  if (oneTransaction) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO r VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
  std::string payload = Payload();
  if (version != 1) payload[0] ^= 1;
  for (int i = 0; i < count; ++i) {
    sqlite3_bind_int64(insert, 1, kId);
    sqlite3_bind_int64(insert, 2, i);
    sqlite3_bind_int(insert, 3, version);
    sqlite3_bind_blob(insert, 4, payload.data(), kSize, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  if (oneTransaction) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

void StoreWriteSqlite(benchmark::State& state) {
  StartClean(SqlitePath() + "-w");
  for (auto _ : state) WriteSqlite(SqlitePath() + "-w");
  state.SetItemsProcessed(state.iterations() * kCount);
}

void StoreWriteSqliteAutocommit(benchmark::State& state) {
  StartClean(SqlitePath() + "-a");
  for (auto _ : state) WriteSqlite(SqlitePath() + "-a", false);
  state.SetItemsProcessed(state.iterations() * kCount);
}

// --- the floor -------------------------------------------------------------------------------

// The same bytes as the store's appends of count resources, each one pwrite (and an fsync when
// durable): what a store cannot beat.
void WriteFloor(benchmark::State& state, const std::string& path, int count, bool durable) {
  StartClean(path);
  std::vector<char> block(32 + kSize, '\0');
  std::memcpy(block.data() + 32, Payload().data(), kSize);
  for (auto _ : state) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    off_t at = 280;
    for (int i = 0; i < count; ++i) {
      uint32_t number = static_cast<uint32_t>(i);
      std::memcpy(block.data() + 4, &number, 4);
      if (pwrite(fd, block.data(), block.size(), at) != static_cast<ssize_t>(block.size()) ||
          (durable && fsync(fd) != 0)) {
        state.SkipWithError("write failed");
      }
      at += static_cast<off_t>(block.size());
    }
    close(fd);
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void StoreWriteFloor(benchmark::State& state) {
  WriteFloor(state, Folder() + "floor", kCount, false);
}

// --- durable writes ----------------------------------------------------------------------------

constexpr int kDurableCount = 200;

void DurableWriteOurs(benchmark::State& state) {
  StartClean(OursBase() + "-d.ZRF");
  for (auto _ : state) WriteOurs(OursBase() + "-d", kDurableCount, true);
  state.SetItemsProcessed(state.iterations() * kDurableCount);
}

void DurableRewriteOurs(benchmark::State& state) {
  WriteOurs(OursBase() + "-dr", kDurableCount, true);
  for (auto _ : state) RewriteOurs(OursBase() + "-dr", kDurableCount, true, state);
  state.SetItemsProcessed(state.iterations() * kDurableCount);
}

// Deletes every resource of a store of kDurableCount resources, each a durable change; the
// store is made (without syncs, then synced) before each round, untimed.
void DurableDeleteOurs(benchmark::State& state) {
  const std::string base = OursBase() + "-dd";
  for (auto _ : state) {
    state.PauseTiming();
    WriteOurs(base, kDurableCount, false);
    sync();
    state.ResumeTiming();
    CResFile store(base.c_str(), false, nullptr, true, false, false);
    for (int i = 0; i < kDurableCount; ++i) {
      if (store.DeleteResource(kId, static_cast<uint32_t>(i), true) != 0) {
        state.SkipWithError("delete failed");
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kDurableCount);
}

void DurableWriteSqlite(benchmark::State& state, SqliteMode mode, const char* suffix) {
  const std::string path = SqlitePath() + suffix;
  StartClean(path);
  for (auto _ : state) WriteSqlite(path, false, kDurableCount, mode);
  state.SetItemsProcessed(state.iterations() * kDurableCount);
}

void DurableRewriteSqlite(benchmark::State& state, SqliteMode mode, const char* suffix) {
  const std::string path = SqlitePath() + suffix;
  WriteSqlite(path, false, kDurableCount, mode);
  for (auto _ : state) WriteSqlite(path, false, kDurableCount, mode, 2);
  state.SetItemsProcessed(state.iterations() * kDurableCount);
}

void DurableDeleteSqlite(benchmark::State& state, SqliteMode mode, const char* suffix) {
  const std::string path = SqlitePath() + suffix;
  for (auto _ : state) {
    state.PauseTiming();
    WriteSqlite(path, true, kDurableCount, mode);
    sync();
    state.ResumeTiming();
    sqlite3* db = OpenSqlite(path, mode);
    sqlite3_stmt* del = nullptr;
    sqlite3_prepare_v2(db, "DELETE FROM r WHERE id = ? AND number = ?", -1, &del, nullptr);
    for (int i = 0; i < kDurableCount; ++i) {
      sqlite3_bind_int64(del, 1, kId);
      sqlite3_bind_int64(del, 2, i);
      if (sqlite3_step(del) != SQLITE_DONE) state.SkipWithError("delete failed");
      sqlite3_reset(del);
    }
    sqlite3_finalize(del);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * kDurableCount);
}

void DurableWriteFloor(benchmark::State& state) {
  WriteFloor(state, Folder() + "floor-d", kDurableCount, true);
}

void StoreReadSqlite(benchmark::State& state) {
  WriteSqlite(SqlitePath());
  sqlite3* db = OpenSqlite(SqlitePath(), SqliteMode::kFull);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT data FROM r WHERE id = ? AND number = ?", -1, &select, nullptr);
  std::string buffer(kSize, '\0');
  for (auto _ : state) {
    for (uint32_t n : RandomOrder()) {
      sqlite3_bind_int64(select, 1, kId);
      sqlite3_bind_int64(select, 2, n);
      if (sqlite3_step(select) != SQLITE_ROW) state.SkipWithError("read failed");
      std::memcpy(buffer.data(), sqlite3_column_blob(select, 0),
                  static_cast<size_t>(sqlite3_column_bytes(select, 0)));
      sqlite3_reset(select);
    }
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kCount);
}

void StoreOpenSqlite(benchmark::State& state) {
  WriteSqlite(SqlitePath());
  std::string buffer(kSize, '\0');
  for (auto _ : state) {
    sqlite3* db = OpenSqlite(SqlitePath(), SqliteMode::kFull);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, number, data FROM r", -1, &select, nullptr);
    int rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      std::memcpy(buffer.data(), sqlite3_column_blob(select, 2),
                  static_cast<size_t>(sqlite3_column_bytes(select, 2)));
      ++rows;
    }
    if (rows != kCount) state.SkipWithError("rows missing");
    sqlite3_finalize(select);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

}  // namespace

BENCHMARK(StoreWriteOurs)
    ->Name("StoreWrite/10000x1KiB/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(StoreWriteSqlite)
    ->Name("StoreWrite/10000x1KiB/sqlite")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(StoreWriteSqliteAutocommit)
    ->Name("StoreWrite/10000x1KiB/sqlite-autocommit")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(StoreWriteFloor)
    ->Name("StoreWrite/10000x1KiB/floor")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(StoreRewriteOurs)
    ->Name("StoreRewrite/10000x1KiB/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(DurableWriteOurs)
    ->Name("StoreWrite/200x1KiB/durable/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DurableWriteSqlite, full, SqliteMode::kFull, "-d")
    ->Name("StoreWrite/200x1KiB/durable/sqlite-full")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DurableWriteSqlite, wal, SqliteMode::kWal, "-dw")
    ->Name("StoreWrite/200x1KiB/durable/sqlite-wal")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(DurableWriteFloor)
    ->Name("StoreWrite/200x1KiB/durable/floor-fsync")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(DurableRewriteOurs)
    ->Name("StoreRewrite/200x1KiB/durable/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DurableRewriteSqlite, full, SqliteMode::kFull, "-dr")
    ->Name("StoreRewrite/200x1KiB/durable/sqlite-full")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DurableRewriteSqlite, wal, SqliteMode::kWal, "-drw")
    ->Name("StoreRewrite/200x1KiB/durable/sqlite-wal")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(DurableDeleteOurs)
    ->Name("StoreDelete/200x1KiB/durable/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DurableDeleteSqlite, full, SqliteMode::kFull, "-dd")
    ->Name("StoreDelete/200x1KiB/durable/sqlite-full")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DurableDeleteSqlite, wal, SqliteMode::kWal, "-ddw")
    ->Name("StoreDelete/200x1KiB/durable/sqlite-wal")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(StoreReadOurs)
    ->Name("StoreRead/10000x1KiB/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(StoreReadSqlite)
    ->Name("StoreRead/10000x1KiB/sqlite")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(StoreOpenOurs)
    ->Name("StoreOpen/10000x1KiB/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(StoreOpenSqlite)
    ->Name("StoreOpen/10000x1KiB/sqlite")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
