#include "platform/paths.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/detail/disk_events.h"

namespace platform {
namespace {

std::optional<std::string>& ExeOverride() {
  static std::optional<std::string> value;
  return value;
}
std::optional<std::string>& UserOverride() {
  static std::optional<std::string> value;
  return value;
}
std::optional<std::string>& CommonOverride() {
  static std::optional<std::string> value;
  return value;
}

std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

std::string ExecutablePath() {
  if (ExeOverride()) return *ExeOverride();
  char buffer[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

std::string PerUserDataFolder() {
  if (UserOverride()) return *UserOverride();
  // The XDG rule: a relative value is invalid and is ignored.
  std::string xdg = EnvOrEmpty("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg[0] == '/') return xdg;
  std::string home = EnvOrEmpty("HOME");
  if (home.empty()) return std::string();
  return home + "/.config";
}

std::string CommonDataFolder() {
  if (CommonOverride()) return *CommonOverride();
  return "/var/lib";
}

void SetExecutablePathForTesting(std::optional<std::string> path) {
  ExeOverride() = std::move(path);
}
void SetPerUserDataFolderForTesting(std::optional<std::string> folder) {
  UserOverride() = std::move(folder);
}
void SetCommonDataFolderForTesting(std::optional<std::string> folder) {
  CommonOverride() = std::move(folder);
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX + 1];
  if (getcwd(cwd, sizeof cwd) == nullptr) return std::string();
  std::string base(cwd);
  if (base.empty() || base.back() != '/') base += '/';
  return base + path;
}

bool IsWritableDirectory(const std::string& path) {
  std::string absolute = AbsolutePath(path);
  if (absolute.empty()) return false;
  struct stat st;
  if (stat(absolute.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return false;
  return access(absolute.c_str(), W_OK) == 0;
}

bool FileStatusExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool DeleteFile(const std::string& path) {
  if (unlink(path.c_str()) != 0) return false;
  RecordUnlink(path);
  return true;
}

std::string TempFolder() {
  std::string folder = EnvOrEmpty("TMPDIR");
  if (folder.empty()) folder = "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::string MakeTempFile(const std::string& prefix) {
  std::string pattern = TempFolder() + prefix + "XXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0) return std::string();
  close(fd);
  return pattern;
}

std::string SideFileName(const std::string& name, std::string_view suffix, size_t reserved) {
  std::string plain = "." + name + std::string(suffix);
  if (plain.size() + reserved <= kMaxFileNameLength) return plain;
  // FNV-1a over the whole name: the shortened names of two files differ.
  uint64_t hash = 0xcbf29ce484222325u;
  for (unsigned char c : name) hash = (hash ^ c) * 0x100000001b3u;
  char tag[18];
  std::snprintf(tag, sizeof tag, "~%016llx", static_cast<unsigned long long>(hash));
  size_t keep = kMaxFileNameLength - reserved - suffix.size() - 1 - (sizeof tag - 1);
  // Cut at the start of a character, never inside one.
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return "." + name.substr(0, keep) + tag + std::string(suffix);
}

PathParts SplitPath(const std::string& path) {
  PathParts parts;
  size_t slash = path.rfind('/');
  std::string last = path;
  if (slash != std::string::npos) {
    parts.folder = path.substr(0, slash + 1);
    last = path.substr(slash + 1);
  }
  size_t dot = last.rfind('.');
  if (dot != std::string::npos) {
    parts.extension = last.substr(dot);
    last.resize(dot);
  }
  parts.baseName = last;
  return parts;
}

}  // namespace platform
