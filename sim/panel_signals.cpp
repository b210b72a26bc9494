#include "sim/panel_signals.h"

namespace sim {
namespace {

volatile sig_atomic_t g_closing = 0;

void RequestClose(int) { g_closing = 1; }

}  // namespace

CloseOnSignals::CloseOnSignals() {
  g_closing = 0;
  struct sigaction action = {};
  action.sa_handler = RequestClose;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the panel's blocked read must return
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &m_old[i]);
}

CloseOnSignals::~CloseOnSignals() {
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &m_old[i], nullptr);
}

bool CloseOnSignals::ClosingRequested() { return g_closing != 0; }

}  // namespace sim
