// What a path really names: link chains, the kind of file behind a path, permission repair and
// folder creation.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"

namespace platform {
namespace {

// The kernel follows at most this many links in one lookup.
constexpr int kMaxLinkHops = 40;

bool IsSharedStickyFolder(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

}  // namespace

LinkCheck ResolveLinks(const std::string& path, std::string& target) {
  target = path;
  for (int hop = 0;; ++hop) {
    struct stat link;
    if (::lstat(target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
      return LinkCheck::kResolved;
    }
    if (hop == kMaxLinkHops) return LinkCheck::kTooManyLinks;
    std::string folder = FolderOf(target);
    struct stat folderStat;
    if (::stat(folder.empty() ? "." : folder.c_str(), &folderStat) == 0 &&
        IsSharedStickyFolder(folderStat) && link.st_uid != ::geteuid() &&
        link.st_uid != folderStat.st_uid) {
      return LinkCheck::kUntrustedLink;
    }
    char text[PATH_MAX + 1];
    ssize_t n = ::readlink(target.c_str(), text, PATH_MAX);
    if (n <= 0) return LinkCheck::kResolved;  // gone meanwhile: what is there now is the end
    std::string next(text, static_cast<size_t>(n));
    target = next[0] == '/' ? next : folder + next;
  }
}

FileProbe ProbeFile(const std::string& path) {
  FileProbe probe;
  struct stat st;
  bool haveStatus = ::stat(path.c_str(), &st) == 0;
  if (!haveStatus && errno == ENOENT) return probe;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return probe;
    probe.kind = FileKind::kUnreadable;
    if (haveStatus) {
      if (S_ISDIR(st.st_mode)) probe.kind = FileKind::kDirectory;
      else if (!S_ISREG(st.st_mode)) probe.kind = FileKind::kOther;
    }
    return probe;
  }
  // What counts is the file now open, not what the path named a moment before.
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    probe.kind = FileKind::kUnreadable;
    return probe;
  }
  ::close(fd);
  if (S_ISREG(st.st_mode)) {
    probe.kind = FileKind::kRegular;
    probe.size = static_cast<uint64_t>(st.st_size);
  } else if (S_ISDIR(st.st_mode)) {
    probe.kind = FileKind::kDirectory;
  } else {
    probe.kind = FileKind::kOther;
  }
  return probe;
}

bool AddPermissionBits(const std::string& path, unsigned bits) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  mode_t mode = st.st_mode & 07777;
  if ((mode & bits) == bits) return true;
  if (st.st_uid != ::geteuid()) return false;
  // Not through a link put there since the check above: that would change its target.
  return ::fchmodat(AT_FDCWD, path.c_str(), mode | bits, AT_SYMLINK_NOFOLLOW) == 0;
}

bool MakeFolders(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string part = slash == std::string::npos ? path : path.substr(0, slash);
    if (!part.empty() && ::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos || slash + 1 == path.size()) break;
  }
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace platform
