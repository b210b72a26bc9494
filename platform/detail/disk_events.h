// The file layer's reports to the disk recorder (DiskRecorder in platform/file.h), each a
// no-op unless a test has started it. Private to platform/.
#pragma once
#ifndef CTLK470_PLATFORM_INTERNALS
#error "platform/detail/ is the platform's machinery: include the headers at the top of platform/"
#endif

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

void RecordCreate(int fd, const std::string& path);
void RecordWrite(int fd, uint64_t position, const char* data, size_t count);
void RecordLength(int fd, uint64_t length);
void RecordSync(int fd);
void RecordFolderSync(const std::string& folder);
void RecordRename(const std::string& from, const std::string& to);
void RecordUnlink(const std::string& path);
void RecordExchange(const std::string& a, const std::string& b);

}  // namespace platform
