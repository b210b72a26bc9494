// Preloaded into a program under test: a signal at the moments a signal handler's flag alone
// cannot catch.
// - Once the file named by SIGNAL_BEFORE_READ_FILE exists, the next read of standard input
//   first raises the signal SIGNAL_BEFORE_READ (a number), once, and then reads: the signal
//   comes just before a blocking read begins.
// - With SIGNAL_AFTER_HANDLER (a number), the first handler with SA_RESTART put in place for
//   that signal gets it raised at once, once: the signal comes just after that handler and
//   before whatever handler is put in place next.
// The calls go on to the C library's own entry points (no dlsym, which a sanitizer's start-up
// cannot take this early).
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#define SIGNAL_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" ssize_t __read(int fd, void* buffer, size_t size);
extern "C" int __sigaction(int signal, const struct sigaction* action, struct sigaction* old);

namespace {

bool g_raisedBeforeRead = false;
bool g_raisedAfterHandler = false;

}  // namespace

SIGNAL_EXPORT ssize_t read(int fd, void* buffer, size_t size) {
  if (fd == STDIN_FILENO && !g_raisedBeforeRead) {
    const char* file = getenv("SIGNAL_BEFORE_READ_FILE");
    const char* signal = getenv("SIGNAL_BEFORE_READ");
    if (file && signal && access(file, F_OK) == 0) {
      g_raisedBeforeRead = true;
      raise(atoi(signal));
    }
  }
  return __read(fd, buffer, size);
}

SIGNAL_EXPORT int sigaction(int signal, const struct sigaction* action, struct sigaction* old) {
  int result = __sigaction(signal, action, old);
  if (result == 0 && action && !g_raisedAfterHandler && (action->sa_flags & SA_RESTART) != 0 &&
      action->sa_handler != SIG_DFL && action->sa_handler != SIG_IGN) {
    const char* after = getenv("SIGNAL_AFTER_HANDLER");
    if (after && atoi(after) == signal) {
      g_raisedAfterHandler = true;
      raise(signal);
    }
  }
  return result;
}
