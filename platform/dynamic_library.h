// Run-time loading of shared libraries.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// An opaque handle; nullptr means "not loaded".
using LibraryHandle = void*;

// Loads a library: first from the executable's folder, then through the dynamic loader's
// normal search. Returns nullptr when it cannot be loaded.
LibraryHandle LoadLibrary(const std::string& fileName);

// Loads the library at exactly this absolute path, without any search. Returns nullptr when
// it cannot be loaded, when the path is relative, and under the test hook below.
LibraryHandle LoadLibraryFile(const std::string& path);

// Why the last load failed, as the loader says it (empty when it says nothing).
std::string LibraryLoadError();

// The file a loaded library came from, as the loader found it (empty when not known).
std::string LibraryFilePath(LibraryHandle library);

// Where the loads since the last ForgetLibraryAttempts() looked and why each place failed, one
// text per place ("/opt/x/libqorcond.so: not there", "the dynamic loader's search
// (LD_LIBRARY_PATH, /etc/ld.so.cache, /lib, /usr/lib): ... No such file or directory").
std::vector<std::string> LibraryAttempts();
void ForgetLibraryAttempts();

// The address of an exported symbol, or nullptr.
void* GetLibrarySymbol(LibraryHandle library, const char* name);

void FreeLibrary(LibraryHandle library);

// Test hook: every LoadLibrary() loads exactly this path instead (an empty text makes every
// load fail). std::nullopt restores the normal search.
void SetLibraryPathForTesting(std::optional<std::string> path);

}  // namespace platform
