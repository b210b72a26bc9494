#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "platform/file.h"
#include "platform/utf.h"
#include "tests/support/testing_support.h"
#include "xml/detail/utf16_sink.h"
#include "xml/xml.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::string kBom = "\xEF\xBB\xBF";

std::string Utf16Le(const std::string& utf8) {
  std::string out;
  xml_detail::WriteUtf16(out, utf8);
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
      // A declaration is only where the text begins with "<?": a later "?>" is the body's.
      {"<r/><?pi x?>", 1, kBom + kXmlDefaultDeclaration, "r"},
      {"<r><!-- a ?> b --></r>", 1, kBom + kXmlDefaultDeclaration, "r"},
      {"<r><![CDATA[ ?> ]]></r>", 1, kBom + kXmlDefaultDeclaration, "r"},
      {kBom + " \r\n<?xml?><r/>", 0, kBom + " \r\n<?xml?>", "r"},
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

// A "?>" inside the body belongs to the body: a text without a declaration gives the same
// tree as the same text behind a declaration.
TEST(FileIoTest, QuestionMarkCloseInsideTheBodyIsKept) {
  const std::string body = "<r><!-- a ?> b --><![CDATA[ c ?> d ]]><?pi x?><e/></r>";
  XmlDocument bare(body, kLoadText);
  XmlDocument declared("<?xml?>" + body, kLoadText);
  ASSERT_NE(bare.GetRoot(), nullptr);
  ASSERT_NE(declared.GetRoot(), nullptr);
  EXPECT_EQ(bare.GetRoot()->Compare(*declared.GetRoot()), 0);
  EXPECT_EQ(bare.GetRoot()->GetChildCount(), 1);
  std::string text;
  bare.Save(text, true);
  EXPECT_NE(text.find("<!-- a ?> b -->"), std::string::npos) << text;
  EXPECT_NE(text.find("<![CDATA[ c ?> d ]]>"), std::string::npos) << text;
}

// Files of bytes that decode to no text, UTF-16 in both byte orders.
TEST(FileIoTest, FileEncodingsAndTextlessFiles) {
  struct Case {
    const char* name;
    std::string bytes;
    int status;
    std::string rootName;
    bool keepsFileName;  // a later save without a target would write this file
  };
  const std::string body = "<?xml version=\"1.0\"?><r a=\"\xC3\xA9\"/>";
  std::string bigEndian;
  for (size_t i = 0; i < Utf16Le(body).size(); i += 2) {
    bigEndian += Utf16Le(body)[i + 1];
    bigEndian += Utf16Le(body)[i];
  }
  const Case cases[] = {
      {"UTF-16LE", "\xFF\xFE" + Utf16Le(body), 0, "r", true},
      {"UTF-16BE", "\xFE\xFF" + bigEndian, 0, "r", true},
      {"empty file", "", 0, "root", true},
      {"NUL first", std::string("\0<r/>", 5), 1, "root", false},
      {"UTF-16 mark then a zero unit", std::string("\xFF\xFE\0\0<\0", 6), 1, "root", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.File("f.xml");
    WriteFile(path, c.bytes);
    XmlDocument doc(path, kLoadFile);
    EXPECT_EQ(doc.GetStatus(), c.status);
    ASSERT_NE(doc.GetRoot(), nullptr);
    EXPECT_EQ(doc.GetRoot()->GetName(), c.rootName);
    if (c.rootName == "r") {
      EXPECT_EQ(doc.GetRoot()->FindAttribute("a")->GetValue(), "\xC3\xA9");
    }
    EXPECT_EQ(doc.HasFileName(), c.keepsFileName);
    if (!c.keepsFileName) {
      EXPECT_EQ(doc.Save(nullptr, true, kFileStream), 0);
      EXPECT_EQ(ReadFile(path), c.bytes);
    }
  }
}

// A transform that turns every byte around, so that nothing readable reaches the file.
class Inverting : public XmlTransform {
 public:
  std::string Encode(std::string_view text) override { return Invert(text); }
  std::string Decode(std::string_view bytes) override { return Invert(bytes); }

 private:
  static std::string Invert(std::string_view in) {
    std::string out(in);
    for (char& c : out) c = static_cast<char>(~c);
    return out;
  }
};

// Every save kind with and without a transform, with and without a root: what is saved loads
// back as the same document, and a document without a root keeps its header.
TEST(FileIoTest, SavedDocumentsLoadBack) {
  Inverting inverting;
  struct Case {
    const char* name;
    std::string text;
    XmlOutputKind kind;
    XmlTransform* transform;
  } cases[] = {
      {"UTF-8", "<?xml?><r a=\"\xC3\xA9\"/>", kFileStream, nullptr},
      {"UTF-16", "<?xml?><r a=\"\xC3\xA9\"/>", kFileStreamUtf16, nullptr},
      {"UTF-8 through a transform", "<?xml?><r a=\"\xC3\xA9\"/>", kFileStream, &inverting},
      {"UTF-16 through a transform", "<?xml?><r a=\"\xC3\xA9\"/>", kFileStreamUtf16, &inverting},
      {"no root", "<?xml?><!-- only a comment --><r/>", kFileStream, nullptr},
      {"no root, UTF-16", "<?xml?><!-- only a comment --><r/>", kFileStreamUtf16, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.File("f.xml");
    XmlDocument doc(c.text, kLoadText);
    bool noRoot = std::string(c.name).find("no root") != std::string::npos;
    if (noRoot) doc.SetRoot(nullptr);
    ASSERT_EQ(doc.Save(path.c_str(), true, c.kind, c.transform), 1);
    std::string bytes = ReadFile(path);
    ASSERT_FALSE(bytes.empty());
    if (c.transform) {
      EXPECT_EQ(bytes.find("xml"), std::string::npos);
    }
    XmlDocument back;
    back.Load(path, kLoadFile, c.transform);
    if (noRoot) {
      std::string text;
      back.Save(text, true);
      EXPECT_NE(text.find("only a comment"), std::string::npos) << text;
    } else {
      ASSERT_NE(back.GetRoot(), nullptr);
      EXPECT_EQ(back.GetRoot()->Compare(*doc.GetRoot()), 0);
    }
  }
}

// A save into a text appends, with a transform as without one and with a root as without:
// what the text held before stays in front.
TEST(FileIoTest, SaveToTextAppends) {
  Inverting inverting;
  struct Case {
    const char* name;
    bool root;
    XmlTransform* transform;
  } cases[] = {
      {"root", true, nullptr},
      {"root, transform", true, &inverting},
      {"no root", false, nullptr},
      {"no root, transform", false, &inverting},
  };
  const std::string kBefore = "text that was there first, and longer than what is saved";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlDocument doc("<?xml?><r a=\"1\"/>", kLoadText);
    if (!c.root) doc.SetRoot(nullptr);
    std::string alone;
    ASSERT_EQ(doc.Save(alone, true, c.transform), 1);
    ASSERT_FALSE(alone.empty());
    std::string text = kBefore;
    ASSERT_EQ(doc.Save(text, true, c.transform), 1);
    EXPECT_EQ(text, kBefore + alone);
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
      std::string(kXmlDefaultDeclaration) + "\r\n<r a=\"\xC3\xA9\">t\xE2\x98\xBA</r>\r\n";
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
  EXPECT_EQ(symlink("s.xml", link.c_str()), 0);
  XmlDocument other("<?xml?><q/>", kLoadText);
  ASSERT_EQ(other.Save(link.c_str(), true, kFileStream), 1);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_NE(ReadFile(path).find("<q/>"), std::string::npos);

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

// What a save does to what its target really is: whose file, which kind, through which links.
// Each case saves "<new/>" as the ordinary user (or as this process) and checks the files.
TEST(FileIoTest, SaveRespectsWhatTheTargetIs) {
  const std::string kOld = "<?xml?><old/>";
  struct Case {
    const char* name;
    bool asOrdinaryUser;
    // Makes the files in folder and returns the name to save to.
    std::function<std::string(const std::string& folder)> setUp;
    int want;
    // Checks the files afterwards.
    std::function<void(const std::string& folder)> check;
  };
  auto holdsNew = [](const std::string& path) {
    return ReadFile(path).find("<new/>") != std::string::npos;
  };
  const Case cases[] = {
      {"a read-only file is refused and kept", true,
       [&](const std::string& f) {
         WriteFile(f + "ro.xml", kOld);
         testing_support::GiveToOrdinaryUser(f + "ro.xml");
         chmod((f + "ro.xml").c_str(), 0444);
         return f + "ro.xml";
       },
       0,
       [&](const std::string& f) {
         EXPECT_EQ(ReadFile(f + "ro.xml"), kOld);
         struct stat st;
         ASSERT_EQ(stat((f + "ro.xml").c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 07777, 0444u);
       }},
      {"a writable file in a read-only folder is written in place", true,
       [&](const std::string& f) {
         std::filesystem::create_directory(f + "ro");
         WriteFile(f + "ro/w.xml", kOld);
         testing_support::GiveToOrdinaryUser(f + "ro/w.xml");
         chmod((f + "ro").c_str(), 0555);
         return f + "ro/w.xml";
       },
       1,
       [&](const std::string& f) {
         EXPECT_TRUE(holdsNew(f + "ro/w.xml"));
         EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f + "ro"),
                                 std::filesystem::directory_iterator()),
                   1);
       }},
      {"a chain of links replaces the file at its end", false,
       [&](const std::string& f) {
         WriteFile(f + "real.xml", kOld);
         EXPECT_EQ(symlink("link2", (f + "link1").c_str()), 0);
         EXPECT_EQ(symlink((f + "real.xml").c_str(), (f + "link2").c_str()), 0);
         return f + "link1";
       },
       1,
       [&](const std::string& f) {
         EXPECT_TRUE(std::filesystem::is_symlink(f + "link1"));
         EXPECT_TRUE(std::filesystem::is_symlink(f + "link2"));
         EXPECT_TRUE(holdsNew(f + "real.xml"));
       }},
      {"a loop of links is refused", false,
       [&](const std::string& f) {
         EXPECT_EQ(symlink("b", (f + "a").c_str()), 0);
         EXPECT_EQ(symlink("a", (f + "b").c_str()), 0);
         return f + "a";
       },
       0, [&](const std::string& f) { EXPECT_TRUE(std::filesystem::is_symlink(f + "a")); }},
      {"a folder is refused", false,
       [&](const std::string& f) {
         std::filesystem::create_directory(f + "d.xml");
         return f + "d.xml";
       },
       0, [&](const std::string& f) { EXPECT_TRUE(std::filesystem::is_directory(f + "d.xml")); }},
      {"a device node is written through, never replaced", false,
       [&](const std::string& f) {
         EXPECT_EQ(symlink("/dev/null", (f + "null.xml").c_str()), 0);
         return f + "null.xml";
       },
       1,
       [&](const std::string&) {
         struct stat st;
         ASSERT_EQ(stat("/dev/null", &st), 0);
         EXPECT_TRUE(S_ISCHR(st.st_mode));
       }},
      {"another user's link in a shared sticky folder is refused", false,
       [&](const std::string& f) {
         std::filesystem::create_directory(f + "shared");
         chmod((f + "shared").c_str(), 01777);
         WriteFile(f + "victim.txt", "notes");
         std::string link = f + "shared/planted.xml";
         EXPECT_EQ(symlink((f + "victim.txt").c_str(), link.c_str()), 0);
         testing_support::GiveToOrdinaryUser(link);
         return link;
       },
       geteuid() == 0 ? 0 : 1,  // only root can make a link that is not its own
       [&](const std::string& f) {
         if (geteuid() == 0) {
           EXPECT_EQ(ReadFile(f + "victim.txt"), "notes");
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    chmod(dir.Path().c_str(), 0755);
    std::string target = c.setUp(dir.Folder());
    auto save = [&] {
      XmlDocument doc("<?xml?><new/>", kLoadText);
      return doc.Save(target.c_str(), true, kFileStream);
    };
    int got = c.asOrdinaryUser ? testing_support::RunAsOrdinaryUser(save) : save();
    EXPECT_EQ(got, c.want);
    c.check(dir.Folder());
  }
}

// A FIFO is written through: the reader at its other end gets the document.
TEST(FileIoTest, SaveWritesThroughAFifo) {
  TempDir dir;
  std::string fifo = dir.File("out.xml");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = ReadFile(fifo); });
  XmlDocument doc("<?xml?><new/>", kLoadText);
  EXPECT_EQ(doc.Save(fifo.c_str(), true, kFileStream), 1);
  reader.join();
  EXPECT_NE(received.find("<new/>"), std::string::npos);
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A save killed half-way leaves its temporary file; the next save of the same file removes
// it, but never one that a running save holds or that belongs to someone else's name.
TEST(FileIoTest, SaveRemovesTemporaryFilesOfKilledSaves) {
  TempDir dir;
  std::string path = dir.File("s.xml");
  WriteFile(dir.File(".s.xml.tmp-abc123"), "left by a killed save");
  WriteFile(dir.File(".s.xml.tmp-held00"), "a save still running");
  WriteFile(dir.File(".other.xml.tmp-abc123"), "another file's");
  int held = open(dir.File(".s.xml.tmp-held00").c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  XmlDocument doc("<?xml?><new/>", kLoadText);
  ASSERT_EQ(doc.Save(path.c_str(), true, kFileStream), 1);
  close(held);
  EXPECT_FALSE(testing_support::Exists(dir.File(".s.xml.tmp-abc123")));
  EXPECT_TRUE(testing_support::Exists(dir.File(".s.xml.tmp-held00")));
  EXPECT_TRUE(testing_support::Exists(dir.File(".other.xml.tmp-abc123")));
}

}  // namespace
