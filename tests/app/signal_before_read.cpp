// Preloaded into a program under test: a signal at the moments a signal handler's flag alone
// cannot catch.
// - Once the file named by SIGNAL_BEFORE_READ_FILE exists, the next read of standard input
//   first raises the signal SIGNAL_BEFORE_READ (a number), once, and then reads: the signal
//   comes just before a blocking read begins.
// - With SIGNAL_AFTER_HANDLER (a number), the first handler put in place for that signal
//   with SA_RESTART gets it raised at once, once: the signal comes just after the handler.
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#define SIGNAL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

bool g_raised = false;
bool g_raisedAfterHandler = false;

}  // namespace

SIGNAL_EXPORT ssize_t read(int fd, void* buffer, size_t size) {
  using ReadFn = ssize_t (*)(int, void*, size_t);
  static ReadFn next = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
  const char* file = getenv("SIGNAL_BEFORE_READ_FILE");
  const char* signal = getenv("SIGNAL_BEFORE_READ");
  if (fd == STDIN_FILENO && !g_raised && file && signal && access(file, F_OK) == 0) {
    g_raised = true;
    raise(atoi(signal));
  }
  return next(fd, buffer, size);
}

SIGNAL_EXPORT int sigaction(int signal, const struct sigaction* action, struct sigaction* old) {
  using SigactionFn = int (*)(int, const struct sigaction*, struct sigaction*);
  static SigactionFn next = reinterpret_cast<SigactionFn>(dlsym(RTLD_NEXT, "sigaction"));
  int result = next(signal, action, old);
  const char* after = getenv("SIGNAL_AFTER_HANDLER");
  if (result == 0 && after && atoi(after) == signal && action && !g_raisedAfterHandler &&
      (action->sa_flags & SA_RESTART) != 0 && action->sa_handler != SIG_DFL &&
      action->sa_handler != SIG_IGN) {
    g_raisedAfterHandler = true;
    raise(signal);
  }
  return result;
}
