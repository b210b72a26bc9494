// Parsing and writing XML: ours side by side with pugixml, tinyxml2 and libxml2, each through
// its usual fast path, on the same generated corpora.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <tinyxml2.h>

#include <map>
#include <memory>
#include <string>

#include "bench/corpus.h"
#include "bench/heap.h"
#include "bench/xml_adapters.h"
#include "xml/xml.h"

namespace {

constexpr size_t kCorpusBytes = 20 * 1000 * 1000;

// One tag of `count` attribute names of one length and one first, middle and last byte: names
// of one mark, the worst case of the save's look-up for a repeated name.
std::string OneMarkCorpus(size_t count) {
  std::string text = "<?xml version=\"1.0\"?>\n<e";
  for (size_t k = 0; k < count; ++k) {
    text += " a";
    text += static_cast<char>('A' + k % 26);
    text += static_cast<char>('A' + k / 26 % 26);
    text += static_cast<char>('A' + k / 676 % 26);
    text += 'm';
    text += static_cast<char>('a' + k / 17576 % 26);
    text += "bz=\"1\"";
  }
  return text + "/>\n";
}

const std::string& Corpus(const std::string& name) {
  static std::map<std::string, std::string> corpora;
  auto it = corpora.find(name);
  if (it != corpora.end()) return it->second;
  std::string text;
  if (name == "settings") text = bench::SettingsCorpus(kCorpusBytes);
  else if (name == "document") text = bench::DocumentCorpus(kCorpusBytes);
  else if (name == "deep100k") text = bench::DeepCorpus(100000);
  else if (name == "deep1m") text = bench::DeepCorpus(1000000);
  else if (name == "onemark64k") text = OneMarkCorpus(64000);
  return corpora.emplace(name, std::move(text)).first->second;
}

// --- ours and pugixml come from bench/xml_adapters.h; the two peers measured only here --------

using bench::Ours;
using bench::PugiXml;
using bench::SerializeText;

struct TinyXml2 {
  std::unique_ptr<tinyxml2::XMLDocument> doc;
  bool Parse(const std::string& text) {
    doc = std::make_unique<tinyxml2::XMLDocument>();
    return doc->Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS;
  }
  size_t Serialize(std::string& out) {
    tinyxml2::XMLPrinter printer;
    doc->Print(&printer);
    out.assign(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
    return out.size();
  }
};

struct LibXml2 {
  struct Free {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
  };
  std::unique_ptr<xmlDoc, Free> doc;
  bool Parse(const std::string& text) {
    doc.reset(xmlReadMemory(text.data(), static_cast<int>(text.size()), "bench.xml", nullptr,
                            XML_PARSE_NONET));
    return doc != nullptr;
  }
  size_t Serialize(std::string& out) {
    xmlChar* buffer = nullptr;
    int size = 0;
    xmlDocDumpFormatMemory(doc.get(), &buffer, &size, 1);
    out.assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(size));
    xmlFree(buffer);
    return out.size();
  }
};

// With freeInside the DOM is also freed inside the timed region (the deep documents, where
// taking a tree of a million levels apart is part of the work); else only parsing is timed.
template <typename Library, bool freeInside = false>
void Parse(benchmark::State& state, const std::string& corpus) {
  const std::string& text = Corpus(corpus);
  {
    // Heap held by one DOM, measured outside the timed loop.
    Library library;
    int64_t before = bench::HeapBytesInUse();
    if (!library.Parse(text)) {
      state.SkipWithError("parse failed");
      return;
    }
    state.counters["dom_bytes"] = static_cast<double>(bench::HeapBytesInUse() - before);
  }
  for (auto _ : state) {
    Library library;
    benchmark::DoNotOptimize(library.Parse(text));
    if constexpr (freeInside) {
      library = Library();
    } else {
      state.PauseTiming();
      library = Library();  // freeing the DOM is not part of parsing
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

template <typename Library>
void Serialize(benchmark::State& state, const std::string& corpus) {
  SerializeText<Library>(state, Corpus(corpus));
}

void RegisterXmlBenchmarks() {
  for (const char* corpus : {"settings", "document"}) {
    std::string c = corpus;
    auto reg = [&c](const char* op, const char* lib, auto fn) {
      benchmark::RegisterBenchmark((std::string(op) + "/" + c + "/" + lib).c_str(),
                                   [fn, c](benchmark::State& s) { fn(s, c); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    };
    reg("Parse", "ours", Parse<Ours>);
    reg("Parse", "pugixml", Parse<PugiXml>);
    reg("Parse", "tinyxml2", Parse<TinyXml2>);
    reg("Parse", "libxml2", Parse<LibXml2>);
    reg("Serialize", "ours", Serialize<Ours>);
    reg("Serialize", "pugixml", Serialize<PugiXml>);
    reg("Serialize", "tinyxml2", Serialize<TinyXml2>);
    reg("Serialize", "libxml2", Serialize<LibXml2>);
  }
  benchmark::RegisterBenchmark("Serialize/onemark64k/ours",
                               [](benchmark::State& s) { Serialize<Ours>(s, "onemark64k"); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  // The deep runs take enough iterations that the allocator's first growth of the heap (a
  // one-time cost of the process, not of the parser) does not dominate the single 1M run.
  benchmark::RegisterBenchmark("Parse/deep100k/ours",
                               [](benchmark::State& s) { Parse<Ours, true>(s, "deep100k"); })
      ->Unit(benchmark::kMillisecond)
      ->MinTime(1.0)
      ->UseRealTime();
  benchmark::RegisterBenchmark("Parse/deep1m/ours",
                               [](benchmark::State& s) { Parse<Ours, true>(s, "deep1m"); })
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2.0)
      ->UseRealTime();
  benchmark::RegisterBenchmark("Parse/deep100k/pugixml",
                               [](benchmark::State& s) { Parse<PugiXml, true>(s, "deep100k"); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

const bool kRegistered = (RegisterXmlBenchmarks(), true);

}  // namespace
