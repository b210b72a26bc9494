// A lock that says "one run uses this file": an advisory flock held until the object dies or
// the process ends (the kernel then releases it, so a run that is killed never leaves the file
// locked).
#pragma once

#include <string>

namespace platform {

class RunLock {
 public:
  enum class Result {
    kLocked,       // this run holds the lock now (or held it already)
    kInUse,        // another run holds it
    kUnavailable,  // no lock can be taken here (read-only folder, odd file): run without one
  };

  RunLock() = default;
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Takes the exclusive lock on lockPath, creating it when missing (a link or anything but a
  // regular file there is never used). When lockPath cannot be made, the existing regular
  // file fallbackPath is locked instead. A lock held before is released first.
  Result Acquire(const std::string& lockPath, const std::string& fallbackPath);
  void Release();

 private:
  int m_fd = -1;
};

}  // namespace platform
