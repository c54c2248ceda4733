// The element of every HTML, SVG and MathML tag, and the base of the element
// classes with behaviour of their own. On top of the element base it holds
// the tag identity, the attributes, the class list and id, the pseudo-classes
// that hold now, the declared style into which matching rules, the
// presentational attributes and the "style" attribute are merged (the custom
// properties var() reads live there too), and the bookkeeping of the counters
// its rules reset and increment.
//
// Selector matching and style application are in html_tag_select.cpp and
// html_tag_style.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "marro/css/style.h"
#include "marro/dom/element.h"

namespace marro {

// What the structural pseudo-classes and the counter scope walk ask of an
// element's children, computed once and kept until the child list changes,
// so that a question about one child does not walk all its siblings
// (html_tag_select.cpp).
struct TMarroChildIndex {
  // Child -> its position in Children.
  std::unordered_map<const TMarroElement*, int32_t> Slots;
  // Counted positions (1-based) by position in Children, 0 for a child that
  // does not count as a sibling; valid while the selector inputs epoch is
  // PositionsEpoch (0: not computed).
  uint64_t PositionsEpoch = 0;
  std::vector<int32_t> Nth;
  std::vector<int32_t> NthOfType;
  int32_t Count = 0;
  std::unordered_map<int32_t, int32_t> TypeCounts;
  // The same among the children an "of S" list picks, with their number.
  std::unordered_map<const TMarroCssSelectorList*, std::pair<std::vector<int32_t>, int32_t>> NthOf;
  // Counter name -> the positions of the children that hold it, ascending;
  // built on first use.
  bool CountersBuilt = false;
  std::unordered_map<int32_t, std::vector<int32_t>> CounterHolders;
};

// An element's attributes and the states that hold now: many elements have
// none, so they are made on the first attribute or state.
struct TMarroTagAttributes {
  // Every attribute as set, names kept exactly.
  std::unordered_map<std::string, std::string> Attributes;
  // The class names in attribute order, and their string ids (interned as
  // written) sorted ascending for searching by bisection.
  std::vector<std::string> ClassNames;
  std::vector<int32_t> ClassAtoms;
  // String ids of the state pseudo-classes that hold now.
  std::vector<int32_t> PseudoClasses;
};

// The counter amounts an element's own rules declared, by counter name id:
// a name or two as a rule, so a flat list in the order they came, with an
// index only once many names come.
class TMarroCounterAmounts {
 public:
  using TItem = std::pair<int32_t, int32_t>;

  // The amount of Id, added as 0 when absent.
  int32_t& operator[](int32_t Id);
  const int32_t* Find(int32_t Id) const;
  size_t count(int32_t Id) const { return Find(Id) ? 1 : 0; }
  int32_t at(int32_t Id) const { return *Find(Id); }
  std::vector<TItem>::const_iterator begin() const { return Items_.begin(); }
  std::vector<TItem>::const_iterator end() const { return Items_.end(); }

 private:
  static constexpr size_t kIndexFrom = 16;
  std::vector<TItem> Items_;
  // Id -> position in Items_, once there are kIndexFrom of them.
  std::unique_ptr<std::unordered_map<int32_t, size_t>> Index_;
};

// Anything a selector may read besides an element's own child list changed
// (attributes, states, tags, what counts as a text run, the tree): the
// sibling positions computed before are stale.
void NoteSelectorInputChange();

class TMarroHtmlTag : public TMarroElement {
 public:
  explicit TMarroHtmlTag(TMarroDocument* ADocument = nullptr);
  ~TMarroHtmlTag() override;

  // An anonymous box under Parent (not yet in its child list) styled by
  // StyleText, such as "display:table-row"; computed at once.
  static std::unique_ptr<TMarroHtmlTag> CreateAnonymous(TMarroElement* Parent,
                                                        std::string_view StyleText);

  // False for none. The child's parent becomes this element.
  bool AppendChild(TMarroElement* Child) override;
  // With no Before the same as AppendChild; false when Before is not a child.
  bool InsertChildBefore(TMarroElement* Child, TMarroElement* Before) override;
  // False unless Child is a child of this element; the child is detached,
  // not freed.
  bool RemoveChild(TMarroElement* Child) override;
  // Frees every child (with its descendants) through the document.
  void ClearChildren() override;

  int32_t GetIdAtom() const override { return IdAtom; }
  int32_t GetTagId() const override { return TagId; }
  std::string GetTagName() const override;
  // The tag id of Name lower-cased in ASCII.
  void SetTagName(std::string_view Name) override;
  void SetData(std::string_view Text) override;
  // Stores Value under Name; class and id (any case) also fill the class
  // lists and the id atom (lower-cased in a quirks-mode document).
  void SetAttr(std::string_view Name, std::string_view Value) override;
  std::string GetAttr(std::string_view Name, std::string_view Default = {}) const override;
  bool HasAttr(std::string_view Name) const;
  // Removes the attribute named exactly Name.
  void RemoveAttr(std::string_view Name);
  // Every attribute as set, names kept exactly.
  const std::unordered_map<std::string, std::string>& GetAttributes() const {
    return Attrs().Attributes;
  }
  // The class names in attribute order, and their string ids sorted
  // ascending.
  const std::vector<std::string>& GetClassNames() const { return Attrs().ClassNames; }
  const std::vector<int32_t>& GetClassAtoms() const { return Attrs().ClassAtoms; }
  bool SetPseudoClass(int32_t Id, bool On) override;
  bool HasPseudoClass(int32_t Id) const;

  // Computing resolves deferred values of the declared style in place.
  TMarroStyle* GetDeclaredStyle() const override {
    return const_cast<TMarroStyle*>(&DeclaredStyle);
  }

  bool OnMouseOver() override;
  bool OnMouseLeave() override;
  bool OnLButtonDown() override;
  bool OnLButtonUp(bool IsClick) override;
  // Bubbles to the host, then to the parent; the root answers true.
  bool OnClick() override;
  void AppendText(std::string& Text) const override;
  void SetInnerText(std::string_view Text) override;
  // DeclareHints, then the children's ParseAttributes.
  void ParseAttributes() override;
  TMarroSizeF GetContentSize(float AvailableWidth) override;
  void ResetStyle() override;
  const TMarroBackground* GetBackground(bool Propagated) override;
  void DumpGetName(std::string& Name) const override;

  // --- box painting (html_tag_paint.cpp) ---
  // The box, then the list-item marker.
  void Draw(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition* Clip,
            TMarroRenderItem* Item) override;
  // Backgrounds, borders and outline; for boxes split across lines also the
  // text decorations.
  void DrawBackground(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition* Clip,
                      TMarroRenderItem* Item) override;
  void PaintListMarker(TMarroPaintHandle Handle, const TMarroPosition& ContentBox,
                       TMarroRenderItem* Item);
  // The marker text of item number Index in the list-style-type.
  std::string GetMarkerText(int32_t Index) const;

  // --- selector matching ---
  void SelectAll(const TMarroCssSelector& Selector, std::vector<TMarroElement*>& List) override;
  uint32_t SelectAny(const TMarroCssSelectorList& List, bool WithStates) override;
  uint32_t Select(const TMarroCssSelector& Selector, bool WithStates) override;
  uint32_t SelectCompound(const TMarroCompoundSelector& Compound, bool WithStates) override;
  TMarroElement* FindAncestor(const TMarroCssSelector& Selector, bool WithStates,
                              bool& StateDependent) override;
  TMarroElement* FindAdjacentSibling(TMarroElement* Child, const TMarroCssSelector& Selector,
                                     bool WithStates, bool& StateDependent) override;
  TMarroElement* FindSibling(TMarroElement* Child, const TMarroCssSelector& Selector,
                             bool WithStates, bool& StateDependent) override;
  bool IsNthChild(const TMarroElement* Child, int32_t A, int32_t B, bool OfType,
                  const TMarroCssSelectorList* OfSelectors) override;
  bool IsNthLastChild(const TMarroElement* Child, int32_t A, int32_t B, bool OfType,
                      const TMarroCssSelectorList* OfSelectors) override;
  bool IsOnlyChild(const TMarroElement* Child, bool OfType) override;
  bool MatchAttribute(const TMarroAttrSelector& Simple) const;
  bool MatchPseudoClass(const TMarroAttrSelector& Simple);
  // SelectAny(List, true) != 0, remembered for the rest of the outermost
  // Select in progress.
  bool MatchesNestedList(const TMarroCssSelectorList& List);
  bool IsEmptyElement() const;
  // The position of Child in Children (-1 when absent), helped by the hint
  // of the last lookup.
  int32_t IndexOfChild(const TMarroElement* Child);
  // The nearest preceding sibling of Child that holds the counter NameId.
  TMarroElement* PrecedingSiblingWithCounter(const TMarroElement* Child, int32_t NameId);
  // Child gained the counter NameId; Child lost counters.
  void NoteChildCounterAdded(const TMarroElement* Child, int32_t NameId);
  void NoteChildCountersRemoved();

  // --- style application ---
  void ApplyStylesheet(const TMarroStylesheet& Sheet) override;
  void RefreshStyles() override;
  void ComputeStyles(bool Recurse) override;
  // The children's ComputeStyles, as ComputeStyles(true) ends.
  void ComputeChildStyles();
  void AddStyle(const TMarroStyle& Style) override;
  // A copy of a record shared with sibling cells or rows.
  void OwnCss() override;
  // Next, the sibling after Previous, takes Previous's record when both are
  // table cells (or rows) of one tag, neither replaced, with equal values
  // (their backgrounds among them): the cells of a large table then read
  // one record rather than one each whenever it is laid out.
  static void ShareStyle(const TMarroElement& Previous, TMarroElement& Next);
  // Next reads Previous's declared values from one block when they are the same.
  static void ShareDeclaredValues(const TMarroElement& Previous, TMarroElement& Next);
  void ApplyCounterProperties(const TMarroStyle& Style);
  void UndoCounters();
  void RedoCounters();

  // --- helpers ---
  uint8_t GetQuirksMode() const;
  bool MatchLang(std::string_view Language) const;
  // The existing ::before / ::after child, else (Create) a new one.
  TMarroElement* GetBefore(bool Create);
  TMarroElement* GetAfter(bool Create);
  // button, fieldset, input, optgroup, option, select, textarea.
  bool IsFormControl() const;
  bool IsDisabled() const;

  // --- presentational attributes ---
  // The element's own presentational hints as declared values (never
  // important); element classes override it. Called by ParseAttributes and,
  // in the first pass's place among the rules, by RefreshStyles.
  virtual void DeclareHints();
  static bool ParseIntAttr(std::string_view Text, int32_t& Value);
  static bool ParseLengthAttr(std::string_view Text, float& Value, bool& IsPercent);
  static bool ParsePositiveLengthAttr(std::string_view Text, float& Value, bool& IsPercent);
  void SetPxFromIntAttr(int32_t PropId, std::string_view Text);
  void SetPxFromIntAttrDefault(int32_t PropId, std::string_view Text, int32_t Default);
  void SetLengthAttr(int32_t PropId, std::string_view Text);
  void SetPositiveLengthAttr(int32_t PropId, std::string_view Text);
  void SetAlignAttr(std::string_view Text);
  // A legacy colour attribute (NormalizeLegacyColor) as PropId; nothing for
  // an empty value.
  void SetLegacyColorAttr(int32_t PropId, std::string_view Text);

  // The lower-cased tag name's string id; -1 for an anonymous box.
  int32_t TagId = -1;
  // The id attribute's value, interned as written; -1 when there is none.
  int32_t IdAtom = -1;
  TMarroStyle DeclaredStyle;
  // The increments this element's rules applied, and the resets they
  // declared (now, and in the previous pass while a refresh runs).
  std::unique_ptr<TMarroCounterAmounts> CounterIncrements;
  std::unique_ptr<TMarroCounterAmounts> CounterResets;
  std::unique_ptr<TMarroCounterAmounts> PreviousCounterResets;
  bool CountersSuspended = false;
  // The child the sibling searches looked up last.
  int32_t ChildIndexHint = 0;
  // How many recorded selectors preceded the presentational hints in the
  // first pass (the master sheet's); a refresh declares the hints there.
  int32_t HintsPosition = 0;

 private:
  // The child index, built on demand.
  TMarroChildIndex& GetChildIndex();
  // Its counted positions, brought up to date.
  TMarroChildIndex& GetChildPositions();
  // Its positions among the children List picks.
  const std::pair<std::vector<int32_t>, int32_t>& GetNthOfPositions(
      const TMarroCssSelectorList& List);
  // Forgets the child index; Child (may be none) was added or removed.
  void ChildListChanged(const TMarroElement* Child);

  // DrawBackground of an inline box or table row, one line fragment at a
  // time.
  void DrawInlineBackground(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition* Clip,
                            TMarroRenderItem& Item, TMarroContainer& Container);
  // ApplySelector of one candidate; the generated element it styled, if any.
  TMarroElement* ApplySelector(TMarroCssSelector& Selector);
  // Sets On on the element and every ancestor; true when any changed.
  bool SetPseudoClassUp(int32_t Id, bool On);
  void AddTokenProperty(int32_t PropId, float Number, bool IsPercent);

  std::unique_ptr<TMarroChildIndex> childIndex_;
  // None until the first attribute or state.
  std::unique_ptr<TMarroTagAttributes> attrs_;
  const TMarroTagAttributes& Attrs() const;
  TMarroTagAttributes& MutableAttrs();
};

}  // namespace marro
