#include "platform/termination_signals.h"

#include <signal.h>

namespace platform {
namespace {

constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGTERM};

volatile sig_atomic_t g_noted = 0;

void Note(int signal) { g_noted = signal; }

sigset_t HeldSignals() {
  sigset_t held;
  sigemptyset(&held);
  for (int signal : kEndingSignals) sigaddset(&held, signal);
  sigaddset(&held, SIGPIPE);
  return held;
}

}  // namespace

void NoteTerminationSignals() {
  struct sigaction action = {};
  action.sa_handler = Note;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kEndingSignals) sigaction(signal, &action, nullptr);
}

void HoldTerminationSignals() {
  sigset_t held = HeldSignals();
  sigprocmask(SIG_BLOCK, &held, nullptr);
}

TerminationSignalsHeld::TerminationSignalsHeld() {
  sigset_t held = HeldSignals();
  sigprocmask(SIG_BLOCK, &held, &m_before);
}

TerminationSignalsHeld::~TerminationSignalsHeld() { sigprocmask(SIG_SETMASK, &m_before, nullptr); }

}  // namespace platform
