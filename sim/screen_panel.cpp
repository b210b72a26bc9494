// The full-screen panel arrives with its own change; until then a terminal gets the line mode.
#include "sim/sim_state.h"

namespace sim {
int RunScreenPanel(CONDCHAN* records, int count) { return RunLinePanel(records, count); }
}  // namespace sim
