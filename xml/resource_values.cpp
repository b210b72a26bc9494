// Named values of resource elements, stored as attributes; versioned child elements; the
// description comment; composite values spread over several attributes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/number_locale.h"
#include "platform/win_structs.h"
#include "xml/detail/node_vector.h"
#include "xml/element.h"
#include "xml/detail/tree_walk.h"

namespace {

constexpr const char* kVersionName = "Version";

std::string TagOf(std::string_view name) {
  std::string tag = "<";
  tag.append(name.data(), name.size());
  tag += " />";
  return tag;
}

}  // namespace

XmlElement* XmlElement::AddVersionedChild(std::string_view name, int32_t version) {
  try {
    XmlElement* child = AddChild(std::make_unique<XmlElement>(this, TagOf(name)));
    child->WriteVersion(version);
    return child;
  } catch (const std::exception&) {
    return nullptr;
  }
}

XmlElement* XmlElement::FindVersionedChild(std::string_view name, bool create, bool clear,
                                           int32_t version) {
  try {
    XmlElement* child = FindChild(name);
    if (child && clear) child->ClearAllLists();
    if (!child && create) child = AddChild(std::make_unique<XmlElement>(this, TagOf(name)));
    if (!child) return nullptr;
    if (create || clear) child->WriteVersion(version);
    return child;
  } catch (const std::exception&) {
    return nullptr;
  }
}

int32_t XmlElement::CollectChildren(std::string_view pattern, std::vector<XmlElement*>& list) {
  list.clear();
  if (GetChildCount() == 0) return 0;
  if (pattern.empty()) throw std::invalid_argument("CollectChildren: empty pattern");
  list.assign(static_cast<size_t>(GetChildCount()) + 1, nullptr);
  bool prefix = pattern.back() == '*';
  if (prefix) pattern.remove_suffix(1);
  size_t found = 0;
  for (const auto& child : m_children.Items()) {
    if (!child) continue;
    std::string_view name = child->m_name.View();
    bool selected =
        prefix ? name.compare(0, pattern.size(), pattern) == 0 && name.size() >= pattern.size()
               : std::string_view(name) == pattern;
    if (selected) list[found++] = child.get();
  }
  return static_cast<int32_t>(found);
}

int32_t XmlElement::RemoveChildren(std::string_view pattern, bool recursive) {
  std::vector<XmlElement*> selected;
  xml_detail::WalkTree(this, [&](XmlElement* e) {
    try {
      int32_t count = e->CollectChildren(pattern, selected);
      for (int32_t i = 0; i < count; ++i) e->RemoveChild(selected[static_cast<size_t>(i)]);
    } catch (const std::exception&) {
      // Errors here are ignored: what could be removed is removed.
    }
    return recursive ? xml_detail::Walk::kDescend : xml_detail::Walk::kStop;
  });
  return 0;
}

namespace {

// The first attribute of that name, appended with an empty value when there is none.
XmlAttribute* ValueAttribute(XmlElement& e, std::string_view name) {
  int32_t index = e.FindAttributeIndex(name);
  if (index < 0) index = e.AddAttribute(name, std::string_view()) - 1;
  return e.GetAttribute(index);
}

}  // namespace

int XmlElement::WriteInt(std::string_view name, int32_t value) {
  ValueAttribute(*this, name)->SetInt(value);
  return 0;
}

int XmlElement::WriteInt64(std::string_view name, int64_t value) {
  ValueAttribute(*this, name)->SetInt64(value);
  return 0;
}

int XmlElement::WriteDouble(std::string_view name, double value) {
  ValueAttribute(*this, name)->SetFormatted("%.16g", value);
  return 0;
}

int XmlElement::WriteString(std::string_view name, std::string_view text) {
  int32_t index = FindAttributeIndex(name);
  if (index >= 0) RemoveAttribute(index);
  AddAttribute(name, text);
  return 0;
}

int XmlElement::WriteBinary(std::string_view name, const void* bytes, size_t length) {
  int32_t index = FindAttributeIndex(name);
  if (index >= 0) RemoveAttribute(index);
  AddBinaryAttribute(name, bytes, length);
  return 0;
}

int32_t XmlElement::AddBinaryAttribute(std::string_view name, const void* bytes, size_t length) {
  auto attribute = std::make_unique<XmlAttribute>(name, std::string_view());
  attribute->SetBinary(bytes, length);
  return AddAttribute(std::move(attribute));
}

void XmlElement::RemoveValue(std::string_view name) {
  for (int32_t i; (i = FindAttributeIndex(name)) >= 0;) RemoveAttribute(i);
}

int32_t XmlElement::ReadInt(std::string_view name, int32_t fallback) const {
  int32_t index = FindAttributeIndex(name);
  return index < 0 ? fallback : GetAttribute(index)->GetInt();
}

bool XmlElement::ReadBool(std::string_view name, bool fallback) const {
  return ReadInt(name, fallback ? 1 : 0) != 0;
}

int64_t XmlElement::ReadInt64(std::string_view name, int64_t fallback) const {
  int32_t index = FindAttributeIndex(name);
  return index < 0 ? fallback : GetAttribute(index)->GetInt64();
}

double XmlElement::ReadDouble(std::string_view name, double fallback) const {
  int32_t index = FindAttributeIndex(name);
  if (index < 0) return fallback;
  const XmlAttribute* attribute = GetAttribute(index);
  if (attribute->StoredValue().empty()) return fallback;
  platform::ClassicNumbers classic;
  return std::strtod(attribute->GetValue().c_str(), nullptr);
}

std::string XmlElement::ReadString(std::string_view name, std::string_view fallback) const {
  int32_t index = FindAttributeIndex(name);
  if (index < 0) return std::string(fallback);
  return GetAttribute(index)->GetValue();
}

int XmlElement::ReadString(std::string_view name, std::string_view fallback, char* buffer,
                           size_t size) const {
  if (!buffer || size == 0) return 0;
  std::string text = ReadString(name, fallback);
  size_t length = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return 0;
}

int32_t XmlElement::ReadBinary(std::string_view name, void* buffer, size_t size) const {
  int32_t index = FindAttributeIndex(name);
  if (index < 0) return kXmlValueMissing;
  std::vector<unsigned char> bytes = GetAttribute(index)->GetBinary();
  if (!buffer) return static_cast<int32_t>(bytes.size());
  if (bytes.size() != size) return kXmlSizeMismatch;
  if (size) std::memcpy(buffer, bytes.data(), size);
  return 0;
}

void XmlElement::WriteVersion(int32_t version) {
  int32_t index = FindAttributeIndex(kVersionName);
  if (index >= 0) RemoveAttribute(index);
  if (version > 0) WriteInt(kVersionName, version);
}

void XmlElement::WriteRect(const RECT& rect) {
  if (rect.left == 0 && rect.top == 0 && rect.right == 0 && rect.bottom == 0) return;
  WriteInt("t", rect.top);
  WriteInt("b", rect.bottom);
  WriteInt("l", rect.left);
  WriteInt("r", rect.right);
}

RECT XmlElement::ReadRect() const {
  RECT rect;
  rect.top = ReadInt("t", 0);
  rect.bottom = ReadInt("b", 0);
  rect.left = ReadInt("l", 0);
  rect.right = ReadInt("r", 0);
  return rect;
}

void XmlElement::WritePlacement(const WINDOWPLACEMENT& p) {
  WriteInt("flags", static_cast<int32_t>(p.flags));
  WriteInt("showc", static_cast<int32_t>(p.showCmd));
  WriteInt("minx", p.minPosition.x);
  WriteInt("miny", p.minPosition.y);
  WriteInt("maxx", p.maxPosition.x);
  WriteInt("maxy", p.maxPosition.y);
  WriteRect(p.normalPosition);
}

void XmlElement::ReadPlacement(WINDOWPLACEMENT& p) const {
  p.length = sizeof(WINDOWPLACEMENT);
  p.flags = static_cast<uint32_t>(ReadInt("flags", 0));
  p.showCmd = static_cast<uint32_t>(ReadInt("showc", 0));
  p.minPosition.x = ReadInt("minx", 0);
  p.minPosition.y = ReadInt("miny", 0);
  p.maxPosition.x = ReadInt("maxx", 0);
  p.maxPosition.y = ReadInt("maxy", 0);
  p.normalPosition = ReadRect();
}

namespace {

// The font description's attributes, in writing order: the integers, then the bytes (each
// written as 0 to 255); the face name follows as "fnam".
const struct {
  const char* name;
  int32_t LOGFONTA::*field;
} kFontIntegers[] = {{"hgt", &LOGFONTA::height},
                     {"wid", &LOGFONTA::width},
                     {"esc", &LOGFONTA::escapement},
                     {"or", &LOGFONTA::orientation},
                     {"wgt", &LOGFONTA::weight}};
const struct {
  const char* name;
  uint8_t LOGFONTA::*field;
} kFontBytes[] = {{"itl", &LOGFONTA::italic},         {"und", &LOGFONTA::underline},
                  {"so", &LOGFONTA::strikeOut},       {"cset", &LOGFONTA::charSet},
                  {"oupre", &LOGFONTA::outPrecision}, {"clpre", &LOGFONTA::clipPrecision},
                  {"qual", &LOGFONTA::quality},       {"paf", &LOGFONTA::pitchAndFamily}};

}  // namespace

void XmlElement::WriteFont(const LOGFONTA& f) {
  for (const auto& v : kFontIntegers) WriteInt(v.name, f.*v.field);
  for (const auto& v : kFontBytes) WriteInt(v.name, f.*v.field);
  WriteString("fnam", std::string_view(f.faceName, strnlen(f.faceName, sizeof f.faceName)));
}

void XmlElement::ReadFont(LOGFONTA& f) const {
  for (const auto& v : kFontIntegers) f.*v.field = ReadInt(v.name, 0);
  for (const auto& v : kFontBytes) f.*v.field = static_cast<uint8_t>(ReadInt(v.name, 0));
  ReadString("fnam", "", f.faceName, sizeof f.faceName);
}

void XmlElement::WriteDescription(std::string_view text) {
  if (GetCommentCount() > 0) {
    MakeExtras().comments[0]->SetText(text);
  } else {
    AddComment(text, 0);
  }
}

std::string XmlElement::ReadDescription() const {
  return GetCommentCount() > 0 ? std::string(GetComments()[0]->GetText()) : std::string();
}

std::string XmlElement::DescribeNode() const {
  char buffer[64];
  std::string text = "Node " + std::string(m_name.View());
  std::snprintf(buffer, sizeof buffer, " counts %d %d %d - ", GetChildCount(), CountDescendants(-1),
                GetAttributeCount());
  text += buffer;
  for (int32_t i = 0; i < GetChildCount(); ++i) {
    const XmlElement* child = GetChild(i);
    text += std::to_string(i) + " " + (child ? std::string(child->m_name.View()) : std::string()) +
            " - ";
  }
  return text;
}
