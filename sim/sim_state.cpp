#include "sim/sim_state.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

const char* const kFieldNames[] = {"units", "scale", "offset", "gain",  "offs",  "mode",  "source",
                                   "lfilt", "hfilt", "lfset",  "hfset", "feat0", "feat1", "feat2",
                                   "feat3", "feat4", "feat5",  "feat6", "feat7"};
const int kFieldNameCount = sizeof(kFieldNames) / sizeof(kFieldNames[0]);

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
  char buf[64];
  if (field == "units") return UnitsText(r);
  if (field == "scale") std::snprintf(buf, sizeof buf, "%.9g", r.Scale);
  else if (field == "offset") std::snprintf(buf, sizeof buf, "%.9g", r.Offset);
  else if (field == "gain") std::snprintf(buf, sizeof buf, "%g", r.Gain);
  else if (field == "offs") std::snprintf(buf, sizeof buf, "%.9g", r.Offs);
  else if (field == "mode") std::snprintf(buf, sizeof buf, "%d", r.Mode);
  else if (field == "source") std::snprintf(buf, sizeof buf, "%d", r.Source);
  else if (field == "lfilt") std::snprintf(buf, sizeof buf, "%g", r.LFilt);
  else if (field == "hfilt") std::snprintf(buf, sizeof buf, "%g", r.HFilt);
  else if (field == "lfset") std::snprintf(buf, sizeof buf, "%d", r.LFSet);
  else if (field == "hfset") std::snprintf(buf, sizeof buf, "%d", r.HFSet);
  else if (field.size() == 5 && field.compare(0, 4, "feat") == 0 && field[4] >= '0' &&
           field[4] <= '7') {
    std::snprintf(buf, sizeof buf, "%g", r.Feat[field[4] - '0']);
  } else {
    return std::string();
  }
  return buf;
}

std::string SetField(CONDCHAN& r, const std::string& field, const std::string& value) {
  float f;
  long n;
  if (field == "units") {
    // The record counts bytes: a character such as µ takes two of them in UTF-8.
    if (value.size() > 7) return "units hold at most 7 bytes (µ and other accented letters take 2)";
    std::memset(r.Units, 0, sizeof r.Units);
    std::memcpy(r.Units, value.data(), value.size());
    return std::string();
  }
  if (field == "scale" || field == "offset" || field == "offs" ||
      (field.size() == 5 && field.compare(0, 4, "feat") == 0 && field[4] >= '0' &&
       field[4] <= '7')) {
    if (!ParseFloat(value, f)) return "'" + value + "' is not a finite number";
    if (field == "scale") {
      if (f == 0) return "the scale must not be 0";
      r.Scale = f;
    } else if (field == "offset") {
      r.Offset = f;
    } else if (field == "offs") {
      r.Offs = f;
    } else {
      r.Feat[field[4] - '0'] = f;
    }
    return std::string();
  }
  if (field == "gain") {
    if (!ParseFloat(value, f) || IndexIn(kGainSteps, f) < 0) {
      return "the gain must be one of " + ListText(kGainSteps);
    }
    r.Gain = f;
    return std::string();
  }
  if (field == "lfilt" || field == "hfilt") {
    bool low = field == "lfilt";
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
  if (field == "lfset" || field == "hfset") {
    bool low = field == "lfset";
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
  if (field == "mode" || field == "source") {
    long count = field == "mode" ? kModeCount : kSourceCount;
    if (!ParseInt(value, n) || n < 0 || n >= count) {
      return "the " + field + " must be 0 to " + std::to_string(count - 1);
    }
    (field == "mode" ? r.Mode : r.Source) = static_cast<int16_t>(n);
    return std::string();
  }
  return "unknown field '" + field + "'";
}

std::string CheckRecord(const CONDCHAN& r) {
  if (std::memchr(r.Units, '\0', sizeof r.Units) == nullptr) return "the units are not ended";
  for (const char* const* name = kFieldNames + 1; name != kFieldNames + kFieldNameCount; ++name) {
    // Each field as the panel would take it from its own text; the units as they are.
    CONDCHAN copy = r;
    std::string text;
    if (std::string(*name) == "gain") {
      if (!std::isfinite(r.Gain) || IndexIn(kGainSteps, r.Gain) < 0) {
        return "the gain must be one of " + ListText(kGainSteps);
      }
      continue;
    }
    if (std::string(*name) == "lfilt" || std::string(*name) == "hfilt") continue;
    char buf[64];
    float value = 0;
    bool real = true;
    if (std::string(*name) == "scale") value = r.Scale;
    else if (std::string(*name) == "offset") value = r.Offset;
    else if (std::string(*name) == "offs") value = r.Offs;
    else if (std::string(*name).compare(0, 4, "feat") == 0) value = r.Feat[(*name)[4] - '0'];
    else real = false;
    if (real) {
      if (!std::isfinite(value)) return std::string("the ") + *name + " is not a finite number";
      std::snprintf(buf, sizeof buf, "%.9g", value);
    } else {
      int16_t code = std::string(*name) == "mode"     ? r.Mode
                     : std::string(*name) == "source" ? r.Source
                     : std::string(*name) == "lfset"  ? r.LFSet
                                                      : r.HFSet;
      std::snprintf(buf, sizeof buf, "%d", code);
    }
    std::string why = SetField(copy, *name, buf);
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
