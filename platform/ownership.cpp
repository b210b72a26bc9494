#include "platform/ownership.h"

#include <unistd.h>

namespace platform {

mode_t KeepOwnership(int fd, const struct stat& old, mode_t permissions) {
  struct stat now;
  if (::fstat(fd, &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid) {
    return permissions;
  }
  if (::fchown(fd, old.st_uid, old.st_gid) == 0) return permissions;
  if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0) return permissions;
  // The group may be the old one all the same (a folder with the set-group-ID bit).
  if (::fstat(fd, &now) == 0 && now.st_gid == old.st_gid) return permissions;
  return permissions & ~static_cast<mode_t>(S_IRWXG);
}

}  // namespace platform
