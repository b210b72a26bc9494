// The binary resource store against SQLite (journal and sync off, one transaction for the
// writes): 10,000 resources of 1 KiB written, read back by id and number in random order, and
// a store opened and read whole. Two references for the writes: SQLite in autocommit mode
// (each insert its own transaction, journal and sync off: every change reaches the file at
// once, the store's own promise), and the floor, one pwrite of a 32-byte header and the data
// per resource to a plain file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "platform/paths.h"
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
  static const std::string folder = [] {
    std::string pattern = platform::TempFolder() + "ctlk470-bench-XXXXXX";
    char* made = mkdtemp(pattern.data());
    return std::string(made ? made : "/tmp") + "/";
  }();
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

void WriteOurs(const std::string& base) {
  CResFile store(base.c_str(), true, nullptr, true, false, false);
  for (int i = 0; i < kCount; ++i) {
    store.WriteData(kId, static_cast<uint32_t>(i), Payload().data(), kSize, 1);
  }
}

void StoreWriteOurs(benchmark::State& state) {
  StartClean(OursBase() + "-w");
  for (auto _ : state) WriteOurs(OursBase() + "-w");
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

sqlite3* OpenSqlite(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
  return db;
}

void WriteSqlite(const std::string& path, bool oneTransaction = true) {
  unlink(path.c_str());
  sqlite3* db = OpenSqlite(path);
  sqlite3_exec(db,
               "CREATE TABLE r(id INTEGER, number INTEGER, version INTEGER, data BLOB, "
               "PRIMARY KEY(id, number));",
               nullptr, nullptr, nullptr);
  if (oneTransaction) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO r VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
  for (int i = 0; i < kCount; ++i) {
    sqlite3_bind_int64(insert, 1, kId);
    sqlite3_bind_int64(insert, 2, i);
    sqlite3_bind_int(insert, 3, 1);
    sqlite3_bind_blob(insert, 4, Payload().data(), kSize, SQLITE_STATIC);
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

void StoreWriteFloor(benchmark::State& state) {
  const std::string path = Folder() + "floor";
  StartClean(path);
  std::vector<char> block(32 + kSize, '\0');
  std::memcpy(block.data() + 32, Payload().data(), kSize);
  for (auto _ : state) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    off_t at = 280;
    for (int i = 0; i < kCount; ++i) {
      uint32_t number = static_cast<uint32_t>(i);
      std::memcpy(block.data() + 4, &number, 4);
      if (pwrite(fd, block.data(), block.size(), at) != static_cast<ssize_t>(block.size())) {
        state.SkipWithError("write failed");
      }
      at += static_cast<off_t>(block.size());
    }
    close(fd);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

void StoreReadSqlite(benchmark::State& state) {
  WriteSqlite(SqlitePath());
  sqlite3* db = OpenSqlite(SqlitePath());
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
    sqlite3* db = OpenSqlite(SqlitePath());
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
