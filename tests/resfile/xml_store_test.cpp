#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file.h"
#include "resfile/res_file.h"
#include "settings/conds_settings.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::string kThreeLines = ReadFile(std::string(TEST_DATA_DIR) + "/store_three_lines.datx");

TEST(XmlStoreTest, DefaultSettingsFileIsThreeLines) {
  TempDir dir;
  std::string path = dir.File("ctlk470.datx");
  {
    CResFile store(path, true, true, false);
    ASSERT_EQ(store.GetError(), 0);
    XmlElement* conds = store.FindResourceElement("Conds", true, true, 0);
    ASSERT_NE(conds, nullptr);
    CONDCHAN records[32];
    for (CONDCHAN& r : records) r = CONDCHAN(5.0);
    EXPECT_EQ(settings::WriteCondsXml(conds, 5.0, records, 32), 0);
  }
  ASSERT_EQ(kThreeLines.size(), 54u);
  EXPECT_EQ(ReadFile(path), kThreeLines);
}

TEST(XmlStoreTest, LoadFindAndRewrite) {
  TempDir dir;
  std::string path = dir.File("s.datx");
  WriteFile(path, "<QORResources><Conds Count=\"3\"/><a b/></QORResources>");
  {
    CResFile store(path, false, false, false);
    ASSERT_EQ(store.GetError(), 0);
    XmlElement* conds = store.FindResourceElement("Conds", false, false, 0);
    ASSERT_NE(conds, nullptr);
    EXPECT_EQ(conds->ReadInt("Count", 0), 3);
    EXPECT_EQ(store.GetError(), 0);
    EXPECT_EQ(store.FindResourceElement("conds", false, false, 0), nullptr);
    EXPECT_EQ(store.GetError(), res::kResNoElement);
  }
  // Rewritten on close, with the standard declaration because the file had none.
  EXPECT_EQ(ReadFile(path),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n"
            "<QORResources>\r\n\t<Conds Count=\"3\"/>\r\n\t<a/>\r\n</QORResources>\r\n");
}

// A store opened on a file's content already read reads it as a store opened on the file
// does: a declared 8-bit encoding converted to UTF-8, UTF-16 without a mark told by its zeros.
TEST(XmlStoreTest, ContentReadsAsTheFileDoes) {
  TempDir dir;
  std::string path = dir.File("s.datx");
  const std::string body = "<QORResources><Conds Units=\"\xB5V \xE9\"/></QORResources>";
  std::string utf16;
  for (char c : std::string("<QORResources><Conds Units=\"mV\"/></QORResources>")) {
    utf16 += c;
    utf16 += '\0';
  }
  struct Case {
    std::string content;
    std::string units;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + body, "\xC2\xB5V \xC3\xA9"},
      {"<?xml version='1.0' encoding='windows-1252'?>" + body, "\xC2\xB5V \xC3\xA9"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><QORResources><Conds Units=\"\xC2\xB5V\"/>"
       "</QORResources>",
       "\xC2\xB5V"},
      {utf16, "mV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.units);
    WriteFile(path, c.content);
    std::string fromFile;
    {
      CResFile store(path, false, false, true);
      ASSERT_EQ(store.GetError(), 0);
      fromFile = store.FindResourceElement("Conds", false, false, 0)->ReadString("Units", "");
    }
    CResFile store(path, c.content);
    ASSERT_EQ(store.GetError(), 0);
    XmlElement* conds = store.FindResourceElement("Conds", false, false, 0);
    ASSERT_NE(conds, nullptr);
    EXPECT_EQ(conds->ReadString("Units", ""), c.units);
    EXPECT_EQ(fromFile, c.units);
  }
}

TEST(XmlStoreTest, ClearVersionsAndNames) {
  TempDir dir;
  std::string path = dir.File("s.datx");
  WriteFile(path,
            "<QORResources><Conds Count=\"3\" x=\"1\"><c id=\"1\"/><!--d--></Conds>"
            "</QORResources>");
  CResFile store(path, false, false, false);
  XmlElement* kept = store.FindResourceElement("Conds", true, false, 5);
  EXPECT_EQ(kept->GetAttributeCount(), 2);
  EXPECT_EQ(kept->FindAttribute("Version"), nullptr);

  XmlElement* cleared = store.FindResourceElement("Conds", true, true, 2);
  ASSERT_EQ(cleared->GetAttributeCount(), 1);
  EXPECT_EQ(cleared->GetAttribute(0)->GetName(), "Version");
  EXPECT_EQ(cleared->GetAttribute(0)->GetValue(), "2");
  EXPECT_EQ(cleared->GetChildCount(), 0);
  EXPECT_EQ(cleared->GetCommentCount(), 0);
  store.FindResourceElement("Conds", true, true, 0);
  EXPECT_EQ(cleared->GetAttributeCount(), 0);

  XmlElement* ab = store.FindResourceElement("a b", true, false, 0);
  ASSERT_NE(ab, nullptr);
  EXPECT_EQ(ab->GetName(), "a");
  EXPECT_EQ(store.FindResourceElement("a b", false, false, 0), nullptr);
  store.SetDeleteOnClose(true);
}

TEST(XmlStoreTest, FailedLoads) {
  struct Case {
    const char* name;
    std::string content;
    int error;
    bool rewritten;
  } cases[] = {
      {"unclosed element", "<QORResources><Conds>", res::kResNotApplicable, false},
      {"no element", "<?xml version=\"1.0\"?>", res::kResNotResourceFile, false},
      {"wrong root", "<Other/>", res::kResNotResourceFile, false},
      {"empty file", "", res::kResNotResourceFile, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.File("s.datx");
    WriteFile(path, c.content);
    {
      CResFile store(path, false, false, false);
      EXPECT_EQ(store.GetError(), c.error) << c.name;
    }
    EXPECT_EQ(ReadFile(path), c.content) << c.name;
  }
}

TEST(XmlStoreTest, TemporaryAndDeleteOnClose) {
  std::string path;
  {
    CResFile temporary(std::string(), false, false, false);
    ASSERT_EQ(temporary.GetError(), 0);
    path = temporary.GetPath();
    EXPECT_NE(path.find("CR-"), std::string::npos);
    temporary.FindResourceElement("R", true, false, 0);
  }
  EXPECT_FALSE(Exists(path));
  TempDir dir;
  std::string file = dir.File("d.datx");
  WriteFile(file, "<QORResources/>");
  {
    CResFile store(file, false, false, false);
    store.SetDeleteOnClose(true);
  }
  EXPECT_FALSE(Exists(file));
  CResFile missing(dir.File("none.datx"), false, false, false);
  EXPECT_EQ(missing.GetError(), res::kResNotApplicable);
}

TEST(XmlStoreTest, ReadOnlyRefusalsAndKinds) {
  TempDir dir;
  std::string path = dir.File("s.datx");
  WriteFile(path, "<QORResources><Conds/></QORResources>");
  CResFile store(path, false, false, true);
  EXPECT_EQ(store.FindResourceElement("Conds", false, true, 0), nullptr);
  EXPECT_EQ(store.GetError(), res::kResReadOnly);
  EXPECT_EQ(store.FindResourceElement("New", true, false, 0), nullptr);
  EXPECT_EQ(store.GetError(), res::kResReadOnly);
  EXPECT_NE(store.FindResourceElement("Conds", false, false, 0), nullptr);
  // Binary operations on an XML store.
  uint32_t number = 0;
  EXPECT_EQ(store.FindFirst(1, number), res::kResBinaryOnly);
  EXPECT_EQ(store.GetDataVersion(1, 0), res::kResNotFound);
  EXPECT_EQ(store.WriteData(1, 0, "x", 1, 1), res::kResNotApplicable);
  EXPECT_EQ(store.DeleteAllExcept(nullptr, 0), res::kResBadOrdinal);
  EXPECT_EQ(store.DeleteAllOfId(1), res::kResBinaryOnly);
  EXPECT_FALSE(store.Exists(1, 0));
  store.SetDeleteOnClose(true);
}

TEST(XmlStoreTest, CopyToReversesOrderAndReplaces) {
  TempDir dir;
  CResFile from(dir.File("a.datx"), true, true, false);
  from.FindResourceElement("One", true, false, 0)->WriteInt("v", 1);
  from.FindResourceElement("Two", true, false, 0)->WriteInt("v", 2);
  CResFile to(dir.File("b.datx"), true, true, false);
  to.FindResourceElement("One", true, false, 0)->WriteInt("v", 0);
  to.FindResourceElement("Keep", true, false, 0);
  EXPECT_EQ(from.CopyTo(to), 0);
  XmlElement* root = to.Document().GetRoot();
  ASSERT_EQ(root->GetChildCount(), 3);
  EXPECT_EQ(root->GetChild(0)->GetName(), "Keep");
  EXPECT_EQ(root->GetChild(1)->GetName(), "Two");
  EXPECT_EQ(root->GetChild(2)->GetName(), "One");
  EXPECT_EQ(root->GetChild(2)->ReadInt("v", -1), 1);
}

// A store copied into itself: each resource is cloned before the one of its name is removed
// (the removal used to destroy the very child about to be cloned), and the store ends with
// the same resources in reverse order, their values whole.
TEST(XmlStoreTest, CopyToItself) {
  TempDir dir;
  CResFile store(dir.File("a.datx"), true, true, false);
  store.FindResourceElement("One", true, false, 0)->WriteString("v", "first resource");
  store.FindResourceElement("Two", true, false, 0)->WriteString("v", "second resource");
  EXPECT_EQ(store.CopyTo(store), 0);
  XmlElement* root = store.Document().GetRoot();
  ASSERT_EQ(root->GetChildCount(), 2);
  EXPECT_EQ(root->GetChild(0)->GetName(), "Two");
  EXPECT_EQ(root->GetChild(1)->GetName(), "One");
  char text[32];
  root->GetChild(1)->ReadString("v", "", text, sizeof text);
  EXPECT_STREQ(text, "first resource");
  root->GetChild(0)->ReadString("v", "", text, sizeof text);
  EXPECT_STREQ(text, "second resource");
}

// A save into a folder and file the user may not write fails, and Close says so. Root may
// write anywhere, so the case runs as an ordinary user (nobody) when the tests run as root.
TEST(XmlStoreTest, ExplicitCloseReportsAFailedSave) {
  TempDir dir;
  chmod(dir.Path().c_str(), 0755);
  testing_support::GiveToOrdinaryUser(dir.Path());
  std::string path = dir.File("s.datx");
  WriteFile(path, kThreeLines);
  testing_support::GiveToOrdinaryUser(path);
  enum Outcome { kAsExpected = 0, kCloseSaved = 1, kSecondCloseDidSomething = 2 };
  int outcome = testing_support::RunAsOrdinaryUser([&] {
    CResFile store(path, true, true, false);
    store.FindResourceElement("Other", true, true, 0);
    chmod(path.c_str(), 0444);
    chmod(dir.Path().c_str(), 0555);
    if (store.Close() != res::kResFileError) return int{kCloseSaved};
    chmod(dir.Path().c_str(), 0755);
    chmod(path.c_str(), 0644);
    return store.Close() == 0 ? int{kAsExpected} : int{kSecondCloseDidSomething};
  });
  EXPECT_EQ(outcome, kAsExpected);
  EXPECT_EQ(ReadFile(path), kThreeLines);
}

TEST(XmlStoreTest, ExplicitCloseReportsAnInjectedWriteFailure) {
  TempDir dir;
  std::string path = dir.File("s.datx");
  WriteFile(path, kThreeLines);
  CResFile store(path, true, true, false);
  store.FindResourceElement("Other", true, true, 0);
  platform::FaultInjector::Arm(platform::FaultPoint::kSync, 1, true, EIO);
  EXPECT_EQ(store.Close(), res::kResFileError);
  platform::FaultInjector::Disarm();
  EXPECT_EQ(ReadFile(path), kThreeLines);
}

}  // namespace
