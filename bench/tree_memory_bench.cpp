// The memory a tree gives back. Compact on the document corpus (the heap before and after, as
// counters; compacting must never grow it), and a tree of a million children built by calls
// and destroyed while a small tree lives on beside it: the heap it leaves held, ours and
// pugixml's.
#include <benchmark/benchmark.h>

#include <memory>
#include <pugixml.hpp>
#include <string>

#include "bench/corpus.h"
#include "bench/heap.h"
#include "xml/xml.h"

namespace {

void CompactDocument(benchmark::State& state) {
  static const std::string text = bench::DocumentCorpus(20 * 1000 * 1000);
  int64_t growth = 0, before = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto doc = std::make_unique<XmlDocument>(text, kLoadText);
    before = bench::HeapBytesInUse();
    state.ResumeTiming();
    doc->Compact();
    state.PauseTiming();
    growth = bench::HeapBytesInUse() - before;
    doc.reset();
    state.ResumeTiming();
  }
  state.counters["heap_before"] = static_cast<double>(before);
  state.counters["compact_growth_bytes"] = static_cast<double>(growth);
}

constexpr int kChildren = 1000000;

// Builds and destroys the large tree `rounds` times beside a small one; the counters are the
// heap the large tree took at its peak and what stays held after it is destroyed.
template <typename Build>
void HeldAfterDestroy(benchmark::State& state, Build build) {
  int64_t peak = 0, held = 0;
  for (auto _ : state) {
    auto small = build(100);
    const int64_t before = bench::HeapBytesInUse();
    for (int round = 0; round < 2; ++round) {
      auto large = build(kChildren);
      peak = bench::HeapBytesInUse() - before;
      large.reset();
      held = bench::HeapBytesInUse() - before;
    }
    benchmark::DoNotOptimize(small.get());
  }
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["held_bytes"] = static_cast<double>(held);
}

std::unique_ptr<XmlElement> BuildOurs(int children) {
  auto root = std::make_unique<XmlElement>(nullptr, "r");
  for (int i = 0; i < children; ++i) root->AddNewChild("e")->AddAttribute("a", "1");
  return root;
}

std::unique_ptr<pugi::xml_document> BuildPugi(int children) {
  auto doc = std::make_unique<pugi::xml_document>();
  pugi::xml_node root = doc->append_child("r");
  for (int i = 0; i < children; ++i) root.append_child("e").append_attribute("a") = "1";
  return doc;
}

BENCHMARK(CompactDocument)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(HeldAfterDestroy, ours, BuildOurs)
    ->Name("HeldAfterDestroy/1m/ours")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(HeldAfterDestroy, pugixml, BuildPugi)
    ->Name("HeldAfterDestroy/1m/pugixml")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
