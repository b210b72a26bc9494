// While a panel is open, Ctrl-C (SIGINT), SIGTERM and a hang-up of its terminal (SIGHUP) close
// it as 'q' does, so that the program goes on, saves the settings and restores the terminal,
// instead of dying with the panel open. The handlers only set a flag; the blocked read they
// interrupt then returns, and the panel sees ClosingRequested().
#pragma once

#include <signal.h>

namespace sim {

class CloseOnSignals {
 public:
  CloseOnSignals();
  ~CloseOnSignals();
  CloseOnSignals(const CloseOnSignals&) = delete;
  CloseOnSignals& operator=(const CloseOnSignals&) = delete;

  static bool ClosingRequested();

  // Waits until fd has input (or its end: 1) or one of the signals asks to close (-1); 0 when
  // another signal (a resize) ended the wait. The check and the wait are one step, so that a
  // signal that comes just before the wait is never lost, as it is for a blocking read begun
  // after it, which waits for a key that may never come.
  static int WaitForInput(int fd);

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction m_old[3];
};

}  // namespace sim
