// A file that grows only by whole appends, kept beside another file (a record of its changes):
// opened without following a link, taken only when it is a regular file with one name, and
// written so that each append is on the disk before the caller goes on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens the file at path for reading, and with write for appending too. With create, a
  // missing one is made (mode `mode`, in the shared folder the group's with that mode whatever
  // the umask) and its name made durable. Never through a symbolic link; a folder, FIFO,
  // device, a file with more than one name, one that the shared folder's rule does not take
  // (see MayTakeFile), or elsewhere one owned by neither this user nor `trustedOwner` is refused
  // with EPERM (or ELOOP for a link). Returns 0, or an errno value (ENOENT when missing and not
  // create).
  int Open(const std::string& path, bool write, bool create, unsigned mode, unsigned trustedOwner);
  bool IsOpen() const { return m_fd >= 0; }
  void Close();
  // True when Open made the file.
  bool Made() const { return m_made; }

  // The whole file, at most limit bytes (false when it is larger or cannot be read).
  bool ReadAll(uint64_t limit, std::string& out);
  // The last at most count bytes of the file into out, and where they start into *start.
  bool ReadTail(uint64_t count, std::string& out, uint64_t* start);
  // Cuts the file to length (a torn last append) and makes that durable.
  bool CutTo(uint64_t length);
  // Appends bytes at the end and makes them durable (fdatasync) before returning.
  bool Append(std::string_view bytes);
  // Gives the file the permission bits and group of the regular file at like (what this
  // process may change of its own file); nothing when like is missing.
  void ShareAs(const std::string& like);

 private:
  int m_fd = -1;
  bool m_made = false;
  std::string m_path;
};

}  // namespace platform
