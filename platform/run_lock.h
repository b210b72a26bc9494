// A lock that says "one run uses this file": an advisory flock on a lock file beside it, held
// until the object dies or the process ends (the kernel then releases it, so a run that is
// killed never leaves the file locked).
//
// The lock file is one object for every user who may share the settings: it is made readable
// by all whatever the umask of the run that makes it (a shared lock needs only reading), its
// owner's runs make an older one readable again, and nothing but a regular file is ever used
// as a lock: a link, FIFO, device or folder under its name is reported, never followed or
// replaced. In the folder a group shares (see UseSharedFolder) the lock file is the group's,
// mode 0660, so that only root and the group can open it, and only one of root's or a
// member's is used.
#pragma once

#include <string>

namespace platform {

class RunLock {
 public:
  enum class Result {
    kLocked,        // this run holds the lock now
    kInUse,         // another run holds it
    kNotALockFile,  // the name is taken by a link, FIFO, device, socket or folder
    kCannotMake,    // there is no lock file and this process cannot make one (a folder it may
                    // not write or that does not exist, a read-only file system); ErrorText()
                    // tells why
    kCannotLock,    // the lock file cannot be opened or locked; ErrorText() tells why
  };

  RunLock() = default;
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Takes the exclusive lock on the regular file lockPath, making it (mode 0644, or 0660 in
  // the shared folder) when it is missing. A lock held before is released first.
  Result Acquire(const std::string& lockPath);
  void Release();

  // Why the last Acquire gave kCannotMake or kCannotLock (the system's error text).
  const std::string& ErrorText() const { return m_errorText; }

 private:
  int m_fd = -1;
  std::string m_errorText;
};

}  // namespace platform
