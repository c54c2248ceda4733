#include "marro/css/css_parser.h"

#include <algorithm>
#include <array>

#include "marro/base/css_strings.h"

namespace marro {

namespace {

constexpr bool IsOpener(int32_t Kind) {
  return Kind == '(' || Kind == '[' || Kind == '{';
}
constexpr bool IsCloser(int32_t Kind) {
  return Kind == ')' || Kind == ']' || Kind == '}';
}

// What a token's kind means for the extent of a rule: most kinds mean
// nothing, so one table look-up passes over them.
enum : uint8_t { rrNone, rrOpener, rrCloser, rrSemicolon };

constexpr std::array<uint8_t, 256> MakeRuleRoles() {
  std::array<uint8_t, 256> roles{};
  roles['('] = roles['['] = roles['{'] = rrOpener;
  roles[static_cast<uint8_t>(ctkFunctionToken)] = rrOpener;
  roles[')'] = roles[']'] = roles['}'] = rrCloser;
  roles[';'] = rrSemicolon;
  return roles;
}
// Indexed by a tokenizer's kind cast to a byte: its kinds run from
// ctkIdent to 127, so no two share an entry.
inline constexpr std::array<uint8_t, 256> kRuleRoles = MakeRuleRoles();
static_assert(ctkIdent >= -128 && ctkCdc < 0);

// A declaration's name: lower-cased unless it is a custom property name.
std::string DeclarationName(const std::string& Ident) {
  if (Ident.size() >= 2 && Ident[0] == '-' && Ident[1] == '-') return Ident;
  return LowerCaseAscii(Ident);
}

// Trims the value and cuts off a trailing "!important" (with any whitespace
// between the two parts).
void FinishDeclaration(TMarroCssRawDeclaration& Declaration) {
  TMarroCssTokenList& Value = Declaration.Value;
  TrimWhitespaceTokens(Value);
  if (Value.size() > 1) {
    const TMarroCssToken& Last = *Value.back();
    if (Last.Kind == ctkIdent && Last.Value.size() == 9 && SameTextAscii(Last.Value, "important")) {
      ptrdiff_t I = static_cast<ptrdiff_t>(Value.size()) - 2;
      while (I >= 0 && Value[static_cast<size_t>(I)]->Kind == ctkWhitespace) --I;
      if (I >= 0 && Value[static_cast<size_t>(I)]->Kind == '!') {
        Value.erase(Value.begin() + I, Value.end());
        Declaration.Important = true;
      }
    }
  }
  TrimWhitespaceTokens(Value);
}

// The declaration in Items, a list of component values that starts with the
// name's ident; the tokens after the colon are moved into the value.
void DeclarationFromComponentValues(TMarroCssTokenList& Items,
                                    TMarroCssRawDeclaration& Declaration) {
  Declaration.Name = DeclarationName(Items[0]->Value);
  Declaration.Value.clear();
  Declaration.Important = false;
  size_t I = 1;
  SkipWhitespaceTokens(Items, I);
  if (I >= Items.size() || Items[I]->Kind != ':') {
    Declaration.Name.clear();
    return;
  }
  ++I;
  SkipWhitespaceTokens(Items, I);
  Declaration.Value.reserve(Items.size() - I);
  for (; I < Items.size(); ++I) Declaration.Value.push_back(std::move(Items[I]));
  FinishDeclaration(Declaration);
}

template <typename List>
bool ValidBlockContents(const List& Tokens) {
  if (Tokens.empty()) return false;
  for (const auto& Token : Tokens) {
    const int32_t Kind = Token->Kind;
    if (IsCloser(Kind) || Kind == ctkBadString || Kind == ctkBadUrl) return false;
    if (Token->IsBlock() && !ValidBlockContents(Token->Children)) return false;
  }
  return true;
}

template <typename List>
std::vector<TMarroCssTokenRefs> SplitByComma(const List& Tokens) {
  std::vector<TMarroCssTokenRefs> Parts(1);
  for (const auto& Token : Tokens) {
    if (Token->Kind == ',')
      Parts.emplace_back();
    else
      Parts.back().push_back(&*Token);
  }
  return Parts;
}

template <typename List>
bool SkipWhitespace(const List& Tokens, size_t& Index) {
  const size_t Start = Index;
  while (Index < Tokens.size() && Tokens[Index]->Kind == ctkWhitespace) ++Index;
  return Index != Start;
}

// Index counts from the end when negative.
template <typename List>
const TMarroCssToken* TokenFromEitherEnd(const List& Tokens, ptrdiff_t Index) {
  const auto Size = static_cast<ptrdiff_t>(Tokens.size());
  if (Index < 0) Index += Size;
  if (Index < 0 || Index >= Size) return nullptr;
  return &*Tokens[static_cast<size_t>(Index)];
}

// Keeps Depth balanced however a nested build ends.
class DepthGuard {
 public:
  explicit DepthGuard(int32_t& Depth) : Depth_(Depth) { ++Depth_; }
  ~DepthGuard() { --Depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  int32_t& Depth_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Parser

std::unique_ptr<TMarroCssToken> TMarroCssParser::TakeLast() {
  if (Owned_) return std::move((*Owned_)[Position - 1]);
  return CloneCssToken((*Tokens)[Position - 1].get());
}

TMarroCssRawRuleList TMarroCssParser::ConsumeRuleList(bool TopLevel) {
  TMarroCssRawRuleList Rules;
  while (true) {
    const int32_t Kind = TokenKindOf(Next());
    if (Kind == ctkEndOfInput) return Rules;
    if (Kind == ctkWhitespace) continue;
    if ((Kind == ctkCdo || Kind == ctkCdc) && TopLevel) continue;
    StepBack();
    if (Kind == ctkAtKeyword) {
      Rules.push_back(ConsumeAtRule());
    } else if (auto Rule = ConsumeQualifiedRule()) {
      Rules.push_back(std::move(Rule));
    }
  }
}

std::unique_ptr<TMarroCssRawRule> TMarroCssParser::ConsumeQualifiedRule() {
  auto Rule = std::make_unique<TMarroCssRawRule>();
  while (true) {
    const int32_t Kind = TokenKindOf(Next());
    if (Kind == ctkEndOfInput) return nullptr;
    if (Kind == ctkBraceBlock) {  // met when a block's contents are parsed again
      Rule->Block = TakeLast();
      return Rule;
    }
    if (Kind == '{') {
      Rule->Block = ConsumeSimpleBlock('{');
      return Rule;
    }
    StepBack();
    Rule->Prelude.push_back(ConsumeComponentValue());
  }
}

std::unique_ptr<TMarroCssRawRule> TMarroCssParser::ConsumeAtRule() {
  auto Rule = std::make_unique<TMarroCssRawRule>();
  Rule->IsAtRule = true;
  Rule->Name = TokenValueOf(Next());
  while (true) {
    const int32_t Kind = TokenKindOf(Next());
    if (Kind == ctkEndOfInput || Kind == ';') break;
    if (Kind == ctkBraceBlock) {
      Rule->Block = TakeLast();
      break;
    }
    if (Kind == '{') {
      Rule->Block = ConsumeSimpleBlock('{');
      break;
    }
    StepBack();
    Rule->Prelude.push_back(ConsumeComponentValue());
  }
  return Rule;
}

std::unique_ptr<TMarroCssToken> TMarroCssParser::ConsumeSimpleBlock(uint32_t Opener) {
  auto Block = TMarroCssToken::Create(CssBlockKind(Opener));
  const auto Closer = static_cast<int32_t>(ClosingBracket(Opener));
  while (true) {
    const int32_t Kind = TokenKindOf(Next());
    if (Kind == ctkEndOfInput || Kind == Closer) return Block;
    StepBack();
    Block->Children.push_back(ConsumeComponentValue());
  }
}

std::unique_ptr<TMarroCssToken> TMarroCssParser::ConsumeFunction(const std::string& Name) {
  auto Function = TMarroCssToken::CreateText(ctkFunction, Name);
  while (true) {
    const int32_t Kind = TokenKindOf(Next());
    if (Kind == ctkEndOfInput || Kind == ')') return Function;
    StepBack();
    Function->Children.push_back(ConsumeComponentValue());
  }
}

std::unique_ptr<TMarroCssToken> TMarroCssParser::ConsumeComponentValue() {
  const TMarroCssToken* Token = Next();
  if (!Token) return nullptr;
  const int32_t Kind = Token->Kind;
  const bool IsFunction = Kind == ctkFunctionToken;
  if (!IsOpener(Kind) && !IsFunction) return TakeLast();
  if (Depth < kCssMaxNesting) {
    DepthGuard Guard(Depth);
    return IsFunction ? ConsumeFunction(Token->Value)
                      : ConsumeSimpleBlock(static_cast<uint32_t>(Kind));
  }
  SkipNestedBlock(Kind);
  return IsFunction ? TMarroCssToken::CreateText(ctkFunction, Token->Value)
                    : TMarroCssToken::Create(CssBlockKind(static_cast<uint32_t>(Kind)));
}

void TMarroCssParser::SkipNestedBlock(int32_t Opener) {
  std::vector<int32_t> Closers;
  Closers.reserve(16);
  Closers.push_back(Opener == ctkFunctionToken
                        ? ')'
                        : static_cast<int32_t>(ClosingBracket(static_cast<uint32_t>(Opener))));
  while (!Closers.empty()) {
    const TMarroCssToken* Token = Next();
    if (!Token) return;
    const int32_t Kind = Token->Kind;
    if (IsOpener(Kind))
      Closers.push_back(static_cast<int32_t>(ClosingBracket(static_cast<uint32_t>(Kind))));
    else if (Kind == ctkFunctionToken)
      Closers.push_back(')');
    else if (Kind == Closers.back())
      Closers.pop_back();
  }
}

void TMarroCssParser::ConsumeDeclaration(TMarroCssRawDeclaration& Declaration) {
  const TMarroCssToken* Name = Next();
  Declaration.Value.clear();
  Declaration.Important = false;
  if (TokenKindOf(Name) != ctkIdent) {
    Declaration.Name.clear();
    return;
  }
  Declaration.Name = DeclarationName(Name->Value);
  while (TokenKindOf(Peek()) == ctkWhitespace) Next();
  if (TokenKindOf(Peek()) != ':') {
    Declaration.Name.clear();
    return;
  }
  Next();
  while (TokenKindOf(Peek()) == ctkWhitespace) Next();
  while (auto Value = ConsumeComponentValue()) Declaration.Value.push_back(std::move(Value));
  FinishDeclaration(Declaration);
}

void TMarroCssParser::ConsumeDeclarationList(TMarroCssRawDeclarationList& Declarations,
                                             TMarroCssRawRuleList& Rules) {
  Declarations.clear();
  Rules.clear();
  while (true) {
    const int32_t Kind = TokenKindOf(Next());
    switch (Kind) {
      case ctkEndOfInput:
        return;
      case ctkWhitespace:
      case ';':
        break;
      case '&':  // a nested style rule
        StepBack();
        if (auto Rule = ConsumeQualifiedRule()) Rules.push_back(std::move(Rule));
        break;
      case ctkAtKeyword:
        StepBack();
        Rules.push_back(ConsumeAtRule());
        break;
      case ctkIdent: {
        TMarroCssTokenList Items;
        Items.push_back(TakeLast());
        while (Peek() && Peek()->Kind != ';') Items.push_back(ConsumeComponentValue());
        TMarroCssRawDeclaration Declaration;
        DeclarationFromComponentValues(Items, Declaration);
        if (Declaration.IsValid()) Declarations.push_back(std::move(Declaration));
        break;
      }
      default:
        // Junk, a nested rule without '&' included, runs to the next
        // semicolon. Passing over a block ends exactly where building it
        // would, so nothing is built.
        StepBack();
        while (Peek() && Peek()->Kind != ';') {
          const int32_t Skipped = Next()->Kind;
          if (IsOpener(Skipped) || Skipped == ctkFunctionToken) SkipNestedBlock(Skipped);
        }
        break;
    }
  }
}

// ---------------------------------------------------------------------------
// Reading token views

TMarroCssViewReader::TMarroCssViewReader(const TMarroCssTokenViews& Views)
    : Views_(Views), Closers_(Views.Tokens.size()) {
  // The closer each opener waits for, innermost last; a closer that is not
  // the innermost one awaited is an ordinary token, as when building blocks.
  std::vector<TOpen> Open;
  const auto Count = static_cast<uint32_t>(Views.Tokens.size());
  for (uint32_t I = 0; I < Count; ++I) {
    const int32_t Kind = Views.Tokens[I].Kind;
    if (IsOpener(Kind)) {
      Open.push_back({I, static_cast<int32_t>(ClosingBracket(static_cast<uint32_t>(Kind)))});
    } else if (Kind == ctkFunctionToken) {
      Open.push_back({I, ')'});
    } else if (!Open.empty() && Kind == Open.back().Closer) {
      Closers_[Open.back().Index] = I;
      Open.pop_back();
    }
  }
  for (const TOpen& Unclosed : Open) Closers_[Unclosed.Index] = Count;
}

TMarroCssViewReader::TMarroCssViewReader(std::string_view Text, TByRule, bool ZeroAfter)
    : Views_(OwnViews_) {
  if (ZeroAfter && CssTextReadableInPlace(Text)) {
    OwnViews_.InPlace = Text.data();
    OwnViews_.Length = Text.size();
  } else {
    OwnViews_.Length = PrepareCssInput(Text, OwnViews_.Storage);
  }
  Tokenizer_.emplace(OwnViews_.Input(), TMarroCssTokenizer::Prepared);
  Tokenizer_->UseValueStore(OwnViews_.Values);
}

bool TMarroCssViewReader::NextRule(bool TopLevel) {
  // The views are written in place over Tokens' elements, which it keeps
  // from the last rule, and it grows by a few elements at a time where a
  // rule needs more: each element is made once per growth rather than at
  // every view, and the list is cut to the rule's length at the end.
  std::vector<TMarroCssTokenView>& Tokens = OwnViews_.Tokens;
  constexpr size_t kGrowth = 32;
  // Closers_ keeps its length from rule to rule: only openers' entries are
  // read, and each is written before the rule is handed out.
  Open_.clear();
  RuleBlock_ = SIZE_MAX;
  // The values escapes change, one rule's worth at a time.
  OwnViews_.Values.clear();

  TMarroCssTokenizer& Tokenizer = *Tokenizer_;
  size_t Pos = Tokenizer.Position();
  if (Tokens.empty()) Tokens.resize(kGrowth);
  TMarroCssTokenView* Base = Tokens.data();
  TMarroCssTokenView* Limit = Base + Tokens.size();
  const char* const Data = Tokenizer.Input().data();
  do {
    if (TMarroCssTokenizer::ReadCommonView(Data, Pos, *Base) == TMarroCssTokenizer::cvNone &&
        !Tokenizer.NextViewFrom(Pos, *Base)) {
      Tokens.clear();
      return false;
    }
  } while (Base->Kind == ctkWhitespace ||
           (TopLevel && (Base->Kind == ctkCdo || Base->Kind == ctkCdc)));
  const bool IsAtRule = Base->Kind == ctkAtKeyword;
  // The closers are found as the rule is read, exactly as over a whole
  // text: a rule begins and ends outside every block, so its own blocks
  // pair up the same way. The position and the end of the views stay in
  // locals across the common tokens, which are written where they belong
  // and, but for brackets, semicolons and function tokens, mean nothing for
  // the rule's extent.
  TMarroCssTokenView* Next = Base + 1;  // past the view just read
  while (true) {
    const int32_t Kind = Next[-1].Kind;
    const uint8_t Role = kRuleRoles[static_cast<uint8_t>(Kind)];
    // Only openers and closers need the view's index (a division by the
    // view's size).
    const auto IndexOfLast = [&] { return static_cast<uint32_t>(Next - 1 - Base); };
    if (Role == rrOpener) {
      const uint32_t Index = IndexOfLast();
      if (Kind == '{' && Open_.empty() && RuleBlock_ == SIZE_MAX) RuleBlock_ = Index;
      if (Index >= Closers_.size())
        Closers_.resize(std::max<size_t>(Index + 1, 2 * Closers_.size()));
      Open_.push_back({Index, Kind == ctkFunctionToken ? ')'
                                                       : static_cast<int32_t>(ClosingBracket(
                                                             static_cast<uint32_t>(Kind)))});
    } else if (Role == rrCloser) {
      if (!Open_.empty() && Kind == Open_.back().Closer) {
        Closers_[Open_.back().Index] = IndexOfLast();
        Open_.pop_back();
        // Only a '{' opened outside every block is closed by a '}' that
        // leaves no block open: the rule's own block.
        if (Open_.empty() && Kind == '}') break;
      }
    } else if (Role == rrSemicolon && Open_.empty() && IsAtRule) {
      break;  // a semicolon ends an at-rule outside every block
    }
    // The tokens that cannot matter loop here without the tests above.
    TMarroCssTokenizer::TCommonView Read;
    while (true) {
      if (Next == Limit) {
        const auto Count = static_cast<size_t>(Next - Base);
        Tokens.resize(Count + kGrowth);  // its capacity grows geometrically
        Base = Tokens.data();
        Limit = Base + Tokens.size();
        Next = Base + Count;
      }
      Read = TMarroCssTokenizer::ReadCommonView(Data, Pos, *Next);
      if (Read != TMarroCssTokenizer::cvPlain) break;
      ++Next;
    }
    if (Read == TMarroCssTokenizer::cvNone && !Tokenizer.NextViewFrom(Pos, *Next)) break;
    ++Next;
  }
  Tokenizer.MoveTo(Pos);
  const auto Count = static_cast<uint32_t>(Next - Base);
  Tokens.resize(Count);
  // Blocks the text's end left open (a rule that ended has none).
  for (const TOpen& Unclosed : Open_) Closers_[Unclosed.Index] = Count;
  return true;
}

std::unique_ptr<TMarroCssToken> TMarroCssViewReader::TakeToken() {
  if (PoolSize_ == 0) return TMarroCssToken::Create(ctkWhitespace);
  std::unique_ptr<TMarroCssToken> Token = std::move(Pool_[--PoolSize_]);
  return Token;
}

std::unique_ptr<TMarroCssToken> TMarroCssViewReader::NewToken(int32_t Kind) {
  std::unique_ptr<TMarroCssToken> Token = TakeToken();
  Token->Kind = Kind;
  Token->Value.clear();
  Token->Number = 0;
  Token->IsReal = false;
  Token->IsIdHash = false;
  Token->Raw.clear();
  return Token;
}

void TMarroCssViewReader::Recycle(TMarroCssTokenList& List) {
  if (List.empty()) return;
  // The slots past PoolSize_ are empty: with room made for the whole list
  // first, a swap hands each token over without testing what the slot held.
  const size_t Count = List.size();
  if (Pool_.size() < PoolSize_ + Count) Pool_.resize(PoolSize_ + Count);
  for (size_t I = 0; I < Count; ++I) {
    std::unique_ptr<TMarroCssToken>& Token = List[I];
    if (!Token) continue;
    if (!Token->Children.empty()) {
      Recycle(Token->Children);
      if (Pool_.size() < PoolSize_ + Count - I) Pool_.resize(PoolSize_ + Count - I);
    }
    Pool_[PoolSize_++].swap(Token);
  }
  List.clear();
}

namespace {

// A pooled token's text set again: appending to the emptied string skips a
// general assign's overlap handling, and a single byte (most delimiters)
// is stored without a copy call.
inline void SetTokenText(std::string& Target, const char* Text, size_t Length) {
  Target.clear();
  if (Length == 1) {
    Target.push_back(*Text);
  } else {
    Target.append(Text, Length);
  }
}

}  // namespace

void TMarroCssViewReader::BuildComponentValues(size_t Begin, size_t End, int32_t Depth,
                                               bool DropWhitespace, TMarroCssTokenList& Out) {
  // The texts the views point into, found once for the run.
  const char* const Input = Views_.Input().data();
  const char* const Stored = Views_.Values.data();
  const TMarroCssTokenView* const Views = Views_.Tokens.data();
  size_t I = Begin;
  while (I < End) {
    const TMarroCssTokenView& View = Views[I];
    const int32_t Kind = View.Kind;
    if (Kind == ctkWhitespace && DropWhitespace) {
      ++I;
      continue;
    }
    const bool IsFunction = Kind == ctkFunctionToken;
    if (!IsOpener(Kind) && !IsFunction) {
      // Every field is set here, so the pooled token needs no clearing
      // first.
      TMarroCssToken* Token;
      if (PoolSize_ == 0) {
        Token = Out.emplace_back(TMarroCssToken::Create(Kind)).get();
      } else {
        Token = Out.emplace_back(std::move(Pool_[--PoolSize_])).get();
      }
      Token->Kind = Kind;
      Token->Number = View.Number;
      Token->IsReal = View.IsReal;
      Token->IsIdHash = View.IsIdHash;
      if (View.ValueLength == 0) {
        Token->Value.clear();
      } else {
        SetTokenText(Token->Value, (View.ValueStored ? Stored : Input) + View.ValueStart,
                     View.ValueLength);
      }
      SetTokenText(Token->Raw, Input + View.RawStart, View.RawLength);
      ++I;
      continue;
    }
    // Beyond the deepest nesting a block or function is kept empty.
    TMarroCssToken& Block = *Out.emplace_back(
        NewToken(IsFunction ? ctkFunction : CssBlockKind(static_cast<uint32_t>(Kind))));
    if (IsFunction) Block.Value.assign(Views_.Value(View));
    const size_t Closer = std::min(CloserOf(I), End);
    if (Depth < kCssMaxNesting)
      BuildComponentValues(I + 1, Closer, Depth + 1, DropWhitespace, Block.Children);
    I = Closer + 1;
  }
}

// ---------------------------------------------------------------------------
// Entry points

TMarroCssRawRuleList ParseStylesheetRules(const TMarroCssTokenList& Tokens, bool TopLevel) {
  TMarroCssParser Parser(Tokens);
  return Parser.ConsumeRuleList(TopLevel);
}

TMarroCssRawRuleList ParseStylesheetRules(TMarroCssTokenList&& Tokens, bool TopLevel) {
  TMarroCssParser Parser(Tokens, TMarroCssParser::TakeTokens);
  auto Rules = Parser.ConsumeRuleList(TopLevel);
  Tokens.clear();
  return Rules;
}

void ParseDeclarationList(const TMarroCssTokenList& Tokens,
                          TMarroCssRawDeclarationList& Declarations, TMarroCssRawRuleList& Rules) {
  TMarroCssParser Parser(Tokens);
  Parser.ConsumeDeclarationList(Declarations, Rules);
}

void ParseDeclarationList(TMarroCssTokenList&& Tokens, TMarroCssRawDeclarationList& Declarations,
                          TMarroCssRawRuleList& Rules) {
  TMarroCssParser Parser(Tokens, TMarroCssParser::TakeTokens);
  Parser.ConsumeDeclarationList(Declarations, Rules);
  Tokens.clear();
}

TMarroCssTokenList ParseComponentValues(std::string_view Text, uint32_t Flags,
                                        const TMarroCssKeepTest& Keep) {
  TMarroCssTokenList List = TokenizeCss(Text);
  PostprocessTokens(List, Flags, Keep);
  return List;
}

TMarroCssTokenList& PostprocessTokens(TMarroCssTokenList& List, uint32_t Flags,
                                      const TMarroCssKeepTest& Keep) {
  if (Flags & kCssBuildComponentValues) BuildComponentValues(List);
  if (Flags & kCssRemoveWhitespace) RemoveWhitespaceTokens(List, Keep);
  return List;
}

void BuildComponentValues(TMarroCssTokenList& List) {
  TMarroCssTokenList Values;
  Values.reserve(List.size());
  {
    TMarroCssParser Parser(List, TMarroCssParser::TakeTokens);
    while (auto Value = Parser.ConsumeComponentValue()) Values.push_back(std::move(Value));
  }
  List = std::move(Values);
}

void RemoveWhitespaceTokens(TMarroCssTokenList& List, const TMarroCssKeepTest& Keep) {
  const auto Kept = [&Keep](const TMarroCssToken* Previous, const TMarroCssToken* Next) {
    return Keep && Keep(Previous, Next);
  };
  if (List.size() < 51) {
    // Short lists are edited in place: Keep sees the neighbours left so far.
    size_t I = 0;
    while (I < List.size()) {
      if (List[I]->Kind == ctkWhitespace &&
          !Kept(I > 0 ? List[I - 1].get() : nullptr,
                I + 1 < List.size() ? List[I + 1].get() : nullptr)) {
        List.erase(List.begin() + static_cast<ptrdiff_t>(I));
      } else {
        ++I;
      }
    }
  } else {
    // Long lists are rebuilt in one pass, deciding on the unchanged list.
    std::vector<bool> KeepFlags(List.size());
    for (size_t I = 0; I < List.size(); ++I)
      KeepFlags[I] =
          List[I]->Kind != ctkWhitespace || Kept(I > 0 ? List[I - 1].get() : nullptr,
                                                 I + 1 < List.size() ? List[I + 1].get() : nullptr);
    size_t Out = 0;
    for (size_t I = 0; I < List.size(); ++I)
      if (KeepFlags[I]) List[Out++] = std::move(List[I]);
    List.resize(Out);
  }
  for (const auto& Token : List)
    if (Token->IsBlock()) RemoveWhitespaceTokens(Token->Children, Keep);
}

// ---------------------------------------------------------------------------
// Token-list operations

std::unique_ptr<TMarroCssToken> CloneCssTokenWithoutChildren(const TMarroCssToken& Token) {
  auto Copy = TMarroCssToken::Create(Token.Kind);
  Copy->Value = Token.Value;
  Copy->Number = Token.Number;
  Copy->IsReal = Token.IsReal;
  Copy->IsIdHash = Token.IsIdHash;
  Copy->Raw = Token.Raw;
  return Copy;
}

std::unique_ptr<TMarroCssToken> CloneCssToken(const TMarroCssToken* Token) {
  if (!Token) return nullptr;
  auto Copy = CloneCssTokenWithoutChildren(*Token);
  if (!Token->Children.empty()) {
    Copy->Children.reserve(Token->Children.size());
    for (const auto& Child : Token->Children) Copy->Children.push_back(CloneCssToken(Child.get()));
  }
  return Copy;
}

void CloneCssTokens(const TMarroCssTokenList& Source, TMarroCssTokenList& Target) {
  Target.reserve(Target.size() + Source.size());
  for (const auto& Token : Source) Target.push_back(CloneCssToken(Token.get()));
}

void CloneCssTokens(const TMarroCssTokenRefs& Source, TMarroCssTokenList& Target) {
  Target.reserve(Target.size() + Source.size());
  for (const TMarroCssToken* Token : Source) Target.push_back(CloneCssToken(Token));
}

TMarroCssTokenRefs CssTokenRefs(const TMarroCssTokenList& List) {
  TMarroCssTokenRefs Refs;
  Refs.reserve(List.size());
  for (const auto& Token : List) Refs.push_back(Token.get());
  return Refs;
}

std::vector<TMarroCssTokenRefs> SplitTokensByComma(const TMarroCssTokenList& Tokens) {
  return SplitByComma(Tokens);
}

std::vector<TMarroCssTokenRefs> SplitTokensByComma(const TMarroCssTokenRefs& Tokens) {
  return SplitByComma(Tokens);
}

bool IsValidBlockContents(const TMarroCssTokenList& Tokens) {
  return ValidBlockContents(Tokens);
}

bool IsValidBlockContents(const TMarroCssTokenRefs& Tokens) {
  return ValidBlockContents(Tokens);
}

bool IsValidDeclarationValue(const TMarroCssTokenList& Tokens, size_t Start) {
  if (Start >= Tokens.size()) return false;
  for (size_t I = Start; I < Tokens.size(); ++I) {
    const TMarroCssToken& Token = *Tokens[I];
    const int32_t Kind = Token.Kind;
    if (Kind == '!' || Kind == ')' || Kind == ';' || Kind == ']' || Kind == '}' ||
        Kind == ctkBadString || Kind == ctkBadUrl)
      return false;
    if (Token.IsBlock() && !ValidBlockContents(Token.Children)) return false;
  }
  return true;
}

bool SkipWhitespaceTokens(const TMarroCssTokenList& Tokens, size_t& Index) {
  return SkipWhitespace(Tokens, Index);
}

bool SkipWhitespaceTokens(const TMarroCssTokenRefs& Tokens, size_t& Index) {
  return SkipWhitespace(Tokens, Index);
}

const TMarroCssToken* TokenAtOrNil(const TMarroCssTokenList& List, ptrdiff_t Index) {
  return TokenFromEitherEnd(List, Index);
}

const TMarroCssToken* TokenAtOrNil(const TMarroCssTokenRefs& List, ptrdiff_t Index) {
  return TokenFromEitherEnd(List, Index);
}

void DeleteTokens(TMarroCssTokenList& List, ptrdiff_t Index, ptrdiff_t Count) {
  const auto Size = static_cast<ptrdiff_t>(List.size());
  if (Index < 0) Index += Size;
  if (Index < 0 || Index >= Size || Count <= 0) return;
  Count = std::min(Count, Size - Index);
  List.erase(List.begin() + Index, List.begin() + Index + Count);
}

void TrimWhitespaceTokens(TMarroCssTokenList& List) {
  while (!List.empty() && List.back()->Kind == ctkWhitespace) List.pop_back();
  size_t Leading = 0;
  while (Leading < List.size() && List[Leading]->Kind == ctkWhitespace) ++Leading;
  if (Leading > 0) List.erase(List.begin(), List.begin() + static_cast<ptrdiff_t>(Leading));
}

}  // namespace marro
