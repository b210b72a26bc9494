// The two halves of a tree's life that the parse rows leave out, on the real files: a deep copy
// made and dropped, ours beside pugixml (every node and list block of the copy comes from the
// node pools and goes back to them), and a loaded tree destroyed, ours only (its nodes go back
// to the load's chunks a run at a time; a destroy row of pugixml, which frees whole pages, would
// spend minutes parsing untimed). The rows that show what the pools and the destruction's walk
// earn (doc/design.md).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "bench/real_files.h"
#include "bench/xml_adapters.h"

namespace bench {
namespace {

void CopyOurs(benchmark::State& state, const RealFile& file) {
  Ours ours;
  if (!ours.Parse(file.text)) {
    state.SkipWithError("parse failed");
    return;
  }
  for (auto _ : state) {
    std::unique_ptr<XmlElement> copy = ours.doc->GetRoot()->Clone();
    benchmark::DoNotOptimize(copy.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.text.size()));
}

void CopyPugiXml(benchmark::State& state, const RealFile& file) {
  PugiXml pugi;
  if (!pugi.Parse(file.text)) {
    state.SkipWithError("parse failed");
    return;
  }
  for (auto _ : state) {
    pugi::xml_document copy;
    copy.reset(*pugi.doc);
    benchmark::DoNotOptimize(copy.first_child());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.text.size()));
}

void DestroyOurs(benchmark::State& state, const RealFile& file) {
  for (auto _ : state) {
    state.PauseTiming();
    Ours library;
    if (!library.Parse(file.text)) {
      state.SkipWithError("parse failed");
      return;
    }
    state.ResumeTiming();
    library = Ours();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.text.size()));
}

void RegisterLifetimeBenchmarks() {
  for (const RealFile& file : RealFiles()) {
    RegisterRealFileRow("Copy", "ours", CopyOurs, file);
    RegisterRealFileRow("Copy", "pugixml", CopyPugiXml, file);
    RegisterRealFileRow("Destroy", "ours", DestroyOurs, file);
  }
}

const bool kRegistered = (RegisterLifetimeBenchmarks(), true);

}  // namespace
}  // namespace bench
