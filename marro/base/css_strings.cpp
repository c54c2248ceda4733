#include "marro/base/css_strings.h"

#include <vector>

#include "base/ascii.h"

namespace marro {
namespace {

bool AllHex(std::string_view S) {
  for (char c : S)
    if (!base::IsAsciiHexDigit(c)) return false;
  return true;
}

// Index just past the protected run that starts with the quote character at
// `open`; S.size() when the run is not closed.
size_t SkipProtectedRun(std::string_view S, size_t open) {
  const char opener = S[open];
  char closer = opener;
  if (opener == '(')
    closer = ')';
  else if (opener == '[')
    closer = ']';
  else if (opener == '{')
    closer = '}';

  if (closer == opener) {
    size_t end = S.find(closer, open + 1);
    return end == std::string_view::npos ? S.size() : end + 1;
  }
  int depth = 1;
  for (size_t i = open + 1; i < S.size(); ++i) {
    if (S[i] == opener) {
      ++depth;
    } else if (S[i] == closer && --depth == 0) {
      return i + 1;
    }
  }
  return S.size();
}

}  // namespace

std::string TrimChars(std::string_view S, std::string_view Chars) {
  size_t first = S.find_first_not_of(Chars);
  if (first == std::string_view::npos) return {};
  size_t last = S.find_last_not_of(Chars);
  return std::string(S.substr(first, last - first + 1));
}

std::string& LowerCaseAsciiInPlace(std::string& S) {
  for (char& c : S) c = base::ToAsciiLower(c);
  return S;
}

bool EqualsLowerAscii(std::string_view S, std::string_view Lower) {
  if (S.size() != Lower.size()) return false;
  for (size_t i = 0; i < S.size(); ++i)
    if (base::ToAsciiLower(S[i]) != Lower[i]) return false;
  return true;
}

bool MatchesAt(std::string_view S, std::ptrdiff_t Pos, std::string_view Sub) {
  const auto size = static_cast<std::ptrdiff_t>(S.size());
  if (Pos < 0) Pos += size;
  if (Pos < 0 || Pos > size) return false;
  if (static_cast<std::ptrdiff_t>(Sub.size()) > size - Pos) return false;
  return S.compare(static_cast<size_t>(Pos), Sub.size(), Sub) == 0;
}

int32_t ValueIndex(std::string_view Value, std::string_view List, int32_t Default, char Delimiter) {
  if (Value.empty() || List.empty()) return Default;
  int32_t index = 0;
  size_t start = 0;
  while (true) {
    size_t end = List.find(Delimiter, start);
    std::string_view item =
        List.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (item == Value) return index;
    if (end == std::string_view::npos) return Default;
    start = end + 1;
    ++index;
  }
}

bool ValueInList(std::string_view Value, std::string_view List, char Delimiter) {
  return ValueIndex(Value, List, -1, Delimiter) >= 0;
}

namespace {

// Calls Piece for each non-empty piece of S, cut as SplitString describes,
// until it returns false; false when it did. Each character is classed
// through a table: a long text is read once, not once per delimiter.
template <class F>
bool ForEachPiece(std::string_view S, std::string_view Delimiters, std::string_view KeptDelimiters,
                  std::string_view Quotes, F&& Piece) {
  enum : uint8_t { kPlain, kDelimiter, kKept, kQuote };
  uint8_t Class[256] = {};
  // A quote character is a quote first, then a delimiter, then a kept one.
  for (char c : KeptDelimiters) Class[uint8_t(c)] = kKept;
  for (char c : Delimiters) Class[uint8_t(c)] = kDelimiter;
  for (char c : Quotes) Class[uint8_t(c)] = kQuote;
  const auto Add = [&Piece](std::string_view P) { return P.empty() || Piece(P); };
  size_t piece_start = 0;
  size_t i = 0;
  while (i < S.size()) {
    switch (Class[uint8_t(S[i])]) {
      case kQuote:
        i = SkipProtectedRun(S, i);
        break;
      case kDelimiter:
        if (!Add(S.substr(piece_start, i - piece_start))) return false;
        piece_start = ++i;
        break;
      case kKept:
        if (!Add(S.substr(piece_start, i - piece_start)) || !Add(S.substr(i, 1))) return false;
        piece_start = ++i;
        break;
      default:
        ++i;
        break;
    }
  }
  return Add(S.substr(piece_start));
}

}  // namespace

void SplitString(std::string_view S, std::vector<std::string>& List, std::string_view Delimiters,
                 std::string_view KeptDelimiters, std::string_view Quotes) {
  if (S.empty() || (Delimiters.empty() && KeptDelimiters.empty())) return;
  ForEachPiece(S, Delimiters, KeptDelimiters, Quotes, [&List](std::string_view Piece) {
    List.emplace_back(Piece);
    return true;
  });
}

bool HasSplitPiece(std::string_view S, std::string_view Piece, std::string_view Delimiters,
                   std::string_view Quotes, bool LowerS) {
  if (S.empty() || Piece.empty() || Delimiters.empty()) return false;
  return !ForEachPiece(S, Delimiters, {}, Quotes, [&](std::string_view Candidate) {
    return !(LowerS ? EqualsLowerAscii(Candidate, Piece) : Candidate == Piece);
  });
}

bool ContainsText(std::string_view S, std::string_view Sub, bool LowerS, uint64_t* Compared) {
  if (Sub.empty()) return true;
  if (Sub.size() > S.size()) return false;
  // Knuth-Morris-Pratt: Border[K] is the length of the longest proper border
  // of Sub's first K + 1 characters. After a mismatch the search goes on from
  // the longest prefix of Sub that still lines up, so no character of S is
  // read twice and each step back is paid for by a step forward.
  uint64_t Count = 0;
  std::vector<uint32_t> Border(Sub.size(), 0);
  for (size_t K = 1, Length = 0; K < Sub.size(); ++K) {
    for (; Length > 0 && Sub[K] != Sub[Length]; ++Count) Length = Border[Length - 1];
    ++Count;
    if (Sub[K] == Sub[Length]) ++Length;
    Border[K] = static_cast<uint32_t>(Length);
  }
  bool Found = false;
  for (size_t I = 0, Matched = 0; I < S.size(); ++I) {
    const char C = LowerS ? LowerAscii(S[I]) : S[I];
    for (; Matched > 0 && C != Sub[Matched]; ++Count) Matched = Border[Matched - 1];
    ++Count;
    if (C == Sub[Matched] && ++Matched == Sub.size()) {
      Found = true;
      break;
    }
  }
  if (Compared) *Compared += Count;
  return Found;
}

std::string LeadingDigits(std::string_view S) {
  size_t n = 0;
  while (n < S.size() && base::IsAsciiDigit(S[n])) ++n;
  return std::string(S.substr(0, n));
}

std::string LeadingNumber(std::string_view S) {
  size_t n = 0;
  while (n < S.size() && (base::IsAsciiDigit(S[n]) || S[n] == '.')) ++n;
  return std::string(S.substr(0, n));
}

std::string NormalizeLegacyColor(std::string_view S) {
  std::string trimmed = TrimChars(S, kCssWhitespace);
  if (trimmed.size() == 3 && AllHex(trimmed)) {
    return std::string{'#', '0', trimmed[0], '0', trimmed[1], '0', trimmed[2]};
  }
  if (trimmed.size() == 6 && AllHex(trimmed)) return "#" + trimmed;
  return trimmed;
}

}  // namespace marro
