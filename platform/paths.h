// Folders and file status: the executable's own path, the application-data folders, and the
// checks the program makes on folders and files. Tests point every folder at a temporary one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct stat;

namespace platform {

// Full path of the running executable (from /proc/self/exe), or empty when unknown.
std::string ExecutablePath();

// The per-user application-data folder: $XDG_CONFIG_HOME when it is an absolute path (a
// relative one is ignored, as the XDG rule says), else $HOME/.config; empty when neither can
// be worked out. No trailing '/'.
std::string PerUserDataFolder();

// The all-users application-data folder: /var/lib. No trailing '/'.
std::string CommonDataFolder();

// Test hooks: replace the values above; std::nullopt restores the real ones.
void SetExecutablePathForTesting(std::optional<std::string> path);
void SetPerUserDataFolderForTesting(std::optional<std::string> folder);
void SetCommonDataFolderForTesting(std::optional<std::string> folder);

// Absolute form of a path (relative ones resolved against the current folder), without
// touching the disk. Empty when the current folder cannot be read.
std::string AbsolutePath(const std::string& path);

// The folder part of a path with its trailing '/' ("" for a bare name), and the name after
// the last '/'. Text only: the disk is not looked at.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);

// True when the path exists, is a directory and this process may write into it.
bool IsWritableDirectory(const std::string& path);

// True when the file's status can be read.
bool FileStatusExists(const std::string& path);

// Follows the symbolic links of the path's last component to the end of their chain and
// stores the path of what the last link names (path itself when it is not a link; the end
// may not exist). A link in a world-writable folder with the sticky bit is followed only when
// it belongs to this user or to the folder's owner, the rule of the kernel's protected
// symlinks: anyone may plant a link there, and following a stranger's link would let them
// choose which of our files we read or replace.
enum class LinkCheck {
  kResolved,
  kUntrustedLink,  // a link planted by another user in a shared sticky folder
  kTooManyLinks,   // a loop, or a chain longer than the kernel would follow
};
LinkCheck ResolveLinks(const std::string& path, std::string& target);

// The shared folder: a folder that one system group shares (the machine's settings folder).
// Root and the members of the folder's group may change what is in it, other users only read
// it. The group is trusted to change the files, not to become root: in the shared folder no
// link is followed (ResolveLinks gives kUntrustedLink for every one), and only a regular file
// with one name that belongs to root or to a member of the group is taken (MayTakeFile).
enum class SharedFolderState {
  kMissing,          // nothing at that path
  kTrusted,          // a folder (not a link) of root's or this user's, that no other user may
                     // write, in a parent folder that only its owner may write
  kLink,             // a symbolic link
  kNotAFolder,       // a file, FIFO or device
  kStrangersFolder,  // the folder or its parent belongs to someone else than root or this user
  kOpenToOthers,     // users outside its group may write it, or others its parent
};
// Looks at the folder at path (its last component not followed) and its parent; when it is
// trusted it becomes the shared folder, otherwise no folder is (kMissing and the refusals
// alike). Its group's number goes to *group when given.
SharedFolderState UseSharedFolder(const std::string& path, unsigned* group = nullptr);
// True when the folder part of path is the shared folder, by whatever path it is reached.
bool InSharedFolder(const std::string& path);
// Whether the file with this status, opened at path, may be taken: always outside the shared
// folder; inside it only a regular file with one name owned by root or a member of the group.
bool MayTakeFile(const std::string& path, const struct ::stat& st);
// For a file this process made at path: in the shared folder it gets the folder's group and
// exactly `mode` (whatever the umask); elsewhere nothing changes. False when that fails.
bool ShareWithGroup(int fd, const std::string& path, unsigned mode);
// True when user uid is root or a member of group gid (its primary group or a listed member).
bool IsGroupMember(unsigned uid, unsigned gid);
// True when this process is root or has gid among its groups (as the kernel sees it now: a
// user added to a group has it after logging in again).
bool ProcessHasGroup(unsigned gid);
// The number of the group called name, or -1 when there is none.
long GroupNumber(const std::string& name);
// The name of group gid ("" when it has none), and the login name of user uid.
std::string GroupName(unsigned gid);
std::string UserName(unsigned uid);
// Makes the missing folder path owned by root with group gid and mode 2775 (setgid: what is
// made in it gets the group), its missing parents root's with mode 0755; modes are set
// exactly, whatever the umask. True when a trusted folder is there afterwards.
bool MakeSharedFolder(const std::string& path, unsigned gid);

// What a path names, as seen through a descriptor opened for reading without blocking (so a
// FIFO never hangs the caller) and without becoming a controlling terminal.
enum class FileKind {
  kMissing,  // no such file (or a dangling link)
  kRegular,
  kDirectory,
  kOther,       // a FIFO, a device node or a socket
  kUnreadable,  // it exists but cannot be opened for reading
};
struct FileProbe {
  FileKind kind = FileKind::kMissing;
  uint64_t size = 0;  // for a regular file
};
// In the shared folder (see UseSharedFolder) a link is never followed: it is kOther.
FileProbe ProbeFile(const std::string& path);

// Adds `bits` to the permission bits of the regular file at path, when it belongs to this
// user. True when the bits are there afterwards.
bool AddPermissionBits(const std::string& path, unsigned bits);

// Makes the folder and its missing parents, each new one with the given mode. True when the
// folder exists afterwards.
bool MakeFolders(const std::string& path, unsigned mode);

// Deletes a file; true when it was deleted.
bool DeleteFile(const std::string& path);

// The folder for temporary files: $TMPDIR or /tmp, ending with '/'.
std::string TempFolder();

// Makes a new, empty temporary file "<TempFolder>/<prefix>XXXXXX" with mkstemp and returns
// its name, or empty on failure.
std::string MakeTempFile(const std::string& prefix);

// The longest file name (one path component) the system takes, in bytes.
inline constexpr size_t kMaxFileNameLength = 255;

// The name of a hidden file that goes with the file `name` in the same folder:
// "." + name + suffix, leaving `reserved` bytes free for the caller to append (mkstemp's
// "XXXXXX"). When that would pass kMaxFileNameLength, name is cut (at a character's start)
// and a hash of the whole name follows it, so that each name still has its own side file.
std::string SideFileName(const std::string& name, std::string_view suffix, size_t reserved);

// Path split on '/': drive is always empty; folder ends with '/' (or is empty); base name
// without extension; extension with its leading '.', taken after the last '.' of the last
// component (empty when there is none).
struct PathParts {
  std::string drive;
  std::string folder;
  std::string baseName;
  std::string extension;
};
PathParts SplitPath(const std::string& path);

}  // namespace platform
