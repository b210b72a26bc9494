// The framework's exceptions. The program catches std::exception at its three top-level steps;
// std::bad_alloc is the memory exception; file errors of the file object are FileException.
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

class FileException : public std::runtime_error {
 public:
  FileException(const std::string& path, int errorNumber);
  int ErrorNumber() const { return m_errorNumber; }

 private:
  int m_errorNumber;
};

// The error text of an exception as a message shows it, cut to at most 1024 characters.
std::string ErrorText(const std::exception& e);

}  // namespace platform
