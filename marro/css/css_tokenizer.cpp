#include "marro/css/css_tokenizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "base/ascii.h"

#include "marro/base/utf8.h"

namespace marro {

namespace {

// Character classes of bytes, by table.
enum : uint8_t {
  ccNameByte = 1,      // ASCII letter, digit, underscore, hyphen
  ccDigit = 2,         // 0-9
  ccHex = 4,           // 0-9, a-f, A-F
  ccSpace = 8,         // tab, line feed, space
  ccStringStop = 16,   // what ends a plain run inside a string
  ccUrlStop = 32,      // what ends a plain run inside a url
  ccNonPrintable = 64  // code points that make a url token bad
};

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> Classes{};
  for (int B = 0; B < 256; ++B) {
    uint8_t C = 0;
    if (base::IsAsciiAlphaNumeric(B) || B == '_' || B == '-') C |= ccNameByte;
    if (base::IsAsciiDigit(B)) C |= ccDigit;
    if (base::IsAsciiHexDigit(B)) C |= ccHex;
    if (B == ' ' || B == '\t' || B == '\n') C |= ccSpace;
    if ((B >= 0x01 && B <= 0x08) || B == 0x0B || (B >= 0x0E && B <= 0x1F) || B == 0x7F)
      C |= ccNonPrintable;
    if (B < 0x20 || B >= 0x80 || B == '"' || B == '\'' || B == '\\') C |= ccStringStop;
    if (B <= 0x20 || B >= 0x7F || B == '"' || B == '\'' || B == '\\' || B == '(' || B == ')')
      C |= ccUrlStop;
    Classes[static_cast<size_t>(B)] = C;
  }
  return Classes;
}
constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

inline bool HasClass(uint32_t C, uint8_t Class) {
  return C < 256 && (kClasses[C] & Class) != 0;
}

// Whether the code point C just decoded from Length bytes reproduces those
// bytes: only U+FFFD itself may also stand for malformed input.
inline bool IsVerbatim(std::string_view Input, size_t Start, size_t End, uint32_t C) {
  if (C != kReplacementChar) return true;
  return End - Start == 3 && Input.compare(Start, 3, "\xEF\xBF\xBD") == 0;
}

// Exact (up to 1e22) or correctly rounded powers of ten, as the exponent
// range of CssNumberValue needs them.
constexpr double kPowersOfTen[61] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29, 1e30, 1e31,
    1e32, 1e33, 1e34, 1e35, 1e36, 1e37, 1e38, 1e39, 1e40, 1e41, 1e42, 1e43, 1e44, 1e45, 1e46, 1e47,
    1e48, 1e49, 1e50, 1e51, 1e52, 1e53, 1e54, 1e55, 1e56, 1e57, 1e58, 1e59, 1e60};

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

bool PreprocessCss(std::string_view Text, std::string& Out) {
  if (Text.empty()) return false;
  const char* Data = Text.data();
  const size_t Size = Text.size();
  if (!std::memchr(Data, '\r', Size) && !std::memchr(Data, '\f', Size) &&
      !std::memchr(Data, '\0', Size))
    return false;
  Out.clear();
  Out.reserve(Size + 16);
  size_t Start = 0;
  for (size_t Pos = 0; Pos < Size; ++Pos) {
    const char C = Data[Pos];
    if (C != '\0' && C != '\f' && C != '\r') continue;
    Out.append(Data + Start, Pos - Start);
    if (C == '\0') {
      Out += "\xEF\xBF\xBD";
    } else {
      Out.push_back('\n');
      if (C == '\r' && Pos + 1 < Size && Data[Pos + 1] == '\n') ++Pos;
    }
    Start = Pos + 1;
  }
  Out.append(Data + Start, Size - Start);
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

// Out := the preprocessed text followed by three zero bytes, so that the
// scanner's look-ahead of up to three bytes needs no bounds test (no zero
// byte survives preprocessing, so a zero byte means the end). Returns the
// text's length.
size_t PrepareCssInput(std::string_view Text, std::string& Out) {
  if (Text.size() > kMaxCssText) Text = Text.substr(0, kMaxCssText);
  if (!PreprocessCss(Text, Out)) Out.assign(Text);
  if (Out.size() > kMaxCssText) Out.resize(kMaxCssText);
  const size_t Length = Out.size();
  Out.append(3, '\0');
  return Length;
}

}  // namespace

TMarroCssTokenizer::TMarroCssTokenizer(std::string_view Text) {
  const size_t Length = PrepareCssInput(Text, Storage_);
  Input_ = std::string_view(Storage_.data(), Length);
}

TMarroCssTokenizer::TMarroCssTokenizer(std::string_view Prepared, TPrepared) : Input_(Prepared) {}

uint32_t TMarroCssTokenizer::NextCodePoint() {
  LastStart_ = Position_;
  if (Position_ >= Input_.size()) {
    Current_ = 0;
    return 0;
  }
  const uint8_t B = static_cast<uint8_t>(Input_[Position_]);
  if (B < 0x80) {
    ++Position_;
    Current_ = B;
  } else {
    Current_ = DecodeUtf8Char(Input_, Position_);
  }
  return Current_;
}

// Back to where the last code point began. Remembering that position (rather
// than stepping back over continuation bytes) keeps a stray continuation byte,
// which decodes to U+FFFD on its own, from stepping back into earlier text.
void TMarroCssTokenizer::Reconsume() {
  if (Current_ != 0) Position_ = LastStart_;
}

void TMarroCssTokenizer::PeekThree(uint32_t (&C)[3]) const {
  size_t Pos = Position_;
  for (uint32_t& Cp : C) {
    const uint8_t B = ByteAt(Pos);
    if (B != 0 && B < 0x80) {
      Cp = B;
      ++Pos;
    } else {
      Cp = DecodeUtf8Char(Input_, Pos);
    }
  }
}

void TMarroCssTokenizer::SkipComments() {
  const char* Data = Input_.data();
  const size_t Size = Input_.size();
  while (ByteAt(Position_) == '/' && ByteAt(Position_ + 1) == '*') {
    size_t Pos = Position_ + 2;
    while (true) {
      const void* Star = Pos < Size ? std::memchr(Data + Pos, '*', Size - Pos) : nullptr;
      if (!Star) {
        Position_ = Size;
        return;
      }
      Pos = static_cast<size_t>(static_cast<const char*>(Star) - Data) + 1;
      if (ByteAt(Pos) == '/') {
        Position_ = Pos + 1;
        break;
      }
    }
  }
}

void TMarroCssTokenizer::SkipWhitespaceBytes() {
  while (kClasses[ByteAt(Position_)] & ccSpace) ++Position_;
}

void TMarroCssTokenizer::StartStoredValue(TMarroCssTokenView& Token, size_t InputStart) {
  // The slice so far runs from InputStart to the current code point's start.
  const size_t End = LastStart_;
  Token.ValueStored = true;
  Token.ValueStart = static_cast<uint32_t>(Values_.size());
  Values_.append(Input_.substr(InputStart, End - InputStart));
  Token.ValueLength = static_cast<uint32_t>(End - InputStart);
}

void TMarroCssTokenizer::AppendStored(TMarroCssTokenView& Token, uint32_t CodePoint) {
  const size_t Before = Values_.size();
  AppendUtf8Char(Values_, CodePoint);
  Token.ValueLength += static_cast<uint32_t>(Values_.size() - Before);
}

// CSS Syntax Level 3, "Consume a token".
bool TMarroCssTokenizer::NextView(TMarroCssTokenView& Token) {
  if (ByteAt(Position_) == '/') SkipComments();
  const size_t Start = Position_;
  Token = TMarroCssTokenView();
  Token.RawStart = static_cast<uint32_t>(Start);
  if (Start >= Input_.size()) {
    LastStart_ = Start;
    Current_ = 0;
    return false;
  }
  const uint8_t C = static_cast<uint8_t>(Input_[Start]);
  if (C >= 0x80) {
    // Every code point from U+0080 starts a name.
    ConsumeIdentLike(Token);
    Token.RawLength = static_cast<uint32_t>(Position_ - Start);
    return true;
  }
  LastStart_ = Start;
  Current_ = C;
  ++Position_;
  switch (C) {
    case ' ':
    case '\t':
    case '\n':
      SkipWhitespaceBytes();
      Token.Kind = ctkWhitespace;
      break;
    case '"':
    case '\'':
      ConsumeString(C, Token);
      break;
    case '#': {
      const uint8_t B = ByteAt(Position_);
      if ((kClasses[B] & ccNameByte) || B >= 0x80 || (B == '\\' && ByteAt(Position_ + 1) != '\n')) {
        uint32_t Next[3];
        PeekThree(Next);
        Token.IsIdHash = StartsIdentifier(Next[0], Next[1], Next[2]);
        Token.Kind = ctkHash;
        ConsumeName(Token);
      } else {
        Token.Kind = '#';
      }
      break;
    }
    case '+':
    case '.': {
      uint32_t Next[3];
      PeekThree(Next);
      if (StartsNumber(C, Next[0], Next[1])) {
        Position_ = Start;
        ConsumeNumeric(Token);
      } else {
        Token.Kind = C;
      }
      break;
    }
    case '-': {
      uint32_t Next[3];
      PeekThree(Next);
      if (StartsNumber('-', Next[0], Next[1])) {
        Position_ = Start;
        ConsumeNumeric(Token);
      } else if (Next[0] == '-' && Next[1] == '>') {
        Position_ += 2;
        Token.Kind = ctkCdc;
      } else if (StartsIdentifier('-', Next[0], Next[1])) {
        Position_ = Start;
        ConsumeIdentLike(Token);
      } else {
        Token.Kind = '-';
      }
      break;
    }
    case '<':
      if (Input_.compare(Position_, 3, "!--") == 0) {
        Position_ += 3;
        Token.Kind = ctkCdo;
      } else {
        Token.Kind = '<';
      }
      break;
    case '@': {
      uint32_t Next[3];
      PeekThree(Next);
      if (StartsIdentifier(Next[0], Next[1], Next[2])) {
        Token.Kind = ctkAtKeyword;
        ConsumeName(Token);
      } else {
        Token.Kind = '@';
      }
      break;
    }
    case '\\':
      if (ByteAt(Position_) != '\n') {
        Position_ = Start;
        ConsumeIdentLike(Token);
      } else {
        Token.Kind = '\\';
      }
      break;
    default:
      if (kClasses[C] & ccDigit) {
        Position_ = Start;
        ConsumeNumeric(Token);
      } else if (IsCssNameStart(C)) {
        Position_ = Start;
        ConsumeIdentLike(Token);
      } else {
        Token.Kind = C;
      }
      break;
  }
  Token.RawLength = static_cast<uint32_t>(Position_ - Start);
  return true;
}

void TMarroCssTokenizer::MakeToken(const TMarroCssTokenView& View, TMarroCssToken& Token) const {
  Token.Number = View.Number;
  Token.IsReal = View.IsReal;
  Token.IsIdHash = View.IsIdHash;
  if (View.ValueLength != 0) Token.Value.assign(Value(View));
  Token.Raw.assign(Raw(View));
}

std::unique_ptr<TMarroCssToken> TMarroCssTokenizer::NextToken() {
  Values_.clear();
  TMarroCssTokenView View;
  if (!NextView(View)) return TMarroCssToken::Create(ctkEndOfInput);
  auto Token = std::make_unique<TMarroCssToken>(View.Kind);
  MakeToken(View, *Token);
  return Token;
}

TMarroCssTokenList TMarroCssTokenizer::ReadAllTokens() {
  TMarroCssTokenList List;
  TMarroCssTokenView View;
  Values_.clear();
  while (NextView(View)) {
    auto Token = std::make_unique<TMarroCssToken>(View.Kind);
    MakeToken(View, *Token);
    List.push_back(std::move(Token));
    if (View.ValueStored) Values_.clear();
  }
  return List;
}

// CSS Syntax Level 3, "Consume an escaped code point".
uint32_t TMarroCssTokenizer::ConsumeEscape() {
  const uint32_t C = NextCodePoint();
  if (HasClass(C, ccHex)) {
    uint32_t Value = static_cast<uint32_t>(base::HexDigitValue(C));
    for (int I = 1; I < 6 && (kClasses[ByteAt(Position_)] & ccHex); ++I)
      Value = Value * 16 + static_cast<uint32_t>(base::HexDigitValue(ByteAt(Position_++)));
    if (kClasses[ByteAt(Position_)] & ccSpace) ++Position_;
    if (Value == 0 || (Value >= 0xD800 && Value <= 0xDFFF) || Value > 0x10FFFF)
      return kReplacementChar;
    return Value;
  }
  return C == 0 ? kReplacementChar : C;
}

// CSS Syntax Level 3, "Consume an ident sequence". Names of ASCII letters,
// digits, underscores and hyphens are one slice of the text.
void TMarroCssTokenizer::ConsumeName(TMarroCssTokenView& Token) {
  const size_t Start = Position_;
  while (kClasses[ByteAt(Position_)] & ccNameByte) ++Position_;
  Token.ValueStored = false;
  Token.ValueStart = static_cast<uint32_t>(Start);
  const uint8_t Stop = ByteAt(Position_);
  if (Stop < 0x80 && Stop != '\\') {
    Token.ValueLength = static_cast<uint32_t>(Position_ - Start);
    return;
  }
  bool Stored = false;
  while (true) {
    const uint32_t C = NextCodePoint();
    if (IsCssNameChar(C)) {
      if (Stored) {
        AppendStored(Token, C);
      } else if (!IsVerbatim(Input_, LastStart_, Position_, C)) {
        StartStoredValue(Token, Start);
        Stored = true;
        AppendStored(Token, C);
      }
    } else if (C == '\\' && ByteAt(Position_) != '\n') {
      if (!Stored) {
        StartStoredValue(Token, Start);
        Stored = true;
      }
      AppendStored(Token, ConsumeEscape());
    } else {
      Reconsume();
      break;
    }
  }
  if (!Stored) Token.ValueLength = static_cast<uint32_t>(Position_ - Start);
}

// CSS Syntax Level 3, "Consume a string token".
void TMarroCssTokenizer::ConsumeString(uint32_t Ending, TMarroCssTokenView& Token) {
  Token.Kind = ctkString;
  const size_t Start = Position_;
  Token.ValueStart = static_cast<uint32_t>(Start);
  bool Stored = false;
  while (true) {
    const size_t RunStart = Position_;
    while (!(kClasses[ByteAt(Position_)] & ccStringStop)) ++Position_;
    if (Stored && Position_ > RunStart) {
      Values_.append(Input_.substr(RunStart, Position_ - RunStart));
      Token.ValueLength += static_cast<uint32_t>(Position_ - RunStart);
    }
    const uint32_t C = NextCodePoint();
    if (C == 0 || C == Ending) {
      if (!Stored) Token.ValueLength = static_cast<uint32_t>(LastStart_ - Start);
      return;
    }
    if (C == '\n') {
      Reconsume();
      Token.Kind = ctkBadString;
      Token.ValueStored = false;
      Token.ValueStart = Token.ValueLength = 0;
      return;
    }
    if (C == '\\') {
      if (!Stored) {
        StartStoredValue(Token, Start);
        Stored = true;
      }
      const uint8_t Next = ByteAt(Position_);
      if (Next == '\n')
        ++Position_;
      else if (Position_ < Input_.size())
        AppendStored(Token, ConsumeEscape());
    } else if (Stored) {
      AppendStored(Token, C);
    } else if (!IsVerbatim(Input_, LastStart_, Position_, C)) {
      StartStoredValue(Token, Start);
      Stored = true;
      AppendStored(Token, C);
    }
  }
}

// The standard's number syntax; the value is built from at most 18
// significant digits with bounded exponents (see CssNumberValue).
double TMarroCssTokenizer::ScanNumber(bool& IsReal) {
  IsReal = false;
  double Sign = 1;
  uint8_t B = ByteAt(Position_);
  if (B == '+' || B == '-') {
    if (B == '-') Sign = -1;
    ++Position_;
  }
  double Significand = 0;
  int32_t SignificantDigits = 0;
  int32_t DecimalExponent = 0;
  while (kClasses[B = ByteAt(Position_)] & ccDigit) {
    ++Position_;
    const uint32_t D = B - '0';
    if (SignificantDigits < 18) {
      if (D != 0 || SignificantDigits > 0) {
        Significand = Significand * 10 + D;
        ++SignificantDigits;
      }
    } else if (DecimalExponent < 1000) {
      ++DecimalExponent;
    }
  }
  if (B == '.' && (kClasses[ByteAt(Position_ + 1)] & ccDigit)) {
    IsReal = true;
    ++Position_;
    while (kClasses[B = ByteAt(Position_)] & ccDigit) {
      ++Position_;
      const uint32_t D = B - '0';
      if (SignificantDigits < 18 && DecimalExponent > -1000) {
        if (D != 0 || SignificantDigits > 0) {
          Significand = Significand * 10 + D;
          ++SignificantDigits;
        }
        --DecimalExponent;
      }
    }
  }
  int32_t ExponentSign = 1;
  int32_t ExponentDigits = 0;
  if (B == 'e' || B == 'E') {
    const uint8_t B1 = ByteAt(Position_ + 1);
    const bool Signed = (B1 == '+' || B1 == '-') && (kClasses[ByteAt(Position_ + 2)] & ccDigit);
    if ((kClasses[B1] & ccDigit) || Signed) {
      IsReal = true;
      Position_ += Signed ? 2 : 1;
      if (B1 == '-') ExponentSign = -1;
      while (kClasses[B = ByteAt(Position_)] & ccDigit) {
        ++Position_;
        if (ExponentDigits < 1000) ExponentDigits = ExponentDigits * 10 + (B - '0');
      }
    }
  }
  return CssNumberValue(Sign, Significand, DecimalExponent, ExponentSign, ExponentDigits);
}

// CSS Syntax Level 3, "Consume a numeric token".
void TMarroCssTokenizer::ConsumeNumeric(TMarroCssTokenView& Token) {
  bool IsReal;
  Token.Number = static_cast<float>(ScanNumber(IsReal));
  const uint8_t B = ByteAt(Position_);
  // Only a letter, underscore, hyphen, backslash or non-ASCII byte can start
  // a unit; anything else needs no look-ahead.
  if (B >= 0x80 || B == '\\' || ((kClasses[B] & ccNameByte) && !(kClasses[B] & ccDigit))) {
    uint32_t Next[3];
    PeekThree(Next);
    if (StartsIdentifier(Next[0], Next[1], Next[2])) {
      Token.Kind = ctkDimension;
      Token.IsReal = IsReal;
      ConsumeName(Token);
      return;
    }
  }
  if (B == '%') {
    ++Position_;
    Token.Kind = ctkPercentage;
    return;
  }
  Token.Kind = ctkNumber;
  Token.IsReal = IsReal;
}

// CSS Syntax Level 3, "Consume an ident-like token".
void TMarroCssTokenizer::ConsumeIdentLike(TMarroCssTokenView& Token) {
  ConsumeName(Token);
  if (ByteAt(Position_) != '(') {
    Token.Kind = ctkIdent;
    return;
  }
  ++Position_;
  if (base::SameTextAscii(Value(Token), "url")) {
    SkipWhitespaceBytes();
    const uint8_t B = ByteAt(Position_);
    if (B != '"' && B != '\'') {
      ConsumeUrl(Token);
      return;
    }
    // Leave one whitespace character so that a whitespace token comes
    // between the function token and the string, as if the spaces had not
    // been looked at.
    if (kClasses[ByteAt(Position_ - 1)] & ccSpace) --Position_;
  }
  Token.Kind = ctkFunctionToken;
}

// CSS Syntax Level 3, "Consume a url token".
void TMarroCssTokenizer::ConsumeUrl(TMarroCssTokenView& Token) {
  Token.Kind = ctkUrl;
  SkipWhitespaceBytes();
  const size_t Start = Position_;
  Token.ValueStored = false;
  Token.ValueStart = static_cast<uint32_t>(Start);
  Token.ValueLength = 0;
  bool Stored = false;
  while (true) {
    const size_t RunStart = Position_;
    while (!(kClasses[ByteAt(Position_)] & ccUrlStop)) ++Position_;
    if (Stored && Position_ > RunStart) {
      Values_.append(Input_.substr(RunStart, Position_ - RunStart));
      Token.ValueLength += static_cast<uint32_t>(Position_ - RunStart);
    }
    const uint32_t C = NextCodePoint();
    if (C == 0 || C == ')') {
      if (!Stored) Token.ValueLength = static_cast<uint32_t>(LastStart_ - Start);
      return;
    }
    if (C == '"' || C == '\'' || C == '(' || HasClass(C, ccNonPrintable)) break;
    if (HasClass(C, ccSpace)) {
      if (!Stored) Token.ValueLength = static_cast<uint32_t>(LastStart_ - Start);
      SkipWhitespaceBytes();
      if (ByteAt(Position_) == ')') {
        ++Position_;
        return;
      }
      if (Position_ >= Input_.size()) return;
      break;
    }
    if (C == '\\') {
      if (ByteAt(Position_) == '\n') break;
      if (!Stored) {
        StartStoredValue(Token, Start);
        Stored = true;
      }
      AppendStored(Token, ConsumeEscape());
    } else if (Stored) {
      AppendStored(Token, C);
    } else if (!IsVerbatim(Input_, LastStart_, Position_, C)) {
      StartStoredValue(Token, Start);
      Stored = true;
      AppendStored(Token, C);
    }
  }
  ConsumeBadUrlRemnants();
  Token.Kind = ctkBadUrl;
  Token.ValueStored = false;
  Token.ValueStart = Token.ValueLength = 0;
}

// CSS Syntax Level 3, "Consume the remnants of a bad url".
void TMarroCssTokenizer::ConsumeBadUrlRemnants() {
  while (true) {
    const uint32_t C = NextCodePoint();
    if (C == 0 || C == ')') return;
    if (C == '\\' && ByteAt(Position_) != '\n') ConsumeEscape();
  }
}

TMarroCssTokenList TokenizeCss(std::string_view Text) {
  TMarroCssTokenizer Tokenizer(Text);
  return Tokenizer.ReadAllTokens();
}

void TokenizeCssViews(std::string_view Text, TMarroCssTokenViews& Views) {
  Views.Tokens.clear();
  Views.Values.clear();
  const size_t Length = PrepareCssInput(Text, Views.Storage);
  Views.Length = Length;
  TMarroCssTokenizer Tokenizer(std::string_view(Views.Storage.data(), Length),
                               TMarroCssTokenizer::Prepared);
  Tokenizer.SwapValues(Views.Values);
  // Style sheets average more than four bytes a token.
  Views.Tokens.reserve(Length / 4 + 16);
  TMarroCssTokenView View;
  while (Tokenizer.NextView(View)) Views.Tokens.push_back(View);
  Tokenizer.SwapValues(Views.Values);
}

}  // namespace marro
