// Reading and changing the fields of a binary store's journal record in the tests (layout in
// resfile/detail/journal.h): the crash tests make a record name another file, or build one of
// the earlier layout byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/coding.h"
#include "resfile/detail/journal.h"

namespace testing_support {

inline uint32_t RecordGet32(const std::string& b, size_t at) {
  return platform::DecodeFixed32(reinterpret_cast<const unsigned char*>(b.data()) + at);
}

inline uint64_t RecordGet64(const std::string& b, size_t at) {
  return uint64_t{RecordGet32(b, at)} | uint64_t{RecordGet32(b, at + 4)} << 32;
}

inline void RecordPut32(std::string& b, size_t at, uint32_t value) {
  platform::EncodeFixed32(reinterpret_cast<unsigned char*>(b.data()) + at, value);
}

inline void RecordPut64(std::string& b, size_t at, uint64_t value) {
  RecordPut32(b, at, static_cast<uint32_t>(value));
  RecordPut32(b, at + 4, static_cast<uint32_t>(value >> 32));
}

// The record's own checksum: over bytes 0..55 and everything from 64 on.
inline uint64_t RecordSum(const std::string& b) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  uint64_t sum = res::detail::RangeSum(p, 56, 0);
  return res::detail::RangeSum(p + 64, b.size() - 64, sum);
}

inline void ResealRecord(std::string& b) { RecordPut64(b, 56, RecordSum(b)); }

}  // namespace testing_support
