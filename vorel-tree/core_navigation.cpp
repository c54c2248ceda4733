// Walking the tree: tree order, display order, nodes with a property, and the
// for-each walks. Each walk comes in two kinds: one initialises the nodes it
// returns and creates announced children on its way, its NoInit twin only
// follows the links and never asks the owner anything.
#include <algorithm>

#include "vorel-tree/core.h"

namespace vorel {

// --- terms ---

bool TBaseVorelTree::IsHiddenByFilter(PVorelNode Node) const {
  // A null node counts as not hidden, so callers that need a real node test for null themselves.
  return Node != nullptr && Node->States.Contains(vsFiltered) &&
         !options_->PaintOptions().Contains(toShowFilteredNodes);
}

// Looks only at the node's own flag and the filter. A node inside a collapsed branch can still
// pass, so the visible walks deal with the ancestors separately.
bool TBaseVorelTree::IsShownInTree(PVorelNode Node) const {
  return Node != nullptr && Node->States.Contains(vsVisible) && !IsHiddenByFilter(Node);
}

// Both the caller's argument and the paint option must be set; passing false forces parent-first
// order whatever the option says.
bool TBaseVorelTree::ChildrenAboveMode(bool ConsiderChildrenAbove) const {
  return ConsiderChildrenAbove && options_->PaintOptions().Contains(toChildrenAbove);
}

// Hands back the node it was given, so a walk can wrap its return value in the call. Null and
// root_ pass through untouched, and a node that already carries vsInitialized is not initialised
// again.
PVorelNode TBaseVorelTree::Initialized(PVorelNode Node, bool Init) {
  if (Init && Node != nullptr && Node != root_ && !Node->States.Contains(vsInitialized))
    InitNode(Node);
  return Node;
}

// Asks for children only while they are announced and none exist yet. The call may add links, so
// walks must make it before they read FirstChild or LastChild, and must still be ready to find
// null there.
void TBaseVorelTree::CreateChildren(PVorelNode Node, bool Init) {
  if (Init && Node != nullptr && Node->States.Contains(vsHasChildren) && Node->ChildCount == 0)
    InitChildren(Node);
}

PVorelNode TBaseVorelTree::FirstChildWalk(PVorelNode Node, bool Init) {
  // Null stands for the root here, whose first child is taken straight from the link without
  // creating anything.
  if (Node == nullptr || Node == root_) return Initialized(root_->FirstChild, Init);
  if (!Node->States.Contains(vsHasChildren)) return nullptr;
  Initialized(Node, Init);
  CreateChildren(Node, Init);
  return Initialized(Node->FirstChild, Init);
}

PVorelNode TBaseVorelTree::NextSiblingWalk(PVorelNode Node, bool Init) {
  if (Node == nullptr || Node == root_) return nullptr;
  return Initialized(Node->NextSibling, Init);
}

// Finds where a branch starts when children come before their parents. If A has first child B and
// B has first child C, the loop steps from A to B to C and returns C. A null node gives null.
PVorelNode TBaseVorelTree::DeepestFirst(PVorelNode Node, bool Init) {
  while (Node != nullptr) {
    Initialized(Node, Init);
    CreateChildren(Node, Init);
    // Leaving here keeps Node on the childless node; stepping on would lose it and return null.
    if (Node->FirstChild == nullptr) break;
    Node = Node->FirstChild;
  }
  return Initialized(Node, Init);
}

// --- all nodes ---

PVorelNode TBaseVorelTree::FirstWalk(bool ConsiderChildrenAbove, bool Init) {
  PVorelNode first = root_->FirstChild;
  // With children above, the first top-level node comes after its whole branch, so the walk has to
  // start at the bottom of that branch.
  if (first != nullptr && ChildrenAboveMode(ConsiderChildrenAbove))
    return DeepestFirst(first, Init);
  return Initialized(first, Init);
}

PVorelNode TBaseVorelTree::NextWalk(PVorelNode Node, bool ConsiderChildrenAbove, bool Init) {
  if (Node == nullptr || Node == root_) return nullptr;
  if (ChildrenAboveMode(ConsiderChildrenAbove)) {
    // In this order the node's own children are already behind it. Next comes the deepest first
    // node of the following sibling's branch, or the parent once the siblings are used up.
    if (Node->NextSibling != nullptr) return DeepestFirst(Node->NextSibling, Init);
    return Node->Parent == root_ ? nullptr : Initialized(Node->Parent, Init);
  }
  // Parent-first order goes down before it goes sideways, so the children must exist before
  // FirstChild is read.
  CreateChildren(Node, Init);
  if (Node->FirstChild != nullptr) return Initialized(Node->FirstChild, Init);
  // Climbs until some ancestor has a next sibling. With A holding A1 and B following A, the step
  // from A1 climbs to A and returns B. Reaching root_ means Node was the last one.
  PVorelNode run = Node;
  while (run != root_ && run->NextSibling == nullptr) run = run->Parent;
  return run == root_ ? nullptr : Initialized(run->NextSibling, Init);
}

PVorelNode TBaseVorelTree::PreviousWalk(PVorelNode Node, bool ConsiderChildrenAbove, bool Init) {
  if (Node == nullptr || Node == root_) return nullptr;
  if (ChildrenAboveMode(ConsiderChildrenAbove)) {
    // The node just before a parent is its last child here. For P with children X and Y the order
    // is X, Y, P, so P gives Y.
    CreateChildren(Node, Init);
    if (Node->LastChild != nullptr) return Initialized(Node->LastChild, Init);
    // Without children, the previous sibling of the node or of its nearest ancestor that has one
    // comes before it. In the order X, Y, P, the step back from X climbs to P and takes the
    // sibling before P.
    for (PVorelNode run = Node; run != root_; run = run->Parent)
      if (run->PrevSibling != nullptr) return Initialized(run->PrevSibling, Init);
    return nullptr;
  }
  if (Node->PrevSibling != nullptr) {
    // Parent-first order puts the whole branch of the previous sibling between it and Node, so the
    // last node of that branch is wanted. Null means the sibling has no children and is itself the
    // answer.
    PVorelNode last = LastWalk(Node->PrevSibling, false, Init);
    return Initialized(last != nullptr ? last : Node->PrevSibling, Init);
  }
  return Node->Parent == root_ ? nullptr : Initialized(Node->Parent, Init);
}

// Returns the last node below Node, never Node itself, and null when there are no children;
// PreviousWalk relies on that null. A null Node stands for the whole tree.
PVorelNode TBaseVorelTree::LastWalk(PVorelNode Node, bool ConsiderChildrenAbove, bool Init) {
  if (Node == nullptr) Node = root_;
  PVorelNode result = nullptr;
  PVorelNode next = Init ? GetLastChild(Node) : GetLastChildNoInit(Node);
  // A parent follows its descendants in this order, so the direct last child is already the last
  // node and no descent is needed.
  if (ChildrenAboveMode(ConsiderChildrenAbove)) return next;
  while (next != nullptr) {
    result = next;
    next = Init ? GetLastChild(result) : GetLastChildNoInit(result);
  }
  return result;
}

PVorelNode TBaseVorelTree::GetFirst(bool C) {
  return FirstWalk(C, true);
}
PVorelNode TBaseVorelTree::GetFirstNoInit(bool C) {
  return FirstWalk(C, false);
}
PVorelNode TBaseVorelTree::GetNext(PVorelNode Node, bool C) {
  return NextWalk(Node, C, true);
}
PVorelNode TBaseVorelTree::GetNextNoInit(PVorelNode Node, bool C) {
  return NextWalk(Node, C, false);
}
PVorelNode TBaseVorelTree::GetPrevious(PVorelNode Node, bool C) {
  return PreviousWalk(Node, C, true);
}
PVorelNode TBaseVorelTree::GetPreviousNoInit(PVorelNode Node, bool C) {
  return PreviousWalk(Node, C, false);
}
PVorelNode TBaseVorelTree::GetLast(PVorelNode Node, bool C) {
  return LastWalk(Node, C, true);
}
PVorelNode TBaseVorelTree::GetLastNoInit(PVorelNode Node, bool C) {
  return LastWalk(Node, C, false);
}
PVorelNode TBaseVorelTree::GetFirstChild(PVorelNode Node) {
  return FirstChildWalk(Node, true);
}
PVorelNode TBaseVorelTree::GetFirstChildNoInit(PVorelNode Node) {
  return FirstChildWalk(Node, false);
}

PVorelNode TBaseVorelTree::GetLastChild(PVorelNode Node) {
  if (Node == nullptr || Node == root_) return Initialized(root_->LastChild, true);
  // The announcement flag decides, not the link: a node without vsHasChildren gives null before
  // anything is initialised or created.
  if (!Node->States.Contains(vsHasChildren)) return nullptr;
  Initialized(Node, true);
  CreateChildren(Node, true);
  return Initialized(Node->LastChild, true);
}

PVorelNode TBaseVorelTree::GetLastChildNoInit(PVorelNode Node) {
  if (Node == nullptr || Node == root_) return root_->LastChild;
  if (!Node->States.Contains(vsHasChildren)) return nullptr;
  return Node->LastChild;
}

PVorelNode TBaseVorelTree::GetNextSibling(PVorelNode Node) {
  return NextSiblingWalk(Node, true);
}

PVorelNode TBaseVorelTree::GetPreviousSibling(PVorelNode Node) {
  if (Node == nullptr || Node == root_) return nullptr;
  return Initialized(Node->PrevSibling, true);
}

// --- visible nodes ---

PVorelNode TBaseVorelTree::NearestVisibleAncestor(PVorelNode Node, bool IncludeFiltered) {
  // The result is never null: "no visible ancestor" is reported as root_, so callers compare with
  // root_.
  if (Node == nullptr || Node == root_) return root_;
  PVorelNode run = Node->Parent;
  while (run != root_ && !(FullyVisible(run) && (IncludeFiltered || !IsHiddenByFilter(run))))
    run = run->Parent;
  return run;
}

// Finds the node responsible for hiding Node. With A visible and expanded, B invisible below it
// and N below B, the result for N is B; if A is collapsed, it is A. Node must be neither null nor
// root_, as the climb below follows its parents until it meets the ancestor.
PVorelNode TBaseVorelTree::HidingNode(PVorelNode Node) {
  PVorelNode ancestor = NearestVisibleAncestor(Node, true);
  if (ancestor != root_ && !ancestor->States.Contains(vsExpanded)) return ancestor;
  // The child of the ancestor on the way down to Node: invisible, or Node.
  PVorelNode run = Node;
  while (run->Parent != ancestor) run = run->Parent;
  return run;
}

PVorelNode TBaseVorelTree::VisibleSiblingWalk(PVorelNode Node, bool Forward, bool IncludeFiltered,
                                              bool Init) {
  if (Node == nullptr || Node == root_) return nullptr;
  PVorelNode run = Node;
  // Moves before it tests, so Node itself is never returned. Each sibling is initialised before
  // its flags are read, so changes made by its initialisation count.
  do {
    run = Initialized(Forward ? run->NextSibling : run->PrevSibling, Init);
  } while (run != nullptr &&
           !(run->States.Contains(vsVisible) && (IncludeFiltered || !IsHiddenByFilter(run))));
  return run;
}

PVorelNode TBaseVorelTree::FirstVisibleWalk(PVorelNode Node, bool ConsiderChildrenAbove,
                                            bool IncludeFiltered, bool Init) {
  if (Node == nullptr) Node = root_;
  PVorelNode result = nullptr;
  // The flag is needed on root_ as well: without it the result is null even for the whole tree.
  if (Node->States.Contains(vsHasChildren)) {
    CreateChildren(Node, Init);
    if (Node->FirstChild != nullptr) {
      PVorelNode candidate = FirstChildWalk(Node, Init);
      if (!ChildrenAboveMode(ConsiderChildrenAbove)) {
        // Expansion is not examined: the first visible node below Node.
        while (candidate != nullptr && !candidate->States.Contains(vsVisible)) {
          // An invisible candidate is passed over together with everything below it, so the search
          // goes on at its next sibling, or at that of an ancestor.
          if (candidate->NextSibling != nullptr) {
            candidate = Initialized(candidate->NextSibling, Init);
            continue;
          }
          PVorelNode run = candidate->Parent;
          while (run != root_ && run->NextSibling == nullptr) run = run->Parent;
          candidate = run == root_ ? nullptr : Initialized(run->NextSibling, Init);
        }
        result = candidate;
      } else {
        // Remembers whose children are being searched. When none of them is visible, that parent
        // is the first node on display, except that root_ turns into null.
        PVorelNode parent = Node;
        for (;;) {
          PVorelNode sibling = candidate;
          while (sibling != nullptr && !sibling->States.Contains(vsVisible))
            sibling = Initialized(sibling->NextSibling, Init);
          if (sibling == nullptr) {
            result = parent == root_ ? nullptr : parent;
            break;
          }
          // A visible expanded node comes after its children here, so the search goes down into it
          // before settling on it.
          if (sibling->States.Contains(vsExpanded) && sibling->States.Contains(vsHasChildren)) {
            CreateChildren(sibling, Init);
            if (sibling->FirstChild != nullptr) {
              parent = sibling;
              candidate = Initialized(sibling->FirstChild, Init);
              continue;
            }
          }
          result = sibling;
          break;
        }
      }
    }
  }
  // One call is enough, because NextVisibleWalk itself keeps going past filtered nodes.
  if (result != nullptr && !IncludeFiltered && IsHiddenByFilter(result))
    result = NextVisibleWalk(result, true, Init);
  return result;
}

PVorelNode TBaseVorelTree::NextVisibleWalk(PVorelNode Node, bool ConsiderChildrenAbove, bool Init) {
  if (Node == nullptr || Node == root_) return nullptr;
  PVorelNode result = Node;
  // Each round takes one display step, and a "continue" inside it jumps to the test at the bottom.
  // A filtered result thus becomes the starting point of another round, so its visible children
  // are not lost.
  do {
    PVorelNode node = result;
    if (ChildrenAboveMode(ConsiderChildrenAbove)) {
      if (!FullyVisible(node)) {
        // With children above, the ancestor that is still visible follows everything hidden below
        // it, so it is the next node.
        PVorelNode ancestor = NearestVisibleAncestor(node, true);
        result = ancestor == root_ ? nullptr : Initialized(ancestor, Init);
        continue;
      }
      // Filtered siblings are accepted on purpose: the descent below may find shown children under
      // them, and the loop test drops the sibling itself later.
      PVorelNode sibling = VisibleSiblingWalk(node, true, true, Init);
      if (sibling == nullptr) {
        result = node->Parent == root_ ? nullptr : Initialized(node->Parent, Init);
        continue;
      }
      // Goes down through expanded nodes to the one displayed first. For a sibling S, expanded,
      // with child a invisible and child b visible but collapsed, the result is b.
      for (;;) {
        if (!sibling->States.Contains(vsExpanded)) break;
        CreateChildren(sibling, Init);
        PVorelNode child = sibling->FirstChild;
        while (child != nullptr && !child->States.Contains(vsVisible))
          child = Initialized(child->NextSibling, Init);
        if (child == nullptr) break;
        sibling = Initialized(child, Init);
      }
      result = Initialized(sibling, Init);
      continue;
    }

    PVorelNode from = node;
    if (!FullyVisible(node)) {
      // Starting from the hiding node skips its whole branch; starting from the node itself could
      // land on a sibling that is hidden too.
      from = HidingNode(node);
    } else {
      // Children are requested only for expanded nodes, so stepping past a collapsed one does not
      // create its branch.
      if (node->States.Contains(vsExpanded)) CreateChildren(node, Init);
      if (node->States.Contains(vsExpanded) && node->FirstChild != nullptr) {
        PVorelNode child = Initialized(node->FirstChild, Init);
        if (child->States.Contains(vsVisible)) {
          result = child;
          continue;
        }
        // The first child is invisible, so the search continues along its siblings. If none is
        // visible, the climb comes back through the node to what follows it.
        from = child;
      }
    }
    // Along the sibling chains, climbing at the end of each, to the next
    // visible node.
    PVorelNode run = from;
    // Only vsVisible is tested here; filtered nodes are left to the outer loop, which then looks
    // at their children as well.
    for (;;) {
      while (run != root_ && run->NextSibling == nullptr) run = run->Parent;
      if (run == root_) {
        run = nullptr;
        break;
      }
      run = Initialized(run->NextSibling, Init);
      if (run->States.Contains(vsVisible)) break;
    }
    result = run;
  } while (result != nullptr && !IsShownInTree(result));
  return result;
}

PVorelNode TBaseVorelTree::PreviousVisibleWalk(PVorelNode Node, bool ConsiderChildrenAbove,
                                               bool Init) {
  if (Node == nullptr || Node == root_) return nullptr;
  PVorelNode result = Node;
  do {
    PVorelNode node = result;
    if (ChildrenAboveMode(ConsiderChildrenAbove)) {
      // Children above: the node before is the last visible child of an
      // expanded node, else the visible sibling before, else that of an
      // ancestor.
      if (node->States.Contains(vsExpanded) && FullyVisible(node)) {
        CreateChildren(node, Init);
        PVorelNode child = node->LastChild;
        while (child != nullptr && !child->States.Contains(vsVisible)) child = child->PrevSibling;
        if (child != nullptr) {
          result = Initialized(child, Init);
          continue;
        }
      }
      PVorelNode run = node;
      result = nullptr;
      while (run != root_) {
        // A sibling found here comes directly before the node, as its own children lie above it.
        // No descent is needed, unlike in parent-first order.
        PVorelNode sibling = VisibleSiblingWalk(run, false, true, Init);
        if (sibling != nullptr) {
          result = sibling;
          break;
        }
        run = run->Parent;
      }
      continue;
    }

    PVorelNode from = node;
    if (!FullyVisible(node)) {
      PVorelNode ancestor = NearestVisibleAncestor(node, true);
      // A collapsed ancestor is itself the last displayed node before everything it hides, so the
      // step ends there.
      if (ancestor != root_ && !ancestor->States.Contains(vsExpanded)) {
        result = Initialized(ancestor, Init);
        continue;
      }
      from = HidingNode(node);
    }
    PVorelNode sibling = from->PrevSibling;
    while (sibling != nullptr) {
      Initialized(sibling, Init);
      if (sibling->States.Contains(vsVisible)) break;
      sibling = sibling->PrevSibling;
    }
    if (sibling != nullptr) {
      // Everything displayed under the sibling lies between it and the node. Null means it is
      // collapsed or has no visible descendants, and then the sibling itself is next. Filtered
      // nodes are let through so that the outer loop can step back from them.
      PVorelNode last = LastVisibleWalk(sibling, true);
      result = last != nullptr ? last : sibling;
    } else {
      result = from->Parent == root_ ? nullptr : from->Parent;
    }
    // LastVisibleWalk initialises nothing, so its result is caught up here, before the loop test
    // reads the flags.
    result = Initialized(result, Init);
  } while (result != nullptr && !IsShownInTree(result));
  return result;
}

// Initialises nothing and creates no children. Node itself is never returned, and a Node that is
// collapsed or not fully visible gives null.
PVorelNode TBaseVorelTree::LastVisibleWalk(PVorelNode Node, bool IncludeFiltered) {
  if (Node == nullptr) Node = root_;
  if (Node != root_ && (!FullyVisible(Node) || !Node->States.Contains(vsExpanded))) return nullptr;
  // Reverse display order: the deepest last branch first, each node after
  // its children.
  PVorelNode run = Node->LastChild;
  while (run != nullptr) {
    if (run->States.Contains(vsVisible)) {
      if (run->States.Contains(vsExpanded) && run->LastChild != nullptr) {
        run = run->LastChild;
        continue;
      }
      if (IncludeFiltered || !IsHiddenByFilter(run)) return run;
    }
    // At the front of a sibling chain the parent is next in reverse order. It was entered as
    // visible and expanded, so only its filter state is left to test. Coming back to Node means
    // nothing below it qualified.
    while (run->PrevSibling == nullptr) {
      run = run->Parent;
      if (run == Node) return nullptr;
      if (IncludeFiltered || !IsHiddenByFilter(run)) return run;
    }
    run = run->PrevSibling;
  }
  return nullptr;
}

PVorelNode TBaseVorelTree::GetFirstVisible(PVorelNode Node, bool C, bool F) {
  return FirstVisibleWalk(Node, C, F, true);
}
PVorelNode TBaseVorelTree::GetFirstVisibleNoInit(PVorelNode Node, bool C, bool F) {
  return FirstVisibleWalk(Node, C, F, false);
}
PVorelNode TBaseVorelTree::GetNextVisible(PVorelNode Node, bool C) {
  return NextVisibleWalk(Node, C, true);
}
PVorelNode TBaseVorelTree::GetNextVisibleNoInit(PVorelNode Node, bool C) {
  return NextVisibleWalk(Node, C, false);
}
PVorelNode TBaseVorelTree::GetPreviousVisible(PVorelNode Node, bool C) {
  return PreviousVisibleWalk(Node, C, true);
}
PVorelNode TBaseVorelTree::GetPreviousVisibleNoInit(PVorelNode Node, bool C) {
  return PreviousVisibleWalk(Node, C, false);
}

PVorelNode TBaseVorelTree::GetLastVisible(PVorelNode Node, bool, bool F) {
  PVorelNode result = LastVisibleWalk(Node, F);
  if (result != nullptr) {
    PVorelNode stop = Node == nullptr ? root_ : Node;
    // The search left the nodes uninitialised, so the result and its ancestors below Node are
    // initialised now. Node itself is left alone.
    for (PVorelNode run = result; run != stop && run != root_; run = run->Parent)
      Initialized(run, true);
  }
  return result;
}

PVorelNode TBaseVorelTree::GetLastVisibleNoInit(PVorelNode Node, bool, bool F) {
  return LastVisibleWalk(Node, F);
}

PVorelNode TBaseVorelTree::GetFirstVisibleChild(PVorelNode Node, bool F) {
  PVorelNode child = GetFirstChild(Node);
  // The first child needs its own test because VisibleSiblingWalk starts with the node after the
  // one it is given.
  if (child == nullptr || (child->States.Contains(vsVisible) && (F || !IsHiddenByFilter(child))))
    return child;
  return VisibleSiblingWalk(child, true, F, true);
}

PVorelNode TBaseVorelTree::GetFirstVisibleChildNoInit(PVorelNode Node, bool F) {
  PVorelNode child = GetFirstChildNoInit(Node);
  if (child == nullptr || (child->States.Contains(vsVisible) && (F || !IsHiddenByFilter(child))))
    return child;
  return VisibleSiblingWalk(child, true, F, false);
}

PVorelNode TBaseVorelTree::GetNextVisibleSibling(PVorelNode Node, bool F) {
  return VisibleSiblingWalk(Node, true, F, true);
}
PVorelNode TBaseVorelTree::GetNextVisibleSiblingNoInit(PVorelNode Node, bool F) {
  return VisibleSiblingWalk(Node, true, F, false);
}
PVorelNode TBaseVorelTree::GetPreviousVisibleSibling(PVorelNode Node, bool F) {
  return VisibleSiblingWalk(Node, false, F, true);
}
PVorelNode TBaseVorelTree::GetPreviousVisibleSiblingNoInit(PVorelNode Node, bool F) {
  return VisibleSiblingWalk(Node, false, F, false);
}

// --- nodes with a property ---

PVorelNode TBaseVorelTree::GetFirstSelected(bool C) {
  // A zero count saves a walk over the whole tree.
  if (selectionCount_ < 1) return nullptr;
  return GetNextSelected(nullptr, C);
}

PVorelNode TBaseVorelTree::GetNextSelected(PVorelNode Node, bool C) {
  if (selectionCount_ < 1) return nullptr;
  // A null Node starts at the first node. Searching without initialisation leaves the nodes passed
  // over untouched; only the hit is initialised.
  PVorelNode run = Node == nullptr ? GetFirstNoInit(C) : GetNextNoInit(Node, C);
  while (run != nullptr && !run->States.Contains(vsSelected)) run = GetNextNoInit(run, C);
  return Initialized(run, true);
}

PVorelNode TBaseVorelTree::GetFirstChecked(TCheckState State, bool C) {
  return GetNextChecked(nullptr, State, C);
}

// Works like GetNextSelected, but with no count to cut the search short: when no node has exactly
// this state, the rest of the tree is walked.
PVorelNode TBaseVorelTree::GetNextChecked(PVorelNode Node, TCheckState State, bool C) {
  PVorelNode run = Node == nullptr ? GetFirstNoInit(C) : GetNextNoInit(Node, C);
  while (run != nullptr && run->CheckState != State) run = GetNextNoInit(run, C);
  return Initialized(run, true);
}

PVorelNode TBaseVorelTree::GetFirstInitialized(bool C) {
  return GetNextInitialized(nullptr, C);
}

PVorelNode TBaseVorelTree::GetNextInitialized(PVorelNode Node, bool C) {
  PVorelNode run = Node == nullptr ? GetFirstNoInit(C) : GetNextNoInit(Node, C);
  while (run != nullptr && !run->States.Contains(vsInitialized)) run = GetNextNoInit(run, C);
  // The hit carries vsInitialized already, so there is nothing left to initialise.
  return run;
}

PVorelNode TBaseVorelTree::GetFirstLeaf() {
  // This search uses the initialising walk, since announced children have to be created before the
  // leaves below them can be reached. A node that still has vsHasChildren after that is not taken
  // for a leaf.
  PVorelNode run = GetFirst(false);
  while (run != nullptr && run->States.Contains(vsHasChildren)) run = GetNext(run, false);
  return run;
}

PVorelNode TBaseVorelTree::GetNextLeaf(PVorelNode Node) {
  if (Node == nullptr || Node == root_) return nullptr;
  PVorelNode run = GetNext(Node, false);
  while (run != nullptr && run->States.Contains(vsHasChildren)) run = GetNext(run, false);
  return run;
}

PVorelNode TBaseVorelTree::FirstAtLevel(uint32_t Level) {
  // Levels count from 0 for top-level nodes. Only existing links are followed, so the search
  // creates no children to reach a deeper level.
  PVorelNode run = GetFirstNoInit(true);
  while (run != nullptr && GetNodeLevel(run) != Level) run = GetNextNoInit(run, true);
  return Initialized(run, true);
}

PVorelNode TBaseVorelTree::NextAtLevel(PVorelNode Node, uint32_t Level) {
  for (;;) {
    if (Node == nullptr || Node == root_) return nullptr;
    const uint32_t level = GetNodeLevel(Node);
    // Still above the wanted level: go on one node at a time in parent-first order, creating
    // children on the way, until the level is met or the tree ends.
    if (level < Level) {
      PVorelNode candidate = GetNext(Node, false);
      if (candidate != nullptr && GetNodeLevel(candidate) != Level) {
        Node = candidate;
        continue;
      }
      return Initialized(candidate, true);
    }
    // Below the wanted level: climb to the ancestor on it, then continue from there as usual.
    if (level > Level) {
      Node = Node->Parent;
      continue;
    }
    if (Node->NextSibling != nullptr) return Initialized(Node->NextSibling, true);
    // For level 1 with a1 under A and b1 under B, a1 has no next sibling, so the climb stops at A
    // and Node becomes B. The next round finds B above the level and steps down to b1.
    PVorelNode run = Node->Parent;
    while (run != root_ && run->NextSibling == nullptr) run = run->Parent;
    if (run == root_) return nullptr;
    Node = run->NextSibling;
    if (GetNodeLevel(Node) == Level) return Initialized(Node, true);
  }
}

// --- other operations ---

void* TBaseVorelTree::GetNodeData(PVorelNode Node) {
  if (Node == nullptr || Node == root_ || nodeDataSize_ < 1) return nullptr;
  // Handing out the pointer is enough to set the flag, even if the caller only reads the data.
  Node->States.Include(vsOnFreeNodeCallRequired);
  // The cast to char makes the offsets count bytes; the user data starts behind the node header
  // and the internal data.
  return reinterpret_cast<char*>(Node) + NodeHeaderSize + totalInternalDataSize_;
}

// Counts the parents below root_, so a top-level node has level 0. Null and root_ give 0 too, so
// the result cannot tell them apart. The node must be linked into the tree, or the climb never
// meets root_.
uint32_t TBaseVorelTree::GetNodeLevel(PVorelNode Node) const {
  if (Node == nullptr || Node == root_) return 0;
  uint32_t level = 0;
  for (PVorelNode run = Node->Parent; run != root_; run = run->Parent) ++level;
  return level;
}

bool TBaseVorelTree::IsDescendantOf(PVorelNode Node, PVorelNode PParent) const {
  if (Node == nullptr || PParent == nullptr || Node == PParent || Node == root_) return false;
  // root_ is compared before the climb ends, so linked nodes count as its descendants, while the
  // parent link of root_ itself is never followed.
  for (PVorelNode run = Node->Parent; run != nullptr; run = run == root_ ? nullptr : run->Parent)
    if (run == PParent) return true;
  return false;
}

// With A selected, A1 selected below it and B selected after A, the result is A, A1, B, or just A,
// B when Resolve is set.
TNodeArray TBaseVorelTree::SelectionInTreeOrder(bool Resolve) {
  TNodeArray result;
  if (selectionCount_ == 0) return result;
  result.reserve(selectionCount_);
  PVorelNode run = root_->FirstChild;
  // Stops as soon as every selected node is found. With Resolve, nodes left out never count, so
  // the walk may run to the end of the tree.
  while (run != nullptr && result.size() < selectionCount_) {
    if (run->States.Contains(vsSelected)) {
      result.push_back(run);
      if (Resolve) {
        // Leave the selected node's descendants out.
        while (run != root_ && run->NextSibling == nullptr) run = run->Parent;
        run = run == root_ ? nullptr : run->NextSibling;
        continue;
      }
    }
    run = GetNextNoInit(run, false);
  }
  return result;
}

// Only describes the walk; no node is visited until GetNext is called on it. The walk holds a
// plain pointer to the tree, so the tree must outlive it.
TVRNodeWalk TBaseVorelTree::Nodes(bool C) {
  TVRNodeWalk walk;
  walk.Mode = TVRNodeWalk::wmAll;
  walk.Tree = this;
  walk.ConsiderChildrenAbove = C;
  return walk;
}

TVRNodeWalk TBaseVorelTree::SelectedNodes(bool C) {
  TVRNodeWalk walk;
  walk.Mode = TVRNodeWalk::wmSelected;
  walk.Tree = this;
  walk.ConsiderChildrenAbove = C;
  return walk;
}

void TBaseVorelTree::ValidateNode(PVorelNode Node, bool Recursive) {
  if (Node == nullptr) Node = root_;
  Initialized(Node, true);
  // Calls back into ValidateChildren, so a recursive run over the tree creates all announced
  // children and nests as deep as the tree does.
  if (Recursive) ValidateChildren(Node, true);
}

void TBaseVorelTree::ValidateChildren(PVorelNode Node, bool Recursive) {
  if (Node == nullptr) Node = root_;
  // Must come before the loop, which would otherwise find no first child in a branch that is only
  // announced.
  CreateChildren(Node, true);
  for (PVorelNode child = Node->FirstChild; child != nullptr; child = child->NextSibling)
    ValidateNode(child, Recursive);
}

// --- for-each walks ---

PVorelNode TVRNodeWalk::GetNext(PVorelNode Current) const {
  TBaseVorelTree& t = *Tree;
  const bool c = ConsiderChildrenAbove;
  // The walk keeps no position of its own: Current is the position, and null asks for the first
  // node. Passing the final null back in would start over.
  const bool first = Current == nullptr;
  switch (Mode) {
    case wmAll:
      return first ? t.GetFirst(c) : t.GetNext(Current, c);
    case wmChecked:
      return first ? t.GetFirstChecked(State, c) : t.GetNextChecked(Current, State, c);
    case wmChildren:
      // Node matters only for the first step; after that the sibling links keep the walk among the
      // same children.
      return first ? t.GetFirstChild(Node) : t.GetNextSibling(Current);
    case wmInitialized:
      return first ? t.GetFirstInitialized(c) : t.GetNextInitialized(Current, c);
    case wmLeaves:
      return first ? t.GetFirstLeaf() : t.GetNextLeaf(Current);
    case wmLevel:
      return first ? t.FirstAtLevel(Level) : t.NextAtLevel(Current, Level);
    case wmAllNoInit:
      return first ? t.GetFirstNoInit(c) : t.GetNextNoInit(Current, c);
    case wmSelected:
      return first ? t.GetFirstSelected(c) : t.GetNextSelected(Current, c);
    case wmSelectedNoInit: {
      // Answers without touching the tree when nothing is selected.
      if (t.SelectedCount() < 1) return nullptr;
      PVorelNode run = first ? t.GetFirstNoInit(c) : t.GetNextNoInit(Current, c);
      while (run != nullptr && !run->States.Contains(vsSelected)) run = t.GetNextNoInit(run, c);
      return t.Initialized(run, true);
    }
    case wmVisible:
      return first ? t.GetFirstVisible(Node, c, IncludeFiltered) : t.GetNextVisible(Current, c);
    case wmVisibleChildren:
      return first ? t.GetFirstVisibleChild(Node, IncludeFiltered)
                   : t.GetNextVisibleSibling(Current, IncludeFiltered);
    case wmVisibleChildrenNoInit:
      return first ? t.GetFirstVisibleChildNoInit(Node, IncludeFiltered)
                   : t.GetNextVisibleSiblingNoInit(Current, IncludeFiltered);
    case wmVisibleNoInit:
      return first ? t.GetFirstVisibleNoInit(Node, c, IncludeFiltered)
                   : t.GetNextVisibleNoInit(Current, c);
  }
  return nullptr;
}

}  // namespace vorel
