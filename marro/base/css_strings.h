// 8-bit string helpers for cutting up CSS, HTML attribute and SVG text.
// Strings hold UTF-8 bytes, but nothing here decodes multi-byte characters:
// case folding touches A-Z only, never the locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"

namespace marro {

// Space, LF, CR, tab and form feed: the whitespace of CSS and HTML.
inline constexpr std::string_view kCssWhitespace = " \n\r\t\f";

// The ASCII helpers of base/ascii.h under the names this library's callers
// use.
inline constexpr char LowerAscii(char C) {
  return base::ToAsciiLower(C);
}

// S without the leading and trailing characters that occur in Chars.
std::string TrimChars(std::string_view S, std::string_view Chars);

// A-Z become a-z; every other byte is kept.
inline std::string LowerCaseAscii(std::string_view S) {
  return base::ToAsciiLower(S);
}
// Lower-cases in place; returns S for chaining.
std::string& LowerCaseAsciiInPlace(std::string& S);

// Equal length and equal after ASCII lower-casing of both.
using base::SameTextAscii;

// Equal length and S lower-cased in ASCII equals Lower (already lower-case).
bool EqualsLowerAscii(std::string_view S, std::string_view Lower);

// True when Sub occurs in S at the 0-based position Pos (exact bytes).
// A negative Pos counts from the end (-1 is the last character); a Pos still
// negative after that, or a Sub that would run past the end, gives false. An
// empty Sub matches at any position from 0 to S.size().
bool MatchesAt(std::string_view S, std::ptrdiff_t Pos, std::string_view Sub);

// 0-based index of the first item of List (cut at each Delimiter) equal to
// Value, case-sensitively; Default when none is, or Value or List is empty.
int32_t ValueIndex(std::string_view Value, std::string_view List, int32_t Default = -1,
                   char Delimiter = ';');
bool ValueInList(std::string_view Value, std::string_view List, char Delimiter = ';');

// Appends the non-empty pieces of S to List. Characters of Delimiters end a
// piece and are dropped; characters of KeptDelimiters end a piece and are
// appended as one-character pieces of their own. A character of Quotes opens
// a protected run that stays whole inside the current piece: "(" , "[" and "{"
// run to their matching closer (nesting counted), any other quote character to
// its next occurrence; an unmatched opener protects the rest of S.
void SplitString(std::string_view S, std::vector<std::string>& List, std::string_view Delimiters,
                 std::string_view KeptDelimiters = {}, std::string_view Quotes = {});
// True when one of the pieces SplitString(S, List, Delimiters, {}, Quotes)
// would give equals Piece (with LowerS, equals it once lower-cased in ASCII);
// S is scanned in place, without a copy. False for an empty Piece.
bool HasSplitPiece(std::string_view S, std::string_view Piece, std::string_view Delimiters,
                   std::string_view Quotes = {}, bool LowerS = false);

// True when Sub occurs in S; with LowerS, in S lower-cased in ASCII (Sub is
// then taken as already lower-case). An empty Sub occurs everywhere. The
// time is linear in the two lengths whatever they hold, so a long attribute
// value is searched once rather than once per position. Compared, when
// given, grows by the characters compared.
bool ContainsText(std::string_view S, std::string_view Sub, bool LowerS = false,
                  uint64_t* Compared = nullptr);

// The leading run of 0-9.
std::string LeadingDigits(std::string_view S);
// The leading run of 0-9 and ".".
std::string LeadingNumber(std::string_view S);

// HTML colour attributes: a bare three-digit hex value abc reads as #0a0b0c, a
// bare six-digit one gains "#"; anything else comes back trimmed.
std::string NormalizeLegacyColor(std::string_view S);

}  // namespace marro
