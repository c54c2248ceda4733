// CSS tokenizer: turns style-sheet text into a flat list of tokens after the
// tokenization rules of CSS Syntax Level 3, with three differences of our
// own: punctuation is a plain delimiter token identified by its code point,
// numbers are computed by a bounded algorithm and kept as floats (never above
// 1e30 in magnitude), and every token keeps the exact source text it came
// from. Blocks and functions built by the parser (css_parser.h) are tokens of
// the same class, so serialisation lives here too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"

namespace marro {

// Token kinds. Every kind of 0 or more other than ctkWhitespace is a
// delimiter whose kind is its code point ('(' is 40, ':' 58, ...); the kinds
// below -99 are made only by the parser and own a child list.
inline constexpr int32_t ctkEndOfInput = -1;  // never stored in a list
inline constexpr int32_t ctkCdc = -8;         // -->
inline constexpr int32_t ctkCdo = -9;         // <!--
inline constexpr int32_t ctkDimension = -10;  // Value: the unit
inline constexpr int32_t ctkPercentage = -11;
inline constexpr int32_t ctkNumber = -12;
inline constexpr int32_t ctkBadUrl = -13;
inline constexpr int32_t ctkUrl = -14;  // Value: the url, escapes resolved
inline constexpr int32_t ctkBadString = -15;
inline constexpr int32_t ctkString = -16;         // Value: contents without quotes
inline constexpr int32_t ctkHash = -17;           // Value: name after '#'
inline constexpr int32_t ctkAtKeyword = -18;      // Value: name after '@'
inline constexpr int32_t ctkFunctionToken = -19;  // "name(" as one token
inline constexpr int32_t ctkIdent = -20;
inline constexpr int32_t ctkWhitespace = 32;
inline constexpr int32_t ctkFunction = -100;      // function with its arguments
inline constexpr int32_t ctkParenBlock = -140;    // ( ... )
inline constexpr int32_t ctkBracketBlock = -191;  // [ ... ]
inline constexpr int32_t ctkBraceBlock = -223;    // { ... }

// The block kind for an opening character: minus its code point minus 100.
constexpr int32_t CssBlockKind(uint32_t Opener) {
  return -static_cast<int32_t>(Opener) - 100;
}

class TMarroCssToken;
// Owning token list, in source order.
using TMarroCssTokenList = std::vector<std::unique_ptr<TMarroCssToken>>;
// Non-owning list of tokens that live in some owning list.
using TMarroCssTokenRefs = std::vector<const TMarroCssToken*>;

class TMarroCssToken {
 public:
  explicit TMarroCssToken(int32_t AKind) : Kind(AKind) {}
  virtual ~TMarroCssToken() = default;

  static std::unique_ptr<TMarroCssToken> Create(int32_t Kind);
  static std::unique_ptr<TMarroCssToken> CreateNumber(int32_t Kind, float Number, bool IsReal,
                                                      std::string Value = {});
  static std::unique_ptr<TMarroCssToken> CreateText(int32_t Kind, std::string Value);

  bool IsBlock() const { return Kind < -99; }

  // For an ident, Value lower-cased in ASCII, except that a custom-property
  // style name (two or more characters beginning with "--") keeps its case;
  // empty for every other kind.
  std::string IdentLower() const;

  // A function as name(args), a block as its brackets around its children,
  // any other token as its Raw text. Spaced puts one blank between tokens.
  std::string ToText(bool Spaced) const;
  void AppendText(std::string& Out, bool Spaced) const;

  int32_t Kind;
  std::string Value;
  float Number = 0;
  // The numeric text had a fraction or an exponent ("number" rather than
  // "integer" in the standard's terms).
  bool IsReal = false;
  // For a hash: its name would start an identifier (usable as an id selector).
  bool IsIdHash = false;
  // The exact preprocessed source slice the token came from (comments before
  // it excluded); empty for tokens the parser made.
  std::string Raw;
  // The contents of a block or the arguments of a function (without the
  // brackets); always empty for other kinds.
  TMarroCssTokenList Children;
};

// One token as positions in the tokenizer's text: no allocation and no
// copy. Value is a slice of the text too, unless escapes or malformed UTF-8
// changed it; then it lies in the tokenizer's value store (ValueStored).
struct TMarroCssTokenView {
  int32_t Kind = ctkEndOfInput;
  float Number = 0;
  uint32_t RawStart = 0;
  uint32_t RawLength = 0;
  uint32_t ValueStart = 0;
  uint32_t ValueLength = 0;
  bool IsReal = false;
  bool IsIdHash = false;
  bool ValueStored = false;
};

// The byte tables of the tokenizer's scans; in this header so that the
// common tokens' short path (NextView) can be inlined where tokens are read.
namespace css_tokenizer_detail {

// Character classes of bytes, by table.
enum : uint8_t {
  ccNameByte = 1,       // ASCII letter, digit, underscore, hyphen
  ccDigit = 2,          // 0-9
  ccHex = 4,            // 0-9, a-f, A-F
  ccSpace = 8,          // tab, line feed, space
  ccStringStop = 16,    // what ends a plain run inside a string
  ccUrlStop = 32,       // what ends a plain run inside a url
  ccNonPrintable = 64,  // code points that make a url token bad
  ccNameStart = 128     // ASCII letter, underscore
};

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> classes{};
  for (int b = 0; b < 256; ++b) {
    uint8_t c = 0;
    if (base::IsAsciiAlphaNumeric(b) || b == '_' || b == '-') c |= ccNameByte;
    if (base::IsAsciiAlpha(b) || b == '_') c |= ccNameStart;
    if (base::IsAsciiDigit(b)) c |= ccDigit;
    if (base::IsAsciiHexDigit(b)) c |= ccHex;
    if (b == ' ' || b == '\t' || b == '\n') c |= ccSpace;
    if ((b >= 0x01 && b <= 0x08) || b == 0x0B || (b >= 0x0E && b <= 0x1F) || b == 0x7F)
      c |= ccNonPrintable;
    if (b < 0x20 || b >= 0x80 || b == '"' || b == '\'' || b == '\\') c |= ccStringStop;
    if (b <= 0x20 || b >= 0x7F || b == '"' || b == '\'' || b == '\\' || b == '(' || b == ')')
      c |= ccUrlStop;
    classes[static_cast<size_t>(b)] = c;
  }
  return classes;
}
inline constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

// Exact (up to 1e22) or correctly rounded powers of ten, as the exponent
// range of the number scan needs them.
inline constexpr double kPowersOfTen[61] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29, 1e30, 1e31,
    1e32, 1e33, 1e34, 1e35, 1e36, 1e37, 1e38, 1e39, 1e40, 1e41, 1e42, 1e43, 1e44, 1e45, 1e46, 1e47,
    1e48, 1e49, 1e50, 1e51, 1e52, 1e53, 1e54, 1e55, 1e56, 1e57, 1e58, 1e59, 1e60};

// What the first byte of a token says about it, for the common tokens
// NextView reads without the full state machine.
enum : uint8_t {
  fbOther = 0,       // anything that needs a closer look
  fbDelimiter = 1,   // always a one-byte delimiter token
  fbSpace = 2,       // a whitespace run
  fbNameStart = 3,   // an ASCII letter or underscore: an ident or a function
  fbStructural = 4,  // a one-byte delimiter that opens or closes a block or ends a statement
  fbDigit = 5,       // a number
  fbHash = 6,        // '#': a hash token or a delimiter
  fbDot = 7,         // '.': a number or a delimiter
  fbHyphen = 8,      // '-': a number, an ident, CDC or a delimiter
  fbQuote = 9,       // a string
  fbSlash = 10       // '/': a comment or a delimiter
};

constexpr std::array<uint8_t, 256> MakeFirstBytes() {
  std::array<uint8_t, 256> firstBytes{};
  for (int b = 1; b < 0x80; ++b) {
    uint8_t kind = fbDelimiter;
    if (b == ' ' || b == '\t' || b == '\n') {
      kind = fbSpace;
    } else if (base::IsAsciiAlpha(b) || b == '_') {
      kind = fbNameStart;
    } else if (b == '(' || b == ')' || b == '[' || b == ']' || b == '{' || b == '}' || b == ';') {
      kind = fbStructural;
    } else if (base::IsAsciiDigit(b)) {
      kind = fbDigit;
    } else if (b == '#') {
      kind = fbHash;
    } else if (b == '.') {
      kind = fbDot;
    } else if (b == '-') {
      kind = fbHyphen;
    } else if (b == '"' || b == '\'') {
      kind = fbQuote;
    } else if (b == '/') {
      kind = fbSlash;
    } else if (b == '+' || b == '<' || b == '@' || b == '\\') {
      kind = fbOther;
    }
    firstBytes[static_cast<size_t>(b)] = kind;
  }
  return firstBytes;
}
inline constexpr std::array<uint8_t, 256> kFirstBytes = MakeFirstBytes();

}  // namespace css_tokenizer_detail

class TMarroCssTokenizer {
 public:
  // The tokenizer reads a copy of Text, preprocessed (zero bytes, form
  // feeds, carriage returns) and followed by three zero bytes. Positions
  // are 32-bit: a text of 1 GiB or more is read up to that length.
  explicit TMarroCssTokenizer(std::string_view Text);
  // Over a text already preprocessed, with a zero byte after its end
  // (TokenizeCssViews keeps its buffer from one text to the next; a
  // std::string that needs no preprocessing is read where it lies); the
  // text must outlive the tokenizer. The scanner looks past a byte only
  // when that byte is not zero, so the one zero byte after the end is as
  // far as it ever reads.
  enum TPrepared { Prepared };
  TMarroCssTokenizer(std::string_view PreparedText, TPrepared);
  TMarroCssTokenizer(const TMarroCssTokenizer&) = delete;
  TMarroCssTokenizer& operator=(const TMarroCssTokenizer&) = delete;

  // The next token; at the end of input a token of kind ctkEndOfInput.
  std::unique_ptr<TMarroCssToken> NextToken();
  // Every token up to the end of input (the end token itself not included).
  TMarroCssTokenList ReadAllTokens();

  // The next token as a view; false at the end of input. Escaped values
  // collect in the value store, which grows until ClearValues.
  bool NextView(TMarroCssTokenView& Token);
  void ClearValues() { values_->clear(); }
  // Escaped values go to Store from now on instead of the tokenizer's own
  // store; Store must outlive the tokenizer.
  void UseValueStore(std::string& Store) { values_ = &Store; }
  // The preprocessed text and the slices of a view.
  std::string_view Input() const { return input_; }
  std::string_view Raw(const TMarroCssTokenView& Token) const {
    return input_.substr(Token.RawStart, Token.RawLength);
  }
  std::string_view Value(const TMarroCssTokenView& Token) const {
    return (Token.ValueStored ? std::string_view(*values_) : input_)
        .substr(Token.ValueStart, Token.ValueLength);
  }

  // For a reader that takes many tokens in a row and keeps the position in
  // a local meanwhile (TMarroCssViewReader::NextRule, TokenizeCssViews):
  // ReadCommonView is the short path of NextView. It reads the token at Pos
  // in Data (Input().data()) when it is one of the common ones (a
  // whitespace run, a plain ASCII ident, function name, hash or string, a
  // plain number with its unit, a one-byte delimiter), advances Pos past it and
  // says whether the token may open, close or end something; for any other
  // it reads nothing and returns cvNone. NextViewFrom reads any token at
  // Pos by the full scan, which gives the same views as the short path, and
  // advances Pos; MoveTo hands the position back to the tokenizer. Pos is
  // always one the tokenizer gave (Position, or either reader's).
  enum TCommonView : uint8_t {
    cvPlain,       // any other token of the short path
    cvStructural,  // '(', ')', '[', ']', '{', '}', ';' or a function token
    cvNone
  };
  static TCommonView ReadCommonView(const char* Data, size_t& Pos, TMarroCssTokenView& Token);
  bool NextViewFrom(size_t& Pos, TMarroCssTokenView& Token) {
    position_ = Pos;
    const bool Read = NextViewSlow(Token);
    Pos = position_;
    return Read;
  }
  void MoveTo(size_t Pos) { position_ = Pos; }

  // Length of the preprocessed text.
  size_t Length() const { return input_.size(); }
  // 0-based byte offset of the next unread byte.
  size_t Position() const { return position_; }
  // The last code point the full scan read (the short path of the common
  // tokens leaves it); 0 once the end was reached.
  uint32_t Current() const { return current_; }

 private:
  // The pieces of ReadCommonView.
  static void SetView(TMarroCssTokenView& Token, int32_t Kind, size_t Start, size_t RawLength,
                      size_t ValueStart, size_t ValueLength);
  static TCommonView ReadNameView(const char* Data, size_t Start, size_t NameEnd, size_t& Pos,
                                  TMarroCssTokenView& Token);
  // Pos may be the end, where the zero byte is.
  uint8_t ByteAt(size_t pos) const { return static_cast<uint8_t>(input_.data()[pos]); }
  bool NextViewSlow(TMarroCssTokenView& Token);
  bool NextViewAfterComments(TMarroCssTokenView& Token);
  // The token at Start, the current position.
  bool NextViewAt(TMarroCssTokenView& Token, size_t Start);
  uint32_t NextCodePoint();
  void Reconsume();
  // Whether the code points from Pos would start an identifier / a number
  // (StartsIdentifier / StartsNumber of the next three), decided on bytes:
  // the code points the tests compare with are ASCII, and a byte from 0x80
  // always begins a code point from U+0080 (malformed input gives U+FFFD).
  bool StartsIdentifierAt(size_t Pos) const;
  bool StartsNumberAt(size_t Pos) const;

  void SkipComments();
  void SkipWhitespaceBytes();
  uint32_t ConsumeEscape();
  // The name at Position into Token's value.
  void ConsumeName(TMarroCssTokenView& Token);
  void ConsumeString(uint32_t Ending, TMarroCssTokenView& Token);
  void ConsumeNumeric(TMarroCssTokenView& Token);
  void ConsumeIdentLike(TMarroCssTokenView& Token);
  void ConsumeUrl(TMarroCssTokenView& Token);
  void ConsumeBadUrlRemnants();
  double ScanNumber(bool& IsReal);
  // An integer of at most nine digits (optionally signed) with neither
  // fraction nor exponent, the most common number, into Value exactly as
  // ScanNumber would compute it; false, having read nothing, for any other.
  bool ScanShortInteger(float& Value);
  // Whether B, the byte at Pos right after a number's digits, starts its
  // fraction or its exponent.
  bool FractionOrExponentAt(size_t Pos, uint8_t B) const;
  // Moves a value that began as a slice of the input at InputStart into the
  // value store, so that what escapes change can be appended to it.
  void StartStoredValue(TMarroCssTokenView& Token, size_t InputStart);
  void AppendStored(TMarroCssTokenView& Token, uint32_t CodePoint);
  void MakeToken(const TMarroCssTokenView& View, TMarroCssToken& Token) const;

  std::string storage_;     // the preprocessed copy and three zero bytes
  std::string_view input_;  // the preprocessed text
  std::string ownValues_;
  std::string* values_ = &ownValues_;  // values that escapes changed
  size_t position_ = 0;
  size_t lastStart_ = 0;  // where the last code point read began
  uint32_t current_ = 0;
};

// CSS Syntax Level 3, "Consume a token".
// Delimiters, whitespace runs, plain ASCII idents, function names, hashes
// and strings, and plain numbers with their units, most of the tokens of a
// style sheet, are read here; everything else by the full scan. Always inlined: a call would
// cost as much as reading most of these tokens.
[[gnu::always_inline]] inline void TMarroCssTokenizer::SetView(TMarroCssTokenView& token,
                                                               int32_t kind, size_t start,
                                                               size_t rawLength, size_t valueStart,
                                                               size_t valueLength) {
  // Field by field, so that each is one plain store.
  token.Kind = kind;
  token.Number = 0;
  token.RawStart = static_cast<uint32_t>(start);
  token.RawLength = static_cast<uint32_t>(rawLength);
  token.ValueStart = static_cast<uint32_t>(valueStart);
  token.ValueLength = static_cast<uint32_t>(valueLength);
  token.IsReal = false;
  token.IsIdHash = false;
  token.ValueStored = false;
}

// CSS Syntax Level 3, "Consume an ident-like token", for a plain ASCII name
// from Start (known to start an identifier; its bytes before NameEnd are
// name bytes) that ends in neither an escape nor a non-ASCII byte.
[[gnu::always_inline]] inline TMarroCssTokenizer::TCommonView TMarroCssTokenizer::ReadNameView(
    const char* data, size_t start, size_t nameEnd, size_t& pos, TMarroCssTokenView& token) {
  using namespace css_tokenizer_detail;
  // Two bytes a step; the second is read only after a name byte, so never
  // past the zero byte at the end.
  const auto isNameByte = [data](size_t at) {
    return (kClasses[static_cast<uint8_t>(data[at])] & ccNameByte) != 0;
  };
  while (isNameByte(nameEnd)) {
    if (!isNameByte(nameEnd + 1)) {
      ++nameEnd;
      break;
    }
    nameEnd += 2;
  }
  const auto stop = static_cast<uint8_t>(data[nameEnd]);
  if (stop == '(') {
    // url( reads its contents as a url unless they are quoted.
    if (nameEnd - start == 3 && base::SameTextAscii(std::string_view(data + start, 3), "url"))
      return cvNone;
    SetView(token, ctkFunctionToken, start, nameEnd + 1 - start, start, nameEnd - start);
    pos = nameEnd + 1;
    return cvStructural;
  }
  if (stop == '\\' || stop >= 0x80) return cvNone;
  SetView(token, ctkIdent, start, nameEnd - start, start, nameEnd - start);
  pos = nameEnd;
  return cvPlain;
}

// CSS Syntax Level 3, "Consume a token".
// Delimiters, whitespace runs, plain ASCII idents, function names, hashes
// and strings, and plain numbers with their units, most of the tokens of a
// style sheet, are read here; everything else by the full scan. Always
// inlined: a call would cost as much as reading most of these tokens.
[[gnu::always_inline]] inline TMarroCssTokenizer::TCommonView TMarroCssTokenizer::ReadCommonView(
    const char* data, size_t& pos, TMarroCssTokenView& token) {
  using namespace css_tokenizer_detail;
  const auto byteAt = [data](size_t at) { return static_cast<uint8_t>(data[at]); };
  const size_t start = pos;
  const uint8_t c = byteAt(start);
  size_t end = start + 1;
  // The cases that find a number leave the switch with where its digits
  // begin; all others return.
  size_t digits = start;
  bool negative = false;
  switch (kFirstBytes[c]) {
    case fbSpace:
      while (kClasses[byteAt(end)] & ccSpace) ++end;
      SetView(token, ctkWhitespace, start, end - start, 0, 0);
      pos = end;
      return cvPlain;
    case fbNameStart:
      return ReadNameView(data, start, end, pos, token);
    case fbDigit:
      break;
    case fbHash: {
      // A hash of plain ASCII name bytes; '#' before anything else, an
      // escape or a non-ASCII byte included, takes the full scan.
      const uint8_t first = byteAt(end);
      if (!(kClasses[first] & ccNameByte)) return cvNone;
      size_t nameEnd = end + 1;
      while (kClasses[byteAt(nameEnd)] & ccNameByte) ++nameEnd;
      const uint8_t stop = byteAt(nameEnd);
      if (stop == '\\' || stop >= 0x80) return cvNone;
      SetView(token, ctkHash, start, nameEnd - start, end, nameEnd - end);
      // Whether the name would start an identifier: the byte after a
      // leading hyphen is a name byte here, as the name goes on past it.
      const uint8_t second = byteAt(end + 1);
      token.IsIdHash = (kClasses[first] & ccNameStart) ||
                       (first == '-' && ((kClasses[second] & ccNameStart) || second == '-'));
      pos = nameEnd;
      return cvPlain;
    }
    case fbDot:
      if (kClasses[byteAt(end)] & ccDigit) break;
      SetView(token, '.', start, 1, 0, 0);
      pos = end;
      return cvPlain;
    case fbHyphen: {
      const uint8_t next = byteAt(end);
      if ((kClasses[next] & ccDigit) || (next == '.' && (kClasses[byteAt(end + 1)] & ccDigit))) {
        digits = end;
        negative = true;
        break;
      }
      if (kClasses[next] & ccNameStart) return ReadNameView(data, start, end, pos, token);
      // "--" starts an ident unless it is CDC; an escape or a non-ASCII
      // byte after the hyphen may start one.
      if (next == '-')
        return byteAt(end + 1) == '>' ? cvNone : ReadNameView(data, start, end, pos, token);
      if (next == '\\' || next >= 0x80) return cvNone;
      SetView(token, '-', start, 1, 0, 0);
      pos = end;
      return cvPlain;
    }
    case fbQuote: {
      // CSS Syntax Level 3, "Consume a string token", for a string of
      // plain ASCII without escapes or line breaks.
      uint8_t b;
      while (true) {
        while (!(kClasses[b = byteAt(end)] & ccStringStop)) ++end;
        if (b == c) break;
        if (b != '"' && b != '\'') return cvNone;
        ++end;  // the other quote
      }
      SetView(token, ctkString, start, end + 1 - start, start + 1, end - start - 1);
      pos = end + 1;
      return cvPlain;
    }
    case fbSlash:
      if (byteAt(end) == '*') return cvNone;
      SetView(token, '/', start, 1, 0, 0);
      pos = end;
      return cvPlain;
    case fbDelimiter:
      SetView(token, c, start, 1, 0, 0);
      pos = end;
      return cvPlain;
    case fbStructural:
      SetView(token, c, start, 1, 0, 0);
      pos = end;
      return cvStructural;
    case fbOther:
      return cvNone;
    default:
      // The table holds nothing else; saying so spares the jump table its
      // range test.
      __builtin_unreachable();
  }

  // CSS Syntax Level 3, "Consume a numeric token", for the common kind: at
  // most nine digits in all, an optional fraction and no exponent, then a
  // plain ASCII unit, '%' or nothing ("0", "16px", "-50%", "1.5em", ".25").
  // More digits, an exponent, or what may start a unit only after a
  // look-ahead (a hyphen, an escape, a non-ASCII byte) takes the full scan,
  // which gives the same results for these.
  size_t at = digits;
  uint32_t significand = 0;
  uint8_t b;
  while (kClasses[b = byteAt(at)] & ccDigit) {
    significand = significand * 10 + (b - '0');
    ++at;
  }
  size_t fractionDigits = 0;
  if (b == '.' && (kClasses[byteAt(at + 1)] & ccDigit)) {
    const size_t fraction = ++at;
    while (kClasses[b = byteAt(at)] & ccDigit) {
      significand = significand * 10 + (b - '0');
      ++at;
    }
    fractionDigits = at - fraction;
  }
  // The digits counted include the leading zeros, which the value ignores:
  // any nine fit in 32 bits.
  if (at - digits - (fractionDigits != 0) > 9) return cvNone;
  const size_t numberEnd = at;
  if (kClasses[b] & ccNameStart) {
    if (b == 'e' || b == 'E') {
      const uint8_t next = byteAt(at + 1);
      if ((kClasses[next] & ccDigit) ||
          ((next == '+' || next == '-') && (kClasses[byteAt(at + 2)] & ccDigit)))
        return cvNone;
    }
    ++at;
    while (kClasses[byteAt(at)] & ccNameByte) ++at;
    const uint8_t stop = byteAt(at);
    if (stop == '\\' || stop >= 0x80) return cvNone;
    SetView(token, ctkDimension, start, at - start, numberEnd, at - numberEnd);
    token.IsReal = fractionDigits != 0;
  } else if (b == '%') {
    ++at;
    SetView(token, ctkPercentage, start, at - start, 0, 0);
  } else if (b == '-' || b == '\\' || b >= 0x80) {
    return cvNone;
  } else {
    SetView(token, ctkNumber, start, at - start, 0, 0);
    token.IsReal = fractionDigits != 0;
  }
  // As the full scan computes it: the significand exact in a double, one
  // correctly rounded division by an exact power of ten, then rounded to a
  // float; a zero is +0 whatever its sign.
  if (significand != 0) {
    const double value = static_cast<double>(significand) / kPowersOfTen[fractionDigits];
    token.Number = static_cast<float>(negative ? -value : value);
  }
  pos = at;
  return cvPlain;
}

inline bool TMarroCssTokenizer::NextView(TMarroCssTokenView& token) {
  size_t pos = position_;
  if (ReadCommonView(input_.data(), pos, token) == cvNone) return NextViewSlow(token);
  position_ = pos;
  return true;
}

// The tokens of a text as views, with what they refer to: the preprocessed
// copy of the text and the values escapes changed.
class TMarroCssTokenViews {
 public:
  std::string_view Input() const {
    return std::string_view(InPlace ? InPlace : Storage.data(), Length);
  }
  std::string_view Raw(const TMarroCssTokenView& Token) const {
    return Input().substr(Token.RawStart, Token.RawLength);
  }
  std::string_view Value(const TMarroCssTokenView& Token) const {
    return (Token.ValueStored ? std::string_view(Values) : Input())
        .substr(Token.ValueStart, Token.ValueLength);
  }

  std::vector<TMarroCssTokenView> Tokens;
  std::string Storage;  // the preprocessed text and three zero bytes
  // The caller's text when it is read where it lies (CssTextReadableInPlace)
  // instead of from Storage; null otherwise.
  const char* InPlace = nullptr;
  size_t Length = 0;  // of the preprocessed text
  std::string Values;
};

// Out := Text preprocessed (PreprocessCss) and followed by three zero bytes,
// as TMarroCssTokenizer reads it when made Prepared; a text of 1 GiB or more
// is cut there. Returns the preprocessed text's length.
size_t PrepareCssInput(std::string_view Text, std::string& Out);

// Whether Text, followed by a zero byte (as a std::string's data() is), can
// be tokenized where it lies instead of from a prepared copy: preprocessing
// would change nothing (no zero byte, form feed or carriage return) and it
// is short of the length limit.
bool CssTextReadableInPlace(std::string_view Text);

// Tokenizes Text into Views (cleared first; its buffers are reused).
void TokenizeCssViews(std::string_view Text, TMarroCssTokenViews& Views);

// Zero bytes become U+FFFD, form feeds and carriage returns (CR LF as one)
// line feeds. Returns false, leaving Out untouched, when nothing would change.
bool PreprocessCss(std::string_view Text, std::string& Out);

// All tokens of Text; an empty text or one of comments only gives an empty list.
TMarroCssTokenList TokenizeCss(std::string_view Text);

// Serialises Count tokens from Start (a negative Count: up to the end; the
// range is clipped to the list). Without Spaced this reproduces the source
// text minus comments; with Spaced each token is followed by a blank, and the
// final blank is dropped.
std::string CssTokensToText(const TMarroCssTokenList& List, ptrdiff_t Start = 0,
                            ptrdiff_t Count = -1, bool Spaced = false);
std::string CssTokensToText(const TMarroCssTokenRefs& List, ptrdiff_t Start = 0,
                            ptrdiff_t Count = -1, bool Spaced = false);

// ')' for '(', ']' for '[', '}' for '{'; any other character unchanged.
constexpr uint32_t ClosingBracket(uint32_t Ch) {
  return Ch == '(' ? ')' : Ch == '[' ? ']' : Ch == '{' ? '}' : Ch;
}

// A-Z, a-z, underscore, or any code point from U+0080.
constexpr bool IsCssNameStart(uint32_t C) {
  return base::IsAsciiAlpha(C) || C == '_' || C >= 0x80;
}
// A name-start code point, a digit or a hyphen.
constexpr bool IsCssNameChar(uint32_t C) {
  return IsCssNameStart(C) || base::IsAsciiDigit(C) || C == '-';
}

// Whether three code points would start an identifier / a number.
bool StartsIdentifier(uint32_t C1, uint32_t C2, uint32_t C3);
bool StartsNumber(uint32_t C1, uint32_t C2, uint32_t C3);

}  // namespace marro
