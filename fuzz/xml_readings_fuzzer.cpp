// The one-pass reading against the reading by levels: for every text the one-pass reading takes,
// both must give the same tree (names, attributes, texts, comments, processing instructions
// and declarations, CDATA sections, positions, child order), the same items outside the root
// and the same status. The load as shipped (which falls back to the reading by levels) must give
// that tree too.
#include <cstdint>
#include <string>
#include <vector>

#include "xml/detail/readings.h"
#include "xml/parser.h"
#include "xml/xml.h"

namespace {

// Everything the comparison covers, written out in document order with an explicit stack.
std::string Describe(const XmlElement* root, const XmlHeader& header, const XmlDocument& doc) {
  std::string s = "status " + std::to_string(doc.GetStatus()) + "\n";
  for (const auto& c : header.GetComments()) {
    s += "header " + std::to_string(static_cast<int>(c->GetKind())) + " @" +
         std::to_string(c->GetPosition()) + " " + std::string(c->GetText()) + "\n";
  }
  std::vector<std::pair<const XmlElement*, int>> stack;
  if (root) stack.push_back({root, 0});
  while (!stack.empty()) {
    auto [e, depth] = stack.back();
    stack.pop_back();
    s += std::to_string(depth) + " <" + std::string(e->StoredName()) + ">\n";
    for (const auto& a : e->GetAttributes()) {
      s += " a " + std::string(a->StoredName()) + "=" + std::string(a->StoredValue()) + "\n";
    }
    for (const auto& c : e->GetContents()) {
      s += " t @" + std::to_string(c->GetPosition()) + " " + std::string(c->StoredText()) + "\n";
    }
    for (const auto& c : e->GetComments()) {
      s += " c" + std::to_string(static_cast<int>(c->GetKind())) + " @" +
           std::to_string(c->GetPosition()) + " " + std::string(c->GetText()) + "\n";
    }
    for (const auto& c : e->GetCDatas()) {
      s += " d @" + std::to_string(c->GetPosition()) + " " + std::string(c->GetText()) + "\n";
    }
    const auto& children = e->GetChildren();
    for (size_t i = children.size(); i-- > 0;) {
      if (children[i]) stack.push_back({children[i].get(), depth + 1});
    }
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  XmlDocument onePassDoc;
  XmlHeader onePassHeader;
  bool read = false;
  auto onePass = xml_detail::ParseInOnePass(&onePassHeader, text, &onePassDoc, read);
  if (!read) {
    if (onePass || onePassHeader.GetCommentCount() != 0 || onePassDoc.GetStatus() != 0) {
      __builtin_trap();  // a pass that declines leaves everything as it was
    }
  }

  XmlDocument levelsDoc;
  XmlHeader levelsHeader;
  auto levels = xml_detail::ParseByLevels(&levelsHeader, text, &levelsDoc);
  const std::string byLevels = Describe(levels.get(), levelsHeader, levelsDoc);
  if (read && Describe(onePass.get(), onePassHeader, onePassDoc) != byLevels) __builtin_trap();

  XmlDocument shippedDoc;
  XmlHeader shippedHeader;
  auto shipped = ParseXmlNodes(&shippedHeader, nullptr, text, &shippedDoc);
  if (Describe(shipped.get(), shippedHeader, shippedDoc) != byLevels) __builtin_trap();
  return 0;
}
