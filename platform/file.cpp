#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

#include "platform/detail/disk_events.h"
#include "platform/detail/fd_io.h"
#include "platform/exceptions.h"
#include "platform/paths.h"

namespace platform {
namespace {

struct FaultState {
  FaultPoint point = FaultPoint::kWrite;
  int failAt = 0;  // 0: disarmed
  bool persistent = false;
  int errorNumber = 0;
  int counts[kFaultPointCount] = {};
  int tornAt = 0;  // 0: no torn write armed
  FaultInjector::Cut cut = FaultInjector::Cut::kPageBoundary;
  uint32_t seed = 0;
  FaultPoint killPoint = FaultPoint::kWrite;
  int killAt = 0;  // 0: no kill armed
};

FaultState& Faults() {
  static FaultState state;
  return state;
}

// Closes fd keeping the errno of an earlier failure.
void CloseKeepingErrno(int fd) {
  int error = errno;
  ::close(fd);
  errno = error;
}

// Appends what fd holds from its offset to its end. False with errno set on a read error, or
// with EFBIG once more than limit bytes have arrived.
bool ReadUpTo(int fd, uint64_t limit, std::string& out) {
  char buffer[65536];
  uint64_t total = 0;
  for (;;) {
    ssize_t n =
        FaultInjector::ShouldFail(FaultPoint::kRead) ? -1 : ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    total += static_cast<uint64_t>(n);
    if (total > limit) {
      errno = EFBIG;
      return false;
    }
    out.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

bool WriteAll(int fd, const char* data, size_t count, const uint64_t* position) {
  uint64_t at = position ? *position : 0;
  if (!position && DiskRecorder::On()) {
    off_t offset = ::lseek(fd, 0, SEEK_CUR);
    at = offset < 0 ? 0 : static_cast<uint64_t>(offset);
  }
  while (count > 0) {
    if (FaultInjector::ShouldFail(FaultPoint::kWrite)) return false;
    FaultInjector::TearIfDue(fd, data, count, at);
    ssize_t n =
        position ? ::pwrite(fd, data, count, static_cast<off_t>(at)) : ::write(fd, data, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    RecordWrite(fd, at, data, static_cast<size_t>(n));
    data += n;
    at += static_cast<uint64_t>(n);
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool SyncFd(int fd) {
  if (FaultInjector::ShouldFail(FaultPoint::kSync)) return false;
  if (::fsync(fd) != 0) return false;
  RecordSync(fd);
  return true;
}

bool SyncFolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  if (ok) RecordFolderSync(folder);
  return ok;
}

namespace {

struct Recording {
  std::vector<DiskEvent>* log = nullptr;
};

Recording& Recorder() {
  static Recording recording;
  return recording;
}

uint64_t InodeOf(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

}  // namespace

void DiskRecorder::Start(std::vector<DiskEvent>* log) { Recorder().log = log; }
void DiskRecorder::Stop() { Recorder().log = nullptr; }
bool DiskRecorder::On() { return Recorder().log != nullptr; }
void DiskRecorder::Add(DiskEvent event) {
  if (Recorder().log) Recorder().log->push_back(std::move(event));
}
void DiskRecorder::Mark(const std::string& label) {
  DiskEvent e;
  e.kind = DiskEvent::Kind::kMark;
  e.path = label;
  Add(std::move(e));
}

void RecordCreate(int fd, const std::string& path) {
  if (!DiskRecorder::On()) return;
  DiskEvent e;
  e.kind = DiskEvent::Kind::kCreate;
  e.inode = InodeOf(fd);
  e.path = path;
  DiskRecorder::Add(std::move(e));
}

void RecordWrite(int fd, uint64_t position, const char* data, size_t count) {
  if (!DiskRecorder::On()) return;
  DiskEvent e;
  e.kind = DiskEvent::Kind::kWrite;
  e.inode = InodeOf(fd);
  e.position = position;
  e.bytes.assign(data, count);
  DiskRecorder::Add(std::move(e));
}

void RecordLength(int fd, uint64_t length) {
  if (!DiskRecorder::On()) return;
  DiskEvent e;
  e.kind = DiskEvent::Kind::kLength;
  e.inode = InodeOf(fd);
  e.position = length;
  DiskRecorder::Add(std::move(e));
}

void RecordSync(int fd) {
  if (!DiskRecorder::On()) return;
  DiskEvent e;
  e.kind = DiskEvent::Kind::kSync;
  e.inode = InodeOf(fd);
  DiskRecorder::Add(std::move(e));
}

void RecordFolderSync(const std::string& folder) {
  if (!DiskRecorder::On()) return;
  DiskEvent e;
  e.kind = DiskEvent::Kind::kFolderSync;
  e.path = folder;
  DiskRecorder::Add(std::move(e));
}

void RecordRename(const std::string& from, const std::string& to) {
  if (!DiskRecorder::On()) return;
  DiskEvent e;
  e.kind = DiskEvent::Kind::kRename;
  e.path = from;
  e.to = to;
  DiskRecorder::Add(std::move(e));
}

void RecordExchange(const std::string& a, const std::string& b) {
  if (!DiskRecorder::On()) return;
  DiskEvent e;
  e.kind = DiskEvent::Kind::kExchange;
  e.path = a;
  e.to = b;
  DiskRecorder::Add(std::move(e));
}

void RecordUnlink(const std::string& path) {
  if (!DiskRecorder::On()) return;
  DiskEvent e;
  e.kind = DiskEvent::Kind::kUnlink;
  e.path = path;
  DiskRecorder::Add(std::move(e));
}

void FaultInjector::Arm(FaultPoint point, int failAt, bool persistent, int errorNumber) {
  FaultState& s = Faults();
  s = FaultState();
  s.point = point;
  s.failAt = failAt;
  s.persistent = persistent;
  s.errorNumber = errorNumber;
}

void FaultInjector::Disarm() { Faults() = FaultState(); }

bool FaultInjector::ShouldFail(FaultPoint point) {
  FaultState& s = Faults();
  int n = ++s.counts[static_cast<int>(point)];
  if (s.killAt > 0 && s.killPoint == point && n == s.killAt) ::kill(::getpid(), SIGKILL);
  if (s.failAt <= 0 || s.point != point) return false;
  if (n == s.failAt || (s.persistent && n > s.failAt)) {
    errno = s.errorNumber;
    return true;
  }
  return false;
}

int FaultInjector::Count(FaultPoint point) { return Faults().counts[static_cast<int>(point)]; }

void FaultInjector::ArmTornWrite(int writeNumber, Cut cut, uint32_t seed) {
  FaultState& s = Faults();
  s = FaultState();
  s.tornAt = writeNumber;
  s.cut = cut;
  s.seed = seed;
}

void FaultInjector::ArmKill(FaultPoint point, int number) {
  FaultState& s = Faults();
  s = FaultState();
  s.killPoint = point;
  s.killAt = number;
}

void FaultInjector::TearIfDue(int fd, const void* data, size_t count, uint64_t position) {
  FaultState& s = Faults();
  if (s.tornAt <= 0 || s.counts[static_cast<int>(FaultPoint::kWrite)] != s.tornAt) return;
  constexpr uint64_t kPage = 4096;
  size_t part;
  if (s.cut == Cut::kPageBoundary) {
    part = static_cast<size_t>((kPage - position % kPage) % kPage);
    if (part == 0 || part >= count) part = count / 2;
  } else {
    part = count == 0 ? 0 : s.seed % count;
  }
  if (part > 0) (void)!::pwrite(fd, data, part, static_cast<off_t>(position));
  ::kill(::getpid(), SIGKILL);
  for (;;) ::pause();
}

File::~File() { Close(); }

int File::Open(const std::string& path, Mode mode) {
  Close();
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::kRead:
      flags |= O_RDONLY;
      break;
    case Mode::kReadWrite:
      flags |= O_RDWR;
      break;
    case Mode::kCreateReadWrite:
      flags |= O_RDWR | O_CREAT;
      break;
  }
  if (FaultInjector::ShouldFail(FaultPoint::kOpen)) return errno;
  struct stat before;
  const bool existed = DiskRecorder::On() && ::stat(path.c_str(), &before) == 0;
  // Never blocks on a FIFO and never takes a terminal; what was opened is then checked through
  // the descriptor itself, so nothing can be swapped in between.
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) return errno;
  if (mode == Mode::kCreateReadWrite && !existed) RecordCreate(fd, path);
  struct stat st;
  int notUsable = 0;
  if (::fstat(fd, &st) != 0) notUsable = errno;
  else if (S_ISDIR(st.st_mode)) notUsable = EISDIR;
  else if (!S_ISREG(st.st_mode)) notUsable = kNotRegularFile;
  if (notUsable != 0) {
    ::close(fd);
    return notUsable;
  }
  int lock = mode == Mode::kRead ? LOCK_SH : LOCK_EX;
  if (::flock(fd, lock | LOCK_NB) != 0) {
    int error = errno;
    ::close(fd);
    return error;
  }
  // Truncate only once the lock is ours, so that another holder's file is never cut.
  if (mode == Mode::kCreateReadWrite) {
    if (::ftruncate(fd, 0) != 0) {
      int error = errno;
      ::close(fd);
      return error;
    }
    RecordLength(fd, 0);
  }
  m_fd = fd;
  m_readOnly = mode == Mode::kRead;
  m_path = path;
  return 0;
}

int File::OpenCompanion(const std::string& path, File& owner, bool create, bool durable) {
  Close();
  struct stat ownerStatus;
  if (::fstat(owner.m_fd, &ownerStatus) != 0) return errno;
  if (FaultInjector::ShouldFail(FaultPoint::kOpen)) return errno;
  const int flags = O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  bool made = false;
  int fd = ::open(path.c_str(), O_RDWR | flags);
  bool readOnly = false;
  if (fd < 0 && errno == ENOENT && create) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | flags, 0600);
    made = fd >= 0;
  }
  if (fd < 0 && (errno == EACCES || errno == EROFS) && !create) {
    fd = ::open(path.c_str(), O_RDONLY | flags);
    readOnly = true;
  }
  if (fd < 0) return errno == ELOOP ? EPERM : errno;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      (st.st_uid != ownerStatus.st_uid && st.st_uid != ::geteuid())) {
    ::close(fd);
    return EPERM;
  }
  if (made) {
    RecordCreate(fd, path);
    if (st.st_uid != ownerStatus.st_uid || st.st_gid != ownerStatus.st_gid) {
      if (::fchown(fd, ownerStatus.st_uid, ownerStatus.st_gid) != 0) {
        (void)!::fchown(fd, static_cast<uid_t>(-1), ownerStatus.st_gid);
      }
    }
    (void)!::fchmod(fd, ownerStatus.st_mode & 0777);
    if (durable && !SyncFolderOf(path)) {
      int error = errno;
      RecordUnlink(path);
      ::unlink(path.c_str());
      ::close(fd);
      return error;
    }
  }
  m_fd = fd;
  m_readOnly = readOnly;
  m_path = path;
  return 0;
}

void File::Close() {
  if (m_fd >= 0) {
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
  }
  m_fd = -1;
}

size_t File::ReadAt(uint64_t position, void* buffer, size_t count) {
  return ReadAt(position, buffer, count, nullptr, 0);
}

size_t File::ReadAt(uint64_t position, void* first, size_t firstCount, void* second,
                    size_t secondCount) {
  const size_t count = firstCount + secondCount;
  size_t done = 0;
  while (done < count) {
    if (FaultInjector::ShouldFail(FaultPoint::kRead)) throw FileException(m_path, errno);
    // The parts still to read: the rest of the first buffer (if any) and of the second.
    struct iovec parts[2];
    int partCount = 0;
    if (done < firstCount) {
      parts[partCount++] = {static_cast<char*>(first) + done, firstCount - done};
      if (secondCount > 0) parts[partCount++] = {second, secondCount};
    } else {
      parts[partCount++] = {static_cast<char*>(second) + (done - firstCount), count - done};
    }
    ssize_t n = ::preadv(m_fd, parts, partCount, static_cast<off_t>(position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileException(m_path, errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void File::WriteAt(uint64_t position, const void* data, size_t count) {
  if (!WriteAll(m_fd, static_cast<const char*>(data), count, &position)) {
    throw FileException(m_path, errno);
  }
}

uint64_t File::Length() {
  struct stat st;
  if (::fstat(m_fd, &st) != 0) throw FileException(m_path, errno);
  return static_cast<uint64_t>(st.st_size);
}

void File::SetLength(uint64_t length) {
  if (FaultInjector::ShouldFail(FaultPoint::kWrite)) throw FileException(m_path, errno);
  FaultInjector::TearIfDue(m_fd, nullptr, 0, length);
  if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0) throw FileException(m_path, errno);
  RecordLength(m_fd, length);
}

void File::Sync() {
  if (FaultInjector::ShouldFail(FaultPoint::kSync) || ::fdatasync(m_fd) != 0) {
    throw FileException(m_path, errno);
  }
  RecordSync(m_fd);
}

FileIdentity File::Identity() {
  FileIdentity identity;
  struct statx stx;
  if (::statx(m_fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &stx) == 0) {
    identity.device = static_cast<uint64_t>(makedev(stx.stx_dev_major, stx.stx_dev_minor));
    identity.inode = stx.stx_ino;
    if (stx.stx_mask & STATX_BTIME) {
      identity.birthKnown = true;
      identity.birthSeconds = stx.stx_btime.tv_sec;
      identity.birthNanoseconds = stx.stx_btime.tv_nsec;
    }
    return identity;
  }
  struct stat st;
  if (::fstat(m_fd, &st) != 0) throw FileException(m_path, errno);
  identity.device = static_cast<uint64_t>(st.st_dev);
  identity.inode = static_cast<uint64_t>(st.st_ino);
  return identity;
}

bool ReadWholeFileBytes(const std::string& path, std::string& out) {
  out.clear();
  if (FaultInjector::ShouldFail(FaultPoint::kOpen)) return false;
  // Opening a FIFO without a writer does not wait; reading it then ends at once.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool usable = ::fstat(fd, &st) == 0;
  if (usable && S_ISDIR(st.st_mode)) {
    usable = false;
    errno = EISDIR;
  }
  if (!usable) {
    CloseKeepingErrno(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  bool ok = ReadUpTo(fd, UINT64_MAX, out);
  CloseKeepingErrno(fd);
  if (!ok) out.clear();
  return ok;
}

ReadCheck ReadRegularFile(const std::string& path, uint64_t limit, std::string& out) {
  out.clear();
  std::string target;
  switch (ResolveLinks(path, target)) {
    case LinkCheck::kResolved:
      break;
    case LinkCheck::kUntrustedLink:
      return ReadCheck::kStrangersLink;
    case LinkCheck::kTooManyLinks:
      return ReadCheck::kNotRegular;
  }
  if (FaultInjector::ShouldFail(FaultPoint::kOpen)) return ReadCheck::kUnreadable;
  // The end of the links, opened without following one more: a link put there since the
  // check above is not followed (ELOOP).
  int fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadCheck::kMissing;
    return errno == ELOOP ? ReadCheck::kNotRegular : ReadCheck::kUnreadable;
  }
  struct stat st;
  ReadCheck result = ReadCheck::kRead;
  if (::fstat(fd, &st) != 0) {
    result = ReadCheck::kUnreadable;
  } else if (!S_ISREG(st.st_mode) || !MayTakeFile(target, st)) {
    result = ReadCheck::kNotRegular;
  } else if (static_cast<uint64_t>(st.st_size) > limit) {
    result = ReadCheck::kTooLarge;
  } else {
    out.reserve(static_cast<size_t>(st.st_size));
    // The file may grow while it is read: the limit holds for what is read, not for the size
    // it had a moment ago.
    if (!ReadUpTo(fd, limit, out))
      result = errno == EFBIG ? ReadCheck::kTooLarge : ReadCheck::kUnreadable;
  }
  CloseKeepingErrno(fd);
  if (result != ReadCheck::kRead) out.clear();
  return result;
}

}  // namespace platform
