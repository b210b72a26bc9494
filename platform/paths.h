// Folders and file status: the executable's own path, the application-data folders, and the
// checks the program makes on folders and files. Tests point every folder at a temporary one.
#pragma once

#include <optional>
#include <string>

namespace platform {

// Full path of the running executable (from /proc/self/exe), or empty when unknown.
std::string ExecutablePath();

// The per-user application-data folder: $XDG_CONFIG_HOME, else $HOME/.config; empty when
// neither can be worked out. No trailing '/'.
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

// True when the path exists, is a directory and this process may write into it.
bool IsWritableDirectory(const std::string& path);

// True when the file's status can be read.
bool FileStatusExists(const std::string& path);

// Deletes a file; true when it was deleted.
bool DeleteFile(const std::string& path);

// The folder for temporary files: $TMPDIR or /tmp, ending with '/'.
std::string TempFolder();

// Makes a new, empty temporary file "<TempFolder>/<prefix>XXXXXX" with mkstemp and returns
// its name, or empty on failure.
std::string MakeTempFile(const std::string& prefix);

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
