// The walk over a subtree that the tree operations share: an explicit stack, so that no
// depth of nesting can exhaust the call stack. Private to xml/.
#pragma once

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

}  // namespace xml_detail
