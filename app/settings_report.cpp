// The saved settings as a table a person reads (--list) and as JSON for scripts (--json):
// every field the settings file stores, for all 32 channels.
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "app/ctlk470_app.h"
#include "platform/number_locale.h"
#include "settings/channel_fields.h"

void CCtlK470App::PrintSettings(bool json) const {
  platform::ClassicNumbers classic;
  if (json) {
    nlohmann::json channels = nlohmann::json::array();
    for (int c = 0; c < kChannelCount; ++c) {
      const CONDCHAN& r = m_conds[c];
      nlohmann::json features = nlohmann::json::array();
      for (float f : r.Feat) features.push_back(f);
      channels.push_back({{"channel", c},
                          {"units", UnitsText(r)},
                          {"scale", r.Scale},
                          {"offset", r.Offset},
                          {"gain", r.Gain},
                          {"offs", r.Offs},
                          {"mode", r.Mode},
                          {"source", r.Source},
                          {"lfilt", r.LFilt},
                          {"hfilt", r.HFilt},
                          {"lfset", r.LFSet},
                          {"hfset", r.HFSet},
                          {"feat", features}});
    }
    // Texts that are not valid UTF-8 are written with U+FFFD rather than refused.
    std::string text = channels.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
    return;
  }
  std::printf("%-3s %-8s %14s %10s %6s %10s %4s %6s %7s %8s\n", "Ch", "Units", "Scale", "Offset",
              "Gain", "COffs", "Mode", "Source", "LFilt", "HFilt");
  for (int c = 0; c < kChannelCount; ++c) {
    const CONDCHAN& r = m_conds[c];
    // The units are shown so that no control character reaches the terminal.
    std::printf("%-3d %-8s %14.9g %10.6g %6g %10.6g %4d %6d %7g %8g\n", c,
                settings::PrintableText(UnitsText(r)).c_str(), r.Scale, r.Offset, r.Gain, r.Offs,
                r.Mode, r.Source, r.LFilt, r.HFilt);
  }
}
