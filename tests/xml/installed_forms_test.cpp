// Forms that XML files installed on a Debian machine use, each as a file's bytes with the tree
// it must give: document type declarations, quotes in comments, both quote kinds and '>' in
// values, white space after names, processing instructions, 8-bit encodings, UTF-16 without a
// byte-order mark and character references beyond U+FFFF. Each file is loaded, saved and
// loaded again: the saved file must give the same tree, and so must the binary tree form.
#include <gtest/gtest.h>

#include "tests/support/testing_support.h"
#include "tests/support/tree_picture.h"
#include "xml/detail/utf16_sink.h"
#include "xml/xml.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

std::string Utf16(const std::string& utf8, bool bigEndian) {
  std::string out;
  xml_detail::WriteUtf16(out, utf8);
  if (bigEndian) {
    for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
  }
  return out;
}

using testing_support::MarkupPicture;

std::string Picture(const XmlElement* e) {
  return testing_support::TreePicture(e, testing_support::TextForm::kUnescaped);
}

// The items before the root, the root, the items after it.
std::string DocumentPicture(const XmlDocument& doc) {
  std::string s;
  auto header = [&](int position) {
    if (!doc.GetHeader()) return;
    for (const auto& c : doc.GetHeader()->GetComments()) {
      if (c->GetPosition() != position) continue;
      s += position == 0 ? MarkupPicture(*c) + " " : " " + MarkupPicture(*c);
    }
  };
  header(0);
  s += Picture(doc.GetRoot());
  header(1);
  return s;
}

const std::string kDecl = "<?xml version=\"1.0\"?>";

struct Case {
  const char* what;
  std::string bytes;
  std::string tree;
};

const Case kCases[] = {
    // 1. A document type declaration is a header item, kept whole; entities it declares are
    // not interpreted.
    {"DOCTYPE with an internal subset", kDecl + "<!DOCTYPE r [ <!ELEMENT r ANY> ]><r><a/></r>",
     "<!DOCTYPE r [ <!ELEMENT r ANY> ]> r(a)"},
    {"DOCTYPE SYSTEM",
     kDecl + "\n<!DOCTYPE xkbConfigRegistry SYSTEM \"xkb.dtd\">\n<xkbConfigRegistry v=\"1.1\"/>",
     "<!DOCTYPE xkbConfigRegistry SYSTEM \"xkb.dtd\"> xkbConfigRegistry[v=1.1]"},
    {"DOCTYPE PUBLIC",
     kDecl + "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\"><busconfig/>",
     "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\"> busconfig"},
    {"DOCTYPE whose subset holds '>' in quotes, comments and instructions",
     kDecl +
         "<!DOCTYPE r [\n<!ENTITY e \"a>b\">\n<!-- ]> -->\n<?p ]>?>\n<!ATTLIST r x CDATA 'q>'>\n]>"
         "<!-- c --><r>&e;</r>",
     "<!DOCTYPE r [\n<!ENTITY e \"a>b\">\n<!-- ]> -->\n<?p ]>?>\n<!ATTLIST r x CDATA 'q>'>\n]> "
     "# c  r('&e;'@0)"},
    // 2. Quotes count only inside tags.
    {"a double quote in a comment", "<r><!-- say \"hi --><a x=\"1\"/></r>",
     "r(# say \"hi @0 a[x=1])"},
    {"a comment that begins with '>'", "<r><!-->it's \"q\" --><a/></r>", "r(#>it's \"q\" @0 a)"},
    {"quotes in a header comment, CDATA and an instruction",
     kDecl + "<!-- it's \" --><r><![CDATA[ \" ' ]]><?pi \" ?><a/></r>",
     "# it's \"  r(<?pi \" ?>@0 $ \" ' @0 a)"},
    // 3. Both quote kinds delimit values; '>' and '/' inside a value end nothing.
    {"single quotes and '>' in values", "<r a='1' b=\"x>y\"><k/></r>", "r[a=1,b=x>y](k)"},
    {"a hand-edited channel record", "<c id='2' Gain='10' Units=\"m>s\" LFilt='3'/>",
     "c[id=2,Gain=10,Units=m>s,LFilt=3]"},
    {"'/' and '>' inside values of a start tag", "<r a=\"x/y\" b='p/>q'>t</r>",
     "r[a=x/y,b=p/>q]('t'@0)"},
    {"each quote kind inside the other", "<r a='say \"hi\"' b=\"it's\"/>",
     "r[a=say \"hi\",b=it's]"},
    // 4. White space ends a name and may stand around '='.
    {"a line break after the name", "<r\n  b=\"2\">t</r>", "r[b=2]('t'@0)"},
    {"a line break before '/>'", "<r><k\n/><k\t/></r>", "r(k k)"},
    {"an attribute on the next line", "<r\nb=\"2\"/>", "r[b=2]"},
    {"white space around '='", "<r b\t=\r\n\"2\" c = '3'/>", "r[b=2,c=3]"},
    // 5. Processing instructions stay processing instructions, before, inside and after the root.
    {"processing instructions",
     kDecl + "<?xml-stylesheet type=\"text/xsl\" href=\"s.xsl\"?><r><?pi x?><a/></r><?after y?>",
     "<?xml-stylesheet type=\"text/xsl\" href=\"s.xsl\"?> r(<?pi x?>@0 a) <?after y?>"},
    // 6. 8-bit encodings named by the declaration are converted to UTF-8.
    {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\xE9\">caf\xE9</r>",
     "r[a=\xC3\xA9]('caf\xC3\xA9'@0)"},
    {"windows-1252", "<?xml version='1.0' encoding='windows-1252'?><r>\x80 \x93q\x94</r>",
     "r('\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D'@0)"},
    {"KOI8-R", "<?xml version=\"1.0\" encoding=\"koi8-r\"?><r>\xC1</r>", "r('\xD0\xB0'@0)"},
    {"IBM866", "<?xml version=\"1.0\" encoding=\"IBM866\"?><r>\xA0</r>", "r('\xD0\xB0'@0)"},
    // 7. UTF-16 without a byte-order mark, told by the zero bytes beside the '<'.
    {"UTF-16LE without a mark",
     Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><r a=\"\xC3\xA9\">t</r>", false),
     "r[a=\xC3\xA9]('t'@0)"},
    {"UTF-16BE without a mark",
     Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><r a=\"\xC3\xA9\">t</r>", true),
     "r[a=\xC3\xA9]('t'@0)"},
    // 8. Character references beyond U+FFFF; one that names no character stays as written.
    {"references beyond U+FFFF", "<r a=\"&#x1F600;\">&#128512; &#x10FFFF;</r>",
     "r[a=\xF0\x9F\x98\x80]('\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF'@0)"},
    {"references that name no character", "<r>&#x110000; &#0; &#xD800; &#4294967361;</r>",
     "r('&#x110000; &#0; &#xD800; &#4294967361;'@0)"},
};

TEST(InstalledFormsTest, EachFormGivesItsTreeAndSavesBackToIt) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.File("in.xml");
    WriteFile(path, c.bytes);
    XmlDocument doc(path, kLoadFile);
    EXPECT_LE(doc.GetStatus(), 1);
    EXPECT_EQ(DocumentPicture(doc), c.tree);
    const std::string saved = dir.File("saved.xml");
    ASSERT_EQ(doc.Save(saved.c_str(), true, kFileStream), 1);
    XmlDocument again(saved, kLoadFile);
    EXPECT_EQ(again.GetStatus(), 0) << ReadFile(saved);
    EXPECT_EQ(DocumentPicture(again), c.tree) << ReadFile(saved);
    // The binary tree form (and so a swap file) keeps every item as what it is.
    std::vector<unsigned char> tree = doc.SaveBinary();
    XmlDocument fromBinary;
    ASSERT_TRUE(fromBinary.LoadBinary(tree.data(), tree.size()));
    EXPECT_EQ(DocumentPicture(fromBinary), c.tree);
  }
}

// The declaration a file save writes names the encoding of what it writes, and every save
// writes UTF-8 (or UTF-16): bytes that are no text in the encoding declared become U+FFFD, and
// a text in an encoding nobody knows is taken as UTF-8 (what is no UTF-8 in it becomes U+FFFD
// when it is written). Both loads say so in their status.
TEST(InstalledFormsTest, SavedDeclarationNamesTheBytesWritten) {
  TempDir dir;
  const std::string latin = dir.File("latin.xml");
  WriteFile(latin, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9</r>");
  XmlDocument converted(latin, kLoadFile);
  EXPECT_EQ(converted.GetStatus(), kXmlLoaded);
  EXPECT_EQ(converted.GetRepairs(), 0u);
  EXPECT_EQ(converted.GetHeader()->GetDeclaration(),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");  // held as read
  ASSERT_EQ(converted.Save(nullptr, true, kFileStream), 1);
  EXPECT_EQ(ReadFile(latin), std::string(kXmlDefaultDeclaration) + "\r\n<r>\xC3\xA9</r>\r\n");
  // In memory too the text says what it is.
  std::string text;
  XmlDocument again(latin, kLoadFile);
  ASSERT_EQ(again.Save(text, true), 1);
  EXPECT_EQ(text, std::string(kXmlDefaultDeclaration) + "\r\n<r>\xC3\xA9</r>\r\n");

  struct Case {
    const char* what;
    std::string bytes;
    std::string loaded;  // the content's text
    std::string saved;   // the file a save writes
  };
  const Case cases[] = {
      {"tis-620 with a byte it lacks",
       "<?xml version=\"1.0\" encoding=\"tis-620\"?><r>\xA1\xFF</r>", "\xE0\xB8\x81\xEF\xBF\xBD",
       "<r>\xE0\xB8\x81\xEF\xBF\xBD</r>"},
      {"US-ASCII with a byte from 0x80",
       "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><r>a\xE9z</r>", "a\xEF\xBF\xBDz",
       "<r>a\xEF\xBF\xBDz</r>"},
      {"an encoding nobody knows", "<?xml version=\"1.0\" encoding=\"x-no-such-code\"?><r>\xE9</r>",
       "\xE9", "<r>\xEF\xBF\xBD</r>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.File("in.xml");
    WriteFile(path, c.bytes);
    XmlDocument doc(path, kLoadFile);
    EXPECT_EQ(doc.GetStatus(), kXmlRepaired);
    EXPECT_NE(doc.GetRepairs() & kXmlRepairedBytes, 0u);
    ASSERT_NE(doc.GetRoot(), nullptr);
    EXPECT_EQ(doc.GetRoot()->GetContents()[0]->GetText(), c.loaded);
    ASSERT_EQ(doc.Save(nullptr, true, kFileStream), 1);
    EXPECT_EQ(ReadFile(path), std::string(kXmlDefaultDeclaration) + "\r\n" + c.saved + "\r\n");
    // UTF-16 and in memory: the same text, declared as what it is.
    const std::string wide = dir.File("wide.xml");
    ASSERT_EQ(doc.Save(wide.c_str(), true, kFileStreamUtf16), 1);
    XmlDocument fromWide(wide, kLoadFile);
    EXPECT_EQ(fromWide.GetRoot()->GetContents()[0]->GetText(),
              XmlDocument(path, kLoadFile).GetRoot()->GetContents()[0]->GetText());
    std::string memory;
    ASSERT_EQ(doc.Save(memory, true), 1);
    EXPECT_EQ(memory, std::string(kXmlDefaultDeclaration) + "\r\n" + c.saved + "\r\n");
  }

  // A document type may bring declarations from outside the file: the saved file does not
  // claim to stand alone (a reader would refuse its references to entities declared there).
  const std::string typed = dir.File("typed.xml");
  WriteFile(typed, "<?xml version=\"1.0\"?><!DOCTYPE doc SYSTEM \"d.dtd\"><doc>&foo;</doc>");
  XmlDocument withType(typed, kLoadFile);
  ASSERT_EQ(withType.Save(nullptr, true, kFileStream), 1);
  EXPECT_EQ(ReadFile(typed),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\r\n"
            "<!DOCTYPE doc SYSTEM \"d.dtd\">\r\n<doc>&foo;</doc>\r\n");
}

// A file whose encoding cannot be told (a NUL inside it) is damaged, never empty: a save
// without a target leaves it as it is.
TEST(InstalledFormsTest, UntoldEncodingIsDamagedNotEmpty) {
  const std::string cases[] = {
      std::string("<\0\0\0r\0\0\0/\0\0\0>\0\0\0", 16),  // UTF-32LE
      std::string("<r>a\0b</r>", 10),
      std::string("\0\0\0<\0\0\0r", 8),
  };
  for (const std::string& bytes : cases) {
    TempDir dir;
    const std::string path = dir.File("f.xml");
    WriteFile(path, bytes);
    XmlDocument doc(path, kLoadFile);
    EXPECT_GE(doc.GetStatus(), 1);
    EXPECT_FALSE(doc.HasFileName());
    EXPECT_EQ(doc.Save(nullptr, true, kFileStream), 0);
    doc.SetAutoSave(true);
    doc.Close();
    EXPECT_EQ(ReadFile(path), bytes);
  }
}

// A load that ends with an unclosed element: a save without a target, or Close with
// auto-save, leaves the file as it was; the load tells where the element starts.
TEST(InstalledFormsTest, FailedLoadNeverReplacesTheFile) {
  TempDir dir;
  const std::string path = dir.File("f.xml");
  const std::string bytes = "<?xml version=\"1.0\"?>\n<r>\n  <a x=\"\xC3\xA9\"><b>\n</r>\n";
  WriteFile(path, bytes);
  {
    XmlDocument doc(path, kLoadFile);
    EXPECT_EQ(doc.GetStatus(), kXmlUnclosed);
    EXPECT_EQ(doc.Save(nullptr, true, kFileStream), 0);
    EXPECT_EQ(doc.Save(nullptr, true, kFileStreamUtf16), 0);
    EXPECT_EQ(doc.GetLoadProblem().line, 2);
    EXPECT_EQ(doc.GetLoadProblem().column, 1);
    EXPECT_EQ(doc.GetLoadProblem().name, "r");
    doc.SetAutoSave(true);
  }  // destroyed with auto-save on
  EXPECT_EQ(ReadFile(path), bytes);

  // Columns count characters; the element is the first one whose end is missing.
  WriteFile(path, "<?xml?><r>\xC3\xA9<a><b/></r>");
  XmlDocument inner(path, kLoadFile);
  EXPECT_EQ(inner.GetStatus(), kXmlUnclosed);
  EXPECT_EQ(inner.GetLoadProblem().line, 1);
  EXPECT_EQ(inner.GetLoadProblem().column, 8);
  EXPECT_EQ(inner.GetLoadProblem().name, "r");

  XmlDocument fine(path, kLoadFile);
  fine.Load("<?xml?><r/>", kLoadText);
  EXPECT_EQ(fine.GetLoadProblem().line, 0);
}

}  // namespace
