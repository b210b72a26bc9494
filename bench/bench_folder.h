// The folder a benchmark's stores go to: a fresh one under CTLK470_BENCH_DIR when it is set
// (make bench points it at its build folder, so that syncs are measured on a real disk), else
// under the temporary folder.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "platform/paths.h"

namespace bench {

// A new folder named prefix followed by six random characters, with a trailing '/'.
inline std::string MakeBenchFolder(const std::string& prefix) {
  const char* chosen = std::getenv("CTLK470_BENCH_DIR");
  std::string base = chosen && *chosen ? std::string(chosen) + "/" : platform::TempFolder();
  std::string pattern = base + prefix + "XXXXXX";
  char* made = mkdtemp(pattern.data());
  return std::string(made ? made : "/tmp") + "/";
}

}  // namespace bench
