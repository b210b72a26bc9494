// The platform's file object, over POSIX calls, and the atomic whole-file write.
//
// File mirrors what the resource store expects of a desktop file object: open modes with
// "deny write to other openers" (an advisory flock: exclusive when open for writing, shared
// when read-only), and reads, writes, seeks and length changes that raise FileException on a
// system error. Opens, reads, writes, syncs and renames pass through a fault injector that
// tests arm.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct FileStamp;

// What names a file itself, whichever path leads to it: its device and inode number, and its
// birth time where the file system keeps one (an inode number is given again to a new file
// once the old one is gone; the birth time tells the two apart).
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t birthSeconds = 0;
  uint32_t birthNanoseconds = 0;
  bool birthKnown = false;
};

class File {
 public:
  enum class Mode {
    kRead,             // existing file, reading only
    kReadWrite,        // existing file, reading and writing
    kCreateReadWrite,  // created or truncated, reading and writing
  };

  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens the file and takes the lock that denies writing to other openers. Returns 0 on
  // success, else the errno value of the failure (EWOULDBLOCK when another opener holds it).
  // Only a regular file is opened: the open never waits on a FIFO, and what it opened is
  // checked through its descriptor (EISDIR for a folder, kNotRegularFile for anything else).
  int Open(const std::string& path, Mode mode);
  bool IsOpen() const { return m_fd >= 0; }
  void Close();

  // Each raises FileException on a system error.
  size_t ReadAt(uint64_t position, void* buffer, size_t count);  // fewer only at the end
  // Reads firstCount bytes at position into first and the secondCount bytes behind them into
  // second, in one vectored call (a record's header and its data, each where it belongs).
  // Returns the bytes read in all: fewer only at the end.
  size_t ReadAt(uint64_t position, void* first, size_t firstCount, void* second,
                size_t secondCount);
  void WriteAt(uint64_t position, const void* data, size_t count);
  uint64_t Length();
  void SetLength(uint64_t length);
  // Makes the data written so far, and the file's length, durable (fdatasync).
  void Sync();
  // What names the file itself (see FileIdentity).
  FileIdentity Identity();

  // Makes a new file at path holding `bytes`, whole or not at all, and opens it for reading and
  // writing with the lock: the bytes go to a new temporary file ".<name>.new-XXXXXX" beside it,
  // which is synced, moved to path and the folder synced (with durable; without, no sync), so
  // that a crash at any moment leaves no file, or the file before, or the whole new one, never
  // an empty or half-written one. A regular file already at path (reached through its links as
  // ResolveLinks allows) is replaced only when this process can open it for writing and take its
  // lock; the new file keeps its permission bits and, where allowed, its owner and group. A
  // folder, FIFO or device at path is refused (EISDIR, kNotRegularFile). In a folder where no
  // file can be made but the file at path may be written, that file is cut and written in
  // place (the one way left, not proof against a crash). Returns 0, or an errno
  // value with *written telling whether the failure came after the new file was made (its
  // write, sync or move; the temporary file is then removed and path left as it was).
  int CreateWhole(const std::string& path, std::string_view bytes, bool durable, bool* written);

  // Opens a companion of the open file `owner` (a journal kept beside it) for reading and
  // writing, or for reading only when this process may not write it (ReadOnly() then tells).
  // With create, a missing one is made with owner's permission bits (and, where this process
  // may, owner's owner and group) and its name is made durable (the folder is synced). A path
  // that is not a regular file of its own (a symbolic link, a hard link, a folder or a device)
  // or that belongs to someone other than owner's owner or this process's user is refused
  // with EPERM: a file planted by another user is never taken for ours. Returns 0, or an errno
  // value (ENOENT when it is missing and create is not set). No lock is taken: the owner's
  // lock covers its companions. Without durable, a new one's name is not synced.
  int OpenCompanion(const std::string& path, File& owner, bool create, bool durable = true);
  bool ReadOnly() const { return m_readOnly; }

  const std::string& Path() const { return m_path; }

 private:
  // The side files kept beside a file (platform/side_file.h) work on its descriptor.
  friend int OpenSideFile(const std::string& path, File& owner, File& side, FileStamp& stamp);

  int m_fd = -1;
  bool m_readOnly = false;
  std::string m_path;
};

// Replaces the file at path with the given bytes.
//
// The symbolic links of path's last component are followed to the end of their chain (see
// ResolveLinks: a link planted by another user in a shared sticky folder is refused), and then:
//   - a regular file is replaced only when this process may write it (a read-only file is
//     refused and left alone; in the shared folder of UseSharedFolder, a member's run replaces
//     one it may read). The bytes go to a new temporary file ".<name>.tmp-XXXXXX" in the
//     same folder (a shortened one for a name too long for that, see SideFileName), which
//     is synced and renamed over the file, so that it always holds either the old content or
//     the whole new one; its permission bits (and, where allowed, owner and
//     group) are kept, except in the shared folder: there it is the folder's group's, 0664. When no temporary file can be made there (a read-only folder), the file
//     is written in place instead: cut, written, synced. Temporary files of earlier saves of
//     this user that were killed half-way (no process holds them) are removed first;
//   - a missing file is created the same way, readable and writable by its owner;
//   - a device node or a FIFO is written in place, never replaced (a FIFO that gets no reader
//     within 5 seconds fails with ENXIO rather than waiting for ever);
//   - a folder is refused.
// On failure false is returned with errno set, a temporary file is removed and the old file is
// left as it was (except after a failed write in place, which has no old copy to fall back on).
bool WriteFileAtomically(const std::string& path, std::string_view bytes);

// Creates a new file holding bytes, only when no file of that name exists (O_EXCL), so that a
// file placed there by someone else is never followed or overwritten. False on any failure
// (a partly written new file is removed).
bool CreateNewFile(const std::string& path, std::string_view bytes);

// The error File::Open gives for a FIFO, device or socket.
inline constexpr int kNotRegularFile = ENODEV;

// Reads a whole file. False when it cannot be opened or read (or is a folder). The open never
// waits: a FIFO without a writer reads as empty.
bool ReadWholeFileBytes(const std::string& path, std::string& out);

// Reads a file that must be a regular file of at most limit bytes, with one open: the links
// of path are followed as ResolveLinks allows, the file at their end is opened without
// following a further link and without waiting, checked through that descriptor and read
// with the limit enforced while reading (a file that grows meanwhile is refused too). On
// anything but kRead, out is empty; for kUnreadable errno tells why.
enum class ReadCheck {
  kRead,
  kMissing,        // no such file (or a dangling link)
  kNotRegular,     // a FIFO, device, socket or folder, or a loop of links
  kStrangersLink,  // a link another user planted in a shared sticky folder (see ResolveLinks)
  kTooLarge,       // more than limit bytes
  kUnreadable,     // it cannot be opened or read
};
ReadCheck ReadRegularFile(const std::string& path, uint64_t limit, std::string& out);

// Fault injection for tests. kOpen counts opens of File, ReadWholeFileBytes and
// ReadRegularFile, kRead their reads. Operations of one kind are counted from 1 after Arm(); the
// operation numbered `failAt` fails with `errorNumber`, and with `persistent` every later one
// of that kind fails too.
enum class FaultPoint { kWrite, kSync, kRename, kRead, kOpen };
inline constexpr int kFaultPointCount = 5;
struct FaultInjector {
  static void Arm(FaultPoint point, int failAt, bool persistent, int errorNumber);
  static void Disarm();
  // Called by the file layer before each operation; true when it must fail (errno is set).
  static bool ShouldFail(FaultPoint point);
  // How many operations of this kind ran since Arm() or Disarm().
  static int Count(FaultPoint point);

  // A write cut short by a crash: the write numbered `writeNumber` (counted as kWrite, a
  // length change included) puts only part of its bytes into the file, and the process is
  // then killed with SIGKILL. The part ends at the first 4096-byte boundary of the file inside
  // the write (half of it when there is none), or after a number of bytes chosen from seed.
  enum class Cut { kPageBoundary, kRandomByte };
  static void ArmTornWrite(int writeNumber, Cut cut, uint32_t seed);
  // Called by the file layer before each write of count bytes at position; when this is the
  // torn write, writes its part to fd and kills the process.
  static void TearIfDue(int fd, const void* data, size_t count, uint64_t position);

  // A crash at one step: the operation of this kind numbered `number` (counted as above) does
  // not run; the process is killed with SIGKILL in its place.
  static void ArmKill(FaultPoint point, int number);
};

// Recording for tests: what the file layer asks of the disk, in order, so that a test can build
// every state a power cut could leave. Off unless a test starts it; one thread.
struct DiskEvent {
  enum class Kind {
    kCreate,      // a new file named path (inode)
    kWrite,       // bytes at position of the file inode
    kLength,      // the file inode cut or grown to position
    kSync,        // the file inode's data and length made durable
    kFolderSync,  // the names in folder path made durable
    kRename,      // path moved to `to` (replacing what was there)
    kUnlink,      // the name path removed
    kExchange,    // the names path and `to` exchanged
    kMark,        // a point the test marked (path: its label)
  };
  Kind kind = Kind::kMark;
  uint64_t inode = 0;
  std::string path;
  std::string to;
  uint64_t position = 0;
  std::string bytes;
};
struct DiskRecorder {
  // Every later event goes into *log until Stop().
  static void Start(std::vector<DiskEvent>* log);
  static void Stop();
  static void Mark(const std::string& label);
  // Called by the file layer.
  static bool On();
  static void Add(DiskEvent event);
};

}  // namespace platform
