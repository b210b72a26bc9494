// Whether the terminal named by TERM can be driven, asked of the terminal database alone: a
// screen that newterm fails to open is not handed back whole, a failed look-up here is.
#include <curses.h>
#include <term.h>
#include <unistd.h>

#include "sim/sim_state.h"

namespace sim {

bool TerminalIsKnown() {
  int error = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) return false;
  del_curterm(cur_term);
  return true;
}

}  // namespace sim
