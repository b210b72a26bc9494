// The fields of a channel record, one row each: the name scripts and the panels give a field,
// its key in --list --json, its attribute in the settings file, its kind, where it sits in the
// record, and the record's own limits. A conditioner may take less than these limits (a K470
// has a fixed list of gains and filters: the simulated conditioner's rules, not the record's);
// nothing takes more. Size, OnChan, MenuFlag and Reserved are no settings and have no row.
//
// The rows are in the order scripts and the panel's "show" name the fields (a field's number
// is its row, and a change's bit mask uses it); kAttributeOrder is the order the settings file
// stores them in, and --list --json prints its keys sorted by name. Shared with the simulated
// conditioner library, so plain C++ like the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "cond/condchan.h"

enum ChannelField : int {
  kFieldUnits,
  kFieldScale,
  kFieldOffset,
  kFieldGain,
  kFieldOffs,
  kFieldMode,
  kFieldSource,
  kFieldLFilt,
  kFieldHFilt,
  kFieldLFSet,
  kFieldHFSet,
  kFieldFeat0,  // feat0 to feat7 are Feat[0..7]
  kFieldCount = kFieldFeat0 + 8,
};

// The field of feature t, 0 to 7.
constexpr ChannelField FeatureField(int t) { return ChannelField(kFieldFeat0 + t); }

// Units: a NUL-terminated text; real: a float; integer: an int16.
enum class FieldKind { kUnits, kReal, kInteger };

struct ChannelFieldInfo {
  const char* name;       // scripts' and the panels' name: "gain", "feat3"
  const char* jsonKey;    // the key in --list --json; "feat" is an array of the 8 features
  int jsonIndex;          // the place in the key's array, or -1 for a key of its own
  const char* attribute;  // the settings file's attribute: "Gain", "Feat3"
  const char* title;      // the column's head in a table a person reads
  FieldKind kind;
  size_t offset;  // where the field sits in CONDCHAN
  // The record's own limits: an integer's range; the units' length in bytes (the field keeps
  // room for its NUL). A real is any finite float, and 0 too unless zeroRefused.
  int64_t least;
  int64_t most;
  bool zeroRefused;
};

namespace channel_fields_detail {
constexpr ChannelFieldInfo Units() {
  return {.name = "units",
          .jsonKey = "units",
          .jsonIndex = -1,
          .attribute = "Units",
          .title = "Units",
          .kind = FieldKind::kUnits,
          .offset = offsetof(CONDCHAN, Units),
          .least = 0,
          .most = kMaxUnitsBytes,
          .zeroRefused = false};
}
constexpr ChannelFieldInfo Real(const char* name, const char* attribute, const char* title,
                                size_t offset, bool zeroRefused = false) {
  return {.name = name,
          .jsonKey = name,
          .jsonIndex = -1,
          .attribute = attribute,
          .title = title,
          .kind = FieldKind::kReal,
          .offset = offset,
          .least = 0,
          .most = 0,
          .zeroRefused = zeroRefused};
}
constexpr ChannelFieldInfo Integer(const char* name, const char* attribute, const char* title,
                                   size_t offset) {
  return {.name = name,
          .jsonKey = name,
          .jsonIndex = -1,
          .attribute = attribute,
          .title = title,
          .kind = FieldKind::kInteger,
          .offset = offset,
          .least = INT16_MIN,
          .most = INT16_MAX,
          .zeroRefused = false};
}
// Feature t (0 to 7): one element of the JSON key's array.
constexpr ChannelFieldInfo Feat(int t) {
  constexpr const char* kNames[] = {"feat0", "feat1", "feat2", "feat3",
                                    "feat4", "feat5", "feat6", "feat7"};
  constexpr const char* kAttributes[] = {"Feat0", "Feat1", "Feat2", "Feat3",
                                         "Feat4", "Feat5", "Feat6", "Feat7"};
  return {.name = kNames[t],
          .jsonKey = "feat",
          .jsonIndex = t,
          .attribute = kAttributes[t],
          .title = kAttributes[t],
          .kind = FieldKind::kReal,
          .offset = offsetof(CONDCHAN, Feat) + sizeof(float) * static_cast<size_t>(t),
          .least = 0,
          .most = 0,
          .zeroRefused = false};
}
}  // namespace channel_fields_detail

inline constexpr ChannelFieldInfo kChannelFields[kFieldCount] = {
    channel_fields_detail::Units(),
    channel_fields_detail::Real("scale", "Scale", "Scale", offsetof(CONDCHAN, Scale), true),
    channel_fields_detail::Real("offset", "Offset", "Offset", offsetof(CONDCHAN, Offset)),
    channel_fields_detail::Real("gain", "Gain", "Gain", offsetof(CONDCHAN, Gain)),
    channel_fields_detail::Real("offs", "Offs", "COffs", offsetof(CONDCHAN, Offs)),
    channel_fields_detail::Integer("mode", "Mode", "Mode", offsetof(CONDCHAN, Mode)),
    channel_fields_detail::Integer("source", "Source", "Source", offsetof(CONDCHAN, Source)),
    channel_fields_detail::Real("lfilt", "LFilt", "LFilt", offsetof(CONDCHAN, LFilt)),
    channel_fields_detail::Real("hfilt", "HFilt", "HFilt", offsetof(CONDCHAN, HFilt)),
    channel_fields_detail::Integer("lfset", "LFSet", "LF#", offsetof(CONDCHAN, LFSet)),
    channel_fields_detail::Integer("hfset", "HFSet", "HF#", offsetof(CONDCHAN, HFSet)),
    channel_fields_detail::Feat(0),
    channel_fields_detail::Feat(1),
    channel_fields_detail::Feat(2),
    channel_fields_detail::Feat(3),
    channel_fields_detail::Feat(4),
    channel_fields_detail::Feat(5),
    channel_fields_detail::Feat(6),
    channel_fields_detail::Feat(7),
};

// The order of the attributes in the settings file's "c" element (after its "id").
inline constexpr ChannelField kAttributeOrder[kFieldCount] = {
    kFieldScale,     kFieldOffset,    kFieldUnits,     kFieldGain,      kFieldOffs,
    kFieldMode,      kFieldSource,    kFieldLFilt,     kFieldHFilt,     kFieldLFSet,
    kFieldHFSet,     FeatureField(0), FeatureField(1), FeatureField(2), FeatureField(3),
    FeatureField(4), FeatureField(5), FeatureField(6), FeatureField(7)};

namespace channel_fields_detail {
constexpr bool RowsAgree() {
  for (int f = 0; f < kFieldCount; ++f) {
    const ChannelFieldInfo& row = kChannelFields[f];
    size_t size = row.kind == FieldKind::kUnits  ? sizeof(CONDCHAN::Units)
                  : row.kind == FieldKind::kReal ? sizeof(float)
                                                 : sizeof(int16_t);
    if (row.offset + size > offsetof(CONDCHAN, Reserved)) return false;
    int seen = 0;
    for (ChannelField g : kAttributeOrder) seen += g == f;
    if (seen != 1) return false;
  }
  return true;
}
static_assert(RowsAgree(), "every field within the settings and once in the file's order");
}  // namespace channel_fields_detail

// The field with that name ("gain", "feat3"), or -1.
inline int FindChannelField(std::string_view name) {
  for (int f = 0; f < kFieldCount; ++f) {
    if (name == kChannelFields[f].name) return f;
  }
  return -1;
}

// A real or integer field's value, and setting it. The record is packed, so the value is
// copied to or from its bytes rather than read through a pointer to the member.
template <typename T>
T FieldValue(const CONDCHAN& record, int field) {
  T value;
  std::memcpy(&value,
              reinterpret_cast<const unsigned char*>(&record) + kChannelFields[field].offset,
              sizeof value);
  return value;
}
template <typename T>
void SetFieldValue(CONDCHAN& record, int field, T value) {
  std::memcpy(reinterpret_cast<unsigned char*>(&record) + kChannelFields[field].offset, &value,
              sizeof value);
}
inline float RealField(const CONDCHAN& record, int field) {
  return FieldValue<float>(record, field);
}
inline void SetRealField(CONDCHAN& record, int field, float value) {
  SetFieldValue(record, field, value);
}
inline int16_t IntegerField(const CONDCHAN& record, int field) {
  return FieldValue<int16_t>(record, field);
}
inline void SetIntegerField(CONDCHAN& record, int field, int16_t value) {
  SetFieldValue(record, field, value);
}
