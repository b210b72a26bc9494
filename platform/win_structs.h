// The three structure layouts that resource files store as values, with their stored form:
// plain little-endian records whose sizes are part of the stored format.
//
//   RECT             16 bytes: left, top, right, bottom (int32 each)
//   WINDOWPLACEMENT  44 bytes: length, flags, showCmd (uint32); minPosition, maxPosition
//                    (x, y int32); normalPosition (RECT)
//   LOGFONTA         60 bytes: height, width, escapement, orientation, weight (int32);
//                    italic, underline, strikeOut, charSet, outPrecision, clipPrecision,
//                    quality, pitchAndFamily (uint8); faceName (char[32])
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/coding.h"

struct RECT {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

struct POINT {
  int32_t x = 0;
  int32_t y = 0;
};

struct WINDOWPLACEMENT {
  uint32_t length = 0;
  uint32_t flags = 0;
  uint32_t showCmd = 0;
  POINT minPosition;
  POINT maxPosition;
  RECT normalPosition;
};

struct LOGFONTA {
  int32_t height = 0;
  int32_t width = 0;
  int32_t escapement = 0;
  int32_t orientation = 0;
  int32_t weight = 0;
  uint8_t italic = 0;
  uint8_t underline = 0;
  uint8_t strikeOut = 0;
  uint8_t charSet = 0;
  uint8_t outPrecision = 0;
  uint8_t clipPrecision = 0;
  uint8_t quality = 0;
  uint8_t pitchAndFamily = 0;
  char faceName[32] = {};
};

// The stored sizes.
inline constexpr size_t kRectSize = 16;
inline constexpr size_t kWindowPlacementSize = 44;
inline constexpr size_t kLogFontSize = 60;

static_assert(sizeof(RECT) == kRectSize);
static_assert(sizeof(WINDOWPLACEMENT) == kWindowPlacementSize);
static_assert(offsetof(WINDOWPLACEMENT, normalPosition) == 28);
static_assert(sizeof(LOGFONTA) == kLogFontSize);
static_assert(offsetof(LOGFONTA, faceName) == 28);

// Each record to and from its stored bytes (out holds the record's size).
namespace platform {

inline void EncodeRect(const RECT& r, unsigned char* out) {
  EncodeFixed32(out, static_cast<uint32_t>(r.left));
  EncodeFixed32(out + 4, static_cast<uint32_t>(r.top));
  EncodeFixed32(out + 8, static_cast<uint32_t>(r.right));
  EncodeFixed32(out + 12, static_cast<uint32_t>(r.bottom));
}

inline void DecodeRect(const unsigned char* in, RECT& r) {
  r.left = static_cast<int32_t>(DecodeFixed32(in));
  r.top = static_cast<int32_t>(DecodeFixed32(in + 4));
  r.right = static_cast<int32_t>(DecodeFixed32(in + 8));
  r.bottom = static_cast<int32_t>(DecodeFixed32(in + 12));
}

inline void EncodePlacement(const WINDOWPLACEMENT& w, unsigned char* out) {
  EncodeFixed32(out, w.length);
  EncodeFixed32(out + 4, w.flags);
  EncodeFixed32(out + 8, w.showCmd);
  EncodeFixed32(out + 12, static_cast<uint32_t>(w.minPosition.x));
  EncodeFixed32(out + 16, static_cast<uint32_t>(w.minPosition.y));
  EncodeFixed32(out + 20, static_cast<uint32_t>(w.maxPosition.x));
  EncodeFixed32(out + 24, static_cast<uint32_t>(w.maxPosition.y));
  EncodeRect(w.normalPosition, out + 28);
}

inline void DecodePlacement(const unsigned char* in, WINDOWPLACEMENT& w) {
  w.length = DecodeFixed32(in);
  w.flags = DecodeFixed32(in + 4);
  w.showCmd = DecodeFixed32(in + 8);
  w.minPosition.x = static_cast<int32_t>(DecodeFixed32(in + 12));
  w.minPosition.y = static_cast<int32_t>(DecodeFixed32(in + 16));
  w.maxPosition.x = static_cast<int32_t>(DecodeFixed32(in + 20));
  w.maxPosition.y = static_cast<int32_t>(DecodeFixed32(in + 24));
  DecodeRect(in + 28, w.normalPosition);
}

inline void EncodeFont(const LOGFONTA& f, unsigned char* out) {
  EncodeFixed32(out, static_cast<uint32_t>(f.height));
  EncodeFixed32(out + 4, static_cast<uint32_t>(f.width));
  EncodeFixed32(out + 8, static_cast<uint32_t>(f.escapement));
  EncodeFixed32(out + 12, static_cast<uint32_t>(f.orientation));
  EncodeFixed32(out + 16, static_cast<uint32_t>(f.weight));
  const uint8_t bytes[8] = {f.italic,       f.underline,     f.strikeOut, f.charSet,
                            f.outPrecision, f.clipPrecision, f.quality,   f.pitchAndFamily};
  std::memcpy(out + 20, bytes, sizeof bytes);
  std::memcpy(out + 28, f.faceName, sizeof f.faceName);
}

inline void DecodeFont(const unsigned char* in, LOGFONTA& f) {
  f.height = static_cast<int32_t>(DecodeFixed32(in));
  f.width = static_cast<int32_t>(DecodeFixed32(in + 4));
  f.escapement = static_cast<int32_t>(DecodeFixed32(in + 8));
  f.orientation = static_cast<int32_t>(DecodeFixed32(in + 12));
  f.weight = static_cast<int32_t>(DecodeFixed32(in + 16));
  f.italic = in[20];
  f.underline = in[21];
  f.strikeOut = in[22];
  f.charSet = in[23];
  f.outPrecision = in[24];
  f.clipPrecision = in[25];
  f.quality = in[26];
  f.pitchAndFamily = in[27];
  std::memcpy(f.faceName, in + 28, sizeof f.faceName);
}

}  // namespace platform
