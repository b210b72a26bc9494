// The binary store as it grows: the operations whose cost once grew with the number of
// resources or free blocks, at 10,000 and 100,000 resources of 256 bytes (the open and the
// close also at 1,000,000; no syncs), with SQLite's churn at the same setting (synchronous=OFF,
// its default journal, one operation per transaction) beside ours. A store of each size is
// built once and shared by its rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_folder.h"
#include "bench/heap.h"
#include "platform/process_stats.h"
#include "resfile/res_file.h"

namespace {

constexpr uint32_t kId = MakeResId("SCAL");
constexpr uint32_t kOtherId = MakeResId("OTHR");
constexpr int kSize = 256;

std::string ScaleFolder() {
  static const std::string folder = bench::MakeBenchFolder("ctlk470-scale-");
  return folder;
}

// A store of count resources of kSize bytes, made once per count; every other one deleted
// when holes is set (as many free blocks as resources).
std::string ScaleStore(int count, bool holes) {
  static std::map<std::pair<int, bool>, std::string> made;
  auto key = std::make_pair(count, holes);
  auto found = made.find(key);
  if (found != made.end()) return found->second;
  std::string base = ScaleFolder() + "s" + std::to_string(count) + (holes ? "h" : "");
  CResFile store(base.c_str(), true, nullptr, true, false, false);
  store.SetSyncWrites(false);
  std::string data(kSize, 'x');
  for (int i = 0; i < count; ++i)
    store.WriteData(kId, static_cast<uint32_t>(i), data.data(), kSize, 1);
  if (holes) {
    for (int i = 0; i < count; i += 2) store.DeleteResource(kId, static_cast<uint32_t>(i), true);
  }
  made[key] = base;
  return base;
}

std::unique_ptr<CResFile> OpenScale(const std::string& base) {
  auto store = std::make_unique<CResFile>(base.c_str(), false, nullptr, true, false, false);
  store->SetSyncWrites(false);
  return store;
}

// A write of a resource smaller than the holes (a split) while half the blocks are free.
void WriteAmongFreeBlocks(benchmark::State& state) {
  auto store = OpenScale(ScaleStore(static_cast<int>(state.range(0)), true));
  std::string data(100, 'n');
  uint32_t number = 0;
  for (auto _ : state) {
    store->WriteData(kOtherId, number, data.data(), 100, 1);
    number = (number + 1) % 1000;
  }
}

// One step of an enumeration by id with a write of another resource between steps.
void EnumerateWithWrites(benchmark::State& state) {
  auto store = OpenScale(ScaleStore(static_cast<int>(state.range(0)), false));
  std::string data(kSize, 'w');
  uint32_t number = 0, other = 0;
  bool started = false;
  for (auto _ : state) {
    if (!started || store->FindNext(kId, number) != 0) {
      store->FindFirst(kId, number);
      started = true;
    }
    store->WriteData(kOtherId, other, data.data(), kSize, 1);
    other = (other + 1) % 100;
  }
}

// A read by position (ReadDataAt) of a random ordinal.
void ReadAtRandomPositions(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  auto store = OpenScale(ScaleStore(count, false));
  std::mt19937 random(1);
  std::string buffer(kSize, '\0');
  for (auto _ : state) {
    int ordinal = static_cast<int>(random() % static_cast<uint32_t>(count));
    if (store->ReadDataAt(ordinal, buffer.data(), kSize) != 0) state.SkipWithError("read failed");
  }
}

// The store at base opened read-only (a walk over its block headers), one resource read.
std::unique_ptr<CResFile> OpenAndReadOne(benchmark::State& state, const std::string& base,
                                         std::string& buffer) {
  auto store = std::make_unique<CResFile>(base.c_str(), false, nullptr, true, false, true);
  if (store->ReadData(kId, 1, buffer.data(), kSize) != 0) state.SkipWithError("read failed");
  return store;
}

// Opens the store at base and reads one resource, timing only that: the close and the freeing
// of the lists are left out. Reports the page faults per open that needed no disk read (the
// system handing out fresh pages for the lists, mostly) and the heap the open store holds
// per resource.
void TimeOpenUntilFirstRead(benchmark::State& state, const std::string& base) {
  std::string buffer(kSize, '\0');
  int64_t faults = 0;
  int64_t heap = 0;
  for (auto _ : state) {
    const int64_t faultsBefore = platform::MinorPageFaults();
    const int64_t heapBefore = bench::HeapBytesInUse();
    auto store = OpenAndReadOne(state, base, buffer);
    state.PauseTiming();
    faults += platform::MinorPageFaults() - faultsBefore;
    heap += bench::HeapBytesInUse() - heapBefore;
    store.reset();
    state.ResumeTiming();
  }
  state.counters["faults"] =
      benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
  state.counters["heap_B_res"] =
      benchmark::Counter(static_cast<double>(heap) / static_cast<double>(state.range(0)),
                         benchmark::Counter::kAvgIterations);
}

// Opening the store until its first read.
void OpenUntilFirstRead(benchmark::State& state) {
  TimeOpenUntilFirstRead(state, ScaleStore(static_cast<int>(state.range(0)), false));
}

// The close of a store opened and read once, timed alone: what giving the lists back costs.
void CloseAfterOpen(benchmark::State& state) {
  const std::string base = ScaleStore(static_cast<int>(state.range(0)), false);
  std::string buffer(kSize, '\0');
  for (auto _ : state) {
    state.PauseTiming();
    auto store = OpenAndReadOne(state, base, buffer);
    state.ResumeTiming();
    store.reset();
  }
}

// Churn: rewrite 20 % at new sizes, delete 10 %, add 10 %; per operation.
struct ChurnOp {
  int kind;  // 0 rewrite, 1 delete, 2 add
  uint32_t number;
  int size;
};
std::vector<ChurnOp> ChurnOps(int count) {
  std::mt19937 random(7);
  std::vector<ChurnOp> ops;
  for (int i = 0; i < count / 5; ++i) {
    ops.push_back(
        {0, static_cast<uint32_t>(random() % count), 32 + static_cast<int>(random() % 1024)});
  }
  for (int i = 0; i < count / 10; ++i)
    ops.push_back({1, static_cast<uint32_t>(random() % count), 0});
  for (int i = 0; i < count / 10; ++i) {
    ops.push_back({2, static_cast<uint32_t>(count + i), 32 + static_cast<int>(random() % 1024)});
  }
  std::shuffle(ops.begin(), ops.end(), random);
  return ops;
}

void ChurnOurs(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::vector<ChurnOp> ops = ChurnOps(count);
  std::string data(2048, 'c');
  for (auto _ : state) {
    state.PauseTiming();
    const std::string base = ScaleFolder() + "churn";
    {
      CResFile store(base.c_str(), true, nullptr, true, false, false);
      store.SetSyncWrites(false);
      for (int i = 0; i < count; ++i)
        store.WriteData(kId, static_cast<uint32_t>(i), data.data(), kSize, 1);
    }
    auto store = OpenScale(base);
    state.ResumeTiming();
    for (const ChurnOp& op : ops) {
      if (op.kind == 1) store->DeleteResource(kId, op.number, false);
      else store->WriteData(kId, op.number, data.data(), op.size, 1);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ops.size()));
}

void ChurnSqlite(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::vector<ChurnOp> ops = ChurnOps(count);
  std::string data(2048, 'c');
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = ScaleFolder() + "churn.sqlite";
    unlink(path.c_str());
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA synchronous=OFF; CREATE TABLE r(id INTEGER, number INTEGER, "
                 "version INTEGER, data BLOB, PRIMARY KEY(id, number)); BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* put = nullptr;
    sqlite3_stmt* del = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO r VALUES(?, ?, 1, ?)", -1, &put, nullptr);
    sqlite3_prepare_v2(db, "DELETE FROM r WHERE id = ? AND number = ?", -1, &del, nullptr);
    auto write = [&](uint32_t number, int size) {
      sqlite3_bind_int64(put, 1, kId);
      sqlite3_bind_int64(put, 2, number);
      sqlite3_bind_blob(put, 3, data.data(), size, SQLITE_STATIC);
      sqlite3_step(put);
      sqlite3_reset(put);
    };
    for (int i = 0; i < count; ++i) write(static_cast<uint32_t>(i), kSize);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    state.ResumeTiming();
    for (const ChurnOp& op : ops) {
      if (op.kind == 1) {
        sqlite3_bind_int64(del, 1, kId);
        sqlite3_bind_int64(del, 2, op.number);
        sqlite3_step(del);
        sqlite3_reset(del);
      } else {
        write(op.number, op.size);
      }
    }
    state.PauseTiming();
    sqlite3_finalize(put);
    sqlite3_finalize(del);
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ops.size()));
}

}  // namespace

BENCHMARK(WriteAmongFreeBlocks)
    ->Name("StoreScale/WriteAmongFreeBlocks")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(EnumerateWithWrites)
    ->Name("StoreScale/EnumerateWithWrites")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(ReadAtRandomPositions)
    ->Name("StoreScale/ReadAtRandomPositions")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenUntilFirstRead)
    ->Name("StoreScale/OpenUntilFirstRead")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CloseAfterOpen)
    ->Name("StoreScale/CloseAfterOpen")
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(40)  // each one opens the store too, untimed
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ChurnOurs)
    ->Name("StoreScale/Churn/ours")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(ChurnSqlite)
    ->Name("StoreScale/Churn/sqlite")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
