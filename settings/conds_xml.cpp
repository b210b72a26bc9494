#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message_box.h"
#include "platform/number_locale.h"
#include "settings/channel_fields.h"
#include "settings/conds_settings.h"
#include "xml/element.h"

namespace settings {
namespace {

constexpr float kDefaultScale = 0.000152587890625f;  // 5 / 32768, whatever the full scale
constexpr const char* kDefaultUnits = "Volts";
constexpr int kDefaultSource = 2;
constexpr const char* kChannelElement = "c";

using Kind = BadValue::Kind;

std::string_view WithoutBlanks(std::string_view text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// True when the text, blanks around it aside, is one whole decimal number from min to max.
bool IsWholeNumber(std::string_view text, int64_t min, int64_t max) {
  text = WithoutBlanks(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= min && value <= max;
}

// True when the text, blanks around it aside, is one number as strtod reads it whose float is
// zero only when the number is.
bool IsWholeReal(std::string_view text) {
  std::string number(WithoutBlanks(text));
  if (number.empty()) return false;
  platform::ClassicNumbers classic;
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(number.c_str(), &end);
  if (*end != '\0' || errno == ERANGE) return false;
  return value == 0 || static_cast<float>(value) != 0;
}

// A real as a run under a locale with a decimal comma wrote it with "%.16g": an optional minus,
// digits, a comma, digits, optionally an exponent ("0,000152587890625", "-1,5e-05"). Gives the
// number it meant in value.
bool ReadDecimalComma(std::string_view text, double& value) {
  size_t i = 0;
  auto digits = [&] {
    size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > from;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (!digits()) return false;
  size_t comma = i;
  if (i >= text.size() || text[i] != ',') return false;
  ++i;
  if (!digits()) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return false;
  }
  if (i != text.size()) return false;
  std::string number(text);
  number[comma] = '.';
  platform::ClassicNumbers classic;
  value = std::strtod(number.c_str(), nullptr);
  return true;
}

// Reads the values of one "c" element, noting every stored text not read as written.
class ChannelReader {
 public:
  ChannelReader(const XmlElement& element, std::vector<BadValue>* badValues)
      : m_element(element), m_badValues(badValues) {}

  // The integer as the element's value rules read it (atoi), cut to its low 16 bits.
  int16_t Integer(const char* name, int32_t fallback) {
    int32_t value = m_element.ReadInt(name, fallback);
    if (const XmlAttribute* a = Find(name)) {
      if (!IsWholeNumber(a->GetValue(), std::numeric_limits<int16_t>::min(),
                         std::numeric_limits<int16_t>::max())) {
        Note(name, a->GetValue(), Kind::kDoesNotFit, std::to_string(static_cast<int16_t>(value)));
      }
    }
    return static_cast<int16_t>(value);
  }

  // The channel number as the element's value rules read it; -1 when there is none. A text
  // that is not wholly one is noted when the element is read (id 0 to count-1).
  int32_t Id(int count) {
    int32_t id = m_element.ReadInt("id", -1);
    m_channel = id;
    if (const XmlAttribute* a = Find("id")) {
      if (id >= 0 && id < count &&
          !IsWholeNumber(a->GetValue(), std::numeric_limits<int32_t>::min(),
                         std::numeric_limits<int32_t>::max())) {
        Note("id", a->GetValue(), Kind::kDoesNotFit, std::to_string(id));
      }
    }
    return id;
  }

  // The real narrowed to a float. A value that is no finite number as a float (nan, inf,
  // 1e999, 1e39) keeps the fallback: such a value is never sent to a conditioner or printed.
  float Real(const char* name, float fallback) {
    const XmlAttribute* a = Find(name);
    if (!a) return fallback;
    std::string text = a->GetValue();
    double meant = 0;
    if (ReadDecimalComma(text, meant)) {
      float value = static_cast<float>(meant);
      if (!std::isfinite(value)) {
        Note(name, text, Kind::kNotFinite, std::string());
        return fallback;
      }
      Note(name, text, Kind::kDecimalComma, platform::FormatText("%g", static_cast<double>(value)));
      return value;
    }
    float value = static_cast<float>(m_element.ReadDouble(name, fallback));
    if (!std::isfinite(value)) {
      Note(name, text, Kind::kNotFinite, std::string());
      return fallback;
    }
    if (!IsWholeReal(text)) {
      Note(name, text, Kind::kDoesNotFit, platform::FormatText("%g", static_cast<double>(value)));
    }
    return value;
  }

  std::string Units() {
    const XmlAttribute* a = Find("Units");
    if (!a) return kDefaultUnits;
    std::string text = a->GetValue();
    // What the record would hold: the text cut at the last whole character that fits.
    CONDCHAN cut;
    SetUnitsText(cut, text);
    if (HasCharacterXmlCannotHold(UnitsText(cut))) {
      Note("Units", text, Kind::kControlUnits, std::string());
      return kDefaultUnits;
    }
    if (!IsUtf8Text(UnitsText(cut))) {
      Note("Units", text, Kind::kNotUtf8Units, std::string());
      return kDefaultUnits;
    }
    return text;
  }

 private:
  const XmlAttribute* Find(const char* name) const {
    int32_t index = m_element.FindAttributeIndex(name);
    return index < 0 ? nullptr : m_element.GetAttribute(index);
  }

  void Note(const char* field, const std::string& text, Kind kind, std::string readAs) {
    if (m_badValues) m_badValues->push_back({m_channel, field, text, kind, std::move(readAs)});
  }

  const XmlElement& m_element;
  std::vector<BadValue>* m_badValues;
  int m_channel = -1;
};

}  // namespace

int WriteCondsXml(XmlElement* element, double fullScale, const CONDCHAN* records, int count) {
  const CONDCHAN a(fullScale);
  CONDCHAN b(fullScale);
  b.Source = kDefaultSource;
  int written = 0;
  int result = kSettingsOk;
  for (int i = 0; i < count && result == kSettingsOk; ++i) {
    const CONDCHAN& r = records[i];
    if (r == a || (i >= kChannelCount && r == b)) continue;
    XmlElement* c = element->AddVersionedChild(kChannelElement, 0);
    if (!c) {
      result = kCannotAddChannel;
      break;
    }
    c->WriteInt("id", i);
    c->WriteDouble("Scale", r.Scale);
    c->WriteDouble("Offset", r.Offset);
    c->WriteString("Units", UnitsText(r));
    c->WriteDouble("Gain", r.Gain);
    c->WriteDouble("Offs", r.Offs);
    c->WriteInt("Mode", r.Mode);
    c->WriteInt("Source", r.Source);
    c->WriteDouble("LFilt", r.LFilt);
    c->WriteDouble("HFilt", r.HFilt);
    c->WriteInt("LFSet", r.LFSet);
    c->WriteInt("HFSet", r.HFSet);
    for (int t = 0; t < 8; ++t) {
      if (r.Feat[t] != 0.0f) {  // a NaN counts as set, -0.0 as not set
        char name[16];
        std::snprintf(name, sizeof name, "Feat%d", t);
        c->WriteDouble(name, r.Feat[t]);
      }
    }
    ++written;
  }
  element->WriteInt("Count", written);
  return result;
}

int ReadCondsXml(XmlElement* element, double fullScale, CONDCHAN* records, int count,
                 std::vector<BadValue>* badValues) {
  for (int i = 0; i < count; ++i) records[i] = CONDCHAN(fullScale);
  std::vector<XmlElement*> channels;
  int found = element->CollectChildren(kChannelElement, channels);
  for (int k = 0; k < found; ++k) {
    ChannelReader c(*channels[static_cast<size_t>(k)], badValues);
    size_t noted = badValues ? badValues->size() : 0;
    int id = c.Id(count);
    if (id < 0 || id >= count) continue;
    // A channel written twice (a hand edit that copied a line) is what its last element holds:
    // what an earlier one held is not read, so it is not reported either.
    if (badValues) {
      auto earlier = std::remove_if(badValues->begin(), badValues->begin() + noted,
                                    [id](const BadValue& bad) { return bad.channel == id; });
      badValues->erase(earlier, badValues->begin() + noted);
    }
    CONDCHAN& r = records[id];
    r.Scale = c.Real("Scale", kDefaultScale);
    r.Offset = c.Real("Offset", 0);
    SetUnitsText(r, c.Units());
    r.Gain = c.Real("Gain", 1.0f);
    r.Offs = c.Real("Offs", 0);
    r.Mode = c.Integer("Mode", 0);
    r.Source = c.Integer("Source", kDefaultSource);
    r.LFilt = c.Real("LFilt", 0);
    r.HFilt = c.Real("HFilt", 0);
    r.LFSet = c.Integer("LFSet", 0);
    r.HFSet = c.Integer("HFSet", 0);
    for (int t = 0; t < 8; ++t) {
      char name[16];
      std::snprintf(name, sizeof name, "Feat%d", t);
      r.Feat[t] = c.Real(name, 0);
    }
  }
  return kSettingsOk;
}

}  // namespace settings
