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

// Opens the regular file at path for reading and takes the lock that marks it in use; -1 when
// it is no regular file (or gone).
int LockRegular(const std::string& path) {
  struct stat st;
  int fd = OpenRegularForReading(path, st);
  if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);  // a mark only: never waits
  return fd;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

BackupCopy::~BackupCopy() {
  if (!m_prepared) return;
  // The save did not replace the file when it is the very file that was copied, unchanged.
  struct stat st;
  bool replaced = true;
  if (::lstat(m_source.c_str(), &st) == 0) {
    replaced = static_cast<uint64_t>(st.st_dev) != m_sourceDevice ||
               static_cast<uint64_t>(st.st_ino) != m_sourceInode ||
               static_cast<int64_t>(st.st_size) != m_sourceSize ||
               static_cast<int64_t>(st.st_mtim.tv_sec) != m_sourceSeconds ||
               static_cast<int64_t>(st.st_mtim.tv_nsec) != m_sourceNanoseconds;
  }
  Finish(replaced);
}

void BackupCopy::Finish(bool saved) {
  int error = errno;
  if (!m_older.empty()) {
    if (saved) {
      if (::unlink(m_older.c_str()) == 0) RecordUnlink(m_older);
    } else if (::rename(m_older.c_str(), m_target.c_str()) == 0) {
      RecordRename(m_older, m_target);
      SyncFolder(m_folder);
    }
  } else if (!saved) {
    // There was no backup before this save: the one it made goes, if it is still that one.
    struct stat st;
    if (::lstat(m_target.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == m_madeDevice &&
        static_cast<uint64_t>(st.st_ino) == m_madeInode && ::unlink(m_target.c_str()) == 0) {
      RecordUnlink(m_target);
      SyncFolder(m_folder);
    }
  }
  if (m_olderFd >= 0) ::close(m_olderFd);
  m_olderFd = -1;
  m_older.clear();
  m_target.clear();
  m_source.clear();
  m_folder.clear();
  m_prepared = false;
  errno = error;
}

BackupResult BackupCopy::Prepare(const std::string& source, const std::string& backupPath) {
  if (m_prepared) Finish(true);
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

  // Every text is made before the first rename, so that nothing after it can fail for want of
  // memory with the backup half way.
  BackupResult result = BackupResult::kDone;
  std::string older = copy;
  std::string folder = FolderOf(target);
  std::string sourcePath = source;
  bool keptAside = false;
  int olderFd = -1;
  if (FaultInjector::ShouldFail(FaultPoint::kRename)) {
    result = BackupResult::kFailed;
  } else if (!exists) {
    // Nothing to keep aside; nothing planted meanwhile is replaced.
    if (::renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0 &&
        (errno != EINVAL || ::link(copy.c_str(), target.c_str()) != 0 ||
         ::unlink(copy.c_str()) != 0)) {
      result = BackupResult::kFailed;
    } else {
      RecordRename(copy, target);
    }
  } else if (::renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    // The copy is the backup now; the backup it replaced has the copy's hidden name.
    RecordExchange(copy, target);
    keptAside = true;
    olderFd = LockRegular(older);
    if (olderFd < 0) {
      // Something other than a regular file had been put there meanwhile: put it back.
      if (::renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        RecordExchange(copy, target);
      }
      keptAside = false;
      errno = EINVAL;
      result = BackupResult::kNotRegular;
    }
  } else if (::rename(copy.c_str(), target.c_str()) != 0) {
    // A file system that cannot exchange names: the copy replaces the backup in one rename.
    result = BackupResult::kFailed;
  } else {
    RecordRename(copy, target);
  }
  if (result != BackupResult::kDone) {
    int error = errno;
    if (::unlink(copy.c_str()) == 0) RecordUnlink(copy);
    ::close(copyFd);
    errno = error;
    return result;
  }
  struct stat made;
  if (::fstat(copyFd, &made) != 0) made = {};
  ::close(copyFd);
  SyncFolder(folder);
  m_prepared = true;
  m_madeDevice = static_cast<uint64_t>(made.st_dev);
  m_madeInode = static_cast<uint64_t>(made.st_ino);
  if (keptAside) m_older.swap(older);
  m_olderFd = olderFd;
  m_target.swap(target);
  m_source.swap(sourcePath);
  m_folder.swap(folder);
  m_sourceDevice = static_cast<uint64_t>(st.st_dev);
  m_sourceInode = static_cast<uint64_t>(st.st_ino);
  m_sourceSize = static_cast<int64_t>(st.st_size);
  m_sourceSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  m_sourceNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
  return BackupResult::kDone;
}

BackupResult BackupCopy::Commit() {
  if (!m_prepared) {
    errno = EINVAL;
    return BackupResult::kFailed;
  }
  Finish(true);
  return BackupResult::kDone;
}

namespace {

// Reads the whole open file fd, at most limit bytes: false when it is larger or cannot be read
// (errno tells which).
bool ReadAllOf(int fd, uint64_t limit, std::string& out) {
  char buffer[65536];
  uint64_t at = 0;
  for (;;) {
    ssize_t n = FaultInjector::ShouldFail(FaultPoint::kRead)
                    ? -1
                    : ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    at += static_cast<uint64_t>(n);
    if (at > limit) {
      errno = EFBIG;
      return false;
    }
    out.append(buffer, static_cast<size_t>(n));
  }
}

// True when the file at path is the one open as st.
bool IsFileAt(const std::string& path, const struct stat& st) {
  struct stat now;
  return ::lstat(path.c_str(), &now) == 0 && SameFile(now, st);
}

}  // namespace

BackupResult SwapWithBackup(const std::string& file, const std::string& backupPath,
                            const BackupCheck& check, uint64_t limit) {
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
  bool missing = fileFd < 0 && errno == ENOENT;
  if (fileFd < 0 && !missing) {
    CloseKeepingErrno(backupFd);
    return BackupResult::kFailed;
  }
  // A backup is the settings' own: their owner's, this user's or root's, nobody else's; in the
  // shared folder any member's (OpenRegularForReading took only root's or a member's there).
  uid_t owner = backupStat.st_uid;
  if (owner != 0 && owner != ::geteuid() && (missing || owner != fileStat.st_uid) &&
      !InSharedFolder(target)) {
    if (fileFd >= 0) ::close(fileFd);
    ::close(backupFd);
    return BackupResult::kStrangersFile;
  }
  if (check) {
    std::string content;
    bool read = ReadAllOf(backupFd, limit, content);
    BackupResult verdict = read && check(content)   ? BackupResult::kDone
                           : read || errno == EFBIG ? BackupResult::kRejected
                                                    : BackupResult::kFailed;
    if (verdict != BackupResult::kDone) {
      if (fileFd >= 0) CloseKeepingErrno(fileFd);
      CloseKeepingErrno(backupFd);
      return verdict;
    }
  }
  if (missing) {
    BackupResult result = BackupResult::kFailed;
    if (RenameDurably(target, file)) {
      result = BackupResult::kDone;
      // What was renamed must be what was checked: another file put there meanwhile goes back.
      if (!IsFileAt(file, backupStat)) {
        if (::rename(file.c_str(), target.c_str()) == 0) RecordRename(file, target);
        errno = EAGAIN;
        result = BackupResult::kFailed;
      }
    }
    CloseKeepingErrno(backupFd);
    return result;
  }
  BackupResult result = BackupResult::kFailed;
  bool exchanged = false;
  bool unsupported = false;
  if (FaultInjector::ShouldFail(FaultPoint::kRename)) {
    // an injected failure of the exchange
  } else if (g_exchangeUnsupported) {
    unsupported = true;
  } else if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    RecordExchange(file, target);
    exchanged = true;
  } else {
    unsupported = errno == EINVAL || errno == ENOSYS || errno == EXDEV || errno == ENOTSUP;
  }
  if (exchanged && !IsFileAt(file, backupStat)) {
    // Another file was put at the backup's name between the checks and the exchange: back.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
      RecordExchange(file, target);
    }
    errno = EAGAIN;
  } else if (exchanged) {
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
    if (!fileCopy.empty() && ::unlink(fileCopy.c_str()) == 0) RecordUnlink(fileCopy);
    if (!backupCopy.empty() && ::unlink(backupCopy.c_str()) == 0) RecordUnlink(backupCopy);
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
