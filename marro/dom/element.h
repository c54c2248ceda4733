// The base class of every node of a document's element tree: HTML tag
// elements and their descendants, text runs, comments, scripts and style
// elements. It holds the tree links, the computed style, the render items
// made for the element, the selectors that matched it and its CSS counters,
// and declares the operations through which the document, layout, painting
// and the selector matcher talk to every kind of element; most of them answer
// "no" here and are given meaning by the classes that override them.
//
// Elements belong to their document's element list, which frees them; child
// lists only refer to their elements.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "marro/base/types.h"
#include "marro/css/css_properties.h"
#include "marro/css/css_selector.h"
#include "marro/css/style_element.h"
#include "marro/dom/container.h"
#include "marro/dom/css_record.h"
#include "marro/dom/document.h"
#include "marro/dom/used_selector_list.h"

namespace marro {

class TMarroStyle;
class TMarroStylesheet;
class TMarroBackground;
class TMarroRenderItem;

// Bits of a match result.
inline constexpr uint32_t kMatchFound = 1;
inline constexpr uint32_t kMatchStateDependent = 2;
inline constexpr uint32_t kMatchBefore = 0x10;
inline constexpr uint32_t kMatchAfter = 0x20;

// Counter name id -> value.
using TMarroCounterMap = std::unordered_map<int32_t, int32_t>;

// Counter arithmetic: A + B and -A, saturated to the 32-bit range (CSS
// Lists 3 §4.3 leaves values beyond the implementation's range to it).
int32_t AddCounterValues(int32_t A, int32_t B);
int32_t NegateCounterValue(int32_t A);

// The render items made for an element, in the order they were made. Nearly
// every element gets one, so the list is one word: the item itself, or,
// once there are more, storage of their own (told apart by the low bit,
// which an item's address never has).
class TMarroRenderItemList {
 public:
  TMarroRenderItemList() = default;
  TMarroRenderItemList(const TMarroRenderItemList&) = delete;
  TMarroRenderItemList& operator=(const TMarroRenderItemList&) = delete;
  ~TMarroRenderItemList() { clear(); }

  void push_back(TMarroRenderItem* Item) {
    if (Bits_ == 0) {
      Bits_ = reinterpret_cast<uintptr_t>(Item);
      return;
    }
    if (!(Bits_ & kMore)) {
      auto More = std::make_unique<std::vector<TMarroRenderItem*>>();
      More->push_back(reinterpret_cast<TMarroRenderItem*>(Bits_));
      Bits_ = reinterpret_cast<uintptr_t>(More.release()) | kMore;
    }
    MoreList()->push_back(Item);
  }
  void clear() {
    if (Bits_ & kMore) std::unique_ptr<std::vector<TMarroRenderItem*>>(MoreList()).reset();
    Bits_ = 0;
  }
  bool empty() const { return Bits_ == 0; }
  size_t size() const { return Bits_ == 0 ? 0 : (Bits_ & kMore) ? MoreList()->size() : 1; }
  TMarroRenderItem* front() const {
    if (Bits_ & kMore) return MoreList()->front();
    return reinterpret_cast<TMarroRenderItem*>(Bits_);
  }

 private:
  static constexpr uintptr_t kMore = 1;
  std::vector<TMarroRenderItem*>* MoreList() const {
    return reinterpret_cast<std::vector<TMarroRenderItem*>*>(Bits_ & ~kMore);
  }
  uintptr_t Bits_ = 0;
};

// What few elements hold, made on first use, so that the record of every
// word stays small.
struct TMarroElementRare {
  // Every selector that matched when style sheets were applied.
  TMarroUsedSelectorList UsedSelectors;
  // Created on the first reset or increment.
  std::unique_ptr<TMarroCounterMap> Counters;
};

class TMarroElement : public TMarroStyledElement {
 public:
  explicit TMarroElement(TMarroDocument* ADocument = nullptr);
  // An element whose computed record starts out shared with others.
  TMarroElement(TMarroDocument* ADocument, TMarroCssRecord SharedCss);
  ~TMarroElement() override;

  // A record shared with other elements is copied first.
  TMarroCssProperties& GetCssWritable() {
    if (Css.use_count() > 1) OwnCss();
    return *Css;
  }
  TMarroElement* GetParent() const { return Parent; }
  void SetParent(TMarroElement* Element) { Parent = Element; }
  TMarroDocument* GetDocument() const override { return Document; }
  TMarroContainer* GetContainer() const override;
  const std::vector<TMarroElement*>& GetChildren() const { return Children; }
  // True when the element has no parent.
  bool IsRoot() const { return Parent == nullptr; }

  // For the style code. Final, so that layout's many reads of it through
  // an element cost no call.
  TMarroCssProperties* GetCss() const final { return Css.get(); }
  const TMarroElement* GetCssParent() const override { return Parent; }
  // Elements of this class declare nothing.
  TMarroStyle* GetDeclaredStyle() const override;

  // Layout predicates over the computed display, position, float, overflow.
  bool IsInFlow() const;
  bool IsInlineLevel() const;
  bool IsAtomicInline() const;
  bool IsBlockLevel() const;
  bool IsPositioned() const;
  bool IsFloated() const;
  bool EstablishesFormattingContext() const;
  // A space run, a comment or an element with display none.
  bool IsIgnorableChild() const;

  void AddRenderItem(TMarroRenderItem* Item) { RenderItems.push_back(Item); }
  TMarroRenderItem* GetRenderItem() const {
    return RenderItems.empty() ? nullptr : RenderItems.front();
  }
  // The selectors that matched when style sheets were applied; none before
  // the first match.
  TMarroUsedSelectorList* GetUsedSelectors() const {
    return Rare_ && !Rare_->UsedSelectors.empty() ? &Rare_->UsedSelectors : nullptr;
  }
  void AddUsedSelector(const TMarroUsedSelector& Used) {
    MutableRare().UsedSelectors.push_back(Used);
  }
  void ClearUsedSelectors() {
    if (Rare_) Rare_->UsedSelectors.clear();
  }
  // The element's counters; none before the first reset or increment.
  TMarroCounterMap* GetCounters() const { return Rare_ ? Rare_->Counters.get() : nullptr; }
  void ClearCounters();

  // A ::before / ::after element made by the factory hook and inserted
  // (before the first child / at the end); none without a hook.
  TMarroElement* GetOrCreateBefore();
  TMarroElement* GetOrCreateAfter();

  // CSS counters: instantiated on the element that reset them, found on the
  // element, its preceding siblings and its ancestors and theirs.
  void ResetCounter(int32_t NameId, int32_t Value);
  // Removes the counter NameId from this element.
  void ForgetCounter(int32_t NameId);
  void IncrementCounter(int32_t NameId, int32_t Delta);
  bool FindCounter(int32_t NameId, TMarroElement*& Owner, int32_t& Value);
  // counter(Name, Style) and counters(Arguments...) as text.
  void GetCounterText(std::string& Text, std::string_view Name, std::string_view Style);
  void GetCountersText(std::string& Text, const std::vector<std::string>& Arguments);
  // The values of every counter NameId in scope, innermost first.
  void GetCounterValues(int32_t NameId, std::vector<int32_t>& Values);
  // counters(Arguments...) as text for the values of its counter (innermost
  // first).
  static void CountersToText(std::string& Text, const std::vector<int32_t>& Values,
                             const std::vector<std::string>& Arguments);
  // Value in the list-style-type Style (a keyword), else in decimal.
  static void CounterToText(std::string& Text, int32_t Value, std::string_view Style);

  // Some recorded selector now matches where it was not applied, or the
  // other way round.
  bool HasSelectorStateChanged();
  // Restyles the elements whose recorded selectors changed after a state
  // change; true when anything was restyled.
  bool RefreshChangedStyles();

  // --- virtual operations ---
  virtual void SelectAll(const TMarroCssSelector& Selector, std::vector<TMarroElement*>& List);
  virtual bool AppendChild(TMarroElement* Child);
  virtual bool InsertChildBefore(TMarroElement* Child, TMarroElement* Before);
  virtual bool RemoveChild(TMarroElement* Child);
  virtual void ClearChildren();
  // The string ids of the element's id attribute and tag; -1 for none.
  virtual int32_t GetIdAtom() const;
  virtual int32_t GetTagId() const;
  // Empty for an element without a tag.
  virtual std::string GetTagName() const;
  virtual void SetTagName(std::string_view Name);
  // Character data of a comment.
  virtual void SetData(std::string_view Text);
  virtual void SetAttr(std::string_view Name, std::string_view Value);
  // The value of the attribute named exactly Name, else Default.
  virtual std::string GetAttr(std::string_view Name, std::string_view Default = {}) const;
  virtual void ApplyStylesheet(const TMarroStylesheet& Sheet);
  virtual void RefreshStyles();
  virtual void ComputeStyles(bool Recurse);
  virtual uint32_t SelectAny(const TMarroCssSelectorList& List, bool WithStates);
  virtual uint32_t Select(const TMarroCssSelector& Selector, bool WithStates);
  virtual uint32_t SelectCompound(const TMarroCompoundSelector& Compound, bool WithStates);
  virtual TMarroElement* FindAncestor(const TMarroCssSelector& Selector, bool WithStates,
                                      bool& StateDependent);
  // Element is a proper ancestor of this element.
  virtual bool IsAncestor(const TMarroElement* Element) const;
  virtual TMarroElement* FindAdjacentSibling(TMarroElement* Child,
                                             const TMarroCssSelector& Selector, bool WithStates,
                                             bool& StateDependent);
  virtual TMarroElement* FindSibling(TMarroElement* Child, const TMarroCssSelector& Selector,
                                     bool WithStates, bool& StateDependent);
  // True when the state set changed.
  virtual bool SetPseudoClass(int32_t Id, bool On);
  // Collapsible white space.
  virtual bool IsWhiteSpace() const;
  virtual bool IsSpace() const;
  virtual bool IsComment() const;
  virtual bool IsBody() const;
  virtual bool IsBreak() const;
  virtual bool KeepsWithPrevious(const TMarroElement* Previous) const;
  virtual bool IsText() const;
  bool IsReplaced() const override;
  virtual bool OnMouseOver();
  virtual bool OnMouseLeave();
  virtual bool OnLButtonDown();
  virtual bool OnLButtonUp(bool IsClick);
  virtual bool OnDblClick();
  virtual bool OnClick();
  virtual void OnFocus();
  virtual void OnBlur();
  virtual bool OnKeyDown(uint16_t Key, uint32_t Shift);
  virtual bool OnTextInput(std::string_view Text);
  virtual bool IsFocusable() const;
  virtual bool OnMouseMove(float X, float Y);
  virtual bool OnMouseWheel(int32_t Delta);
  // The computed cursor here.
  virtual void GetCursor(std::string& Cursor, float X, float Y);
  virtual void AppendText(std::string& Text) const;
  virtual void GetDisplayedText(std::string& Text) const;
  void GetText(std::string& Text) const;
  virtual void SetInnerText(std::string_view Text);
  // Reads the attributes: presentational hints become declared values and
  // document-level information goes to the document and the host.
  virtual void ParseAttributes();
  // Reads the state of a form control from its attributes; called once, when
  // the document builds the element, never by a restyle.
  virtual void ReadInitialState();
  virtual TMarroSizeF GetContentSize(float AvailableWidth);
  virtual void AddStyle(const TMarroStyle& Style);
  // A generated element: the rules of one style pass or refresh have all
  // been applied to the element it belongs to, and to it through that
  // element, in cascade order.
  virtual void OwnerRulesApplied() {}
  virtual void Draw(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition* Clip,
                    TMarroRenderItem* Item);
  virtual void DrawBackground(TMarroPaintHandle Handle, float X, float Y,
                              const TMarroPosition* Clip, TMarroRenderItem* Item);
  virtual bool IsNthChild(const TMarroElement* Child, int32_t A, int32_t B, bool OfType,
                          const TMarroCssSelectorList* OfSelectors);
  virtual bool IsNthLastChild(const TMarroElement* Child, int32_t A, int32_t B, bool OfType,
                              const TMarroCssSelectorList* OfSelectors);
  virtual bool IsOnlyChild(const TMarroElement* Child, bool OfType);
  virtual const TMarroBackground* GetBackground(bool Propagated);
  // The render item that fits the computed display, with the children's
  // items; none for display none.
  virtual std::unique_ptr<TMarroRenderItem> CreateRenderItem(TMarroRenderItem* ParentItem);
  virtual void ClearRenderItems();
  virtual void ResetStyle();
  virtual bool IsChildHidden(const TMarroElement* Child) const;
  virtual void DumpGetName(std::string& Name) const;
  // Replaces a computed record shared with other elements by a copy of the
  // element's own. Only text runs, table cells and rows share records, so
  // nothing happens here.
  virtual void OwnCss();

  // None for the root and a detached element; not owned.
  TMarroElement* Parent = nullptr;
  TMarroDocument* Document;
  // In document order; not owned.
  std::vector<TMarroElement*> Children;
  // Text runs styled alike share one record (see TMarroElText), and so do
  // sibling table cells and rows (see TMarroHtmlTag::ShareStyle); every
  // other element has a record of its own.
  TMarroCssRecord Css;
  // Owned by the render tree.
  TMarroRenderItemList RenderItems;

 private:
  std::unique_ptr<TMarroElementRare> Rare_;

 public:
  // Set by the document on the anonymous table boxes it creates. Last, so
  // that the small fields of a subclass can share its word.
  bool Anonymous = false;

 private:
  TMarroElementRare& MutableRare() {
    if (!Rare_) Rare_ = std::make_unique<TMarroElementRare>();
    return *Rare_;
  }
};

// Makes a ::before (IsBefore) or ::after element registered with Document;
// installed by the generated-content code, none until then.
using TMarroBeforeAfterFactory = TMarroElement* (*)(TMarroDocument* Document, bool IsBefore);
extern TMarroBeforeAfterFactory BeforeAfterFactory;

// ::before and ::after elements.
inline bool IsBeforeAfterTag(int32_t TagId) {
  return TagId == msid__tag_before || TagId == msid__tag_after;
}

}  // namespace marro
