#include "platform/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// A settings file of a few lines; anything larger is not one.
constexpr off_t kMaxConfigBytes = 64 * 1024;

std::optional<std::string>& PathOverride() {
  static std::optional<std::string> value;
  return value;
}

std::string_view Trimmed(std::string_view text) {
  const char* blanks = " \t\r";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// The whole file, read through one descriptor that is checked to be a regular file (a FIFO
// named there never holds the run: the open does not wait).
bool ReadSmallRegularFile(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat info;
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxConfigBytes;
  out.clear();
  char buffer[4096];
  while (ok) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    out.append(buffer, static_cast<size_t>(got));
    if (out.size() > static_cast<size_t>(kMaxConfigBytes)) ok = false;
  }
  ::close(fd);
  return ok;
}

}  // namespace

ConfigText ParseConfigText(std::string_view text) {
  ConfigText parsed;
  size_t lineNumber = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++lineNumber;
    line = Trimmed(line);
    if (line.empty() || line.front() == '#') continue;
    size_t equals = line.find('=');
    std::string_view key =
        equals == std::string_view::npos ? line : Trimmed(line.substr(0, equals));
    if (equals == std::string_view::npos || key.empty()) {
      parsed.problems.push_back(std::to_string(lineNumber) + ": not key=value");
      continue;
    }
    parsed.values[std::string(key)] = std::string(Trimmed(line.substr(equals + 1)));
  }
  return parsed;
}

std::optional<std::string> MachineSetting(const std::string& key) {
  std::string text;
  if (!ReadSmallRegularFile(PathOverride().value_or(kMachineConfigFile), text)) return {};
  ConfigText parsed = ParseConfigText(text);
  auto found = parsed.values.find(key);
  if (found == parsed.values.end()) return {};
  return found->second;
}

void SetMachineConfigPathForTesting(std::optional<std::string> path) {
  PathOverride() = std::move(path);
}

}  // namespace platform
