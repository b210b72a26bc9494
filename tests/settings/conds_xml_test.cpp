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

}  // namespace
