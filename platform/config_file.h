// The machine's settings file /etc/ctlk470/ctlk470.conf: what an administrator sets for every
// run on the machine (such as where the maker's conditioner library is). Lines of
// "key=value"; blank lines and lines whose first non-blank character is '#' are comments;
// blanks around the key and the value are dropped. A key given twice takes its last value;
// keys the program does not know are skipped, so that a file written for a newer version
// still serves an older one.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr const char* kMachineConfigFile = "/etc/ctlk470/ctlk470.conf";

struct ConfigText {
  std::map<std::string, std::string> values;
  // "LINE: why" for each line that is neither a comment nor key=value.
  std::vector<std::string> problems;
};

ConfigText ParseConfigText(std::string_view text);

// The value of key in the machine's settings file; nothing when the file is missing, is not a
// regular file, cannot be read, or does not set the key.
std::optional<std::string> MachineSetting(const std::string& key);

// Test hook: read this file instead of kMachineConfigFile (std::nullopt restores it).
void SetMachineConfigPathForTesting(std::optional<std::string> path);

}  // namespace platform
