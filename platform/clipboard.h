// The clipboard: one process-wide text slot, used the way a desktop clipboard is (open, empty,
// set or get, close).
#pragma once

#include <optional>
#include <string>

namespace platform::clipboard {

bool Open();                            // false when it is already open
bool Empty();                           // requires Open()
bool SetText(const std::string& text);  // requires Open()
std::optional<std::string> GetText();   // requires Open(); nullopt when it holds no text
void Close();

}  // namespace platform::clipboard
