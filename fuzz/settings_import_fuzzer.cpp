// --import input of any bytes: read as JSON and checked; what it accepts fits every record.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/script_changes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  app::SettingsChange change;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!app::ReadImportJson(text, change).empty()) return 0;
  CONDCHAN records[kChannelCount];
  for (CONDCHAN& record : records) record = CONDCHAN(kFullScale);
  change.ApplyTo(records);
  for (const CONDCHAN& r : records) {
    // Units end with a NUL inside the field; every real is finite, the scale never 0.
    if (strnlen(r.Units, sizeof r.Units) == sizeof r.Units) std::abort();
    const float reals[] = {r.Scale, r.Offset, r.Gain, r.Offs, r.LFilt, r.HFilt};
    for (float value : reals) {
      if (!std::isfinite(value)) std::abort();
    }
    for (float value : r.Feat) {
      if (!std::isfinite(value)) std::abort();
    }
    if (r.Scale == 0) std::abort();
  }
  return 0;
}
