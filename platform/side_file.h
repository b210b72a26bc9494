// Files kept beside another file as a cache of what can be worked out from it (a binary store's
// open index): what names a file and when it last changed, reading such a side file only when
// it is a plain file of the right owner, and replacing it atomically without ever following a
// link or replacing anything but a plain file of our own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"

namespace platform {

// What fstat says of an open file: enough to tell whether it changed since.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t changedNs = 0;   // st_ctime in nanoseconds: moved by every write, length or mode
                           // change, and by nothing a user can set back
  int64_t modifiedNs = 0;  // st_mtime in nanoseconds
  uint32_t owner = 0;
  uint32_t mode = 0;  // permission bits
};

// The stamp of an open file; false when fstat fails.
bool StampOf(File& file, FileStamp& stamp);

// Opens the side file at path of the open file `owner` for reading into `side`. Taken only when
// it is a regular file with one name (never through a symbolic link), owned by owner's owner or
// by this process's user: a file planted by someone else is never read as ours. Its stamp goes
// to *stamp. Returns 0, or an errno value (ENOENT when there is none, EPERM when it is not one
// to trust).
int OpenSideFile(const std::string& path, File& owner, File& side, FileStamp& stamp);

// Removes the side file at path when it is a regular file (a link, a folder or a device is
// left alone); with durable, the removal is synced to the folder. True when nothing is left at
// path.
bool RemoveSideFile(const std::string& path, bool durable);

// Replaces the side file at path of the open file `owner`: the bytes go to a new temporary file
// ".<name>.tmp-XXXXXX" in the same folder, made readable by no one but its maker until it has
// owner's permission bits (and, where this process may, owner's owner and group), and are
// renamed over path on Commit. Nothing at path is followed or replaced unless it is a regular
// file with one name that belongs to owner's owner or to this process's user: a link, a folder,
// a device or a stranger's file makes Begin fail. An uncommitted replacement removes its
// temporary file when it ends. Every step reports failure by returning false.
class SideFileReplacement {
 public:
  SideFileReplacement() = default;
  ~SideFileReplacement();
  SideFileReplacement(const SideFileReplacement&) = delete;
  SideFileReplacement& operator=(const SideFileReplacement&) = delete;

  bool Begin(const std::string& path, File& owner);
  // Appends bytes.
  bool Write(const void* data, size_t count);
  // Writes bytes at position (inside what was appended).
  bool WriteAt(uint64_t position, const void* data, size_t count);
  // Puts the file in place: synced before the rename and the rename synced to the folder when
  // sync is set. Then, so that a later change of owner cannot share a time stamp with what the
  // caller recorded of it, the side file's own change time is moved past changedAfterNs (by
  // touching it, waiting a clock tick at most a few times); false when it cannot be.
  bool Commit(bool sync, int64_t changedAfterNs);

 private:
  void Abandon();

  int m_fd = -1;
  std::string m_temp;
  std::string m_path;
  uint64_t m_written = 0;
};

}  // namespace platform
