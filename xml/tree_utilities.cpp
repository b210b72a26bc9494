// Tree utilities: comparison, sorting, merging, element paths, path-addressed attributes,
// queries and wildcard matching. Every subtree walk uses an explicit stack.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/text_compare.h"
#include "xml/detail/node_vector.h"
#include "xml/detail/wildcard.h"
#include "xml/document.h"
#include "xml/element.h"
#include "xml/entities.h"

namespace {

// The text limits of paths and queries; longer texts are cut at the limit.
constexpr size_t kPathLimit = 5000;
constexpr size_t kQueryKeyLimit = 299;
constexpr size_t kQueryOperatorLimit = 99;
constexpr size_t kQueryTextLimit = 999;

template <typename List>
bool SameTexts(const List& a, const List& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i]->GetText() != b[i]->GetText()) return false;
  }
  return true;
}

template <typename List>
bool SameContents(const List& a, const List& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i]->IsBinary() != b[i]->IsBinary()) return false;
    if (a[i]->IsBinary() ? !a[i]->Buffer().Equals(b[i]->Buffer())
                         : a[i]->StoredText() != b[i]->StoredText()) {
      return false;
    }
  }
  return true;
}

// Whether the comments, contents and CDATA sections of both stand in the same document order
// among the children (the lists themselves compared apart).
bool SameOrder(const XmlElement& a, const XmlElement& b) {
  XmlItemWalk x(a), y(b);
  for (; !x.Done() && !y.Done(); x.Next(), y.Next()) {
    if (x.Kind() != y.Kind() || x.Position() != y.Position()) return false;
  }
  return x.Done() && y.Done();
}

bool SameNode(const XmlElement& a, const XmlElement& b) {
  if (a.StoredName() != b.StoredName()) return false;
  if (a.GetAttributeCount() != b.GetAttributeCount()) return false;
  for (int32_t i = 0; i < a.GetAttributeCount(); ++i) {
    const XmlAttribute* x = a.GetAttribute(i);
    const XmlAttribute* y = b.GetAttribute(i);
    if (x->StoredName() != y->StoredName() || x->StoredValue() != y->StoredValue()) return false;
  }
  return SameTexts(a.GetComments(), b.GetComments()) && SameTexts(a.GetCDatas(), b.GetCDatas()) &&
         SameContents(a.GetContents(), b.GetContents()) && a.GetChildCount() == b.GetChildCount() &&
         SameOrder(a, b);
}

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> segments;
  if (path.empty()) return segments;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('\\', start);
    segments.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

std::string Cut(std::string text, size_t limit) {
  if (text.size() > limit) text.resize(limit);
  return text;
}

}  // namespace

int XmlElement::Compare(const XmlElement& other) const {
  std::vector<std::pair<const XmlElement*, const XmlElement*>> stack{{this, &other}};
  while (!stack.empty()) {
    auto [a, b] = stack.back();
    stack.pop_back();
    if (!SameNode(*a, *b)) return 1;
    for (int32_t i = 0; i < a->GetChildCount(); ++i) {
      const XmlElement* x = a->GetChild(i);
      const XmlElement* y = b->GetChild(i);
      if (x && y) stack.push_back({x, y});
    }
  }
  return 0;
}

int XmlDocument::Compare(const XmlDocument& other) const {
  if ((m_root == nullptr) != (other.m_root == nullptr)) return 1;
  if (m_root && m_root->Compare(*other.m_root) != 0) return 1;
  if ((m_header == nullptr) != (other.m_header == nullptr)) return 1;
  if (!m_header) return 0;
  if (m_header->GetDeclaration() != other.m_header->GetDeclaration()) return 1;
  const auto& a = m_header->GetComments();
  const auto& b = other.m_header->GetComments();
  if (a.size() != b.size()) return 1;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i]->GetText() != b[i]->GetText()) return 1;
  }
  return 0;
}

void XmlElement::SortChildren(ChildLess less) {
  auto& items = m_children.Items();
  std::stable_sort(
      items.begin(), items.end(),
      [less](const std::unique_ptr<XmlElement>& a, const std::unique_ptr<XmlElement>& b) {
        if (!a || !b) return a != nullptr && b == nullptr;
        if (less) return less(a.get(), b.get());
        return platform::CompareIgnoringCase(a->GetName().c_str(), b->GetName().c_str()) < 0;
      });
}

void XmlElement::SortAttributes(AttributeLess less) {
  auto& items = m_attributes.Items();
  std::stable_sort(
      items.begin(), items.end(),
      [less](const std::unique_ptr<XmlAttribute>& a, const std::unique_ptr<XmlAttribute>& b) {
        if (less) return less(a.get(), b.get());
        return platform::CompareIgnoringCase(a->GetName().c_str(), b->GetName().c_str()) < 0;
      });
}

void XmlElement::Merge(const XmlElement& other, bool overwrite) {
  std::vector<std::pair<XmlElement*, const XmlElement*>> stack{{this, &other}};
  std::string name, value;  // used only for texts with a reference
  while (!stack.empty()) {
    auto [target, source] = stack.back();
    stack.pop_back();
    for (const auto& attribute : source->GetAttributes()) {
      int32_t index = target->FindAttributeIndex(attribute->GetNameView(name));
      if (index < 0) {
        target->AddAttribute(attribute->Clone());
      } else if (overwrite) {
        target->GetAttribute(index)->SetValue(attribute->GetValueView(value));
      }
    }
    for (const auto& child : source->GetChildren()) {
      if (!child) continue;
      XmlElement* match = target->FindChild(child->GetNameView(name));
      if (match) {
        stack.push_back({match, child.get()});
      } else {
        target->AddChild(child->Clone(target));
      }
    }
  }
}

std::string XmlElement::GetPath(bool raw) const {
  std::vector<const XmlElement*> chain;
  for (const XmlElement* e = this; e->m_parent; e = e->m_parent) chain.push_back(e);
  std::string path;
  for (size_t i = chain.size(); i-- > 0;) {
    if (!path.empty() || i + 1 != chain.size()) path += '\\';
    path += chain[i]->GetName(raw);
    if (path.size() >= kPathLimit) break;
  }
  return Cut(std::move(path), kPathLimit);
}

XmlElement* XmlElement::FindElementByPath(std::string_view path) {
  XmlElement* e = this;
  for (std::string_view segment : SplitPath(path)) {
    int32_t index = e->FindChildIndex(segment);
    if (index < 0) return nullptr;
    e = e->GetChild(index);
  }
  return e;
}

int32_t XmlDocument::GetAttributeByPath(std::string_view path, std::string_view name,
                                        std::string* out) const {
  if (!m_root) return 0;
  XmlElement* e = m_root->FindElementByPath(path);
  if (!e) return 0;
  int32_t index = e->FindAttributeIndex(name);
  if (index < 0) return 0;
  std::string unescaped;
  std::string_view value = e->GetAttribute(index)->GetValueView(unescaped);
  if (out) out->assign(value.data(), value.size());
  return static_cast<int32_t>(value.size());
}

void XmlDocument::SetAttributeByPath(std::string_view path, const char* name, const char* value) {
  if (!m_root) m_root = std::make_unique<XmlElement>(nullptr, "root");
  XmlElement* e = m_root.get();
  for (std::string_view segment : SplitPath(path)) {
    int32_t index = e->FindChildIndex(segment);
    e = index >= 0 ? e->GetChild(index) : e->AddNewChild(segment);
  }
  if (!name) {
    if (e->GetParent()) e->GetParent()->RemoveChild(e);
    return;
  }
  int32_t index = e->FindAttributeIndex(name);
  if (!value) {
    if (index >= 0) e->RemoveAttribute(index);
    return;
  }
  if (index < 0) index = e->AddAttribute(name, std::string_view()) - 1;
  e->GetAttribute(index)->SetValue(value);
}

int xml_detail::MatchWildcard(const char* text, const char* pattern, bool exact) {
  for (;;) {
    char p = *pattern;
    if (p == '\0') return *text == '\0' ? 1 : 0;
    if (p == '*') {
      if (pattern[1] == '\0') return 1;
      for (const char* tail = text;; ++tail) {
        int result = MatchWildcard(tail, pattern + 1, false);
        if (result != 0) return result;
        if (*tail == '\0') return 0;
      }
    }
    if (*text == '\0') return -1;
    if (p != '?') {
      unsigned char a = static_cast<unsigned char>(*text);
      unsigned char b = static_cast<unsigned char>(p);
      if (exact ? a != b : std::toupper(a) != std::toupper(b)) return 0;
    }
    ++text;
    ++pattern;
  }
}

namespace {

struct Clause {
  std::string key, op, value;
  bool quoted = false;
};

std::vector<Clause> ParseClauses(std::string_view expression) {
  std::vector<Clause> clauses;
  size_t i = 0;
  while (i < expression.size()) {
    Clause clause;
    size_t space = expression.find(' ', i);
    if (space == std::string_view::npos) break;
    clause.key = Cut(std::string(expression.substr(i, space - i)), kQueryKeyLimit);
    size_t opStart = space + 1;
    size_t opEnd = expression.find(' ', opStart);
    if (opEnd == std::string_view::npos) break;
    clause.op = Cut(std::string(expression.substr(opStart, opEnd - opStart)), kQueryOperatorLimit);
    size_t valueStart = opEnd + 1;
    if (valueStart >= expression.size()) break;
    size_t next;
    if (expression[valueStart] == '"') {
      size_t close = expression.find('"', valueStart + 1);
      size_t valueEnd = close == std::string_view::npos ? expression.size() : close;
      clause.value = std::string(expression.substr(valueStart + 1, valueEnd - valueStart - 1));
      clause.quoted = true;
      next = close == std::string_view::npos ? expression.size() : close + 1;
    } else {
      size_t valueEnd = expression.find(' ', valueStart);
      if (valueEnd == std::string_view::npos) valueEnd = expression.size();
      clause.value = std::string(expression.substr(valueStart, valueEnd - valueStart));
      next = valueEnd;
    }
    clause.value = Cut(std::move(clause.value), kQueryKeyLimit);
    clauses.push_back(std::move(clause));
    i = next < expression.size() ? next + 1 : next;
  }
  return clauses;
}

std::string CandidateText(const XmlElement& e, const std::string& key) {
  if (key == "?") return e.GetName();
  if (key == "!") return e.GetPath();
  if (!key.empty() && key[0] == '~') {
    int index = std::atoi(key.c_str() + 1);
    if (index < 0 || index >= e.GetContentCount()) return std::string();
    return e.GetContents()[static_cast<size_t>(index)]->GetText();
  }
  int32_t index = e.FindAttributeIndex(key);
  return index < 0 ? std::string() : e.GetAttribute(index)->GetValue();
}

bool IsNumber(const std::string& text) {
  return std::atoi(text.c_str()) != 0 || (!text.empty() && text[0] == '0');
}

bool Passes(const XmlElement& e, const Clause& clause) {
  std::string text = Cut(CandidateText(e, clause.key), kQueryTextLimit);
  const std::string& op = clause.op;
  if (clause.quoted) {
    bool match = xml_detail::MatchWildcard(text.c_str(), clause.value.c_str(), false) == 1;
    if (op == "==") return match;
    if (op == "!=") return !match;
    return true;
  }
  if (!IsNumber(text) || !IsNumber(clause.value)) return false;
  int a = std::atoi(text.c_str());
  int b = std::atoi(clause.value.c_str());
  if (op == "==") return a == b;
  if (op == "!=") return a != b;
  if (op == ">=") return a >= b;
  if (op == "<=") return a <= b;
  if (op == "<") return a < b;
  if (op == ">") return a > b;
  return true;
}

}  // namespace

int32_t XmlElement::Query(std::string_view expression, std::vector<XmlElement*>* out,
                          int32_t depth) {
  std::vector<XmlElement*> candidates;
  CollectDescendants(candidates, depth);
  std::vector<Clause> clauses = ParseClauses(expression);
  int32_t count = 0;
  for (XmlElement* candidate : candidates) {
    bool selected = true;
    for (const Clause& clause : clauses) {
      if (!Passes(*candidate, clause)) {
        selected = false;
        break;
      }
    }
    if (!selected) continue;
    if (out) out->push_back(candidate);
    ++count;
  }
  return count;
}

int32_t XmlDocument::Query(std::string_view path, std::string_view expression,
                           std::vector<XmlElement*>* out, int32_t depth) {
  if (!m_root) return 0;
  XmlElement* e = m_root->FindElementByPath(path);
  return e ? e->Query(expression, out, depth) : 0;
}
