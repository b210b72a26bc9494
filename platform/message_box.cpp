#include "platform/message_box.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/paths.h"

namespace platform {
namespace {

MessageSink& Sink() {
  static MessageSink sink;
  return sink;
}

int g_messagesShown = 0;
bool g_waitForOk = false;

void WaitForOk() {
  std::fputs("[Enter = OK]", stderr);
  std::fflush(stderr);
  std::string line;
  std::getline(std::cin, line);
}

void Show(const std::string& text, const std::string& detail) {
  std::string caption = AppName();
  if (Sink()) {
    Sink()(caption, detail.empty() ? text : text + "\n" + detail);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  if (!detail.empty()) std::fprintf(stderr, "%s: %s\n", caption.c_str(), detail.c_str());
  std::fflush(stderr);
  if (g_waitForOk && isatty(STDIN_FILENO) && isatty(STDERR_FILENO)) WaitForOk();
}

}  // namespace

void ShowMessage(const std::string& text, const std::string& detail) {
  ++g_messagesShown;
  Show(text, detail);
}

void ShowNotice(const std::string& text, const std::string& detail) { Show(text, detail); }

void SetMessagesWaitForOk(bool wait) { g_waitForOk = wait; }

std::string FormatTextV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (needed > 0) {
    out.resize(static_cast<size_t>(needed));
    std::vsnprintf(out.data(), out.size() + 1, format, args);
  }
  return out;
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = FormatTextV(format, args);
  va_end(args);
  return out;
}

int MessagesShown() { return g_messagesShown; }
void ResetMessageCount() { g_messagesShown = 0; }

void SetMessageSink(MessageSink sink) { Sink() = std::move(sink); }

std::string AppName() {
  std::string path = ExecutablePath();
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name.empty() ? std::string("ctlk470") : name;
}

}  // namespace platform
