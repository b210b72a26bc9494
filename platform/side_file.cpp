// Side files: reading a side file only when it is ours, and removing one that is a plain file.
#include "platform/side_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"

namespace platform {
namespace {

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

}  // namespace platform
