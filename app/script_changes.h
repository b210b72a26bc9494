// Changes to the channel records that a script asks for: --set groups and --import input.
// Everything is read and checked before the settings are touched, so that a bad use changes
// nothing; the change is then applied to the loaded records in one step.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cond/condchan.h"

namespace app {

struct ChannelChange {
  bool named = false;   // the channel was named (an import object may name it with no field)
  uint32_t fields = 0;  // bit f: field f (settings::ChannelField) takes its value from values
  CONDCHAN values;
};

struct SettingsChange {
  std::array<ChannelChange, kChannelCount> channels;

  // Stores every changed field into records[0..31]; other fields and channels keep theirs.
  void ApplyTo(CONDCHAN* records) const;
  // Channels that a --set group or an import object named.
  std::array<bool, kChannelCount> NamedChannels() const;
};

// Reads one "--set CHANNEL FIELD=VALUE..." group into change. CHANNEL is a number 0 to 31;
// each FIELD=VALUE names a field as --list --json does (feat0..feat7 for the features). An
// empty text on success; otherwise why it is refused (change is then unchanged): an unknown
// field, a channel out of range, a value the field cannot hold, a field given twice (also
// across the groups of one command line).
std::string ReadSetGroup(const std::string& channel, const std::vector<std::string>& assignments,
                         SettingsChange& change);

// Reads the JSON text of an import: an array of channel objects in the form --list --json
// prints ("channel" and any of the fields; "feat" an array of 8 numbers). Channels not named
// and fields not named keep theirs. An empty text on success; otherwise "LINE:COLUMN: why"
// (change is then unchanged): malformed JSON, a wrong type, an unknown field or channel, a
// field or channel given twice, a value the field cannot hold.
std::string ReadImportJson(std::string_view text, SettingsChange& change);

}  // namespace app
