#include "marro/css/stylesheet.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "marro/base/css_strings.h"
#include "marro/base/string_id.h"

namespace marro {

namespace {

// Supports conditions nested deeper than this below the outermost test are false.
constexpr int32_t kMaxSupportsDepth = 256;

// The declared names the property table reads: the CSS properties,
// aspect-ratio (whose id it shares with the media feature), the prefixed
// user-select aliases and custom properties. Names it ignores can still
// leave a value behind ("foo: inherit" stores a marker under foo's id), so
// the supports test asks for the name first.
bool IsSupportedPropertyName(std::string_view Name) {
  if (IsCssPropertyName(Name)) return true;
  const std::string Lower = LowerCaseAscii(Name);
  return Lower == "aspect-ratio" || Lower == "-webkit-user-select" || Lower == "-moz-user-select" ||
         Lower == "-ms-user-select";
}

template <class List>
size_t SkipBlanks(const List& Tokens, size_t Index) {
  while (Index < Tokens.size() && Tokens[Index]->Kind == ctkWhitespace) ++Index;
  return Index;
}

}  // namespace

// ---------------------------------------------------------------------------
// Supports conditions

bool EvalSupportsCondition(const TMarroCssTokenList& Tokens, int32_t Depth) {
  TMarroCssTokenRefs Items;
  for (const auto& Token : Tokens)
    if (Token->Kind != ctkWhitespace) Items.push_back(Token.get());
  if (Items.empty()) return false;

  if (Items[0]->Kind == ctkIdent && EqualsLowerAscii(Items[0]->Value, "not")) {
    if (Items.size() != 2) return false;
    const int32_t Kind = Items[1]->Kind;
    if (Kind != ctkParenBlock && Kind != ctkFunction) return false;
    return !EvalSupportsInParens(Items[1], Depth);
  }
  if (Items.size() % 2 == 0) return false;

  bool Result = EvalSupportsInParens(Items[0], Depth);
  std::string Operator;
  for (size_t I = 1; I + 1 < Items.size(); I += 2) {
    if (Items[I]->Kind != ctkIdent) return false;
    const std::string Word = LowerCaseAscii(Items[I]->Value);
    if (Word != "and" && Word != "or") return false;
    if (!Operator.empty() && Word != Operator) return false;  // and with or needs parentheses
    Operator = Word;
    const bool Test = EvalSupportsInParens(Items[I + 1], Depth);
    Result = Operator == "and" ? Result && Test : Result || Test;
  }
  return Result;
}

bool EvalSupportsInParens(const TMarroCssToken* Token, int32_t Depth) {
  if (!Token || Depth > kMaxSupportsDepth || Token->Children.empty()) return false;
  const TMarroCssTokenList& Children = Token->Children;

  if (Token->Kind == ctkFunction) {
    if (!EqualsLowerAscii(Token->Value, "selector")) return false;
    return !ParseSelectorList(Children, 0, 0).empty();
  }
  if (Token->Kind != ctkParenBlock) return false;

  const size_t First = SkipBlanks(Children, 0);
  if (First >= Children.size()) return false;
  const TMarroCssToken& Head = *Children[First];
  const size_t Next = SkipBlanks(Children, First + 1);
  if (Head.Kind == ctkIdent && Next < Children.size() && Children[Next]->Kind == ':') {
    if (!IsSupportedPropertyName(Head.Value)) return false;
    TMarroStyle Style;
    Style.AddDeclarations(Children, std::string());
    return !Style.Values.empty();
  }
  return EvalSupportsCondition(Children, Depth + 1);
}

// ---------------------------------------------------------------------------
// Reading a sheet's rules from its token views

namespace {

// CSS Syntax Level 3, "Consume a list of rules", over token views: what the
// sheet keeps is built (selector and media preludes, declared values), the
// rest is only passed over. Depth is the nesting at which a run's component
// values are read; the blocks of the text's own rules are read at the
// nesting of their rule, any deeper block one level below.
class TRuleReader {
 public:
  TRuleReader(TMarroStylesheet& Sheet, TMarroCssViewReader& Reader, const std::string& BaseUrl,
              uint8_t Quirks)
      : Sheet_(Sheet), Reader_(Reader), BaseUrl_(BaseUrl), Quirks_(Quirks) {}

  void AddRules(size_t Begin, size_t End, int32_t Depth, bool TextLevel, bool TopLevel,
                TMarroMediaQueryListList* Media);

 private:
  static constexpr size_t kNoBlock = size_t(-1);

  // The component values of a prelude or block, whitespace kept, in the
  // reader's scratch list (valid until the next Build).
  const TMarroCssTokenList& Build(size_t Begin, size_t End, int32_t Depth) {
    Reader_.Recycle(Scratch_);
    Reader_.BuildComponentValues(Begin, End, Depth, false, Scratch_);
    return Scratch_;
  }
  void AddQualifiedRule(size_t PreludeBegin, size_t PreludeEnd, int32_t Depth, size_t BlockBegin,
                        size_t BlockEnd, int32_t BlockDepth, TMarroMediaQueryListList* Media);
  // Whether an @supports prelude holds. A sheet tends to test the same few
  // conditions again and again, so each text is evaluated once per parse
  // (its component values depend on the depth they are read at as well).
  bool SupportsConditionHolds(size_t PreludeBegin, size_t PreludeEnd, int32_t Depth);

  // The query list of an @media prelude, the rule's own. Like supports
  // conditions, a sheet's media queries are a few texts met again and
  // again: each is parsed once per parse, and copied when met again.
  std::unique_ptr<TMarroMediaQueryList> MediaQueryList(size_t PreludeBegin, size_t PreludeEnd,
                                                       int32_t Depth);

  struct TSupportsResult {
    int32_t Depth;
    bool Holds;
  };
  struct TParsedMedia {
    int32_t Depth;
    const TMarroMediaQueryList* List;  // owned by the sheet
  };

  TMarroStylesheet& Sheet_;
  TMarroCssViewReader& Reader_;
  const std::string& BaseUrl_;
  uint8_t Quirks_;
  TMarroCssTokenList Scratch_;
  // Declarations are read here first: its lists keep their room from rule
  // to rule, so shorthands expanding into many longhands grow nothing, and
  // each rule then stores exactly what it declared.
  TMarroStyle ScratchStyle_;
  // Keyed by the prelude's text, which lives as long as the reader. A sheet
  // has a handful of distinct texts; past kMaxRemembered (a sheet made to
  // defeat the hashing), texts are read each time as before.
  static constexpr size_t kMaxRemembered = 256;
  std::unordered_map<std::string_view, TSupportsResult> SupportsResults_;
  std::unordered_map<std::string_view, TParsedMedia> ParsedMedia_;
};

std::unique_ptr<TMarroMediaQueryList> TRuleReader::MediaQueryList(size_t PreludeBegin,
                                                                  size_t PreludeEnd,
                                                                  int32_t Depth) {
  if (PreludeBegin >= PreludeEnd)
    return ParseMediaQueryListTokens(Build(PreludeBegin, PreludeEnd, Depth));
  const std::string_view Text = Reader_.TextOf(PreludeBegin, PreludeEnd);
  const auto Found = ParsedMedia_.find(Text);
  if (Found != ParsedMedia_.end() && Found->second.Depth == Depth)
    return CloneMediaQueryList(*Found->second.List);
  auto List = ParseMediaQueryListTokens(Build(PreludeBegin, PreludeEnd, Depth));
  if (ParsedMedia_.size() < kMaxRemembered)
    ParsedMedia_.try_emplace(Text, TParsedMedia{Depth, List.get()});
  return List;
}

bool TRuleReader::SupportsConditionHolds(size_t PreludeBegin, size_t PreludeEnd, int32_t Depth) {
  if (PreludeBegin >= PreludeEnd)
    return EvalSupportsCondition(Build(PreludeBegin, PreludeEnd, Depth), 0);
  const std::string_view Text = Reader_.TextOf(PreludeBegin, PreludeEnd);
  const auto Found = SupportsResults_.find(Text);
  if (Found != SupportsResults_.end() && Found->second.Depth == Depth) return Found->second.Holds;
  const bool Holds = EvalSupportsCondition(Build(PreludeBegin, PreludeEnd, Depth), 0);
  if (SupportsResults_.size() < kMaxRemembered)
    SupportsResults_.try_emplace(Text, TSupportsResult{Depth, Holds});
  return Holds;
}

void TRuleReader::AddRules(size_t Begin, size_t End, int32_t Depth, bool TextLevel, bool TopLevel,
                           TMarroMediaQueryListList* Media) {
  size_t I = Begin;
  while (I < End) {
    const int32_t Kind = Reader_.KindAt(I);
    if (Kind == ctkWhitespace || ((Kind == ctkCdo || Kind == ctkCdc) && TopLevel)) {
      ++I;
      continue;
    }
    const bool IsAtRule = Kind == ctkAtKeyword;
    const size_t PreludeBegin = IsAtRule ? I + 1 : I;
    size_t PreludeEnd = End, BlockOpen = kNoBlock;
    size_t J = PreludeBegin;
    if (TextLevel) {
      // The reader holds exactly this rule and met its block as it read it
      // (a statement's prelude, ended by a semicolon, is never read).
      J = End;
      if (Reader_.RuleBlock() < End) {
        PreludeEnd = BlockOpen = Reader_.RuleBlock();
        J = Reader_.SkipComponentValue(BlockOpen);
      }
    }
    while (J < End) {
      const int32_t Next = Reader_.KindAt(J);
      if (Next == '{' || (Next == ';' && IsAtRule)) {
        PreludeEnd = J;
        if (Next == '{') BlockOpen = J;
        J = Reader_.SkipComponentValue(J);
        break;
      }
      J = Reader_.SkipComponentValue(J);
    }
    const size_t NameIndex = I;
    I = J;
    if (!IsAtRule && BlockOpen == kNoBlock) break;  // a qualified rule needs its block

    // A block below the text's own rules is a component value, left empty
    // beyond the deepest nesting.
    size_t BlockBegin = 0, BlockEnd = 0;
    int32_t BlockDepth = Depth;
    if (BlockOpen != kNoBlock && (TextLevel || Depth < kCssMaxNesting)) {
      BlockBegin = BlockOpen + 1;
      BlockEnd = std::min(Reader_.CloserOf(BlockOpen), End);
      if (!TextLevel) ++BlockDepth;
    }
    if (!IsAtRule) {
      AddQualifiedRule(PreludeBegin, PreludeEnd, Depth, BlockBegin, BlockEnd, BlockDepth, Media);
      continue;
    }
    if (BlockOpen == kNoBlock) continue;  // charset, import and other statements
    const std::string_view Name = Reader_.ValueAt(NameIndex);
    if (SameTextAscii(Name, "media")) {
      Sheet_.MediaQueryLists.push_back(MediaQueryList(PreludeBegin, PreludeEnd, Depth));
      const TMarroMediaQueryList* Own = Sheet_.MediaQueryLists.back().get();
      Sheet_.MediaLists.push_back(std::make_unique<TMarroMediaQueryListList>());
      TMarroMediaQueryListList* Condition = Sheet_.MediaLists.back().get();
      if (Media)
        for (const TMarroMediaQueryList* List : Media->Lists) Condition->Add(List);
      Condition->Add(Own);
      AddRules(BlockBegin, BlockEnd, BlockDepth, false, false, Condition);
    } else if (SameTextAscii(Name, "layer")) {
      // Layered rules join the sheet as if unlayered.
      AddRules(BlockBegin, BlockEnd, BlockDepth, false, false, Media);
    } else if (SameTextAscii(Name, "supports")) {
      if (SupportsConditionHolds(PreludeBegin, PreludeEnd, Depth))
        AddRules(BlockBegin, BlockEnd, BlockDepth, false, false, Media);
    } else if (SameTextAscii(Name, "font-face")) {
      if (Sheet_.FontFaceTarget) {
        if (auto Entry = ParseFontFace(Build(BlockBegin, BlockEnd, BlockDepth), BaseUrl_))
          Sheet_.FontFaceTarget->Entries.push_back(std::move(Entry));
      }
    }
    // Every other at-rule contributes nothing.
  }
}

void TRuleReader::AddQualifiedRule(size_t PreludeBegin, size_t PreludeEnd, int32_t Depth,
                                   size_t BlockBegin, size_t BlockEnd, int32_t BlockDepth,
                                   TMarroMediaQueryListList* Media) {
  // The selectors go straight into the sheet's list, their blocks into its
  // arena, their specificity computed as they were built.
  TMarroCssSelectorList& Selectors = Sheet_.Selectors;
  const size_t First = Selectors.size();
  if (!AppendSelectorList(Reader_, PreludeBegin, PreludeEnd, Depth, Quirks_, Sheet_.RuleArena,
                          Selectors))
    return;
  ScratchStyle_.PayloadArena = &Sheet_.RuleArena;
  ScratchStyle_.AddDeclarationViews(Reader_, BlockBegin, BlockEnd, BlockDepth, BaseUrl_);
  TMarroStyle* Style = &Sheet_.RuleStyles.emplace_back();
  Style->TakeCompact(ScratchStyle_, &Sheet_.RuleArena);
  for (size_t I = First; I < Selectors.size(); ++I) {
    TMarroCssSelector& Selector = *Selectors[I];
    Selector.Style = Style;
    Selector.Media = Media;
    Selector.Order = Sheet_.NextOrder++;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TMarroStylesheet

TMarroStylesheet::~TMarroStylesheet() {
  ClearIndex();
}

void TMarroStylesheet::ParseText(std::string_view Text, bool ZeroAfter, const std::string& BaseUrl,
                                 uint8_t Quirks, std::unique_ptr<TMarroMediaQueryListList> Media,
                                 bool TopLevel) {
  TMarroMediaQueryListList* Condition = nullptr;
  if (Media) {
    for (auto& List : Media->TakeOwnedLists()) MediaQueryLists.push_back(std::move(List));
    Condition = Media.get();
    MediaLists.push_back(std::move(Media));
  }
  // One top-level rule at a time: the token views stay the size of the
  // largest rule instead of the whole text's.
  TMarroCssViewReader Reader(Text, TMarroCssViewReader::ByRule, ZeroAfter);
  TRuleReader Rules(*this, Reader, BaseUrl, Quirks);
  while (Reader.NextRule(TopLevel)) Rules.AddRules(0, Reader.Size(), 0, true, TopLevel, Condition);
}

void TMarroStylesheet::AddRules(TMarroCssTokenList&& Tokens, const std::string& BaseUrl,
                                uint8_t Quirks, TMarroMediaQueryListList* Media, bool TopLevel) {
  TMarroCssRawRuleList Rules = ParseStylesheetRules(std::move(Tokens), TopLevel);
  for (auto& Rule : Rules) {
    if (!Rule->IsAtRule) {
      AddQualifiedRule(*Rule, BaseUrl, Quirks, Media);
      continue;
    }
    const std::string Name = LowerCaseAscii(Rule->Name);
    if (Name == "media") {
      AddMediaRule(*Rule, BaseUrl, Quirks, Media);
    } else if (Name == "layer") {
      // Layered rules join the sheet as if unlayered; a statement does nothing.
      if (Rule->Block) AddRules(std::move(Rule->Block->Children), BaseUrl, Quirks, Media, false);
    } else if (Name == "supports") {
      if (Rule->Block && EvalSupportsCondition(Rule->Prelude, 0))
        AddRules(std::move(Rule->Block->Children), BaseUrl, Quirks, Media, false);
    } else if (Name == "font-face") {
      if (Rule->Block && FontFaceTarget) {
        if (auto Entry = ParseFontFace(Rule->Block->Children, BaseUrl))
          FontFaceTarget->Entries.push_back(std::move(Entry));
      }
    }
    // charset, import and every other at-rule contribute nothing.
  }
}

bool TMarroStylesheet::AddQualifiedRule(const TMarroCssRawRule& Rule, const std::string& BaseUrl,
                                        uint8_t Quirks, TMarroMediaQueryListList* Media) {
  // The prelude is already made of component values.
  TMarroCssSelectorList Parsed = ParseSelectorList(Rule.Prelude, 0, Quirks);
  if (Parsed.empty()) return false;

  TMarroStyle* Style = &RuleStyles.emplace_back();
  if (Rule.Block) Style->AddDeclarations(Rule.Block->Children, BaseUrl);
  for (auto& Selector : Parsed) {
    Selector->Style = Style;
    Selector->Media = Media;
    AddSelector(std::move(Selector));
  }
  return true;
}

void TMarroStylesheet::AddMediaRule(TMarroCssRawRule& Rule, const std::string& BaseUrl,
                                    uint8_t Quirks, TMarroMediaQueryListList* Enclosing) {
  if (!Rule.Block) return;
  MediaQueryLists.push_back(ParseMediaQueryListTokens(Rule.Prelude));
  const TMarroMediaQueryList* Own = MediaQueryLists.back().get();
  MediaLists.push_back(std::make_unique<TMarroMediaQueryListList>());
  TMarroMediaQueryListList* Condition = MediaLists.back().get();
  if (Enclosing)
    for (const TMarroMediaQueryList* List : Enclosing->Lists) Condition->Add(List);
  Condition->Add(Own);
  AddRules(std::move(Rule.Block->Children), BaseUrl, Quirks, Condition, false);
}

void TMarroStylesheet::AddSelector(std::unique_ptr<TMarroCssSelector> Selector) {
  Selector->Order = NextOrder++;
  Selectors.push_back(std::move(Selector));
}

void TMarroStylesheet::SortAndIndex() {
  SortSelectors(Selectors);
  BuildIndex();
}

void TMarroStylesheet::AddToIndex(TIndex& Index, int32_t Key, TMarroCssSelector* Selector) {
  Index[Key].push_back(Selector);
}

void TMarroStylesheet::BuildIndex() {
  ClearIndex();
  TagIndex = std::make_unique<TIndex>();
  ClassIndex = std::make_unique<TIndex>();
  IdIndex = std::make_unique<TIndex>();
  UniversalSelectors = std::make_unique<TMarroCssSelectorRefs>();
  for (const auto& Selector : Selectors) {
    const TMarroCompoundSelector& Right = *Selector->Right;
    const TMarroAttrSelector* FirstId = nullptr;
    const TMarroAttrSelector* FirstClass = nullptr;
    for (const auto& Part : Right.Parts) {
      if (Part->Kind == askId && !FirstId) FirstId = Part;
      if (Part->Kind == askClass && !FirstClass) FirstClass = Part;
    }
    if (FirstId) {
      AddToIndex(*IdIndex, FirstId->NameId, Selector.get());
    } else if (FirstClass) {
      AddToIndex(*ClassIndex, FirstClass->NameId, Selector.get());
    } else if (Right.TagId != StarStringId) {
      AddToIndex(*TagIndex, Right.TagId, Selector.get());
    } else {
      UniversalSelectors->push_back(Selector.get());
    }
  }
  Indexed = true;
}

void TMarroStylesheet::ClearIndex() {
  TagIndex.reset();
  ClassIndex.reset();
  IdIndex.reset();
  UniversalSelectors.reset();
  Indexed = false;
}

namespace {

const TMarroCssSelectorRefs* Lookup(const std::unique_ptr<TMarroStylesheet::TIndex>& Index,
                                    int32_t Key) {
  if (!Index) return nullptr;
  const auto It = Index->find(Key);
  return It == Index->end() ? nullptr : &It->second;
}

}  // namespace

const TMarroCssSelectorRefs* TMarroStylesheet::GetSelectorsById(int32_t IdNameId) const {
  return Indexed ? Lookup(IdIndex, IdNameId) : nullptr;
}

const TMarroCssSelectorRefs* TMarroStylesheet::GetSelectorsByClass(int32_t ClassNameId) const {
  return Indexed ? Lookup(ClassIndex, ClassNameId) : nullptr;
}

const TMarroCssSelectorRefs* TMarroStylesheet::GetSelectorsByTag(int32_t TagId) const {
  return Indexed ? Lookup(TagIndex, TagId) : nullptr;
}

const TMarroCssSelectorRefs* TMarroStylesheet::GetUniversalSelectors() const {
  return Indexed ? UniversalSelectors.get() : nullptr;
}

void TMarroStylesheet::UpdateMedia(const TMarroMediaValues& Values) {
  for (auto& List : MediaLists) List->Update(Values);
}

bool TMarroStylesheet::MediaChanged(const TMarroMediaValues& Old,
                                    const TMarroMediaValues& New) const {
  for (const auto& Condition : MediaLists) {
    bool WasMatching = true, IsMatching = true;
    for (const TMarroMediaQueryList* List : Condition->Lists) {
      WasMatching = List->Evaluate(Old) && WasMatching;
      IsMatching = List->Evaluate(New) && IsMatching;
    }
    if (WasMatching != IsMatching) return true;
  }
  return false;
}

}  // namespace marro
