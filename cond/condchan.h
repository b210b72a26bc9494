// CONDCHAN: the settings of one signal-conditioner channel, the record that the conditioner
// library reads and changes in place. Its byte layout is a binary interface:
//
//   offset width type      field     meaning
//   0      4     uint32    Size      size of the record, 160
//   4      4     float     Scale     units per converter step (F / 32768 by default)
//   8      4     float     Offset    channel offset, in the channel's units
//   12     8     char[8]   Units     units name, NUL-terminated, at most 7 characters
//   20     4     float     Gain      conditioner gain
//   24     4     float     Offs      conditioner offset
//   28     2     int16     Mode      conditioner mode code
//   30     2     int16     Source    input source code
//   32     4     float     LFilt     low filter value
//   36     4     float     HFilt     high filter value
//   40     2     int16     OnChan    1 once the panel run found a conditioner here
//   42     2     int16     MenuFlag  cleared just before the control panel opens
//   44     2     int16     LFSet     low filter setting code
//   46     2     int16     HFSet     high filter setting code
//   48     32    float[8]  Feat      feature values; 0 means not set
//   80     80    bytes     Reserved  carried through untouched
//
// Little-endian, no padding. This header is shared with the conditioner library, so it stays
// plain C++ with no dependency on the rest of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#pragma pack(push, 1)
struct CONDCHAN {
  uint32_t Size;
  float Scale;
  float Offset;
  char Units[8];
  float Gain;
  float Offs;
  int16_t Mode;
  int16_t Source;
  float LFilt;
  float HFilt;
  int16_t OnChan;
  int16_t MenuFlag;
  int16_t LFSet;
  int16_t HFSet;
  float Feat[8];
  uint8_t Reserved[80];

  // All 160 bytes zero, then Size = 160.
  CONDCHAN() {
    std::memset(static_cast<void*>(this), 0, sizeof(CONDCHAN));
    Size = sizeof(CONDCHAN);
  }

  // The default record for the full-scale value fullScale: Scale = fullScale / 32768 (computed
  // in double, stored as float), Units " Volt", Gain 1, everything else zero.
  explicit CONDCHAN(double fullScale) : CONDCHAN() {
    Scale = static_cast<float>(fullScale * (1.0 / 32768.0));
    std::strcpy(Units, " Volt");
    Gain = 1.0f;
  }

  // Equal when Scale, Offset, Units, Gain, Offs, Mode, Source, LFilt, HFilt, LFSet, HFSet and
  // Feat[0..7] are equal. Floats compare by value (NaN never equal, +0 == -0); Units compares
  // as NUL-terminated bytes. Size, OnChan, MenuFlag and Reserved take no part.
  bool operator==(const CONDCHAN& other) const {
    if (Scale != other.Scale || Offset != other.Offset) return false;
    if (std::strncmp(Units, other.Units, sizeof Units) != 0) return false;
    if (Gain != other.Gain || Offs != other.Offs || Mode != other.Mode || Source != other.Source ||
        LFilt != other.LFilt || HFilt != other.HFilt || LFSet != other.LFSet ||
        HFSet != other.HFSet) {
      return false;
    }
    for (int i = 0; i < 8; ++i) {
      if (Feat[i] != other.Feat[i]) return false;
    }
    return true;
  }
  bool operator!=(const CONDCHAN& other) const { return !(*this == other); }
};
#pragma pack(pop)

static_assert(sizeof(float) == 4, "float must be IEEE single precision");
static_assert(sizeof(CONDCHAN) == 160, "CONDCHAN is 160 bytes");
static_assert(offsetof(CONDCHAN, Size) == 0);
static_assert(offsetof(CONDCHAN, Scale) == 4);
static_assert(offsetof(CONDCHAN, Offset) == 8);
static_assert(offsetof(CONDCHAN, Units) == 12);
static_assert(offsetof(CONDCHAN, Gain) == 20);
static_assert(offsetof(CONDCHAN, Offs) == 24);
static_assert(offsetof(CONDCHAN, Mode) == 28);
static_assert(offsetof(CONDCHAN, Source) == 30);
static_assert(offsetof(CONDCHAN, LFilt) == 32);
static_assert(offsetof(CONDCHAN, HFilt) == 36);
static_assert(offsetof(CONDCHAN, OnChan) == 40);
static_assert(offsetof(CONDCHAN, MenuFlag) == 42);
static_assert(offsetof(CONDCHAN, LFSet) == 44);
static_assert(offsetof(CONDCHAN, HFSet) == 46);
static_assert(offsetof(CONDCHAN, Feat) == 48);
static_assert(offsetof(CONDCHAN, Reserved) == 80);

// Number of channel records the program keeps, and the full-scale value it always uses.
constexpr int kChannelCount = 32;
constexpr double kFullScale = 5.0;

// The record's units as a text: the field up to its NUL, at most 8 bytes.
inline std::string UnitsText(const CONDCHAN& record) {
  return std::string(record.Units, strnlen(record.Units, sizeof record.Units));
}

// The most bytes of units text a record holds (the field ends with a NUL).
constexpr size_t kMaxUnitsBytes = sizeof(CONDCHAN::Units) - 1;

// How many bytes of text (at most limit) to keep so that no UTF-8 character is cut: a
// character that begins before limit and ends after it is dropped whole. Bytes that are not
// UTF-8 count as characters of one byte each.
inline size_t WholeCharactersLength(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t end = limit;
  size_t continuation = 0;
  while (continuation < 3 && continuation < end &&
         (static_cast<unsigned char>(text[end - 1 - continuation]) & 0xC0) == 0x80) {
    ++continuation;
  }
  if (continuation == end) return end;
  unsigned char lead = static_cast<unsigned char>(text[end - 1 - continuation]);
  size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return needed > continuation + 1 ? end - 1 - continuation : end;
}

// Sets the record's units to text, cut to kMaxUnitsBytes at the end of a whole character; the
// rest of the field is zero.
inline void SetUnitsText(CONDCHAN& record, std::string_view text) {
  size_t length = WholeCharactersLength(text, kMaxUnitsBytes);
  std::memset(record.Units, 0, sizeof record.Units);
  std::memcpy(record.Units, text.data(), length);
}
