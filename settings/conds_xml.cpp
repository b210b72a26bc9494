#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "settings/conds_settings.h"
#include "xml/element.h"

namespace settings {
namespace {

constexpr float kDefaultScale = 0.000152587890625f;  // 5 / 32768, whatever the full scale
constexpr const char* kDefaultUnits = "Volts";
constexpr int kDefaultSource = 2;
constexpr const char* kChannelElement = "c";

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
    const XmlElement* c = channels[static_cast<size_t>(k)];
    int id = c->ReadInt("id", -1);
    if (id < 0 || id >= count) continue;
    CONDCHAN& r = records[id];
    // A value that is no finite number as a float (nan, inf, 1e999, 1e39) keeps the default
    // and is reported: such a value is never sent to a conditioner or printed.
    auto readFloat = [&](const char* name, float fallback) {
      float value = static_cast<float>(c->ReadDouble(name, fallback));
      if (std::isfinite(value)) return value;
      if (badValues) badValues->push_back({id, name, c->ReadString(name, "")});
      return fallback;
    };
    r.Scale = readFloat("Scale", kDefaultScale);
    r.Offset = readFloat("Offset", 0);
    SetUnitsText(r, c->ReadString("Units", kDefaultUnits));
    r.Gain = readFloat("Gain", 1.0f);
    r.Offs = readFloat("Offs", 0);
    r.Mode = static_cast<int16_t>(c->ReadInt("Mode", 0));
    r.Source = static_cast<int16_t>(c->ReadInt("Source", kDefaultSource));
    r.LFilt = readFloat("LFilt", 0);
    r.HFilt = readFloat("HFilt", 0);
    r.LFSet = static_cast<int16_t>(c->ReadInt("LFSet", 0));
    r.HFSet = static_cast<int16_t>(c->ReadInt("HFSet", 0));
    for (int t = 0; t < 8; ++t) {
      char name[16];
      std::snprintf(name, sizeof name, "Feat%d", t);
      r.Feat[t] = readFloat(name, 0);
    }
  }
  return kSettingsOk;
}

}  // namespace settings
