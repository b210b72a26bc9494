#include "platform/app_base.h"

#include <cstdio>
#include <new>

#include "platform/message_box.h"

namespace platform {
namespace {
AppBase* g_current = nullptr;
}

AppBase::AppBase() { g_current = this; }

AppBase::~AppBase() {
  if (g_current == this) g_current = nullptr;
}

int AppBase::HandleCommandLine(int, char**) { return -1; }

bool AppBase::InitInstance() { return false; }

AppBase* AppBase::Current() { return g_current; }

int ExitStatusAfterRun() { return MessagesShown() == 0 ? 0 : 1; }

int RunApplication(int argc, char** argv) {
  AppBase* app = AppBase::Current();
  if (app == nullptr) return 1;
  int early = app->HandleCommandLine(argc, argv);
  if (early >= 0) return early;
  app->InitInstance();
  return ExitStatusAfterRun();
}

int RunTool(const char* name, int (*run)(int, char**), int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", name);
    return 1;
  }
}

}  // namespace platform
