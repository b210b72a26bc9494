#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/detail/disk_events.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace platform {
namespace {

bool SyncFolder(const std::string& path) {
  std::string folder = FolderOf(path);
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  if (ok) RecordFolderSync(folder);
  return ok;
}

}  // namespace

AppendFile::~AppendFile() { Close(); }

void AppendFile::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_made = false;
}

int AppendFile::Open(const std::string& path, bool write, bool create, unsigned mode,
                     unsigned trustedOwner) {
  Close();
  if (FaultInjector::ShouldFail(FaultPoint::kOpen)) return errno;
  const int flags = (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags);
  bool made = false;
  if (fd < 0 && errno == ENOENT && write && create) {
    fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
    made = fd >= 0;
  }
  if (fd < 0) return errno;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || !MayTakeFile(path, st) ||
      (!InSharedFolder(path) && st.st_uid != ::geteuid() && st.st_uid != trustedOwner)) {
    ::close(fd);
    return EPERM;
  }
  if (made) {
    RecordCreate(fd, path);
    mode_t mask = ::umask(0);
    ::umask(mask);
    bool ok = ::fchmod(fd, (mode & ~mask & 0777) | 0600) == 0 && ShareWithGroup(fd, path, mode) &&
              SyncFolder(path);
    if (!ok) {
      int error = errno;
      ::unlink(path.c_str());
      RecordUnlink(path);
      ::close(fd);
      return error;
    }
  }
  m_fd = fd;
  m_made = made;
  m_path = path;
  return 0;
}

bool AppendFile::ReadAll(uint64_t limit, std::string& out) {
  out.clear();
  if (m_fd < 0) return false;
  char buffer[16384];
  uint64_t at = 0;
  for (;;) {
    if (FaultInjector::ShouldFail(FaultPoint::kRead)) return false;
    ssize_t n = ::pread(m_fd, buffer, sizeof buffer, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    at += static_cast<uint64_t>(n);
    if (at > limit) {
      errno = EFBIG;
      return false;
    }
    out.append(buffer, static_cast<size_t>(n));
  }
}

bool AppendFile::ReadTail(uint64_t count, std::string& out, uint64_t* start) {
  out.clear();
  struct stat st;
  if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return false;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  uint64_t at = size > count ? size - count : 0;
  *start = at;
  out.resize(static_cast<size_t>(size - at));
  size_t done = 0;
  while (done < out.size()) {
    if (FaultInjector::ShouldFail(FaultPoint::kRead)) return false;
    ssize_t n = ::pread(m_fd, out.data() + done, out.size() - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool AppendFile::CutTo(uint64_t length) {
  if (m_fd < 0) return false;
  if (FaultInjector::ShouldFail(FaultPoint::kWrite)) return false;
  if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0) return false;
  RecordLength(m_fd, length);
  if (FaultInjector::ShouldFail(FaultPoint::kSync)) return false;
  if (::fdatasync(m_fd) != 0) return false;
  RecordSync(m_fd);
  return true;
}

bool AppendFile::Append(std::string_view bytes) {
  if (m_fd < 0) return false;
  struct stat st;
  if (::fstat(m_fd, &st) != 0) return false;
  uint64_t at = static_cast<uint64_t>(st.st_size);
  size_t done = 0;
  while (done < bytes.size()) {
    if (FaultInjector::ShouldFail(FaultPoint::kWrite)) return false;
    FaultInjector::TearIfDue(m_fd, bytes.data() + done, bytes.size() - done, at + done);
    ssize_t n =
        ::pwrite(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    RecordWrite(m_fd, at + done, bytes.data() + done, static_cast<size_t>(n));
    done += static_cast<size_t>(n);
  }
  if (FaultInjector::ShouldFail(FaultPoint::kSync)) return false;
  if (::fdatasync(m_fd) != 0) return false;
  RecordSync(m_fd);
  return true;
}

void AppendFile::ShareAs(const std::string& like) {
  if (m_fd < 0) return;
  struct stat st;
  if (::stat(like.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  (void)!::fchown(m_fd, static_cast<uid_t>(-1), st.st_gid);
  (void)!::fchmod(m_fd, (st.st_mode & 0777) | 0600);
}

}  // namespace platform
