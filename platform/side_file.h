// Files kept beside another file as a cache of what can be worked out from it (a binary store's
// open index, which earlier builds kept): what names a file and when it last changed, reading
// such a side file only when it is a plain file of the right owner, and removing one without
// ever following a link or removing anything but a plain file.
#pragma once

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

}  // namespace platform
