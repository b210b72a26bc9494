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

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction m_old[3];
};

}  // namespace sim
