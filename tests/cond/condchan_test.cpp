#include "cond/condchan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

TEST(CondChanTest, DefaultConstructionIsZeroWithSize) {
  CONDCHAN record;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
  EXPECT_EQ(record.Size, 160u);
  for (size_t i = 4; i < sizeof record; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(CondChanTest, FullScaleConstruction) {
  struct Case {
    double fullScale;
    float scale;
  } cases[] = {{5.0, 0.000152587890625f}, {10.0, 0.00030517578125f}};
  for (const Case& c : cases) {
    CONDCHAN record(c.fullScale);
    EXPECT_EQ(record.Scale, c.scale);
    EXPECT_STREQ(record.Units, " Volt");
    EXPECT_EQ(record.Gain, 1.0f);
    EXPECT_EQ(record.Offset, 0.0f);
    EXPECT_EQ(record.OnChan, 0);
    EXPECT_EQ(record.Reserved[79], 0);
  }
}

TEST(CondChanTest, EqualityIgnoresWorkingFields) {
  CONDCHAN a(5.0), b(5.0);
  b.OnChan = 1;
  b.MenuFlag = 3;
  b.Size = 7;
  b.Reserved[10] = 0xAA;
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);
}

TEST(CondChanTest, EqualityFloatAndTextRules) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  CONDCHAN base(5.0);

  CONDCHAN negZero(5.0);
  negZero.Feat[3] = -0.0f;
  EXPECT_TRUE(base == negZero);

  CONDCHAN withNan(5.0);
  withNan.LFilt = nan;
  EXPECT_FALSE(withNan == withNan);
  EXPECT_TRUE(withNan != base);

  CONDCHAN volt(5.0);
  std::strcpy(volt.Units, "Volt");
  EXPECT_NE(volt, base);

  // Every compared field makes a difference on its own.
  auto changed = [](void (*change)(CONDCHAN&)) {
    CONDCHAN r(5.0);
    change(r);
    return r;
  };
  CONDCHAN variants[] = {
      changed([](CONDCHAN& r) { r.Scale = 1; }),   changed([](CONDCHAN& r) { r.Offset = 1; }),
      changed([](CONDCHAN& r) { r.Gain = 2; }),    changed([](CONDCHAN& r) { r.Offs = 1; }),
      changed([](CONDCHAN& r) { r.Mode = 1; }),    changed([](CONDCHAN& r) { r.Source = 2; }),
      changed([](CONDCHAN& r) { r.LFilt = 1; }),   changed([](CONDCHAN& r) { r.HFilt = 1; }),
      changed([](CONDCHAN& r) { r.LFSet = 1; }),   changed([](CONDCHAN& r) { r.HFSet = 1; }),
      changed([](CONDCHAN& r) { r.Feat[7] = 1; }),
  };
  for (const CONDCHAN& v : variants) EXPECT_NE(v, base);
}

}  // namespace
