// The reading of a conforming XML reader (libxml2) as the library's accessors see a tree: a
// comparison of a loaded XmlDocument with libxml2's tree of the same text. Shared by the
// differential test on installed files and the fuzz target against the reference reading.
//
// The reference's reading is what a conforming reader reports, so the library's texts are
// compared as such a reader would report them: line ends normalised to LF, white space in
// attribute values to blanks, and white space around texts not counted (the library keeps
// no blank-only text and trims the others). Entity references stay as written on both sides.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/encodings.h"
#include "xml/xml.h"

namespace reference_reading {

// The bytes of an ASCII-based text (no NUL inside: not UTF-16) as the library's load parses
// them: converted to UTF-8 from the encoding the reference found declared. Empty for a text
// this does not cover.
inline std::string TextAsParsed(const std::string& bytes, const xmlDoc* doc) {
  if (bytes.find('\0') != std::string::npos) return {};
  if (!doc->encoding) return bytes;
  std::string name = reinterpret_cast<const char*>(doc->encoding);
  for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (name == "UTF-8" || name == "UTF8") return bytes;
  if (name.rfind("UTF-16", 0) == 0) return {};
  std::string converted;
  if (platform::Utf8FromEncoding(name, bytes, converted) != platform::Conversion::kConverted) {
    return {};
  }
  return converted;
}

// --- Texts as a conforming reader reports them ------------------------------------------------

inline std::string LineEndsToLf(std::string_view text) {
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

inline std::string Trim(std::string_view text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// A stored attribute value as read: its white space (a CR LF counting once) a blank each,
// then the references replaced.
inline std::string AttributeValueAsRead(std::string_view stored) {
  std::string normalised = LineEndsToLf(stored);
  for (char& c : normalised) {
    if (c == '\n' || c == '\t') c = ' ';
  }
  return UnescapeXmlText(normalised);
}

inline std::string ContentAsRead(std::string_view stored) {
  return Trim(UnescapeXmlText(LineEndsToLf(stored)));
}

inline std::string Str(const xmlChar* text) {
  return text ? reinterpret_cast<const char*>(text) : "";
}

inline std::string QName(const xmlNode* node) {
  std::string name = Str(node->name);
  if (node->ns && node->ns->prefix) name = Str(node->ns->prefix) + ":" + name;
  return name;
}

// The text of a run of nodes as the library keeps it: entity references as written.
inline std::string NodesText(const xmlNode* node) {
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

inline std::string Describe(const std::vector<Leaf>& leaves) {
  std::string s;
  for (const Leaf& l : leaves) {
    s += std::string(1, l.kind) + "@" + std::to_string(l.position) + "[" + l.text + "] ";
  }
  return s;
}

// "target data" of a processing instruction kept whole ("<?target data?>").
inline std::string InstructionText(std::string_view whole) {
  std::string_view body = whole.substr(2, whole.size() - 4);
  size_t end = body.find_first_of(" \t\r\n");
  if (end == std::string_view::npos) return std::string(body) + " ";
  size_t data = body.find_first_not_of(" \t\r\n", end);
  std::string text = std::string(body.substr(0, end)) + " ";
  if (data != std::string_view::npos) text += LineEndsToLf(body.substr(data));
  return text;
}

// The name a document type declaration ("<!DOCTYPE name ...>") declares.
inline std::string DoctypeName(std::string_view whole) {
  size_t at = whole.find_first_not_of(" \t\r\n", 9);
  if (whole.substr(0, 9) != "<!DOCTYPE" || at == std::string_view::npos) return std::string(whole);
  size_t end = whole.find_first_of(" \t\r\n[>", at);
  return std::string(whole.substr(at, end - at));
}

inline Leaf OurMarkup(const XmlComment& c, int32_t position) {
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

inline std::vector<Leaf> OurLeaves(const XmlElement& e) {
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
inline void ReferenceChildren(const xmlNode* first, std::vector<Leaf>& leaves,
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
inline std::vector<Leaf> Joined(const std::vector<Leaf>& leaves, bool textsTogether) {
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

inline std::string CompareElements(const XmlElement& ours, const xmlNode* theirs,
                                   const std::string& at, bool saved);

inline std::string CompareAttributes(const XmlElement& ours, const xmlNode* theirs,
                                     const std::string& at) {
  std::vector<std::pair<std::string, std::string>> ourNs, ourAttrs, refNs, refAttrs;
  for (const auto& a : ours.GetAttributes()) {
    std::string name = a->GetName();
    auto entry = std::make_pair(name, AttributeValueAsRead(a->StoredValue()));
    if (name == "xmlns" || name.rfind("xmlns:", 0) == 0) ourNs.push_back(entry);
    else ourAttrs.push_back(entry);
  }
  for (const xmlNs* ns = theirs->nsDef; ns; ns = ns->next) {
    // libxml2 keeps an '&' of a namespace name as "&#38;" when it does not replace entities.
    refNs.push_back(
        {ns->prefix ? "xmlns:" + Str(ns->prefix) : "xmlns", UnescapeXmlText(Str(ns->href))});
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

inline std::string CompareElements(const XmlElement& ours, const xmlNode* theirs,
                                   const std::string& at, bool saved) {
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
inline std::string CompareDocuments(const XmlDocument& ours, const xmlDoc* theirs, bool saved) {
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

}  // namespace reference_reading
