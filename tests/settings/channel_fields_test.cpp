// The check every value a script gives goes through (--set, --import): the record's own
// limits, named as --list --json names the fields, and never stricter than the panel.
#include "settings/channel_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sim/sim_state.h"

namespace {

using settings::FieldKind;

TEST(ChannelFieldsTest, NamesAreThoseOfThePanelAndOfTheJson) {
  ASSERT_EQ(sim::kFieldNameCount, settings::kFieldCount);
  for (int f = 0; f < settings::kFieldCount; ++f) {
    EXPECT_STREQ(settings::FieldName(f), sim::kFieldNames[f]);
    EXPECT_EQ(settings::FindField(sim::kFieldNames[f]), f);
  }
  for (const char* unknown : {"", "Gain", "gain ", "feat", "feat8", "channel", "units\n"}) {
    EXPECT_EQ(settings::FindField(unknown), -1) << unknown;
  }
  EXPECT_EQ(settings::KindOf(settings::kFieldUnits), FieldKind::kUnits);
  EXPECT_EQ(settings::KindOf(settings::kFieldMode), FieldKind::kInteger);
  EXPECT_EQ(settings::KindOf(settings::kFieldFeat0 + 7), FieldKind::kReal);
}

TEST(ChannelFieldsTest, TextsAreCheckedAgainstTheRecordsLimits) {
  struct Case {
    const char* field;
    std::string text;
    bool accepted;
  } cases[] = {
      {"gain", "10", true},
      {"gain", "3", true},  // not a K470 step, but a value the record holds
      {"gain", "-0.5e3", true},
      {"gain", "0x1p3", true},
      {"gain", "3.4e38", true},
      {"gain", "3.5e38", false},  // finite as a double, not as the record's float
      {"gain", "1e400", false},
      {"gain", "nan", false},
      {"gain", "-inf", false},
      {"gain", "", false},
      {"gain", "10 ", false},
      {"gain", "10V", false},
      {"gain", "1,5", false},
      {"scale", "0", false},
      {"scale", "-0", false},
      {"scale", "1e-3", true},
      {"offset", "0", true},
      {"feat7", "-1e-30", true},
      {"mode", "32767", true},
      {"mode", "-32768", true},
      {"mode", "32768", false},
      {"source", "-32769", false},
      {"lfset", "99999999999999999999999", false},
      {"hfset", "1.0", false},
      {"hfset", "1e2", false},
      {"hfset", "", false},
      {"units", "", true},
      {"units", "mV", true},
      {"units", "1234567", true},
      {"units", "12345678", false},
      {"units", "\xC2\xB5V/m", true},                        // µV/m: 5 bytes
      {"units", "\xC2\xB5\xC2\xB5\xC2\xB5\xC2\xB5", false},  // 4 µ are 8 bytes
      {"units", "a\xC2", false},                             // cut inside a character
      {"units", "\xC0\xAF", false},                          // overlong
      {"units", "\xED\xA0\x80", false},                      // a surrogate
      {"units", std::string("a\0b", 3), false},
      // Characters a settings file cannot hold, or that break a table or a panel row.
      {"units", "a\x1B[2J", false},
      {"units", "a\tb", false},
      {"units", "a\nb", false},
      {"units", "\x7F", false},
      {"units", "\xEF\xBF\xBE", false},  // U+FFFE
      {"units", "\xEF\xBF\xBF", false},  // U+FFFF
      {"units", "\xEF\xBF\xBD", true},   // U+FFFD
      {"units", "\xC2\xA0V", true},      // a no-break space
      {"units", "\xC2\x85V", false},     // U+0085, a C1 control character
      {"units",
       "\xC2\x9B"
       "2J",
       false},  // U+009B, the C1 control sequence introducer
      {"units", "\xC2\x9F", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + "=" + c.text);
    CONDCHAN record(kFullScale);
    const CONDCHAN before = record;
    std::string why = settings::StoreFieldText(record, settings::FindField(c.field), c.text);
    EXPECT_EQ(why.empty(), c.accepted) << why;
    if (!c.accepted) {
      EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
    }
  }
}

// Every value the panel takes, a script may give too, and it lands in the record the same.
// Texts that are not numbers of the field's kind the panel refuses as well.
TEST(ChannelFieldsTest, EveryValueThePanelTakesIsTakenTheSame) {
  const std::string texts[] = {"0",   "1",     "2",    "3",       "10",       "100",   "1000",
                               "0.1", "-1",    "5e-3", "1e10",    "7",        "1e39",  "nan",
                               "inf", "",      "x",    "1.5",     "32767",    "40000", "-32768",
                               "mV",  "Volts", "µV",   "1234567", "12345678", "0x10",  " 2"};
  for (int f = 0; f < settings::kFieldCount; ++f) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(std::string(sim::kFieldNames[f]) + "=" + text);
      CONDCHAN panel(kFullScale), script(kFullScale);
      bool panelTakes = sim::SetField(panel, sim::kFieldNames[f], text).empty();
      std::string why = settings::StoreFieldText(script, f, text);
      if (panelTakes) {
        EXPECT_EQ(why, "");
        CONDCHAN field(kFullScale);
        settings::CopyField(field, panel, f);
        EXPECT_EQ(std::memcmp(&field, &script, sizeof field), 0);
      }
    }
    // Texts that are no finite number of the record's kind: refused by both.
    if (settings::KindOf(f) == FieldKind::kUnits) continue;
    for (const char* text : {"nan", "inf", "", "x", "mV", "1e39", "5x", "1e400"}) {
      SCOPED_TRACE(std::string(sim::kFieldNames[f]) + "=" + text);
      CONDCHAN panel(kFullScale), script(kFullScale);
      EXPECT_NE(sim::SetField(panel, sim::kFieldNames[f], text), "");
      EXPECT_NE(settings::StoreFieldText(script, f, text), "");
    }
  }
}

TEST(ChannelFieldsTest, TypedValuesFromJson) {
  CONDCHAN record(kFullScale);
  EXPECT_EQ(settings::StoreInteger(record, settings::kFieldGain, 20), "");
  EXPECT_EQ(record.Gain, 20.0f);
  EXPECT_EQ(settings::StoreReal(record, settings::kFieldOffset, 0.1), "");
  EXPECT_EQ(record.Offset, 0.1f);
  EXPECT_NE(settings::StoreReal(record, settings::kFieldMode, 2.0), "");
  EXPECT_NE(settings::StoreReal(record, settings::kFieldGain, 1e39), "");
  EXPECT_NE(settings::StoreReal(record, settings::kFieldGain, std::nan("")), "");
  EXPECT_NE(settings::StoreInteger(record, settings::kFieldSource, INT64_MIN), "");
  EXPECT_EQ(settings::StoreInteger(record, settings::kFieldSource, -2), "");
  EXPECT_EQ(record.Source, -2);
  EXPECT_EQ(record.Gain, 20.0f);

  // CopyField moves one field and nothing else.
  CONDCHAN to(kFullScale);
  settings::CopyField(to, record, settings::kFieldSource);
  EXPECT_EQ(to.Source, -2);
  EXPECT_EQ(to.Gain, 1.0f);
  EXPECT_EQ(to.Offset, 0.0f);
}

// Texts shown on a terminal (the --list table, messages) carry no control character raw.
TEST(ChannelFieldsTest, PrintableTextEscapesControlCharacters) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"mV", "mV"},
      {"\xC2\xB5V", "\xC2\xB5V"},
      {"m\x1B[2J", "m\\x1B[2J"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\t\n\x7F", "\\x09\\x0A\\x7F"},
      {"\xC2\x85\xC2\x9B", "\\u0085\\u009B"},
      {"\xC2\xA0", "\xC2\xA0"},
      {"\x9B"
       "2J",
       "\\x9B2J"},          // a byte that is no UTF-8 character
      {"a\xC2", "a\\xC2"},  // cut inside a character
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"back\\slash", "back\\slash"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(settings::PrintableText(c.text), c.shown) << c.shown;
  }
}

}  // namespace
