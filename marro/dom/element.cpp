/*
 * Supplies the behaviour DOM nodes share: layout predicates read from the computed style, CSS
 * counters, restyling after a state change, and construction of the render tree. Counter values
 * sit in maps on the elements; lookups search earlier siblings and ancestors, and a parent tag is
 * told when a child gains or loses a counter. Restyling and render item creation both handle an
 * element before its children. Many of the remaining virtual methods are neutral defaults that do
 * nothing or return false, -1 or an empty value, for node types to override.
 */
#include "marro/dom/element.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "marro/base/css_strings.h"
#include "marro/base/string_id.h"
#include "marro/css/style.h"
#include "marro/dom/html_tag.h"
#include "marro/dom/list_marker.h"
#include "marro/layout/render_boxes.h"

namespace marro {

// Hook that builds the generated before and after elements. While it is null, GetOrCreateBefore
// and GetOrCreateAfter return null.
TMarroBeforeAfterFactory BeforeAfterFactory = nullptr;

namespace {

// Tests the bit whose number is the display code: against 0xA801C code 3 hits a set bit and code 5
// a clear one. The range check comes first because shifting a 32-bit value by 32 or more is
// undefined.
constexpr bool DisplayInMask(uint8_t Display, uint32_t Mask) {
  return Display < 32 && ((Mask >> Display) & 1u) != 0;
}

// inline, inline-block, inline-table, inline-text, inline-flex, inline-grid.
constexpr uint32_t kInlineLevelMask = 0xA801C;
// block, list-item, table, flex, grid, flow-root.
constexpr uint32_t kBlockLevelMask = 0x150062;

bool IsFlexOrGrid(uint8_t Display) {
  return Display == mdFlex || Display == mdInlineFlex || Display == mdGrid ||
         Display == mdInlineGrid;
}

// The nearest preceding sibling of Element that has the counter, or none.
TMarroElement* SiblingWithCounter(const TMarroElement* Element, int32_t NameId, int32_t& Value) {
  TMarroElement* Parent = Element->GetParent();
  if (!Parent) return nullptr;
  TMarroElement* Sibling = nullptr;
  // A parent that is an HTML tag answers through its own lookup; other parents are searched here,
  // backwards from Element.
  if (auto* Tag = dynamic_cast<TMarroHtmlTag*>(Parent)) {
    Sibling = Tag->PrecedingSiblingWithCounter(Element, NameId);
  } else {
    const std::vector<TMarroElement*>& Siblings = Parent->GetChildren();
    auto It = std::find(Siblings.begin(), Siblings.end(), Element);
    // If Element is not in the list, It starts at the end and all the children are searched.
    while (!Sibling && It != Siblings.begin()) {
      --It;
      if (const TMarroCounterMap* C = (*It)->GetCounters(); C && C->count(NameId)) Sibling = *It;
    }
  }
  // Value is written just when a sibling is found, so callers must not read it after a null
  // result.
  if (Sibling) Value = Sibling->GetCounters()->at(NameId);
  return Sibling;
}

}  // namespace

TMarroElement::TMarroElement(TMarroDocument* ADocument)
    : Document(ADocument), Css(TMarroCssRecord::Create()) {}

TMarroElement::TMarroElement(TMarroDocument* ADocument, TMarroCssRecord SharedCss)
    : Document(ADocument), Css(std::move(SharedCss)) {}

TMarroElement::~TMarroElement() = default;

// Null when the element has no document, so callers have to check.
TMarroContainer* TMarroElement::GetContainer() const {
  return Document ? Document->Container : nullptr;
}

TMarroStyle* TMarroElement::GetDeclaredStyle() const {
  return nullptr;
}

// --- layout predicates ------------------------------------------------------

bool TMarroElement::IsInFlow() const {
  // Floats still count as in flow here; IsFloated tells them apart.
  return Css->Display != mdNone && Css->Position != mpAbsolute && Css->Position != mpFixed;
}

bool TMarroElement::IsInlineLevel() const {
  return DisplayInMask(Css->Display, kInlineLevelMask);
}

// Inline-level boxes that are laid out inside as a unit; plain inline and inline text are
// excluded, though IsInlineLevel accepts them.
bool TMarroElement::IsAtomicInline() const {
  const uint8_t D = Css->Display;
  return D == mdInlineBlock || D == mdInlineTable || D == mdInlineFlex || D == mdInlineGrid;
}

// Table rows, cells and captions are in neither mask, so an element that is not inline-level need
// not be block-level.
bool TMarroElement::IsBlockLevel() const {
  return DisplayInMask(Css->Display, kBlockLevelMask);
}

bool TMarroElement::IsPositioned() const {
  return Css->Position != mpStatic;
}

bool TMarroElement::IsFloated() const {
  return Css->Float != 0;
}

bool TMarroElement::EstablishesFormattingContext() const {
  const uint8_t D = Css->Display;
  // A block that is a flex or grid item keeps its floats and margins to itself, although its own
  // display value does not say so.
  if (D == mdBlock && Parent && IsFlexOrGrid(Parent->Css->Display)) return true;
  if (D == mdInlineBlock || D == mdTableCaption || D == mdTableCell || IsFlexOrGrid(D) ||
      D == mdFlowRoot)
    return true;
  // Overflow code 0 is the one value that does not start a new context; the other values do.
  return IsRoot() || IsFloated() || Css->Position == mpAbsolute || Css->Position == mpFixed ||
         Css->Overflow != 0;
}

bool TMarroElement::IsIgnorableChild() const {
  return IsSpace() || IsComment() || Css->Display == mdNone;
}

// --- generated elements -----------------------------------------------------

TMarroElement* TMarroElement::GetOrCreateBefore() {
  // Without a factory there is no generated content. Otherwise each call builds a new element and
  // does not look for an existing one.
  if (!BeforeAfterFactory) return nullptr;
  TMarroElement* Element = BeforeAfterFactory(Document, true);
  if (!Element) return nullptr;
  // The generated element has to come first among the children. An empty list offers no child to
  // insert before, so it is appended.
  if (!Children.empty()) {
    InsertChildBefore(Element, Children.front());
  } else {
    AppendChild(Element);
  }
  return Element;
}

TMarroElement* TMarroElement::GetOrCreateAfter() {
  if (!BeforeAfterFactory) return nullptr;
  TMarroElement* Element = BeforeAfterFactory(Document, false);
  if (Element) AppendChild(Element);
  return Element;
}

// --- counters (CSS Lists 3, "Counters") -------------------------------------

int32_t AddCounterValues(int32_t A, int32_t B) {
  // The sum is formed in 64 bits and then limited, so 2147483647 + 1 stays 2147483647 instead of
  // overflowing.
  return static_cast<int32_t>(std::clamp<int64_t>(
      int64_t(A) + B, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// The smallest int32_t has no positive counterpart, and negating it would overflow, so it becomes
// the largest value.
int32_t NegateCounterValue(int32_t A) {
  return A == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max() : -A;
}

// Creates the counter on this element or overwrites its value. The parent is told just when the
// name is new, since a changed value does not alter which children hold the counter.
void TMarroElement::ResetCounter(int32_t NameId, int32_t Value) {
  std::unique_ptr<TMarroCounterMap>& Counters = MutableRare().Counters;
  if (!Counters) Counters = std::make_unique<TMarroCounterMap>();
  const auto [It, Added] = Counters->try_emplace(NameId, Value);
  if (!Added) {
    It->second = Value;
  } else if (auto* Tag = dynamic_cast<TMarroHtmlTag*>(Parent)) {
    Tag->NoteChildCounterAdded(this, NameId);
  }
}

// The parent is notified only if something was really erased.
void TMarroElement::ForgetCounter(int32_t NameId) {
  TMarroCounterMap* Counters = GetCounters();
  if (!Counters || Counters->erase(NameId) == 0) return;
  if (auto* Tag = dynamic_cast<TMarroHtmlTag*>(Parent)) Tag->NoteChildCountersRemoved();
}

// The early return also guarantees that Rare_ exists before it is used below.
void TMarroElement::ClearCounters() {
  if (!GetCounters()) return;
  Rare_->Counters.reset();
  if (auto* Tag = dynamic_cast<TMarroHtmlTag*>(Parent)) Tag->NoteChildCountersRemoved();
}

// Searches this element, then its preceding siblings from the nearest back, then repeats both
// steps one level up. The first hit wins, so an inner counter hides an outer one with the same
// name. On failure Owner is null and Value is 0.
bool TMarroElement::FindCounter(int32_t NameId, TMarroElement*& Owner, int32_t& Value) {
  for (TMarroElement* E = this; E; E = E->Parent) {
    if (const TMarroCounterMap* Counters = E->GetCounters()) {
      const auto Found = Counters->find(NameId);
      if (Found != Counters->end()) {
        Owner = E;
        Value = Found->second;
        return true;
      }
    }
    if (TMarroElement* Sibling = SiblingWithCounter(E, NameId, Value)) {
      Owner = Sibling;
      return true;
    }
  }
  Owner = nullptr;
  Value = 0;
  return false;
}

// Changes the counter where it was found, so later elements see the new value. If there is none,
// it starts on the parent with Delta, as if counting from 0. For list items that add 1, the first
// leaves 1 on the list, and the second finds it there and makes it 2.
void TMarroElement::IncrementCounter(int32_t NameId, int32_t Delta) {
  TMarroElement* Owner = nullptr;
  int32_t Value = 0;
  if (FindCounter(NameId, Owner, Value)) {
    (*Owner->GetCounters())[NameId] = AddCounterValues(Value, Delta);
    return;
  }
  // A generated element counts for the element it belongs to.
  TMarroElement* Base = this;
  // For a before element inside a list item, Base is the item and the counter goes on the list.
  // Placed on the item, it would be out of reach of the next item's lookup through its ancestors.
  if (IsBeforeAfterTag(GetTagId()) && Parent) Base = Parent;
  // A root has no parent and holds the counter itself.
  TMarroElement* Target = Base->Parent ? Base->Parent : Base;
  Target->ResetCounter(NameId, Delta);
}

// An empty or unknown style name falls back to plain decimal digits.
void TMarroElement::CounterToText(std::string& Text, int32_t Value, std::string_view Style) {
  const int32_t Index = Style.empty() ? -1 : ValueIndex(Style, kListStyleTypeKeywords, -1, ';');
  Text = Index >= 0 ? GetListMarkerText(Value, static_cast<uint8_t>(Index)) : std::to_string(Value);
}

void TMarroElement::GetCounterText(std::string& Text, std::string_view Name,
                                   std::string_view Style) {
  TMarroElement* Owner = nullptr;
  int32_t Value = 0;
  // The result can be ignored because a failed search sets Value to 0, and a missing counter is
  // shown as 0.
  FindCounter(NameToStringId(Name), Owner, Value);
  CounterToText(Text, Value, Style);
}

// Collects at most one value per level, from this element up to the root, so the innermost comes
// first. Unlike FindCounter it does not stop at the first hit.
void TMarroElement::GetCounterValues(int32_t NameId, std::vector<int32_t>& Values) {
  Values.clear();
  for (const TMarroElement* E = this; E; E = E->Parent) {
    int32_t Value = 0;
    // The element's own counter takes precedence over a sibling's at the same level.
    if (const TMarroCounterMap* Counters = E->GetCounters(); Counters && Counters->count(NameId)) {
      Values.push_back(Counters->at(NameId));
    } else if (SiblingWithCounter(E, NameId, Value)) {
      Values.push_back(Value);
    }
  }
}

// Arguments holds the counter name, the quoted separator and an optional style. With fewer than
// two the text stays empty.
void TMarroElement::CountersToText(std::string& Text, const std::vector<int32_t>& Values,
                                   const std::vector<std::string>& Arguments) {
  Text.clear();
  if (Arguments.size() < 2) return;
  const std::string Separator = TrimChars(Arguments[1], "\"'");
  const std::string Style = Arguments.size() > 2 ? TrimChars(Arguments[2], kCssWhitespace) : "";
  // A counter that exists nowhere is shown as a single 0 in the requested style.
  if (Values.empty()) {
    CounterToText(Text, 0, Style);
    return;
  }
  std::string Piece;
  // Values run from the innermost outwards, so they are written in reverse: 3, 2, 1 with the
  // separator "." becomes "1.2.3".
  for (auto It = Values.rbegin(); It != Values.rend(); ++It) {
    if (It != Values.rbegin()) Text += Separator;
    CounterToText(Piece, *It, Style);
    Text += Piece;
  }
}

void TMarroElement::GetCountersText(std::string& Text, const std::vector<std::string>& Arguments) {
  std::vector<int32_t> Values;  // innermost first
  // With too few arguments Values stays empty, and CountersToText then produces empty text.
  if (Arguments.size() >= 2) GetCounterValues(NameToStringId(Arguments[0]), Values);
  CountersToText(Text, Values, Arguments);
}

// --- state changes ------------------------------------------------------------

bool TMarroElement::HasSelectorStateChanged() {
  const TMarroUsedSelectorList* UsedSelectors = GetUsedSelectors();
  if (!UsedSelectors) return false;
  for (size_t I = 0; I < UsedSelectors->size(); ++I) {
    const TMarroUsedSelector Used = (*UsedSelectors)[I];
    const TMarroCssSelector& Selector = *Used.Selector;
    // A selector whose media query does not match now cannot count as a change.
    if (Selector.Media && !Selector.Media->IsMatching()) continue;
    const uint32_t Flags = Select(Selector, true);
    // The state has changed if an applied selector no longer matches or an unapplied one now
    // matches fully. A nonzero result other than kMatchFound is not taken as a change.
    if ((Flags == 0 && Used.Applied) || (Flags == kMatchFound && !Used.Applied)) return true;
  }
  return false;
}

// Restyles the elements in this subtree whose selector matches have changed, and returns true if
// there was at least one. A parent is done before its children, so they compute against its new
// style.
bool TMarroElement::RefreshChangedStyles() {
  if (Css->Display == mdInlineText) return false;
  bool Result = false;
  if (HasSelectorStateChanged()) {
    RefreshStyles();
    // A child that its parent hides gets display none directly and skips ComputeStyles.
    if (Parent && Parent->IsChildHidden(this)) {
      GetCssWritable().Display = mdNone;
    } else {
      ComputeStyles(true);
    }
    Result = true;
  }
  // The list may change under a refresh (nothing adds to it today); walk a copy.
  const std::vector<TMarroElement*> Kids = Children;
  for (TMarroElement* Child : Kids) {
    // The call comes first in the test so that each child is visited even after Result has become
    // true.
    if (Child->RefreshChangedStyles()) Result = true;
  }
  return Result;
}

// --- virtual operations: the base bodies --------------------------------------

void TMarroElement::SelectAll(const TMarroCssSelector&, std::vector<TMarroElement*>&) {}

// The base holds no children of its own accord: false tells the caller that the child was not
// taken.
bool TMarroElement::AppendChild(TMarroElement*) {
  return false;
}

bool TMarroElement::InsertChildBefore(TMarroElement*, TMarroElement*) {
  return false;
}

bool TMarroElement::RemoveChild(TMarroElement*) {
  return false;
}

void TMarroElement::ClearChildren() {}

int32_t TMarroElement::GetIdAtom() const {
  return -1;
}

int32_t TMarroElement::GetTagId() const {
  return -1;
}

std::string TMarroElement::GetTagName() const {
  return std::string();
}

void TMarroElement::SetTagName(std::string_view) {}

void TMarroElement::SetData(std::string_view) {}

void TMarroElement::SetAttr(std::string_view, std::string_view) {}

// With no attributes to search, the caller's default comes back, so callers need not know the node
// type.
std::string TMarroElement::GetAttr(std::string_view, std::string_view Default) const {
  return std::string(Default);
}

void TMarroElement::ApplyStylesheet(const TMarroStylesheet&) {}

void TMarroElement::RefreshStyles() {}

void TMarroElement::ComputeStyles(bool) {}

uint32_t TMarroElement::SelectAny(const TMarroCssSelectorList&, bool) {
  return 0;
}

uint32_t TMarroElement::Select(const TMarroCssSelector&, bool) {
  return 0;
}

uint32_t TMarroElement::SelectCompound(const TMarroCompoundSelector&, bool) {
  return 0;
}

// The output flag is set even though nothing is searched, so the caller does not read an
// uninitialised value. The sibling searches below do the same.
TMarroElement* TMarroElement::FindAncestor(const TMarroCssSelector&, bool, bool& StateDependent) {
  StateDependent = false;
  return nullptr;
}

// Tells whether Element lies above this one; an element is not its own ancestor.
bool TMarroElement::IsAncestor(const TMarroElement* Element) const {
  for (const TMarroElement* E = Parent; E; E = E->Parent) {
    if (E == Element) return true;
  }
  return false;
}

TMarroElement* TMarroElement::FindAdjacentSibling(TMarroElement*, const TMarroCssSelector&, bool,
                                                  bool& StateDependent) {
  StateDependent = false;
  return nullptr;
}

TMarroElement* TMarroElement::FindSibling(TMarroElement*, const TMarroCssSelector&, bool,
                                          bool& StateDependent) {
  StateDependent = false;
  return nullptr;
}

bool TMarroElement::SetPseudoClass(int32_t, bool) {
  return false;
}

bool TMarroElement::IsWhiteSpace() const {
  return false;
}

bool TMarroElement::IsSpace() const {
  return false;
}

bool TMarroElement::IsComment() const {
  return false;
}

bool TMarroElement::IsBody() const {
  return false;
}

bool TMarroElement::IsBreak() const {
  return false;
}

bool TMarroElement::KeepsWithPrevious(const TMarroElement*) const {
  return false;
}

bool TMarroElement::IsText() const {
  return false;
}

bool TMarroElement::IsReplaced() const {
  return false;
}

// The base input handlers do nothing and return false; an element that reacts to an event
// overrides the matching one.
bool TMarroElement::OnMouseOver() {
  return false;
}

bool TMarroElement::OnMouseLeave() {
  return false;
}

bool TMarroElement::OnLButtonDown() {
  return false;
}

bool TMarroElement::OnLButtonUp(bool) {
  return false;
}

bool TMarroElement::OnDblClick() {
  return false;
}

bool TMarroElement::OnClick() {
  return false;
}

void TMarroElement::OnFocus() {}

void TMarroElement::OnBlur() {}

bool TMarroElement::OnKeyDown(uint16_t, uint32_t) {
  return false;
}

bool TMarroElement::OnTextInput(std::string_view) {
  return false;
}

bool TMarroElement::IsFocusable() const {
  return false;
}

bool TMarroElement::OnMouseMove(float, float) {
  return false;
}

bool TMarroElement::OnMouseWheel(int32_t) {
  return false;
}

void TMarroElement::GetCursor(std::string& Cursor, float, float) {
  Cursor = Css->Cursor();
}

void TMarroElement::AppendText(std::string&) const {}

void TMarroElement::GetDisplayedText(std::string& Text) const {
  Text.clear();
}

// Clears the text first because AppendText adds to what is there. A type that overrides AppendText
// gets a working GetText with it.
void TMarroElement::GetText(std::string& Text) const {
  Text.clear();
  AppendText(Text);
}

void TMarroElement::SetInnerText(std::string_view) {}

void TMarroElement::ParseAttributes() {}

void TMarroElement::ReadInitialState() {}

TMarroSizeF TMarroElement::GetContentSize(float) {
  return {};
}

void TMarroElement::AddStyle(const TMarroStyle&) {}

void TMarroElement::Draw(TMarroPaintHandle, float, float, const TMarroPosition*,
                         TMarroRenderItem*) {}

void TMarroElement::DrawBackground(TMarroPaintHandle, float, float, const TMarroPosition*,
                                   TMarroRenderItem*) {}

bool TMarroElement::IsNthChild(const TMarroElement*, int32_t, int32_t, bool,
                               const TMarroCssSelectorList*) {
  return false;
}

bool TMarroElement::IsNthLastChild(const TMarroElement*, int32_t, int32_t, bool,
                                   const TMarroCssSelectorList*) {
  return false;
}

bool TMarroElement::IsOnlyChild(const TMarroElement*, bool) {
  return false;
}

const TMarroBackground* TMarroElement::GetBackground(bool) {
  return nullptr;
}

// Builds the render item for this element and, by recursion, for its subtree. The caller owns the
// result, and each item owns its children. Display none returns null, which drops the whole
// subtree.
std::unique_ptr<TMarroRenderItem> TMarroElement::CreateRenderItem(TMarroRenderItem* ParentItem) {
  std::unique_ptr<TMarroRenderItem> Item;
  const uint8_t D = Css->Display;
  switch (D) {
    case mdNone:
      return nullptr;
    case mdInline:
    case mdInlineText:
      Item = std::make_unique<TMarroRenderInline>(this);
      break;
    case mdInlineTable:
    case mdTable:
      Item = std::make_unique<TMarroRenderTable>(this);
      break;
    case mdTableColumn:
    case mdTableColumnGroup:
    case mdTableFooterGroup:
    case mdTableHeaderGroup:
    case mdTableRowGroup:
      Item = std::make_unique<TMarroRenderTablePart>(this);
      break;
    case mdTableRow:
      Item = std::make_unique<TMarroRenderTableRow>(this);
      break;
    case mdFlex:
    case mdInlineFlex:
      Item = std::make_unique<TMarroRenderFlex>(this);
      break;
    case mdGrid:
    case mdInlineGrid:
      // Grid layout comes in through a hook; when it is not set, the element falls back to a block
      // item below.
      if (RenderGridClass) Item = RenderGridClass(this);
      break;
    default:
      break;
  }
  // A replaced element sizes itself from its content, whatever its display.
  if (IsReplaced()) Item = std::make_unique<TMarroRenderImage>(this);
  // Catches the display values without a case of their own, block among them.
  if (!Item) Item = std::make_unique<TMarroRenderBlock>(this);
  // The range test relies on the order of the display codes from mdTable to mdTableRowGroup.
  // Registration must follow the final choice of item: Document receives a raw pointer, and
  // replacing Item afterwards would leave it dangling.
  if ((D == mdInlineTable || (D >= mdTable && D <= mdTableRowGroup)) && Document)
    Document->AddTabularItem(Item.get());
  // Set before the children are created, so that they can already follow the chain of parents
  // upwards.
  Item->Parent = ParentItem;
  Item->Children.reserve(Children.size());
  for (TMarroElement* Child : Children) {
    // Children that yield no item, such as those with display none, are skipped.
    if (std::unique_ptr<TMarroRenderItem> ChildItem = Child->CreateRenderItem(Item.get()))
      Item->AddChild(std::move(ChildItem));
  }
  return Item;
}

// Empties this element's own list; the children keep theirs.
void TMarroElement::ClearRenderItems() {
  RenderItems.clear();
}

void TMarroElement::ResetStyle() {}

void TMarroElement::OwnCss() {}

bool TMarroElement::IsChildHidden(const TMarroElement*) const {
  return false;
}

void TMarroElement::DumpGetName(std::string& Name) const {
  Name = "element";
}

}  // namespace marro
