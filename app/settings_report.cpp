// The saved settings as a table a person reads (--list) and as JSON for scripts (--json):
// every field the settings file stores, for all 32 channels.
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "app/ctlk470_app.h"
#include "cond/channel_fields.h"
#include "platform/number_locale.h"
#include "settings/channel_fields.h"

namespace {

// A field's value as JSON: the units as text, a float widened to double, an int16 as integer.
nlohmann::json FieldJson(const CONDCHAN& r, int field) {
  switch (kChannelFields[field].kind) {
    case FieldKind::kUnits:
      return UnitsText(r);
    case FieldKind::kReal:
      return RealField(r, field);
    case FieldKind::kInteger:
      return IntegerField(r, field);
  }
  return nullptr;
}

// The columns of the --list table: the field, its width, and the digits of a real.
struct ListColumn {
  ChannelField field;
  int width;
  int digits;
};
constexpr int kChannelColumn = 3;
constexpr ListColumn kListColumns[] = {
    {kFieldUnits, 8, 0},  {kFieldScale, 14, 9}, {kFieldOffset, 10, 6},
    {kFieldGain, 6, 6},   {kFieldOffs, 10, 6},  {kFieldMode, 4, 0},
    {kFieldSource, 6, 0}, {kFieldLFilt, 7, 6},  {kFieldHFilt, 8, 6},
};

}  // namespace

void CCtlK470App::PrintSettings(bool json) const {
  platform::ClassicNumbers classic;
  if (json) {
    nlohmann::json channels = nlohmann::json::array();
    for (int c = 0; c < kChannelCount; ++c) {
      const CONDCHAN& r = m_conds[c];
      // An object keeps its keys sorted by name, whatever order they are added in.
      nlohmann::json channel = {{"channel", c}};
      for (int f = 0; f < kFieldCount; ++f) {
        const ChannelFieldInfo& row = kChannelFields[f];
        if (row.jsonIndex < 0) {
          channel[row.jsonKey] = FieldJson(r, f);
        } else {
          channel[row.jsonKey][static_cast<size_t>(row.jsonIndex)] = FieldJson(r, f);
        }
      }
      channels.push_back(std::move(channel));
    }
    // Texts that are not valid UTF-8 are written with U+FFFD rather than refused.
    std::string text = channels.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
    return;
  }
  std::printf("%-*s", kChannelColumn, "Ch");
  for (const ListColumn& column : kListColumns) {
    const ChannelFieldInfo& row = kChannelFields[column.field];
    std::printf(row.kind == FieldKind::kUnits ? " %-*s" : " %*s", column.width, row.title);
  }
  std::printf("\n");
  for (int c = 0; c < kChannelCount; ++c) {
    const CONDCHAN& r = m_conds[c];
    std::printf("%-*d", kChannelColumn, c);
    for (const ListColumn& column : kListColumns) {
      switch (kChannelFields[column.field].kind) {
        case FieldKind::kUnits:
          // The units are shown so that no control character reaches the terminal.
          std::printf(" %-*s", column.width, settings::PrintableText(UnitsText(r)).c_str());
          break;
        case FieldKind::kReal:
          std::printf(" %*.*g", column.width, column.digits,
                      static_cast<double>(RealField(r, column.field)));
          break;
        case FieldKind::kInteger:
          std::printf(" %*d", column.width, IntegerField(r, column.field));
          break;
      }
    }
    std::printf("\n");
  }
}
