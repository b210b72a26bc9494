#include "platform/backup_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string_view>

#include "platform/detail/disk_events.h"
#include "platform/detail/fd_io.h"
#include "platform/detail/leftover_files.h"
#include "platform/file.h"
#include "platform/ownership.h"
#include "platform/paths.h"

namespace platform {
namespace {

constexpr std::string_view kCopyPrefix = ".~bak-";
constexpr size_t kCopyRandomLength = 6;  // the XXXXXX of mkstemp
// A copy in the folder a group shares: its members write it, every user reads it.
constexpr unsigned kSharedFileMode = 0664;

bool g_exchangeUnsupported = false;

void CloseKeepingErrno(int fd) {
  int error = errno;
  ::close(fd);
  errno = error;
}

void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    if (::fsync(fd) == 0) RecordFolderSync(folder);
    ::close(fd);
  }
}

// Removes the copies that runs of this user left in folder when they were killed (a run
// holds a lock on its copy while it lives).
void RemoveLeftoverCopies(const std::string& folder) {
  RemoveUnlockedLeftovers(folder, kCopyPrefix, kCopyRandomLength);
}

// Where the backup's links end, and whether a regular file is there. kDone for a regular
// file or nothing.
BackupResult ResolveBackup(const std::string& backupPath, std::string& target, bool& exists) {
  exists = false;
  switch (ResolveLinks(backupPath, target)) {
    case LinkCheck::kResolved:
      break;
    case LinkCheck::kUntrustedLink:
      return BackupResult::kStrangersLink;
    case LinkCheck::kTooManyLinks:
      return BackupResult::kNotRegular;
  }
  struct stat st;
  if (::lstat(target.c_str(), &st) != 0) {
    return errno == ENOENT ? BackupResult::kDone : BackupResult::kFailed;
  }
  if (!S_ISREG(st.st_mode)) return BackupResult::kNotRegular;
  exists = true;
  return BackupResult::kDone;
}

// Opens a regular file for reading without following a link or blocking on a FIFO; -1 with
// errno set (EINVAL for anything but a regular file).
int OpenRegularForReading(const std::string& path, struct stat& st) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0) {
    CloseKeepingErrno(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode) || !MayTakeFile(path, st)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// Copies the open regular file source (status st) into a new hidden file in folder, synced
// and locked, with the source's permission bits (no execute bit, owner read and write always)
// and, where allowed, its owner and group. The copy's descriptor, or -1 with errno set and
// nothing left behind.
int CopyToNewFile(int source, const struct stat& st, const std::string& folder,
                  std::string& copyPath) {
  RemoveLeftoverCopies(folder);
  copyPath = folder + std::string(kCopyPrefix) + "XXXXXX";
  int fd = ::mkstemp(copyPath.data());
  if (fd < 0) {
    copyPath.clear();
    return -1;
  }
  ::flock(fd, LOCK_EX);  // marks the copy as in use for RemoveLeftoverCopies
  RecordCreate(fd, copyPath);
  bool ok = ::fchmod(fd, KeepOwnership(fd, st, (st.st_mode & 0666) | 0600)) == 0 &&
            ShareWithGroup(fd, copyPath, kSharedFileMode);
  char buffer[65536];
  uint64_t at = 0;
  while (ok) {
    ssize_t n = FaultInjector::ShouldFail(FaultPoint::kRead)
                    ? -1
                    : ::pread(source, buffer, sizeof buffer, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
    } else if (n == 0) {
      break;
    } else {
      ok = WriteAll(fd, buffer, static_cast<size_t>(n));
      at += static_cast<uint64_t>(n);
    }
  }
  if (ok) ok = SyncFd(fd);
  if (!ok) {
    int error = errno;
    ::unlink(copyPath.c_str());
    RecordUnlink(copyPath);
    ::close(fd);
    copyPath.clear();
    errno = error;
    return -1;
  }
  return fd;
}

// Renames from over to, through the fault injector; then makes it durable.
bool RenameDurably(const std::string& from, const std::string& to) {
  if (FaultInjector::ShouldFail(FaultPoint::kRename)) return false;
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  RecordRename(from, to);
  SyncFolder(FolderOf(to));
  if (FolderOf(from) != FolderOf(to)) SyncFolder(FolderOf(from));
  return true;
}

}  // namespace

BackupCopy::~BackupCopy() { Discard(); }

void BackupCopy::Discard() {
  if (m_fd < 0) return;
  int error = errno;
  ::unlink(m_copy.c_str());
  RecordUnlink(m_copy);
  ::close(m_fd);
  errno = error;
  m_fd = -1;
  m_copy.clear();
  m_target.clear();
}

BackupResult BackupCopy::Prepare(const std::string& source, const std::string& backupPath) {
  Discard();
  bool exists;
  std::string target;
  BackupResult checked = ResolveBackup(backupPath, target, exists);
  if (checked != BackupResult::kDone) return checked;
  struct stat st;
  int fd = OpenRegularForReading(source, st);
  if (fd < 0) return BackupResult::kFailed;
  std::string copy;
  int copyFd = CopyToNewFile(fd, st, FolderOf(target), copy);
  CloseKeepingErrno(fd);
  if (copyFd < 0) return BackupResult::kFailed;
  m_fd = copyFd;
  m_copy = copy;
  m_target = target;
  return BackupResult::kDone;
}

BackupResult BackupCopy::Commit() {
  if (m_fd < 0) {
    errno = EINVAL;
    return BackupResult::kFailed;
  }
  struct stat st;
  if (::lstat(m_target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    Discard();
    return BackupResult::kNotRegular;
  }
  if (!RenameDurably(m_copy, m_target)) {
    Discard();
    return BackupResult::kFailed;
  }
  ::close(m_fd);
  m_fd = -1;
  m_copy.clear();
  m_target.clear();
  return BackupResult::kDone;
}

BackupResult SwapWithBackup(const std::string& file, const std::string& backupPath) {
  bool exists;
  std::string target;
  BackupResult checked = ResolveBackup(backupPath, target, exists);
  if (checked != BackupResult::kDone) return checked;
  if (!exists) return BackupResult::kNoBackup;
  struct stat backupStat;
  int backupFd = OpenRegularForReading(target, backupStat);
  if (backupFd < 0) return errno == EINVAL ? BackupResult::kNotRegular : BackupResult::kFailed;

  struct stat fileStat;
  int fileFd = OpenRegularForReading(file, fileStat);
  if (fileFd < 0) {
    bool missing = errno == ENOENT;
    CloseKeepingErrno(backupFd);
    if (!missing) return BackupResult::kFailed;
    return RenameDurably(target, file) ? BackupResult::kDone : BackupResult::kFailed;
  }
  BackupResult result = BackupResult::kFailed;
  bool exchanged = false;
  bool unsupported = false;
  if (FaultInjector::ShouldFail(FaultPoint::kRename)) {
    // an injected failure of the exchange
  } else if (g_exchangeUnsupported) {
    unsupported = true;
  } else if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    exchanged = true;
  } else {
    unsupported = errno == EINVAL || errno == ENOSYS || errno == EXDEV || errno == ENOTSUP;
  }
  if (exchanged) {
    RecordExchange(file, target);
    SyncFolder(FolderOf(file));
    if (FolderOf(file) != FolderOf(target)) SyncFolder(FolderOf(target));
    result = BackupResult::kDone;
  } else if (unsupported) {
    // This file system cannot exchange names: copies of both, each renamed into place.
    std::string fileCopy, backupCopy;
    int fileCopyFd = CopyToNewFile(fileFd, fileStat, FolderOf(target), fileCopy);
    int backupCopyFd =
        fileCopyFd < 0 ? -1 : CopyToNewFile(backupFd, backupStat, FolderOf(file), backupCopy);
    if (backupCopyFd >= 0 && RenameDurably(fileCopy, target)) {
      fileCopy.clear();
      if (RenameDurably(backupCopy, file)) {
        backupCopy.clear();
        result = BackupResult::kDone;
      }
    }
    int error = errno;
    if (!fileCopy.empty()) ::unlink(fileCopy.c_str());
    if (!backupCopy.empty()) ::unlink(backupCopy.c_str());
    if (fileCopyFd >= 0) ::close(fileCopyFd);
    if (backupCopyFd >= 0) ::close(backupCopyFd);
    errno = error;
  }
  CloseKeepingErrno(fileFd);
  CloseKeepingErrno(backupFd);
  return result;
}

void SetNameExchangeUnsupportedForTesting(bool unsupported) { g_exchangeUnsupported = unsupported; }

}  // namespace platform
