// What a binary store holds, read through its public operations, for the crash tests: every
// listed resource by (id, number), and whether a key is listed twice.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "resfile/res_file.h"

namespace testing_support {

using StoreContents = std::map<std::pair<uint32_t, uint32_t>, std::string>;

struct StoreReading {
  StoreContents contents;
  int duplicates = 0;  // keys listed more than once
  int unreadable = 0;  // listed resources whose data cannot be read
};

inline StoreReading ReadStore(CResFile& store) {
  StoreReading reading;
  RESINDEX entry;
  for (int i = 0; store.GetEntry(i, entry) == 0; ++i) {
    std::string data(static_cast<size_t>(entry.size), '\0');
    if (store.ReadDataAt(i, data.data(), entry.size) != 0) ++reading.unreadable;
    if (!reading.contents.emplace(std::make_pair(entry.id, entry.number), data).second) {
      ++reading.duplicates;
    }
  }
  return reading;
}

// Opens the binary store at path ("<path>.ZRF") and reads it; the open's code in *error.
inline StoreReading OpenAndReadStore(const std::string& path, bool readOnly, int* error) {
  CResFile store(path.c_str(), false, nullptr, true, false, readOnly);
  *error = store.GetError();
  return ReadStore(store);
}

}  // namespace testing_support
