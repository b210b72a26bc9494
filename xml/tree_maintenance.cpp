// Whole-subtree operations of XmlElement: clone, compact, size estimate, validity, format,
// delete marks and walks over descendants. All walk with an explicit stack (xml/tree_walk.h
// where the walk needs nothing but each element in turn).
#include <algorithm>

#include "xml/element.h"
#include "xml/tree_walk.h"

using xml_detail::Walk;
using xml_detail::WalkTree;

void XmlElement::OwnTexts() {
  WalkTree(this, [](XmlElement* e) {
    e->m_name.Own();
    for (const auto& a : e->m_attributes.Items()) a->OwnTexts();
    for (const auto& c : e->m_contents.Items()) c->OwnTexts();
    if (e->m_extras) {
      for (const auto& c : e->m_extras->comments.Items()) c->OwnTexts();
      for (const auto& c : e->m_extras->cdatas.Items()) c->OwnTexts();
    }
    return Walk::kDescend;
  });
}

std::unique_ptr<XmlElement> XmlElement::Clone(XmlElement* newParent) {
  struct Step {
    XmlElement* source;
    XmlElement* target;  // where the copy goes; nullptr for the top
  };
  std::unique_ptr<XmlElement> top;
  std::vector<Step> stack{{this, nullptr}};
  while (!stack.empty()) {
    Step step = stack.back();
    stack.pop_back();
    XmlElement& src = *step.source;
    src.SwapInAll();
    auto copy = std::make_unique<XmlElement>(step.target ? step.target : newParent, src.GetName());
    for (const auto& a : src.m_attributes.Items()) copy->AddAttribute(a->Clone());
    for (const auto& c : src.m_contents.Items()) copy->AddContent(c->Clone(), c->GetPosition());
    for (const auto& c : src.GetComments()) copy->AddComment(c->Clone(), c->GetPosition());
    for (const auto& c : src.GetCDatas()) copy->AddCData(c->Clone(), c->GetPosition());
    XmlElement* placed;
    if (step.target) {
      placed = step.target->AddChild(std::move(copy));
    } else {
      top = std::move(copy);
      placed = top.get();
    }
    const auto& children = src.m_children.Items();
    for (size_t i = children.size(); i-- > 0;) {
      if (children[i]) stack.push_back({children[i].get(), placed});
    }
  }
  return top;
}

void XmlElement::Compact() {
  WalkTree(this, [](XmlElement* e) {
    e->MakeExtras().comments.Compact();
    e->m_attributes.Compact();
    e->m_children.Compact();
    return Walk::kDescend;
  });
}

uint64_t XmlElement::EstimateSize() const {
  uint64_t total = 0;
  WalkTree(this, [&total](const XmlElement* e) {
    total += 112 + e->m_name.Size();
    for (const auto& a : e->m_attributes.Items()) {
      total += a->StoredName().size() + a->StoredValue().size() + 16;
    }
    for (const auto& c : e->GetComments()) total += c->GetText().size() + 12;
    for (const auto& c : e->GetCDatas()) total += c->GetText().size() + 12;
    for (const auto& c : e->m_contents.Items()) {
      total += (c->IsBinary() ? c->Buffer().GetSize() : c->StoredText().size()) + 40;
    }
    total += 4ull * (uint64_t{e->m_children.Capacity()} + e->m_attributes.Capacity() +
                     e->CommentCapacity() + e->m_contents.Capacity() + e->CDataCapacity());
    return Walk::kDescend;
  });
  return total;
}

bool XmlElement::IsValid() const {
  bool valid = true;
  WalkTree(this, [&valid](const XmlElement* e) {
    for (const auto& child : e->m_children.Items()) {
      if (!child) {
        valid = false;
        return Walk::kStop;
      }
    }
    return Walk::kDescend;
  });
  return valid;
}

int32_t XmlElement::SetFormat(const XmlFormat* format) {
  WalkTree(this, [format](XmlElement* e) {
    if (format) e->MakeExtras().format = *format;
    if (e->m_extras) {
      e->m_extras->format.indentCount = std::min(e->m_extras->format.indentCount, kMaxIndentCount);
    }
    return Walk::kDescend;
  });
  return GetChildCount();
}

int32_t XmlElement::RemoveMarkedChildren(bool alsoChildren) {
  int32_t removed = 0;
  for (int32_t i = GetChildCount(); i-- > 0;) {
    XmlElement* child = GetChild(i);
    if (child && child->GetDeleteMark()) {
      RemoveChild(i);
      ++removed;
    }
  }
  if (alsoChildren) {
    for (const auto& child : m_children.Items()) {
      if (child) removed += child->RemoveMarkedChildren(false);
    }
  }
  return removed;
}

int32_t XmlElement::RemoveMarkedAttributes(bool alsoChildren) {
  int32_t removed = 0;
  for (int32_t i = GetAttributeCount(); i-- > 0;) {
    if (GetAttribute(i)->GetDeleteMark()) {
      RemoveAttribute(i);
      ++removed;
    }
  }
  if (alsoChildren) {
    for (const auto& child : m_children.Items()) {
      if (child) removed += child->RemoveMarkedAttributes(false);
    }
  }
  return removed;
}

int32_t XmlElement::CountDescendants(int32_t depth) const {
  int32_t count = 0;
  std::vector<std::pair<const XmlElement*, int32_t>> stack{{this, depth}};
  while (!stack.empty()) {
    auto [e, d] = stack.back();
    stack.pop_back();
    count += e->GetChildCount();
    if (d == 0) continue;
    int32_t next = d < 0 ? -1 : d - 1;
    for (const auto& child : e->m_children.Items()) {
      if (child) stack.push_back({child.get(), next});
    }
  }
  return count;
}

int32_t XmlElement::CollectDescendants(std::vector<XmlElement*>& out, int32_t depth) const {
  if (depth == 0) return 0;
  size_t before = out.size();
  struct Frame {
    const XmlElement* element;
    int32_t depth;     // generations still to collect below this element
    size_t next;       // next child slot to visit
    XmlElement* self;  // written when the frame ends (post-order); nullptr for the start
  };
  std::vector<Frame> stack{{this, depth, 0, nullptr}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    const auto& children = f.element->m_children.Items();
    while (f.next < children.size() && !children[f.next]) ++f.next;
    if (f.depth == 0 || f.next >= children.size()) {
      if (f.self) out.push_back(f.self);
      stack.pop_back();
      continue;
    }
    XmlElement* child = children[f.next].get();
    ++f.next;
    stack.push_back({child, f.depth < 0 ? -1 : f.depth - 1, 0, child});
  }
  return static_cast<int32_t>(out.size() - before);
}

std::pair<int32_t, XmlElement*> XmlElement::GetDepth() {
  int32_t depth = 0;
  XmlElement* e = this;
  while (e->m_parent) {
    e = e->m_parent;
    ++depth;
  }
  return {depth, e};
}
