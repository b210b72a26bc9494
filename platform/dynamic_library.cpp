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
}  // namespace

LibraryHandle LoadLibrary(const std::string& fileName) {
  if (PathOverride()) {
    if (PathOverride()->empty()) return nullptr;
    return dlopen(PathOverride()->c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  std::string exe = ExecutablePath();
  size_t slash = exe.rfind('/');
  if (slash != std::string::npos) {
    std::string beside = exe.substr(0, slash + 1) + fileName;
    if (FileStatusExists(beside)) {
      if (void* handle = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    }
  }
  return dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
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
