#include "platform/message_box.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/number_locale.h"
#include "platform/paths.h"

namespace platform {
namespace {

MessageSink& Sink() {
  static MessageSink sink;
  return sink;
}

int g_messagesShown = 0;
bool g_notesQuiet = false;
bool g_waitForOk = false;

void WaitForOk() {
  std::fputs("[Enter = OK]", stderr);
  std::fflush(stderr);
  std::string line;
  std::getline(std::cin, line);
}

// One box: the text and its detail, each line "<caption>: ..."; every line of a failure
// carries error priority in the journal.
void Show(const std::string& text, const std::string& detail, bool failure) {
  std::string caption = AppName();
  if (Sink()) {
    Sink()(caption, detail.empty() ? text : text + "\n" + detail);
    return;
  }
  std::string prefix = failure ? ErrorLinePrefix() : "";
  std::string lines = prefix + caption + ": " + text;
  if (!detail.empty()) lines += "\n" + caption + ": " + detail;
  for (size_t at = lines.find('\n'); !prefix.empty() && at != std::string::npos;
       at = lines.find('\n', at + 1)) {
    lines.insert(at + 1, prefix);
  }
  std::fprintf(stderr, "%s\n", lines.c_str());
  std::fflush(stderr);
  if (g_waitForOk && isatty(STDIN_FILENO) && isatty(STDERR_FILENO)) WaitForOk();
}

}  // namespace

const char* ErrorLinePrefix() {
  // systemd names the journal stream it connected as "DEVICE:INODE"; standard error is that
  // stream only when it is still that very file (not redirected since).
  const char* stream = std::getenv("JOURNAL_STREAM");
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char rest = 0;
  struct stat info;
  if (stream == nullptr || std::sscanf(stream, "%llu:%llu%c", &device, &inode, &rest) != 2 ||
      ::fstat(STDERR_FILENO, &info) != 0) {
    return "";
  }
  return info.st_dev == device && info.st_ino == inode ? "<3>" : "";
}

void ShowMessage(const std::string& text, const std::string& detail) {
  ++g_messagesShown;
  Show(text, detail, true);
}

void ShowNotice(const std::string& text, const std::string& detail) {
  if (g_notesQuiet) return;
  Show(text, detail, false);
}

void SetNotesQuiet(bool quiet) { g_notesQuiet = quiet; }
bool NotesQuiet() { return g_notesQuiet; }

void SetMessagesWaitForOk(bool wait) { g_waitForOk = wait; }

std::string FormatTextV(const char* format, va_list args) {
  ClassicNumbers classic;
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
