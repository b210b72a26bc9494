// Typed attribute values, binary values and the resource value operations of elements.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/win_structs.h"
#include "xml/xml.h"

namespace {

TEST(ValuesTest, TypedGettersFollowTheCReadingRules) {
  struct Case {
    const char* text;
    int32_t asInt;
    int64_t asInt64;
    uint32_t asUInt;
  } cases[] = {
      {"010", 10, 8, 10},    {"0x10", 0, 16, 0}, {"-1", -1, -1, 4294967295u},
      {"12abc", 12, 12, 12}, {"abc", 0, 0, 0},   {"", 0, 0, 0},
      {" 7", 7, 7, 7},       {"+5", 5, 5, 5},
  };
  for (const Case& c : cases) {
    XmlAttribute a("n", c.text);
    EXPECT_EQ(a.GetInt(), c.asInt) << c.text;
    EXPECT_EQ(a.GetInt64(), c.asInt64) << c.text;
    EXPECT_EQ(a.GetUInt(), c.asUInt) << c.text;
  }
  XmlAttribute a("n", "");
  a.SetUInt(4294967295u);  // unsigned: "%i" would write -1
  EXPECT_EQ(a.GetValue(), "4294967295");
  EXPECT_EQ(a.GetUInt(), 4294967295u);
  a.SetInt64(-1);
  EXPECT_EQ(a.GetValue(), "-1");
  a.SetUInt64(~uint64_t{0});
  EXPECT_EQ(a.GetValue(), "18446744073709551615");
  EXPECT_EQ(a.GetUInt64(), ~uint64_t{0});
  a.SetFloat(1.5f);
  EXPECT_EQ(a.GetValue(), "1.500000");
  EXPECT_EQ(a.GetFloat(), 1.5f);
  a.SetFloat(2.0f, "%.2e");
  EXPECT_EQ(a.GetValue(), "2.00e+00");
  a.SetFormatted("%s-%d", "x<y", 3);
  EXPECT_EQ(a.StoredValue(), "x&lt;y-3");
}

TEST(ValuesTest, FixedTextLimitsCutInsteadOfOverflowing) {
  XmlAttribute a("n", "");
  a.SetFloat(1.0f, "%0100.3f");
  EXPECT_EQ(a.GetValue().size(), 49u);
  std::string big(20000, 'x');
  a.SetFormatted("%s", big.c_str());
  EXPECT_EQ(a.GetValue().size(), 9999u);
}

TEST(ValuesTest, BinaryValuesHaveNoLineBreaks) {
  std::string bytes;
  for (int i = 0; i < 200; ++i) bytes += static_cast<char>(i);
  XmlAttribute a("b", "");
  size_t length = a.SetBinary(bytes.data(), bytes.size());
  EXPECT_EQ(length, a.GetValue().size());
  EXPECT_EQ(a.GetValue().find_first_of("\r\n"), std::string::npos);
  EXPECT_NE(a.GetValue().find("__"), std::string::npos);
  std::vector<unsigned char> back = a.GetBinary();
  EXPECT_EQ(std::string(back.begin(), back.end()), bytes);
  XmlAttribute empty("e", "");
  EXPECT_TRUE(empty.GetBinary().empty());
}

TEST(ResourceValuesTest, ReadersAndDefaults) {
  XmlElement e(nullptr, "r");
  e.AddAttribute("empty", "");
  e.AddAttribute("num", "12abc");
  e.AddAttribute("word", "abc");
  EXPECT_EQ(e.ReadInt("x", 7), 7);
  EXPECT_EQ(e.ReadInt("empty", 7), 0);
  EXPECT_EQ(e.ReadInt("num", 7), 12);
  EXPECT_EQ(e.ReadDouble("empty", 2.5), 2.5);
  EXPECT_EQ(e.ReadDouble("word", 2.5), 0.0);
  EXPECT_EQ(e.ReadDouble("missing", 2.5), 2.5);
  EXPECT_TRUE(e.ReadBool("missing", true));
  EXPECT_EQ(e.ReadString("missing", "dflt"), "dflt");
  EXPECT_EQ(e.ReadString("empty", "dflt"), "");
  e.WriteString("Units", "Millivolts");
  char units[8];
  EXPECT_EQ(e.ReadString("Units", "Volts", units, sizeof units), 0);
  EXPECT_STREQ(units, "Millivo");
}

TEST(ResourceValuesTest, WritersKeepOrMoveAttributes) {
  XmlElement e(nullptr, "r");
  e.AddAttribute("a", "0");
  e.AddAttribute("b", "0");
  e.WriteInt("a", 1);
  EXPECT_EQ(e.GetAttribute(0)->GetName(), "a");
  e.WriteString("a", "1");
  EXPECT_EQ(e.GetAttribute(0)->GetName(), "b");
  EXPECT_EQ(e.GetAttribute(1)->GetName(), "a");
  e.WriteDouble("d", 0.1f);
  EXPECT_EQ(e.FindAttribute("d")->GetValue(), "0.1000000014901161");
  EXPECT_EQ(static_cast<float>(e.ReadDouble("d", 0)), 0.1f);
  e.WriteInt64("big", -5000000000LL);
  EXPECT_EQ(e.ReadInt64("big", 0), -5000000000LL);
  // WriteLong and ReadLong are the 32-bit forms under their other name: an existing attribute
  // keeps its place, a missing one is appended, a missing one reads as the default.
  e.WriteLong("b", -2147483647 - 1);
  EXPECT_EQ(e.GetAttribute(0)->GetName(), "b");
  EXPECT_EQ(e.GetAttribute(0)->GetValue(), "-2147483648");
  EXPECT_EQ(e.ReadLong("b", 0), -2147483647 - 1);
  e.WriteLong("long", 7);
  EXPECT_EQ(e.GetAttribute(e.GetAttributeCount() - 1)->GetName(), "long");
  EXPECT_EQ(e.ReadLong("long", 0), 7);
  EXPECT_EQ(e.ReadLong("missing", 9), 9);
  e.WriteBool("flag", true);
  EXPECT_EQ(e.FindAttribute("flag")->GetValue(), "1");
  e.AddAttribute("dup", "1");
  e.AddAttribute("dup", "2");
  e.RemoveValue("dup");
  EXPECT_EQ(e.FindAttribute("dup"), nullptr);
}

TEST(ResourceValuesTest, VersionsAndVersionedChildren) {
  XmlElement e(nullptr, "r");
  e.WriteVersion(3);
  e.AddAttribute("x", "1");
  e.WriteVersion(0);
  EXPECT_EQ(e.FindAttribute("Version"), nullptr);
  e.WriteVersion(4);
  EXPECT_EQ(e.GetAttribute(e.GetAttributeCount() - 1)->GetName(), "Version");
  EXPECT_EQ(e.ReadVersion(), 4);

  XmlElement* c = e.AddVersionedChild("c", 2);
  EXPECT_EQ(c->ReadVersion(), 2);
  c->AddAttribute("k", "v");
  EXPECT_EQ(e.FindVersionedChild("c", false, false, 9), c);
  EXPECT_EQ(c->ReadVersion(), 2);
  EXPECT_EQ(e.FindVersionedChild("c", true, false, 0), c);
  EXPECT_EQ(c->FindAttribute("Version"), nullptr);  // create with version 0 drops it
  EXPECT_EQ(e.FindVersionedChild("c", false, true, 5), c);
  EXPECT_EQ(c->GetAttributeCount(), 1);
  EXPECT_EQ(e.FindVersionedChild("new", false, false, 0), nullptr);
  EXPECT_NE(e.FindVersionedChild("new", true, false, 0), nullptr);
}

TEST(ResourceValuesTest, CollectAndRemoveChildren) {
  XmlDocument doc("<r><c/><cc/><c/><d><c/></d></r>", kLoadText);
  XmlElement* r = doc.GetRoot();
  std::vector<XmlElement*> list;
  EXPECT_EQ(r->CollectChildren("c", list), 2);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0], r->GetChild(0));
  EXPECT_EQ(list[1], r->GetChild(2));
  EXPECT_EQ(list[2], nullptr);
  EXPECT_EQ(list[3], nullptr);
  EXPECT_EQ(r->CollectChildren("c*", list), 3);
  EXPECT_EQ(r->CollectChildren("*", list), 4);
  EXPECT_THROW(r->CollectChildren("", list), std::invalid_argument);
  r->RemoveChildren("c", true);
  EXPECT_EQ(r->GetChildCount(), 2);
  EXPECT_EQ(r->GetChild(1)->GetChildCount(), 0);
}

TEST(ResourceValuesTest, BinaryAndCompositeValues) {
  XmlElement e(nullptr, "r");
  const char twelve[] = "twelve bytes";
  e.WriteBinary("k", twelve, 12);
  char buffer[12];
  EXPECT_EQ(e.ReadBinary("k", nullptr, 0), 12);
  EXPECT_EQ(e.ReadBinary("k", buffer, 10), kXmlSizeMismatch);
  EXPECT_EQ(e.ReadBinary("k", buffer, 12), 0);
  EXPECT_EQ(std::string(buffer, 12), "twelve bytes");
  EXPECT_EQ(e.ReadBinary("none", buffer, 12), kXmlValueMissing);

  RECT zero;
  e.WriteRect(zero);
  EXPECT_EQ(e.FindAttribute("t"), nullptr);
  RECT r{1, 2, 3, 4};
  e.WriteRect(r);
  e.WriteRect(zero);  // writes nothing: the earlier values stay
  RECT back = e.ReadRect();
  EXPECT_EQ(back.left, 1);
  EXPECT_EQ(back.bottom, 4);
  EXPECT_EQ(e.FindAttributeIndex("t") + 1, e.FindAttributeIndex("b"));

  WINDOWPLACEMENT p;
  p.flags = 2;
  p.showCmd = 3;
  p.minPosition = {5, 6};
  p.normalPosition = {7, 8, 9, 10};
  XmlElement pe(nullptr, "p");
  pe.WritePlacement(p);
  WINDOWPLACEMENT q;
  pe.ReadPlacement(q);
  EXPECT_EQ(q.length, 44u);
  EXPECT_EQ(q.showCmd, 3u);
  EXPECT_EQ(q.minPosition.y, 6);
  EXPECT_EQ(q.normalPosition.bottom, 10);

  LOGFONTA f;
  f.height = -12;
  f.weight = 700;
  f.italic = 1;
  f.pitchAndFamily = 255;
  std::strcpy(f.faceName, "Courier New");
  XmlElement fe(nullptr, "f");
  fe.WriteFont(f);
  LOGFONTA g;
  fe.ReadFont(g);
  EXPECT_EQ(g.height, -12);
  EXPECT_EQ(g.pitchAndFamily, 255);
  EXPECT_STREQ(g.faceName, "Courier New");
}

TEST(ResourceValuesTest, DescriptionAndDescribeNode) {
  XmlDocument doc("<Conds a=\"1\"><c/><d><e/></d></Conds>", kLoadText);
  XmlElement* r = doc.GetRoot();
  EXPECT_EQ(r->ReadDescription(), "");
  r->WriteDescription("first");
  r->WriteDescription("second");
  EXPECT_EQ(r->GetCommentCount(), 1);
  EXPECT_EQ(r->ReadDescription(), "second");
  EXPECT_EQ(r->DescribeNode(), "Node Conds counts 2 3 1 - 0 c - 1 d - ");
}

}  // namespace
