// The three structure layouts that resource files store as values. They are plain
// little-endian records whose sizes are part of the stored format.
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

static_assert(sizeof(RECT) == 16);
static_assert(sizeof(WINDOWPLACEMENT) == 44);
static_assert(offsetof(WINDOWPLACEMENT, normalPosition) == 28);
static_assert(sizeof(LOGFONTA) == 60);
static_assert(offsetof(LOGFONTA, faceName) == 28);
