// What a path really names: link chains, the kind of file behind a path, permission repair,
// folder creation, and the folder that a system group shares.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/paths.h"

namespace platform {
namespace {

// The kernel follows at most this many links in one lookup.
constexpr int kMaxLinkHops = 40;

bool IsSharedStickyFolder(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

// The shared folder, by device and inode (so that every path to it counts), and its group.
struct SharedFolder {
  bool set = false;
  dev_t device = 0;
  ino_t inode = 0;
  gid_t group = 0;
};
SharedFolder g_shared;

// A path without its trailing '/' (but "/" stays), so that lstat looks at the last
// component itself rather than through it.
std::string WithoutTrailingSlash(const std::string& path) {
  std::string plain = path;
  while (plain.size() > 1 && plain.back() == '/') plain.pop_back();
  return plain;
}

bool OwnedByRootOrMe(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

// Reads the passwd entry of uid: its name and primary group.
bool LookUpUser(uid_t uid, std::string& name, gid_t& primary) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (!found) return false;
  name = found->pw_name;
  primary = found->pw_gid;
  return true;
}

}  // namespace

SharedFolderState UseSharedFolder(const std::string& path, unsigned* group) {
  g_shared = SharedFolder();
  std::string folder = WithoutTrailingSlash(path);
  if (folder.empty()) return SharedFolderState::kMissing;
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) return SharedFolderState::kMissing;
  if (S_ISLNK(st.st_mode)) return SharedFolderState::kLink;
  if (!S_ISDIR(st.st_mode)) return SharedFolderState::kNotAFolder;
  // Whoever may replace the folder or its parent could put files of their own choosing under
  // the folder's name: the parent must be as safe as the folder.
  std::string parentPath = FolderOf(folder);
  struct stat parent;
  if (parentPath.empty() || ::stat(parentPath.c_str(), &parent) != 0) {
    return SharedFolderState::kStrangersFolder;
  }
  if (!OwnedByRootOrMe(st) || !OwnedByRootOrMe(parent)) return SharedFolderState::kStrangersFolder;
  if ((st.st_mode & S_IWOTH) != 0 || (parent.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return SharedFolderState::kOpenToOthers;
  }
  g_shared.set = true;
  g_shared.device = st.st_dev;
  g_shared.inode = st.st_ino;
  g_shared.group = st.st_gid;
  if (group) *group = st.st_gid;
  return SharedFolderState::kTrusted;
}

bool InSharedFolder(const std::string& path) {
  if (!g_shared.set) return false;
  std::string folder = FolderOf(path);
  struct stat st;
  return ::stat(folder.empty() ? "." : folder.c_str(), &st) == 0 && st.st_dev == g_shared.device &&
         st.st_ino == g_shared.inode;
}

bool MayTakeFile(const std::string& path, const struct ::stat& st) {
  if (!InSharedFolder(path)) return true;
  // One name only: a second name would be a way to have another file's content copied into
  // the folder (a backup readable by all) or taken for the settings.
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && IsGroupMember(st.st_uid, g_shared.group);
}

bool ShareWithGroup(int fd, const std::string& path, unsigned mode) {
  if (!InSharedFolder(path)) return true;
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  if (st.st_gid != g_shared.group && ::fchown(fd, static_cast<uid_t>(-1), g_shared.group) != 0) {
    return false;
  }
  return ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
}

bool IsGroupMember(unsigned uid, unsigned gid) {
  if (uid == 0) return true;
  std::string name;
  gid_t primary;
  if (!LookUpUser(static_cast<uid_t>(uid), name, primary)) return false;
  if (primary == gid) return true;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  while (::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count) + 64);
    count = static_cast<int>(groups.size());
  }
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<size_t>(i)] == gid) return true;
  }
  return false;
}

bool ProcessHasGroup(unsigned gid) {
  if (::geteuid() == 0 || ::getegid() == gid) return true;
  int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  count = ::getgroups(count, groups.data());
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<size_t>(i)] == gid) return true;
  }
  return false;
}

long GroupNumber(const std::string& name) {
  long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct group entry;
  struct group* found = nullptr;
  while (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  return found ? static_cast<long>(found->gr_gid) : -1;
}

std::string GroupName(unsigned gid) {
  long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct group entry;
  struct group* found = nullptr;
  while (::getgrgid_r(static_cast<gid_t>(gid), &entry, buffer.data(), buffer.size(), &found) ==
         ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  return found ? std::string(found->gr_name) : std::string();
}

std::string UserName(unsigned uid) {
  std::string name;
  gid_t primary;
  return LookUpUser(static_cast<uid_t>(uid), name, primary) ? name : std::to_string(uid);
}

bool MakeSharedFolder(const std::string& path, unsigned gid) {
  std::string folder = WithoutTrailingSlash(path);
  if (folder.empty() || folder[0] != '/') return false;
  // Each missing part is made and then given its mode through a descriptor of the folder
  // just made (never by name, which someone could have replaced meanwhile).
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    bool last = slash == std::string::npos;
    std::string part = last ? folder : folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) == 0) {
      int fd = ::open(part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return false;
      bool ok = last ? ::fchown(fd, 0, static_cast<gid_t>(gid)) == 0 && ::fchmod(fd, 02775) == 0
                     : ::fchmod(fd, 0755) == 0;
      ::close(fd);
      if (!ok) return false;
    } else if (errno != EEXIST) {
      return false;
    }
    if (last) break;
  }
  return UseSharedFolder(folder) == SharedFolderState::kTrusted;
}

LinkCheck ResolveLinks(const std::string& path, std::string& target) {
  target = path;
  for (int hop = 0;; ++hop) {
    struct stat link;
    if (::lstat(target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
      return LinkCheck::kResolved;
    }
    if (hop == kMaxLinkHops) return LinkCheck::kTooManyLinks;
    // In the folder a group shares, a link is never followed: a member could point it at any
    // file of root's.
    if (InSharedFolder(target)) return LinkCheck::kUntrustedLink;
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
  // In the shared folder nothing is opened through a link: a member's link could name a
  // device that does something when root opens it.
  const bool shared = InSharedFolder(path);
  bool haveStatus = (shared ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st)) == 0;
  if (!haveStatus && errno == ENOENT) return probe;
  int fd = ::open(path.c_str(),
                  O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (shared ? O_NOFOLLOW : 0));
  if (fd < 0) {
    if (errno == ENOENT) return probe;
    if (errno == ELOOP && shared) {
      probe.kind = FileKind::kOther;
      return probe;
    }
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
