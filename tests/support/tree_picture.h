// A compact picture of an XML tree for the tests' tables:
//   name[attr=value,...](children)
// with contents as 'text'@pos, comments as #text@pos (a processing instruction or declaration
// as its whole text), CDATA as $text@pos, and "-" for no element. Names, values and contents
// are shown in stored form (as the tree holds them) or unescaped.
#pragma once

#include <string>

#include "xml/xml.h"

namespace testing_support {

enum class TextForm { kStored, kUnescaped };

// A comment shows as #text, a processing instruction or declaration as its whole text.
inline std::string MarkupPicture(const XmlComment& c) {
  return (c.IsWholeItem() ? "" : "#") + std::string(c.GetText());
}

inline std::string TreePicture(const XmlElement* e, TextForm form) {
  if (!e) return "-";
  const bool stored = form == TextForm::kStored;
  std::string s = stored ? std::string(e->StoredName()) : e->GetName();
  if (e->GetAttributeCount()) {
    s += "[";
    for (int32_t i = 0; i < e->GetAttributeCount(); ++i) {
      const XmlAttribute* a = e->GetAttribute(i);
      if (i) s += ",";
      s += stored ? std::string(a->StoredName()) + "=" + std::string(a->StoredValue())
                  : a->GetName() + "=" + a->GetValue();
    }
    s += "]";
  }
  std::string inner;
  auto add = [&inner](const std::string& part) {
    if (!inner.empty()) inner += " ";
    inner += part;
  };
  for (const auto& c : e->GetContents()) {
    add("'" + (stored ? std::string(c->StoredText()) : c->GetText()) + "'@" +
        std::to_string(c->GetPosition()));
  }
  for (const auto& c : e->GetComments()) {
    add(MarkupPicture(*c) + "@" + std::to_string(c->GetPosition()));
  }
  for (const auto& c : e->GetCDatas()) {
    add("$" + std::string(c->GetText()) + "@" + std::to_string(c->GetPosition()));
  }
  for (const auto& child : e->GetChildren()) add(TreePicture(child.get(), form));
  if (!inner.empty()) s += "(" + inner + ")";
  return s;
}

}  // namespace testing_support
