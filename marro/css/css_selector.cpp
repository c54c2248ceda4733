#include "marro/css/css_selector.h"

#include <algorithm>
#include <array>
#include <deque>
#include <span>
#include <utility>

#include "marro/base/css_strings.h"
#include "marro/css/css_parser.h"

namespace marro {

// ---------------------------------------------------------------------------
// Specificity

void AddSpecificity(TMarroSpecificity& A, const TMarroSpecificity& B) {
  A.C0 += B.C0;
  A.C1 += B.C1;
  A.C2 += B.C2;
  A.C3 += B.C3;
}

int32_t CompareSpecificity(const TMarroSpecificity& A, const TMarroSpecificity& B) {
  if (A.C0 != B.C0) return A.C0 - B.C0;
  if (A.C1 != B.C1) return A.C1 - B.C1;
  if (A.C2 != B.C2) return A.C2 - B.C2;
  return A.C3 - B.C3;
}

// ---------------------------------------------------------------------------
// Object model

TMarroAttrSelector::TMarroAttrSelector() = default;
TMarroAttrSelector::~TMarroAttrSelector() = default;
TMarroAttrSelector::TMarroAttrSelector(TMarroAttrSelector&&) noexcept = default;
TMarroAttrSelector& TMarroAttrSelector::operator=(TMarroAttrSelector&&) noexcept = default;

// The links to the left sit in one block, so a long chain is freed without
// a recursive call per link.
TMarroCssSelector::TMarroCssSelector() = default;
TMarroCssSelector::~TMarroCssSelector() = default;

namespace {

// The specificity of one link (its Right compound) with the state flag;
// nested lists are computed on the way.
void CalcCompoundSpecificity(const TMarroCompoundSelector& Compound, TMarroSpecificity& Spec,
                             bool& StateDependent) {
  if (Compound.TagId != StarStringId) Spec.C3 = 1;
  for (const auto& Part : Compound.Parts) {
    if (Part->Kind == askPseudoClass && !IsStatelessPseudoClass(Part->NameId))
      StateDependent = true;
    switch (Part->Kind) {
      case askId:
        ++Spec.C1;
        break;
      case askPseudoElement:
        ++Spec.C3;
        break;
      case askPseudoClass:
        if (Part->Nested) {
          if (Part->NameId != msid_is && Part->NameId != msid_not) ++Spec.C2;
          TMarroSpecificity Greatest;
          for (const auto& Nested : *Part->Nested) {
            Nested->CalcSpecificity();
            if (CompareSpecificity(Nested->Specificity, Greatest) > 0)
              Greatest = Nested->Specificity;
            if (Nested->StateDependent) StateDependent = true;
          }
          if (!Part->IsWhere) AddSpecificity(Spec, Greatest);
          break;
        }
        ++Spec.C2;
        break;
      default:  // class, attribute
        ++Spec.C2;
        break;
    }
  }
}

}  // namespace

void TMarroCssSelector::CalcSpecificity() {
  // Walk the chain from the leftmost link, so that each link's values
  // include everything to its left, without recursing along Left.
  // Most chains are short enough for the fixed list.
  std::array<TMarroCssSelector*, 16> Short;
  std::vector<TMarroCssSelector*> Long;
  size_t Count = 0;
  for (TMarroCssSelector* Link = this; Link; Link = Link->Left) {
    if (Count < Short.size()) {
      Short[Count] = Link;
    } else {
      if (Long.empty()) Long.assign(Short.begin(), Short.end());
      Long.push_back(Link);
    }
    ++Count;
  }
  TMarroCssSelector* const* Chain = Long.empty() ? Short.data() : Long.data();
  const TMarroCssSelector* Previous = nullptr;
  for (size_t I = Count; I-- > 0;) {
    TMarroCssSelector& Link = *Chain[I];
    Link.Specificity = TMarroSpecificity();
    Link.StateDependent = false;
    if (Link.Right) CalcCompoundSpecificity(*Link.Right, Link.Specificity, Link.StateDependent);
    if (Previous) {
      AddSpecificity(Link.Specificity, Previous->Specificity);
      if (Previous->StateDependent) Link.StateDependent = true;
    }
    Previous = &Link;
  }
}

bool HasSimpleSelectorOfKind(const TMarroCssSelector& Selector, uint8_t Kind,
                             std::string_view Name) {
  for (const TMarroCssSelector* Link = &Selector; Link; Link = Link->Left) {
    if (!Link->Right) continue;
    for (const auto& Part : Link->Right->Parts) {
      if (Part->Kind != Kind) continue;
      if (Name.empty() || SameTextAscii(StringIdToName(Part->NameId), Name)) return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Sorting

namespace {

bool SelectorLess(const TMarroCssSelector& A, const TMarroCssSelector& B) {
  const int32_t C = CompareSpecificity(A.Specificity, B.Specificity);
  return C != 0 ? C < 0 : A.Order < B.Order;
}

}  // namespace

void SortSelectors(TMarroCssSelectorList& List) {
  if (List.size() < 2) return;
  std::stable_sort(List.begin(), List.end(),
                   [](const auto& A, const auto& B) { return SelectorLess(*A, *B); });
}

void SortSelectors(TMarroCssSelectorRefs& List) {
  if (List.size() < 2) return;
  std::stable_sort(
      List.begin(), List.end(),
      [](const TMarroCssSelector* A, const TMarroCssSelector* B) { return SelectorLess(*A, *B); });
}

// ---------------------------------------------------------------------------
// An+B

namespace {

constexpr std::string_view kAnPlusBBlanks = " \n\r\t\f";

// An optionally signed decimal integer that fits 32 bits, and nothing else.
bool ReadInteger(std::string_view S, int32_t& Value) {
  bool Negative = false;
  if (!S.empty() && (S[0] == '+' || S[0] == '-')) {
    Negative = S[0] == '-';
    S.remove_prefix(1);
  }
  if (S.empty()) return false;
  int64_t Magnitude = 0;
  for (char C : S) {
    if (C < '0' || C > '9') return false;
    Magnitude = Magnitude * 10 + (C - '0');
    if (Magnitude > int64_t{INT32_MAX} + 1) return false;
  }
  const int64_t Signed = Negative ? -Magnitude : Magnitude;
  if (Signed > INT32_MAX) return false;
  Value = static_cast<int32_t>(Signed);
  return true;
}

}  // namespace

TMarroAnPlusB ParseAnPlusB(std::string_view Text) {
  TMarroAnPlusB Result;
  const std::string S = LowerCaseAscii(TrimChars(Text, kAnPlusBBlanks));
  if (S == "even") return {2, 0, true};
  if (S == "odd") return {2, 1, true};

  const size_t N = S.find('n');
  if (N == std::string::npos) {
    if (!ReadInteger(S, Result.B)) return {};
    Result.Valid = true;
    return Result;
  }

  const std::string_view Before = std::string_view(S).substr(0, N);
  if (Before.empty() || Before == "+") {
    Result.A = 1;
  } else if (Before == "-") {
    Result.A = -1;
  } else if (!ReadInteger(Before, Result.A)) {
    return {};
  }

  std::string After = TrimChars(std::string_view(S).substr(N + 1), kAnPlusBBlanks);
  if (!After.empty()) {
    if (After[0] == '+' || After[0] == '-') {
      size_t End = 1;
      while (End < After.size() && kAnPlusBBlanks.find(After[End]) != std::string_view::npos) ++End;
      After.erase(1, End - 1);
    }
    if (!ReadInteger(After, Result.B)) return {};
  }
  Result.Valid = true;
  return Result;
}

// ---------------------------------------------------------------------------
// Parsing

namespace {

using TTokenSpan = std::span<const TMarroCssToken* const>;

// Attributes whose values compare without regard to ASCII case unless the
// selector says s.
constexpr std::string_view kCaseInsensitiveAttributes =
    "accept;accept-charset;align;alink;axis;bgcolor;charset;checked;clear;codetype;color;compact;"
    "declare;defer;dir;direction;disabled;enctype;face;frame;hreflang;http-equiv;lang;language;"
    "link;media;method;multiple;nohref;noresize;noshade;nowrap;readonly;rel;rev;rules;scope;"
    "scrolling;selected;shape;target;text;type;valign;valuetype;vlink";

// What look-ahead past the end of a token run sees.
const TMarroCssToken& SelectorEndToken() {
  static const TMarroCssToken kEnd(ctkEndOfInput);
  return kEnd;
}

const TMarroCssToken& SelectorTokenAt(TTokenSpan List, size_t Index) {
  return Index < List.size() ? *List[Index] : SelectorEndToken();
}

TMarroCssSelectorList ParseSelectorRefs(const TMarroCssTokenRefs& Tokens, uint32_t Flags,
                                        uint8_t Quirks);

// One compound as the parser reads it: its simple selectors are a run of
// the draft list, Combinator joins it to the compound on its left.
struct TCompoundDraft {
  int32_t NamespaceId = EmptyStringId;
  int32_t TagId = StarStringId;
  size_t FirstPart = 0;
  size_t PartCount = 0;
  int32_t Combinator = kCombinatorDescendant;
};

// What the parser collects for one complex selector; kept from one complex
// selector of a list to the next so that its room is reused.
struct TSelectorDraft {
  std::vector<TCompoundDraft> Compounds;
  std::vector<TMarroAttrSelector> Parts;

  void Clear() {
    Compounds.clear();
    Parts.clear();
  }
};

}  // namespace

// Turns a draft into the chain's rightmost link, which owns every link,
// compound and simple selector of it.
class TMarroSelectorBuilder {
 public:
  static std::unique_ptr<TMarroCssSelector> Build(TSelectorDraft& Draft) {
    auto Head = std::make_unique<TMarroCssSelector>();
    const size_t Count = Draft.Compounds.size();
    if (!Draft.Parts.empty()) {
      Head->SimpleSelectors_ = std::make_unique<TMarroAttrSelector[]>(Draft.Parts.size());
      for (size_t I = 0; I < Draft.Parts.size(); ++I)
        Head->SimpleSelectors_[I] = std::move(Draft.Parts[I]);
    }
    Head->Compounds_ = std::make_unique<TMarroCompoundSelector[]>(Count);
    if (Count > 1) Head->LeftLinks_ = std::make_unique<TMarroCssSelector[]>(Count - 1);
    // Compound K (source order) belongs to the head when it is the last,
    // else to left link Count - 2 - K.
    const auto LinkOf = [&](size_t K) {
      return K + 1 == Count ? Head.get() : &Head->LeftLinks_[Count - 2 - K];
    };
    for (size_t K = 0; K < Count; ++K) {
      const TCompoundDraft& From = Draft.Compounds[K];
      TMarroCompoundSelector& Compound = Head->Compounds_[K];
      Compound.NamespaceId = From.NamespaceId;
      Compound.TagId = From.TagId;
      if (From.PartCount != 0)
        Compound.Parts =
            TMarroSimpleSelectorRun(&Head->SimpleSelectors_[From.FirstPart], From.PartCount);
      TMarroCssSelector* Link = LinkOf(K);
      Link->Right = &Compound;
      if (K > 0) {
        Link->Left = LinkOf(K - 1);
        Link->Combinator = From.Combinator;
      }
    }
    return Head;
  }
};

namespace {

class TSelectorParser {
 public:
  TSelectorParser(TTokenSpan ATokens, uint8_t AQuirks, TSelectorDraft& ADraft)
      : Tokens(ATokens), Quirks(AQuirks), Draft(ADraft) {}

  std::unique_ptr<TMarroCssSelector> ParseComplexSelector();

 private:
  const TMarroCssToken& At(size_t Index) const { return SelectorTokenAt(Tokens, Index); }
  const TMarroCssToken& Current() const { return At(Pos); }
  bool AtEnd() const { return Pos >= Tokens.size(); }
  bool SkipWhitespace() {
    const size_t Start = Pos;
    while (Current().Kind == ctkWhitespace) ++Pos;
    return Pos != Start;
  }

  // 0 for none.
  int32_t ParseCombinator();
  // Appends a compound (and its simple selectors) to the draft; false when
  // there is none.
  bool ParseCompoundSelector(int32_t Combinator);
  void ParseTypeSelector(TCompoundDraft& Compound, bool& Found);
  bool ParseNamespacePrefix(int32_t& NamespaceId);
  // Each fills Part and returns true, or returns false (Part is then to be
  // thrown away).
  bool ParseSubclassSelector(TMarroAttrSelector& Part);
  bool ParsePseudoClass(TMarroAttrSelector& Part);
  bool ParseFunctionalPseudoClass(const TMarroCssToken& Function, TMarroAttrSelector& Part);
  bool ParsePseudoElement(TMarroAttrSelector& Part);
  // Appends the part a parse function fills, when it succeeds.
  template <class Parse>
  bool AddPart(Parse ParseFunction) {
    TMarroAttrSelector Part;
    if (!(this->*ParseFunction)(Part)) return false;
    Draft.Parts.push_back(std::move(Part));
    return true;
  }

  std::string QuirksName(const std::string& Name) const {
    return Quirks == 1 ? LowerCaseAscii(Name) : Name;
  }

  TTokenSpan Tokens;
  uint8_t Quirks;
  TSelectorDraft& Draft;
  size_t Pos = 0;
};

std::unique_ptr<TMarroCssSelector> TSelectorParser::ParseComplexSelector() {
  Pos = 0;
  Draft.Clear();
  SkipWhitespace();
  if (!ParseCompoundSelector(kCombinatorDescendant)) return nullptr;
  while (true) {
    const int32_t Combinator = ParseCombinator();
    if (AtEnd()) {
      if (Combinator == 0 || Combinator == kCombinatorDescendant)
        return TMarroSelectorBuilder::Build(Draft);
      return nullptr;  // a trailing combinator
    }
    if (Combinator == 0) return nullptr;  // two compounds cannot touch
    if (!ParseCompoundSelector(Combinator)) return nullptr;
  }
}

int32_t TSelectorParser::ParseCombinator() {
  const bool Blank = SkipWhitespace();
  const int32_t Kind = Current().Kind;
  if (Kind == '>' || Kind == '+' || Kind == '~') {
    ++Pos;
    SkipWhitespace();
    return Kind;
  }
  return Blank ? kCombinatorDescendant : 0;
}

bool TSelectorParser::ParseNamespacePrefix(int32_t& NamespaceId) {
  const TMarroCssToken& First = Current();
  if (First.Kind == '|') {
    NamespaceId = EmptyStringId;
    ++Pos;
    return true;
  }
  if ((First.Kind == ctkIdent || First.Kind == '*') && At(Pos + 1).Kind == '|') {
    NamespaceId = First.Kind == '*' ? StarStringId : NameToStringId(LowerCaseAscii(First.Value));
    Pos += 2;
    return true;
  }
  return false;
}

void TSelectorParser::ParseTypeSelector(TCompoundDraft& Compound, bool& Found) {
  const size_t Start = Pos;
  int32_t NamespaceId = EmptyStringId;
  ParseNamespacePrefix(NamespaceId);
  const TMarroCssToken& Type = Current();
  if (Type.Kind != ctkIdent && Type.Kind != '*') {
    Pos = Start;
    return;
  }
  Compound.NamespaceId = NamespaceId;
  Compound.TagId = Type.Kind == '*' ? StarStringId : NameToStringId(LowerCaseAscii(Type.Value));
  ++Pos;
  Found = true;
}

bool TSelectorParser::ParseCompoundSelector(int32_t Combinator) {
  TCompoundDraft Compound;
  Compound.Combinator = Combinator;
  Compound.FirstPart = Draft.Parts.size();
  bool Found = false;
  ParseTypeSelector(Compound, Found);
  while (AddPart(&TSelectorParser::ParseSubclassSelector)) Found = true;
  while (AddPart(&TSelectorParser::ParsePseudoElement)) {
    Found = true;
    while (AddPart(&TSelectorParser::ParsePseudoClass)) {
    }
  }
  if (!Found) return false;
  Compound.PartCount = Draft.Parts.size() - Compound.FirstPart;
  Draft.Compounds.push_back(Compound);
  return true;
}

// The attribute selector of a [...] block; false when it is malformed.
bool ParseAttributeSelector(const TMarroCssToken& Block, TMarroAttrSelector& Part) {
  const TMarroCssTokenRefs Refs = CssTokenRefs(Block.Children);
  const TTokenSpan Tokens(Refs);
  size_t Pos = 0;
  const auto At = [&](size_t I) -> const TMarroCssToken& { return SelectorTokenAt(Tokens, I); };
  const auto SkipWhitespace = [&] {
    while (At(Pos).Kind == ctkWhitespace) ++Pos;
  };

  Part.Kind = askAttribute;
  SkipWhitespace();

  // An optional namespace prefix, then the name; when no name follows the
  // prefix, the prefix is taken back so that "lang|=x" reads as lang with |=.
  const size_t NameStart = Pos;
  int32_t NamespaceId = EmptyStringId;
  bool HasPrefix = false;
  if (At(Pos).Kind == '|') {
    HasPrefix = true;
    Pos += 1;
  } else if ((At(Pos).Kind == ctkIdent || At(Pos).Kind == '*') && At(Pos + 1).Kind == '|') {
    HasPrefix = true;
    NamespaceId =
        At(Pos).Kind == '*' ? StarStringId : NameToStringId(LowerCaseAscii(At(Pos).Value));
    Pos += 2;
  }
  if (HasPrefix && At(Pos).Kind != ctkIdent) {
    Pos = NameStart;
    NamespaceId = EmptyStringId;
  }
  if (At(Pos).Kind != ctkIdent) return false;
  const std::string Name = LowerCaseAscii(At(Pos).Value);
  Part.NamespaceId = NamespaceId;
  Part.NameId = NameToStringId(Name);
  ++Pos;
  SkipWhitespace();
  if (Pos >= Tokens.size()) return true;  // presence test

  const int32_t Op = At(Pos).Kind;
  if (Op == '=') {
    Pos += 1;
  } else if ((Op == '~' || Op == '|' || Op == '^' || Op == '$' || Op == '*') &&
             At(Pos + 1).Kind == '=') {
    Pos += 2;
  } else {
    return false;
  }
  Part.Operator = Op;
  SkipWhitespace();
  const TMarroCssToken& Value = At(Pos);
  if (Value.Kind != ctkString && Value.Kind != ctkIdent) return false;
  ++Pos;
  SkipWhitespace();

  bool CaseInsensitive = ValueInList(Name, kCaseInsensitiveAttributes);
  if (At(Pos).Kind == ctkIdent) {
    const std::string Flag = LowerCaseAscii(At(Pos).Value);
    if (Flag == "i") {
      CaseInsensitive = true;
    } else if (Flag == "s") {
      CaseInsensitive = false;
    } else {
      return false;
    }
    ++Pos;
    SkipWhitespace();
  }
  if (Pos < Tokens.size()) return false;
  Part.CaseInsensitive = CaseInsensitive;
  Part.Value = CaseInsensitive ? LowerCaseAscii(Value.Value) : Value.Value;
  return true;
}

bool TSelectorParser::ParseSubclassSelector(TMarroAttrSelector& Part) {
  const TMarroCssToken& Token = Current();
  if (Token.Kind == ctkBracketBlock) {
    if (!ParseAttributeSelector(Token, Part)) return false;
    ++Pos;
    return true;
  }
  if (Token.Kind == ctkHash) {
    if (!Token.IsIdHash) return false;
    Part.Kind = askId;
    Part.Value = QuirksName(Token.Value);
    Part.NameId = InternStringId(Part.Value);
    ++Pos;
    return true;
  }
  if (Token.Kind == '.') {
    const TMarroCssToken& Name = At(Pos + 1);
    if (Name.Kind != ctkIdent) return false;
    Part.Kind = askClass;
    Part.Value = QuirksName(Name.Value);
    Part.NameId = InternStringId(Part.Value);
    Pos += 2;
    return true;
  }
  return ParsePseudoClass(Part);
}

bool TSelectorParser::ParsePseudoClass(TMarroAttrSelector& Part) {
  if (Current().Kind != ':') return false;
  const TMarroCssToken& Next = At(Pos + 1);
  if (Next.Kind == ctkIdent) {
    std::string Name = LowerCaseAscii(Next.Value);
    if (!ValueInList(Name, kArgumentlessPseudoClasses)) return false;
    if (Name == "any-link") Name = "link";
    if (Name == "focus-visible") Name = "focus";
    Part.Kind = askPseudoClass;
    Part.NameId = NameToStringId(Name);
    Pos += 2;
    return true;
  }
  if (Next.Kind == ctkFunction) {
    if (!ParseFunctionalPseudoClass(Next, Part)) return false;
    Pos += 2;
    return true;
  }
  return false;
}

bool TSelectorParser::ParseFunctionalPseudoClass(const TMarroCssToken& Function,
                                                 TMarroAttrSelector& Part) {
  const std::string Name = LowerCaseAscii(Function.Value);
  const TMarroCssTokenList& Arguments = Function.Children;
  Part.Kind = askPseudoClass;

  const bool NthChild = Name == "nth-child" || Name == "nth-last-child";
  if (NthChild || Name == "nth-of-type" || Name == "nth-last-of-type") {
    size_t End = Arguments.size();
    if (NthChild) {
      for (size_t I = 0; I < Arguments.size(); ++I) {
        const TMarroCssToken& Token = *Arguments[I];
        if (Token.Kind == ctkIdent && EqualsLowerAscii(Token.Value, "of")) {
          End = I;
          TMarroCssTokenRefs Rest;
          for (size_t J = I + 1; J < Arguments.size(); ++J) Rest.push_back(Arguments[J].get());
          Part.Nested = std::make_unique<TMarroCssSelectorList>(
              ParseSelectorRefs(Rest, kSelectorForgiving | kSelectorNoPseudoElements, Quirks));
          break;
        }
      }
    }
    const TMarroAnPlusB AnB =
        ParseAnPlusB(CssTokensToText(Arguments, 0, static_cast<ptrdiff_t>(End)));
    if (!AnB.Valid) return false;
    Part.NameId = NameToStringId(Name);
    Part.A = AnB.A;
    Part.B = AnB.B;
    return true;
  }
  if (Name == "is" || Name == "where") {
    Part.NameId = msid_is;
    Part.IsWhere = Name == "where";
    Part.Nested = std::make_unique<TMarroCssSelectorList>(ParseSelectorRefs(
        CssTokenRefs(Arguments), kSelectorForgiving | kSelectorNoPseudoElements, Quirks));
    return true;
  }
  if (Name == "not") {
    Part.NameId = msid_not;
    Part.Nested = std::make_unique<TMarroCssSelectorList>(
        ParseSelectorRefs(CssTokenRefs(Arguments), kSelectorNoPseudoElements, Quirks));
    return !Part.Nested->empty();
  }
  if (Name == "lang") {
    Part.NameId = msid_lang;
    Part.Value = CssTokensToText(Arguments);
    return true;
  }
  return false;
}

bool TSelectorParser::ParsePseudoElement(TMarroAttrSelector& Part) {
  if (Current().Kind != ':') return false;
  size_t NamePos = Pos + 1;
  if (At(NamePos).Kind == ':') ++NamePos;
  const TMarroCssToken& Name = At(NamePos);
  if (Name.Kind != ctkIdent) return false;
  int32_t Id;
  if (EqualsLowerAscii(Name.Value, "before")) {
    Id = msid_before;
  } else if (EqualsLowerAscii(Name.Value, "after")) {
    Id = msid_after;
  } else {
    return false;
  }
  Part.Kind = askPseudoElement;
  Part.NameId = Id;
  Pos = NamePos + 1;
  return true;
}

TMarroCssSelectorList ParseSelectorRefs(const TMarroCssTokenRefs& Tokens, uint32_t Flags,
                                        uint8_t Quirks) {
  TMarroCssSelectorList Result;
  // A nested list (is(), not(), "of S") is parsed while its enclosing
  // selector's draft is in use, so each nesting level has a draft of its
  // own; they stay with the thread so that their room is reused.
  thread_local std::deque<TSelectorDraft> Drafts;
  thread_local size_t Level = 0;
  if (Drafts.size() <= Level) Drafts.emplace_back();
  TSelectorDraft& Draft = Drafts[Level];
  struct TLevelGuard {
    TLevelGuard() { ++Level; }
    ~TLevelGuard() { --Level; }
  } Guard;
  // Each comma-separated part in turn (at least one, empty ones included).
  const TTokenSpan All(Tokens);
  for (size_t Start = 0, End = 0; End <= All.size(); Start = ++End) {
    while (End < All.size() && All[End]->Kind != ',') ++End;
    TSelectorParser Parser(All.subspan(Start, End - Start), Quirks, Draft);
    auto Selector = Parser.ParseComplexSelector();
    const bool Valid = Selector && !((Flags & kSelectorNoPseudoElements) &&
                                     HasSimpleSelectorOfKind(*Selector, askPseudoElement));
    if (Valid) {
      Result.push_back(std::move(Selector));
    } else if (!(Flags & kSelectorForgiving)) {
      Result.clear();
      return Result;
    }
  }
  return Result;
}

}  // namespace

TMarroCssSelectorList ParseSelectorList(const TMarroCssTokenList& Tokens, uint32_t Flags,
                                        uint8_t Quirks) {
  return ParseSelectorRefs(CssTokenRefs(Tokens), Flags, Quirks);
}

TMarroCssSelectorList ParseSelectorList(const TMarroCssTokenRefs& Tokens, uint32_t Flags,
                                        uint8_t Quirks) {
  return ParseSelectorRefs(Tokens, Flags, Quirks);
}

}  // namespace marro
