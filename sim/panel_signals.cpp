#include "sim/panel_signals.h"

#include <errno.h>
#include <sys/select.h>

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

int CloseOnSignals::WaitForInput(int fd) {
  sigset_t closing, open;
  sigemptyset(&closing);
  for (int signal : kSignals) sigaddset(&closing, signal);
  sigprocmask(SIG_BLOCK, &closing, &open);
  int result = -1;
  if (g_closing == 0) {
    // pselect lets the signals in only while it waits, so one that came after the check
    // above ends the wait at once.
    sigset_t waiting = open;
    for (int signal : kSignals) sigdelset(&waiting, signal);
    fd_set input;
    FD_ZERO(&input);
    FD_SET(fd, &input);
    int ready = pselect(fd + 1, &input, nullptr, nullptr, nullptr, &waiting);
    result = g_closing != 0 ? -1 : ready > 0 ? 1 : ready < 0 && errno == EINTR ? 0 : 1;
  }
  sigprocmask(SIG_SETMASK, &open, nullptr);
  return result;
}

}  // namespace sim
