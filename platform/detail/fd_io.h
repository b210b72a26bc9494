// Helpers of the platform's file code that pass through the fault injector. Private to
// platform/.
#pragma once
#ifndef CTLK470_PLATFORM_INTERNALS
#error "platform/detail/ is the platform's machinery: include the headers at the top of platform/"
#endif

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Writes the whole buffer (at `position` when given, else at the file offset), retrying short
// writes and EINTR. False with errno set on failure.
bool WriteAll(int fd, const char* data, size_t count, const uint64_t* position = nullptr);

// fsync; false with errno set on failure.
bool SyncFd(int fd);

// fsync of the folder that holds path; false with errno set on failure.
bool SyncFolderOf(const std::string& path);

}  // namespace platform
