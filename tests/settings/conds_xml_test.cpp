#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "settings/conds_settings.h"
#include "xml/xml.h"

namespace {

std::string Text(XmlElement& e) {
  std::string out;
  e.Export(out, true, true, kMemoryText);
  return out;
}

struct Records {
  CONDCHAN r[32];
  Records() {
    for (CONDCHAN& c : r) c = CONDCHAN(5.0);
  }
};

TEST(CondsXmlTest, DefaultsWriteNothingButCount) {
  Records rec;
  rec.r[4].OnChan = 1;  // not stored, so still the default
  XmlElement conds(nullptr, "Conds");
  EXPECT_EQ(settings::WriteCondsXml(&conds, 5.0, rec.r, 32), 0);
  EXPECT_EQ(Text(conds), "<Conds Count=\"0\"/>\r\n");
  Records back;
  back.r[0].Gain = 9;
  EXPECT_EQ(settings::ReadCondsXml(&conds, 5.0, back.r, 32), 0);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(back.r[i], CONDCHAN(5.0)) << i;
}

TEST(CondsXmlTest, ChannelFiveWithGainTenIsByteExact) {
  Records rec;
  rec.r[5].Gain = 10;
  XmlElement conds(nullptr, "Conds");
  settings::WriteCondsXml(&conds, 5.0, rec.r, 32);
  EXPECT_EQ(Text(conds),
            "<Conds Count=\"1\">\r\n"
            "\t<c id=\"5\" Scale=\"0.000152587890625\" Offset=\"0\" Units=\" Volt\" Gain=\"10\" "
            "Offs=\"0\" Mode=\"0\" Source=\"0\" LFilt=\"0\" HFilt=\"0\" LFSet=\"0\" "
            "HFSet=\"0\"/>\r\n"
            "</Conds>\r\n");
  Records back;
  settings::ReadCondsXml(&conds, 5.0, back.r, 32);
  EXPECT_EQ(back.r[5].Scale, 0.000152587890625f);
  EXPECT_EQ(back.r[5].Gain, 10.0f);
  EXPECT_EQ(back.r[5], rec.r[5]);
}

TEST(CondsXmlTest, FeatAttributesOnlyWhenSet) {
  Records rec;
  rec.r[0].Feat[2] = 0.5f;
  rec.r[1].Feat[3] = -0.0f;  // equal to the default: not written at all
  rec.r[2].Feat[7] = std::numeric_limits<float>::quiet_NaN();
  XmlElement conds(nullptr, "Conds");
  settings::WriteCondsXml(&conds, 5.0, rec.r, 32);
  ASSERT_EQ(conds.GetChildCount(), 2);
  XmlElement* c0 = conds.GetChild(0);
  EXPECT_NE(c0->FindAttribute("Feat2"), nullptr);
  for (const char* other : {"Feat0", "Feat1", "Feat3", "Feat7"}) {
    EXPECT_EQ(c0->FindAttribute(other), nullptr) << other;
  }
  EXPECT_NE(conds.GetChild(1)->FindAttribute("Feat7"), nullptr);
  EXPECT_EQ(conds.ReadInt("Count", -1), 2);
}

TEST(CondsXmlTest, EveryStoredFieldRoundTrips) {
  Records rec;
  CONDCHAN& r = rec.r[31];
  r.Scale = 0.1f;
  r.Offset = -2.5f;
  std::strcpy(r.Units, "mV<&>\"");
  r.Gain = 100;
  r.Offs = 0.125f;
  r.Mode = -3;
  r.Source = 3;
  r.LFilt = 10;
  r.HFilt = 1e5f;
  r.LFSet = 3;
  r.HFSet = 5;
  for (int t = 0; t < 8; ++t) r.Feat[t] = static_cast<float>(t) / 3.0f;
  XmlElement conds(nullptr, "Conds");
  settings::WriteCondsXml(&conds, 5.0, rec.r, 32);
  XmlDocument doc(Text(conds), kLoadText);
  Records back;
  settings::ReadCondsXml(doc.GetRoot(), 5.0, back.r, 32);
  EXPECT_EQ(back.r[31], r);
  EXPECT_STREQ(back.r[31].Units, "mV<&>\"");
}

TEST(CondsXmlTest, ReadingDefaultsDuplicatesAndRanges) {
  XmlDocument doc(
      "<Conds Count=\"99\">"
      "<c id=\"1\" Gain=\"2\" Units=\"Millivolts\" Mode=\"70000\"/>"
      "<c id=\"3\" Gain=\"5\" Offset=\"7\"/>"
      "<c id=\"3\" Gain=\"20\"/>"
      "<c id=\"32\" Gain=\"9\"/><c id=\"-3\" Gain=\"9\"/><c Gain=\"9\"/>"
      "<cc id=\"4\" Gain=\"9\"/>"
      "</Conds>",
      kLoadText);
  Records back;
  EXPECT_EQ(settings::ReadCondsXml(doc.GetRoot(), 10.0, back.r, 32), 0);
  EXPECT_STREQ(back.r[1].Units, "Millivo");
  EXPECT_EQ(back.r[1].Mode, 4464);
  EXPECT_EQ(back.r[1].Source, 2);
  EXPECT_EQ(back.r[1].Scale, 0.000152587890625f);  // the fixed default, whatever F is
  EXPECT_EQ(back.r[3].Gain, 20.0f);
  EXPECT_EQ(back.r[3].Offset, 0.0f);  // the later element wins in full
  EXPECT_STREQ(back.r[3].Units, "Volts");
  EXPECT_EQ(back.r[4], CONDCHAN(10.0));  // "cc" is not a channel
  EXPECT_EQ(back.r[0], CONDCHAN(10.0));
  EXPECT_EQ(back.r[1].Size, 160u);
}

TEST(CondsXmlTest, BeyondChannelThirtyOneAlsoComparesWithSourceTwo) {
  CONDCHAN many[34];
  for (CONDCHAN& c : many) c = CONDCHAN(5.0);
  many[33].Source = 2;  // the reading default: not written beyond 31
  many[10].Source = 2;  // written within the 32
  XmlElement conds(nullptr, "Conds");
  settings::WriteCondsXml(&conds, 5.0, many, 34);
  ASSERT_EQ(conds.GetChildCount(), 1);
  EXPECT_EQ(conds.GetChild(0)->ReadInt("id", -1), 10);
}

// Units longer than the 7 bytes a record holds are cut at the end of the last whole UTF-8
// character, so that the next save writes UTF-8 that every XML reader takes.
TEST(CondsXmlTest, LongUnitsAreCutAtAWholeCharacter) {
  struct Case {
    const char* stored;
    const char* read;
  } cases[] = {
      {"\xC2\xB5\xC2\xB5\xC2\xB5\xC2\xB5", "\xC2\xB5\xC2\xB5\xC2\xB5"},  // four µ: three
      {"abcdef\xC2\xB5", "abcdef"},                                      // µ would end at byte 8
      {"abcde\xC2\xB5", "abcde\xC2\xB5"},                                // 7 bytes: whole
      {"abcde\xE2\x82\xAC", "abcde"},                                    // € would end at byte 8
      {"a\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "a\xF0\x9F\x98\x80"},        // 4-byte characters
      {"Millivolts", "Millivo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    XmlDocument doc("<Conds Count=\"1\"><c id=\"2\"/></Conds>", kLoadText);
    doc.GetRoot()->GetChild(0)->WriteString("Units", c.stored);
    Records back;
    EXPECT_EQ(settings::ReadCondsXml(doc.GetRoot(), 5.0, back.r, 32), 0);
    EXPECT_STREQ(back.r[2].Units, c.read);
  }
}

// Real values that are not finite numbers as a float keep their defaults and are listed with
// the channel, the field and the stored text; the rest of the record is read.
TEST(CondsXmlTest, NonFiniteValuesKeepTheirDefaults) {
  XmlDocument doc(
      "<Conds Count=\"2\">"
      "<c id=\"1\" Scale=\"nan\" Gain=\"10\" Offset=\"-inf\" Units=\"mV\"/>"
      "<c id=\"4\" Offs=\"1e39\" LFilt=\"1e999\" HFilt=\"NAN\" Feat7=\"infinity\"/>"
      "</Conds>",
      kLoadText);
  Records back;
  std::vector<settings::BadValue> bad;
  EXPECT_EQ(settings::ReadCondsXml(doc.GetRoot(), 5.0, back.r, 32, &bad), 0);
  std::vector<std::string> listed;
  for (const settings::BadValue& b : bad) {
    listed.push_back(std::to_string(b.channel) + " " + b.field + " " + b.text);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"1 Scale nan", "1 Offset -inf", "4 Offs 1e39",
                                              "4 LFilt 1e999", "4 HFilt NAN", "4 Feat7 infinity"}));
  EXPECT_EQ(back.r[1].Scale, 0.000152587890625f);
  EXPECT_EQ(back.r[1].Offset, 0.0f);
  EXPECT_EQ(back.r[1].Gain, 10.0f);
  EXPECT_STREQ(back.r[1].Units, "mV");
  for (float f : {back.r[4].Offs, back.r[4].LFilt, back.r[4].HFilt, back.r[4].Feat[7]}) {
    EXPECT_EQ(f, 0.0f);
  }
}

// What one stored text of one field reads as, and whether it is listed as not read as written.
struct StoredValue {
  const char* field;
  std::string stored;  // in stored form, as it stands in the file
  double value;        // what the field holds after reading
  settings::BadValue::Kind kind;
  bool listed;
};

// Reads channel 2 with the one attribute; the value of the field and what was listed.
void ReadOne(const StoredValue& c, double& value, std::vector<settings::BadValue>& bad) {
  XmlDocument doc(
      "<Conds Count=\"1\"><c id=\"2\" " + std::string(c.field) + "=\"" + c.stored + "\"/></Conds>",
      kLoadText);
  ASSERT_EQ(doc.GetRoot()->GetChildCount(), 1);
  Records back;
  bad.clear();
  ASSERT_EQ(settings::ReadCondsXml(doc.GetRoot(), 5.0, back.r, 32, &bad), 0);
  const CONDCHAN& r = back.r[2];
  std::string f = c.field;
  value = f == "Mode"     ? r.Mode
          : f == "Source" ? r.Source
          : f == "LFSet"  ? r.LFSet
          : f == "HFSet"  ? r.HFSet
          : f == "Scale"  ? r.Scale
          : f == "Offset" ? r.Offset
          : f == "Gain"   ? r.Gain
          : f == "Offs"   ? r.Offs
          : f == "LFilt"  ? r.LFilt
          : f == "HFilt"  ? r.HFilt
          : f == "Feat5"  ? r.Feat[5]
                          : std::nan("");
}

// A number that does not fit its field keeps what the element's value rules read (the low 16
// bits of atoi's integer, strtod's longest leading number), and its text is listed once with
// the channel and the field, so that a hand edit gone wrong is seen. Texts that read as they
// stand (blanks around them, a plus sign, a hexadecimal real) are not listed.
TEST(CondsXmlTest, NumbersThatDoNotFitKeepTheirReadingAndAreListed) {
  using Kind = settings::BadValue::Kind;
  const Kind fit = Kind::kDoesNotFit;
  const StoredValue cases[] = {
      {"Mode", "99999", -31073, fit, true},
      {"Mode", "70000", 4464, fit, true},
      {"Mode", "-32769", 32767, fit, true},
      {"Mode", "1.5", 1, fit, true},
      {"Mode", "1,5", 1, fit, true},
      {"Mode", "12abc", 12, fit, true},
      {"Mode", "", 0, fit, true},
      {"Mode", "x", 0, fit, true},
      {"Mode", "99999999999", -6145, fit, true},  // the low 16 bits of its low 32 bits
      {"Source", "1e3", 1, fit, true},
      {"LFSet", "0x10", 0, fit, true},
      {"HFSet", "3 ", 3, fit, false},
      {"Mode", " -32768", -32768, fit, false},
      {"Mode", "32767", 32767, fit, false},
      {"Source", "+7", 7, fit, false},
      {"Gain", "10 dB", 10, fit, true},
      {"Gain", "1.5.2", 1.5, fit, true},
      {"Offset", "0.25V", 0.25, fit, true},
      {"Scale", "", 0.000152587890625, fit, true},  // empty: the default, as the rules say
      {"Feat5", "1e-50", 0, fit, true},             // no float holds it
      {"Feat5", "1e-400", 0, fit, true},            // no double either
      {"HFilt", "abc", 0, fit, true},
      {"Gain", "2.5", 2.5, fit, false},
      {"Gain", "+1e3", 1000, fit, false},
      {"Gain", "0x1p3", 8, fit, false},
      {"Gain", "\t-0.5 ", -0.5, fit, false},
      {"Feat5", "1e-40", 1e-40f, fit, false},  // a float holds it, less precisely
      {"LFilt", "-0", 0, fit, false},
  };
  for (const StoredValue& c : cases) {
    SCOPED_TRACE(std::string(c.field) + "=\"" + c.stored + "\"");
    double value;
    std::vector<settings::BadValue> bad;
    ReadOne(c, value, bad);
    EXPECT_EQ(value, c.value);
    if (!c.listed) {
      EXPECT_TRUE(bad.empty());
      continue;
    }
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].channel, 2);
    EXPECT_EQ(bad[0].field, c.field);
    EXPECT_EQ(bad[0].text, c.stored);
    EXPECT_EQ(bad[0].kind, c.kind);
  }
  // The value read, as the message shows it.
  double value;
  std::vector<settings::BadValue> bad;
  ReadOne({"Mode", "99999", 0, fit, true}, value, bad);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].readAs, "-31073");
  ReadOne({"Gain", "10 dB", 0, fit, true}, value, bad);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].readAs, "10");
}

// An id that is not wholly a number still names the channel the rules read from it; it is
// listed with that channel. An id out of range skips the element without a word, as before.
TEST(CondsXmlTest, AnIdThatIsNotWhollyANumberIsListed) {
  XmlDocument doc(
      "<Conds Count=\"3\"><c id=\"3.7\" Gain=\"2\"/><c id=\"40\" Gain=\"3\"/>"
      "<c id=\"x\" Gain=\"4\"/><c id=\"5\" Gain=\"5\"/></Conds>",
      kLoadText);
  Records back;
  std::vector<settings::BadValue> bad;
  ASSERT_EQ(settings::ReadCondsXml(doc.GetRoot(), 5.0, back.r, 32, &bad), 0);
  EXPECT_EQ(back.r[3].Gain, 2.0f);
  EXPECT_EQ(back.r[0].Gain, 4.0f);
  EXPECT_EQ(back.r[5].Gain, 5.0f);
  std::vector<std::string> listed;
  for (const settings::BadValue& b : bad) {
    listed.push_back(std::to_string(b.channel) + " " + b.field + " " + b.text);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"3 id 3.7", "0 id x"}));
}

// A run whose process took a locale with a decimal comma (from the conditioner library) saved
// its reals as "%.16g" writes them there. Those texts are read as the numbers they meant, bit
// for bit, and listed, so that the user is told once and the next save writes them right.
TEST(CondsXmlTest, RealsSavedWithADecimalCommaAreReadAsMeant) {
  using Kind = settings::BadValue::Kind;
  const Kind comma = Kind::kDecimalComma;
  const StoredValue cases[] = {
      {"Scale", "0,000152587890625", 0.000152587890625, comma, true},
      {"Offset", "-0,25", -0.25, comma, true},
      {"Gain", "1,000000011686097e-07", 1e-07f, comma, true},
      {"Offs", "3,402823466385289e+38", 3.4028234663852886e38f, comma, true},
      {"LFilt", "0,300000011920929", 0.3f, comma, true},
      {"Feat5", "12000,5", 12000.5, comma, true},
      // Not the form such a run writes: read by the rules, listed as not fitting.
      {"HFilt", "1,2,3", 1, Kind::kDoesNotFit, true},
      {"HFilt", ",5", 0, Kind::kDoesNotFit, true},
      {"HFilt", "5,", 5, Kind::kDoesNotFit, true},
      {"HFilt", "0,25 V", 0, Kind::kDoesNotFit, true},
      // Meant a number no float holds: the default, as for any value that is not finite.
      {"HFilt", "1,5e+39", 0, Kind::kNotFinite, true},
      {"Gain", "-3,5e+300", 1, Kind::kNotFinite, true},
  };
  for (const StoredValue& c : cases) {
    SCOPED_TRACE(std::string(c.field) + "=\"" + c.stored + "\"");
    double value;
    std::vector<settings::BadValue> bad;
    ReadOne(c, value, bad);
    EXPECT_EQ(static_cast<float>(value), static_cast<float>(c.value));
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].channel, 2);
    EXPECT_EQ(bad[0].field, c.field);
    EXPECT_EQ(bad[0].text, c.stored);
    EXPECT_EQ(bad[0].kind, c.kind);
  }
  // Written again, they are written with a decimal point.
  XmlDocument doc("<Conds Count=\"1\"><c id=\"4\" Scale=\"0,25\" Offset=\"-1,5e-05\"/></Conds>",
                  kLoadText);
  Records back;
  settings::ReadCondsXml(doc.GetRoot(), 5.0, back.r, 32);
  XmlElement conds(nullptr, "Conds");
  settings::WriteCondsXml(&conds, 5.0, back.r, 32);
  EXPECT_EQ(conds.GetChild(0)->ReadString("Scale", ""), "0.25");
  EXPECT_EQ(conds.GetChild(0)->ReadString("Offset", ""), "-1.499999962106813e-05");
}

// Units holding a control character (a character reference such as &#27; in a hand-edited
// file) cannot be saved as XML and would reach a terminal raw: they keep the default, "Volts",
// and are listed. Only what the record would hold counts (units are cut at 7 bytes).
TEST(CondsXmlTest, UnitsWithAControlCharacterKeepTheDefault) {
  struct Case {
    std::string stored;  // in stored form, as in the file
    bool refused;
  } cases[] = {
      {"m&#27;V", true},    {"a&#9;b", true},     {"&#10;", true},    {"&#127;", true},
      {"\xC2\x85V", true},  {"&#x9B;2J", true},   {"&#xFFFE;", true}, {"Millivo&#27;", false},
      {"\xC2\xA0V", false}, {"&amp;&lt;", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    XmlDocument doc(
        "<Conds Count=\"1\"><c id=\"6\" Gain=\"7\" Units=\"" + c.stored + "\"/></Conds>",
        kLoadText);
    Records back;
    std::vector<settings::BadValue> bad;
    ASSERT_EQ(settings::ReadCondsXml(doc.GetRoot(), 5.0, back.r, 32, &bad), 0);
    EXPECT_EQ(back.r[6].Gain, 7.0f);
    if (!c.refused) {
      EXPECT_TRUE(bad.empty());
      EXPECT_STRNE(back.r[6].Units, "Volts");
      continue;
    }
    EXPECT_STREQ(back.r[6].Units, "Volts");
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].channel, 6);
    EXPECT_EQ(bad[0].field, "Units");
    EXPECT_EQ(bad[0].kind, settings::BadValue::Kind::kControlUnits);
    EXPECT_EQ(bad[0].text, doc.GetRoot()->GetChild(0)->ReadString("Units", ""));
  }
}

}  // namespace
