// The save's text checks against a reference written here the plain way: a byte-wise decoder
// that applies XML 1.0's Char rules (no surrogates, no U+FFFE or U+FFFF, no control characters
// but TAB, LF and CR, no overlong form, nothing past U+10FFFF, no cut form) and the markup rules
// of each place, one character after another. Texts are built so that every kind of character
// starts at every byte of a sixteen-byte window and runs over its end, and are placed where
// they end at a page that may not be read and where they run over from one page into the next.
// Then whole documents: what a load reads from such texts in every place, saved, is read by
// libxml2 without recovery, every change is reported, and a second load and save changes
// nothing. And a tag of many attribute names that share one mark, some of them repeated.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "tests/xml/libxml2_accepts.h"
#include "xml/detail/well_formed.h"
#include "xml/writer.h"
#include "xml/xml.h"

namespace {

using xml_detail::TextPlace;

const std::string kFffd = "\xEF\xBF\xBD";

// The character at t[at]: its code point and length when the bytes there are its shortest
// UTF-8 form, else length 0.
uint32_t ReferenceDecode(std::string_view t, size_t at, size_t& length) {
  length = 0;
  const unsigned b0 = static_cast<unsigned char>(t[at]);
  if (b0 < 0x80) {
    length = 1;
    return b0;
  }
  size_t n = 0;
  if ((b0 & 0xE0) == 0xC0) n = 2;
  else if ((b0 & 0xF0) == 0xE0) n = 3;
  else if ((b0 & 0xF8) == 0xF0) n = 4;
  if (n == 0 || at + n > t.size()) return 0;
  uint32_t cp = b0 & (0xFFu >> (n + 1));
  for (size_t k = 1; k < n; ++k) {
    const unsigned b = static_cast<unsigned char>(t[at + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  const size_t shortest = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  if (shortest != n || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  length = n;
  return cp;
}

bool ReferenceChar(uint32_t cp) {
  if (cp < 0x20) return cp == 0x9 || cp == 0xA || cp == 0xD;
  return cp != 0xFFFE && cp != 0xFFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF;
}

// What the save writes for text at place, and the changes it reports. The texts built here hold
// '&' only in "&amp;", "&#x41;" (references that stand), "&#0;" (a reference to no character)
// and "& " (a bare one).
std::string ReferenceWritable(std::string_view t, TextPlace place, uint32_t& repairs) {
  std::string out;
  for (size_t i = 0; i < t.size();) {
    const char c = t[i];
    size_t length;
    const uint32_t cp = ReferenceDecode(t, i, length);
    if (length == 0) {
      out += kFffd;
      repairs |= kXmlReplacedCharacter;
      ++i;
      continue;
    }
    if (!ReferenceChar(cp)) {
      out += kFffd;
      repairs |= kXmlReplacedCharacter;
      i += length;
      continue;
    }
    const bool text = place == TextPlace::kValue || place == TextPlace::kContent;
    if (text && c == '<') {
      out += "&lt;";
      repairs |= kXmlEscapedMarkup;
    } else if (text && c == '&') {
      if (t.substr(i, 5) == "&amp;" || t.substr(i, 6) == "&#x41;") {
        out += '&';
      } else if (t.substr(i, 4) == "&#0;") {
        out += "&amp;";
        repairs |= kXmlEscapedReference;
      } else {
        out += "&amp;";
        repairs |= kXmlEscapedMarkup;
      }
    } else if (place == TextPlace::kValue && c == '"') {
      out += "&quot;";
      repairs |= kXmlEscapedMarkup;
    } else if (place == TextPlace::kContent && t.substr(i, 3) == "]]>") {
      out += "]]&gt;";
      repairs |= kXmlEscapedMarkup;
      i += 3;
      continue;
    } else if (place == TextPlace::kComment && c == '-' && (i + 1 == t.size() || t[i + 1] == '-')) {
      out += "- ";
      repairs |= kXmlBrokenMarkup;
    } else if (place == TextPlace::kCData && t.substr(i, 3) == "]]>") {
      out += "]]]]><![CDATA[>";
      repairs |= kXmlBrokenMarkup;
      i += 3;
      continue;
    } else if (place == TextPlace::kInstruction && t.substr(i, 2) == "?>") {
      out += "? ";
      repairs |= kXmlBrokenMarkup;
    } else {
      out.append(t.substr(i, length));
    }
    i += length;
  }
  return out;
}

// Three pages, the last unreadable: a text can end at the unreadable one or run over from the
// first page into the second.
class ThreePages {
 public:
  ThreePages() {
    m_page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    void* map =
        ::mmap(nullptr, 3 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return;
    m_base = static_cast<char*>(map);
    if (::mprotect(m_base + 2 * m_page, m_page, PROT_NONE) != 0) {
      ::munmap(m_base, 3 * m_page);
      m_base = nullptr;
    }
  }
  ~ThreePages() {
    if (m_base) ::munmap(m_base, 3 * m_page);
  }
  ThreePages(const ThreePages&) = delete;
  ThreePages& operator=(const ThreePages&) = delete;
  bool Ok() const { return m_base != nullptr; }
  // The text copied so that it ends `beforeEnd` bytes before the unreadable page, the bytes
  // between filled with ones that would each need a change.
  std::string_view AtEnd(const std::string& text, size_t beforeEnd) {
    char* at = m_base + 2 * m_page - beforeEnd - text.size();
    std::memset(at + text.size(), 0xFF, beforeEnd);
    std::memcpy(at, text.data(), text.size());
    return {at, text.size()};
  }
  // The text copied so that its byte `cut` is the second page's first.
  std::string_view Across(const std::string& text, size_t cut) {
    char* at = m_base + m_page - cut;
    std::memcpy(at, text.data(), text.size());
    std::memset(at + text.size(), '<', 32);
    return {at, text.size()};
  }

 private:
  size_t m_page = 0;
  char* m_base = nullptr;
};

constexpr TextPlace kPlaces[] = {TextPlace::kValue, TextPlace::kContent, TextPlace::kComment,
                                 TextPlace::kCData, TextPlace::kInstruction};

struct Form {
  const char* what;
  std::string bytes;
};

// Every form of character the checks tell apart: those that stand and those that do not.
const std::vector<Form>& Forms() {
  static const std::vector<Form> forms = {
      {"U+0080", "\xC2\x80"},
      {"U+07FF", "\xDF\xBF"},
      {"U+0800", "\xE0\xA0\x80"},
      {"U+3042", "\xE3\x81\x82"},
      {"U+D7FF", "\xED\x9F\xBF"},
      {"U+E000", "\xEE\x80\x80"},
      {"U+FFBF", "\xEF\xBE\xBF"},
      {"U+FFFD", "\xEF\xBF\xBD"},
      {"U+10000", "\xF0\x90\x80\x80"},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF"},
      {"U+1FFFE", "\xF0\x9F\xBF\xBE"},
      {"U+FFFE", "\xEF\xBF\xBE"},
      {"U+FFFF", "\xEF\xBF\xBF"},
      {"a surrogate", "\xED\xA0\x80"},
      {"the last surrogate", "\xED\xBF\xBF"},
      {"an overlong two-byte form", "\xC0\x80"},
      {"an overlong two-byte form from 0xC1", "\xC1\xBF"},
      {"an overlong three-byte form", "\xE0\x9F\xBF"},
      {"an overlong four-byte form", "\xF0\x8F\xBF\xBF"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
      {"a lead from 0xF5", "\xF5\x80\x80\x80"},
      {"0xF8", "\xF8\x88\x80\x80\x80"},
      {"0xFE", "\xFE"},
      {"0xFF", "\xFF"},
      {"a cut two-byte form", "\xC3"},
      {"a cut three-byte form", "\xE3\x81"},
      {"a cut four-byte form", "\xF0\x9F\x98"},
      {"a stray continuation", "\x80"},
      {"two continuations", "\xBF\xBF"},
      {"a five-continuation run", "\xC3\xA9\xA9\xA9\xA9"},
      {"NUL", std::string(1, '\0')},
      {"U+0001", "\x01"},
      {"U+001F", "\x1F"},
      {"U+007F", "\x7F"},
      {"TAB, LF, CR", "\t\n\r"},
      {"a lead then ASCII", "\xE3y"},
  };
  return forms;
}

// Every form of character (and each watched ASCII byte) after every count of bytes before it
// from 0 to 40 (made of ASCII and of two-, three- and four-byte characters, so that characters
// run over every window's end), with nothing, ASCII, a character beyond ASCII, a watched byte
// or another bad byte after it; at every place; checked on the heap, ending at an unreadable
// page (at it, and up to 17 bytes before), and running over from one page into the next.
TEST(SaveReferenceTest, EveryFormAtEveryWindowByteAgreesWithTheReference) {
  ThreePages pages;
  ASSERT_TRUE(pages.Ok());
  std::vector<Form> forms = Forms();
  for (const char* watched : {"<", "&amp;", "& ", "&#0;", "&#x41;", "\"", "]]>", "--", "-", "?>"}) {
    forms.push_back({watched, watched});
  }
  const std::string fills[] = {"x", "\xC3\xA9", "\xE3\x81\x82", "\xF0\x9F\x98\x80"};
  const std::string afters[] = {"", "y", "\xE3\x81\x82", "\xF0\x9F\x98\x80", "<", "-", "\xFF"};
  size_t cases = 0;
  for (const Form& form : forms) {
    for (size_t pad = 0; pad <= 40; ++pad) {
      for (const std::string& fill : fills) {
        // pad bytes: ASCII up to a whole count of fill characters.
        std::string before;
        const size_t whole = pad / fill.size() * fill.size();
        before.append(pad - whole, 'x');
        while (before.size() < pad) before += fill;
        for (const std::string& after : afters) {
          const std::string text = before + form.bytes + after + before;
          for (const TextPlace place : kPlaces) {
            uint32_t wantRepairs = 0;
            const std::string want = ReferenceWritable(text, place, wantRepairs);
            // Each placed when it is checked: two at the page's end share their bytes.
            for (int kind = 0; kind < 4; ++kind) {
              const std::string_view view = kind == 0   ? std::string_view(text)
                                            : kind == 1 ? pages.AtEnd(text, 0)
                                            : kind == 2
                                                ? pages.AtEnd(text, pad % 18)
                                                : pages.Across(text, pad % (text.size() + 1));
              ++cases;
              // Told only when an assertion fails.
              const auto where = [&] {
                return std::string(form.what) + " after " + std::to_string(pad) + " bytes of " +
                       testing::PrintToString(fill) + ", then " + testing::PrintToString(after) +
                       ", place " + std::to_string(static_cast<int>(place)) + ", placing " +
                       std::to_string(kind);
              };
              ASSERT_EQ(xml_detail::IsWritable(view, place, nullptr), want == text) << where();
              std::string out;
              uint32_t repairs = 0;
              xml_detail::AppendWritable(out, view, place, nullptr, repairs);
              ASSERT_EQ(out, want) << where();
              ASSERT_EQ(repairs, wantRepairs) << where();
            }
          }
        }
      }
    }
  }
  EXPECT_GT(cases, 100000u);
}

// Long texts pieced together at random (up to some 600 bytes, so that the whole-text check runs
// over many windows and its carry between them counts), mostly of characters that stand.
TEST(SaveReferenceTest, LongRandomTextsAgreeWithTheReference) {
  ThreePages pages;
  ASSERT_TRUE(pages.Ok());
  std::vector<std::string> good = {"a",
                                   "xyz",
                                   " ",
                                   "\t",
                                   "\n",
                                   "\r",
                                   "\xC3\xA9",
                                   "\xDF\xBF",
                                   "\xE0\xA0\x80",
                                   "\xE3\x81\x82",
                                   "\xED\x9F\xBF",
                                   "\xEF\xBF\xBD",
                                   "\xEF\xBE\xBF",
                                   "\xF0\x90\x80\x80",
                                   "\xF4\x8F\xBF\xBF"};
  std::vector<std::string> rare = {"<", "&amp;", "& ", "&#0;", "]]>", "]", ">", "-", "?", "\""};
  for (const Form& form : Forms()) rare.push_back(form.bytes);
  std::mt19937 random(470);
  for (int round = 0; round < 30000; ++round) {
    std::string text;
    const size_t count = random() % 200;
    for (size_t k = 0; k < count; ++k) {
      text += random() % 40 == 0 ? rare[random() % rare.size()] : good[random() % good.size()];
    }
    const TextPlace place = kPlaces[round % 5];
    uint32_t wantRepairs = 0;
    const std::string want = ReferenceWritable(text, place, wantRepairs);
    const size_t cut = text.empty() ? 0 : random() % text.size();
    for (int kind = 0; kind < 3; ++kind) {
      const std::string_view view = kind == 0   ? std::string_view(text)
                                    : kind == 1 ? pages.AtEnd(text, round % 17)
                                                : pages.Across(text, cut);
      ASSERT_EQ(xml_detail::IsWritable(view, place, nullptr), want == text)
          << "place " << round % 5 << ": " << testing::PrintToString(text);
      std::string out;
      uint32_t repairs = 0;
      xml_detail::AppendWritable(out, view, place, nullptr, repairs);
      ASSERT_EQ(out, want) << testing::PrintToString(text);
      ASSERT_EQ(repairs, wantRepairs) << testing::PrintToString(text);
    }
  }
}

// Whole documents: each form of character, after a count of bytes before it, in element text, in
// attribute values between either quote, in a comment, a CDATA section and an instruction, as a
// load reads it. The save is well-formed, reports a change whenever it wrote one, and what it
// wrote, loaded and saved again, is written the same.
TEST(SaveReferenceTest, LoadedDocumentsOfEveryFormSaveWellFormedOnce) {
  size_t documents = 0;
  for (const Form& form : Forms()) {
    // A NUL ends what a load reads.
    if (form.bytes.find('\0') != std::string::npos) continue;
    for (size_t pad : {0, 1, 13, 14, 15, 16, 17, 31, 47}) {
      const std::string t = std::string(pad, 'k') + form.bytes + "\xE3\x81\x82" + form.bytes;
      const std::string loaded = "<?xml version=\"1.0\"?>\n<r d=\"" + t + "\" s='" + t + "'>" + t +
                                 "<!--" + t + "--><![CDATA[" + t + "]]><?pi " + t + "?><e>" + t +
                                 "</e></r>\n";
      SCOPED_TRACE(std::string(form.what) + " after " + std::to_string(pad));
      ++documents;
      XmlDocument doc(loaded, kLoadText);
      ASSERT_NE(doc.GetRoot(), nullptr);
      std::string saved;
      ASSERT_EQ(doc.Save(saved, true), 1);
      EXPECT_TRUE(Libxml2Accepts(saved)) << testing::PrintToString(saved);
      // A text the load kept but XML cannot hold is reported, by the load or by the save.
      uint32_t repairs = 0;
      const bool changed = ReferenceWritable(t, TextPlace::kContent, repairs) != t;
      if (changed) {
        EXPECT_NE(doc.GetRepairs(), 0u) << testing::PrintToString(saved);
      }
      if (!changed && form.bytes.find('\r') == std::string::npos) {
        EXPECT_EQ(doc.GetRepairs(), 0u) << testing::PrintToString(saved);
        EXPECT_NE(saved.find(t), std::string::npos) << testing::PrintToString(saved);
      }
      XmlDocument again(saved, kLoadText);
      std::string second;
      ASSERT_EQ(again.Save(second, true), 1);
      EXPECT_EQ(second, saved);
      EXPECT_EQ(again.GetRepairs(), 0u) << testing::PrintToString(saved);
    }
  }
  EXPECT_EQ(documents, (Forms().size() - 1) * 9);
}

// Hundreds and thousands of attribute names of one length and one first, middle and last byte
// (so of one mark, one chain; and past the count from which a hash set tells the repeats),
// some written twice or more at scattered places: the first of each name is kept with its value
// and its place, every later one is left out and reported, and the tag reads as well-formed.
TEST(SaveReferenceTest, ManyAttributeNamesOfOneMark) {
  for (const size_t count : {2u, 255u, 256u, 257u, 600u, 5000u}) {
    XmlElement e(nullptr, "e");
    std::string want = "<e";
    std::vector<std::string> names;
    for (size_t k = 0; k < count; ++k) {
      // "aXYZmWbz": length 8, 'a' first, 'm' in the middle, 'z' last.
      std::string name = "a";
      name += static_cast<char>('A' + k % 26);
      name += static_cast<char>('A' + k / 26 % 26);
      name += static_cast<char>('A' + k / 676 % 26);
      name += 'm';
      name += static_cast<char>('a' + k / 17576 % 26);
      name += "bz";
      names.push_back(name);
    }
    std::mt19937 random(static_cast<unsigned>(count));
    bool repeated = false;
    size_t next = 0;
    for (size_t k = 0; next < count || k < count + count / 3; ++k) {
      // Mostly new names in order, now and then (and after the last) one written before.
      const bool again = next > 0 && (next == count || random() % 4 == 0);
      const size_t pick = again ? random() % next : next++;
      const std::string value = std::to_string(k);
      e.AddAttribute(names[pick], value);
      if (again) repeated = true;
      else want += " " + names[pick] + "=\"" + value + "\"";
    }
    want += "/>\r\n";
    XmlWriteReport report;
    std::string out;
    WriteXmlElement(out, &e, 0, true, true, kMemoryText, &report);
    EXPECT_EQ(out, want) << count;
    EXPECT_EQ((report.repairs & kXmlDroppedAttribute) != 0, repeated) << count;
    EXPECT_TRUE(Libxml2Accepts(out)) << count;
  }
}

// Only an element's first xml:space counts, in the unescaped form too (where a repeated name is
// written): a later one saying otherwise does not change how its children are laid out.
TEST(SaveReferenceTest, OnlyTheFirstXmlSpaceLaysOut) {
  for (const bool storedForm : {true, false}) {
    for (const bool preserveFirst : {true, false}) {
      SCOPED_TRACE(std::to_string(storedForm) + std::to_string(preserveFirst));
      XmlElement e(nullptr, "a");
      e.AddAttribute("xml:space", preserveFirst ? "preserve" : "default");
      e.AddAttribute("xml:space", preserveFirst ? "default" : "preserve");
      e.AddChild(std::make_unique<XmlElement>(nullptr, "b"));
      std::string out;
      WriteXmlElement(out, &e, 0, true, storedForm, kMemoryText);
      const std::string tag =
          preserveFirst ? "<a xml:space=\"preserve\"" : "<a xml:space=\"default\"";
      const std::string second = storedForm      ? ""
                                 : preserveFirst ? " xml:space=\"default\""
                                                 : " xml:space=\"preserve\"";
      EXPECT_EQ(out, tag + second + (preserveFirst ? "><b/></a>\r\n" : ">\r\n\t<b/>\r\n</a>\r\n"));
    }
  }
}

// An entity's system identifier that holds a fragment identifier ('#') is an error a reader that
// reads it as a URI rejects the document for: a document type that declares one is kept as a
// comment. Elsewhere (the document type's own identifier, a notation's) a reader lets it pass,
// and the document type stands.
TEST(SaveReferenceTest, AFragmentInAnEntitysSystemIdentifier) {
  struct Case {
    std::string doctype;
    bool stands;
  };
  const Case cases[] = {
      {"<!DOCTYPE a [<!ENTITY % p SYSTEM \"p.dtd#x\">]>", false},
      {"<!DOCTYPE a [<!ENTITY % p PUBLIC \"-//A//EN\" \"http://a.org/p.ent#\">]>", false},
      {"<!DOCTYPE a [<!ENTITY e SYSTEM \"#e\">]>", false},
      {"<!DOCTYPE a [<!NOTATION n SYSTEM \"n\"><!ENTITY e SYSTEM \"e#1\" NDATA n>]>", false},
      {"<!DOCTYPE a [<!ENTITY % p SYSTEM \"p.dtd\">]>", true},
      {"<!DOCTYPE a SYSTEM \"a.dtd#x\">", true},
      {"<!DOCTYPE a [<!NOTATION n SYSTEM \"n#1\">]>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doctype);
    XmlDocument doc("<?xml version=\"1.0\"?>" + c.doctype + "<a/>", kLoadText);
    std::string text;
    ASSERT_EQ(doc.Save(text, true), 1);
    EXPECT_TRUE(Libxml2Accepts(text)) << text;
    const std::string line = c.stands ? c.doctype : "<!--" + c.doctype + "-->";
    EXPECT_EQ(text, "<?xml version=\"1.0\"?>\r\n" + line + "\r\n<a/>\r\n");
    EXPECT_EQ((doc.GetRepairs() & kXmlMarkupAsComment) != 0, !c.stands);
  }
}

// With a subset outside the text (and no standalone="yes") a reference may name an entity the
// text does not declare, but not one the internal subset declares first as one a reference cannot
// stand for: an unparsed one, one whose value holds markup or a reference, and in an attribute
// value one outside the text. Those are escaped; the rest stand.
TEST(SaveReferenceTest, EntitiesTheInternalSubsetDeclaresUnusable) {
  struct Case {
    const char* subset;
    const char* body;
    const char* saved;
  };
  const Case cases[] = {
      {"<!ENTITY e SYSTEM \"e.xml\">", "<a x=\"&e;\">&e;</a>", "<a x=\"&amp;e;\">&e;</a>"},
      {"<!NOTATION n SYSTEM \"n\"><!ENTITY e SYSTEM \"u\" NDATA n>", "<a x=\"&e;\">&e;</a>",
       "<a x=\"&amp;e;\">&amp;e;</a>"},
      {"<!ENTITY e \"x&#60;y\">", "<a x=\"&e;\">&e;</a>", "<a x=\"&amp;e;\">&amp;e;</a>"},
      {"<!ENTITY e \"<b>\">", "<a>&e;</a>", "<a>&amp;e;</a>"},
      // The first declaration binds.
      {"<!ENTITY e \"<b>\"><!ENTITY e \"x\">", "<a>&e;</a>", "<a>&amp;e;</a>"},
      {"<!ENTITY e \"x\"><!ENTITY e \"<b>\">", "<a x=\"&e;\">&e;</a>", "<a x=\"&e;\">&e;</a>"},
      // Undeclared here: the subset outside may declare it.
      {"<!ENTITY f \"x\">", "<a x=\"&g;\">&g;&f;</a>", "<a x=\"&g;\">&g;&f;</a>"},
  };
  for (const bool outside : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.subset) + c.body + (outside ? " outside" : ""));
      const std::string doctype = std::string("<!DOCTYPE a") +
                                  (outside ? " SYSTEM \"a.dtd\"" : "") + " [" + c.subset + "]>";
      XmlDocument doc("<?xml version=\"1.0\"?>" + doctype + c.body, kLoadText);
      std::string text;
      ASSERT_EQ(doc.Save(text, true), 1);
      EXPECT_TRUE(Libxml2Accepts(text)) << text;
      if (outside) {
        EXPECT_EQ(text, "<?xml version=\"1.0\"?>\r\n" + doctype + "\r\n" + c.saved + "\r\n");
        EXPECT_EQ((doc.GetRepairs() & kXmlEscapedReference) != 0, std::string(c.saved) != c.body);
      }
    }
  }
}

}  // namespace
