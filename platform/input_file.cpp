#include "platform/input_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool ReadCommandInput(const std::string& name, uint64_t maxBytes, std::string& out) {
  out.clear();
  bool own = name != "-";
  int fd = own ? ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC) : STDIN_FILENO;
  if (fd < 0) return false;
  struct stat st;
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
  } else {
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      if (n == 0) break;
      if (out.size() + static_cast<uint64_t>(n) > maxBytes) {
        error = EFBIG;
        break;
      }
      out.append(buffer, static_cast<size_t>(n));
    }
  }
  if (own) ::close(fd);
  if (error == 0) return true;
  out.clear();
  errno = error;
  return false;
}

}  // namespace platform
