// Preloaded into a program under test: a signal that comes just before a blocking read of the
// terminal begins, the moment a signal handler's flag alone cannot catch. Once the file named
// by SIGNAL_BEFORE_READ_FILE exists, the next read of standard input first raises the signal
// SIGNAL_BEFORE_READ (a number) in the process, once, and then reads.
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#define SIGNAL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

bool g_raised = false;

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
