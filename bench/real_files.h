// XML files that real programs ship, as bench/fetch_real_files.sh leaves them in the folder
// named by CTLK470_BENCH_FILES (default build/bench-files/files): the benchmarks on them and
// what the summary needs to know about them.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct RealFile {
  std::string name;  // the file's own name, as in the benchmark names ("Real/Parse/NAME/ours")
  std::string text;
};

// The files found, in a fixed order; a missing one is left out (with a message, once).
const std::vector<RealFile>& RealFiles();

// How one load of the file by our library was read: by the one-pass reader or by
// levels after the one pass declined. False when this build of the library does not count them.
bool CountReads(const RealFile& file, uint64_t& onePass, uint64_t& byLevels);

// Registers "Real/OP/FILE/LIB": short repetitions (interleaved when the run asks for it), their
// minimum reported beside the usual aggregates.
using RealFileRun = void (*)(benchmark::State&, const RealFile&);
void RegisterRealFileRow(const char* op, const char* lib, RealFileRun run, const RealFile& file);

}  // namespace bench
