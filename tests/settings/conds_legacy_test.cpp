#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "resfile/res_file.h"
#include "settings/conds_settings.h"
#include "tests/support/binary_store_builder.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::BinaryStoreBuilder;
using testing_support::PutLe32;
using testing_support::TempDir;
using testing_support::WriteFile;

std::string FloatBytes(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  std::string s;
  PutLe32(s, bits);
  return s;
}

// One version-1 entry for channel i: scale i+1, units "U<i>", gain 2, mode 7, source 1.
std::string Entry(int i) {
  std::string e = FloatBytes(static_cast<float>(i + 1)) + FloatBytes(0.5f);
  std::string units = "U" + std::to_string(i) + "xxxxxxx";
  e += units.substr(0, 8);  // eight bytes without a NUL: cut to seven
  e += FloatBytes(2.0f) + FloatBytes(0.25f);
  e += std::string("\x07\x00\x01\x00", 4);
  e += FloatBytes(1.0f) + FloatBytes(100.0f);
  e += std::string(20, '\xEE');
  return e;
}

std::string Record(int i) {
  CONDCHAN r(5.0);
  r.Gain = static_cast<float>(i);
  r.OnChan = 1;
  r.Reserved[0] = 0x55;
  r.Size = 0;
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

class CondsLegacyTest : public ::testing::Test {
 protected:
  int Import(int version, const std::string& data) {
    WriteFile(m_dir.File("CtlK470.dat"),
              BinaryStoreBuilder().Block("COND", 0, data, version).Bytes());
    CResFile file(m_dir.File("CtlK470").c_str(), false, "dat", true, false, false);
    EXPECT_EQ(file.GetError(), 0);
    for (CONDCHAN& r : m_records) r = CONDCHAN(5.0);
    return settings::ReadCondsLegacy(file, 5.0, m_records, 32);
  }
  TempDir m_dir;
  CONDCHAN m_records[32];
};

TEST_F(CondsLegacyTest, VersionOneLengths) {
  std::string ten, forty;
  for (int i = 0; i < 10; ++i) ten += Entry(i);
  for (int i = 0; i < 40; ++i) forty += Entry(i);
  EXPECT_EQ(Import(1, ten), 0);
  EXPECT_EQ(m_records[9].Scale, 10.0f);
  EXPECT_STREQ(m_records[9].Units, "U9xxxxx");
  EXPECT_EQ(m_records[9].Mode, 7);
  EXPECT_EQ(m_records[9].Source, 1);
  EXPECT_EQ(m_records[9].HFilt, 100.0f);
  EXPECT_EQ(m_records[9].LFSet, 0);
  EXPECT_EQ(m_records[9].Feat[0], 0.0f);
  EXPECT_EQ(m_records[9].Size, 160u);
  EXPECT_EQ(m_records[10], CONDCHAN(5.0));

  EXPECT_EQ(Import(1, forty), res::kResSizeMismatch);
  EXPECT_EQ(m_records[0], CONDCHAN(5.0));
  EXPECT_EQ(Import(1, std::string(100, 'x')), res::kResSizeMismatch);
}

// The units field takes the text only: bytes after its NUL never reach the record.
TEST_F(CondsLegacyTest, VersionOneUnitsTakeTheTextOnly) {
  struct Case {
    std::string field;  // the eight stored bytes
    const char want[8];
  } cases[] = {
      {std::string("AB\0XYZW\0", 8), {'A', 'B', 0, 0, 0, 0, 0, 0}},
      {std::string("\0XYZWVUT", 8), {0, 0, 0, 0, 0, 0, 0, 0}},
      {std::string("ABCDEFGH", 8), {'A', 'B', 'C', 'D', 'E', 'F', 'G', 0}},
  };
  for (const Case& c : cases) {
    std::string entry = Entry(0);
    entry.replace(8, 8, c.field);
    ASSERT_EQ(Import(1, entry), 0);
    EXPECT_EQ(std::memcmp(m_records[0].Units, c.want, 8), 0) << c.field;
  }
}

TEST_F(CondsLegacyTest, VersionTwoLengths) {
  std::string all32, all40, ten;
  for (int i = 0; i < 32; ++i) all32 += Record(i);
  for (int i = 0; i < 40; ++i) all40 += Record(i);
  for (int i = 0; i < 10; ++i) ten += Record(i);

  EXPECT_EQ(Import(2, all32), 0);
  EXPECT_EQ(m_records[31].Gain, 31.0f);
  EXPECT_EQ(m_records[31].OnChan, 1);  // all 160 bytes are taken
  EXPECT_EQ(m_records[31].Reserved[0], 0x55);
  EXPECT_EQ(m_records[31].Size, 160u);

  EXPECT_EQ(Import(2, all40), 0);
  EXPECT_EQ(m_records[31].Gain, 31.0f);

  EXPECT_EQ(Import(2, ten), 0);
  EXPECT_EQ(m_records[9].Gain, 9.0f);
  EXPECT_EQ(m_records[10], CONDCHAN(5.0));
  EXPECT_EQ(m_records[10].Size, 160u);

  EXPECT_EQ(Import(2, std::string(5000, 'x')), res::kResSizeMismatch);
}

TEST_F(CondsLegacyTest, MissingOrOtherVersion) {
  EXPECT_EQ(Import(3, std::string(160, 'x')), settings::kNoCondResource);
  WriteFile(m_dir.File("CtlK470.dat"), BinaryStoreBuilder().Block("ABCD", 0, "x").Bytes());
  CResFile file(m_dir.File("CtlK470").c_str(), false, "dat", true, false, false);
  EXPECT_EQ(settings::ReadCondsLegacy(file, 5.0, m_records, 32), settings::kNoCondResource);
}

// Both versions: units cut at a whole UTF-8 character within 7 bytes, and real values that are
// not finite replaced by the default record's, each listed.
TEST_F(CondsLegacyTest, UnitsAndNonFiniteValuesAreMadeSafe) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::string entry = FloatBytes(nan) + FloatBytes(0.5f) + "\xC2\xB5\xC2\xB5\xC2\xB5\xC2\xB5" +
                      FloatBytes(-inf) + FloatBytes(0.25f) + std::string("\x01\x00\x01\x00", 4) +
                      FloatBytes(1.0f) + FloatBytes(100.0f) + std::string(20, '\0');
  CONDCHAN record(5.0);
  record.Gain = 10;
  record.Feat[3] = inf;
  std::memcpy(record.Units, "\xC2\xB5\xC2\xB5\xC2\xB5\xC2\xB5", 8);
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    std::vector<settings::BadValue> bad;
    WriteFile(
        m_dir.File("CtlK470.dat"),
        BinaryStoreBuilder()
            .Block("COND", 0,
                   version == 1 ? entry : std::string(reinterpret_cast<const char*>(&record), 160),
                   version)
            .Bytes());
    CResFile file(m_dir.File("CtlK470").c_str(), false, "dat", true, false, true);
    ASSERT_EQ(file.GetError(), 0);
    ASSERT_EQ(settings::ReadCondsLegacy(file, 5.0, m_records, 32, &bad), 0);
    EXPECT_STREQ(m_records[0].Units, "\xC2\xB5\xC2\xB5\xC2\xB5");
    std::vector<std::string> listed;
    for (const settings::BadValue& b : bad) {
      listed.push_back(std::to_string(b.channel) + " " + b.field + " " + b.text);
    }
    if (version == 1) {
      EXPECT_EQ(listed, (std::vector<std::string>{"0 Scale nan", "0 Gain -inf"}));
      EXPECT_EQ(m_records[0].Scale, CONDCHAN(5.0).Scale);
      EXPECT_EQ(m_records[0].Gain, 1.0f);
    } else {
      EXPECT_EQ(listed, (std::vector<std::string>{"0 Feat3 inf"}));
      EXPECT_EQ(m_records[0].Feat[3], 0.0f);
      EXPECT_EQ(m_records[0].Gain, 10.0f);
    }
  }
}

// Units holding a control character, or bytes that are no UTF-8 text (the old Windows
// program's "\xB5V"), cannot be kept by a settings file: they take the default record's units
// and are listed; the rest of the entry is read.
TEST_F(CondsLegacyTest, UnitsASettingsFileCannotKeepTakeTheDefault) {
  using Kind = settings::BadValue::Kind;
  struct Case {
    std::string units;  // the record's 8 bytes
    Kind kind;
  } cases[] = {
      {std::string("m\x1BV\0\0\0\0\0", 8), Kind::kControlUnits},
      {std::string("a\tb\0\0\0\0\0", 8), Kind::kControlUnits},
      {std::string("\xC2\x85V\0\0\0\0\0", 8), Kind::kControlUnits},
      {std::string("\xB5V\0\0\0\0\0\0", 8), Kind::kNotUtf8Units},
      {std::string("\xB0"
                   "C/\xE9t\xE9\0",
                   8),
       Kind::kNotUtf8Units},
  };
  for (const Case& c : cases) {
    const std::string& units = c.units;
    SCOPED_TRACE(units);
    std::string entry = FloatBytes(0.5f) + FloatBytes(0.25f) + units + FloatBytes(3.0f) +
                        FloatBytes(0.0f) + std::string("\x01\x00\x01\x00", 4) + FloatBytes(1.0f) +
                        FloatBytes(100.0f) + std::string(20, '\0');
    WriteFile(m_dir.File("CtlK470.dat"), BinaryStoreBuilder().Block("COND", 0, entry, 1).Bytes());
    CResFile file(m_dir.File("CtlK470").c_str(), false, "dat", true, false, true);
    ASSERT_EQ(file.GetError(), 0);
    std::vector<settings::BadValue> bad;
    ASSERT_EQ(settings::ReadCondsLegacy(file, 5.0, m_records, 32, &bad), 0);
    EXPECT_STREQ(m_records[0].Units, " Volt");
    EXPECT_EQ(m_records[0].Gain, 3.0f);
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].channel, 0);
    EXPECT_EQ(bad[0].field, "Units");
    EXPECT_EQ(bad[0].text, units.substr(0, units.find('\0')));
    EXPECT_EQ(bad[0].kind, c.kind);
  }
}

}  // namespace
