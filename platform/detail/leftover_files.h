// Clearing away what a killed run left beside a file. Private to platform/.
#pragma once
#ifndef CTLK470_PLATFORM_INTERNALS
#error "platform/detail/ is the platform's machinery: include the headers at the top of platform/"
#endif

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Removes this user's regular files in folder (empty: the current folder) whose names are
// prefix followed by randomLength characters: the temporary files and copies of runs that were
// killed. A run holds a lock on such a file while it lives, so a file whose lock can be taken
// belongs to no running process. Links, FIFOs and other users' files are left alone.
void RemoveUnlockedLeftovers(const std::string& folder, std::string_view prefix,
                             size_t randomLength);

}  // namespace platform
