#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/file.h"
#include "platform/utf.h"
#include "tests/support/test_support.h"
#include "xml/xml.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::string kBom = "\xEF\xBB\xBF";

std::string Utf16Le(const std::string& utf8) {
  std::string out;
  WriteUtf16(out, utf8);
  return out;
}

TEST(FileIoTest, LoadRepairsAndStatuses) {
  struct Case {
    std::string text;
    int status;
    std::string declaration;
    std::string rootName;
  } cases[] = {
      {"", 0, kXmlDefaultDeclaration, "root"},
      {"<r/>", 1, kBom + kXmlDefaultDeclaration, "r"},
      {"<?xml version=\"1.0\"?>\n<r/>", 0, "<?xml version=\"1.0\"?>", "r"},
      {"<?xml version=\"1.0\"?>no element", 1, "<?xml version=\"1.0\"?>", "root"},
      {"<r/><?pi x?>", 1, "<r/><?pi x?>", "root"},  // the first "?>" ends the declaration
      {"<?xml?><a><b></a>", 2, "<?xml?>", ""},
  };
  for (const Case& c : cases) {
    XmlDocument doc(c.text, kLoadText);
    EXPECT_EQ(doc.GetStatus(), c.status) << c.text;
    ASSERT_NE(doc.GetHeader(), nullptr);
    EXPECT_EQ(doc.GetHeader()->GetDeclaration(), c.declaration) << c.text;
    if (c.rootName.empty()) {
      EXPECT_EQ(doc.GetRoot(), nullptr) << c.text;
    } else {
      ASSERT_NE(doc.GetRoot(), nullptr) << c.text;
      EXPECT_EQ(doc.GetRoot()->GetName(), c.rootName) << c.text;
    }
  }
}

TEST(FileIoTest, FileNamesKeptAndForgotten) {
  TempDir dir;
  std::string plain = dir.File("plain.xml");
  WriteFile(plain, "<r/>");
  XmlDocument doc(plain, kLoadFile);
  EXPECT_EQ(doc.GetStatus(), 1);
  EXPECT_FALSE(doc.HasFileName());
  EXPECT_EQ(doc.Save(nullptr, true, kFileStream), 0);

  std::string missing = dir.File("missing.xml");
  XmlDocument fresh(missing, kLoadFile);
  EXPECT_EQ(fresh.GetStatus(), 0);
  EXPECT_TRUE(fresh.HasFileName());
  EXPECT_EQ(fresh.Save(nullptr, true, kFileStream), 1);
  EXPECT_EQ(ReadFile(missing), std::string(kXmlDefaultDeclaration) + "\r\n<root/>\r\n");
  EXPECT_EQ(fresh.Save(nullptr, true, kRegistryTree), 0);
}

TEST(FileIoTest, Utf16RoundTripAndMarks) {
  TempDir dir;
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r a=\"\xC3\xA9\">t\xE2\x98\xBA</r>";
  std::string utf16 = dir.File("in16.xml");
  WriteFile(utf16, "\xFF\xFE" + Utf16Le(body));
  XmlDocument doc(utf16, kLoadFile);
  EXPECT_EQ(doc.GetStatus(), 0);
  EXPECT_EQ(doc.GetHeader()->GetDeclaration().substr(0, 3), kBom);
  EXPECT_EQ(doc.GetRoot()->FindAttribute("a")->GetValue(), "\xC3\xA9");

  std::string out8 = dir.File("out8.xml");
  ASSERT_EQ(doc.Save(out8.c_str(), true, kFileStream), 1);
  std::string want8 =
      std::string(kXmlDefaultDeclaration) + "\r\n<r a=\"\xC3\xA9\">\r\n\tt\xE2\x98\xBA\r\n</r>\r\n";
  EXPECT_EQ(ReadFile(out8), want8);

  std::string out16 = dir.File("out16.xml");
  ASSERT_EQ(doc.Save(out16.c_str(), true, kFileStreamUtf16), 1);
  std::string bytes = ReadFile(out16);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  XmlDocument again(out16, kLoadFile);
  EXPECT_EQ(again.GetRoot()->Compare(*doc.GetRoot()), 0);
  EXPECT_NE(again.GetHeader()->GetDeclaration().find("UTF-16"), std::string::npos);

  // A UTF-8 mark stays in memory output and is dropped by a file save.
  XmlDocument marked(kBom + "<?xml?><r/>", kLoadText);
  std::string text;
  marked.Save(text, true);
  EXPECT_EQ(text.substr(0, 3), kBom);
  std::string out = dir.File("nomark.xml");
  marked.Save(out.c_str(), true, kFileStream);
  EXPECT_EQ(ReadFile(out).substr(0, 5), "<?xml");
}

TEST(FileIoTest, SaveReplacesAtomicallyAndKeepsOldFileOnFailure) {
  TempDir dir;
  std::string path = dir.File("s.xml");
  WriteFile(path, std::string(5000, 'x'));
  chmod(path.c_str(), 0640);
  XmlDocument doc("<?xml?><r/>", kLoadText);
  ASSERT_EQ(doc.Save(path.c_str(), true, kFileStream), 1);
  EXPECT_EQ(ReadFile(path), std::string(kXmlDefaultDeclaration) + "\r\n<r/>\r\n");
  struct stat st;
  stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A symbolic link stays a link; its target is replaced.
  std::string link = dir.File("link.xml");
  ASSERT_EQ(symlink("s.xml", link.c_str()), 0);
  XmlDocument other("<?xml?><q/>", kLoadText);
  ASSERT_EQ(other.Save(link.c_str(), true, kFileStream), 1);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_NE(ReadFile(path).find("<q/>"), std::string::npos);

  // A read-only folder: 0 and the old file untouched, no temporary left.
  if (geteuid() != 0) {
    chmod(dir.Path().c_str(), 0500);
    EXPECT_EQ(doc.Save(path.c_str(), true, kFileStream), 0);
    chmod(dir.Path().c_str(), 0700);
    EXPECT_NE(ReadFile(path).find("<q/>"), std::string::npos);
  }
  // A failing write, injected.
  platform::FaultInjector::Arm(platform::FaultPoint::kWrite, 1, true, ENOSPC);
  EXPECT_EQ(doc.Save(path.c_str(), true, kFileStream), 0);
  platform::FaultInjector::Disarm();
  EXPECT_NE(ReadFile(path).find("<q/>"), std::string::npos);
  size_t files = 0;
  for (auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 2u);
}

}  // namespace
