#include "platform/run_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Opens a regular file for locking without following a link or blocking on a FIFO. A file
// opened for reading is enough for flock, so a lock file made by another user serves too.
int OpenRegular(const std::string& path, bool create) {
  int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (create ? O_CREAT : 0);
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

RunLock::~RunLock() { Release(); }

void RunLock::Release() {
  if (m_fd >= 0) ::close(m_fd);  // closing the last descriptor releases the lock
  m_fd = -1;
}

RunLock::Result RunLock::Acquire(const std::string& lockPath, const std::string& fallbackPath) {
  Release();
  int fd = OpenRegular(lockPath, true);
  if (fd < 0) fd = OpenRegular(fallbackPath, false);
  if (fd < 0) return Result::kUnavailable;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    return busy ? Result::kInUse : Result::kUnavailable;
  }
  m_fd = fd;
  return Result::kLocked;
}

}  // namespace platform
