// Side files: stamps of open files, reading a side file only when it is ours, and replacing one
// atomically through a temporary file in the same folder.
#include "platform/side_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/detail/fd_io.h"
#include "platform/detail/leftover_files.h"
#include "platform/paths.h"

namespace platform {
namespace {

constexpr std::string_view kTempInfix = ".tmp-";
constexpr size_t kTempRandomLength = 6;  // the XXXXXX of mkstemp
// How often Commit touches the new file to move its change time past the caller's, one pause
// of a millisecond between tries: a coarse file clock ticks every few milliseconds.
constexpr int kTouchTries = 50;

int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void Fill(const struct stat& st, FileStamp& stamp) {
  stamp.device = static_cast<uint64_t>(st.st_dev);
  stamp.inode = static_cast<uint64_t>(st.st_ino);
  stamp.size = static_cast<uint64_t>(st.st_size);
  stamp.changedNs = Nanoseconds(st.st_ctim);
  stamp.modifiedNs = Nanoseconds(st.st_mtim);
  stamp.owner = static_cast<uint32_t>(st.st_uid);
  stamp.mode = static_cast<uint32_t>(st.st_mode & 07777);
}

bool SyncFolder(const std::string& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Whether a file of this status is one a side file may be: a regular file with one name that
// belongs to the owner file's owner or to this process's user.
bool MayBeSideFile(const struct stat& st, const struct stat& owner) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 &&
         (st.st_uid == owner.st_uid || st.st_uid == ::geteuid());
}

}  // namespace

bool StampOf(File& file, FileStamp& stamp) {
  struct stat st;
  if (file.m_fd < 0 || ::fstat(file.m_fd, &st) != 0) return false;
  Fill(st, stamp);
  return true;
}

int OpenSideFile(const std::string& path, File& owner, File& side, FileStamp& stamp) {
  side.Close();
  struct stat ownerStatus;
  if (::fstat(owner.m_fd, &ownerStatus) != 0) return errno;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? EPERM : errno;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !MayBeSideFile(st, ownerStatus)) {
    ::close(fd);
    return EPERM;
  }
  Fill(st, stamp);
  side.m_fd = fd;
  side.m_readOnly = true;
  side.m_path = path;
  return 0;
}

bool RemoveSideFile(const std::string& path, bool durable) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) return false;  // a link or anything else is not ours to remove
  if (::unlink(path.c_str()) != 0) return errno == ENOENT;
  if (durable) SyncFolder(FolderOf(path));
  return true;
}

SideFileReplacement::~SideFileReplacement() { Abandon(); }

void SideFileReplacement::Abandon() {
  if (m_fd < 0) return;
  ::unlink(m_temp.c_str());
  ::close(m_fd);
  m_fd = -1;
}

bool SideFileReplacement::Begin(const std::string& path, File& owner) {
  Abandon();
  struct stat ownerStatus;
  if (owner.m_fd < 0 || ::fstat(owner.m_fd, &ownerStatus) != 0) return false;
  struct stat there;
  if (::lstat(path.c_str(), &there) == 0) {
    if (!MayBeSideFile(there, ownerStatus)) return false;
  } else if (errno != ENOENT) {
    return false;
  }
  const std::string folder = FolderOf(path);
  const std::string prefix = SideFileName(NameOf(path), kTempInfix, kTempRandomLength);
  RemoveUnlockedLeftovers(folder, prefix, kTempRandomLength);
  std::string temp = folder + prefix + "XXXXXX";
  int fd = ::mkstemp(temp.data());  // 0600: no one else reads it before it has owner's bits
  if (fd < 0) return false;
  ::flock(fd, LOCK_EX);  // marks it as in use for RemoveUnlockedLeftovers
  if (ownerStatus.st_uid != ::geteuid() || ownerStatus.st_gid != ::getegid()) {
    if (::fchown(fd, ownerStatus.st_uid, ownerStatus.st_gid) != 0) {
      (void)!::fchown(fd, static_cast<uid_t>(-1), ownerStatus.st_gid);
    }
  }
  if (::fchmod(fd, ownerStatus.st_mode & 0777) != 0) {
    ::unlink(temp.c_str());
    ::close(fd);
    return false;
  }
  m_fd = fd;
  m_temp = temp;
  m_path = path;
  m_written = 0;
  return true;
}

bool SideFileReplacement::Write(const void* data, size_t count) {
  if (m_fd < 0) return false;
  uint64_t at = m_written;
  if (!WriteAll(m_fd, static_cast<const char*>(data), count, &at)) return false;
  m_written += count;
  return true;
}

bool SideFileReplacement::WriteAt(uint64_t position, const void* data, size_t count) {
  return m_fd >= 0 && WriteAll(m_fd, static_cast<const char*>(data), count, &position);
}

bool SideFileReplacement::Commit(bool sync, int64_t changedAfterNs) {
  if (m_fd < 0) return false;
  if (sync && !SyncFd(m_fd)) {
    Abandon();
    return false;
  }
  // What lies at the path now must still be a file we may replace (it may have changed since
  // Begin); rename replaces the name itself, never what a link points to.
  struct stat there;
  struct stat mine;
  if (::fstat(m_fd, &mine) != 0) {
    Abandon();
    return false;
  }
  if (::lstat(m_path.c_str(), &there) == 0 &&
      (!S_ISREG(there.st_mode) || there.st_nlink != 1 ||
       (there.st_uid != mine.st_uid && there.st_uid != ::geteuid()))) {
    Abandon();
    return false;
  }
  if (FaultInjector::ShouldFail(FaultPoint::kRename) ||
      ::rename(m_temp.c_str(), m_path.c_str()) != 0) {
    Abandon();
    return false;
  }
  if (sync) SyncFolder(FolderOf(m_path));
  bool past = false;
  for (int attempt = 0; attempt < kTouchTries && !past; ++attempt) {
    struct stat st;
    if (::fstat(m_fd, &st) != 0) break;
    past = Nanoseconds(st.st_ctim) > changedAfterNs;
    if (past) break;
    if (attempt > 0) {
      struct timespec pause = {0, 1000000};
      ::nanosleep(&pause, nullptr);
    }
    if (::futimens(m_fd, nullptr) != 0) break;
  }
  ::close(m_fd);
  m_fd = -1;
  if (!past) ::unlink(m_path.c_str());
  return past;
}

}  // namespace platform
