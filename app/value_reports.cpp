#include "app/value_reports.h"

#include <cstring>
#include <string>

#include "app/messages.h"
#include "platform/message_box.h"
#include "settings/channel_fields.h"

namespace app {
namespace {

// What the field named as the settings file names it takes.
const char* WhatItTakes(const std::string& field) {
  if (field == "Mode" || field == "Source" || field == "LFSet" || field == "HFSet") {
    return msg::kTakesWholeNumber16;
  }
  return field == "id" ? msg::kTakesWholeNumber : msg::kTakesNumber;
}

}  // namespace

void ReportBadValues(const std::vector<settings::BadValue>& badValues) {
  using Kind = settings::BadValue::Kind;
  std::string commas;
  for (const settings::BadValue& bad : badValues) {
    std::string text = settings::PrintableText(bad.text);
    switch (bad.kind) {
      case Kind::kNotFinite:
        platform::ShowMessage(platform::FormatText(msg::kValueNotFinite, bad.channel,
                                                   bad.field.c_str(), text.c_str()));
        break;
      case Kind::kDoesNotFit:
        platform::ShowMessage(platform::FormatText(msg::kValueDoesNotFit, bad.channel,
                                                   bad.field.c_str(), text.c_str(),
                                                   WhatItTakes(bad.field), bad.readAs.c_str()));
        break;
      case Kind::kControlUnits:
        platform::ShowMessage(platform::FormatText(msg::kUnitsControl, bad.channel, text.c_str()));
        break;
      case Kind::kNotUtf8Units:
        platform::ShowMessage(platform::FormatText(msg::kUnitsNotUtf8, bad.channel, text.c_str()));
        break;
      case Kind::kDecimalComma:
        if (!commas.empty()) commas += ", ";
        commas += platform::FormatText("channel %d's %s \"%s\"", bad.channel, bad.field.c_str(),
                                       text.c_str());
        break;
    }
  }
  // Read as they were meant: a notice, no failure (a boot restore of such settings sends the
  // right values and must not fail for it).
  if (!commas.empty())
    platform::ShowNotice(platform::FormatText(msg::kDecimalCommas, commas.c_str()));
}

void RefuseLibraryUnits(CONDCHAN* records, const CONDCHAN* before, int first, int count) {
  for (int c = first; c < first + count; ++c) {
    std::string given = UnitsText(records[c]);
    const char* refusal = settings::HasCharacterXmlCannotHold(given) ? msg::kPanelUnitsControl
                          : !settings::IsUtf8Text(given)             ? msg::kPanelUnitsNotUtf8
                                                                     : nullptr;
    if (!refusal) continue;
    std::memcpy(records[c].Units, before[c].Units, sizeof records[c].Units);
    platform::ShowMessage(
        platform::FormatText(refusal, c, settings::PrintableText(given).c_str(),
                             settings::PrintableText(UnitsText(records[c])).c_str()));
  }
}

}  // namespace app
