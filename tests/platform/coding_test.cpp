// The little-endian codec and the stored record layouts: every record's bytes as the format
// fixes them, and back.
#include "platform/coding.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/win_structs.h"

namespace {

std::vector<unsigned char> Bytes(std::initializer_list<int> values) {
  std::vector<unsigned char> out;
  for (int v : values) out.push_back(static_cast<unsigned char>(v));
  return out;
}

TEST(CodingTest, FixedWidthValues) {
  unsigned char bytes[4];
  platform::EncodeFixed16(bytes, 0xBEEF);
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 2), Bytes({0xEF, 0xBE}));
  EXPECT_EQ(platform::DecodeFixed16(bytes), 0xBEEF);
  platform::EncodeFixed32(bytes, 0x12345678u);
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 4), Bytes({0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(platform::DecodeFixed32(bytes), 0x12345678u);
  platform::EncodeFloat(bytes, 1.5f);  // 0x3FC00000
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 4), Bytes({0x00, 0x00, 0xC0, 0x3F}));
  EXPECT_EQ(platform::DecodeFloat(bytes), 1.5f);
  std::vector<unsigned char> appended;
  platform::PutFixed32(appended, 0xFFFFFFFEu);
  EXPECT_EQ(appended, Bytes({0xFE, 0xFF, 0xFF, 0xFF}));
}

// Each record: a value, its stored bytes (where the leading ones are known by hand), and that
// decoding the bytes gives the value back.
TEST(CodingTest, RecordsRoundTrip) {
  RECT rect{-1, 2, 300, 0x01020304};
  WINDOWPLACEMENT placement{44, 1, 3, {-5, 6}, {7, -8}, rect};
  LOGFONTA font{};
  font.height = -12;
  font.weight = 700;
  font.italic = 1;
  font.pitchAndFamily = 0x22;
  std::snprintf(font.faceName, sizeof font.faceName, "Courier New");

  struct Case {
    const char* name;
    size_t size;
    std::function<void(unsigned char*)> encode;
    std::function<bool(const unsigned char*)> decodesBack;
    std::vector<unsigned char> leading;  // the first stored bytes
  };
  const Case cases[] = {
      {"RECT", kRectSize, [&](unsigned char* out) { platform::EncodeRect(rect, out); },
       [&](const unsigned char* in) {
         RECT back;
         platform::DecodeRect(in, back);
         return back.left == -1 && back.top == 2 && back.right == 300 && back.bottom == 0x01020304;
       },
       Bytes({0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 0x2C, 1, 0, 0, 4, 3, 2, 1})},
      {"WINDOWPLACEMENT", kWindowPlacementSize,
       [&](unsigned char* out) { platform::EncodePlacement(placement, out); },
       [&](const unsigned char* in) {
         WINDOWPLACEMENT back;
         platform::DecodePlacement(in, back);
         return back.length == 44 && back.flags == 1 && back.showCmd == 3 &&
                back.minPosition.x == -5 && back.maxPosition.y == -8 &&
                back.normalPosition.bottom == 0x01020304;
       },
       Bytes({44, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 0xFB, 0xFF, 0xFF, 0xFF})},
      {"LOGFONTA", kLogFontSize, [&](unsigned char* out) { platform::EncodeFont(font, out); },
       [&](const unsigned char* in) {
         LOGFONTA back;
         platform::DecodeFont(in, back);
         return back.height == -12 && back.weight == 700 && back.italic == 1 &&
                back.pitchAndFamily == 0x22 && std::string(back.faceName) == "Courier New";
       },
       Bytes({0xF4, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBC, 2, 0, 0, 1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> bytes(c.size + 1, 0xAA);
    c.encode(bytes.data());
    EXPECT_EQ(bytes[c.size], 0xAA) << "wrote past its size";
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + c.leading.size()),
              c.leading);
    EXPECT_TRUE(c.decodesBack(bytes.data()));
  }
}

}  // namespace
