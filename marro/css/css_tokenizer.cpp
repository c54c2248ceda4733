#include "marro/css/css_tokenizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "base/ascii.h"

#include "marro/base/utf8.h"

namespace marro {

using namespace css_tokenizer_detail;

namespace {

inline bool HasClass(uint32_t c, uint8_t classBits) {
  return c < 256 && (kClasses[c] & classBits) != 0;
}

// Whether the code point c just decoded from input[start, end) reproduces those
// bytes: only U+FFFD itself may also stand for malformed input.
inline bool IsVerbatim(std::string_view input, size_t start, size_t end, uint32_t c) {
  if (c != kReplacementChar) return true;
  return end - start == 3 && input.compare(start, 3, "\xEF\xBF\xBD") == 0;
}

// The value of a CSS number from its significand digits and exponents; see
// ScanNumber. Large and tiny results are clamped so that a float holds them.
double CssNumberValue(double Sign, double Significand, int32_t DecimalExponent,
                      int32_t ExponentSign, int32_t ExponentDigits) {
  if (Significand == 0) return 0;
  const int32_t Total = DecimalExponent + ExponentSign * ExponentDigits;
  if (Total > 30) return Sign * 1e30;
  if (Total < -60) return 0;
  // Dividing by an exact power of ten rounds better than multiplying by an
  // inexact negative one.
  const double Value =
      Total >= 0 ? Significand * kPowersOfTen[Total] : Significand / kPowersOfTen[-Total];
  return Sign * std::min(Value, 1e30);
}

template <typename List>
std::string TokensToText(const List& Tokens, ptrdiff_t Start, ptrdiff_t Count, bool Spaced) {
  const auto Size = static_cast<ptrdiff_t>(Tokens.size());
  Start = std::clamp<ptrdiff_t>(Start, 0, Size);
  const ptrdiff_t End = Count < 0 ? Size : std::min(Size, Start + Count);
  std::string Out;
  for (ptrdiff_t I = Start; I < End; ++I) {
    Tokens[static_cast<size_t>(I)]->AppendText(Out, Spaced);
    if (Spaced) Out.push_back(' ');
  }
  if (Spaced && !Out.empty()) Out.pop_back();
  return Out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tokens

std::unique_ptr<TMarroCssToken> TMarroCssToken::Create(int32_t Kind) {
  return std::make_unique<TMarroCssToken>(Kind);
}

std::unique_ptr<TMarroCssToken> TMarroCssToken::CreateNumber(int32_t Kind, float Number,
                                                             bool IsReal, std::string Value) {
  auto Token = std::make_unique<TMarroCssToken>(Kind);
  Token->Number = Number;
  Token->IsReal = IsReal;
  Token->Value = std::move(Value);
  return Token;
}

std::unique_ptr<TMarroCssToken> TMarroCssToken::CreateText(int32_t Kind, std::string Value) {
  auto Token = std::make_unique<TMarroCssToken>(Kind);
  Token->Value = std::move(Value);
  return Token;
}

std::string TMarroCssToken::IdentLower() const {
  if (Kind != ctkIdent) return {};
  if (Value.size() >= 2 && Value[0] == '-' && Value[1] == '-') return Value;
  return base::ToAsciiLower(std::string_view(Value));
}

void TMarroCssToken::AppendText(std::string& Out, bool Spaced) const {
  if (!IsBlock()) {
    Out += Raw;
    return;
  }
  uint32_t Opener = '(';
  if (Kind == ctkFunction) {
    Out += Value;
  } else {
    Opener = static_cast<uint32_t>(-Kind - 100);
  }
  Out.push_back(static_cast<char>(Opener));
  const size_t ChildrenStart = Out.size();
  for (const auto& Child : Children) {
    Child->AppendText(Out, Spaced);
    if (Spaced) Out.push_back(' ');
  }
  if (Spaced && Out.size() > ChildrenStart) Out.pop_back();
  Out.push_back(static_cast<char>(ClosingBracket(Opener)));
}

std::string TMarroCssToken::ToText(bool Spaced) const {
  std::string Out;
  AppendText(Out, Spaced);
  return Out;
}

std::string CssTokensToText(const TMarroCssTokenList& List, ptrdiff_t Start, ptrdiff_t Count,
                            bool Spaced) {
  return TokensToText(List, Start, Count, Spaced);
}

std::string CssTokensToText(const TMarroCssTokenRefs& List, ptrdiff_t Start, ptrdiff_t Count,
                            bool Spaced) {
  return TokensToText(List, Start, Count, Spaced);
}

bool StartsIdentifier(uint32_t C1, uint32_t C2, uint32_t C3) {
  if (C1 == '-') return IsCssNameStart(C2) || C2 == '-' || (C2 == '\\' && C3 != '\n');
  if (IsCssNameStart(C1)) return true;
  if (C1 == '\\') return C2 != '\n';
  return false;
}

bool StartsNumber(uint32_t C1, uint32_t C2, uint32_t C3) {
  if (C1 == '+' || C1 == '-')
    return base::IsAsciiDigit(C2) || (C2 == '.' && base::IsAsciiDigit(C3));
  if (C1 == '.') return base::IsAsciiDigit(C2);
  return base::IsAsciiDigit(C1);
}

// ---------------------------------------------------------------------------
// Preprocessing

bool PreprocessCss(std::string_view text, std::string& out) {
  if (text.empty()) return false;
  const char* data = text.data();
  const size_t size = text.size();
  if (!std::memchr(data, '\r', size) && !std::memchr(data, '\f', size) &&
      !std::memchr(data, '\0', size))
    return false;
  out.clear();
  out.reserve(size + 16);
  size_t start = 0;
  for (size_t pos = 0; pos < size; ++pos) {
    const char c = data[pos];
    if (c != '\0' && c != '\f' && c != '\r') continue;
    out.append(data + start, pos - start);
    if (c == '\0') {
      out += "\xEF\xBF\xBD";
    } else {
      out.push_back('\n');
      if (c == '\r' && pos + 1 < size && data[pos + 1] == '\n') ++pos;
    }
    start = pos + 1;
  }
  out.append(data + start, size - start);
  return true;
}

// ---------------------------------------------------------------------------
// Tokenizer
//
// The scanner works on byte positions in the text and produces views; a
// token object is made from a view only where one is asked for. Runs of
// name bytes, whitespace and plain string and url contents are passed over
// by table lookups; values that escapes or malformed UTF-8 change are the
// only ones copied (into the value store).

namespace {

// Positions and lengths are 32-bit, and a value may be up to three times
// the length of its text (a malformed byte becomes U+FFFD).
constexpr size_t kMaxCssText = size_t(1) << 30;

}  // namespace

// The zero byte after the end lets the scanner look ahead without a bounds
// test (no zero byte survives preprocessing, so one means the end): it only
// looks past a byte that is not zero. The copy gets three, to spare.
bool CssTextReadableInPlace(std::string_view text) {
  return text.size() <= kMaxCssText && !text.empty() &&
         !std::memchr(text.data(), '\r', text.size()) &&
         !std::memchr(text.data(), '\f', text.size()) &&
         !std::memchr(text.data(), '\0', text.size());
}

size_t PrepareCssInput(std::string_view text, std::string& out) {
  if (text.size() > kMaxCssText) text = text.substr(0, kMaxCssText);
  if (!PreprocessCss(text, out)) out.assign(text);
  if (out.size() > kMaxCssText) out.resize(kMaxCssText);
  const size_t length = out.size();
  out.append(3, '\0');
  return length;
}

TMarroCssTokenizer::TMarroCssTokenizer(std::string_view text) {
  const size_t length = PrepareCssInput(text, storage_);
  input_ = std::string_view(storage_.data(), length);
}

TMarroCssTokenizer::TMarroCssTokenizer(std::string_view Prepared, TPrepared) : input_(Prepared) {}

uint32_t TMarroCssTokenizer::NextCodePoint() {
  lastStart_ = position_;
  if (position_ >= input_.size()) {
    current_ = 0;
    return 0;
  }
  const uint8_t b = static_cast<uint8_t>(input_[position_]);
  if (b < 0x80) {
    ++position_;
    current_ = b;
  } else {
    current_ = DecodeUtf8Char(input_, position_);
  }
  return current_;
}

// Back to where the last code point began. Remembering that position (rather
// than stepping back over continuation bytes) keeps a stray continuation byte,
// which decodes to U+FFFD on its own, from stepping back into earlier text.
void TMarroCssTokenizer::Reconsume() {
  if (current_ != 0) position_ = lastStart_;
}

bool TMarroCssTokenizer::StartsIdentifierAt(size_t pos) const {
  const uint8_t b = ByteAt(pos);
  if (b == '-') {
    const uint8_t next = ByteAt(pos + 1);
    return next >= 0x80 || base::IsAsciiAlpha(next) || next == '_' || next == '-' ||
           (next == '\\' && ByteAt(pos + 2) != '\n');
  }
  if (b >= 0x80 || base::IsAsciiAlpha(b) || b == '_') return true;
  return b == '\\' && ByteAt(pos + 1) != '\n';
}

bool TMarroCssTokenizer::StartsNumberAt(size_t pos) const {
  const uint8_t b = ByteAt(pos);
  const uint8_t next = ByteAt(pos + 1);
  if (b == '+' || b == '-')
    return (kClasses[next] & ccDigit) || (next == '.' && (kClasses[ByteAt(pos + 2)] & ccDigit));
  if (b == '.') return kClasses[next] & ccDigit;
  return kClasses[b] & ccDigit;
}

void TMarroCssTokenizer::SkipComments() {
  const char* data = input_.data();
  const size_t size = input_.size();
  while (ByteAt(position_) == '/' && ByteAt(position_ + 1) == '*') {
    size_t pos = position_ + 2;
    while (true) {
      const void* star = pos < size ? std::memchr(data + pos, '*', size - pos) : nullptr;
      if (!star) {
        position_ = size;
        return;
      }
      pos = static_cast<size_t>(static_cast<const char*>(star) - data) + 1;
      if (ByteAt(pos) == '/') {
        position_ = pos + 1;
        break;
      }
    }
  }
}

void TMarroCssTokenizer::SkipWhitespaceBytes() {
  while (kClasses[ByteAt(position_)] & ccSpace) ++position_;
}

void TMarroCssTokenizer::StartStoredValue(TMarroCssTokenView& token, size_t inputStart) {
  // The slice so far runs from inputStart to the current code point's start.
  const size_t end = lastStart_;
  token.ValueStored = true;
  token.ValueStart = static_cast<uint32_t>(values_->size());
  values_->append(input_.substr(inputStart, end - inputStart));
  token.ValueLength = static_cast<uint32_t>(end - inputStart);
}

void TMarroCssTokenizer::AppendStored(TMarroCssTokenView& token, uint32_t codePoint) {
  const size_t before = values_->size();
  AppendUtf8Char(*values_, codePoint);
  token.ValueLength += static_cast<uint32_t>(values_->size() - before);
}

bool TMarroCssTokenizer::NextViewSlow(TMarroCssTokenView& token) {
  const size_t start = position_;
  if (ByteAt(start) == '/') return NextViewAfterComments(token);
  return NextViewAt(token, start);
}

bool TMarroCssTokenizer::NextViewAfterComments(TMarroCssTokenView& token) {
  SkipComments();
  return NextViewAt(token, position_);
}

bool TMarroCssTokenizer::NextViewAt(TMarroCssTokenView& token, size_t start) {
  token = TMarroCssTokenView();
  token.RawStart = static_cast<uint32_t>(start);
  if (start >= input_.size()) {
    lastStart_ = start;
    current_ = 0;
    return false;
  }
  const uint8_t c = static_cast<uint8_t>(input_[start]);
  if (c >= 0x80) {
    // Every code point from U+0080 starts a name.
    ConsumeIdentLike(token);
    token.RawLength = static_cast<uint32_t>(position_ - start);
    return true;
  }
  lastStart_ = start;
  current_ = c;
  ++position_;
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
      SkipWhitespaceBytes();
      token.Kind = ctkWhitespace;
      break;
    case '"':
    case '\'':
      ConsumeString(c, token);
      break;
    case '#': {
      const uint8_t b = ByteAt(position_);
      if ((kClasses[b] & ccNameByte) || b >= 0x80 || (b == '\\' && ByteAt(position_ + 1) != '\n')) {
        token.IsIdHash = StartsIdentifierAt(position_);
        token.Kind = ctkHash;
        ConsumeName(token);
      } else {
        token.Kind = '#';
      }
      break;
    }
    case '+':
    case '.':
      if (StartsNumberAt(start)) {
        position_ = start;
        ConsumeNumeric(token);
      } else {
        token.Kind = c;
      }
      break;
    case '-':
      if (StartsNumberAt(start)) {
        position_ = start;
        ConsumeNumeric(token);
      } else if (ByteAt(position_) == '-' && ByteAt(position_ + 1) == '>') {
        position_ += 2;
        token.Kind = ctkCdc;
      } else if (StartsIdentifierAt(start)) {
        position_ = start;
        ConsumeIdentLike(token);
      } else {
        token.Kind = '-';
      }
      break;
    case '<':
      if (input_.compare(position_, 3, "!--") == 0) {
        position_ += 3;
        token.Kind = ctkCdo;
      } else {
        token.Kind = '<';
      }
      break;
    case '@':
      if (StartsIdentifierAt(position_)) {
        token.Kind = ctkAtKeyword;
        ConsumeName(token);
      } else {
        token.Kind = '@';
      }
      break;
    case '\\':
      if (ByteAt(position_) != '\n') {
        position_ = start;
        ConsumeIdentLike(token);
      } else {
        token.Kind = '\\';
      }
      break;
    default:
      if (kClasses[c] & ccDigit) {
        position_ = start;
        ConsumeNumeric(token);
      } else if (IsCssNameStart(c)) {
        position_ = start;
        ConsumeIdentLike(token);
      } else {
        token.Kind = c;
      }
      break;
  }
  token.RawLength = static_cast<uint32_t>(position_ - start);
  return true;
}

void TMarroCssTokenizer::MakeToken(const TMarroCssTokenView& view, TMarroCssToken& token) const {
  token.Number = view.Number;
  token.IsReal = view.IsReal;
  token.IsIdHash = view.IsIdHash;
  if (view.ValueLength != 0) token.Value.assign(Value(view));
  token.Raw.assign(Raw(view));
}

std::unique_ptr<TMarroCssToken> TMarroCssTokenizer::NextToken() {
  values_->clear();
  TMarroCssTokenView view;
  if (!NextView(view)) return TMarroCssToken::Create(ctkEndOfInput);
  auto token = std::make_unique<TMarroCssToken>(view.Kind);
  MakeToken(view, *token);
  return token;
}

TMarroCssTokenList TMarroCssTokenizer::ReadAllTokens() {
  TMarroCssTokenList List;
  // Style sheets average more than four bytes a token; growing a list of
  // hundreds of thousands step by step would copy it a dozen times.
  if (input_.size() > 4096) List.reserve(input_.size() / 4);
  TMarroCssTokenView view;
  values_->clear();
  while (NextView(view)) {
    auto token = std::make_unique<TMarroCssToken>(view.Kind);
    MakeToken(view, *token);
    List.push_back(std::move(token));
    if (view.ValueStored) values_->clear();
  }
  return List;
}

// CSS Syntax Level 3, "Consume an escaped code point".
uint32_t TMarroCssTokenizer::ConsumeEscape() {
  const uint32_t c = NextCodePoint();
  if (HasClass(c, ccHex)) {
    uint32_t value = static_cast<uint32_t>(base::HexDigitValue(c));
    for (int i = 1; i < 6 && (kClasses[ByteAt(position_)] & ccHex); ++i)
      value = value * 16 + static_cast<uint32_t>(base::HexDigitValue(ByteAt(position_++)));
    if (kClasses[ByteAt(position_)] & ccSpace) ++position_;
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
      return kReplacementChar;
    return value;
  }
  return c == 0 ? kReplacementChar : c;
}

// CSS Syntax Level 3, "Consume an ident sequence". Names of ASCII letters,
// digits, underscores and hyphens are one slice of the text.
void TMarroCssTokenizer::ConsumeName(TMarroCssTokenView& token) {
  const size_t start = position_;
  while (kClasses[ByteAt(position_)] & ccNameByte) ++position_;
  token.ValueStored = false;
  token.ValueStart = static_cast<uint32_t>(start);
  const uint8_t stop = ByteAt(position_);
  if (stop < 0x80 && stop != '\\') {
    token.ValueLength = static_cast<uint32_t>(position_ - start);
    return;
  }
  bool stored = false;
  while (true) {
    const uint32_t c = NextCodePoint();
    if (IsCssNameChar(c)) {
      if (stored) {
        AppendStored(token, c);
      } else if (!IsVerbatim(input_, lastStart_, position_, c)) {
        StartStoredValue(token, start);
        stored = true;
        AppendStored(token, c);
      }
    } else if (c == '\\' && ByteAt(position_) != '\n') {
      if (!stored) {
        StartStoredValue(token, start);
        stored = true;
      }
      AppendStored(token, ConsumeEscape());
    } else {
      Reconsume();
      break;
    }
  }
  if (!stored) token.ValueLength = static_cast<uint32_t>(position_ - start);
}

// CSS Syntax Level 3, "Consume a string token".
void TMarroCssTokenizer::ConsumeString(uint32_t ending, TMarroCssTokenView& token) {
  token.Kind = ctkString;
  const size_t start = position_;
  token.ValueStart = static_cast<uint32_t>(start);
  bool stored = false;
  while (true) {
    const size_t runStart = position_;
    while (!(kClasses[ByteAt(position_)] & ccStringStop)) ++position_;
    if (stored && position_ > runStart) {
      values_->append(input_.substr(runStart, position_ - runStart));
      token.ValueLength += static_cast<uint32_t>(position_ - runStart);
    }
    const uint32_t c = NextCodePoint();
    if (c == 0 || c == ending) {
      if (!stored) token.ValueLength = static_cast<uint32_t>(lastStart_ - start);
      return;
    }
    if (c == '\n') {
      Reconsume();
      token.Kind = ctkBadString;
      token.ValueStored = false;
      token.ValueStart = token.ValueLength = 0;
      return;
    }
    if (c == '\\') {
      if (!stored) {
        StartStoredValue(token, start);
        stored = true;
      }
      const uint8_t next = ByteAt(position_);
      if (next == '\n')
        ++position_;
      else if (position_ < input_.size())
        AppendStored(token, ConsumeEscape());
    } else if (stored) {
      AppendStored(token, c);
    } else if (!IsVerbatim(input_, lastStart_, position_, c)) {
      StartStoredValue(token, start);
      stored = true;
      AppendStored(token, c);
    }
  }
}

// The standard's number syntax; the value is built from at most 18
// significant digits with bounded exponents (see CssNumberValue).
double TMarroCssTokenizer::ScanNumber(bool& isReal) {
  isReal = false;
  double sign = 1;
  uint8_t b = ByteAt(position_);
  if (b == '+' || b == '-') {
    if (b == '-') sign = -1;
    ++position_;
  }
  double significand = 0;
  int32_t significantDigits = 0;
  int32_t decimalExponent = 0;
  while (kClasses[b = ByteAt(position_)] & ccDigit) {
    ++position_;
    const uint32_t d = b - '0';
    if (significantDigits < 18) {
      if (d != 0 || significantDigits > 0) {
        significand = significand * 10 + d;
        ++significantDigits;
      }
    } else if (decimalExponent < 1000) {
      ++decimalExponent;
    }
  }
  if (b == '.' && (kClasses[ByteAt(position_ + 1)] & ccDigit)) {
    isReal = true;
    ++position_;
    while (kClasses[b = ByteAt(position_)] & ccDigit) {
      ++position_;
      const uint32_t d = b - '0';
      if (significantDigits < 18 && decimalExponent > -1000) {
        if (d != 0 || significantDigits > 0) {
          significand = significand * 10 + d;
          ++significantDigits;
        }
        --decimalExponent;
      }
    }
  }
  int32_t exponentSign = 1;
  int32_t exponentDigits = 0;
  if (b == 'e' || b == 'E') {
    const uint8_t b1 = ByteAt(position_ + 1);
    const bool hasSign = (b1 == '+' || b1 == '-') && (kClasses[ByteAt(position_ + 2)] & ccDigit);
    if ((kClasses[b1] & ccDigit) || hasSign) {
      isReal = true;
      position_ += hasSign ? 2 : 1;
      if (b1 == '-') exponentSign = -1;
      while (kClasses[b = ByteAt(position_)] & ccDigit) {
        ++position_;
        if (exponentDigits < 1000) exponentDigits = exponentDigits * 10 + (b - '0');
      }
    }
  }
  return CssNumberValue(sign, significand, decimalExponent, exponentSign, exponentDigits);
}

bool TMarroCssTokenizer::FractionOrExponentAt(size_t pos, uint8_t b) const {
  if (b == '.') return kClasses[ByteAt(pos + 1)] & ccDigit;
  if (b != 'e' && b != 'E') return false;
  const uint8_t next = ByteAt(pos + 1);
  return (kClasses[next] & ccDigit) ||
         ((next == '+' || next == '-') && (kClasses[ByteAt(pos + 2)] & ccDigit));
}

bool TMarroCssTokenizer::ScanShortInteger(float& value) {
  size_t pos = position_;
  const uint8_t first = ByteAt(pos);
  const bool negative = first == '-';
  if (first == '+' || first == '-') ++pos;
  const size_t digits = pos;
  uint32_t whole = 0;
  uint8_t b;
  while ((kClasses[b = ByteAt(pos)] & ccDigit) && pos - digits < 9) {
    whole = whole * 10 + (b - '0');
    ++pos;
  }
  if (pos == digits || (kClasses[b] & ccDigit)) return false;
  // A fraction or an exponent makes it a number of another kind.
  if (FractionOrExponentAt(pos, b)) return false;
  // As ScanNumber computes it: a zero significand is +0 whatever its sign.
  value = whole == 0 ? 0.0f : static_cast<float>(negative ? -double(whole) : double(whole));
  position_ = pos;
  return true;
}

// CSS Syntax Level 3, "Consume a numeric token".
void TMarroCssTokenizer::ConsumeNumeric(TMarroCssTokenView& token) {
  bool isReal = false;
  if (!ScanShortInteger(token.Number)) token.Number = static_cast<float>(ScanNumber(isReal));
  const uint8_t b = ByteAt(position_);
  // Only a letter, underscore, hyphen, backslash or non-ASCII byte can start
  // a unit; a letter or underscore always does, the others after a look-ahead.
  if (base::IsAsciiAlpha(b) || b == '_') {
    token.Kind = ctkDimension;
    token.IsReal = isReal;
    ConsumeName(token);
    return;
  }
  if ((b >= 0x80 || b == '\\' || b == '-') && StartsIdentifierAt(position_)) {
    token.Kind = ctkDimension;
    token.IsReal = isReal;
    ConsumeName(token);
    return;
  }
  if (b == '%') {
    ++position_;
    token.Kind = ctkPercentage;
    return;
  }
  token.Kind = ctkNumber;
  token.IsReal = isReal;
}

// CSS Syntax Level 3, "Consume an ident-like token".
void TMarroCssTokenizer::ConsumeIdentLike(TMarroCssTokenView& token) {
  ConsumeName(token);
  if (ByteAt(position_) != '(') {
    token.Kind = ctkIdent;
    return;
  }
  ++position_;
  if (base::SameTextAscii(Value(token), "url")) {
    SkipWhitespaceBytes();
    const uint8_t b = ByteAt(position_);
    if (b != '"' && b != '\'') {
      ConsumeUrl(token);
      return;
    }
    // Leave one whitespace character so that a whitespace token comes
    // between the function token and the string, as if the spaces had not
    // been looked at.
    if (kClasses[ByteAt(position_ - 1)] & ccSpace) --position_;
  }
  token.Kind = ctkFunctionToken;
}

// CSS Syntax Level 3, "Consume a url token".
void TMarroCssTokenizer::ConsumeUrl(TMarroCssTokenView& token) {
  token.Kind = ctkUrl;
  SkipWhitespaceBytes();
  const size_t start = position_;
  token.ValueStored = false;
  token.ValueStart = static_cast<uint32_t>(start);
  token.ValueLength = 0;
  bool stored = false;
  while (true) {
    const size_t runStart = position_;
    while (!(kClasses[ByteAt(position_)] & ccUrlStop)) ++position_;
    if (stored && position_ > runStart) {
      values_->append(input_.substr(runStart, position_ - runStart));
      token.ValueLength += static_cast<uint32_t>(position_ - runStart);
    }
    const uint32_t c = NextCodePoint();
    if (c == 0 || c == ')') {
      if (!stored) token.ValueLength = static_cast<uint32_t>(lastStart_ - start);
      return;
    }
    if (c == '"' || c == '\'' || c == '(' || HasClass(c, ccNonPrintable)) break;
    if (HasClass(c, ccSpace)) {
      if (!stored) token.ValueLength = static_cast<uint32_t>(lastStart_ - start);
      SkipWhitespaceBytes();
      if (ByteAt(position_) == ')') {
        ++position_;
        return;
      }
      if (position_ >= input_.size()) return;
      break;
    }
    if (c == '\\') {
      if (ByteAt(position_) == '\n') break;
      if (!stored) {
        StartStoredValue(token, start);
        stored = true;
      }
      AppendStored(token, ConsumeEscape());
    } else if (stored) {
      AppendStored(token, c);
    } else if (!IsVerbatim(input_, lastStart_, position_, c)) {
      StartStoredValue(token, start);
      stored = true;
      AppendStored(token, c);
    }
  }
  ConsumeBadUrlRemnants();
  token.Kind = ctkBadUrl;
  token.ValueStored = false;
  token.ValueStart = token.ValueLength = 0;
}

// CSS Syntax Level 3, "Consume the remnants of a bad url".
void TMarroCssTokenizer::ConsumeBadUrlRemnants() {
  while (true) {
    const uint32_t c = NextCodePoint();
    if (c == 0 || c == ')') return;
    if (c == '\\' && ByteAt(position_) != '\n') ConsumeEscape();
  }
}

TMarroCssTokenList TokenizeCss(std::string_view text) {
  TMarroCssTokenizer tokenizer(text);
  return tokenizer.ReadAllTokens();
}

void TokenizeCssViews(std::string_view text, TMarroCssTokenViews& views) {
  views.Tokens.clear();
  views.Values.clear();
  views.InPlace = nullptr;
  const size_t length = PrepareCssInput(text, views.Storage);
  views.Length = length;
  TMarroCssTokenizer tokenizer(views.Input(), TMarroCssTokenizer::Prepared);
  tokenizer.UseValueStore(views.Values);
  // Style sheets average about three bytes a token (declarations are dense
  // in short tokens); growing a list of millions step by step would copy it
  // again and again. Pages reserved but never written cost nothing.
  views.Tokens.reserve(length / 2 + 16);
  // The position stays in a local across the common tokens (see NextRule).
  const char* const data = views.Input().data();
  size_t pos = 0;
  TMarroCssTokenView view;
  while (TMarroCssTokenizer::ReadCommonView(data, pos, view) != TMarroCssTokenizer::cvNone ||
         tokenizer.NextViewFrom(pos, view))
    views.Tokens.push_back(view);
}

}  // namespace marro
