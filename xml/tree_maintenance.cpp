// Whole-subtree operations of XmlElement: clone, compact, size estimate, validity, format,
// delete marks and walks over descendants, all on the walks of xml/detail/tree_walk.h.
#include <algorithm>

#include "xml/detail/node_vector.h"
#include "xml/detail/stored_text.h"
#include "xml/detail/tree_walk.h"
#include "xml/element.h"

using xml_detail::TraverseTree;
using xml_detail::Walk;
using xml_detail::WalkTree;

void XmlElement::OwnTexts() {
  WalkTree(this, [](XmlElement* e) {
    xml_detail::TextRecords::Own(e->m_name);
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
  // Each element is copied on entering it and added to the copy of its parent, so the copies
  // are built in document order.
  struct Copier {
    struct State {
      XmlElement* copy = nullptr;
    };
    XmlElement* newParent;
    XmlElement* target = nullptr;  // the copy the next copy goes into; none for the top
    std::unique_ptr<XmlElement> top{};
    Walk Enter(XmlElement* src, int, State& state) {
      src->SwapInAll();
      auto copy = std::make_unique<XmlElement>(target ? target : newParent, src->GetName());
      for (const auto& a : src->m_attributes.Items()) copy->AddAttribute(a->Clone());
      // In document order, each added at the end of its gap: the copy keeps the order.
      for (XmlItemWalk walk(*src); !walk.Done(); walk.Next()) {
        switch (walk.Kind()) {
          case XmlItemKind::kContent:
            copy->AddContent(walk.Content().Clone(), walk.Content().GetPosition());
            break;
          case XmlItemKind::kComment:
            copy->AddComment(walk.Comment().Clone(), walk.Comment().GetPosition());
            break;
          case XmlItemKind::kCData:
            copy->AddCData(walk.CData().Clone(), walk.CData().GetPosition());
            break;
          default:
            break;
        }
      }
      if (target) {
        state.copy = target->AddChild(std::move(copy));
      } else {
        top = std::move(copy);
        state.copy = top.get();
      }
      return Walk::kDescend;
    }
    bool BeforeChild(XmlElement*, int, State& state, size_t) {
      target = state.copy;
      return true;
    }
    void Leave(XmlElement*, int, State&) {}
  } copier{newParent};
  TraverseTree(this, copier);
  return std::move(copier.top);
}

void XmlElement::Compact() {
  // An element without comments needs no record for them: the flag gives its capacity.
  WalkTree(this, [](XmlElement* e) {
    if (e->m_extras) e->m_extras->comments.Compact();
    e->m_attributes.Compact();
    e->m_children.Compact();
    e->SetCompacted();
    return Walk::kDescend;
  });
}

uint64_t XmlElement::EstimateSize() const {
  uint64_t total = 0;
  WalkTree(this, [&total](const XmlElement* e) {
    total += 112 + e->m_name.View().size();
    for (const auto& a : e->m_attributes.Items()) {
      total += a->StoredName().size() + a->StoredValue().size() + 16;
    }
    for (const auto& c : e->GetComments()) total += c->GetText().size() + 12;
    for (const auto& c : e->GetCDatas()) total += c->GetText().size() + 12;
    for (const auto& c : e->m_contents.Items()) {
      total += (c->IsBinary() ? c->Buffer().GetSize() : c->StoredText().size()) + 40;
    }
    total += 4ull * (uint64_t{e->ChildCapacity()} + e->AttributeCapacity() + e->CommentCapacity() +
                     e->m_contents.Capacity() + e->Extra().cdatas.Capacity());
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
  // The default format is what an element without settings of its own reports: it needs no
  // record.
  const bool isStandard = format && *format == XmlFormat();
  WalkTree(this, [format, isStandard](XmlElement* e) {
    const bool hasRecord = e->m_extras && e->m_extras->rare;
    if (format && (hasRecord || !isStandard)) e->MakeExtras().MakeRare().format = *format;
    if (e->m_extras && e->m_extras->rare) {
      XmlFormat& own = e->m_extras->rare->format;
      own.indentCount = std::min(own.indentCount, kMaxIndentCount);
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
  // Level 0 is this element; elements below level `depth` are not counted (-1: no limit).
  struct Counter {
    struct State {};
    int32_t depth;
    int32_t count = 0;
    Walk Enter(const XmlElement* e, int level, State&) {
      count += e->GetChildCount();
      return depth < 0 || level < depth ? Walk::kDescend : Walk::kSkipChildren;
    }
    bool BeforeChild(const XmlElement*, int, State&, size_t) { return true; }
    void Leave(const XmlElement*, int, State&) {}
  } counter{depth};
  TraverseTree(this, counter);
  return counter.count;
}

int32_t XmlElement::CollectDescendants(std::vector<XmlElement*>& out, int32_t depth) const {
  if (depth == 0) return 0;
  size_t before = out.size();
  // Post-order: an element after everything collected below it; this element (level 0) is
  // not collected itself.
  struct Collector {
    struct State {};
    std::vector<XmlElement*>& out;
    int32_t depth;
    Walk Enter(XmlElement* e, int level, State&) {
      if (depth < 0 || level < depth) return Walk::kDescend;
      out.push_back(e);  // nothing is collected below it, so its place comes now
      return Walk::kSkipChildren;
    }
    bool BeforeChild(XmlElement*, int, State&, size_t) { return true; }
    void Leave(XmlElement* e, int level, State&) {
      if (level > 0) out.push_back(e);
    }
  } collector{out, depth};
  // The descendants go out as the mutable elements the tree holds.
  TraverseTree(const_cast<XmlElement*>(this), collector);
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
