// Figures the operating system keeps about this process, for the benchmarks.
#pragma once

#include <cstdint>

namespace platform {

// Page faults this process has taken so far that needed no disk read (the kernel handing out
// and zeroing fresh pages, mostly); -1 when the system does not tell.
int64_t MinorPageFaults();

}  // namespace platform
