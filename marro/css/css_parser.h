// CSS parser: builds the structures of CSS Syntax Level 3 from token lists
// (component values, raw rules and raw declarations) without interpreting
// them, plus the token-list operations the selector, media, property and
// font-face code share. Three deliberate differences from the standard:
// nesting of blocks and functions stops at 256 levels (deeper ones become
// empty blocks), a rule that begins with '&' inside a declaration list is a
// nested style rule, and input may already be component values, so a
// block's contents can be parsed again.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "marro/css/css_tokenizer.h"

namespace marro {

// Deepest nesting of blocks and functions the parser builds.
inline constexpr int32_t kCssMaxNesting = 256;

class TMarroCssRawRule {
 public:
  bool IsAtRule = false;
  // The at-keyword's name as written (callers lower-case it); empty for a
  // qualified rule.
  std::string Name;
  // Component values before the block, whitespace included.
  TMarroCssTokenList Prelude;
  // The {} block (kind ctkBraceBlock), or none.
  std::unique_ptr<TMarroCssToken> Block;
};
using TMarroCssRawRuleList = std::vector<std::unique_ptr<TMarroCssRawRule>>;

struct TMarroCssRawDeclaration {
  // Lower-cased in ASCII unless it begins with "--" (custom property names
  // keep their case); empty marks an invalid declaration.
  std::string Name;
  // Component values with leading and trailing whitespace and the
  // "!important" marker removed.
  TMarroCssTokenList Value;
  bool Important = false;

  bool IsValid() const { return !Name.empty(); }
};
using TMarroCssRawDeclarationList = std::vector<TMarroCssRawDeclaration>;

// Keep(Previous, Next) decides whether a whitespace token between Previous
// and Next (either may be none at a list's ends) survives.
using TMarroCssKeepTest =
    std::function<bool(const TMarroCssToken* Previous, const TMarroCssToken* Next)>;

// Flags of PostprocessTokens / ParseComponentValues.
inline constexpr uint32_t kCssBuildComponentValues = 1;
inline constexpr uint32_t kCssRemoveWhitespace = 2;

// Reads raw tokens or component values. A parser lives for one parse and
// does not own its list. Made with TakeTokens it moves the tokens it keeps
// out of the list instead of copying them (the list is left for the caller
// to discard).
class TMarroCssParser {
 public:
  enum TTakeTokens { TakeTokens };
  explicit TMarroCssParser(const TMarroCssTokenList& Tokens) : Tokens(&Tokens) {}
  TMarroCssParser(TMarroCssTokenList& Tokens, TTakeTokens) : Tokens(&Tokens), Owned_(&Tokens) {}

  // The token at Position, advancing it; none once the list is exhausted.
  const TMarroCssToken* Next() {
    return Position < Tokens->size() ? (*Tokens)[Position++].get() : nullptr;
  }
  const TMarroCssToken* Peek() const {
    return Position < Tokens->size() ? (*Tokens)[Position].get() : nullptr;
  }
  void StepBack() {
    if (Position > 0) --Position;
  }
  bool AtEnd() const { return Position >= Tokens->size(); }

  TMarroCssRawRuleList ConsumeRuleList(bool TopLevel);
  // None when the list ends before the rule's block.
  std::unique_ptr<TMarroCssRawRule> ConsumeQualifiedRule();
  // Expects the at-keyword next.
  std::unique_ptr<TMarroCssRawRule> ConsumeAtRule();
  // After the opener has been read; ends at the matching closer or the end.
  std::unique_ptr<TMarroCssToken> ConsumeSimpleBlock(uint32_t Opener);
  std::unique_ptr<TMarroCssToken> ConsumeFunction(const std::string& Name);
  // None at the end of the list.
  std::unique_ptr<TMarroCssToken> ConsumeComponentValue();
  // Passes over everything up to the closer of an opener just read,
  // iteratively, whatever the depth.
  void SkipNestedBlock(int32_t Opener);
  // Expects an ident next; reads to the end of the list. An invalid
  // declaration gets an empty Name.
  void ConsumeDeclaration(TMarroCssRawDeclaration& Declaration);
  void ConsumeDeclarationList(TMarroCssRawDeclarationList& Declarations,
                              TMarroCssRawRuleList& Rules);

  const TMarroCssTokenList* Tokens;
  size_t Position = 0;
  int32_t Depth = 0;

 private:
  // The token just read by Next, moved out of the list or copied.
  std::unique_ptr<TMarroCssToken> TakeLast();

  TMarroCssTokenList* Owned_ = nullptr;
};

// Reads a text's token views as the parser would read its component values,
// without building them: a block or function is passed over in one step
// (the extent of each is found once, when the reader is made), and owning
// component values are built only for the runs a caller keeps. Depth is
// the nesting at which a run's own component values are read, as in
// TMarroCssParser. Built tokens come from the reader's pool, to which
// Recycle returns them with their strings' room, so that reading a sheet
// declaration by declaration allocates next to nothing.
//
// Made over a text with ByRule, the reader holds the views of one top-level
// rule at a time (NextRule): its lists stay the size of the largest rule and
// in cache instead of growing to a whole sheet's tokens.
class TMarroCssViewReader {
 public:
  explicit TMarroCssViewReader(const TMarroCssTokenViews& Views);
  enum TByRule { ByRule };
  // ZeroAfter: a zero byte follows Text (a std::string's), so that a text
  // that needs no preprocessing is tokenized where it lies, not copied.
  TMarroCssViewReader(std::string_view Text, TByRule, bool ZeroAfter = false);
  TMarroCssViewReader(const TMarroCssViewReader&) = delete;
  TMarroCssViewReader& operator=(const TMarroCssViewReader&) = delete;

  // For a reader made ByRule: replaces the views by those of the text's
  // next top-level rule, as "Consume a list of rules" delimits it (an
  // at-rule ends at its block's closer or at a semicolon, a qualified rule
  // at its block's closer, either at the end of the text), leaving out the
  // whitespace between rules and, when TopLevel, CDO and CDC tokens there.
  // False when the text holds no further rule.
  bool NextRule(bool TopLevel);
  // For a reader made ByRule: the index of the current rule's block opener
  // (its first '{' outside every other block, which NextRule met as it read
  // the rule), or Size() when the rule has none.
  size_t RuleBlock() const { return std::min(RuleBlock_, Size()); }

  size_t Size() const { return Views_.Tokens.size(); }
  int32_t KindAt(size_t Index) const { return Views_.Tokens[Index].Kind; }
  std::string_view ValueAt(size_t Index) const { return Views_.Value(Views_.Tokens[Index]); }
  const TMarroCssTokenView& ViewAt(size_t Index) const { return Views_.Tokens[Index]; }
  // The preprocessed text the views [Begin, End) came from (Begin < End).
  std::string_view TextOf(size_t Begin, size_t End) const {
    const TMarroCssTokenView& First = Views_.Tokens[Begin];
    const TMarroCssTokenView& Last = Views_.Tokens[End - 1];
    return Views_.Input().substr(First.RawStart, Last.RawStart + Last.RawLength - First.RawStart);
  }
  // For an opener ('(', '[', '{' or a function token): the index of its
  // closer, or Size() when the text ends first.
  size_t CloserOf(size_t Index) const { return size_t{Closers_[Index]}; }
  // The index just past the component value that starts at Index.
  size_t SkipComponentValue(size_t Index) const {
    const int32_t Kind = KindAt(Index);
    if (Kind != '(' && Kind != '[' && Kind != '{' && Kind != ctkFunctionToken) return Index + 1;
    return std::min(size_t{Closers_[Index]} + 1, Size());
  }
  // Appends the component values of the views [Begin, End) to Out, read at
  // Depth; DropWhitespace leaves out whitespace at every level.
  void BuildComponentValues(size_t Begin, size_t End, int32_t Depth, bool DropWhitespace,
                            TMarroCssTokenList& Out);
  // Empties List, its tokens (children included) going back to the pool.
  void Recycle(TMarroCssTokenList& List);

  // Lists a caller fills run after run (a declaration's value and the
  // references to its tokens), kept here so that their room is reused
  // from one rule to the next.
  TMarroCssTokenList ScratchTokens;
  TMarroCssTokenRefs ScratchRefs;

 private:
  // A token of Kind with every other field empty, from the pool when it
  // has one.
  std::unique_ptr<TMarroCssToken> NewToken(int32_t Kind);
  // A token from the pool as it was left (no children), or a new one.
  std::unique_ptr<TMarroCssToken> TakeToken();

  // An opener waiting for its closer.
  struct TOpen {
    uint32_t Index;
    int32_t Closer;
  };

  // Read ByRule: the views of the current rule over the whole prepared text.
  TMarroCssTokenViews OwnViews_;
  std::optional<TMarroCssTokenizer> Tokenizer_;
  std::vector<TOpen> Open_;
  const TMarroCssTokenViews& Views_;
  std::vector<uint32_t> Closers_;  // per view; meaningful for openers only
  size_t RuleBlock_ = SIZE_MAX;
  // The first PoolSize_ entries are the pooled tokens; the rest are empty
  // slots left by tokens taken, kept so that taking destroys nothing.
  TMarroCssTokenList Pool_;
  size_t PoolSize_ = 0;
};

// Rules read from raw tokens or component values; TopLevel skips CDO and CDC
// tokens between rules (a style sheet), otherwise they start a rule.
TMarroCssRawRuleList ParseStylesheetRules(const TMarroCssTokenList& Tokens, bool TopLevel);
// The same, taking the tokens over instead of copying them; Tokens is left empty.
TMarroCssRawRuleList ParseStylesheetRules(TMarroCssTokenList&& Tokens, bool TopLevel);

// The valid declarations of a block's contents, and the nested rules and
// at-rules met among them. Both lists are cleared first.
void ParseDeclarationList(const TMarroCssTokenList& Tokens,
                          TMarroCssRawDeclarationList& Declarations, TMarroCssRawRuleList& Rules);
// The same, taking the tokens over; Tokens is left empty.
void ParseDeclarationList(TMarroCssTokenList&& Tokens, TMarroCssRawDeclarationList& Declarations,
                          TMarroCssRawRuleList& Rules);

// TokenizeCss, then PostprocessTokens.
TMarroCssTokenList ParseComponentValues(std::string_view Text, uint32_t Flags,
                                        const TMarroCssKeepTest& Keep = nullptr);
// kCssBuildComponentValues: BuildComponentValues; then kCssRemoveWhitespace:
// RemoveWhitespaceTokens. Returns List.
TMarroCssTokenList& PostprocessTokens(TMarroCssTokenList& List, uint32_t Flags,
                                      const TMarroCssKeepTest& Keep = nullptr);
// Replaces the contents of List by its component values.
void BuildComponentValues(TMarroCssTokenList& List);
// Removes whitespace tokens from List and from the children of every block
// and function in it, keeping only those Keep accepts.
void RemoveWhitespaceTokens(TMarroCssTokenList& List, const TMarroCssKeepTest& Keep = nullptr);

// Deep copies; none for none.
std::unique_ptr<TMarroCssToken> CloneCssToken(const TMarroCssToken* Token);
// A copy of the token without its children (a block's are the caller's to fill).
std::unique_ptr<TMarroCssToken> CloneCssTokenWithoutChildren(const TMarroCssToken& Token);
void CloneCssTokens(const TMarroCssTokenList& Source, TMarroCssTokenList& Target);
void CloneCssTokens(const TMarroCssTokenRefs& Source, TMarroCssTokenList& Target);
// A non-owning view of a list.
TMarroCssTokenRefs CssTokenRefs(const TMarroCssTokenList& List);

// Cuts at every comma (which is dropped); always at least one part. The
// parts refer to the tokens of Tokens.
std::vector<TMarroCssTokenRefs> SplitTokensByComma(const TMarroCssTokenList& Tokens);
std::vector<TMarroCssTokenRefs> SplitTokensByComma(const TMarroCssTokenRefs& Tokens);

// False for an empty list, for a stray closer, bad string or bad url, and for
// a block or function whose children fail the same test.
bool IsValidBlockContents(const TMarroCssTokenList& Tokens);
bool IsValidBlockContents(const TMarroCssTokenRefs& Tokens);
// From Start on: no '!', ')', ';', ']', '}', bad string or bad url, and every
// block or function has valid contents; false when Start is not inside.
bool IsValidDeclarationValue(const TMarroCssTokenList& Tokens, size_t Start);

// Advances Index past whitespace tokens; true when it moved.
bool SkipWhitespaceTokens(const TMarroCssTokenList& Tokens, size_t& Index);
bool SkipWhitespaceTokens(const TMarroCssTokenRefs& Tokens, size_t& Index);
// The token at Index, a negative Index counting from the end; none out of range.
const TMarroCssToken* TokenAtOrNil(const TMarroCssTokenList& List, ptrdiff_t Index);
const TMarroCssToken* TokenAtOrNil(const TMarroCssTokenRefs& List, ptrdiff_t Index);
// Deletes Count tokens from Index (negative: from the end), clipped to the end.
void DeleteTokens(TMarroCssTokenList& List, ptrdiff_t Index, ptrdiff_t Count);
// Deletes trailing, then leading whitespace tokens.
void TrimWhitespaceTokens(TMarroCssTokenList& List);

inline int32_t TokenKindOf(const TMarroCssToken* Token) {
  return Token ? Token->Kind : ctkEndOfInput;
}
inline const std::string& TokenValueOf(const TMarroCssToken* Token) {
  static const std::string kEmpty;
  return Token ? Token->Value : kEmpty;
}

}  // namespace marro
