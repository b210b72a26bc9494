// Runs the benchmarks, then prints the goal ratios from the medians of this run.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/real_files.h"
#include "bench/resident_probe.h"

namespace {

struct Result {
  double realTime = 0;  // per iteration, in the benchmark's time unit
  double cpuTime = 0;   // the same in this process's CPU time (user and system)
  double bytesPerSecond = 0;
  double itemsPerSecond = 0;
  double domBytes = 0;
  double faults = 0;  // minor page faults per iteration
  double rssBytes = 0;      // resident memory one parse added to a fresh process
  double rssAfterFree = 0;  // what of it stayed once the DOM was freed
};

// Console output as usual, and the median (or only) run and the minimum of every benchmark kept.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) {
        m_failed.insert(PlainName(run));
        continue;
      }
      bool aggregate = run.run_type == Run::RT_Aggregate;
      bool median = aggregate && run.aggregate_name == "median";
      bool minimum = aggregate && run.aggregate_name == "min";
      bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!median && !minimum && !single) continue;
      Result r;
      r.realTime = run.GetAdjustedRealTime();
      r.cpuTime = run.GetAdjustedCPUTime();
      auto get = [&run](const char* name) {
        auto it = run.counters.find(name);
        return it == run.counters.end() ? 0.0 : static_cast<double>(it->second);
      };
      r.bytesPerSecond = get("bytes_per_second");
      r.itemsPerSecond = get("items_per_second");
      r.domBytes = get("dom_bytes");
      r.faults = get("faults");
      r.rssBytes = get("rss_bytes");
      r.rssAfterFree = get("rss_after_free");
      (minimum ? m_minima : m_results)[PlainName(run)] = r;
    }
  }
  const std::map<std::string, Result>& Results() const { return m_results; }
  const std::map<std::string, Result>& Minima() const { return m_minima; }
  // Benchmarks that stopped with an error (a library that could not parse the input).
  const std::set<std::string>& Failed() const { return m_failed; }

 private:
  // The name without "/min_time:...", "/repeats:..." and "/real_time".
  static std::string PlainName(const Run& run) {
    std::string name = run.run_name.str();
    for (const char* suffix : {"/min_time:", "/iterations:", "/repeats:", "/real_time"}) {
      size_t at = name.find(suffix);
      if (at != std::string::npos) name.resize(at);
    }
    return name;
  }

  std::map<std::string, Result> m_results;
  std::map<std::string, Result> m_minima;
  std::set<std::string> m_failed;
};

void PrintLine(const std::string& goal, double ratio, double target, bool atLeast) {
  bool met = atLeast ? ratio >= target : ratio <= target;
  std::printf("%-44s %10.2f %s%7.2f  %s\n", goal.c_str(), ratio, atLeast ? ">=" : "<=", target,
              met ? "yes" : "NO");
}

void PrintRatios(const std::map<std::string, Result>& results) {
  auto find = [&results](const std::string& name) -> const Result* {
    auto it = results.find(name);
    return it == results.end() ? nullptr : &it->second;
  };
  std::printf("\n%-44s %10s %8s  %s\n", "goal", "ratio", "target", "met");
  auto line = PrintLine;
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
  // Durable: each change on the disk when it returns. SQLite in WAL mode (one sync per commit)
  // stands beside it, with no goal.
  for (const char* op : {"StoreWrite", "StoreRewrite", "StoreDelete"}) {
    std::string o = op;
    const Result* ours = find(o + "/200x1KiB/durable/ours");
    const Result* full = find(o + "/200x1KiB/durable/sqlite-full");
    const Result* wal = find(o + "/200x1KiB/durable/sqlite-wal");
    if (ours && full) {
      line(o + " durable ours / sqlite FULL", ours->itemsPerSecond / full->itemsPerSecond, 1.0,
           true);
    }
    if (ours && wal) {
      std::printf("%-44s %10.2f  (beside it)\n", (o + " durable ours / sqlite WAL").c_str(),
                  ours->itemsPerSecond / wal->itemsPerSecond);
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

// The goals on the real files: parse and serialize at least as fast as pugixml, never a parse
// below 0.8 of it, no more heap than it; then a table of what was measured on each file, ours
// beside pugixml and rapidxml. Times are the minima of the interleaved repetitions in CPU time
// (user and system, so the kernel's work on fresh pages counts): on a machine shared with other
// work, real time adds the waits for the other processes, which differ from run to run.
void PrintRealFileRatios(const RatioReporter& reporter) {
  const std::map<std::string, Result>& minima = reporter.Minima();
  auto find = [&minima](const std::string& name) -> const Result* {
    auto it = minima.find(name);
    return it == minima.end() ? nullptr : &it->second;
  };
  auto failed = [&reporter](const std::string& name) { return reporter.Failed().count(name) != 0; };
  // A goal whose benchmark of ours failed (the file could not be read) is missed.
  auto missed = [](const std::string& goal) {
    std::printf("%-44s %10s %8s  %s\n", goal.c_str(), "failed", "", "NO");
  };
  double lowestParse = 0;
  bool anyParse = false;
  bool parseFailed = false;
  for (const bench::RealFile& file : bench::RealFiles()) {
    const std::string& f = file.name;
    const Result* pOurs = find("Real/Parse/" + f + "/ours");
    const Result* pPugi = find("Real/Parse/" + f + "/pugixml");
    if (pOurs && pPugi) {
      double ratio = pPugi->cpuTime / pOurs->cpuTime;
      PrintLine("Real parse " + f + " ours / pugixml", ratio, 1.0, true);
      lowestParse = anyParse ? std::min(lowestParse, ratio) : ratio;
      anyParse = true;
    } else if (pPugi && failed("Real/Parse/" + f + "/ours")) {
      missed("Real parse " + f + " ours / pugixml");
      parseFailed = true;
    }
    const Result* fOurs = find("Real/ParseFree/" + f + "/ours");
    const Result* fPugi = find("Real/ParseFree/" + f + "/pugixml");
    if (fOurs && fPugi) {
      PrintLine("Real parse+free " + f + " ours / pugixml", fPugi->cpuTime / fOurs->cpuTime, 1.0,
                true);
    } else if (fPugi && failed("Real/ParseFree/" + f + "/ours")) {
      missed("Real parse+free " + f + " ours / pugixml");
    }
    const Result* rOurs = find("Real/Read/" + f + "/ours");
    const Result* rPugi = find("Real/Read/" + f + "/pugixml");
    if (rOurs && rPugi) {
      PrintLine("Real read " + f + " ours / pugixml", rPugi->cpuTime / rOurs->cpuTime, 1.0, true);
    } else if (rPugi && failed("Real/Read/" + f + "/ours")) {
      missed("Real read " + f + " ours / pugixml");
    }
    const Result* sOurs = find("Real/Serialize/" + f + "/ours");
    const Result* sPugi = find("Real/Serialize/" + f + "/pugixml");
    if (sOurs && sPugi) {
      PrintLine("Real serialize " + f + " ours / pugixml", sPugi->cpuTime / sOurs->cpuTime, 1.0,
                true);
    } else if (sPugi && failed("Real/Serialize/" + f + "/ours")) {
      missed("Real serialize " + f + " ours / pugixml");
    }
    if (pOurs && pPugi && pPugi->domBytes > 0) {
      PrintLine("Real heap " + f + " ours / pugixml", pOurs->domBytes / pPugi->domBytes, 1.0,
                false);
    } else if (pPugi && failed("Real/Parse/" + f + "/ours")) {
      missed("Real heap " + f + " ours / pugixml");
    }
    auto single = [&reporter](const std::string& name) -> const Result* {
      auto it = reporter.Results().find(name);
      return it == reporter.Results().end() ? nullptr : &it->second;
    };
    const Result* mOurs = single("Real/Resident/" + f + "/ours");
    const Result* mPugi = single("Real/Resident/" + f + "/pugixml");
    if (mOurs && mPugi && mPugi->rssBytes > 0) {
      PrintLine("Real resident " + f + " ours / pugixml", mOurs->rssBytes / mPugi->rssBytes, 1.0,
                false);
    } else if (mPugi && failed("Real/Resident/" + f + "/ours")) {
      missed("Real resident " + f + " ours / pugixml");
    }
  }
  if (parseFailed) missed("Real parse, lowest file, ours / pugixml");
  else if (anyParse) PrintLine("Real parse, lowest file, ours / pugixml", lowestParse, 0.8, true);

  // Per file and library: times per operation, heap of one document, page faults per parse
  // (the median: most repetitions reuse the pages of the one before), and for ours how many
  // loads the one pass read and how many went to the reading by levels (one pass/by levels).
  if (bench::RealFiles().empty()) return;
  std::printf("\n%-20s %8s %-8s %9s %9s %9s %9s %9s %8s %8s %8s %9s %s\n", "real file (CPU, min)",
              "KiB", "library", "parse us", "p+free us", "write us", "walk us", "read us",
              "heap KiB", "rss KiB", "freed", "faults", "reads");
  for (const bench::RealFile& file : bench::RealFiles()) {
    for (const char* lib : {"ours", "pugixml", "rapidxml"}) {
      auto time = [&](const char* op) {
        const Result* r = find(std::string("Real/") + op + "/" + file.name + "/" + lib);
        return r ? r->cpuTime : 0.0;
      };
      const Result* parse = find("Real/Parse/" + file.name + "/" + lib);
      const Result* parseMedian = nullptr;
      auto median = reporter.Results().find("Real/Parse/" + file.name + "/" + lib);
      if (median != reporter.Results().end()) parseMedian = &median->second;
      if (failed("Real/Parse/" + file.name + "/" + lib)) {
        std::printf("%-20s %8.0f %-8s %s\n", file.name.c_str(),
                    static_cast<double>(file.text.size()) / 1024, lib, "cannot read the file");
        continue;
      }
      if (!parse) continue;
      std::string reads;
      if (std::string(lib) == "ours") {
        uint64_t onePass = 0, byLevels = 0;
        if (bench::CountReads(file, onePass, byLevels)) {
          reads = std::to_string(onePass) + "/" + std::to_string(byLevels);
        } else {
          reads = "not counted by this build";
        }
      }
      auto rss = reporter.Results().find("Real/Resident/" + file.name + "/" + lib);
      const Result* resident = rss == reporter.Results().end() ? nullptr : &rss->second;
      std::printf("%-20s %8.0f %-8s %9.0f %9.0f %9.0f %9.0f %9.0f %8.0f %8.0f %8.0f %9.0f %s\n",
                  file.name.c_str(), static_cast<double>(file.text.size()) / 1024, lib,
                  time("Parse"), time("ParseFree"), time("Serialize"), time("Walk"), time("Read"),
                  parse->domBytes / 1024, resident ? resident->rssBytes / 1024 : 0.0,
                  resident ? resident->rssAfterFree / 1024 : 0.0,
                  parseMedian ? parseMedian->faults : 0.0, reads.c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::RunResidentProbe()) return 0;  // a probe process of Real/Resident: never returns
  // The allocator runs as it is set up for every program (no mallopt): what a library needs
  // from memory it arranges itself, and the page faults that costs are part of its figures.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter.Results());
  PrintRealFileRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
