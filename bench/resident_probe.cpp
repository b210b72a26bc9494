// "Real/Resident/FILE/LIB": the resident memory (RSS) one parse adds to a fresh process (after a
// parse of a small document has paged in the library's code), with
// the DOM kept (rss_bytes) and after it is freed (rss_after_free: what the library or its
// allocator keeps for the next load). Each figure comes from a process of its own, started from
// this program's own file with CTLK470_RSS_PROBE="LIB FILE".
#include "bench/resident_probe.h"

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/real_files.h"
#include "bench/xml_adapters.h"
#include "platform/file.h"

extern char** environ;

namespace bench {
namespace {

constexpr const char* kProbeVariable = "CTLK470_RSS_PROBE";

long ResidentBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return -1;
  long size = 0, resident = 0;
  int read = std::fscanf(statm, "%ld %ld", &size, &resident);
  std::fclose(statm);
  return read == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

template <typename Library>
bool Probe(const std::string& text) {
  {
    // The library's code is paged in by a small document first: what is measured is the
    // memory the parse takes, not the pages of its code (ours is larger than pugixml's).
    Library warm;
    warm.Parse("<w a=\"1\" b='2'>t&amp;u<x/><!--c--><![CDATA[d]]><?p i?></w>");
  }
  long before = ResidentBytes();
  Library library;
  if (!library.Parse(text)) return false;
  long parsed = ResidentBytes();
  library = Library();
  long freed = ResidentBytes();
  std::printf("%ld %ld\n", parsed - before, freed - before);
  return true;
}

// Runs the probe for lib on path; false when it could not be run or failed.
bool Spawn(const std::string& lib, const std::string& path, long& parsed, long& freed) {
  int pipe_[2];
  if (pipe(pipe_) != 0) return false;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kProbeVariable) + "=" + lib + " " + path);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_[0]);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_[1]);
  std::string out;
  if (spawned == 0) {
    char buffer[256];
    ssize_t n;
    while ((n = read(pipe_[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
  }
  close(pipe_[0]);
  if (spawned != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  return std::sscanf(out.c_str(), "%ld %ld", &parsed, &freed) == 2;
}

void Resident(benchmark::State& state, const RealFile& file, const char* lib) {
  const char* folder = std::getenv("CTLK470_BENCH_FILES");
  std::string path =
      std::string(folder && *folder ? folder : "build/bench-files/files") + "/" + file.name;
  long parsed = 0, freed = 0;
  for (auto _ : state) {
    if (!Spawn(lib, path, parsed, freed)) {
      state.SkipWithError("the probe failed");
      return;
    }
  }
  state.counters["rss_bytes"] = static_cast<double>(parsed);
  state.counters["rss_after_free"] = static_cast<double>(freed);
}

void RegisterResidentBenchmarks() {
  for (const RealFile& file : RealFiles()) {
    for (const char* lib : {"ours", "pugixml", "rapidxml"}) {
      const RealFile* f = &file;
      benchmark::RegisterBenchmark(("Real/Resident/" + f->name + "/" + lib).c_str(),
                                   [f, lib](benchmark::State& s) { Resident(s, *f, lib); })
          ->Iterations(1)
          ->Repetitions(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

bool RunResidentProbe() {
  const char* probe = std::getenv(kProbeVariable);
  if (!probe) return false;
  std::string request = probe;
  size_t space = request.find(' ');
  std::string lib = request.substr(0, space);
  std::string text;
  bool ok = space != std::string::npos &&
            platform::ReadWholeFileBytes(request.substr(space + 1), text) && !text.empty();
  if (ok) {
    if (lib == "ours") ok = Probe<Ours>(text);
    else if (lib == "pugixml") ok = Probe<PugiXml>(text);
    else if (lib == "rapidxml") ok = Probe<RapidXml>(text);
    else ok = false;
  }
  std::fflush(stdout);
  std::_Exit(ok ? 0 : 1);
}

// Registered in the benchmark program, not in a probe (which never reads the folder).
const bool kRegistered = (std::getenv(kProbeVariable) ? false : (RegisterResidentBenchmarks(), true));

}  // namespace bench
