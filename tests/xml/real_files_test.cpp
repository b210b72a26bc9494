// The XML files installed on this machine (/usr/share, /usr/lib, /etc), read with the library
// and with libxml2 and compared through the library's own accessors: element names, attributes
// and their values, child order, texts, comments, CDATA sections, processing instructions and
// the items outside the root. Each file is then saved with the library and the saved file read
// by libxml2, which must accept it and find the same tree. Files libxml2 rejects are left out.
//
// The reference's reading is what a conforming reader reports, so the library's texts are
// compared as such a reader would report them: line ends normalised to LF, white space in
// attribute values to blanks, and white space around texts not counted (the library keeps
// no blank-only text and trims the others).
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "xml/xml.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;

// Larger files add time, not forms.
constexpr uintmax_t kMaxFileSize = 256 * 1024;

const std::set<std::string>& XmlExtensions() {
  static const std::set<std::string> extensions = {".xml", ".policy", ".conf", ".xsl",
                                                   ".xslt", ".xsd", ".svg", ".its", ".loc"};
  return extensions;
}

// Whether the bytes start like an XML text: a mark or white space, then '<'; or UTF-16.
bool LooksLikeXml(const std::string& bytes) {
  if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                            (bytes[0] == '\xFE' && bytes[1] == '\xFF'))) {
    return true;
  }
  size_t at = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  at = bytes.find_first_not_of(" \t\r\n", at);
  return at != std::string::npos && bytes[at] == '<';
}

std::vector<std::string> InstalledXmlFiles() {
  std::vector<std::string> files;
  for (const char* root : {"/usr/share", "/usr/lib", "/etc"}) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const fs::directory_entry& entry = *it;
      std::error_code statError;
      if (!entry.is_regular_file(statError) || entry.is_symlink(statError)) continue;
      if (XmlExtensions().count(entry.path().extension().string()) == 0) continue;
      uintmax_t size = entry.file_size(statError);
      if (statError || size == 0 || size > kMaxFileSize) continue;
      files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// --- Texts as a conforming reader reports them ------------------------------------------------

std::string LineEndsToLf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string Trim(std::string_view text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// A stored attribute value as read: its white space (a CR LF counting once) a blank each,
// then the references replaced.
std::string AttributeValueAsRead(std::string_view stored) {
  std::string normalised = LineEndsToLf(stored);
  for (char& c : normalised) {
    if (c == '\n' || c == '\t') c = ' ';
  }
  return UnescapeXmlText(normalised);
}

std::string ContentAsRead(std::string_view stored) {
  return Trim(UnescapeXmlText(LineEndsToLf(stored)));
}

std::string Str(const xmlChar* text) { return text ? reinterpret_cast<const char*>(text) : ""; }

std::string QName(const xmlNode* node) {
  std::string name = Str(node->name);
  if (node->ns && node->ns->prefix) name = Str(node->ns->prefix) + ":" + name;
  return name;
}

// The text of a run of nodes as the library keeps it: entity references as written.
std::string NodesText(const xmlNode* node) {
  std::string text;
  for (; node; node = node->next) {
    if (node->type == XML_TEXT_NODE) text += Str(node->content);
    else if (node->type == XML_ENTITY_REF_NODE) text += "&" + Str(node->name) + ";";
  }
  return text;
}

// --- One comparable form for both readings ----------------------------------------------------

// A comment, processing instruction or document type at a position; a content or CDATA.
struct Leaf {
  char kind;  // '#' comment, '?' processing instruction, '!' document type, 't' text, '$' CDATA
  int32_t position;
  std::string text;
  bool operator==(const Leaf&) const = default;
};

std::string Describe(const std::vector<Leaf>& leaves) {
  std::string s;
  for (const Leaf& l : leaves) {
    s += std::string(1, l.kind) + "@" + std::to_string(l.position) + "[" + l.text + "] ";
  }
  return s;
}

// "target data" of a processing instruction kept whole ("<?target data?>").
std::string InstructionText(std::string_view whole) {
  std::string_view body = whole.substr(2, whole.size() - 4);
  size_t end = body.find_first_of(" \t\r\n");
  if (end == std::string_view::npos) return std::string(body);
  size_t data = body.find_first_not_of(" \t\r\n", end);
  std::string text = std::string(body.substr(0, end)) + " ";
  if (data != std::string_view::npos) text += LineEndsToLf(body.substr(data));
  return text;
}

// The name a document type declaration ("<!DOCTYPE name ...>") declares.
std::string DoctypeName(std::string_view whole) {
  size_t at = whole.find_first_not_of(" \t\r\n", 9);
  if (whole.substr(0, 9) != "<!DOCTYPE" || at == std::string_view::npos) return std::string(whole);
  size_t end = whole.find_first_of(" \t\r\n[>", at);
  return std::string(whole.substr(at, end - at));
}

Leaf OurMarkup(const XmlComment& c, int32_t position) {
  switch (c.GetKind()) {
    case XmlMarkupKind::kProcessingInstruction:
      return {'?', position, InstructionText(c.GetText())};
    case XmlMarkupKind::kDeclaration:
      return {'!', position, DoctypeName(c.GetText())};
    case XmlMarkupKind::kComment:
      break;
  }
  return {'#', position, LineEndsToLf(c.GetText())};
}

std::vector<Leaf> OurLeaves(const XmlElement& e) {
  std::vector<Leaf> leaves;
  for (const auto& c : e.GetContents()) {
    std::string text = ContentAsRead(c->StoredText());
    if (!text.empty()) leaves.push_back({'t', c->GetPosition(), text});
  }
  for (const auto& c : e.GetComments()) leaves.push_back(OurMarkup(*c, c->GetPosition()));
  for (const auto& c : e.GetCDatas()) {
    leaves.push_back({'$', c->GetPosition(), LineEndsToLf(c->GetText())});
  }
  return leaves;
}

// The reference's children of an element as leaves (in the library's list order: texts, then
// comments and instructions, then CDATA) and elements.
void ReferenceChildren(const xmlNode* first, std::vector<Leaf>& leaves,
                       std::vector<const xmlNode*>& elements) {
  std::vector<Leaf> texts, markup, cdatas;
  int32_t position = 0;
  std::string run;
  auto flush = [&] {
    std::string text = Trim(run);
    if (!text.empty()) texts.push_back({'t', position, text});
    run.clear();
  };
  for (const xmlNode* n = first; n; n = n->next) {
    switch (n->type) {
      case XML_TEXT_NODE:
        run += Str(n->content);
        break;
      case XML_ENTITY_REF_NODE:
        run += "&" + Str(n->name) + ";";
        break;
      case XML_ELEMENT_NODE:
        flush();
        elements.push_back(n);
        ++position;
        break;
      case XML_COMMENT_NODE:
        flush();
        markup.push_back({'#', position, Str(n->content)});
        break;
      case XML_PI_NODE:
        flush();
        markup.push_back({'?', position, Str(n->name) + " " + Str(n->content)});
        break;
      case XML_CDATA_SECTION_NODE:
        flush();
        cdatas.push_back({'$', position, Str(n->content)});
        break;
      case XML_DTD_NODE:
        flush();
        markup.push_back({'!', position, Str(n->name)});
        break;
      default:
        break;
    }
  }
  flush();
  leaves = texts;
  leaves.insert(leaves.end(), markup.begin(), markup.end());
  leaves.insert(leaves.end(), cdatas.begin(), cdatas.end());
}

// Adjacent CDATA sections reach the reference's tree as one; the library keeps no order among
// the items at one position, so its sections at one position are joined too. A saved file has
// the texts at one position side by side, where the reference reads them as one text; their
// white space is then counted as one blank.
std::vector<Leaf> Joined(const std::vector<Leaf>& leaves, bool textsTogether) {
  std::vector<Leaf> out;
  for (const Leaf& l : leaves) {
    bool join = !out.empty() && out.back().position == l.position && out.back().kind == l.kind &&
                (l.kind == '$' || (l.kind == 't' && textsTogether));
    if (join) {
      out.back().text += (l.kind == 't' ? " " : "") + l.text;
    } else {
      out.push_back(l);
    }
  }
  if (textsTogether) {
    for (Leaf& l : out) {
      if (l.kind != 't') continue;
      std::string collapsed;
      for (char c : l.text) {
        bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (!blank) collapsed += c;
        else if (!collapsed.empty() && collapsed.back() != ' ') collapsed += ' ';
      }
      l.text = collapsed;
    }
  }
  return out;
}

std::string CompareElements(const XmlElement& ours, const xmlNode* theirs, const std::string& at,
                            bool saved);

std::string CompareAttributes(const XmlElement& ours, const xmlNode* theirs,
                              const std::string& at) {
  std::vector<std::pair<std::string, std::string>> ourNs, ourAttrs, refNs, refAttrs;
  for (const auto& a : ours.GetAttributes()) {
    std::string name = a->GetName();
    auto entry = std::make_pair(name, AttributeValueAsRead(a->StoredValue()));
    if (name == "xmlns" || name.rfind("xmlns:", 0) == 0) ourNs.push_back(entry);
    else ourAttrs.push_back(entry);
  }
  for (const xmlNs* ns = theirs->nsDef; ns; ns = ns->next) {
    refNs.push_back({ns->prefix ? "xmlns:" + Str(ns->prefix) : "xmlns", Str(ns->href)});
  }
  for (const xmlAttr* a = theirs->properties; a; a = a->next) {
    std::string name = Str(a->name);
    if (a->ns && a->ns->prefix) name = Str(a->ns->prefix) + ":" + name;
    refAttrs.push_back({name, NodesText(a->children)});
  }
  if (ourNs != refNs) return at + ": namespace declarations differ";
  if (ourAttrs.size() != refAttrs.size()) return at + ": attribute count differs";
  for (size_t i = 0; i < ourAttrs.size(); ++i) {
    if (ourAttrs[i] != refAttrs[i]) {
      return at + ": attribute " + ourAttrs[i].first + "=\"" + ourAttrs[i].second +
             "\", reference " + refAttrs[i].first + "=\"" + refAttrs[i].second + "\"";
    }
  }
  return {};
}

std::string CompareElements(const XmlElement& ours, const xmlNode* theirs, const std::string& at,
                            bool saved) {
  std::string path = at + "/" + QName(theirs);
  if (ours.GetName() != QName(theirs)) return path + ": element named " + ours.GetName();
  std::string attributes = CompareAttributes(ours, theirs, path);
  if (!attributes.empty()) return attributes;
  std::vector<Leaf> refLeaves;
  std::vector<const xmlNode*> refElements;
  ReferenceChildren(theirs->children, refLeaves, refElements);
  refLeaves = Joined(refLeaves, saved);
  std::vector<Leaf> ourLeaves = Joined(OurLeaves(ours), saved);
  if (ourLeaves != refLeaves) {
    return path + ": texts and comments " + Describe(ourLeaves) + "| reference " +
           Describe(refLeaves);
  }
  if (static_cast<size_t>(ours.GetChildCount()) != refElements.size()) {
    return path + ": " + std::to_string(ours.GetChildCount()) + " children, reference " +
           std::to_string(refElements.size());
  }
  for (size_t i = 0; i < refElements.size(); ++i) {
    std::string d =
        CompareElements(*ours.GetChild(static_cast<int32_t>(i)), refElements[i], path, saved);
    if (!d.empty()) return d;
  }
  return {};
}

// Empty when the library's document and the reference's are the same, else the first place
// where they differ.
std::string CompareDocuments(const XmlDocument& ours, const xmlDoc* theirs, bool saved) {
  const xmlNode* root = xmlDocGetRootElement(theirs);
  if (!root || !ours.GetRoot()) return "no root";
  std::vector<Leaf> refItems;
  int32_t position = 0;
  for (const xmlNode* n = theirs->children; n; n = n->next) {
    if (n == root) {
      position = 1;
    } else if (n->type == XML_COMMENT_NODE) {
      refItems.push_back({'#', position, Str(n->content)});
    } else if (n->type == XML_PI_NODE) {
      refItems.push_back({'?', position, Str(n->name) + " " + Str(n->content)});
    } else if (n->type == XML_DTD_NODE) {
      refItems.push_back({'!', position, Str(n->name)});
    }
  }
  std::vector<Leaf> ourItems;
  if (ours.GetHeader()) {
    for (const auto& c : ours.GetHeader()->GetComments()) {
      ourItems.push_back(OurMarkup(*c, c->GetPosition()));
    }
  }
  if (ourItems != refItems) {
    return "items outside the root " + Describe(ourItems) + "| reference " + Describe(refItems);
  }
  return CompareElements(*ours.GetRoot(), root, "", saved);
}

// What the files hold that the check must have met.
struct Coverage {
  int doctype = 0;
  int apostropheValues = 0;
  int otherEncodings = 0;
  int quotesInComments = 0;
  int instructions = 0;
};

void Count(const std::string& bytes, const XmlDocument& doc, Coverage& coverage) {
  if (bytes.find("<!DOCTYPE") != std::string::npos) ++coverage.doctype;
  if (bytes.find("='") != std::string::npos) ++coverage.apostropheValues;
  std::string head = bytes.substr(0, 100);
  size_t enc = head.find("encoding=");
  if (enc != std::string::npos && head.compare(enc + 10, 5, "UTF-8") != 0 &&
      head.compare(enc + 10, 5, "utf-8") != 0) {
    ++coverage.otherEncodings;
  }
  std::vector<const XmlElement*> stack{doc.GetRoot()};
  bool quote = false, instruction = false;
  auto look = [&](const XmlComment& c) {
    if (c.GetKind() == XmlMarkupKind::kComment &&
        c.GetText().find_first_of("\"'") != std::string_view::npos) {
      quote = true;
    }
    if (c.GetKind() == XmlMarkupKind::kProcessingInstruction) instruction = true;
  };
  for (const auto& c : doc.GetHeader()->GetComments()) look(*c);
  while (!stack.empty()) {
    const XmlElement* e = stack.back();
    stack.pop_back();
    for (const auto& c : e->GetComments()) look(*c);
    for (const auto& child : e->GetChildren()) stack.push_back(child.get());
  }
  coverage.quotesInComments += quote;
  coverage.instructions += instruction;
}

TEST(RealFilesTest, LibraryReadsAndSavesInstalledXmlAsLibxml2Does) {
  const std::vector<std::string> files = InstalledXmlFiles();
  // Saves are synced to the disk; in memory they cost nothing.
  TempDir dir;
  std::string shm = "/dev/shm/ctlk470-real-files-XXXXXX";
  const bool inMemory = fs::is_directory("/dev/shm") && mkdtemp(shm.data()) != nullptr;
  const std::string savedPath = inMemory ? shm + "/saved.xml" : dir.File("saved.xml");
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  int read = 0, compared = 0, saved = 0, rejected = 0;
  std::vector<std::string> readFailures, saveFailures;
  Coverage coverage;
  for (const std::string& path : files) {
    std::string bytes = ReadFile(path);
    if (!LooksLikeXml(bytes)) continue;
    ++read;
    xmlDoc* reference = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), path.c_str(),
                                      nullptr, options);
    if (!reference) {
      ++rejected;
      continue;
    }
    XmlDocument doc(path, kLoadFile);
    ++compared;
    std::string difference = doc.GetStatus() == kXmlUnclosed ? "status 2" : "";
    if (difference.empty()) difference = CompareDocuments(doc, reference, false);
    xmlFreeDoc(reference);
    if (!difference.empty()) {
      readFailures.push_back(path + ": " + difference);
      continue;
    }
    Count(bytes, doc, coverage);
    if (doc.Save(savedPath.c_str(), true, kFileStream) != 1) {
      saveFailures.push_back(path + ": not saved");
      continue;
    }
    ++saved;
    xmlDoc* again = xmlReadFile(savedPath.c_str(), nullptr, options);
    if (!again) {
      saveFailures.push_back(path + ": libxml2 rejects the saved file");
      continue;
    }
    difference = CompareDocuments(doc, again, true);
    xmlFreeDoc(again);
    if (!difference.empty()) saveFailures.push_back(path + ": saved file: " + difference);
  }
  if (inMemory) {
    std::error_code ec;
    fs::remove_all(shm, ec);
  }
  std::printf(
      "%d installed XML files read, %d rejected by libxml2, %d compared, %d saved; among them "
      "%d with a DOCTYPE, %d with values in apostrophes, %d in other encodings, %d with quotes "
      "in comments, %d with processing instructions\n",
      read, rejected, compared, saved, coverage.doctype, coverage.apostropheValues,
      coverage.otherEncodings, coverage.quotesInComments, coverage.instructions);
  for (size_t i = 0; i < readFailures.size() && i < 20; ++i) {
    ADD_FAILURE() << readFailures[i];
  }
  for (size_t i = 0; i < saveFailures.size() && i < 20; ++i) {
    ADD_FAILURE() << saveFailures[i];
  }
  EXPECT_EQ(readFailures.size(), 0u);
  EXPECT_EQ(saveFailures.size(), 0u);
  // The packages the test depends on carry every one of these forms.
  EXPECT_GT(coverage.doctype, 0);
  EXPECT_GT(coverage.apostropheValues, 0);
  EXPECT_GT(coverage.otherEncodings, 0);
  EXPECT_GT(coverage.quotesInComments, 0);
}

}  // namespace
