// Preloaded into a program under test: swaps a file between two opens of it, as another user
// who owns the file (or its folder) can. When the program opens the path named by
// SWAP_ON_OPEN_PATH for the SWAP_ON_OPEN_AT-th time (default 2), SWAP_ON_OPEN_FROM is renamed
// over that path just before the open goes on. A program that checks a file with one open and
// reads it with another then reads what was swapped in; one that opens it once never sees it.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define SWAP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

int g_opens = 0;

void BeforeOpen(const char* path) {
  const char* watched = getenv("SWAP_ON_OPEN_PATH");
  const char* from = getenv("SWAP_ON_OPEN_FROM");
  if (!watched || !from || !path || strcmp(watched, path) != 0) return;
  const char* at = getenv("SWAP_ON_OPEN_AT");
  if (++g_opens == (at ? atoi(at) : 2)) rename(from, watched);
}

mode_t ModeArgument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

SWAP_EXPORT int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArgument(flags, args);
  va_end(args);
  BeforeOpen(path);
  static auto next = Next<int (*)(const char*, int, ...)>("open");
  return next(path, flags, mode);
}

SWAP_EXPORT int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArgument(flags, args);
  va_end(args);
  BeforeOpen(path);
  static auto next = Next<int (*)(const char*, int, ...)>("open64");
  return next(path, flags, mode);
}

SWAP_EXPORT int openat(int folder, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArgument(flags, args);
  va_end(args);
  BeforeOpen(path);
  static auto next = Next<int (*)(int, const char*, int, ...)>("openat");
  return next(folder, path, flags, mode);
}

SWAP_EXPORT int openat64(int folder, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArgument(flags, args);
  va_end(args);
  BeforeOpen(path);
  static auto next = Next<int (*)(int, const char*, int, ...)>("openat64");
  return next(folder, path, flags, mode);
}
