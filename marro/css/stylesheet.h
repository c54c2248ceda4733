// Style sheets: every selector of every style rule of one sheet with its
// declared style and media condition, the media query lists met in the sheet,
// and indexes by the rightmost compound's id, class and tag that let the
// document find the candidate selectors for an element.
//
// Media rules nest (their conditions combine with AND); supports rules are
// evaluated once while parsing; layer rules are flattened into the sheet;
// font-face rules become font-face entries while a target is set; charset and
// import rules are ignored (linked sheets reach the document by other means).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "marro/base/arena.h"
#include "marro/css/css_parser.h"
#include "marro/css/css_selector.h"
#include "marro/css/css_tokenizer.h"
#include "marro/css/font_face.h"
#include "marro/css/media_query.h"
#include "marro/css/style.h"

namespace marro {

// Objects built in place in blocks of BlockSize, which keep their addresses
// as the list grows: a sheet's thousands of rule styles cost an allocation
// per block instead of one each, and are destroyed in the order they were
// made.
template <class T, size_t BlockSize = 64>
class TMarroBlockList {
 public:
  TMarroBlockList() = default;
  TMarroBlockList(const TMarroBlockList&) = delete;
  TMarroBlockList& operator=(const TMarroBlockList&) = delete;
  ~TMarroBlockList() { clear(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t Index) { return *Slot(Index); }
  const T& operator[](size_t Index) const { return *Slot(Index); }
  T& back() { return *Slot(size_ - 1); }

  template <class... Args>
  T& emplace_back(Args&&... Arguments) {
    if (size_ == blocks_.size() * BlockSize)
      blocks_.push_back(std::make_unique_for_overwrite<TBlock>());
    T* Place = ::new (static_cast<void*>(Slot(size_))) T(std::forward<Args>(Arguments)...);
    ++size_;
    return *Place;
  }
  void clear() {
    for (size_t I = 0; I < size_; ++I) std::destroy_at(Slot(I));
    size_ = 0;
    blocks_.clear();
  }

 private:
  struct TBlock {
    alignas(T) std::byte Bytes[sizeof(T) * BlockSize];
  };
  T* Slot(size_t Index) const {
    return std::launder(reinterpret_cast<T*>(blocks_[Index / BlockSize]->Bytes) +
                        Index % BlockSize);
  }

  std::vector<std::unique_ptr<TBlock>> blocks_;
  size_t size_ = 0;
};

class TMarroStylesheet {
 public:
  using TIndex = std::unordered_map<int32_t, TMarroCssSelectorRefs>;

  TMarroStylesheet() = default;
  ~TMarroStylesheet();
  TMarroStylesheet(const TMarroStylesheet&) = delete;
  TMarroStylesheet& operator=(const TMarroStylesheet&) = delete;

  // Parses Text into the sheet. BaseUrl is what relative URLs of the
  // declarations resolve against (empty for the master and user sheets);
  // Quirks the document's quirks mode (0, 1, 2); Media, when given, applies
  // to every rule of the text (a style or link element's media attribute)
  // and is taken over by the sheet. Several texts can be parsed one after
  // the other; their order numbers continue.
  void Parse(std::string_view Text, const std::string& BaseUrl, uint8_t Quirks,
             std::unique_ptr<TMarroMediaQueryListList> Media = nullptr, bool TopLevel = true) {
    ParseText(Text, false, BaseUrl, Quirks, std::move(Media), TopLevel);
  }
  // The same for a std::string: the zero byte after its characters lets
  // the tokenizer read a text that needs no preprocessing where it lies
  // instead of a copy. (A template, so that string literals still choose
  // the overload above.)
  template <std::same_as<std::string> TText>
  void Parse(const TText& Text, const std::string& BaseUrl, uint8_t Quirks,
             std::unique_ptr<TMarroMediaQueryListList> Media = nullptr, bool TopLevel = true) {
    ParseText(Text, true, BaseUrl, Quirks, std::move(Media), TopLevel);
  }

  // The rules of Tokens (raw tokens or component values; the list is used
  // up). Media is none or a list list the sheet already owns.
  void AddRules(TMarroCssTokenList&& Tokens, const std::string& BaseUrl, uint8_t Quirks,
                TMarroMediaQueryListList* Media, bool TopLevel);
  // A style rule; false when it had no valid selector (it is then dropped
  // without its declarations being read).
  bool AddQualifiedRule(const TMarroCssRawRule& Rule, const std::string& BaseUrl, uint8_t Quirks,
                        TMarroMediaQueryListList* Media);
  void AddMediaRule(TMarroCssRawRule& Rule, const std::string& BaseUrl, uint8_t Quirks,
                    TMarroMediaQueryListList* Enclosing);
  // Gives Selector the next order number and appends it to Selectors.
  void AddSelector(std::unique_ptr<TMarroCssSelector> Selector);

  // SortSelectors, then BuildIndex. Call once, after the last Parse.
  void SortAndIndex();
  void BuildIndex();
  void ClearIndex();

  // The index lists, in sorted order; none for an absent key or before the
  // index is built.
  const TMarroCssSelectorRefs* GetSelectorsById(int32_t IdNameId) const;
  const TMarroCssSelectorRefs* GetSelectorsByClass(int32_t ClassNameId) const;
  const TMarroCssSelectorRefs* GetSelectorsByTag(int32_t TagId) const;
  const TMarroCssSelectorRefs* GetUniversalSelectors() const;

  // Lets every media condition remember whether it matches Values.
  void UpdateMedia(const TMarroMediaValues& Values);
  // Some media condition evaluates differently for Old and New. Changes nothing.
  bool MediaChanged(const TMarroMediaValues& Old, const TMarroMediaValues& New) const;

  // Where the selectors read from the sheet's text keep their blocks and
  // the rule styles their values: they are built once and go together, so
  // freeing them is freeing a few chunks. Declared before Selectors and
  // RuleStyles, which must go first.
  TMarroArena RuleArena;
  // In the order rules were added; after SortAndIndex sorted by
  // specificity, ties by order.
  TMarroCssSelectorList Selectors;
  // One per style rule with at least one valid selector.
  TMarroBlockList<TMarroStyle> RuleStyles;
  // One per media rule and per media condition passed in with a text; they
  // refer to the query lists of MediaQueryLists without owning them.
  std::vector<std::unique_ptr<TMarroMediaQueryListList>> MediaLists;
  std::vector<std::unique_ptr<TMarroMediaQueryList>> MediaQueryLists;
  // The order number of the next selector; never reset.
  int32_t NextOrder = 0;
  std::unique_ptr<TIndex> TagIndex;
  std::unique_ptr<TIndex> ClassIndex;
  std::unique_ptr<TIndex> IdIndex;
  std::unique_ptr<TMarroCssSelectorRefs> UniversalSelectors;
  bool Indexed = false;
  // Where font-face rules go; none (the default) ignores them. The document
  // sets it only while it parses author style texts.
  TMarroFontFaceRegistry* FontFaceTarget = nullptr;

 private:
  // ZeroAfter: a zero byte follows Text.
  void ParseText(std::string_view Text, bool ZeroAfter, const std::string& BaseUrl, uint8_t Quirks,
                 std::unique_ptr<TMarroMediaQueryListList> Media, bool TopLevel);
  static void AddToIndex(TIndex& Index, int32_t Key, TMarroCssSelector* Selector);
};

// The supports test of a supports rule's prelude (component values,
// whitespace included): declarations in parentheses, selector(), not, and,
// or and nested parentheses. Anything unsupported or malformed is false, and
// so is nesting deeper than 256 levels.
bool EvalSupportsCondition(const TMarroCssTokenList& Tokens, int32_t Depth);
bool EvalSupportsInParens(const TMarroCssToken* Token, int32_t Depth);

}  // namespace marro
