// What the user is told about stored texts that the reading of the settings did not take as
// written, and about units from the conditioner library that a settings file cannot keep.
#pragma once

#include <vector>

#include "cond/condchan.h"
#include "settings/conds_settings.h"

namespace app {

// One message per value that is not finite, does not fit its field or is units holding a
// control character, and one message for all values written with a decimal comma. Stored texts
// are shown with their control characters escaped (settings::PrintableText).
void ReportBadValues(const std::vector<settings::BadValue>& badValues);

// After the conditioner library had the records of channels first to first+count-1
// (SetCondChan, its panel): units it gave a record that hold a control character or are not
// UTF-8 text (a library that writes an 8-bit encoding's bytes) are refused,
// as --set refuses them: the record takes back the units of before[channel], and each refusal
// is reported. records and before are the arrays of all channels.
void RefuseLibraryUnits(CONDCHAN* records, const CONDCHAN* before, int first, int count);

}  // namespace app
