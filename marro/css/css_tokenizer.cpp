#include "marro/css/css_tokenizer.h"

#include <algorithm>
#include <cmath>

#include "marro/base/css_strings.h"
#include "marro/base/utf8.h"

namespace marro {

namespace {

constexpr bool IsDigit(uint32_t C) {
  return C >= '0' && C <= '9';
}
constexpr bool IsHexDigit(uint32_t C) {
  return IsDigit(C) || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F');
}
constexpr uint32_t HexValue(uint32_t C) {
  return IsDigit(C) ? C - '0' : (C | 0x20) - 'a' + 10;
}
constexpr bool IsCssSpace(uint32_t C) {
  return C == ' ' || C == '\t' || C == '\n';
}
// ASCII letters, digits, underscore and hyphen: the bytes a name is made of
// in the common case.
constexpr bool IsAsciiNameByte(uint8_t B) {
  return (B >= 'a' && B <= 'z') || (B >= 'A' && B <= 'Z') || IsDigit(B) || B == '_' || B == '-';
}

// Code points that make a url token bad.
constexpr bool IsNonPrintable(uint32_t C) {
  return (C >= 0x01 && C <= 0x08) || C == 0x0B || (C >= 0x0E && C <= 0x1F) || C == 0x7F;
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
      Total >= 0 ? Significand * std::pow(10.0, Total) : Significand / std::pow(10.0, -Total);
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
  return LowerCaseAscii(Value);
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
  if (C1 == '+' || C1 == '-') return IsDigit(C2) || (C2 == '.' && IsDigit(C3));
  if (C1 == '.') return IsDigit(C2);
  return IsDigit(C1);
}

// ---------------------------------------------------------------------------
// Preprocessing

bool PreprocessCss(std::string_view Text, std::string& Out) {
  constexpr std::string_view kSpecial("\0\f\r", 3);
  size_t Pos = Text.find_first_of(kSpecial);
  if (Pos == std::string_view::npos) return false;
  Out.clear();
  Out.reserve(Text.size() + 16);
  size_t Start = 0;
  while (Pos != std::string_view::npos) {
    Out.append(Text.substr(Start, Pos - Start));
    const char C = Text[Pos];
    ++Pos;
    if (C == '\0') {
      Out += "\xEF\xBF\xBD";
    } else {
      Out.push_back('\n');
      if (C == '\r' && Pos < Text.size() && Text[Pos] == '\n') ++Pos;
    }
    Start = Pos;
    Pos = Text.find_first_of(kSpecial, Pos);
  }
  Out.append(Text.substr(Start));
  return true;
}

// ---------------------------------------------------------------------------
// Tokenizer

TMarroCssTokenizer::TMarroCssTokenizer(std::string_view Text) {
  Input_ = PreprocessCss(Text, Storage_) ? std::string_view(Storage_) : Text;
}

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

uint32_t TMarroCssTokenizer::PeekCodePoint() const {
  size_t Pos = Position_;
  return DecodeUtf8Char(Input_, Pos);
}

void TMarroCssTokenizer::PeekThree(uint32_t (&C)[3]) const {
  size_t Pos = Position_;
  for (uint32_t& Cp : C) Cp = DecodeUtf8Char(Input_, Pos);
}

void TMarroCssTokenizer::SkipComments() {
  while (ByteAt(Position_) == '/' && ByteAt(Position_ + 1) == '*') {
    const size_t End = Input_.find("*/", Position_ + 2);
    Position_ = End == std::string_view::npos ? Input_.size() : End + 2;
  }
}

void TMarroCssTokenizer::SkipWhitespaceBytes() {
  while (IsCssSpace(ByteAt(Position_))) ++Position_;
}

std::unique_ptr<TMarroCssToken> TMarroCssTokenizer::NextToken() {
  SkipComments();
  const size_t Start = Position_;
  const uint32_t C = NextCodePoint();
  std::unique_ptr<TMarroCssToken> Token;
  switch (C) {
    case 0:
      return TMarroCssToken::Create(ctkEndOfInput);
    case ' ':
    case '\t':
    case '\n':
      SkipWhitespaceBytes();
      Token = TMarroCssToken::Create(ctkWhitespace);
      break;
    case '"':
    case '\'':
      Token = ConsumeString(C);
      break;
    case '#': {
      const uint8_t B = ByteAt(Position_);
      if (IsCssNameChar(PeekCodePoint()) || (B == '\\' && ByteAt(Position_ + 1) != '\n')) {
        uint32_t Next[3];
        PeekThree(Next);
        const bool IsId = StartsIdentifier(Next[0], Next[1], Next[2]);
        Token = TMarroCssToken::CreateText(ctkHash, ConsumeName());
        Token->IsIdHash = IsId;
      } else {
        Token = TMarroCssToken::Create('#');
      }
      break;
    }
    case '+':
    case '.': {
      uint32_t Next[3];
      PeekThree(Next);
      if (StartsNumber(C, Next[0], Next[1])) {
        Reconsume();
        Token = ConsumeNumeric();
      } else {
        Token = TMarroCssToken::Create(static_cast<int32_t>(C));
      }
      break;
    }
    case '-': {
      uint32_t Next[3];
      PeekThree(Next);
      if (StartsNumber('-', Next[0], Next[1])) {
        Reconsume();
        Token = ConsumeNumeric();
      } else if (Next[0] == '-' && Next[1] == '>') {
        Position_ += 2;
        Token = TMarroCssToken::Create(ctkCdc);
      } else if (StartsIdentifier('-', Next[0], Next[1])) {
        Reconsume();
        Token = ConsumeIdentLike();
      } else {
        Token = TMarroCssToken::Create('-');
      }
      break;
    }
    case '<':
      if (Input_.compare(Position_, 3, "!--") == 0) {
        Position_ += 3;
        Token = TMarroCssToken::Create(ctkCdo);
      } else {
        Token = TMarroCssToken::Create('<');
      }
      break;
    case '@': {
      uint32_t Next[3];
      PeekThree(Next);
      if (StartsIdentifier(Next[0], Next[1], Next[2]))
        Token = TMarroCssToken::CreateText(ctkAtKeyword, ConsumeName());
      else
        Token = TMarroCssToken::Create('@');
      break;
    }
    case '\\':
      if (ByteAt(Position_) != '\n') {
        Reconsume();
        Token = ConsumeIdentLike();
      } else {
        Token = TMarroCssToken::Create('\\');
      }
      break;
    default:
      if (IsDigit(C)) {
        Reconsume();
        Token = ConsumeNumeric();
      } else if (IsCssNameStart(C)) {
        Reconsume();
        Token = ConsumeIdentLike();
      } else {
        Token = TMarroCssToken::Create(static_cast<int32_t>(C));
      }
      break;
  }
  Token->Raw.assign(Input_.substr(Start, Position_ - Start));
  return Token;
}

TMarroCssTokenList TMarroCssTokenizer::ReadAllTokens() {
  TMarroCssTokenList List;
  while (true) {
    auto Token = NextToken();
    if (Token->Kind == ctkEndOfInput) break;
    List.push_back(std::move(Token));
  }
  return List;
}

uint32_t TMarroCssTokenizer::ConsumeEscape() {
  uint32_t C = NextCodePoint();
  if (IsHexDigit(C)) {
    uint32_t Value = HexValue(C);
    for (int I = 1; I < 6 && IsHexDigit(ByteAt(Position_)); ++I)
      Value = Value * 16 + HexValue(ByteAt(Position_++));
    if (IsCssSpace(ByteAt(Position_))) ++Position_;
    if (Value == 0 || (Value >= 0xD800 && Value <= 0xDFFF) || Value > 0x10FFFF)
      return kReplacementChar;
    return Value;
  }
  return C == 0 ? kReplacementChar : C;
}

std::string TMarroCssTokenizer::ConsumeName() {
  const size_t Start = Position_;
  while (IsAsciiNameByte(ByteAt(Position_))) ++Position_;
  std::string Name(Input_.substr(Start, Position_ - Start));
  const uint8_t Stop = ByteAt(Position_);
  if (Stop < 0x80 && Stop != '\\') return Name;

  while (true) {
    const uint32_t C = NextCodePoint();
    if (IsCssNameChar(C)) {
      AppendUtf8Char(Name, C);
    } else if (C == '\\' && ByteAt(Position_) != '\n') {
      AppendUtf8Char(Name, ConsumeEscape());
    } else {
      Reconsume();
      return Name;
    }
  }
}

std::unique_ptr<TMarroCssToken> TMarroCssTokenizer::ConsumeString(uint32_t Ending) {
  auto Token = TMarroCssToken::Create(ctkString);
  std::string& Value = Token->Value;
  while (true) {
    // Copy plain ASCII runs in one go.
    const size_t RunStart = Position_;
    uint8_t B = ByteAt(Position_);
    while (B >= 0x20 && B < 0x80 && B != Ending && B != '\\') B = ByteAt(++Position_);
    Value.append(Input_.substr(RunStart, Position_ - RunStart));

    const uint32_t C = NextCodePoint();
    if (C == 0 || C == Ending) return Token;
    if (C == '\n') {
      Reconsume();
      return TMarroCssToken::Create(ctkBadString);
    }
    if (C == '\\') {
      const uint8_t Next = ByteAt(Position_);
      if (Next == '\n')
        ++Position_;
      else if (Position_ < Input_.size())
        AppendUtf8Char(Value, ConsumeEscape());
    } else {
      AppendUtf8Char(Value, C);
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
  while (IsDigit(B = ByteAt(Position_))) {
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
  if (B == '.' && IsDigit(ByteAt(Position_ + 1))) {
    IsReal = true;
    ++Position_;
    while (IsDigit(B = ByteAt(Position_))) {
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
    const bool Signed = (B1 == '+' || B1 == '-') && IsDigit(ByteAt(Position_ + 2));
    if (IsDigit(B1) || Signed) {
      IsReal = true;
      Position_ += Signed ? 2 : 1;
      if (B1 == '-') ExponentSign = -1;
      while (IsDigit(B = ByteAt(Position_))) {
        ++Position_;
        if (ExponentDigits < 1000) ExponentDigits = ExponentDigits * 10 + (B - '0');
      }
    }
  }
  return CssNumberValue(Sign, Significand, DecimalExponent, ExponentSign, ExponentDigits);
}

std::unique_ptr<TMarroCssToken> TMarroCssTokenizer::ConsumeNumeric() {
  bool IsReal;
  const auto Number = static_cast<float>(ScanNumber(IsReal));
  uint32_t Next[3];
  PeekThree(Next);
  if (StartsIdentifier(Next[0], Next[1], Next[2]))
    return TMarroCssToken::CreateNumber(ctkDimension, Number, IsReal, ConsumeName());
  if (ByteAt(Position_) == '%') {
    ++Position_;
    return TMarroCssToken::CreateNumber(ctkPercentage, Number, false);
  }
  return TMarroCssToken::CreateNumber(ctkNumber, Number, IsReal);
}

std::unique_ptr<TMarroCssToken> TMarroCssTokenizer::ConsumeIdentLike() {
  std::string Name = ConsumeName();
  if (ByteAt(Position_) != '(') return TMarroCssToken::CreateText(ctkIdent, std::move(Name));
  ++Position_;
  if (SameTextAscii(Name, "url")) {
    SkipWhitespaceBytes();
    const uint8_t B = ByteAt(Position_);
    if (B != '"' && B != '\'') return ConsumeUrl();
    // Leave one whitespace character so that a whitespace token comes
    // between the function token and the string, as if the spaces had not
    // been looked at.
    if (IsCssSpace(ByteAt(Position_ - 1))) --Position_;
  }
  return TMarroCssToken::CreateText(ctkFunctionToken, std::move(Name));
}

std::unique_ptr<TMarroCssToken> TMarroCssTokenizer::ConsumeUrl() {
  auto Token = TMarroCssToken::Create(ctkUrl);
  SkipWhitespaceBytes();
  while (true) {
    const uint32_t C = NextCodePoint();
    if (C == 0 || C == ')') return Token;
    if (C == '"' || C == '\'' || C == '(' || IsNonPrintable(C)) break;
    if (IsCssSpace(C)) {
      SkipWhitespaceBytes();
      const uint8_t B = ByteAt(Position_);
      if (B == ')') {
        ++Position_;
        return Token;
      }
      if (Position_ >= Input_.size()) return Token;
      break;
    }
    if (C == '\\') {
      if (ByteAt(Position_) == '\n') break;
      AppendUtf8Char(Token->Value, ConsumeEscape());
    } else {
      AppendUtf8Char(Token->Value, C);
    }
  }
  ConsumeBadUrlRemnants();
  return TMarroCssToken::Create(ctkBadUrl);
}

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

}  // namespace marro
