#include "platform/process_stats.h"

#include <sys/resource.h>

namespace platform {

int64_t MinorPageFaults() {
  struct rusage usage {};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return -1;
  return static_cast<int64_t>(usage.ru_minflt);
}

}  // namespace platform
