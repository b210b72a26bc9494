// Clipboard, encryption (against vectors computed outside this library with Python's hashlib
// and the openssl enc command), registry export and values by path.
#include "xml/exchange.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>

#include "platform/clipboard.h"
#include "platform/crypto.h"
#include "platform/registry.h"
#include "tests/support/testing_support.h"
#include "xml/xml.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(ExchangeTest, Version) {
  XmlLibraryVersion v;
  EXPECT_EQ(GetXmlLibraryVersion(&v), &v);
  EXPECT_EQ(v.major, 1);
  EXPECT_EQ(v.minor, 101);
  EXPECT_STREQ(v.date, "24-01-2012");
}

TEST(ExchangeTest, KeyDerivationAndCipherKnownAnswers) {
  platform::crypto::AesKey key = platform::crypto::DeriveKeyFromPassword("secret");
  EXPECT_EQ(Hex(std::string_view(reinterpret_cast<const char*>(key.data()), key.size())),
            "bc91199e2e839eb169c688984e9efdf913b4fb92e6b5885327c942e77f7ac818");
  platform::crypto::AesKey empty = platform::crypto::DeriveKeyFromPassword("");
  EXPECT_EQ(Hex(std::string_view(reinterpret_cast<const char*>(empty.data()), empty.size())),
            "d67c99ba25d88b618d638842271fde098812e8e544bc9da49b808ba2e09f1d1d");
  struct Case {
    std::string plain, cipherHex;
  } cases[] = {
      {"hello world", "e4a84cdc4192e30084cf19db1ebd50d1"},
      {"0123456789abcdef", "76058a024f4102e55694c3b97c3c04f0f8095869d7471345c2142bd768b5984f"},
  };
  for (const Case& c : cases) {
    std::string cipher, plain;
    ASSERT_TRUE(CryptXmlData(false, "secret", c.plain, cipher));
    EXPECT_EQ(Hex(cipher), c.cipherHex);
    ASSERT_TRUE(CryptXmlData(true, "secret", cipher, plain));
    EXPECT_EQ(plain, c.plain);
  }
  std::string out;
  EXPECT_FALSE(CryptXmlData(false, "secret", "", out));
}

TEST(ExchangeTest, EncryptChildAndDecrypt) {
  XmlDocument doc("<r><a x=\"1\"/><b/><c y=\"2\"><d/></c></r>", kLoadText);
  XmlElement* r = doc.GetRoot();
  ASSERT_TRUE(r->EncryptChild(2, "pw"));
  ASSERT_EQ(r->GetChildCount(), 3);
  XmlElement* encrypted = r->GetChild(0);
  EXPECT_EQ(encrypted->GetName(), "c");
  EXPECT_EQ(encrypted->GetContentCount(), 1);
  EXPECT_EQ(encrypted->GetAttributeCount(), 0);
  EXPECT_EQ(r->GetChild(1)->GetName(), "a");
  EXPECT_EQ(r->GetChild(2)->GetName(), "b");

  EXPECT_EQ(encrypted->Decrypt("wrong"), nullptr);
  ASSERT_TRUE(r->DecryptChild(0, "pw"));
  XmlElement* back = r->GetChild(0);
  EXPECT_EQ(back->GetName(), "c");
  EXPECT_EQ(back->FindAttribute("y")->GetValue(), "2");
  EXPECT_EQ(back->GetChild(0)->GetName(), "d");
  EXPECT_FALSE(r->EncryptChild(3, "pw"));

  XmlElement two(nullptr, "t");
  two.AddContent("a", 0);
  two.AddContent("b", 0);
  EXPECT_EQ(two.Decrypt("pw"), nullptr);
}

// A subtree whose text holds "?>" in a comment or a processing instruction comes back whole
// from every path that writes it out and reads it back: swap file, encryption, clipboard.
TEST(ExchangeTest, SubtreesWithQuestionMarkCloseComeBackWhole) {
  const std::string kSubtree = "<c y=\"2\"><!-- a ?> b --><?pi x?><d/><e z=\"3\"/></c>";
  struct Case {
    const char* name;
    // Sends child 0 of r out and back; returns the element that came back.
    std::function<XmlElement*(XmlElement* r)> roundTrip;
  };
  TempDir dir;
  const Case cases[] = {
      {"swap file",
       [&](XmlElement* r) -> XmlElement* {
         std::filesystem::current_path(dir.Path());
         if (!r->SwapOutChild(0) || !r->SwapInChild(0)) return nullptr;
         return r->GetChild(0);
       }},
      {"encryption",
       [](XmlElement* r) -> XmlElement* {
         if (!r->EncryptChild(0, "pw") || !r->DecryptChild(0, "pw")) return nullptr;
         return r->GetChild(0);
       }},
      {"clipboard",
       [](XmlElement* r) -> XmlElement* {
         r->GetChild(0)->CopyToClipboard();
         std::unique_ptr<XmlElement> pasted = ParseXmlText(nullptr);
         if (!pasted) return nullptr;
         XmlElement* raw = pasted.get();
         if (!r->ReplaceChild(0, std::move(pasted))) return nullptr;
         return raw;
       }},
  };
  std::filesystem::path before = std::filesystem::current_path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlDocument original("<r>" + kSubtree + "</r>", kLoadText);
    XmlDocument doc("<r>" + kSubtree + "</r>", kLoadText);
    XmlElement* back = c.roundTrip(doc.GetRoot());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Compare(*original.GetRoot()->GetChild(0)), 0);
    EXPECT_EQ(back->GetChildCount(), 2);
    EXPECT_EQ(back->GetCommentCount(), 2);
  }
  std::filesystem::current_path(before);
}

TEST(ExchangeTest, ClipboardAndParseXmlText) {
  XmlDocument doc("<r a=\"1\"><c/></r>", kLoadText);
  doc.GetRoot()->CopyToClipboard();
  std::unique_ptr<XmlElement> pasted = ParseXmlText(nullptr);
  ASSERT_NE(pasted, nullptr);
  EXPECT_EQ(pasted->Compare(*doc.GetRoot()), 0);
  std::string unterminated = "<a><b>";
  EXPECT_EQ(ParseXmlText(&unterminated), nullptr);
  std::string noElement = "just text";
  std::unique_ptr<XmlElement> root = ParseXmlText(&noElement);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetName(), "root");
  platform::clipboard::Open();
  platform::clipboard::Empty();
  platform::clipboard::Close();
  EXPECT_EQ(ParseXmlText(nullptr), nullptr);
}

TEST(ExchangeTest, RegistryExport) {
  namespace reg = platform::registry;
  reg::Clear();
  XmlDocument doc("<doc v=\"a&amp;b\"><!--c0-->text<x/><![CDATA[cd]]><y><z/></y></doc>", kLoadText);
  WriteXmlElementToRegistry(reg::Root(), doc.GetRoot(), true);
  EXPECT_EQ(reg::OpenKeyCount(), 0);
  reg::Key* docKey = reg::FindSubkey(reg::Root(), "E0doc");
  ASSERT_NE(docKey, nullptr);
  // A content and a CDATA section with the same index share the value name "D0"; the one
  // written later wins.
  ASSERT_EQ(docKey->values.size(), 3u);
  EXPECT_EQ(docKey->values[0].name, "Vv");
  EXPECT_EQ(docKey->values[0].data, std::string("a&amp;b\0", 8));  // the NUL is counted
  EXPECT_EQ(docKey->values[1].name, "C0");
  EXPECT_EQ(docKey->values[2].name, "D0");
  EXPECT_EQ(docKey->values[2].data, std::string("cd\0", 3));
  ASSERT_EQ(docKey->subkeys.size(), 2u);
  EXPECT_EQ(docKey->subkeys[0]->name, "E0x");
  EXPECT_EQ(docKey->subkeys[1]->name, "E1y");
  EXPECT_NE(reg::FindSubkey(docKey->subkeys[1].get(), "E0z"), nullptr);
  reg::Clear();
}

TEST(ExchangeTest, ValuesByPathOnAFile) {
  TempDir dir;
  std::string file = dir.File("v.xml");
  WriteFile(file, "<?xml version=\"1.0\"?><cfg/>");
  EXPECT_EQ(XmlSetValue("a\\b", "k", "v&1", file.c_str(), nullptr), 1);
  std::string saved = ReadFile(file);
  EXPECT_NE(saved.find("<b k=\"v&amp;1\"/>"), std::string::npos);
  EXPECT_EQ(XmlGetValue("a\\b", "k", "dflt", file.c_str(), nullptr), "v&1");
  EXPECT_EQ(XmlGetValue("a\\q", "k", "dflt", file.c_str(), nullptr), "dflt");

  char small[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(XmlGetValue("a\\b", "k", "", small, 3, file.c_str(), nullptr), 3);
  EXPECT_EQ(std::string(small, 4), "xxxx");  // does not fit with its NUL: untouched
  EXPECT_EQ(XmlGetValue("a\\q", "k", "a long default", small, 3, file.c_str(), nullptr), 14);
  EXPECT_EQ(std::string(small, 4), "xxxx");  // never written past the out size

  XmlSetInt("n", "i", -7, file.c_str(), nullptr);
  EXPECT_EQ(XmlGetInt("n", "i", 0, file.c_str(), nullptr), -7);
  EXPECT_EQ(XmlGetInt("n", "missing", 42, file.c_str(), nullptr), 42);
  XmlSetUInt64("n", "u", 18446744073709551615ull, file.c_str(), nullptr);
  EXPECT_EQ(XmlGetUInt64("n", "u", 0, file.c_str(), nullptr), 18446744073709551615ull);
  XmlSetFloat("n", "f", 0.5f, file.c_str(), nullptr);
  EXPECT_EQ(XmlGetFloat("n", "f", 0, file.c_str(), nullptr), 0.5f);
  std::string bytes(100, '\x01');
  XmlSetBinary("n", "bin", bytes.data(), bytes.size(), file.c_str(), nullptr);
  char out[200];
  EXPECT_EQ(XmlGetBinary("n", "bin", "", out, sizeof out, file.c_str(), nullptr), 100u);
  XmlSetValueWide("n", "w", u"\u00e9", file.c_str());
  EXPECT_EQ(XmlGetValue("n", "w", "", file.c_str(), nullptr), "\xC3\xA9");
  char latin[8];
  EXPECT_EQ(XmlGetValueCodePage("n", "w", "", latin, sizeof latin, 28591, file.c_str()), 1);
  EXPECT_EQ(latin[0], '\xE9');

  EXPECT_EQ(XmlRenameElement("a\\b", "c", file.c_str(), nullptr), 1);
  EXPECT_EQ(XmlRenameElement("a\\zz", "c", file.c_str(), nullptr), 0);
  std::vector<std::string> names, values;
  EXPECT_EQ(XmlListAttributes("a\\c", file.c_str(), names, values), 1);
  EXPECT_EQ(values[0], "v&1");
  names.clear();
  EXPECT_EQ(XmlListChildren("", file.c_str(), names), 2);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "n"}));
  EXPECT_EQ(XmlListChildren("nothing", file.c_str(), names), 0);
}

// The 32-bit unsigned and 64-bit signed forms at the ends of their ranges, where a form of
// another width or sign would read or write another number.
TEST(ExchangeTest, UnsignedAndSixtyFourBitValuesByPath) {
  XmlDocument doc("<r/>", kLoadText);
  EXPECT_EQ(XmlSetUInt("n", "u", 4294967295u, nullptr, &doc), 1);
  EXPECT_EQ(XmlGetValue("n", "u", "", nullptr, &doc), "4294967295");
  EXPECT_EQ(XmlGetUInt("n", "u", 0, nullptr, &doc), 4294967295u);
  EXPECT_EQ(XmlGetUInt("n", "missing", 3000000000u, nullptr, &doc), 3000000000u);
  EXPECT_EQ(XmlSetInt64("n", "i", INT64_MIN, nullptr, &doc), 1);
  EXPECT_EQ(XmlGetValue("n", "i", "", nullptr, &doc), "-9223372036854775808");
  EXPECT_EQ(XmlGetInt64("n", "i", 0, nullptr, &doc), INT64_MIN);
  EXPECT_EQ(XmlGetInt64("n", "missing", -5000000000LL, nullptr, &doc), -5000000000LL);
  EXPECT_EQ(XmlSetValue("n", "word", "abc", nullptr, &doc), 1);
  EXPECT_EQ(XmlGetUInt("n", "word", 7, nullptr, &doc), 0u);  // nothing matches: 0
  EXPECT_EQ(XmlGetInt64("n", "word", 7, nullptr, &doc), 0);
}

// The 8-bit code page is UTF-8 here: the text reaches the file as UTF-8, a byte that is no
// UTF-8 as U+FFFD, and no value removes the attribute.
TEST(ExchangeTest, AnsiValueByPathOnAFile) {
  TempDir dir;
  std::string file = dir.File("a.xml");
  WriteFile(file, "<?xml version=\"1.0\"?><cfg/>");
  EXPECT_EQ(XmlSetValueAnsi("n", "k", "caf\xC3\xA9 & co", file.c_str()), 1);
  EXPECT_NE(ReadFile(file).find("<n k=\"caf\xC3\xA9 &amp; co\"/>"), std::string::npos);
  EXPECT_EQ(XmlSetValueAnsi("n", "bad", "a\xFF", file.c_str()), 1);
  EXPECT_EQ(XmlGetValue("n", "bad", "", file.c_str(), nullptr), "a\xEF\xBF\xBD");
  EXPECT_EQ(XmlSetValueAnsi("n", "k", nullptr, file.c_str()), 1);
  EXPECT_EQ(XmlGetValue("n", "k", "gone", file.c_str(), nullptr), "gone");
}

TEST(ExchangeTest, ValuesByPathOnADocumentAreNotSaved) {
  XmlDocument doc("<r/>", kLoadText);
  EXPECT_EQ(XmlSetValue("", "k", "1", nullptr, &doc), 1);
  EXPECT_EQ(doc.GetRoot()->FindAttribute("k")->GetValue(), "1");
  EXPECT_EQ(XmlSetValue("", "k", nullptr, nullptr, &doc), 1);
  EXPECT_EQ(doc.GetRoot()->FindAttribute("k"), nullptr);
}

}  // namespace
