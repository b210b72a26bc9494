// The resident memory a parse leaves, measured in a process of its own: the benchmark program
// runs itself again for one library and one file, so that no memory an earlier benchmark freed
// (and the allocator keeps) hides what the parse takes.
#pragma once

namespace bench {

// In the process the benchmark started for a probe (CTLK470_RSS_PROBE set): measures, prints
// the figures on standard output and returns true; elsewhere returns false at once.
bool RunResidentProbe();

}  // namespace bench
