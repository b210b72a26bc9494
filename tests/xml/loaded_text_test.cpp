// A loaded tree refers into the text its document keeps; what leaves the document takes copies
// first. Under AddressSanitizer a reference that outlived its text is reported; in every build a
// reload of a same-sized text (the freed block is likely reused) would show through.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/test_support.h"
#include "xml/xml.h"

namespace {

const char kText[] =
    "<?xml version=\"1.0\"?>\n<!--head--><r a=\"1\" b=\"x&amp;y\"><!--c0-->t0<c k=\"v\">in</c>"
    "<![CDATA[d1]]>t1<!--c1--><d><e z=\"q\">deep</e></d></r>";
const char kOther[] =
    "<?xml version=\"1.0\"?>\n<!--HEAD--><R A=\"2\" B=\"X&amp;Y\"><!--C0-->T0<C K=\"W\">IN</C>"
    "<![CDATA[D2]]>T1<!--C1--><D><E Z=\"Q\">DEEP</E></D></R>";
static_assert(sizeof kText == sizeof kOther);

std::string Text(XmlElement* e) {
  std::string out;
  e->Export(out, true, true, kMemoryText);
  return out;
}

TEST(LoadedTextTest, SubtreesThatLeaveTheDocumentKeepTheirTexts) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<XmlElement>(XmlDocument&)> take;
  };
  const Case cases[] = {
      {"DetachRoot", [](XmlDocument& d) { return d.DetachRoot(); }},
      {"DetachChild",
       [](XmlDocument& d) {
         std::unique_ptr<XmlElement> out;
         d.GetRoot()->DetachChild(1, &out);
         return out;
       }},
      {"ReplaceChild",
       [](XmlDocument& d) {
         std::unique_ptr<XmlElement> old;
         d.GetRoot()->ReplaceChild(0, std::make_unique<XmlElement>(nullptr, "x"), &old);
         return old;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = std::make_unique<XmlDocument>(kText, kLoadText);
    std::unique_ptr<XmlElement> taken = c.take(*doc);
    ASSERT_TRUE(taken);
    const std::string before = Text(taken.get());
    doc->Load(kOther, kLoadText);  // the old text goes; a new one of the same size comes
    EXPECT_EQ(Text(taken.get()), before);
    doc.reset();
    EXPECT_EQ(Text(taken.get()), before);
    XmlElement* inner =
        taken->GetChildCount() ? taken->GetChild(taken->GetChildCount() - 1) : taken.get();
    EXPECT_FALSE(inner->StoredName().empty());
    // A detached subtree goes into another document and outlives this one as well.
    XmlDocument other("<o/>", kLoadText);
    other.GetRoot()->AddChild(std::move(taken));
    EXPECT_NE(Text(other.GetRoot()).find(before.substr(0, before.find('>'))), std::string::npos);
  }
}

TEST(LoadedTextTest, TheDocumentKeepsItsOwnCopy) {
  std::string source = kText;
  XmlDocument doc(source, kLoadText);
  const std::string before = Text(doc.GetRoot());
  source.assign(source.size(), '#');  // the caller's text changes; the tree does not
  EXPECT_EQ(Text(doc.GetRoot()), before);
  EXPECT_EQ(doc.GetHeader()->GetComments()[0]->GetText(), "head");
  EXPECT_EQ(doc.GetRoot()->GetAttribute(1)->StoredValue(), "x&amp;y");
  EXPECT_EQ(doc.GetRoot()->GetAttribute(1)->GetValue(), "x&y");
}

TEST(LoadedTextTest, ChangedNodesOwnTheirNewTexts) {
  XmlDocument doc(kText, kLoadText);
  XmlElement* r = doc.GetRoot();
  r->GetAttribute(0)->SetValue("changed & new");
  r->GetChild(0)->SetName("renamed");
  r->GetChild(0)->GetAttribute(0)->SetName("key  ");
  std::string out;
  doc.Save(out, true);
  EXPECT_NE(out.find("a=\"changed &amp; new\""), std::string::npos);
  EXPECT_NE(out.find("<renamed key=\"v\">"), std::string::npos);
  // The unchanged parts still read as loaded.
  EXPECT_NE(out.find("<e z=\"q\">"), std::string::npos);
}

TEST(LoadedTextTest, ALoadMayNameTheDocumentsOwnTexts) {
  testing_support::TempDir dir;
  std::string path = dir.File("self.xml");
  {
    XmlDocument doc(kText, kLoadText);
    ASSERT_EQ(doc.Save(path.c_str(), true, kFileStream), 1);
  }
  XmlDocument doc(path, kLoadFile);
  const std::string before = Text(doc.GetRoot());
  doc.Load(doc.GetFileName(), kLoadFile);  // a view of the name the load replaces
  EXPECT_EQ(doc.GetStatus(), kXmlLoaded);
  EXPECT_EQ(Text(doc.GetRoot()), before);
  EXPECT_EQ(doc.GetFileName(), path);
}

}  // namespace

namespace {

// An attribute keeps its name as a short step back from its value; names and gaps too long for
// that, and texts set from the attribute's own storage, must still read back exactly.
TEST(LoadedTextTest, AttributeNamesAndValuesOfEveryShape) {
  const std::string longName(70000, 'n');
  const std::string wideGap(70000, ' ');
  const std::string text =
      "<r " + longName + "=\"1\" a" + wideGap + "=\"2\" b   =\"3\" c=\"\" =\"4\"/>";
  XmlDocument doc(text, kLoadText);
  XmlElement* r = doc.GetRoot();
  ASSERT_EQ(r->GetAttributeCount(), 5);
  EXPECT_EQ(r->GetAttribute(0)->StoredName(), longName);
  EXPECT_EQ(r->GetAttribute(0)->StoredValue(), "1");
  EXPECT_EQ(r->GetAttribute(1)->StoredName(), "a");
  EXPECT_EQ(r->GetAttribute(1)->StoredValue(), "2");
  EXPECT_EQ(r->GetAttribute(2)->StoredName(), "b");  // trailing blanks are not part of it
  EXPECT_EQ(r->GetAttribute(3)->StoredValue(), "");
  EXPECT_EQ(r->GetAttribute(4)->StoredName(), "");
  EXPECT_EQ(r->GetAttribute(4)->StoredValue(), "4");

  // Set from its own storage, as a view and as a copy, with the delete mark kept throughout.
  XmlAttribute* b = r->GetAttribute(2);
  b->SetDeleteMark(true);
  b->SetName(b->StoredValue(), true);  // a view of the loaded text
  EXPECT_EQ(b->StoredName(), "3");
  b->SetValue(b->StoredName(), true);  // now a copy of its own
  b->SetName(std::string(b->StoredValue()) + "x", true);
  EXPECT_EQ(b->StoredName(), "3x");
  EXPECT_EQ(b->StoredValue(), "3");
  EXPECT_TRUE(b->GetDeleteMark());
  b->SetName("long " + longName);
  EXPECT_EQ(b->GetName(), "long " + longName);
  EXPECT_EQ(b->StoredValue(), "3");

  XmlAttribute copy;
  copy.Assign(*b);
  EXPECT_EQ(copy.StoredName(), b->StoredName());
  EXPECT_EQ(copy.StoredValue(), "3");
  EXPECT_TRUE(copy.GetDeleteMark());
  // Detached, the subtree keeps every shape after the text is gone.
  std::unique_ptr<XmlElement> taken = doc.DetachRoot();
  doc.Load("<x/>", kLoadText);
  EXPECT_EQ(taken->GetAttribute(0)->StoredName(), longName);
  EXPECT_EQ(taken->GetAttribute(1)->StoredValue(), "2");
  EXPECT_EQ(taken->GetAttribute(4)->StoredValue(), "4");
}

// A load reads names and values sixteen bytes at a time, past the tag's end into the rest of
// the text; the copying parse reads each tag alone. Both give the same names and attributes for
// names of every length around sixteen, with the unusual bytes before, at and after the point
// where the name ends, and with the tag's end at every place in the last sixteen bytes.
TEST(LoadedTextTest, NamesAndValuesReadAsTheCopyingParseReadsThem) {
  const std::string tails[] = {"/>",           ">",           " />",    "\t>",
                               "\n a=\"1\"/>", " a='x\"y'/>", "\"\"/>", " b = \"v>\" c=\"\"/>"};
  const std::string inserts[] = {"", "&amp;", "''", "<", "&"};
  for (size_t length = 1; length <= 34; ++length) {
    for (const std::string& insert : inserts) {
      for (size_t at : {size_t{0}, length / 2, length}) {
        for (const std::string& tail : tails) {
          std::string name(length, 'n');
          name.insert(std::min(at, name.size()), insert);
          std::string tag = "<" + name + tail;
          if (tail.size() < 2 || tail[tail.size() - 2] != '/') {  // it opens an element
            tag += "</" + name + ">";
          }
          for (const std::string& around : {std::string(), std::string(40, ' ')}) {
            const std::string text = "<r>" + tag + around + "</r>";
            XmlDocument doc(text, kLoadText);
            std::unique_ptr<XmlElement> copied = ParseXmlNodes(nullptr, nullptr, text, nullptr);
            ASSERT_NE(copied, nullptr) << text;
            XmlElement* loaded = doc.GetRoot();
            ASSERT_EQ(loaded->GetChildCount(), copied->GetChildCount()) << text;
            if (loaded->GetChildCount() == 0) continue;
            const XmlElement* a = loaded->GetChild(0);
            const XmlElement* b = copied->GetChild(0);
            EXPECT_EQ(a->StoredName(), b->StoredName()) << text;
            ASSERT_EQ(a->GetAttributeCount(), b->GetAttributeCount()) << text;
            for (int32_t i = 0; i < a->GetAttributeCount(); ++i) {
              EXPECT_EQ(a->GetAttribute(i)->StoredName(), b->GetAttribute(i)->StoredName()) << text;
              EXPECT_EQ(a->GetAttribute(i)->StoredValue(), b->GetAttribute(i)->StoredValue())
                  << text;
            }
          }
        }
      }
    }
  }
}

}  // namespace

// The view readers hand out the stored text itself when it holds no reference (no copy: the
// view points into the document's text) and otherwise the unescaped text in the caller's
// string, equal to what the copying readers return, for every kind of name, value and text.
TEST(LoadedTextTest, ViewsReadWithoutACopyWhatTheCopyingReadersRead) {
  const std::string text =
      "<r plain=\"abc\" ref=\"x&amp;y&#x41;\" empty=\"\" a&#x42;=\"1\">t&lt;u<c>plain</c></r>";
  XmlDocument doc(text, kLoadText);
  XmlElement* r = doc.GetRoot();
  ASSERT_NE(r, nullptr);
  const char* begin = doc.GetRoot()->StoredName().data();
  auto insideDocument = [&](std::string_view view) {
    return view.data() >= begin - 1 && view.data() < begin + text.size();
  };
  std::string scratch;
  ASSERT_EQ(r->GetAttributeCount(), 4);
  struct Case {
    int index;
    const char* name;
    const char* value;
    bool nameCopied, valueCopied;
  } cases[] = {{0, "plain", "abc", false, false},
               {1, "ref", "x&yA", false, true},
               {2, "empty", "", false, false},
               {3, "aB", "1", true, false}};
  for (const Case& c : cases) {
    const XmlAttribute* a = r->GetAttribute(c.index);
    std::string_view name = a->GetNameView(scratch);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(name, a->GetName());
    EXPECT_EQ(name.data() == scratch.data(), c.nameCopied) << c.name;
    if (!c.nameCopied) {
      EXPECT_TRUE(insideDocument(name)) << c.name;
    }
    std::string_view value = a->GetValueView(scratch);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(value, a->GetValue());
    EXPECT_EQ(!value.empty() && value.data() == scratch.data(), c.valueCopied) << c.name;
    if (!c.valueCopied && !value.empty()) {
      EXPECT_TRUE(insideDocument(value)) << c.name;
    }
  }
  EXPECT_EQ(r->GetNameView(scratch), "r");
  EXPECT_TRUE(insideDocument(r->GetNameView(scratch)));
  ASSERT_EQ(r->GetContentCount(), 1);
  EXPECT_EQ(r->GetContents()[0]->GetTextView(scratch), "t<u");
  EXPECT_EQ(r->GetContents()[0]->GetText(), "t<u");
  const XmlContent* inner = r->GetChild(0)->GetContents()[0].get();
  EXPECT_EQ(inner->GetTextView(scratch), "plain");
  EXPECT_TRUE(insideDocument(inner->GetTextView(scratch)));
  // A changed value is read from its own copy, as the copying reader reads it.
  r->GetAttribute(0)->SetValue("new & value");
  EXPECT_EQ(r->GetAttribute(0)->GetValueView(scratch), "new & value");
  EXPECT_EQ(r->GetAttribute(0)->GetValue(), "new & value");
  // Binary contents read empty, as GetText reads them.
  XmlContent binary(nullptr, 0, "bytes", false, 5);
  binary.SetBinaryMode(true);
  EXPECT_TRUE(binary.GetTextView(scratch).empty());
}
