// Keeping a replaced file's owner and group on the new file that replaces it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

// Gives the new file fd the owner and group of old where this process may: both as root,
// the group alone as a member of it. When even the group cannot be kept, the new file
// belongs to another group, which must not get what old allowed its own group: the result
// is permissions without the group's bits then, and permissions unchanged otherwise.
mode_t KeepOwnership(int fd, const struct stat& old, mode_t permissions);

}  // namespace platform
