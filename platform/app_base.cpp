#include "platform/app_base.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/message_box.h"

namespace platform {
namespace {
AppBase* g_current = nullptr;
int g_exitStatus = 0;
}  // namespace

AppBase::AppBase() { g_current = this; }

AppBase::~AppBase() {
  if (g_current == this) g_current = nullptr;
}

int AppBase::HandleCommandLine(int, char**) { return -1; }

bool AppBase::InitInstance() { return false; }

AppBase* AppBase::Current() { return g_current; }

int ExitStatusAfterRun() {
  if (g_exitStatus != 0) return g_exitStatus;
  return MessagesShown() == 0 ? 0 : 1;
}

void SetExitStatus(int status) { g_exitStatus = status; }

void KeepStandardDescriptorsTaken() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Opened for reading only: a write to a closed standard output still fails (EBADF) and is
    // reported, instead of landing in whichever file the program opens next.
    int taken = ::open("/dev/null", O_RDONLY);
    if (taken >= 0 && taken != fd) {
      ::dup2(taken, fd);
      ::close(taken);
    }
  }
}

bool StandardOutputWasWritten(const char* name) {
  errno = 0;
  bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  if (!failed) return true;
  // The reason is known only when this last flush failed, not for an earlier write.
  if (errno != 0) {
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", name, std::strerror(errno));
  } else {
    std::fprintf(stderr, "%s: cannot write to standard output\n", name);
  }
  std::fflush(stderr);
  return false;
}

int RunApplication(int argc, char** argv) {
  AppBase* app = AppBase::Current();
  if (app == nullptr) return 1;
  KeepStandardDescriptorsTaken();
  // What went to a terminal was seen, or the terminal went away; output into a file or a pipe
  // must have arrived whole.
  bool outputToTerminal = ::isatty(STDOUT_FILENO) == 1;
  int status = app->HandleCommandLine(argc, argv);
  if (status < 0) {
    app->InitInstance();
    status = ExitStatusAfterRun();
  }
  if (!outputToTerminal && !StandardOutputWasWritten(AppName().c_str()) && status == 0) {
    status = 1;
  }
  return status;
}

int RunTool(const char* name, int (*run)(int, char**), int argc, char** argv) {
  KeepStandardDescriptorsTaken();
  int status;
  try {
    status = run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", name);
    status = 1;
  }
  // A tool that failed has said why; one that succeeded must also have delivered its output.
  if (status == 0 && !StandardOutputWasWritten(name)) status = 1;
  return status;
}

}  // namespace platform
