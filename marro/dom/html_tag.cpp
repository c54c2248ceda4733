/*
 * Edits an element's child list, attributes and state pseudo-classes, carries mouse events up the
 * parent chain, and turns presentational attribute text into declared style values. Children are
 * held as plain pointers: the document frees them, and without a document they are only detached.
 * Changes to the child list end in ChildListChanged, while SetAttr, SetTagName and SetPseudoClass
 * call NoteSelectorInputChange, so that sibling positions computed earlier are not reused. For
 * hints, ParseAttributes calls DeclareHints down the tree; the Set...Attr helpers parse the text
 * and write to DeclaredStyle, leaving it untouched when the parser they call refuses the value,
 * unless a default is given.
 */
#include "marro/dom/html_tag.h"

#include <algorithm>

#include "base/ascii.h"
#include "marro/base/css_strings.h"
#include "marro/base/string_id.h"
#include "marro/base/utf8.h"
#include "marro/css/background.h"
#include "marro/dom/document.h"
#include "marro/dom/el_text.h"

namespace marro {

TMarroHtmlTag::TMarroHtmlTag(TMarroDocument* ADocument) : TMarroElement(ADocument) {}

TMarroHtmlTag::~TMarroHtmlTag() = default;

// The parent must be set before ComputeStyles runs, since inherited values come from it. The
// caller owns the result; Parent's child list is not touched, and TagId stays -1.
std::unique_ptr<TMarroHtmlTag> TMarroHtmlTag::CreateAnonymous(TMarroElement* Parent,
                                                              std::string_view StyleText) {
  auto Element = std::make_unique<TMarroHtmlTag>(Parent ? Parent->GetDocument() : nullptr);
  TMarroStyle Style;
  Style.ParseDeclarations(StyleText, std::string());
  Element->AddStyle(Style);
  Element->SetParent(Parent);
  Element->ComputeStyles(true);
  return Element;
}

bool TMarroHtmlTag::AppendChild(TMarroElement* Child) {
  if (!Child) return false;
  Child->SetParent(this);
  Children.push_back(Child);
  ChildListChanged(Child);
  return true;
}

bool TMarroHtmlTag::InsertChildBefore(TMarroElement* Child, TMarroElement* Before) {
  if (!Child) return false;
  if (!Before) return AppendChild(Child);
  // Before is looked up ahead of any change, so a failed call leaves Child with the parent it had.
  const auto It = std::find(Children.begin(), Children.end(), Before);
  if (It == Children.end()) return false;
  Child->SetParent(this);
  Children.insert(It, Child);
  ChildListChanged(Child);
  return true;
}

bool TMarroHtmlTag::RemoveChild(TMarroElement* Child) {
  if (!Child || Child->GetParent() != this) return false;
  Child->SetParent(nullptr);
  const auto It = std::find(Children.begin(), Children.end(), Child);
  // An anonymous box can name this element as its parent without being listed, so a missing entry
  // is not a failure: the parent link is cleared and the call still returns true.
  if (It != Children.end()) Children.erase(It);
  ChildListChanged(Child);
  return true;
}

void TMarroHtmlTag::ClearChildren() {
  if (Children.empty()) return;
  // RemoveElement frees the child; our list still names it until cleared.
  const std::vector<TMarroElement*> Kids = std::move(Children);
  Children.clear();
  // The child index is keyed by child pointers, so it is dropped before the loop below frees the
  // children.
  ChildListChanged(nullptr);
  for (auto It = Kids.rbegin(); It != Kids.rend(); ++It) {
    if (Document) {
      Document->RemoveElement(*It);
    } else {
      (*It)->SetParent(nullptr);
    }
  }
  ChildIndexHint = 0;
}

std::string TMarroHtmlTag::GetTagName() const {
  return TagId == -1 ? std::string() : StringIdToName(TagId);
}

void TMarroHtmlTag::SetTagName(std::string_view Name) {
  TagId = NameToStringId(LowerCaseAscii(Name));
  NoteSelectorInputChange();
}

void TMarroHtmlTag::SetData(std::string_view) {}

void TMarroHtmlTag::SetAttr(std::string_view Name, std::string_view Value) {
  NoteSelectorInputChange();
  TMarroTagAttributes& A = MutableAttrs();
  A.Attributes[std::string(Name)] = std::string(Value);
  const std::string Lower = LowerCaseAscii(Name);
  if (Lower == "class") {
    // Only mode 1 folds case: there "Foo" and "foo" end up as one atom, otherwise as two. An
    // element without a document reports mode 0 and so keeps the case.
    const std::string Text = GetQuirksMode() == 1 ? LowerCaseAscii(Value) : std::string(Value);
    A.ClassNames.clear();
    A.ClassAtoms.clear();
    SplitString(Text, A.ClassNames, kCssWhitespace, {}, "\"");
    for (const std::string& ClassName : A.ClassNames)
      A.ClassAtoms.push_back(InternStringId(ClassName));
    // After sorting, an atom's position no longer corresponds to that of its name in ClassNames.
    SortIntList(A.ClassAtoms);
  } else if (Lower == "id") {
    IdAtom = InternStringId(GetQuirksMode() == 1 ? LowerCaseAscii(Value) : std::string(Value));
  }
}

// Readers share one empty record, so asking an element without attributes or states allocates
// nothing.
const TMarroTagAttributes& TMarroHtmlTag::Attrs() const {
  static const TMarroTagAttributes kNone;
  return attrs_ ? *attrs_ : kNone;
}

TMarroTagAttributes& TMarroHtmlTag::MutableAttrs() {
  if (!attrs_) attrs_ = std::make_unique<TMarroTagAttributes>();
  return *attrs_;
}

// Default stands in only for an absent attribute; one that was set to an empty value returns the
// empty string.
std::string TMarroHtmlTag::GetAttr(std::string_view Name, std::string_view Default) const {
  if (!attrs_) return std::string(Default);
  const auto It = attrs_->Attributes.find(std::string(Name));
  return It == attrs_->Attributes.end() ? std::string(Default) : It->second;
}

bool TMarroHtmlTag::HasAttr(std::string_view Name) const {
  return attrs_ && attrs_->Attributes.count(std::string(Name)) != 0;
}

void TMarroHtmlTag::RemoveAttr(std::string_view Name) {
  if (attrs_) attrs_->Attributes.erase(std::string(Name));
}

bool TMarroHtmlTag::HasPseudoClass(int32_t Id) const {
  return IntListContains(Attrs().PseudoClasses, Id);
}

bool TMarroHtmlTag::SetPseudoClass(int32_t Id, bool On) {
  // Switching a state off where no record exists cannot change anything, so it returns before
  // MutableAttrs would allocate one.
  if (!On && !attrs_) return false;
  std::vector<int32_t>& PseudoClasses = MutableAttrs().PseudoClasses;
  const auto It = std::find(PseudoClasses.begin(), PseudoClasses.end(), Id);
  bool Changed = false;
  if (On && It == PseudoClasses.end()) {
    PseudoClasses.push_back(Id);
    Changed = true;
  } else if (!On && It != PseudoClasses.end()) {
    PseudoClasses.erase(It);
    Changed = true;
  }
  if (Changed) NoteSelectorInputChange();
  if (Changed && Id == msid_focus) {
    // The walk starts at this element, so it gets focus-within too. These nested calls carry a
    // different id and do not start another walk, and their results are not part of the return
    // value, which speaks for Id alone.
    for (TMarroElement* E = this; E; E = E->GetParent()) E->SetPseudoClass(msid_focus_within, On);
  }
  return Changed;
}

bool TMarroHtmlTag::SetPseudoClassUp(int32_t Id, bool On) {
  bool Changed = false;
  for (TMarroElement* E = this; E; E = E->GetParent()) {
    // The call is made at every level even after one has changed; stopping at the first change
    // would leave the ancestors above without the state.
    if (E->SetPseudoClass(Id, On)) Changed = true;
  }
  return Changed;
}

bool TMarroHtmlTag::OnMouseOver() {
  return SetPseudoClassUp(msid_hover, true);
}

bool TMarroHtmlTag::OnMouseLeave() {
  const bool Hover = SetPseudoClassUp(msid_hover, false);
  // Each result is stored first because joining the two calls directly with || would skip clearing
  // the active state whenever hover had changed.
  const bool Active = SetPseudoClassUp(msid_active, false);
  return Hover || Active;
}

bool TMarroHtmlTag::OnLButtonDown() {
  return SetPseudoClassUp(msid_active, true);
}

bool TMarroHtmlTag::OnLButtonUp(bool IsClick) {
  // The active state is cleared before the click is delivered, and the return value reports that
  // state change, not what the click did.
  const bool Changed = SetPseudoClassUp(msid_active, false);
  if (IsClick) OnClick();
  return Changed;
}

bool TMarroHtmlTag::OnClick() {
  // The root test comes first, so Parent is followed only below the root, and a click that bubbles
  // up to the root ends there without being offered to the container.
  if (IsRoot()) return true;
  if (TMarroContainer* Container = GetContainer()) {
    if (Container->OnElementClick(this)) return true;
  }
  return Parent->OnClick();
}

void TMarroHtmlTag::AppendText(std::string& Text) const {
  for (const TMarroElement* Child : Children) Child->AppendText(Text);
}

void TMarroHtmlTag::SetInnerText(std::string_view Text) {
  // The old children go even when Text is empty, so setting an empty text empties the element.
  ClearChildren();
  // Only the document can own the new run.
  if (Text.empty() || !Document) return;
  AppendChild(Document->AddElement(std::make_unique<TMarroElText>(Text, Document)));
}

void TMarroHtmlTag::ParseAttributes() {
  // The first pass declares the hints after the master sheet's rules.
  const TMarroUsedSelectorList* UsedSelectors = GetUsedSelectors();
  HintsPosition = UsedSelectors ? static_cast<int32_t>(UsedSelectors->size()) : 0;
  DeclareHints();
  for (TMarroElement* Child : Children) Child->ParseAttributes();
}

void TMarroHtmlTag::DeclareHints() {}

TMarroSizeF TMarroHtmlTag::GetContentSize(float AvailableWidth) {
  return Css->Display == mdBlock ? TMarroSizeF{AvailableWidth, 0} : TMarroSizeF{};
}

void TMarroHtmlTag::ResetStyle() {
  DeclaredStyle.Clear();
  CounterIncrements.reset();
  CounterResets.reset();
  PreviousCounterResets.reset();
  CountersSuspended = false;
}

// Propagated asks for the element's own background only, with no exchange between root and body.
// Otherwise the two cooperate: if the root has none and the body is red, the root returns the red
// one and the body returns null, so it is not painted twice. If both have one, each returns its
// own.
const TMarroBackground* TMarroHtmlTag::GetBackground(bool Propagated) {
  const TMarroBackground* Own = Css->Background.get();
  const bool Empty = !Own || Own->IsEmpty();
  if (Propagated) return Empty ? nullptr : Own;
  if (Empty) {
    if (!IsRoot()) return nullptr;
    for (TMarroElement* Child : Children) {
      if (Child->IsBody()) return Child->GetBackground(true);
    }
    return nullptr;
  }
  // The root paints the body's background when it has none of its own.
  if (IsBody() && Parent && !Parent->GetBackground(true)) return nullptr;
  return Own;
}

void TMarroHtmlTag::DumpGetName(std::string& Name) const {
  Name = TagId == -1 ? "anon [html_tag]" : GetTagName() + " [html_tag]";
}

uint8_t TMarroHtmlTag::GetQuirksMode() const {
  return Document ? Document->QuirksMode : 0;
}

bool TMarroHtmlTag::MatchLang(std::string_view Language) const {
  return Document && Document->MatchLang(Language);
}

TMarroElement* TMarroHtmlTag::GetBefore(bool Create) {
  for (TMarroElement* Child : Children) {
    if (Child->GetTagId() == msid__tag_before) return Child;
  }
  return Create ? GetOrCreateBefore() : nullptr;
}

TMarroElement* TMarroHtmlTag::GetAfter(bool Create) {
  for (auto It = Children.rbegin(); It != Children.rend(); ++It) {
    if ((*It)->GetTagId() == msid__tag_after) return *It;
  }
  return Create ? GetOrCreateAfter() : nullptr;
}

bool TMarroHtmlTag::IsFormControl() const {
  static const int32_t kControls[] = {NameToStringId("button"),  NameToStringId("fieldset"),
                                      NameToStringId("input"),   NameToStringId("optgroup"),
                                      NameToStringId("option"),  NameToStringId("select"),
                                      NameToStringId("textarea")};
  return std::find(std::begin(kControls), std::end(kControls), TagId) != std::end(kControls);
}

bool TMarroHtmlTag::IsDisabled() const {
  if (!IsFormControl()) return false;
  if (HasAttr("disabled")) return true;
  static const int32_t kFieldset = NameToStringId("fieldset");
  static const int32_t kLegend = NameToStringId("legend");
  // Child trails one step behind A, so on reaching a fieldset it is that fieldset's direct child
  // on the path down to this element.
  const TMarroElement* Child = this;
  for (TMarroElement* A = Parent; A; Child = A, A = A->GetParent()) {
    const auto* Tag = dynamic_cast<const TMarroHtmlTag*>(A);
    if (!Tag || Tag->TagId != kFieldset || !Tag->HasAttr("disabled")) continue;
    const TMarroElement* Legend = nullptr;
    for (const TMarroElement* Kid : Tag->Children) {
      if (Kid->GetTagId() == kLegend) {
        Legend = Kid;
        break;
      }
    }
    // Only the first legend is exempt: an input inside it is not disabled by this fieldset, one
    // inside a second legend is. With no legend the pointer is null and never equals Child. An
    // exempt control keeps climbing, as a disabled fieldset further out can still disable it.
    if (Child != Legend) return true;
  }
  return false;
}

// --- presentational attributes ------------------------------------------------

bool TMarroHtmlTag::ParseIntAttr(std::string_view Text, int32_t& Value) {
  const std::string Digits = LeadingDigits(TrimChars(Text, kCssWhitespace));
  if (Digits.empty()) return false;
  int64_t V = 0;
  // Clamping at every digit keeps the 64-bit sum from overflowing however long the text is:
  // "99999999999" gives 2147483647.
  for (char C : Digits) V = std::min<int64_t>(V * 10 + (C - '0'), INT32_MAX);
  Value = static_cast<int32_t>(V);
  return true;
}

bool TMarroHtmlTag::ParseLengthAttr(std::string_view Text, float& Value, bool& IsPercent) {
  std::string S = TrimChars(Text, kCssWhitespace);
  // The percent sign counts only as the last character after trimming: "50% " gives 50 with
  // IsPercent set. IsPercent is written even when the parse then fails, Value only on success.
  IsPercent = !S.empty() && S.back() == '%';
  if (IsPercent) S.pop_back();
  const std::string Number = LeadingNumber(S);
  if (Number.empty()) return false;
  char* End = nullptr;
  const double V = std::strtod(Number.c_str(), &End);
  // The negated comparison refuses NaN as well as negative numbers; a plain V < 0 would let NaN
  // through.
  if (End == Number.c_str() || !(V >= 0)) return false;
  Value = static_cast<float>(std::min(V, 1e7));
  return true;
}

bool TMarroHtmlTag::ParsePositiveLengthAttr(std::string_view Text, float& Value, bool& IsPercent) {
  // A zero such as "0%" is refused here, although Value and IsPercent have been written by then.
  return ParseLengthAttr(Text, Value, IsPercent) && Value != 0;
}

void TMarroHtmlTag::AddTokenProperty(int32_t PropId, float Number, bool IsPercent) {
  TMarroCssTokenList Tokens;
  if (IsPercent) {
    Tokens.push_back(TMarroCssToken::CreateNumber(ctkPercentage, Number, true));
  } else {
    Tokens.push_back(TMarroCssToken::CreateNumber(ctkDimension, Number, true, "px"));
  }
  DeclaredStyle.AddPropertyTokens(PropId, Tokens, std::string(), false);
}

void TMarroHtmlTag::SetPxFromIntAttr(int32_t PropId, std::string_view Text) {
  int32_t Value = 0;
  if (ParseIntAttr(Text, Value)) AddTokenProperty(PropId, static_cast<float>(Value), false);
}

void TMarroHtmlTag::SetPxFromIntAttrDefault(int32_t PropId, std::string_view Text,
                                            int32_t Default) {
  int32_t Value = 0;
  // Unlike SetPxFromIntAttr, this declares a value in either case, so unusable text yields Default
  // in px.
  if (!ParseIntAttr(Text, Value)) Value = Default;
  AddTokenProperty(PropId, static_cast<float>(Value), false);
}

void TMarroHtmlTag::SetLengthAttr(int32_t PropId, std::string_view Text) {
  float Value = 0;
  bool IsPercent = false;
  if (ParseLengthAttr(Text, Value, IsPercent)) AddTokenProperty(PropId, Value, IsPercent);
}

void TMarroHtmlTag::SetPositiveLengthAttr(int32_t PropId, std::string_view Text) {
  float Value = 0;
  bool IsPercent = false;
  if (ParsePositiveLengthAttr(Text, Value, IsPercent)) AddTokenProperty(PropId, Value, IsPercent);
}

// The -webkit- keywords also align block-level children, as the old align attribute does, where
// plain center, left and right move only inline content. Other values, such as "justify", are
// passed on as written.
void TMarroHtmlTag::SetAlignAttr(std::string_view Text) {
  std::string Value(Text);
  if (base::SameTextAscii(Text, "center")) {
    Value = "-webkit-center";
  } else if (base::SameTextAscii(Text, "left")) {
    Value = "-webkit-left";
  } else if (base::SameTextAscii(Text, "right")) {
    Value = "-webkit-right";
  }
  DeclaredStyle.AddPropertyText(msid_text_align, Value, std::string(), false);
}

void TMarroHtmlTag::SetLegacyColorAttr(int32_t PropId, std::string_view Text) {
  const std::string Color = NormalizeLegacyColor(Text);
  if (!Color.empty()) DeclaredStyle.AddPropertyText(PropId, Color, std::string(), false);
}

}  // namespace marro
