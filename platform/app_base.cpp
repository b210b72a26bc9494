#include "platform/app_base.h"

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

}  // namespace platform
