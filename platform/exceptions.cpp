#include "platform/exceptions.h"

#include <cstring>
#include <new>

namespace platform {

FileException::FileException(const std::string& path, int errorNumber)
    : std::runtime_error("A file error occurred on " + path + ": " + std::strerror(errorNumber) +
                         "."),
      m_errorNumber(errorNumber) {}

std::string ErrorText(const std::exception& e) {
  std::string text = dynamic_cast<const std::bad_alloc*>(&e) ? std::string("Out of memory.")
                                                             : std::string(e.what());
  if (text.size() > 1024) text.resize(1024);
  return text;
}

}  // namespace platform
