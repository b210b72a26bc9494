#include "platform/run_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/paths.h"

namespace platform {
namespace {

constexpr mode_t kLockFileMode = 0644;
// In the folder a group shares, only root and the group may open the lock: nobody else can hold
// it and so keep the group's runs (or the boot restore) off the settings.
constexpr mode_t kSharedLockMode = 0660;
constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// Another run may make the file between our failed open and our O_EXCL; then it is opened again.
constexpr int kAttempts = 3;

}  // namespace

RunLock::~RunLock() { Release(); }

void RunLock::Release() {
  if (m_fd >= 0) ::close(m_fd);  // closing the last descriptor releases the lock
  m_fd = -1;
}

RunLock::Result RunLock::Acquire(const std::string& lockPath) {
  Release();
  m_errorText.clear();
  auto fail = [this](Result result) {
    m_errorText = std::strerror(errno);
    return result;
  };
  const bool shared = InSharedFolder(lockPath);
  const mode_t newMode = shared ? kSharedLockMode : kLockFileMode;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    bool made = false;
    int fd = ::open(lockPath.c_str(), kOpenFlags);
    if (fd < 0) {
      if (errno == ELOOP) return Result::kNotALockFile;  // a symbolic link
      if (errno != ENOENT) return fail(Result::kCannotLock);
      fd = ::open(lockPath.c_str(), kOpenFlags | O_CREAT | O_EXCL, newMode);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        bool cannotMake = errno == EACCES || errno == EPERM || errno == EROFS || errno == ENOENT ||
                          errno == ENOTDIR;
        return fail(cannotMake ? Result::kCannotMake : Result::kCannotLock);
      }
      made = true;
    }
    // What counts is the file now open, not what the name named a moment before.
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      Result result = fail(Result::kCannotLock);
      ::close(fd);
      return result;
    }
    if (!S_ISREG(st.st_mode) || !MayTakeFile(lockPath, st)) {
      ::close(fd);
      return Result::kNotALockFile;
    }
    if (shared) {
      // The group's and root's only, whatever the umask; a lock file that went wrong (made
      // by an older version, changed by hand) is set right by its owner's run or root's.
      if (made || (st.st_mode & 07777) != kSharedLockMode) {
        (void)ShareWithGroup(fd, lockPath, kSharedLockMode);
      }
    } else if (made) {
      // Readable by every user, whatever this process's umask: another user's run must be
      // able to open it to take the lock. An older lock file of this user is repaired the
      // same way.
      (void)::fchmod(fd, kLockFileMode);
    } else if (st.st_uid == ::geteuid() && (st.st_mode & 0444) != 0444) {
      (void)::fchmod(fd, (st.st_mode & 07777) | 0444);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      Result result = errno == EWOULDBLOCK ? Result::kInUse : fail(Result::kCannotLock);
      ::close(fd);
      return result;
    }
    m_fd = fd;
    return Result::kLocked;
  }
  errno = EEXIST;
  return fail(Result::kCannotLock);
}

}  // namespace platform
