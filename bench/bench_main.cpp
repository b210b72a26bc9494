// Runs the benchmarks, then prints the goal ratios from the medians of this run.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Result {
  double realTime = 0;  // per iteration, in the benchmark's time unit
  double bytesPerSecond = 0;
  double itemsPerSecond = 0;
  double domBytes = 0;
};

// Console output as usual, and the median (or only) run of every benchmark kept.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!median && !single) continue;
      Result r;
      r.realTime = run.GetAdjustedRealTime();
      auto get = [&run](const char* name) {
        auto it = run.counters.find(name);
        return it == run.counters.end() ? 0.0 : static_cast<double>(it->second);
      };
      r.bytesPerSecond = get("bytes_per_second");
      r.itemsPerSecond = get("items_per_second");
      r.domBytes = get("dom_bytes");
      std::string name = run.run_name.str();
      // The plain name, without "/min_time:..." and "/real_time".
      for (const char* suffix : {"/min_time:", "/real_time"}) {
        size_t at = name.find(suffix);
        if (at != std::string::npos) name.resize(at);
      }
      m_results[name] = r;
    }
  }
  const std::map<std::string, Result>& Results() const { return m_results; }

 private:
  std::map<std::string, Result> m_results;
};

void PrintRatios(const std::map<std::string, Result>& results) {
  auto find = [&results](const std::string& name) -> const Result* {
    auto it = results.find(name);
    return it == results.end() ? nullptr : &it->second;
  };
  std::printf("\n%-44s %10s %8s  %s\n", "goal", "ratio", "target", "met");
  auto line = [](const std::string& goal, double ratio, double target, bool atLeast) {
    bool met = atLeast ? ratio >= target : ratio <= target;
    std::printf("%-44s %10.2f %s%7.2f  %s\n", goal.c_str(), ratio, atLeast ? ">=" : "<=", target,
                met ? "yes" : "NO");
  };
  for (const char* corpus : {"settings", "document"}) {
    std::string c = corpus;
    const Result* ours = find("Parse/" + c + "/ours");
    const Result* pugi = find("Parse/" + c + "/pugixml");
    const Result* tiny = find("Parse/" + c + "/tinyxml2");
    if (ours && pugi) {
      line("Parse/" + c + " ours / pugixml", ours->bytesPerSecond / pugi->bytesPerSecond, 0.8,
           true);
      line("dom_bytes/" + c + " ours / pugixml", ours->domBytes / pugi->domBytes, 1.0, false);
    }
    if (ours && tiny)
      line("Parse/" + c + " ours / tinyxml2", ours->bytesPerSecond / tiny->bytesPerSecond, 1.0,
           true);
    const Result* sOurs = find("Serialize/" + c + "/ours");
    const Result* sPugi = find("Serialize/" + c + "/pugixml");
    if (sOurs && sPugi)
      line("Serialize/" + c + " ours / pugixml", sOurs->bytesPerSecond / sPugi->bytesPerSecond, 1.0,
           true);
  }
  const Result* d100k = find("Parse/deep100k/ours");
  const Result* d1m = find("Parse/deep1m/ours");
  const Result* d100kPugi = find("Parse/deep100k/pugixml");
  if (d100k && d100kPugi)
    line("Parse deep100k time ours / pugixml", d100k->realTime / d100kPugi->realTime, 3.0, false);
  if (d100k && d1m)
    line("Parse deep1m time / deep100k time", d1m->realTime / d100k->realTime, 12.0, false);
  // Writes are held against SQLite in autocommit mode and the floor below: a batched SQLite
  // transaction does not promise that each change reaches the file at once.
  for (const char* op : {"StoreRead", "StoreOpen"}) {
    std::string o = op;
    const Result* ours = find(o + "/10000x1KiB/ours");
    const Result* sqlite = find(o + "/10000x1KiB/sqlite");
    if (ours && sqlite) {
      line(o + " ours / sqlite", ours->itemsPerSecond / sqlite->itemsPerSecond,
           o == "StoreOpen" ? 2.0 : 1.0, true);
    }
  }
  const Result* writes = find("StoreWrite/10000x1KiB/ours");
  const Result* autocommit = find("StoreWrite/10000x1KiB/sqlite-autocommit");
  const Result* floor = find("StoreWrite/10000x1KiB/floor");
  if (writes && autocommit) {
    line("StoreWrite ours / sqlite autocommit", writes->itemsPerSecond / autocommit->itemsPerSecond,
         1.0, true);
  }
  if (writes && floor) {
    line("StoreWrite ours / floor (one pwrite each)",
         writes->itemsPerSecond / floor->itemsPerSecond, 0.8, true);
  }
  // Durable: each change on the disk when it returns.
  for (const char* op : {"StoreWrite", "StoreRewrite"}) {
    std::string o = op;
    const Result* ours = find(o + "/200x1KiB/durable/ours");
    const Result* full = find(o + "/200x1KiB/durable/sqlite-full");
    if (ours && full) {
      line(o + " durable ours / sqlite FULL", ours->itemsPerSecond / full->itemsPerSecond, 1.0,
           true);
    }
  }
  const Result* durable = find("StoreWrite/200x1KiB/durable/ours");
  const Result* fsyncFloor = find("StoreWrite/200x1KiB/durable/floor-fsync");
  if (durable && fsyncFloor) {
    line("StoreWrite durable ours / pwrite+fsync each",
         durable->itemsPerSecond / fsyncFloor->itemsPerSecond, 0.8, true);
  }
  const Result* churn = find("StoreScale/Churn/ours/100000/iterations:1");
  const Result* churnSqlite = find("StoreScale/Churn/sqlite/100000/iterations:1");
  if (churn && churnSqlite) {
    line("Churn at 100k ours / sqlite", churn->itemsPerSecond / churnSqlite->itemsPerSecond, 1.0,
         true);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Freed memory stays with the allocator instead of going back to the system, for every
  // library alike: each iteration then reuses the pages of the last one, and the figures are
  // those of the parsers, not of the kernel handing out and zeroing fresh pages (whose cost
  // varies from machine to machine and hour to hour).
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter.Results());
  benchmark::Shutdown();
  return 0;
}
