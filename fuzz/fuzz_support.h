// Shared by the fuzz targets: a private temporary file per process for targets that need the
// input as a file.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/file.h"
#include "platform/paths.h"

inline const std::string& FuzzFolder() {
  static const std::string folder = [] {
    std::string pattern = platform::TempFolder() + "ctlk470-fuzz-XXXXXX";
    char* made = mkdtemp(pattern.data());
    return made ? std::string(made) + "/" : platform::TempFolder();
  }();
  return folder;
}

inline std::string WriteFuzzFile(const std::string& name, const uint8_t* data, size_t size) {
  std::string path = FuzzFolder() + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return path;
}
