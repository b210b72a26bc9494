#include "sim/sim_state.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

SimState& State() {
  static SimState state;
  return state;
}

namespace {

bool ParseChannelList(const char* text, std::array<bool, kChannelCount>& fitted) {
  std::array<bool, kChannelCount> result{};
  const char* p = text;
  while (*p) {
    char* end;
    long first = std::strtol(p, &end, 10);
    if (end == p) return false;
    long last = first;
    p = end;
    if (*p == '-') {
      ++p;
      last = std::strtol(p, &end, 10);
      if (end == p) return false;
      p = end;
    }
    if (first < 0 || last >= kChannelCount || first > last) return false;
    for (long c = first; c <= last; ++c) result[static_cast<size_t>(c)] = true;
    if (*p == ',') ++p;
    else if (*p) return false;
  }
  fitted = result;
  return true;
}

bool ParseFloat(const std::string& text, float& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end;
  double value = std::strtod(text.c_str(), &end);
  if (*end != '\0' || errno == ERANGE || !std::isfinite(value)) return false;
  float narrowed = static_cast<float>(value);
  if (!std::isfinite(narrowed)) return false;
  out = narrowed;
  return true;
}

bool ParseInt(const std::string& text, long& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end;
  long value = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE) return false;
  out = value;
  return true;
}

template <size_t N>
int IndexIn(const float (&list)[N], float value) {
  for (size_t i = 0; i < N; ++i) {
    if (list[i] == value) return static_cast<int>(i);
  }
  return -1;
}

// The fields the panel shows with the nine digits that tell any two floats apart (the scale
// and the two offsets); the others with the six digits of "%g".
bool ShownInFull(int field) {
  return field == kFieldScale || field == kFieldOffset || field == kFieldOffs;
}

template <size_t N>
std::string ListText(const float (&list)[N]) {
  std::string text;
  for (size_t i = 0; i < N; ++i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%g", i ? ", " : "", list[i]);
    text += buf;
  }
  return text;
}

}  // namespace

void ConfigureFromEnvironment() {
  SimState& s = State();
  s.fitted = {};
  const char* channels = std::getenv("QORCOND_SIM_CHANNELS");
  if (!channels || !ParseChannelList(channels, s.fitted)) {
    ParseChannelList("0-7", s.fitted);
  }
  const char* init = std::getenv("QORCOND_SIM_INIT");
  s.initCode = init ? std::atoi(init) : 0;
  for (CONDCHAN& record : s.sent) record = CONDCHAN(kFullScale);
}

void SendToConditioner(int channel, const CONDCHAN& record) {
  if (channel >= 0 && channel < kChannelCount) State().sent[static_cast<size_t>(channel)] = record;
}

std::string FieldText(const CONDCHAN& r, const std::string& field) {
  return FieldText(r, FindChannelField(field));
}

std::string FieldText(const CONDCHAN& r, int field) {
  if (field < 0 || field >= kFieldCount) return std::string();
  char buf[64];
  switch (kChannelFields[field].kind) {
    case FieldKind::kUnits:
      return UnitsText(r);
    case FieldKind::kInteger:
      std::snprintf(buf, sizeof buf, "%d", IntegerField(r, field));
      break;
    case FieldKind::kReal:
      std::snprintf(buf, sizeof buf, ShownInFull(field) ? "%.9g" : "%g",
                    static_cast<double>(RealField(r, field)));
      break;
  }
  return buf;
}

std::string SetField(CONDCHAN& r, const std::string& field, const std::string& value) {
  float f;
  long n;
  const int id = FindChannelField(field);
  if (id < 0) return "unknown field '" + field + "'";
  const ChannelFieldInfo& row = kChannelFields[id];
  if (id == kFieldUnits) {
    // The record counts bytes: a character such as µ takes two of them in UTF-8.
    if (value.size() > static_cast<size_t>(row.most)) {
      return "units hold at most " + std::to_string(row.most) +
             " bytes (µ and other accented letters take 2)";
    }
    std::memset(r.Units, 0, sizeof r.Units);
    std::memcpy(r.Units, value.data(), value.size());
    return std::string();
  }
  if (id == kFieldGain) {
    if (!ParseFloat(value, f) || IndexIn(kGainSteps, f) < 0) {
      return "the gain must be one of " + ListText(kGainSteps);
    }
    r.Gain = f;
    return std::string();
  }
  if (id == kFieldLFilt || id == kFieldHFilt) {
    bool low = id == kFieldLFilt;
    int index =
        ParseFloat(value, f) ? (low ? IndexIn(kLowFilters, f) : IndexIn(kHighFilters, f)) : -1;
    if (index < 0) {
      return std::string("the ") + (low ? "low" : "high") + " filter must be one of " +
             (low ? ListText(kLowFilters) : ListText(kHighFilters)) + " Hz";
    }
    if (low) {
      r.LFilt = f;
      r.LFSet = static_cast<int16_t>(index);
    } else {
      r.HFilt = f;
      r.HFSet = static_cast<int16_t>(index);
    }
    return std::string();
  }
  if (id == kFieldLFSet || id == kFieldHFSet) {
    bool low = id == kFieldLFSet;
    long count = low ? static_cast<long>(std::size(kLowFilters))
                     : static_cast<long>(std::size(kHighFilters));
    if (!ParseInt(value, n) || n < 0 || n >= count) {
      return "the filter setting code must be 0 to " + std::to_string(count - 1);
    }
    if (low) {
      r.LFSet = static_cast<int16_t>(n);
      r.LFilt = kLowFilters[n];
    } else {
      r.HFSet = static_cast<int16_t>(n);
      r.HFilt = kHighFilters[n];
    }
    return std::string();
  }
  if (id == kFieldMode || id == kFieldSource) {
    long count = id == kFieldMode ? kModeCount : kSourceCount;
    if (!ParseInt(value, n) || n < 0 || n >= count) {
      return "the " + field + " must be 0 to " + std::to_string(count - 1);
    }
    SetIntegerField(r, id, static_cast<int16_t>(n));
    return std::string();
  }
  // The other reals (scale, offset, offs, the features) take any finite number the record
  // holds.
  if (!ParseFloat(value, f)) return "'" + value + "' is not a finite number";
  if (row.zeroRefused && f == 0) return "the " + field + " must not be 0";
  SetRealField(r, id, f);
  return std::string();
}

std::string CheckRecord(const CONDCHAN& r) {
  if (std::memchr(r.Units, '\0', sizeof r.Units) == nullptr) return "the units are not ended";
  for (int field = 0; field < kFieldCount; ++field) {
    // Each field as the panel would take it from its own text; the units as they are.
    const ChannelFieldInfo& row = kChannelFields[field];
    if (row.kind == FieldKind::kUnits) continue;
    if (field == kFieldGain) {
      if (!std::isfinite(r.Gain) || IndexIn(kGainSteps, r.Gain) < 0) {
        return "the gain must be one of " + ListText(kGainSteps);
      }
      continue;
    }
    if (field == kFieldLFilt || field == kFieldHFilt) continue;
    char buf[64];
    if (row.kind == FieldKind::kReal) {
      float value = RealField(r, field);
      if (!std::isfinite(value)) return std::string("the ") + row.name + " is not a finite number";
      std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(value));
    } else {
      std::snprintf(buf, sizeof buf, "%d", IntegerField(r, field));
    }
    CONDCHAN copy = r;
    std::string why = SetField(copy, row.name, buf);
    if (!why.empty()) return why;
  }
  if (r.LFSet >= 0 && static_cast<size_t>(r.LFSet) < std::size(kLowFilters) &&
      r.LFilt != kLowFilters[r.LFSet]) {
    return "the low filter does not match its setting code";
  }
  if (r.HFSet >= 0 && static_cast<size_t>(r.HFSet) < std::size(kHighFilters) &&
      r.HFilt != kHighFilters[r.HFSet]) {
    return "the high filter does not match its setting code";
  }
  return std::string();
}

}  // namespace sim
