// Fixed-width little-endian integers and floats, the one byte order of every stored format
// (binary resource files, the binary tree form, the old settings records). Stored bytes are
// always read and written through these, never through casts of packed structures.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace platform {

inline void EncodeFixed16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

inline void EncodeFixed32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline uint16_t DecodeFixed16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t DecodeFixed32(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// IEEE 754 single precision, stored as its 32 bits.
inline float DecodeFloat(const unsigned char* p) {
  uint32_t bits = DecodeFixed32(p);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline void EncodeFloat(unsigned char* p, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  EncodeFixed32(p, bits);
}

// Appends the four bytes of v to out.
inline void PutFixed32(std::vector<unsigned char>& out, uint32_t v) {
  unsigned char bytes[4];
  EncodeFixed32(bytes, v);
  out.insert(out.end(), bytes, bytes + 4);
}

}  // namespace platform
