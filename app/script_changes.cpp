#include "app/script_changes.h"

#include "settings/channel_fields.h"

namespace app {

void SettingsChange::ApplyTo(CONDCHAN* records) const {
  for (int c = 0; c < kChannelCount; ++c) {
    const ChannelChange& change = channels[static_cast<size_t>(c)];
    for (int f = 0; f < settings::kFieldCount; ++f) {
      if (change.fields & (uint32_t{1} << f)) settings::CopyField(records[c], change.values, f);
    }
  }
}

std::array<bool, kChannelCount> SettingsChange::NamedChannels() const {
  std::array<bool, kChannelCount> named{};
  for (size_t c = 0; c < named.size(); ++c) named[c] = channels[c].named;
  return named;
}

std::string ReadSetGroup(const std::string& channelText,
                         const std::vector<std::string>& assignments, SettingsChange& change) {
  int channel = -1;
  if (!channelText.empty() && channelText.size() <= 3 &&
      channelText.find_first_not_of("0123456789") == std::string::npos) {
    channel = std::stoi(channelText);
  }
  if (channel < 0 || channel >= kChannelCount) {
    return "--set: channel '" + channelText + "' is not a channel number from 0 to " +
           std::to_string(kChannelCount - 1);
  }
  if (assignments.empty()) return "--set " + channelText + " needs FIELD=VALUE";
  ChannelChange updated = change.channels[static_cast<size_t>(channel)];
  for (const std::string& assignment : assignments) {
    std::string where = "--set " + channelText + " " + assignment + ": ";
    size_t equals = assignment.find('=');
    if (equals == std::string::npos) return where + "not FIELD=VALUE";
    std::string name = assignment.substr(0, equals);
    int field = settings::FindField(name);
    if (field < 0) return where + "unknown field '" + name + "'";
    if (updated.fields & (uint32_t{1} << field)) return where + name + " is given twice";
    std::string why =
        settings::StoreFieldText(updated.values, field, assignment.substr(equals + 1));
    if (!why.empty()) return where + why;
    updated.fields |= uint32_t{1} << field;
  }
  updated.named = true;
  change.channels[static_cast<size_t>(channel)] = updated;
  return std::string();
}

}  // namespace app
