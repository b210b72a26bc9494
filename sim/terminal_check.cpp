// Whether the terminal named by TERM can be driven, asked of the terminal database alone: a
// screen that newterm fails to open is not handed back whole, a failed look-up here is. A
// terminal type that exists but cannot move the cursor (dumb: an editor's shell buffer, a
// serial console, a CI log) cannot show a full-screen panel either.
#include <curses.h>
#include <term.h>
#include <unistd.h>

#include "sim/sim_state.h"

namespace sim {

bool TerminalIsKnown() {
  int error = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) return false;
  char name[] = "cup";  // cursor addressing
  const char* cursorAddress = tigetstr(name);
  bool addressable = cursorAddress != nullptr && cursorAddress != reinterpret_cast<char*>(-1);
  del_curterm(cur_term);
  return addressable;
}

}  // namespace sim
