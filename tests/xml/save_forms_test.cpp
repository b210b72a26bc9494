// What a save writes: the document order of the items of every gap (through load, save, clone,
// the binary tree form, swap files and edits), text written as one run so that a reader that
// keeps white space reads what was there, xml:space="preserve", a save that is always XML
// (read back by libxml2 without recovery), and documents of element-only content written as
// they always were.

#include <gtest/gtest.h>
#include <filesystem>
#include <random>
#include <vector>

#include "tests/support/testing_support.h"
#include "tests/xml/guarded_page.h"
#include "tests/xml/libxml2_accepts.h"
#include "xml/detail/well_formed.h"
#include "xml/writer.h"
#include "xml/xml.h"

namespace {

using testing_support::TempDir;

constexpr std::string_view kDecl = "<?xml version=\"1.0\"?>";

// The body of a kind 1 save of a text loaded under kDecl: what follows the declaration line.
std::string SavedBody(XmlDocument& doc) {
  std::string text;
  EXPECT_EQ(doc.Save(text, true), 1);
  const std::string head = std::string(kDecl) + "\r\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  return text.size() >= head.size() ? text.substr(head.size()) : text;
}

std::string Body(XmlElement* e) {
  std::string out;
  WriteXmlElement(out, e, 0, true, true, kMemoryText);
  return out;
}

// The items of e in document order, with the children between them: "t:a c:x d:b <child> ...".
std::string ItemOrder(const XmlElement& e) {
  std::string s;
  int32_t child = 0;
  auto put = [&s](std::string piece) {
    if (!s.empty()) s += ' ';
    s += piece;
  };
  for (XmlItemWalk walk(e); !walk.Done(); walk.Next()) {
    for (; child < walk.Position() && child < e.GetChildCount(); ++child) {
      put("<" + e.GetChild(child)->GetName() + ">");
    }
    switch (walk.Kind()) {
      case XmlItemKind::kContent:
        put("t:" + walk.Content().GetText());
        break;
      case XmlItemKind::kComment:
        put("c:" + std::string(walk.Comment().GetText()));
        break;
      case XmlItemKind::kCData:
        put("d:" + std::string(walk.CData().GetText()));
        break;
      default:
        break;
    }
  }
  for (; child < e.GetChildCount(); ++child) put("<" + e.GetChild(child)->GetName() + ">");
  return s;
}

// Each text, loaded, keeps the order of its items in every form the library writes and reads.
TEST(SaveFormsTest, DocumentOrderInEveryGapThroughEveryForm) {
  struct Case {
    const char* body;   // loaded and, as written, saved
    const char* order;  // ItemOrder of the root
  };
  const Case cases[] = {
      {"<p>a<![CDATA[b]]>c</p>", "t:a d:b t:c"},
      {"<p>a<!--x-->b<?pi d?>c</p>", "t:a c:x t:b c:<?pi d?> t:c"},
      {"<script>//<![CDATA[\nf(1);\n//]]></script>", "t:// d:\nf(1);\n//"},
      {"<r><![CDATA[d0]]>t0<!--c0--><a/>t1<?p q?><![CDATA[d1]]><b/><!--c2-->t2</r>",
       "d:d0 t:t0 c:c0 <a> t:t1 c:<?p q?> d:d1 <b> c:c2 t:t2"},
      {"<r><!--one--><a/><![CDATA[x]]><!--two--></r>", "c:one <a> d:x c:two"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    XmlDocument doc(std::string(kDecl) + c.body, kLoadText);
    ASSERT_NE(doc.GetRoot(), nullptr);
    EXPECT_EQ(ItemOrder(*doc.GetRoot()), c.order);
    const std::string saved = SavedBody(doc);
    EXPECT_EQ(saved, std::string(c.body) + "\r\n");
    EXPECT_TRUE(Libxml2Accepts(std::string(kDecl) + "\r\n" + saved));

    XmlDocument again(std::string(kDecl) + saved, kLoadText);
    EXPECT_EQ(ItemOrder(*again.GetRoot()), c.order) << "saved and loaded";
    std::unique_ptr<XmlElement> copy = doc.GetRoot()->Clone();
    EXPECT_EQ(ItemOrder(*copy), c.order) << "clone";
    EXPECT_EQ(copy->Compare(*doc.GetRoot()), 0);
    EXPECT_EQ(Body(copy.get()), std::string(c.body) + "\r\n");

    std::vector<unsigned char> tree = doc.SaveBinary();
    XmlDocument fromBinary;
    ASSERT_TRUE(fromBinary.LoadBinary(tree.data(), tree.size()));
    EXPECT_EQ(ItemOrder(*fromBinary.GetRoot()), c.order) << "binary tree form";

    // Through a swap file: the subtree as the only child of a holder.
    std::filesystem::current_path(dir.Path());
    XmlElement holder(nullptr, "h");
    holder.AddChild(doc.GetRoot()->Clone());
    ASSERT_TRUE(holder.SwapOutChild(0));
    ASSERT_TRUE(holder.SwapInChild(0));
    EXPECT_EQ(ItemOrder(*holder.GetChild(0)), c.order) << "swap file";
  }
}

// Two elements whose texts differ only in their order are not equal.
TEST(SaveFormsTest, CompareSeesTheOrder) {
  XmlDocument a(std::string(kDecl) + "<p>a<!--x--><b/></p>", kLoadText);
  XmlDocument b(std::string(kDecl) + "<p><!--x-->a<b/></p>", kLoadText);
  XmlDocument c(std::string(kDecl) + "<p><!--x--><b/>a</p>", kLoadText);
  EXPECT_EQ(a.GetRoot()->Compare(*a.GetRoot()), 0);
  EXPECT_EQ(a.GetRoot()->Compare(*b.GetRoot()), 1);
  EXPECT_EQ(b.GetRoot()->Compare(*c.GetRoot()), 1);
}

// The binary tree form writes its item chunks in document order, each in its old layout: a
// reader that files each kind in its own list reads the same lists.
TEST(SaveFormsTest, BinaryFormItemChunksInDocumentOrder) {
  XmlDocument doc(std::string(kDecl) + "<p>a<!--x-->b<![CDATA[y]]>c</p>", kLoadText);
  std::vector<unsigned char> tree = doc.SaveBinary();
  // The chunk types after the root's name, read from the heads (type at offset 4, payload
  // length at offset 12).
  auto u32 = [&tree](size_t at) {
    return static_cast<uint32_t>(tree[at]) | static_cast<uint32_t>(tree[at + 1]) << 8 |
           static_cast<uint32_t>(tree[at + 2]) << 16 | static_cast<uint32_t>(tree[at + 3]) << 24;
  };
  size_t at = 16;              // the document chunk's payload
  at += 16 + u32(at + 12);     // past the header chunk
  ASSERT_EQ(u32(at + 4), 2u);  // the root's element chunk
  const size_t end = at + 16 + u32(at + 12);
  at += 16;
  at += 4 + u32(at);  // its name
  std::vector<uint32_t> types;
  while (at < end) {
    types.push_back(u32(at + 4));
    at += 16 + u32(at + 12);
  }
  EXPECT_EQ(types, (std::vector<uint32_t>{6, 4, 6, 5, 6}));  // content, comment, ..., CDATA
}

// Items added by a call go to the end of the gap they name; removing and clearing keep the
// order of what stays.
TEST(SaveFormsTest, EditsKeepTheOrder) {
  XmlDocument doc(std::string(kDecl) + "<p>a<!--x-->b<c/>d</p>", kLoadText);
  XmlElement& p = *doc.GetRoot();
  ASSERT_EQ(ItemOrder(p), "t:a c:x t:b <c> t:d");
  struct Step {
    const char* what;
    std::function<void()> edit;
    const char* order;
  };
  const Step steps[] = {
      {"comment at gap 0", [&] { p.AddComment("y", 0); }, "t:a c:x t:b c:y <c> t:d"},
      {"CDATA at gap 0", [&] { p.AddCData("z", 0); }, "t:a c:x t:b c:y d:z <c> t:d"},
      {"content at gap 0", [&] { p.AddContent("e", 0); }, "t:a c:x t:b c:y d:z t:e <c> t:d"},
      {"comment at gap 1", [&] { p.AddComment("w", 1); }, "t:a c:x t:b c:y d:z t:e <c> t:d c:w"},
      {"first content removed", [&] { p.RemoveContent(0); }, "c:x t:b c:y d:z t:e <c> t:d c:w"},
      {"first comment removed", [&] { p.RemoveComment(0); }, "t:b c:y d:z t:e <c> t:d c:w"},
      {"contents cleared", [&] { p.ClearContents(); }, "c:y d:z <c> c:w"},
      {"content at gap 0 again", [&] { p.AddContent("f", 0); }, "c:y d:z t:f <c> c:w"},
      {"CDATA removed", [&] { p.RemoveCData(0); }, "c:y t:f <c> c:w"},
      {"a child inserted first",
       [&] { p.InsertChild(0, std::make_unique<XmlElement>(nullptr, "n")); },
       "c:y t:f <n> <c> c:w"},
      // What followed c still does; the moved child goes last.
      {"a child moved last", [&] { p.MoveChild(0, 1); }, "c:y t:f <c> c:w <n>"},
      {"a child removed", [&] { p.RemoveChild(0); }, "c:y t:f c:w <n>"},
      {"a child appended", [&] { p.AddNewChild("m"); }, "c:y t:f c:w <n> <m>"},
      {"a child detached",
       [&] {
         std::unique_ptr<XmlElement> out;
         p.DetachChild(0, &out);
       },
       "c:y t:f c:w <m>"},
      {"a child replaced", [&] { p.ReplaceChild(0, std::make_unique<XmlElement>(nullptr, "k")); },
       "c:y t:f c:w <k>"},
  };
  for (const Step& s : steps) {
    s.edit();
    EXPECT_EQ(ItemOrder(p), s.order) << s.what;
    XmlDocument again(std::string(kDecl) + SavedBody(doc), kLoadText);
    EXPECT_EQ(ItemOrder(*again.GetRoot()), s.order) << s.what << ", saved and loaded";
  }
}

// Indentation only between the children of an element that holds no text; text as one run;
// xml:space="preserve" keeps its white space on load and on save.
TEST(SaveFormsTest, WhiteSpaceOfTextsIsKept) {
  struct Case {
    const char* what;
    const char* body;
    const char* saved;
  };
  const Case cases[] = {
      {"a text element among elements", "<r><name>pc86</name><b/></r>",
       "<r>\r\n\t<name>pc86</name>\r\n\t<b/>\r\n</r>\r\n"},
      {"CDATA and text in one element", "<r><p><![CDATA[3]]>0</p></r>",
       "<r>\r\n\t<p><![CDATA[3]]>0</p>\r\n</r>\r\n"},
      {"mixed content with nested elements", "<r><p>a <b>bold <i>x</i></b> c</p></r>",
       "<r>\r\n\t<p>a<b>bold<i>x</i></b>c</p>\r\n</r>\r\n"},
      {"comments only: lines as ever", "<r><!--n--><a><!--m--><b/></a></r>",
       "<r>\r\n\t<!--n-->\r\n\t<a>\r\n\t\t<!--m-->\r\n\t\t<b/>\r\n\t</a>\r\n</r>\r\n"},
      {"xml:space preserve keeps every blank",
       "<r><pre xml:space=\"preserve\">  a\n  <b> x </b>\n</pre><c> y </c></r>",
       "<r>\r\n\t<pre xml:space=\"preserve\">  a\n  <b> x </b>\n</pre>\r\n\t<c>y</c>\r\n</r>\r\n"},
      {"preserve on element-only content, default inside it",
       "<r xml:space=\"preserve\"><a/>\n<d xml:space=\"default\">\n <e/> </d></r>",
       "<r xml:space=\"preserve\"><a/>\n<d xml:space=\"default\"><e/></d></r>\r\n"},
      {"of two xml:space the first counts, as the save keeps only it",
       "<r><p xml:space=\"keep\" xml:space=\"preserve\"> k </p>"
       "<q xml:space=\"preserve\" xml:space=\"default\"> m </q></r>",
       "<r>\r\n\t<p xml:space=\"keep\">k</p>\r\n\t<q xml:space=\"preserve\"> m </q>\r\n</r>\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XmlDocument doc(std::string(kDecl) + c.body, kLoadText);
    const std::string saved = SavedBody(doc);
    EXPECT_EQ(saved, c.saved);
    // Saved and loaded again, the text is the same.
    XmlDocument again(std::string(kDecl) + saved, kLoadText);
    EXPECT_EQ(SavedBody(again), c.saved);
  }
  // The contents themselves.
  XmlDocument pre(std::string(kDecl) + "<r><p xml:space=\"preserve\"> a <b/>\n</p><q> a </q></r>",
                  kLoadText);
  const XmlElement* p = pre.GetRoot()->GetChild(0);
  ASSERT_EQ(p->GetContentCount(), 2);
  EXPECT_EQ(p->GetContents()[0]->GetText(), " a ");
  EXPECT_EQ(p->GetContents()[1]->GetText(), "\n");
  EXPECT_EQ(pre.GetRoot()->GetChild(1)->GetContents()[0]->GetText(), "a");
}

// Whatever was loaded or stored, a save in stored form is XML that libxml2 reads without
// recovery; each change is reported; a name that is no XML name fails the save.
TEST(SaveFormsTest, ASaveIsAlwaysXml) {
  struct Case {
    const char* what;
    std::string body;
    std::string saved;  // the body a save writes
    uint32_t repair;
  };
  const Case cases[] = {
      {"bare '<' and '&' in values", "<a x=\"1<2\" y=\"a&b\"/>", "<a x=\"1&lt;2\" y=\"a&amp;b\"/>",
       kXmlEscapedMarkup},
      {"a second attribute of one name", "<a x=\"1\" y=\"2\" x=\"3\"/>", "<a x=\"1\" y=\"2\"/>",
       kXmlDroppedAttribute},
      {"several of one name among others",
       "<a x=\"1\" x=\"2\" x=\"3\" y=\"4\" y=\"5\" z=\"6\" x=\"7\"/>",
       "<a x=\"1\" y=\"4\" z=\"6\"/>", kXmlDroppedAttribute},
      {"-- in a comment", "<a><!--a--b-c---></a>", "<a>\r\n\t<!--a- -b-c- -->\r\n</a>",
       kXmlBrokenMarkup},
      {"references to no character", "<a>&#0;&#xD800;&#x110000;&#65;</a>",
       "<a>&amp;#0;&amp;#xD800;&amp;#x110000;&#65;</a>", kXmlEscapedReference},
      {"an entity nobody declared", "<a t=\"&nbsp;\">&nbsp;&amp;</a>",
       "<a t=\"&amp;nbsp;\">&amp;nbsp;&amp;</a>", kXmlEscapedReference},
      {"]]> in a text", "<a>x]]>y</a>", "<a>x]]&gt;y</a>", kXmlEscapedMarkup},
      {"a control character and a byte that is no UTF-8", "<a>x\x01y\xFFz</a>",
       "<a>x\xEF\xBF\xBDy\xEF\xBF\xBDz</a>", kXmlReplacedCharacter},
      {"an instruction named xml inside", "<a><?xml x?><b/></a>",
       "<a>\r\n\t<!--<?xml x?>-->\r\n\t<b/>\r\n</a>", kXmlMarkupAsComment},
      {"a document type inside an element", "<a><!DOCTYPE a><b/></a>",
       "<a>\r\n\t<!--<!DOCTYPE a>-->\r\n\t<b/>\r\n</a>", kXmlMarkupAsComment},
      {"an instruction without a target", "<a><? x?></a>", "<a>\r\n\t<!--<? x?>-->\r\n</a>",
       kXmlMarkupAsComment},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XmlDocument doc(std::string(kDecl) + c.body, kLoadText);
    EXPECT_EQ(doc.GetStatus(), kXmlLoaded);
    const std::string saved = SavedBody(doc);
    EXPECT_EQ(saved, c.saved + "\r\n");
    EXPECT_NE(doc.GetRepairs() & c.repair, 0u) << doc.GetRepairs();
    EXPECT_EQ(doc.GetStatus(), kXmlRepaired);
    EXPECT_TRUE(Libxml2Accepts(std::string(kDecl) + "\r\n" + saved)) << saved;
  }

  // A tag of many attributes: a repeated name is found wherever it stands, near or far.
  {
    std::string body = "<a", saved = "<a";
    for (int k = 0; k < 300; ++k) {
      const std::string pair = " n" + std::to_string(k) + "=\"" + std::to_string(k) + "\"";
      body += pair;
      saved += pair;
    }
    for (int k : {0, 5, 31, 32, 40, 255, 256, 280, 299}) {
      body += " n" + std::to_string(k) + "=\"again\"";
    }
    XmlDocument many(std::string(kDecl) + body + "/>", kLoadText);
    EXPECT_EQ(SavedBody(many), saved + "/>\r\n");
    EXPECT_NE(many.GetRepairs() & kXmlDroppedAttribute, 0u);
  }

  // Texts stored through calls.
  XmlElement e(nullptr, "e");
  e.AddCData("a]]>b", 0);
  e.AddAttribute("q", "x\"y");
  EXPECT_EQ(Body(&e), "<e q=\"x&quot;y\"><![CDATA[a]]]]><![CDATA[>b]]></e>\r\n");

  // The document type's entities stand; another document type, or one that is not well-formed,
  // is kept as a comment.
  XmlDocument typed(std::string(kDecl) +
                        "<!DOCTYPE a [<!ENTITY e \"x\"><!ELEMENT a (#PCDATA)>]><!DOCTYPE b>"
                        "<a>&e;&f;</a>",
                    kLoadText);
  std::string text;
  ASSERT_EQ(typed.Save(text, true), 1);
  EXPECT_EQ(text, std::string(kDecl) +
                      "\r\n<!DOCTYPE a [<!ENTITY e \"x\"><!ELEMENT a (#PCDATA)>]>\r\n"
                      "<!--<!DOCTYPE b>-->\r\n<a>&e;&amp;f;</a>\r\n");
  EXPECT_TRUE(Libxml2Accepts(text));

  // A parameter entity of the internal subset declares nothing a reader reads: a reference to
  // an entity nobody declared is escaped; with a subset outside the text it may stand.
  for (const auto& [doctype, saved] :
       {std::pair{"<!DOCTYPE a [<!ENTITY % p SYSTEM \"p.dtd\"> %p;]>", "&amp;f;"},
        std::pair{"<!DOCTYPE a SYSTEM \"a.dtd\">", "&f;"},
        // Declared after the reference: a reader need not read it.
        std::pair{"<!DOCTYPE a [<!ENTITY % p SYSTEM \"p.dtd\"> %p;<!ENTITY f \"x\">]>",
                  "&amp;f;"}}) {
    SCOPED_TRACE(doctype);
    XmlDocument pe(std::string(kDecl) + doctype + "<a>&f;</a>", kLoadText);
    text.clear();
    ASSERT_EQ(pe.Save(text, true), 1);
    EXPECT_EQ(text, std::string(kDecl) + "\r\n" + doctype + "\r\n<a>" + saved + "</a>\r\n");
    EXPECT_TRUE(Libxml2Accepts(text));
  }

  // A reference to a parameter entity a reader cannot read: the document type is a comment.
  XmlDocument unread(std::string(kDecl) + "<!DOCTYPE a [<!ENTITY % p SYSTEM \"p>.dtd\"> %p;]><a/>",
                     kLoadText);
  text.clear();
  ASSERT_EQ(unread.Save(text, true), 1);
  EXPECT_EQ(text, std::string(kDecl) +
                      "\r\n<!--<!DOCTYPE a [<!ENTITY % p SYSTEM \"p>.dtd\"> %p;]>-->\r\n<a/>\r\n");
  EXPECT_TRUE(Libxml2Accepts(text));

  // A declaration line that is none is written as one.
  XmlDocument odd("<?xml what?><a/>", kLoadText);
  text.clear();
  ASSERT_EQ(odd.Save(text, true), 1);
  EXPECT_EQ(text, std::string(kXmlDefaultDeclaration) + "\r\n<a/>\r\n");
  EXPECT_NE(odd.GetRepairs() & kXmlRebuiltDeclaration, 0u);

  // A name that cannot be written: nothing is written, and the save says which.
  // (A name of more colons is written only as a reader that knows namespaces reads it.)
  for (const char* body :
       {"<1a/>", "<a><b-c/><2/></a>", "<a x=\"1\" 9=\"2\"/>", "<a:b:-c/>", "<a x:y:1=\"2\"/>"}) {
    SCOPED_TRACE(body);
    XmlDocument bad(std::string(kDecl) + body, kLoadText);
    std::string kept = "kept";
    EXPECT_EQ(bad.Save(kept, true), 0);
    EXPECT_EQ(kept, "kept");
    EXPECT_EQ(bad.GetSaveError(), kXmlNameNotWritable);
    EXPECT_FALSE(bad.GetSaveErrorName().empty());
    TempDir dir;
    EXPECT_EQ(bad.Save(dir.File("bad.xml").c_str(), true, kFileStream), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.File("bad.xml")));
  }
  // The unescaped output kind is what it was: not XML, by design.
  XmlDocument loose(std::string(kDecl) + "<a x=\"1&lt;2\">a&amp;b</a>", kLoadText);
  text.clear();
  ASSERT_EQ(loose.Save(text, false), 1);
  EXPECT_EQ(text, std::string(kDecl) + "\r\n<a x=\"1<2\">a&b</a>\r\n");
}

// Text beyond ASCII, at every offset from a sixteen-byte boundary and in long runs (the writer
// tells plain runs sixteen bytes at a time): characters XML holds are written as they are, and
// each byte that is no UTF-8 or character XML cannot hold becomes U+FFFD, wherever it stands.
TEST(SaveFormsTest, TextBeyondAsciiAtEveryOffset) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string good =
      "\xC3\xA9\xD0\xAF\xE4\xB8\xAD\xEE\x80\x80\xE0\xA0\x80\xED\x9F\xBF\xEF\xBF\xBC"
      "\xF0\x9F\x98\x80\xC2\x80 \xDF\xBF\xEC\xBF\xBF";
  struct Bad {
    const char* what;
    std::string bytes;
    std::string written;
  };
  const Bad bads[] = {
      {"nothing wrong", "", ""},
      {"a stray continuation byte", "\x80", fffd},
      {"a lead without its continuation", "\xC3", fffd},
      {"a cut three-byte form", "\xE4\xB8", fffd + fffd},
      {"an overlong form", "\xC0\xAF", fffd + fffd},
      {"a surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"U+FFFE", "\xEF\xBF\xBE", fffd},
      {"a lead where a continuation belongs", "\xC3\xC3\xA9", fffd + "\xC3\xA9"},
      {"a control character", "\x01", fffd},
      {"an overlong four-byte form", "\xF0\x8F\xBF\xBF", fffd + fffd + fffd + fffd},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"a cut four-byte form", "\xF0\x9F\x98", fffd + fffd + fffd},
  };
  for (const Bad& bad : bads) {
    for (size_t pad = 0; pad < 18; ++pad) {
      for (size_t copies : {1, 3}) {
        SCOPED_TRACE(std::string(bad.what) + ", after " + std::to_string(pad) + " bytes, " +
                     std::to_string(copies) + " runs");
        std::string text(pad, 'x'), written(pad, 'x');
        for (size_t k = 0; k < copies; ++k) {
          text += good + bad.bytes + good + "<&";
          written += good + bad.written + good + "&lt;&amp;";
        }
        for (bool attribute : {false, true}) {
          XmlElement e(nullptr, "e");
          if (attribute) e.AddAttribute("v", text);
          else e.AddContent(text, 0);
          const std::string expected =
              attribute ? "<e v=\"" + written + "\"/>\r\n" : "<e>" + written + "</e>\r\n";
          EXPECT_EQ(Body(&e), expected) << attribute;
          EXPECT_TRUE(Libxml2Accepts(std::string(kDecl) + "\r\n" + expected));
        }
      }
    }
  }
}

// The check and the rebuilding of a text told by the writer's walk itself, for every form of
// character beyond ASCII after every count of bytes before it (ASCII and three-byte forms), with
// nothing, ASCII or a three-byte form after it: each text placed where it ends at a page that
// may not be read (the walk reads a text's last bytes sixteen at a time only when they lie in
// one page), and again followed by bytes that would each need a change (none past the end may
// be looked at). What XML holds stands as it is; each character it cannot hold becomes U+FFFD.
TEST(SaveFormsTest, EveryCharacterFormWhereverATextEnds) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string two = fffd + fffd, three = two + fffd, four = three + fffd;
  struct Piece {
    const char* what;
    std::string bytes;
    std::string written;  // empty: as it is
  };
  const Piece pieces[] = {
      {"two bytes", "\xC3\xA9", ""},
      {"three bytes", "\xE4\xB8\xAD", ""},
      {"U+0800, after 0xE0", "\xE0\xA0\x80", ""},
      {"U+D7FF, after 0xED", "\xED\x9F\xBF", ""},
      {"U+E000", "\xEE\x80\x80", ""},
      {"U+FF5E, after 0xEF", "\xEF\xBD\x9E", ""},
      {"U+FFFD, after 0xEF 0xBF", fffd, ""},
      {"four bytes", "\xF0\x9F\x98\x80", ""},
      {"U+40000", "\xF1\x80\x80\x80", ""},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", ""},
      {"an overlong three-byte form", "\xE0\x9F\xBF", three},
      {"a surrogate", "\xED\xA0\x80", three},
      {"U+FFFE", "\xEF\xBF\xBE", fffd},
      {"U+FFFF", "\xEF\xBF\xBF", fffd},
      {"an overlong four-byte form", "\xF0\x8F\xBF\xBF", four},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", four},
      {"a lead from 0xF5", "\xF5\x80\x80\x80", four},
      {"an overlong two-byte form", "\xC1\xBF", two},
      {"a cut two-byte form", "\xC3", fffd},
      {"a cut three-byte form", "\xE4\xB8", two},
      {"a cut four-byte form", "\xF0\x9F\x98", three},
      {"a stray continuation byte", "\xBF", fffd},
  };
  const std::string kana = "\xE3\x81\x82";  // U+3042
  GuardedPage guarded;
  ASSERT_TRUE(guarded.Ok());
  for (const Piece& piece : pieces) {
    const std::string& written = piece.written.empty() ? piece.bytes : piece.written;
    for (size_t pad = 0; pad <= 16; ++pad) {
      for (size_t kanas = 0; kanas <= 5; kanas += 5) {
        for (const std::string& after : {std::string(), std::string("y"), kana}) {
          std::string before(pad, 'x');
          for (size_t k = 0; k < kanas; ++k) before += kana;
          const std::string text = before + piece.bytes + after;
          const std::string expected = before + written + after;
          const std::string trailed = text + "\xFF<&\x01\xFF<&\x01\xFF<&\x01\xFF<&\x01";
          for (const auto place :
               {xml_detail::TextPlace::kValue, xml_detail::TextPlace::kContent}) {
            for (const char* at : {static_cast<const char*>(guarded.Place(text)), trailed.data()}) {
              const std::string_view view(at, text.size());
              const std::string where = std::string(piece.what) + ", after " + std::to_string(pad) +
                                        " + " + std::to_string(kanas) + " kana, then \"" + after +
                                        "\"" +
                                        (at == trailed.data() ? ", trailed" : ", at a page end");
              EXPECT_EQ(xml_detail::IsWritable(view, place, nullptr), piece.written.empty())
                  << where;
              std::string out;
              uint32_t repairs = 0;
              xml_detail::AppendWritable(out, view, place, nullptr, repairs);
              EXPECT_EQ(out, expected) << where;
              EXPECT_EQ(repairs, piece.written.empty() ? 0u : kXmlReplacedCharacter) << where;
            }
          }
        }
      }
    }
  }
}

// The whole-text check the writer asks first and the walk that rebuilds a text are two readings
// of one rule: on texts pieced together at random from characters that stand, characters that
// do not, cut ones, stray bytes and the watched ones, a text the check lets stand is one the
// walk leaves as it is, and one it does not is one the walk changes.
TEST(SaveFormsTest, TheCheckAndTheRebuildingAgree) {
  const std::vector<std::string> parts = {"a",
                                          "xyz",
                                          " ",
                                          "\t",
                                          "\n",
                                          "<",
                                          "&",
                                          "&amp;",
                                          "]",
                                          "]]>",
                                          "-",
                                          "?>",
                                          "\"",
                                          "\x01",
                                          "\xC2\x80",
                                          "\xDF\xBF",
                                          "\xE0\xA0\x80",
                                          "\xE3\x81\x82",
                                          "\xED\x9F\xBF",
                                          "\xED\xA0\x80",
                                          "\xEF\xBF\xBD",
                                          "\xEF\xBF\xBE",
                                          "\xEF\xBF\xBF",
                                          "\xF0\x90\x80\x80",
                                          "\xF4\x8F\xBF\xBF",
                                          "\xF4\x90\x80\x80",
                                          "\x80",
                                          "\xBF",
                                          "\xC0",
                                          "\xC3",
                                          "\xE3",
                                          "\xE3\x81",
                                          "\xF0",
                                          "\xF5",
                                          "\xFF"};
  std::mt19937 random(41);
  GuardedPage guarded;
  ASSERT_TRUE(guarded.Ok());
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const size_t count = random() % 14;
    for (size_t k = 0; k < count; ++k) {
      // Mostly text that stands, so that long runs reach the whole-text check.
      const size_t pick = random() % 4 == 0 ? random() % parts.size() : random() % 2 == 0 ? 17 : 1;
      text += parts[pick];
    }
    const auto place = static_cast<xml_detail::TextPlace>(round % 5);
    for (const char* at :
         {static_cast<const char*>(text.data()), static_cast<const char*>(guarded.Place(text))}) {
      const std::string_view view(at, text.size());
      std::string out;
      uint32_t repairs = 0;
      xml_detail::AppendWritable(out, view, place, nullptr, repairs);
      ASSERT_EQ(xml_detail::IsWritable(view, place, nullptr), out == text)
          << "place " << round % 5 << ": " << testing::PrintToString(text);
      ASSERT_EQ(repairs == 0, out == text);
    }
  }
}

// A document of element-only content (the layout of the settings file and the XML store) is
// written byte for byte as it always was: one element per line, TABs, CR LF, comments on lines
// of their own, the header items around the root; and the format settings still apply.
TEST(SaveFormsTest, ElementOnlyDocumentsAreWrittenAsEver) {
  const std::string loaded =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<!-- before -->\n"
      "<QORResources Version=\"2\">\n  <!-- Channel settings -->\n"
      "  <Conds Version=\"3\" Name=\"a&amp;b\">\n    <Chan Nr=\"0\" Gain=\"10\"/>\n"
      "    <?pi data?>\n    <Chan Nr=\"1\"/>\n  </Conds>\n  <Empty></Empty>\n</QORResources>\n"
      "<!-- after -->\n";
  const std::string want =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n"
      "<!-- before -->\r\n"
      "<QORResources Version=\"2\">\r\n"
      "\t<!-- Channel settings -->\r\n"
      "\t<Conds Version=\"3\" Name=\"a&amp;b\">\r\n"
      "\t\t<Chan Nr=\"0\" Gain=\"10\"/>\r\n"
      "\t\t<?pi data?>\r\n"
      "\t\t<Chan Nr=\"1\"/>\r\n"
      "\t</Conds>\r\n"
      "\t<Empty/>\r\n"
      "</QORResources>\r\n"
      "<!-- after -->\r\n";
  TempDir dir;
  const std::string path = dir.File("settings.datx");
  testing_support::WriteFile(path, loaded);
  XmlDocument doc(path, kLoadFile);
  ASSERT_EQ(doc.Save(nullptr, true, kFileStream), 1);
  EXPECT_EQ(testing_support::ReadFile(path), want);
  EXPECT_EQ(doc.GetRepairs(), 0u);
  EXPECT_EQ(doc.GetStatus(), kXmlLoaded);
  XmlDocument again(path, kLoadFile);
  ASSERT_EQ(again.Save(nullptr, true, kFileStream), 1);
  EXPECT_EQ(testing_support::ReadFile(path), want);

  XmlFormat spaces;
  spaces.indentWithSpaces = true;
  spaces.indentCount = 2;
  again.SetFormat(&spaces);
  std::string text;
  ASSERT_EQ(again.Save(text, true), 1);
  EXPECT_EQ(text.substr(text.find("<QORResources")),
            "<QORResources Version=\"2\">\r\n  <!-- Channel settings -->\r\n"
            "  <Conds Version=\"3\" Name=\"a&amp;b\">\r\n    <Chan Nr=\"0\" Gain=\"10\"/>\r\n"
            "    <?pi data?>\r\n    <Chan Nr=\"1\"/>\r\n  </Conds>\r\n  <Empty/>\r\n"
            "</QORResources>\r\n<!-- after -->\r\n");
}

}  // namespace
