#include "marro/dom/html_parser.h"
#include "marro/dom/html_tree_rules.h"

namespace marro {

using namespace html_rules;

// ---------------------------------------------------------------------------
// Tree builder: the stack of open elements

bool TMarroTreeBuilder::CurrentIs(TMarroTagCode tag) const {
  if (openElements_.empty()) return false;
  const TEntry& e = openElements_.back();
  return e.Tag == tag && e.Node->Namespace == nsHtml;
}

void TMarroTreeBuilder::Push(TMarroHtmlNode* node, TMarroTagCode tag) {
  TIntegration integration = ipNone;
  if (node->Namespace == nsMathMl) {
    if (tag == tgMi || tag == tgMo || tag == tgMn || tag == tgMs || tag == tgMtext) {
      integration = ipMathText;
    } else if (tag == tgAnnotationXml) {
      const std::string& encoding = node->GetAttribute("encoding");
      if (base::SameTextAscii(encoding, "text/html") ||
          base::SameTextAscii(encoding, "application/xhtml+xml"))
        integration = ipHtml;
    }
  } else if (node->Namespace == nsSvg) {
    if (tag == tgForeignObject || tag == tgDesc || tag == tgTitle) integration = ipHtml;
  }
  openElements_.push_back({node, tag, integration});
  formattingSettled_ = false;
}

// Text collected so far belongs to the current node: it is flushed before the
// node stops being current.
void TMarroTreeBuilder::PopCurrent() {
  if (openElements_.empty()) return;
  FlushPendingText();
  openElements_.pop_back();
  formattingSettled_ = false;
}

void TMarroTreeBuilder::PopTo(size_t size) {
  if (size >= openElements_.size()) return;
  FlushPendingText();
  openElements_.resize(size);
  formattingSettled_ = false;
}

void TMarroTreeBuilder::PopUntil(TMarroTagCode tag) {
  for (size_t i = openElements_.size(); i > 0; --i) {
    const TEntry& e = openElements_[i - 1];
    if (e.Tag == tag && e.Node->Namespace == nsHtml) {
      PopTo(i - 1);
      return;
    }
  }
}

void TMarroTreeBuilder::RemoveFromStack(const TMarroHtmlNode* node) {
  const ptrdiff_t i = StackIndexOf(node);
  if (i < 0) return;
  FlushPendingText();
  openElements_.erase(openElements_.begin() + i);
  formattingSettled_ = false;
}

ptrdiff_t TMarroTreeBuilder::StackIndexOf(const TMarroHtmlNode* node) const {
  for (size_t i = openElements_.size(); i > 0; --i)
    if (openElements_[i - 1].Node == node) return static_cast<ptrdiff_t>(i - 1);
  return -1;
}

bool TMarroTreeBuilder::StackHas(TMarroTagCode tag) const {
  for (const TEntry& e : openElements_)
    if (e.Tag == tag && e.Node->Namespace == nsHtml) return true;
  return false;
}

bool TMarroTreeBuilder::IsScopeBoundary(const TEntry& entry, TScope scope) const {
  const TMarroHtmlNamespace elementNamespace = entry.Node->Namespace;
  switch (scope) {
    case scTable:
      return elementNamespace == nsHtml &&
             (entry.Tag == tgHtml || entry.Tag == tgTable || entry.Tag == tgTemplate);
    case scSelect:
      return elementNamespace != nsHtml || (entry.Tag != tgOptgroup && entry.Tag != tgOption);
    default:
      break;
  }
  switch (elementNamespace) {
    case nsHtml:
      if (HasFlag(entry.Tag, kHtmlScope)) return true;
      if (scope == scListItem) return entry.Tag == tgOl || entry.Tag == tgUl;
      if (scope == scButton) return entry.Tag == tgButton;
      return false;
    case nsMathMl:
      return HasFlag(entry.Tag, kMathScope);
    case nsSvg:
      return HasFlag(entry.Tag, kSvgScope);
  }
  return false;
}

// 13.2.4.2 Has an element in the specific scope
bool TMarroTreeBuilder::HasInScope(TMarroTagCode tag, TScope scope) const {
  for (size_t i = openElements_.size(); i > 0; --i) {
    const TEntry& e = openElements_[i - 1];
    if (e.Tag == tag && e.Node->Namespace == nsHtml) return true;
    if (IsScopeBoundary(e, scope)) return false;
  }
  return false;
}

// 13.2.6.3 Generate implied end tags
void TMarroTreeBuilder::GenerateImpliedEndTags(TMarroTagCode except) {
  while (!openElements_.empty()) {
    const TEntry& e = openElements_.back();
    if (e.Node->Namespace != nsHtml || !HasFlag(e.Tag, kImpliedEnd) || e.Tag == except) return;
    PopCurrent();
  }
}

// 13.2.6.3 Generate all implied end tags thoroughly
void TMarroTreeBuilder::GenerateImpliedEndTagsThoroughly() {
  while (!openElements_.empty()) {
    const TEntry& e = openElements_.back();
    if (e.Node->Namespace != nsHtml || !HasFlag(e.Tag, kImpliedThorough)) return;
    PopCurrent();
  }
}

void TMarroTreeBuilder::ClosePElement() {
  GenerateImpliedEndTags(tgP);
  PopUntil(tgP);
}

void TMarroTreeBuilder::CloseCell() {
  GenerateImpliedEndTags(tgOther);
  for (size_t i = openElements_.size(); i > 0; --i) {
    const TEntry& e = openElements_[i - 1];
    if (e.Node->Namespace == nsHtml && (e.Tag == tgTd || e.Tag == tgTh)) {
      PopTo(i - 1);
      break;
    }
  }
  ClearFormattingToMarker();
  mode_ = imInRow;
}

// Context: tgTable (table context), tgTbody (table body context) or tgTr
// (row context).
void TMarroTreeBuilder::ClearStackBackTo(TMarroTagCode context) {
  while (openElements_.size() > 1) {
    const TEntry& e = openElements_.back();
    if (e.Node->Namespace == nsHtml) {
      if (e.Tag == tgHtml || e.Tag == tgTemplate) return;
      if (context == tgTable && e.Tag == tgTable) return;
      if (context == tgTbody && (e.Tag == tgTbody || e.Tag == tgTfoot || e.Tag == tgThead)) return;
      if (context == tgTr && e.Tag == tgTr) return;
    }
    PopCurrent();
  }
}

// 13.2.4.1 Reset the insertion mode appropriately
void TMarroTreeBuilder::ResetInsertionMode() {
  for (size_t i = openElements_.size(); i > 0; --i) {
    const TEntry& e = openElements_[i - 1];
    const bool last = i == 1;
    if (e.Node->Namespace != nsHtml) continue;
    switch (e.Tag) {
      case tgSelect:
        if (!last) {
          for (size_t j = i - 1; j > 0; --j) {
            const TEntry& ancestor = openElements_[j - 1];
            if (ancestor.Node->Namespace != nsHtml) continue;
            if (ancestor.Tag == tgTemplate) break;
            if (ancestor.Tag == tgTable) {
              mode_ = imInSelectInTable;
              return;
            }
          }
        }
        mode_ = imInSelect;
        return;
      case tgTd:
      case tgTh:
        if (!last) {
          mode_ = imInCell;
          return;
        }
        break;
      case tgTr:
        mode_ = imInRow;
        return;
      case tgTbody:
      case tgThead:
      case tgTfoot:
        mode_ = imInTableBody;
        return;
      case tgCaption:
        mode_ = imInCaption;
        return;
      case tgColgroup:
        mode_ = imInColumnGroup;
        return;
      case tgTable:
        mode_ = imInTable;
        return;
      case tgTemplate:
        mode_ = templateModes_.empty() ? imInTemplate : templateModes_.back();
        return;
      case tgHead:
        if (!last) {
          mode_ = imInHead;
          return;
        }
        break;
      case tgBody:
        mode_ = imInBody;
        return;
      case tgFrameset:
        mode_ = imInFrameset;
        return;
      case tgHtml:
        mode_ = headElement_ == nullptr ? imBeforeHead : imAfterHead;
        return;
      default:
        break;
    }
    if (last) break;
  }
  mode_ = imInBody;
}

// ---------------------------------------------------------------------------
// Tree builder: the list of active formatting elements

// 13.2.4.3 Push onto the list of active formatting elements (the Noah's Ark clause)
void TMarroTreeBuilder::PushFormatting(TEntry entry) {
  // At most three equal elements since the last marker: a fourth pushes out
  // the earliest.
  int equal = 0;
  ptrdiff_t earliest = -1;
  for (size_t i = activeFormatting_.size(); i > 0; --i) {
    const TEntry& e = activeFormatting_[i - 1];
    if (e.Node == Marker()) break;
    if (e.Node->Name == entry.Node->Name && e.Node->Namespace == entry.Node->Namespace &&
        SameAttributes(*e.Node, *entry.Node)) {
      ++equal;
      earliest = static_cast<ptrdiff_t>(i - 1);
    }
  }
  if (equal >= 3) activeFormatting_.erase(activeFormatting_.begin() + earliest);
  if (activeFormatting_.size() >= kMaxActiveFormatting)
    activeFormatting_.erase(activeFormatting_.begin());
  activeFormatting_.push_back(entry);
  formattingSettled_ = false;
}

void TMarroTreeBuilder::PushMarker() {
  if (activeFormatting_.size() >= kMaxActiveFormatting)
    activeFormatting_.erase(activeFormatting_.begin());
  activeFormatting_.push_back({Marker(), tgOther});
  formattingSettled_ = false;
}

// 13.2.4.3 Reconstruct the active formatting elements
void TMarroTreeBuilder::ReconstructFormatting() {
  if (formattingSettled_) return;
  auto open = [this](const TEntry& e) { return e.Node == Marker() || StackIndexOf(e.Node) >= 0; };
  if (activeFormatting_.empty() || open(activeFormatting_.back()) ||
      openElements_.size() >= kNestingLimit || openElements_.empty()) {
    formattingSettled_ = true;
    return;
  }
  size_t i = activeFormatting_.size() - 1;
  while (i > 0 && !open(activeFormatting_[i - 1])) --i;
  for (; i < activeFormatting_.size() && openElements_.size() < kNestingLimit; ++i) {
    TEntry& entry = activeFormatting_[i];
    FlushPendingText();
    TMarroHtmlNode* clone = CurrentNode()->AppendChild(entry.Node->Clone());
    Push(clone, entry.Tag);
    entry.Node = clone;
  }
  formattingSettled_ = false;
}

// 13.2.4.3 Clear the list of active formatting elements up to the last marker
void TMarroTreeBuilder::ClearFormattingToMarker() {
  while (!activeFormatting_.empty()) {
    const bool wasMarker = activeFormatting_.back().Node == Marker();
    activeFormatting_.pop_back();
    if (wasMarker) break;
  }
  formattingSettled_ = false;
}

ptrdiff_t TMarroTreeBuilder::FormattingIndexOf(const TMarroHtmlNode* node) const {
  for (size_t i = activeFormatting_.size(); i > 0; --i)
    if (activeFormatting_[i - 1].Node == node) return static_cast<ptrdiff_t>(i - 1);
  return -1;
}

void TMarroTreeBuilder::RemoveFormatting(const TMarroHtmlNode* node) {
  const ptrdiff_t i = FormattingIndexOf(node);
  if (i < 0) return;
  activeFormatting_.erase(activeFormatting_.begin() + i);
  formattingSettled_ = false;
}

// 13.2.6.4.7 Adoption agency algorithm
void TMarroTreeBuilder::AdoptionAgency(TMarroTagCode subject) {
  formattingSettled_ = false;
  {
    const TEntry& current = openElements_.back();
    if (current.Tag == subject && FormattingIndexOf(current.Node) < 0) {
      PopCurrent();
      return;
    }
  }
  for (int outer = 0; outer < 8; ++outer) {
    ptrdiff_t formattingIndex = -1;
    for (size_t i = activeFormatting_.size(); i > 0; --i) {
      const TEntry& e = activeFormatting_[i - 1];
      if (e.Node == Marker()) break;
      if (e.Tag == subject) {
        formattingIndex = static_cast<ptrdiff_t>(i - 1);
        break;
      }
    }
    if (formattingIndex < 0) return;
    const TEntry formatting = activeFormatting_[static_cast<size_t>(formattingIndex)];
    const ptrdiff_t stackIndex = StackIndexOf(formatting.Node);
    if (stackIndex < 0) {
      activeFormatting_.erase(activeFormatting_.begin() + formattingIndex);
      return;
    }
    if (!HasInScope(subject, scDefault)) return;

    ptrdiff_t furthestIndex = -1;
    for (size_t i = static_cast<size_t>(stackIndex) + 1; i < openElements_.size(); ++i) {
      if (HasFlag(openElements_[i].Tag, kSpecial)) {
        furthestIndex = static_cast<ptrdiff_t>(i);
        break;
      }
    }
    if (furthestIndex < 0) {
      PopTo(static_cast<size_t>(stackIndex));
      activeFormatting_.erase(activeFormatting_.begin() + formattingIndex);
      return;
    }
    if (stackIndex == 0) return;  // the html element is never a formatting element
    TMarroHtmlNode* const commonAncestor = openElements_[static_cast<size_t>(stackIndex) - 1].Node;
    TMarroHtmlNode* const furthestBlock = openElements_[static_cast<size_t>(furthestIndex)].Node;
    size_t bookmark = static_cast<size_t>(formattingIndex);

    // The last node is either in the tree or a clone made in this round that
    // is not inserted yet (then detached owns it).
    TMarroHtmlNode* lastNode = furthestBlock;
    std::unique_ptr<TMarroHtmlNode> detached;
    auto takeLastNode = [&]() -> std::unique_ptr<TMarroHtmlNode> {
      if (detached) return std::move(detached);
      return lastNode->Parent != nullptr ? lastNode->Parent->RemoveChild(lastNode) : nullptr;
    };

    size_t nodeIndex = static_cast<size_t>(furthestIndex);
    for (int inner = 1;; ++inner) {
      --nodeIndex;
      const TEntry node = openElements_[nodeIndex];
      if (node.Node == formatting.Node) break;
      ptrdiff_t listIndex = FormattingIndexOf(node.Node);
      if (inner > 3 && listIndex >= 0) {
        activeFormatting_.erase(activeFormatting_.begin() + listIndex);
        if (static_cast<size_t>(listIndex) < bookmark) --bookmark;
        listIndex = -1;
      }
      if (listIndex < 0) {
        FlushPendingText();
        openElements_.erase(openElements_.begin() + static_cast<ptrdiff_t>(nodeIndex));
        continue;
      }
      std::unique_ptr<TMarroHtmlNode> clone = node.Node->Clone();
      TMarroHtmlNode* const cloneNode = clone.get();
      activeFormatting_[static_cast<size_t>(listIndex)].Node = cloneNode;
      openElements_[nodeIndex].Node = cloneNode;
      if (lastNode == furthestBlock) bookmark = static_cast<size_t>(listIndex) + 1;
      if (std::unique_ptr<TMarroHtmlNode> moved = takeLastNode())
        cloneNode->AppendChild(std::move(moved));
      detached = std::move(clone);
      lastNode = cloneNode;
    }

    FlushPendingText();
    if (std::unique_ptr<TMarroHtmlNode> moved = takeLastNode())
      commonAncestor->AppendChild(std::move(moved));

    std::unique_ptr<TMarroHtmlNode> newElement = formatting.Node->Clone();
    TMarroHtmlNode* const newNode = newElement.get();
    furthestBlock->MoveChildrenTo(newNode);
    furthestBlock->AppendChild(std::move(newElement));

    // The new element takes the bookmark's place in the list, and the place
    // just above the furthest block on the stack.
    activeFormatting_.insert(activeFormatting_.begin() + static_cast<ptrdiff_t>(std::min(
                                                             bookmark, activeFormatting_.size())),
                             {newNode, formatting.Tag});
    RemoveFormatting(formatting.Node);
    RemoveFromStack(formatting.Node);
    const ptrdiff_t furthestNow = StackIndexOf(furthestBlock);
    openElements_.insert(openElements_.begin() + furthestNow + 1, {newNode, formatting.Tag});
    formattingSettled_ = false;
  }
}

}  // namespace marro
