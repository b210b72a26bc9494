// Ours, pugixml and rapidxml on XML files that real programs ship: parse, serialize and walk
// timed (in CPU time: see the summary in bench_main.cpp), the heap one parsed document holds and
// the page faults a parse takes counted. Each benchmark runs many short repetitions
// (interleaved with the others when the run asks for random interleaving) and reports their
// minimum besides the usual aggregates; the summary compares minima, which are the least
// disturbed by other work on the machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/heap.h"
#include "bench/real_files.h"
#include "bench/xml_adapters.h"
#include "platform/file.h"
#include "platform/process_stats.h"
#include "xml/detail/read_counts.h"

namespace bench {

const std::vector<RealFile>& RealFiles() {
  static const std::vector<RealFile> files = [] {
    std::vector<RealFile> found;
    const char* folder = std::getenv("CTLK470_BENCH_FILES");
    std::string dir = folder && *folder ? folder : "build/bench-files/files";
    // The first five as most programs' files are; then one of each shape they lack:
    // attribute-dense, long attribute values, prefixed names with many references, non-Latin
    // text (bench/MEASUREMENTS.md).
    for (const char* name :
         {"Gtk-3.0.gir", "vk.xml", "freedesktop.org.xml", "evdev.xml", "wayland.xml", "cover4.sla",
          "rs.svg", "main.xcd", "annotations-ja.xml"}) {
      RealFile file{name, {}};
      if (!platform::ReadWholeFileBytes(dir + "/" + name, file.text) || file.text.empty()) {
        std::fprintf(stderr, "bench: %s/%s not found (make bench fetches it); left out\n",
                     dir.c_str(), name);
        continue;
      }
      found.push_back(std::move(file));
    }
    return found;
  }();
  return files;
}

bool CountReads(const RealFile& file, uint64_t& onePass, uint64_t& byLevels) {
  auto& counts = xml_detail::g_readCounts;
  uint64_t onePassBefore = counts.onePass.load();
  uint64_t byLevelsBefore = counts.byLevels.load();
  Ours ours;
  ours.Parse(file.text);
  onePass = counts.onePass.load() - onePassBefore;
  byLevels = counts.byLevels.load() - byLevelsBefore;
  return onePass + byLevels != 0;
}

namespace {

constexpr int kRepetitions = 12;
constexpr double kMinSeconds = 0.1;

double Minimum(const std::vector<double>& values) {
  return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

}  // namespace

void RegisterRealFileRow(const char* op, const char* lib, RealFileRun run, const RealFile& file) {
  const RealFile* f = &file;
  benchmark::RegisterBenchmark(("Real/" + std::string(op) + "/" + f->name + "/" + lib).c_str(),
                               [run, f](benchmark::State& s) { run(s, *f); })
      ->Unit(benchmark::kMicrosecond)
      ->MinTime(kMinSeconds)
      ->Repetitions(kRepetitions)
      ->ComputeStatistics("min", Minimum);
}

namespace {

template <typename Library>
void Parse(benchmark::State& state, const RealFile& file) {
  {
    // Heap held by one DOM, measured outside the timed loop.
    Library library;
    int64_t before = HeapBytesInUse();
    if (!library.Parse(file.text)) {
      state.SkipWithError("parse failed");
      return;
    }
    state.counters["dom_bytes"] = static_cast<double>(HeapBytesInUse() - before);
  }
  int64_t faultsBefore = platform::MinorPageFaults();
  for (auto _ : state) {
    Library library;
    benchmark::DoNotOptimize(library.Parse(file.text));
    state.PauseTiming();
    library = Library();  // freeing the DOM is not part of parsing
    state.ResumeTiming();
  }
  int64_t faults = platform::MinorPageFaults() - faultsBefore;
  state.counters["faults"] =
      benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.text.size()));
}

// A parse and the freeing of its DOM, both timed: what a program that loads a file, reads it
// and drops it pays.
template <typename Library>
void ParseFree(benchmark::State& state, const RealFile& file) {
  for (auto _ : state) {
    Library library;
    benchmark::DoNotOptimize(library.Parse(file.text));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.text.size()));
}

template <typename Library>
void Serialize(benchmark::State& state, const RealFile& file) {
  SerializeText<Library>(state, file.text);
}

// A pass over the parsed tree (Walk or Read of the library's adapter), timed alone.
template <typename Library, WalkSum (Library::*pass)() const>
void TreePass(benchmark::State& state, const RealFile& file) {
  Library library;
  if (!library.Parse(file.text)) {
    state.SkipWithError("parse failed");
    return;
  }
  WalkSum sum;
  for (auto _ : state) {
    sum = (library.*pass)();
    benchmark::DoNotOptimize(sum.bytes);
  }
  state.counters["nodes"] = static_cast<double>(sum.nodes);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * sum.nodes));
}

template <typename Library>
void Walk(benchmark::State& state, const RealFile& file) {
  TreePass<Library, &Library::Walk>(state, file);
}

// Every name, value and text read whole through the library's public accessors, as a caller
// reads them (ours unescaped, as pugixml and rapidxml hand them out).
template <typename Library>
void Read(benchmark::State& state, const RealFile& file) {
  TreePass<Library, &Library::Read>(state, file);
}

void RegisterRealFileBenchmarks() {
  for (const RealFile& file : RealFiles()) {
    RegisterRealFileRow("Parse", "ours", Parse<Ours>, file);
    RegisterRealFileRow("Parse", "pugixml", Parse<PugiXml>, file);
    RegisterRealFileRow("Parse", "rapidxml", Parse<RapidXml>, file);
    RegisterRealFileRow("ParseFree", "ours", ParseFree<Ours>, file);
    RegisterRealFileRow("ParseFree", "pugixml", ParseFree<PugiXml>, file);
    RegisterRealFileRow("ParseFree", "rapidxml", ParseFree<RapidXml>, file);
    RegisterRealFileRow("Serialize", "ours", Serialize<Ours>, file);
    RegisterRealFileRow("Serialize", "pugixml", Serialize<PugiXml>, file);
    RegisterRealFileRow("Serialize", "rapidxml", Serialize<RapidXml>, file);
    RegisterRealFileRow("Walk", "ours", Walk<Ours>, file);
    RegisterRealFileRow("Walk", "pugixml", Walk<PugiXml>, file);
    RegisterRealFileRow("Walk", "rapidxml", Walk<RapidXml>, file);
    RegisterRealFileRow("Read", "ours", Read<Ours>, file);
    RegisterRealFileRow("Read", "pugixml", Read<PugiXml>, file);
    RegisterRealFileRow("Read", "rapidxml", Read<RapidXml>, file);
  }
}

const bool kRegistered = (RegisterRealFileBenchmarks(), true);

}  // namespace
}  // namespace bench
