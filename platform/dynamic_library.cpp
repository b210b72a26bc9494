#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <link.h>

#include "platform/paths.h"

namespace platform {
namespace {
std::optional<std::string>& PathOverride() {
  static std::optional<std::string> value;
  return value;
}

std::vector<std::string>& Attempts() {
  static std::vector<std::string> attempts;
  return attempts;
}

// dlopen, noting why it failed under the name `place`.
void* Open(const std::string& path, const std::string& place) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    Attempts().push_back(place + ": " + (why ? why : "cannot be loaded"));
  }
  return handle;
}
}  // namespace

std::vector<std::string> LibraryAttempts() { return Attempts(); }
void ForgetLibraryAttempts() { Attempts().clear(); }

LibraryHandle LoadLibrary(const std::string& fileName) {
  if (PathOverride()) {
    if (PathOverride()->empty()) {
      Attempts().push_back("nowhere (loading is switched off)");
      return nullptr;
    }
    return Open(*PathOverride(), *PathOverride());
  }
  std::string exe = ExecutablePath();
  size_t slash = exe.rfind('/');
  if (slash != std::string::npos) {
    std::string beside = exe.substr(0, slash + 1) + fileName;
    if (FileStatusExists(beside)) {
      if (void* handle = Open(beside, beside)) return handle;
    } else {
      Attempts().push_back(beside + ": not there");
    }
  }
  return Open(fileName,
              "the dynamic loader's search (LD_LIBRARY_PATH, /etc/ld.so.cache, /lib, "
              "/usr/lib)");
}

LibraryHandle LoadLibraryFile(const std::string& path) {
  if (PathOverride() || path.empty() || path[0] != '/') return nullptr;
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

std::string LibraryLoadError() {
  const char* why = dlerror();
  return why ? why : "";
}

std::string LibraryFilePath(LibraryHandle library) {
  struct link_map* map = nullptr;
  if (library == nullptr || dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
      map->l_name == nullptr) {
    return {};
  }
  return map->l_name;
}

void* GetLibrarySymbol(LibraryHandle library, const char* name) {
  if (library == nullptr) return nullptr;
  return dlsym(library, name);
}

void FreeLibrary(LibraryHandle library) {
  if (library != nullptr) dlclose(library);
}

void SetLibraryPathForTesting(std::optional<std::string> path) { PathOverride() = std::move(path); }

}  // namespace platform
