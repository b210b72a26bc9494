#include "platform/system_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

extern char** environ;

namespace platform {
namespace {

constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

std::optional<std::string>& SocketOverride() {
  static std::optional<std::string> path;
  return path;
}

std::string SocketPath() { return SocketOverride().value_or(kJournalSocket); }

std::optional<std::string>& ReaderOverride() {
  static std::optional<std::string> path;
  return path;
}

std::optional<std::vector<std::string>>& FoldersOverride() {
  static std::optional<std::vector<std::string>> folders;
  return folders;
}

// The folders journald keeps its files in: in memory, and on the disk when it keeps them.
std::vector<std::string> JournalFolders() {
  return FoldersOverride().value_or(
      std::vector<std::string>{"/run/log/journal", "/var/log/journal"});
}

bool IsJournalFile(const std::string& name) {
  auto endsWith = [&](const std::string& end) {
    return name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
  };
  return endsWith(".journal") || endsWith(".journal~");
}

// journalctl reads the files it may and says nothing of the others (only a hint on standard
// error), so that a user outside groups adm and systemd-journal gets their own entries alone,
// or none. Whether every file of this machine's journal is readable is checked here instead:
// the subfolder named by the machine id (all of them when there is none).
bool JournalReadableWhole() {
  std::string machineId;
  if (!FoldersOverride()) {
    int fd = ::open("/etc/machine-id", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char id[64];
      ssize_t n = ::read(fd, id, sizeof id);
      ::close(fd);
      if (n >= 32) machineId.assign(id, 32);
    }
  }
  for (const std::string& folder : JournalFolders()) {
    DIR* top = ::opendir(folder.c_str());
    if (top == nullptr) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return false;
    }
    std::vector<std::string> subfolders;
    while (dirent* entry = ::readdir(top)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (machineId.empty() || name == machineId) subfolders.push_back(folder + "/" + name);
    }
    ::closedir(top);
    for (const std::string& sub : subfolders) {
      struct stat st;
      if (::stat(sub.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      DIR* files = ::opendir(sub.c_str());
      if (files == nullptr) return false;
      bool readable = true;
      while (dirent* entry = ::readdir(files)) {
        if (!IsJournalFile(entry->d_name)) continue;
        if (::faccessat(::dirfd(files), entry->d_name, R_OK, AT_EACCESS) != 0) readable = false;
      }
      ::closedir(files);
      if (!readable) return false;
    }
  }
  return true;
}

// A field's value in journalctl's JSON: a string, or (a value that is not printable UTF-8,
// or one that holds a control character) an array of its bytes.
std::optional<std::string> FieldText(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_array()) return std::nullopt;
  std::string bytes;
  for (const nlohmann::json& byte : value) {
    if (!byte.is_number_unsigned() || byte.get<uint64_t>() > 0xFF) return std::nullopt;
    bytes += static_cast<char>(byte.get<uint64_t>());
  }
  return bytes;
}

void PutLittleEndian64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

bool JournalAvailable() {
  struct stat st;
  return ::stat(SocketPath().c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool SendToJournal(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string path = SocketPath();
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // The native protocol: NAME=value lines; a value holding a newline goes as NAME, a newline,
  // its length as 64 bits little-endian, the bytes and a newline.
  std::string datagram;
  for (const auto& [name, value] : fields) {
    if (value.find('\n') == std::string::npos) {
      datagram += name + "=" + value + "\n";
    } else {
      datagram += name + "\n";
      PutLittleEndian64(datagram, value.size());
      datagram += value + "\n";
    }
  }
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ssize_t sent;
  do {
    sent = ::sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (sent < 0 && errno == EINTR);
  ::close(fd);
  return sent == static_cast<ssize_t>(datagram.size());
}

std::optional<std::vector<JournalEntry>> ReadJournalEntries(
    const std::string& match, const std::string& matchValue,
    const std::vector<std::string>& wanted) {
  if (!JournalAvailable() || !JournalReadableWhole()) return std::nullopt;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string filter = match + "=" + matchValue;
  std::string fieldsOption = "--output-fields=";
  for (const std::string& name : wanted) fieldsOption += (&name == &wanted[0] ? "" : ",") + name;
  // --all: without it the JSON output gives a value of 4096 bytes or more as null.
  const char* argv[] = {"journalctl",    "--no-pager",         "--quiet",      "--all",
                        "--output=json", fieldsOption.c_str(), filter.c_str(), nullptr};
  pid_t child = -1;
  std::string reader = ReaderOverride().value_or("/usr/bin/journalctl");
  int spawned = ::posix_spawn(&child, reader.c_str(), &actions, nullptr,
                              const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return std::nullopt;
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  std::vector<JournalEntry> values;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    nlohmann::json entry = nlohmann::json::parse(text.substr(start, end - start), nullptr, false);
    start = end + 1;
    if (!entry.is_object()) continue;
    JournalEntry fields;
    for (const std::string& name : wanted) {
      auto value = entry.find(name);
      if (value == entry.end()) continue;
      if (std::optional<std::string> text = FieldText(*value)) fields[name] = std::move(*text);
    }
    values.push_back(std::move(fields));
  }
  return values;
}

void SetJournalSocketForTesting(std::optional<std::string> path) {
  SocketOverride() = std::move(path);
}

void SetJournalReaderForTesting(std::optional<std::string> path) {
  ReaderOverride() = std::move(path);
}

void SetJournalFoldersForTesting(std::optional<std::vector<std::string>> folders) {
  FoldersOverride() = std::move(folders);
}

}  // namespace platform
