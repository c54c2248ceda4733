// Sorting children by a column: a stable merge sort on the sibling links.
#include <cstdint>

#include "vorel-tree/core.h"

namespace vorel {

namespace {

// Takes the first Count nodes off List (linked through NextSibling), sorts
// them and answers the sorted chain; List moves past them. Compare answers
// whether B must come before A. The recursion is log2(Count) deep.
template <typename TTakeSecond>
PVorelNode MergeSortChain(PVorelNode& List, uint32_t Count, const TTakeSecond& TakeSecond) {
  if (Count == 1) {
    PVorelNode head = List;
    List = List->NextSibling;
    head->NextSibling = nullptr;
    return head;
  }
  PVorelNode a = MergeSortChain(List, Count / 2, TakeSecond);
  PVorelNode b = MergeSortChain(List, (Count + 1) / 2, TakeSecond);
  PVorelNode head = nullptr;
  PVorelNode* tail = &head;
  while (a != nullptr && b != nullptr) {
    if (TakeSecond(a, b)) {
      *tail = b;
      b = b->NextSibling;
    } else {
      *tail = a;
      a = a->NextSibling;
    }
    tail = &(*tail)->NextSibling;
  }
  *tail = a != nullptr ? a : b;
  return head;
}

// The sort leaves the PrevSibling links alone, so they still describe the
// order before it; an exception half-way through restores that order.
void RelinkFromPrevious(PVorelNode Parent) {
  PVorelNode next = nullptr;
  for (PVorelNode run = Parent->LastChild; run != nullptr; run = run->PrevSibling) {
    run->NextSibling = next;
    next = run;
  }
  Parent->FirstChild = next;
}

}  // namespace

void TBaseVorelTree::Sort(PVorelNode Node, TColumnIndex Column, TSortDirection Direction,
                          bool DoInit) {
  StopCacheValidation();
  if (Node == nullptr) Node = root_;
  if (Node != root_ && !Node->States.Contains(vsHasChildren)) return;
  if (DoInit) {
    if (Node->ChildCount == 0) CreateChildren(Node, true);
    if (Node->ChildCount > 0) ValidateChildren(Node, false);
  }
  if (Node->ChildCount > 1) {
    BeginOperation(okSortNode);
    struct TEndOperation {
      TBaseVorelTree* Tree;
      ~TEndOperation() { Tree->EndOperation(okSortNode); }
    } endOperation{this};

    const bool descending = Direction == sdDescending;
    auto takeSecond = [&](PVorelNode A, PVorelNode B) {
      // A cancelled sort leaves the rest of the order as it is.
      if (OperationCanceled()) return false;
      const int32_t result = DoCompareNodes(A, B, Column);
      return descending ? result < 0 : result > 0;
    };
    PVorelNode list = Node->FirstChild;
    PVorelNode sorted = nullptr;
    try {
      sorted = MergeSortChain(list, Node->ChildCount, takeSecond);
    } catch (...) {
      RelinkFromPrevious(Node);
      InvalidateCache();
      throw;
    }
    Node->FirstChild = sorted;
    PVorelNode previous = nullptr;
    uint32_t index = 0;
    for (PVorelNode run = sorted; run != nullptr; run = run->NextSibling) {
      run->PrevSibling = previous;
      run->Index = index++;
      previous = run;
    }
    Node->LastChild = previous;
    InvalidateCache();
    MarkVisibleRootIndexDirty();
  }
  if (updateCount_ == 0) {
    ValidateCache();
    if (HandleAllocated()) Invalidate();
  }
}

void TBaseVorelTree::SortTree(TColumnIndex Column, TSortDirection Direction, bool DoInit) {
  if (root_->TotalCount < 3) return;
  BeginUpdate();
  struct TEndUpdate {
    TBaseVorelTree* Tree;
    ~TEndUpdate() { Tree->EndUpdate(); }
  } endUpdate{this};
  if (Column <= InvalidColumn) return;

  BeginOperation(okSortTree);
  struct TEndOperation {
    TBaseVorelTree* Tree;
    ~TEndOperation() { Tree->EndOperation(okSortTree); }
  } endOperation{this};
  const bool autoSort = options_->AutoOptions().Contains(toAutoSort);
  // Depth-first over an explicit path instead of recursion: a deep tree
  // must not exhaust the stack.
  Sort(root_, Column, Direction, DoInit);
  PVorelNode run = root_->FirstChild;
  while (run != nullptr && !OperationCanceled()) {
    if (DoInit && !run->States.Contains(vsInitialized)) InitNode(run);
    const bool descend = run->States.Contains(vsInitialized) &&
                         run->States.Contains(vsHasChildren) &&
                         !(autoSort && !run->States.Contains(vsExpanded));
    if (descend) {
      Sort(run, Column, Direction, DoInit);
      if (run->FirstChild != nullptr) {
        run = run->FirstChild;
        continue;
      }
    }
    // Next sibling, or the next sibling of the nearest ancestor with one.
    while (run != root_ && run->NextSibling == nullptr) run = run->Parent;
    run = run == root_ ? nullptr : run->NextSibling;
  }
  InvalidateCache();
}

}  // namespace vorel
