// The one-time import of the older program's binary settings, resource 'COND' number 0.
//
// Data version 1, one 56-byte entry per channel (little-endian):
//   offset width field
//   0      4     Scale (float)
//   4      4     Offset (float)
//   8      8     Units (NUL-terminated)
//   16     4     Gain (float)
//   20     4     Offs (float)
//   24     2     Mode (int16)
//   26     2     Source (int16)
//   28     4     LFilt (float)
//   32     4     HFilt (float)
//   36     20    not read
// Data version 2: the 160-byte CONDCHAN records themselves.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "platform/coding.h"
#include "platform/message_box.h"
#include "resfile/res_file.h"
#include "settings/channel_fields.h"
#include "settings/conds_settings.h"

namespace settings {
namespace {

constexpr uint32_t kCondId = MakeResId("COND");
constexpr uint32_t kCondNumber = 0;

using platform::DecodeFloat;
int16_t DecodeInt16(const unsigned char* p) {
  return static_cast<int16_t>(platform::DecodeFixed16(p));
}

int ReadVersion1(CResFile& file, CONDCHAN* records, int count) {
  std::vector<unsigned char> buffer(static_cast<size_t>(count) * kLegacyEntrySize);
  int32_t length = 0;
  file.GetDataSize(kCondId, kCondNumber, length);
  int m = std::min(length / kLegacyEntrySize, count);
  int result = file.ReadData(kCondId, kCondNumber, buffer.data(), m * kLegacyEntrySize);
  if (result != 0) return result;
  for (int i = 0; i < m; ++i) {
    const unsigned char* e = buffer.data() + static_cast<size_t>(i) * kLegacyEntrySize;
    CONDCHAN& r = records[i];
    r = CONDCHAN();
    r.Scale = DecodeFloat(e + 0);
    r.Offset = DecodeFloat(e + 4);
    // The text up to its NUL, at most 7 bytes (more are cut by Normalise).
    const char* units = reinterpret_cast<const char*>(e + 8);
    std::memcpy(r.Units, units, strnlen(units, 8));
    r.Gain = DecodeFloat(e + 16);
    r.Offs = DecodeFloat(e + 20);
    r.Mode = DecodeInt16(e + 24);
    r.Source = DecodeInt16(e + 26);
    r.LFilt = DecodeFloat(e + 28);
    r.HFilt = DecodeFloat(e + 32);
  }
  return 0;
}

int ReadVersion2(CResFile& file, CONDCHAN* records, int count) {
  int32_t length = 0;
  file.GetDataSize(kCondId, kCondNumber, length);
  int n = length / kRecordSize;
  int result;
  if (n > count) {
    std::vector<unsigned char> all(static_cast<size_t>(length));
    result = file.ReadData(kCondId, kCondNumber, all.data(), length);
    if (result == 0) {
      std::memcpy(static_cast<void*>(records), all.data(),
                  static_cast<size_t>(count) * kRecordSize);
    }
  } else {
    // The records are read in place: their layout is the stored one.
    result = file.ReadData(kCondId, kCondNumber, static_cast<void*>(records), n * kRecordSize);
  }
  if (result == 0) {
    for (int i = 0; i < count; ++i) records[i].Size = kRecordSize;
  }
  return result;
}

// Units cut at a whole character within the 7 bytes a record holds, units that hold a control
// character or are not UTF-8 text, and real values that are not finite replaced by the default
// record's (and listed).
void Normalise(CONDCHAN& r, int channel, double fullScale, std::vector<BadValue>* badValues) {
  std::string units(r.Units, strnlen(r.Units, sizeof r.Units));
  SetUnitsText(r, units);
  const CONDCHAN defaults(fullScale);
  if (HasCharacterXmlCannotHold(UnitsText(r))) {
    if (badValues)
      badValues->push_back({channel, "Units", units, BadValue::Kind::kControlUnits, ""});
    std::memcpy(r.Units, defaults.Units, sizeof r.Units);
  } else if (!IsUtf8Text(UnitsText(r))) {
    if (badValues)
      badValues->push_back({channel, "Units", units, BadValue::Kind::kNotUtf8Units, ""});
    std::memcpy(r.Units, defaults.Units, sizeof r.Units);
  }
  // The record is packed: its fields are passed by value, not bound to references.
  auto finite = [&](float value, float fallback, const char* field) {
    if (std::isfinite(value)) return value;
    if (badValues) {
      badValues->push_back({channel, field, platform::FormatText("%g", static_cast<double>(value)),
                            BadValue::Kind::kNotFinite, ""});
    }
    return fallback;
  };
  r.Scale = finite(r.Scale, defaults.Scale, "Scale");
  r.Offset = finite(r.Offset, defaults.Offset, "Offset");
  r.Gain = finite(r.Gain, defaults.Gain, "Gain");
  r.Offs = finite(r.Offs, defaults.Offs, "Offs");
  r.LFilt = finite(r.LFilt, defaults.LFilt, "LFilt");
  r.HFilt = finite(r.HFilt, defaults.HFilt, "HFilt");
  static const char* const kFeatNames[] = {"Feat0", "Feat1", "Feat2", "Feat3",
                                           "Feat4", "Feat5", "Feat6", "Feat7"};
  for (int t = 0; t < 8; ++t) r.Feat[t] = finite(r.Feat[t], defaults.Feat[t], kFeatNames[t]);
}

}  // namespace

int ReadCondsLegacy(CResFile& file, double fullScale, CONDCHAN* records, int count,
                    std::vector<BadValue>* badValues) {
  try {
    int result;
    switch (file.GetDataVersion(kCondId, kCondNumber)) {
      case 1:
        result = ReadVersion1(file, records, count);
        break;
      case 2:
        result = ReadVersion2(file, records, count);
        break;
      default:
        return kNoCondResource;
    }
    if (result == 0) {
      for (int i = 0; i < count; ++i) Normalise(records[i], i, fullScale, badValues);
    }
    return result;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

}  // namespace settings
