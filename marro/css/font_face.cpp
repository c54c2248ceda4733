#include "marro/css/font_face.h"

#include <charconv>
#include <cmath>

#include "base/utf.h"
#include "marro/base/css_strings.h"
#include "marro/base/utf8.h"
#include "marro/css/css_parser.h"

namespace marro {

namespace {

// Unicode code points of the Macintosh Roman bytes 0x80 to 0xFF.
constexpr uint16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3,
    0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3,
    0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA,
    0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
    0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE,
    0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

uint16_t ReadU16(const uint8_t* P) {
  return static_cast<uint16_t>((P[0] << 8) | P[1]);
}
uint32_t ReadU32(const uint8_t* P) {
  return (uint32_t(P[0]) << 24) | (uint32_t(P[1]) << 16) | (uint32_t(P[2]) << 8) | P[3];
}

// Whether Length bytes from Offset lie inside a buffer of Size bytes.
bool Inside(uint64_t Offset, uint64_t Length, uint64_t Size) {
  return Offset <= Size && Length <= Size - Offset;
}

std::string DecodeUtf16Be(const uint8_t* P, size_t Units) {
  std::u16string Text(Units, u'\0');
  for (size_t I = 0; I < Units; ++I) Text[I] = static_cast<char16_t>(ReadU16(P + 2 * I));
  return base::Utf16ToUtf8Lossy(Text);
}

std::string DecodeMacRoman(const uint8_t* P, size_t Length) {
  std::string Out;
  Out.reserve(Length);
  for (size_t I = 0; I < Length; ++I)
    AppendUtf8Char(Out, P[I] < 0x80 ? P[I] : kMacRomanHigh[P[I] - 0x80]);
  return Out;
}

// The first argument of a function, leading whitespace passed over; none
// when it has no other argument.
const TMarroCssToken* FirstArgument(const TMarroCssToken& Function) {
  size_t I = 0;
  SkipWhitespaceTokens(Function.Children, I);
  return I < Function.Children.size() ? Function.Children[I].get() : nullptr;
}

// Text read as a decimal integer with an optional sign; 0 when it is none.
int64_t DecimalOrZero(std::string_view Text) {
  if (!Text.empty() && Text[0] == '+') Text.remove_prefix(1);
  int64_t Value = 0;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  if (Error != std::errc() || End != Text.data() + Text.size() || Text.empty()) return 0;
  return Value;
}

}  // namespace

std::string UnquoteCss(std::string_view Text) {
  if (Text.size() >= 2 && (Text.front() == '"' || Text.front() == '\'') &&
      Text.back() == Text.front())
    return std::string(Text.substr(1, Text.size() - 2));
  return std::string(Text);
}

void ParseFontFaceSrc(const TMarroCssTokenList& Tokens, std::vector<TMarroFontFaceSrc>& Sources) {
  size_t I = 0;
  while (I < Tokens.size()) {
    const TMarroCssToken& Token = *Tokens[I++];
    TMarroFontFaceSrc Source;
    if (Token.Kind == ctkUrl) {
      Source.Url = Token.Value;
    } else if (Token.Kind == ctkFunction && SameTextAscii(Token.Value, "url")) {
      const TMarroCssToken* Argument = FirstArgument(Token);
      if (!Argument) continue;
      Source.Url = UnquoteCss(Argument->Value);
    } else {
      continue;  // local(), stray commas and anything else
    }
    SkipWhitespaceTokens(Tokens, I);
    if (I < Tokens.size() && Tokens[I]->Kind == ctkFunction &&
        SameTextAscii(Tokens[I]->Value, "format")) {
      if (const TMarroCssToken* Argument = FirstArgument(*Tokens[I])) {
        Source.Format = LowerCaseAscii(UnquoteCss(Argument->Value));
        ++I;
      }
    }
    Sources.push_back(std::move(Source));
    while (I < Tokens.size() && Tokens[I]->Kind != ',') ++I;
    if (I < Tokens.size()) ++I;
  }
}

std::unique_ptr<TMarroFontFaceEntry> ParseFontFace(const TMarroCssTokenList& Tokens,
                                                   std::string_view BaseUrl) {
  TMarroCssRawDeclarationList Declarations;
  TMarroCssRawRuleList Rules;
  ParseDeclarationList(Tokens, Declarations, Rules);

  auto Entry = std::make_unique<TMarroFontFaceEntry>();
  Entry->BaseUrl = BaseUrl;
  for (const TMarroCssRawDeclaration& Declaration : Declarations) {
    const TMarroCssTokenList& Value = Declaration.Value;
    const std::string Name = LowerCaseAscii(Declaration.Name);
    if (Value.empty()) continue;
    const TMarroCssToken& First = *Value[0];
    if (Name == "font-family") {
      // An unquoted multi-word name becomes one name; of a list of families
      // only the first counts.
      Entry->Family = UnquoteCss(First.Value);
      if (First.Kind == ctkIdent) {
        for (size_t I = 1; I < Value.size(); ++I) {
          if (Value[I]->Kind == ctkWhitespace) continue;
          if (Value[I]->Kind != ctkIdent) break;
          Entry->Family += ' ';
          Entry->Family += Value[I]->Value;
        }
      }
    } else if (Name == "src") {
      ParseFontFaceSrc(Value, Entry->Sources);
    } else if (Name == "font-weight") {
      const std::string Keyword = LowerCaseAscii(First.Value);
      int64_t Candidate;
      if (Keyword == "normal") {
        Candidate = 400;
      } else if (Keyword == "bold") {
        Candidate = 700;
      } else {
        Candidate = DecimalOrZero(First.Value);
        if (First.Kind == ctkNumber && First.Number >= 1 && First.Number <= 1000)
          Candidate = static_cast<int64_t>(std::nearbyint(First.Number));
      }
      if (Candidate >= 1 && Candidate <= 1000) Entry->Weight = static_cast<int32_t>(Candidate);
    } else if (Name == "font-style") {
      const std::string Keyword = LowerCaseAscii(First.Value);
      Entry->Italic = Keyword == "italic" || Keyword == "oblique";
    }
  }
  if (Entry->Family.empty() || Entry->Sources.empty()) return nullptr;
  return Entry;
}

std::string ReadFontFamilyName(const uint8_t* Data, size_t Length) {
  if (!Data || Length < 12) return {};
  const uint16_t TableCount = ReadU16(Data + 4);
  uint64_t NameTable = 0;
  for (uint32_t I = 0; I < TableCount; ++I) {
    const uint64_t Record = 12 + uint64_t(I) * 16;
    if (!Inside(Record, 16, Length)) return {};
    if (std::string_view(reinterpret_cast<const char*>(Data + Record), 4) == "name") {
      NameTable = ReadU32(Data + Record + 8);
      break;
    }
  }
  if (NameTable == 0 || !Inside(NameTable, 6, Length)) return {};
  const uint16_t RecordCount = ReadU16(Data + NameTable + 2);
  const uint64_t Storage = NameTable + ReadU16(Data + NameTable + 4);

  std::string Family;
  for (uint32_t I = 0; I < RecordCount; ++I) {
    const uint64_t Record = NameTable + 6 + uint64_t(I) * 12;
    if (!Inside(Record, 12, Length)) break;
    const uint8_t* R = Data + Record;
    const uint16_t Platform = ReadU16(R);
    const uint16_t Encoding = ReadU16(R + 2);
    const uint16_t NameId = ReadU16(R + 6);
    const uint16_t StringLength = ReadU16(R + 8);
    const uint64_t StringStart = Storage + ReadU16(R + 10);
    if (NameId != 1 || !Inside(StringStart, StringLength, Length)) continue;
    if (Platform == 3 && Encoding == 1) {
      // Windows, Unicode BMP: UTF-16BE. The first such record wins.
      return DecodeUtf16Be(Data + StringStart, StringLength / 2);
    }
    if (Platform == 1 && Encoding == 0 && Family.empty()) {
      // Macintosh Roman; a later Windows record still replaces it.
      Family = DecodeMacRoman(Data + StringStart, StringLength);
    }
  }
  return Family;
}

}  // namespace marro
