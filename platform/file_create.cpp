// Making a new file whole or not at all (File::CreateWhole): written under a temporary name
// beside it, synced, and moved into place.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/detail/disk_events.h"
#include "platform/detail/fd_io.h"
#include "platform/detail/leftover_files.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace platform {
namespace {

constexpr std::string_view kNewInfix = ".new-";
constexpr size_t kNewRandomLength = 6;  // the XXXXXX of mkstemp

int CloseBoth(int a, int b, int error) {
  if (a >= 0) ::close(a);
  if (b >= 0) ::close(b);
  return error;
}

// Moves from to a name where nothing is: never over a file that appeared there meanwhile.
bool MoveToFreeName(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system that cannot refuse to replace in a rename: a second name, then the first goes.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

}  // namespace

int File::CreateWhole(const std::string& path, std::string_view bytes, bool durable,
                      bool* written) {
  Close();
  *written = false;
  if (FaultInjector::ShouldFail(FaultPoint::kOpen)) return errno;
  std::string target;
  switch (ResolveLinks(path, target)) {
    case LinkCheck::kResolved:
      break;
    case LinkCheck::kUntrustedLink:
      return EPERM;
    case LinkCheck::kTooManyLinks:
      return ELOOP;
  }
  // What is there now: nothing, or a regular file whose lock is held while it is replaced, so
  // that a store another process has open is never swapped away under it.
  int old = ::open(target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat oldStatus;
  if (old < 0) {
    if (errno != ENOENT) return errno == ELOOP ? EPERM : errno;
  } else {
    if (::fstat(old, &oldStatus) != 0) return CloseBoth(old, -1, errno);
    if (S_ISDIR(oldStatus.st_mode)) return CloseBoth(old, -1, EISDIR);
    if (!S_ISREG(oldStatus.st_mode)) return CloseBoth(old, -1, kNotRegularFile);
    if (::flock(old, LOCK_EX | LOCK_NB) != 0) return CloseBoth(old, -1, errno);
  }

  const size_t slash = target.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::string prefix = SideFileName(base, kNewInfix, kNewRandomLength);
  // What a create killed half-way left here (it held a lock on its temporary file while it ran).
  RemoveUnlockedLeftovers(folder, prefix, kNewRandomLength);
  std::string temp = folder + prefix + "XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0 && old >= 0 && (errno == EACCES || errno == EPERM)) {
    // No file can be made beside it (a folder this process may not write), but the file itself
    // may be written: it is made anew in place, the only way left, as an editor does then.
    *written = true;
    const uint64_t start = 0;
    if (::ftruncate(old, 0) != 0) return CloseBoth(old, -1, errno);
    RecordLength(old, 0);
    if (!WriteAll(old, bytes.data(), bytes.size(), &start) || (durable && !SyncFd(old))) {
      return CloseBoth(old, -1, errno);
    }
    m_fd = old;
    m_readOnly = false;
    m_path = path;
    return 0;
  }
  if (fd < 0) return CloseBoth(old, -1, errno);
  ::flock(fd, LOCK_EX);  // ours while it lives; also the lock the open file holds
  RecordCreate(fd, temp);
  *written = true;

  mode_t permissions;
  if (old >= 0) {
    permissions = oldStatus.st_mode & 07777;
    if (oldStatus.st_uid != ::geteuid() || oldStatus.st_gid != ::getegid()) {
      if (::fchown(fd, oldStatus.st_uid, oldStatus.st_gid) != 0) {
        (void)!::fchown(fd, static_cast<uid_t>(-1), oldStatus.st_gid);
      }
    }
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    permissions = 0666 & ~mask;
  }
  const uint64_t start = 0;
  bool ok = ::fchmod(fd, permissions) == 0 && WriteAll(fd, bytes.data(), bytes.size(), &start) &&
            (!durable || SyncFd(fd));
  if (ok) {
    if (FaultInjector::ShouldFail(FaultPoint::kRename)) ok = false;
    else if (old >= 0) ok = ::rename(temp.c_str(), target.c_str()) == 0;
    else ok = MoveToFreeName(temp, target);
    if (ok) RecordRename(temp, target);
  }
  if (!ok) {
    int error = errno;
    ::unlink(temp.c_str());
    RecordUnlink(temp);
    return CloseBoth(fd, old, error);
  }
  // The new name made durable before anything is written into the file under it.
  if (durable && !SyncFolderOf(target)) return CloseBoth(fd, old, errno);
  if (old >= 0) ::close(old);
  m_fd = fd;
  m_readOnly = false;
  m_path = path;
  return 0;
}

}  // namespace platform
