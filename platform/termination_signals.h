// The signals that end a run from outside: a hang-up of its terminal (SIGHUP), Ctrl-C
// (SIGINT), SIGTERM, and SIGPIPE for output that nobody reads any more. A run that holds
// changes the user made must get them saved before it ends, whatever arrives meanwhile.
#pragma once

#include <signal.h>

namespace platform {

// From now on SIGHUP, SIGINT and SIGTERM no longer end the process: each is only noted. A
// conditioner panel that handles them itself puts these handlers back when it closes (rather
// than the default action, which would end the process before the save).
void NoteTerminationSignals();

// Holds SIGHUP, SIGINT, SIGTERM and SIGPIPE back from now on, for the rest of the process (they
// stay pending and die with it): a save that follows is never cut short, and a write to a
// terminal or pipe that went away only fails.
void HoldTerminationSignals();

// Holds SIGHUP, SIGINT, SIGTERM and SIGPIPE back while it lives: a save (and, for a script's
// change, the records sent with it) runs whole once it has started. The signal mask it found
// comes back at its end, so that a signal that arrived meanwhile then ends the run as it
// would have (after HoldTerminationSignals they stay held).
class TerminationSignalsHeld {
 public:
  TerminationSignalsHeld();
  ~TerminationSignalsHeld();
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

 private:
  sigset_t m_before;
};

}  // namespace platform
