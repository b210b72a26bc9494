// The two walks over a subtree that the tree operations share, both on an explicit stack, so
// that no depth of nesting can exhaust the call stack. Private to xml/.
//
// WalkTree visits every element once, parents before children, in no promised sibling order:
// for operations that look at each element on its own. TraverseTree goes depth first in
// document order with a call on entering an element, one before each of its child slots and
// one on leaving it: for writing a subtree out, copying it or sizing it bottom-up.
#pragma once
#ifndef CTLK470_XML_INTERNALS
#error "xml/detail/ is the XML library's machinery: include the headers at the top of xml/"
#endif

#include <cstddef>
#include <vector>

namespace xml_detail {

// What the visitor wants after seeing an element.
enum class Walk {
  kDescend,       // go on into its children
  kSkipChildren,  // leave its children out
  kStop,          // end the whole walk
};

// Visits top and every element below it, each parent before its children (siblings in no
// promised order). Empty (swapped-out) child slots are skipped. The children are taken after
// the visit, so a visitor may change them.
template <typename Element, typename Visit>
void WalkTree(Element* top, Visit&& visit) {
  std::vector<Element*> stack{top};
  while (!stack.empty()) {
    Element* e = stack.back();
    stack.pop_back();
    Walk next = visit(e);
    if (next == Walk::kStop) return;
    if (next == Walk::kSkipChildren) continue;
    for (const auto& child : e->GetChildren()) {
      if (child) stack.push_back(child.get());
    }
  }
}

// The visitor of TraverseTree; State is kept for each element between entering and leaving it.
//
//   Walk Enter(Element* e, int depth, State& state);
//       kDescend: its child slots follow, then Leave; kSkipChildren: nothing more of e (no
//       Leave); kStop: the traversal ends at once.
//   bool BeforeChild(Element* parent, int depth, State& state, size_t slot);
//       Called for every child slot in order, empty (swapped-out) ones included; true enters the
//       child of a filled slot.
//   void Leave(Element* e, int depth, State& state);
//
// The child slots are read as the traversal reaches them, so Enter may change an element's
// children (swap them in, say) before they are visited.
template <typename Element, typename Visitor>
void TraverseTree(Element* top, Visitor& visitor, int depth = 0) {
  using State = typename Visitor::State;
  struct Frame {
    Element* element;
    int depth;
    size_t next = 0;
    State state{};
  };
  std::vector<Frame> stack;
  {
    State state{};
    Walk first = visitor.Enter(top, depth, state);
    if (first != Walk::kDescend) return;
    stack.push_back(Frame{top, depth, 0, std::move(state)});
  }
  while (!stack.empty()) {
    Frame& f = stack.back();
    const auto& children = f.element->GetChildren();
    if (f.next < children.size()) {
      size_t slot = f.next++;
      Element* child = children[slot].get();
      if (!visitor.BeforeChild(f.element, f.depth, f.state, slot) || !child) continue;
      int childDepth = f.depth + 1;
      // `f` may dangle once a frame is pushed; nothing below uses it.
      State state{};
      Walk next = visitor.Enter(child, childDepth, state);
      if (next == Walk::kStop) return;
      if (next == Walk::kDescend) stack.push_back(Frame{child, childDepth, 0, std::move(state)});
      continue;
    }
    visitor.Leave(f.element, f.depth, f.state);
    stack.pop_back();
  }
}

}  // namespace xml_detail
