// Selectors: selector lists after Selectors Level 4, parsed into an object
// model that the document model matches against elements (right to left along
// the combinator chain), with each selector's specificity and whether it
// depends on dynamic element state.
//
// The syntax is narrower than the standard: type and universal selectors with
// namespace prefixes, class, id, attribute selectors with the six operators
// and the i and s flags, 23 argument-less pseudo-classes, nth-child and
// nth-last-child (with an optional "of S"), nth-of-type, nth-last-of-type,
// is, where, not and lang, the pseudo-elements before and after, and the four
// combinators. Anything else makes its complex selector invalid.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "marro/base/string_id.h"
#include "marro/css/css_tokenizer.h"

namespace marro {

class TMarroArena;
class TMarroStyle;
class TMarroCssViewReader;
class TMarroMediaQueryListList;

// Compared lexicographically, C0 first. C0 stays 0 for selectors parsed
// here; C1 counts ids; C2 classes, attribute selectors and pseudo-classes;
// C3 the type of the rightmost compound and pseudo-elements.
struct TMarroSpecificity {
  int32_t C0 = 0;
  int32_t C1 = 0;
  int32_t C2 = 0;
  int32_t C3 = 0;
};

void AddSpecificity(TMarroSpecificity& A, const TMarroSpecificity& B);
// The difference of the first differing counter: negative, zero or positive.
int32_t CompareSpecificity(const TMarroSpecificity& A, const TMarroSpecificity& B);

// Kinds of simple selectors.
inline constexpr uint8_t askClass = 0;
inline constexpr uint8_t askId = 1;
inline constexpr uint8_t askAttribute = 2;
inline constexpr uint8_t askPseudoClass = 3;
inline constexpr uint8_t askPseudoElement = 4;

// Combinators, by their code points.
inline constexpr int32_t kCombinatorDescendant = ' ';
inline constexpr int32_t kCombinatorChild = '>';
inline constexpr int32_t kCombinatorNextSibling = '+';
inline constexpr int32_t kCombinatorSubsequentSibling = '~';

// Flags of ParseSelectorList.
inline constexpr uint32_t kSelectorForgiving = 1;         // skip invalid complex selectors
inline constexpr uint32_t kSelectorNoPseudoElements = 2;  // a pseudo-element invalidates

class TMarroCssSelector;
// Owning list of complex selectors.
using TMarroCssSelectorList = std::vector<std::unique_ptr<TMarroCssSelector>>;
// Non-owning list (the indexes of a style sheet, a candidate list).
using TMarroCssSelectorRefs = std::vector<TMarroCssSelector*>;

// One simple selector. It owns nothing (its text and nested list belong to
// its complex selector), so the blocks holding simple selectors are freed
// without visiting them.
class TMarroAttrSelector {
 public:
  // The class or id name (the text of NameId), the attribute value to
  // compare with (lower-cased when CaseInsensitive), or the argument text of
  // lang(); it stays valid as long as the complex selector does.
  std::string_view Value;
  // is, where, not and the "of S" of nth-child and nth-last-child; none
  // otherwise. Present but empty is not the same as none.
  TMarroCssSelectorList* Nested = nullptr;
  // When every selector of Nested is one class name alone (":is(.a, .b)"),
  // their names sorted, each once, after their count; none otherwise. A
  // long list of classes is then matched in the few steps of the element's
  // own classes rather than one selector at a time.
  const int32_t* NestedClasses = nullptr;
  // Attribute selectors: the namespace prefix (EmptyStringId when none or
  // empty, StarStringId for "*"); EmptyStringId for the other kinds.
  int32_t NamespaceId = EmptyStringId;
  // Class and id names interned as written; attribute, pseudo-class and
  // pseudo-element names lower-cased.
  int32_t NameId = EmptyStringId;
  // Attribute selectors: 0 for a presence test, else the code point of the
  // operator's first character: = ~ | ^ $ *.
  int32_t Operator = 0;
  // The an+b of the nth-* pseudo-classes.
  int32_t A = 0;
  int32_t B = 0;
  uint8_t Kind = askClass;
  bool CaseInsensitive = false;
  // Written as where(); stored under the name is.
  bool IsWhere = false;
};

// The simple selectors of one compound in source order: a run of the list
// its complex selector keeps for all its compounds. Reading it yields
// pointers (Parts[0]->Kind, *Part in a range loop).
class TMarroSimpleSelectorRun {
 public:
  class const_iterator {
   public:
    explicit const_iterator(const TMarroAttrSelector* APart) : Part_(APart) {}
    const TMarroAttrSelector* operator*() const { return Part_; }
    const_iterator& operator++() {
      ++Part_;
      return *this;
    }
    bool operator==(const const_iterator& Other) const { return Part_ == Other.Part_; }
    bool operator!=(const const_iterator& Other) const { return Part_ != Other.Part_; }

   private:
    const TMarroAttrSelector* Part_;
  };

  TMarroSimpleSelectorRun() = default;
  TMarroSimpleSelectorRun(const TMarroAttrSelector* AFirst, size_t ASize)
      : First_(AFirst), Size_(ASize) {}

  size_t size() const { return Size_; }
  bool empty() const { return Size_ == 0; }
  const TMarroAttrSelector* operator[](size_t Index) const { return First_ + Index; }
  const_iterator begin() const { return const_iterator(First_); }
  const_iterator end() const { return const_iterator(First_ + Size_); }

 private:
  const TMarroAttrSelector* First_ = nullptr;
  size_t Size_ = 0;
};

class TMarroCompoundSelector {
 public:
  // Namespace prefix of the type selector (EmptyStringId when none or empty,
  // StarStringId for "*").
  int32_t NamespaceId = EmptyStringId;
  // StarStringId for the universal selector and when no type was written.
  int32_t TagId = StarStringId;
  TMarroSimpleSelectorRun Parts;  // source order
};

// One complex selector, a chain that leans left: Left Combinator Right.
// The object the parser returns is the chain's rightmost link and the start
// of one block that holds the whole chain: the links to its left, every
// compound, every simple selector, their text and their nested lists. Left
// and Right point into that block, and deleting the rightmost link frees it
// at once (a selector costs one allocation however many parts it has, and
// a long chain is freed without a call per link). A style sheet places the
// blocks in an arena of its own instead: deleting such a selector only ends
// its nested lists, and the arena frees the blocks together.
//
// Specificity, StateDependent and AncestorNames are computed when the
// selector is built.
class TMarroCssSelector {
 public:
  TMarroCssSelector(const TMarroCssSelector&) = delete;
  TMarroCssSelector& operator=(const TMarroCssSelector&) = delete;
  // Ends the nested lists and frees the block (unless an arena holds it);
  // only the rightmost link of a chain (what the parser returns) is ever
  // deleted.
  static void operator delete(TMarroCssSelector* Selector, std::destroying_delete_t);

  // Computes Specificity and StateDependent of the whole chain, and of every
  // link of it and every nested selector, again; AncestorNames too.
  void CalcSpecificity();

  // The data members, the private ones too, are in an order that leaves a
  // link (a sheet holds many) without padding.
  TMarroSpecificity Specificity;
  // Source order number, given by the style sheet.
  int32_t Order = 0;
  // How Left relates to Right; stays ' ' without a Left.
  int32_t Combinator = kCombinatorDescendant;
  TMarroCssSelector* Left = nullptr;  // none for the leftmost compound
  const TMarroCompoundSelector* Right = nullptr;
  // The rule's declared style and media condition, owned by the style sheet.
  TMarroStyle* Style = nullptr;
  TMarroMediaQueryListList* Media = nullptr;
  // Names (tags, ids and classes) that some proper ancestor of every element
  // the chain matches carries: those of the compounds reached from the
  // rightmost one through descendant and child combinators only (a compound
  // that must match a sibling gives none, though an ancestor of that sibling
  // is an ancestor again). Ids and classes come first, at most four in all;
  // nested lists give none. Set on the rightmost link, with the
  // specificity, so that style application can pass over a rule whose names
  // no ancestor carries without matching it.
  std::array<int32_t, 4> AncestorNames{};
  uint8_t AncestorNameCount = 0;
  // Some pseudo-class in the chain or a nested list depends on element state.
  bool StateDependent = false;
  // Some compound that AncestorNames are read from holds :is() or :where()
  // with a list: the names it asks of an ancestor are one of several sets,
  // which the ancestor filter checks set by set.
  bool AncestorLists = false;

 private:
  friend class TMarroSelectorBuilder;
  TMarroCssSelector() = default;

  // Set on the rightmost link only: the block belongs to an arena.
  bool InArena_ = false;

  // Set on the rightmost link only: the nested lists kept in the block.
  uint32_t NestedCount_ = 0;
  TMarroCssSelectorList* NestedLists_ = nullptr;
};

// A selector that matched an element, and whether its rule was applied.
class TMarroUsedSelector {
 public:
  explicit TMarroUsedSelector(TMarroCssSelector* ASelector, bool AApplied = false)
      : Selector(ASelector), Applied(AApplied) {}

  TMarroCssSelector* Selector;
  bool Applied;
};

struct TMarroAnPlusB {
  int32_t A = 0;
  int32_t B = 0;
  bool Valid = false;
};

// Tokens are component values with their whitespace. Strict parsing (no
// kSelectorForgiving) returns an empty list as soon as one complex selector
// is invalid. Quirks is the document's quirks mode (0 none, 1 quirks,
// 2 limited quirks); in mode 1 class and id names are lower-cased.
TMarroCssSelectorList ParseSelectorList(const TMarroCssTokenList& Tokens, uint32_t Flags,
                                        uint8_t Quirks);
TMarroCssSelectorList ParseSelectorList(const TMarroCssTokenRefs& Tokens, uint32_t Flags,
                                        uint8_t Quirks);
// The same over the token views [Begin, End) of a style sheet's reader,
// read as the component values built from them at Depth would be, without
// building them.
TMarroCssSelectorList ParseSelectorList(TMarroCssViewReader& Reader, size_t Begin, size_t End,
                                        int32_t Depth, uint32_t Flags, uint8_t Quirks);
// The same, strictly, appending the selectors to Out with their blocks (and
// those of their nested selectors) in Arena, which must outlive them. False,
// with Out as it was, when some complex selector is invalid (the room its
// valid neighbours took in Arena stays used until the arena goes).
bool AppendSelectorList(TMarroCssViewReader& Reader, size_t Begin, size_t End, int32_t Depth,
                        uint8_t Quirks, TMarroArena& Arena, TMarroCssSelectorList& Out);

// Stable sort by Specificity ascending, ties by Order ascending.
void SortSelectors(TMarroCssSelectorList& List);
void SortSelectors(TMarroCssSelectorRefs& List);

// Some part of the given kind (and, when Name is not empty, whose name equals
// Name ignoring ASCII case) in Right of Selector or of any link along Left;
// nested lists are not searched.
bool HasSimpleSelectorOfKind(const TMarroCssSelector& Selector, uint8_t Kind,
                             std::string_view Name = {});

// "even", "odd", "An+B", "n", "-n+3", "+5", "2n - 1" ...; blanks around the
// text and after the sign of B are allowed.
TMarroAnPlusB ParseAnPlusB(std::string_view Text);

// The argument-less pseudo-classes, as written in selectors.
inline constexpr std::string_view kArgumentlessPseudoClasses =
    "any-link;link;visited;hover;active;focus;focus-visible;focus-within;target;target-within;"
    "scope;local-link;checked;disabled;enabled;root;empty;first-child;last-child;only-child;"
    "first-of-type;last-of-type;only-of-type";

// Pseudo-classes that never make a selector state-dependent: root through
// lang, and empty.
constexpr bool IsStatelessPseudoClass(int32_t NameId) {
  return (NameId >= msid_root && NameId <= msid_lang) || NameId == msid_empty;
}

}  // namespace marro
