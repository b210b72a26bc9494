// Whole-file writes: the atomic replacement of a file, the in-place fallbacks, and new files
// that must not overwrite anything.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/detail/disk_events.h"
#include "platform/detail/fd_io.h"
#include "platform/detail/leftover_files.h"
#include "platform/file.h"
#include "platform/ownership.h"
#include "platform/paths.h"

namespace platform {
namespace {

constexpr std::string_view kTempInfix = ".tmp-";
// A file in the folder a group shares: its members write it, every user reads it.
constexpr unsigned kSharedFileMode = 0664;
constexpr size_t kTempRandomLength = 6;  // the XXXXXX of mkstemp
// How long a write through a FIFO waits for a reader: 500 pauses of 10 ms.
constexpr int kFifoReaderWaits = 500;
constexpr std::chrono::milliseconds kFifoReaderPause{10};

// Closes fd keeping the errno of an earlier failure.
void CloseKeepingErrno(int fd) {
  int error = errno;
  ::close(fd);
  errno = error;
}

// A descriptor closed when it goes out of scope, also when memory runs out on the way.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() {
    if (m_fd >= 0) CloseKeepingErrno(m_fd);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int Get() const { return m_fd; }

 private:
  int m_fd;
};

// Cuts an open regular file, writes bytes into it and syncs it.
bool WriteInPlace(int fd, std::string_view bytes) {
  return ::ftruncate(fd, 0) == 0 && WriteAll(fd, bytes.data(), bytes.size()) && SyncFd(fd);
}

// A device node or a FIFO is written through, never replaced: it is not ours to replace.
bool WriteThrough(const std::string& path, std::string_view bytes) {
  // A FIFO is given a while to get a reader (ENXIO until then), never for ever: a run must
  // not hang holding its lock on a FIFO that someone swapped in.
  int fd = -1;
  for (int wait = 0; wait <= kFifoReaderWaits; ++wait) {
    fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 || errno != ENXIO || wait == kFifoReaderWaits) break;
    std::this_thread::sleep_for(kFifoReaderPause);
  }
  if (fd < 0) return false;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  bool ok = WriteAll(fd, bytes.data(), bytes.size());
  if (!ok) {
    CloseKeepingErrno(fd);
    return false;
  }
  return ::close(fd) == 0 || errno == EINTR;
}

// The temporary file's name without its random part: ".<base>.tmp-", shortened for a long base
// so that the whole name stays within a file name's length.
std::string TempPrefix(const std::string& base) {
  return SideFileName(base, kTempInfix, kTempRandomLength);
}

// Removes ".<base>.tmp-XXXXXX" files that a save of this user left when it was killed
// half-way (a save holds a lock on its temporary file while it lives).
void RemoveLeftoverTempFiles(const std::string& folder, const std::string& base) {
  RemoveUnlockedLeftovers(folder, TempPrefix(base), kTempRandomLength);
}

// Writes bytes to a new temporary file beside target and renames it over target. `existing`
// is target opened for writing (or -1 when target does not exist yet); `old` its status.
bool ReplaceFile(const std::string& target, std::string_view bytes, int existing,
                 const struct stat* old) {
  size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  RemoveLeftoverTempFiles(folder, base);

  std::string temp = folder + TempPrefix(base) + "XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    // No file can be made beside it, but the file itself may be written: do what an editor
    // does then and write it in place.
    if (existing >= 0 && (errno == EACCES || errno == EPERM)) {
      return WriteInPlace(existing, bytes);
    }
    return false;
  }
  ::flock(fd, LOCK_EX);  // marks the file as in use for RemoveLeftoverTempFiles
  RecordCreate(fd, temp);

  mode_t permissions;
  if (old) {
    permissions = old->st_mode & 07777;
    // Keep the owner and group where this process may (as root, or a group of its own).
    permissions = KeepOwnership(fd, *old, permissions);
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    // A new file is always one its owner can read and write again.
    permissions = (0666 & ~mask) | 0600;
  }
  bool ok = ::fchmod(fd, permissions) == 0 && ShareWithGroup(fd, target, kSharedFileMode) &&
            WriteAll(fd, bytes.data(), bytes.size()) && SyncFd(fd);
  if (ok) {
    if (FaultInjector::ShouldFail(FaultPoint::kRename)) ok = false;
    else ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (ok) RecordRename(temp, target);
  }
  if (!ok) {
    int error = errno;
    ::unlink(temp.c_str());
    RecordUnlink(temp);
    ::close(fd);
    errno = error;
    return false;
  }
  ::close(fd);
  // Make the rename itself durable.
  int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    if (::fsync(dirFd) == 0) RecordFolderSync(folder);
    ::close(dirFd);
  }
  return true;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view bytes) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  std::string target;
  switch (ResolveLinks(path, target)) {
    case LinkCheck::kResolved:
      break;
    case LinkCheck::kUntrustedLink:
      errno = EPERM;
      return false;
    case LinkCheck::kTooManyLinks:
      errno = ELOOP;
      return false;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    return ReplaceFile(target, bytes, -1, nullptr);
  }
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (!MayTakeFile(target, st)) {
    errno = EPERM;
    return false;
  }
  if (!S_ISREG(st.st_mode)) return WriteThrough(path, bytes);

  // Only a file this process may write is replaced; a read-only file stays as it is. In the
  // folder a group shares, a member replaces what root or another member saved whatever its
  // bits (an older version's file of root's, 0644): the group may change what is in it.
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::open(target.c_str(), O_WRONLY | flags);
  if (fd < 0 && errno == EACCES && InSharedFolder(target)) {
    fd = ::open(target.c_str(), O_RDONLY | flags);
  }
  UniqueFd existing(fd);
  if (existing.Get() < 0) return false;
  struct stat opened;
  if (::fstat(existing.Get(), &opened) != 0) return false;
  if (!S_ISREG(opened.st_mode)) {
    errno = EINVAL;
    return false;
  }
  if (!MayTakeFile(target, opened)) {
    errno = EPERM;
    return false;
  }
  return ReplaceFile(target, bytes, existing.Get(), &opened);
}

bool CreateNewFile(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes.data(), bytes.size());
  ok = (::close(fd) == 0) && ok;
  if (!ok) ::unlink(path.c_str());
  return ok;
}

void RemoveUnlockedLeftovers(const std::string& folder, std::string_view prefix,
                             size_t randomLength) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()),
                                          ::closedir);
  if (!dir) return;
  int dirFd = ::dirfd(dir.get());
  while (struct dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name.size() != prefix.size() + randomLength || name.substr(0, prefix.size()) != prefix) {
      continue;
    }
    struct stat st;
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid()) {
      continue;
    }
    int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened;
    if (::fstat(fd, &opened) == 0 && opened.st_ino == st.st_ino && opened.st_dev == st.st_dev &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlinkat(dirFd, entry->d_name, 0) == 0) {
      RecordUnlink((folder.empty() || folder.back() == '/' ? folder : folder + "/") +
                   entry->d_name);
    }
    ::close(fd);
  }
}

}  // namespace platform
