// The standard message box: one line "<caption>: <text>" on standard error (at error priority
// when that is the journal). In a run that waits for OK (the panel run: SetMessagesWaitForOk),
// when standard input and standard error are both terminals, it then shows "[Enter = OK]" and
// waits for a line, as a modal box waits for OK; runs for scripts never wait.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>

namespace platform {

// Shows a message with the application name as its caption. A detail, when not empty, is a
// second line "<caption>: <detail>" in the same box: what the system's text means here.
void ShowMessage(const std::string& text, const std::string& detail = std::string());

// Shown as a message is, but no failure: it does not count in MessagesShown() and has no
// error priority in the journal; nothing at all once SetNotesQuiet(true) was called (a
// script's --quiet).
void ShowNotice(const std::string& text, const std::string& detail = std::string());
void SetNotesQuiet(bool quiet);
bool NotesQuiet();

// Whether a message waits for OK on a terminal (see above); off until a run turns it on.
void SetMessagesWaitForOk(bool wait);

// printf-style formatting into a std::string (the message texts use %d and %s). Numbers are
// written as in the "C" locale, whatever locale the process runs in.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatTextV(const char* format, va_list args);

// "<3>" when standard error is the journal's stream (JOURNAL_STREAM names its device and
// inode), so that a line starting with it has error priority there; "" otherwise, where a
// line stays plain text. ShowMessage puts it before each line of a message.
const char* ErrorLinePrefix();

// Number of messages shown since start (or since the last ResetMessageCount()).
int MessagesShown();
void ResetMessageCount();

// Tests replace where messages go (a detail comes after the text, on a line of its own). An
// empty function restores standard error.
using MessageSink = std::function<void(const std::string& caption, const std::string& text)>;
void SetMessageSink(MessageSink sink);

// The application name used as every caption: the executable's file name without folder and
// extension ("ctlk470").
std::string AppName();

}  // namespace platform
