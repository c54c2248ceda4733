// A small JSON reader for the test suites that come as JSON (the html5lib
// tokenizer cases). Test code only: it keeps what those files need and reads
// strings into UTF-8, with unpaired surrogate escapes kept as three-byte
// sequences so that tests can see them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testjson {

struct Value {
  enum Type { Null, Bool, Number, String, Array, Object };
  Type Kind = Null;
  bool Boolean = false;
  double NumberValue = 0;
  std::string Text;
  std::vector<Value> Items;
  std::vector<std::pair<std::string, Value>> Members;  // in file order

  const Value* Find(std::string_view Key) const {
    for (const auto& [Name, Member] : Members)
      if (Name == Key) return &Member;
    return nullptr;
  }
};

// UTF-8 for any value up to U+10FFFF, surrogates included (as three bytes).
inline void AppendCodePoint(std::string& Out, uint32_t Cp) {
  if (Cp < 0x80) {
    Out.push_back(static_cast<char>(Cp));
  } else if (Cp < 0x800) {
    Out.push_back(static_cast<char>(0xC0 | (Cp >> 6)));
    Out.push_back(static_cast<char>(0x80 | (Cp & 0x3F)));
  } else if (Cp < 0x10000) {
    Out.push_back(static_cast<char>(0xE0 | (Cp >> 12)));
    Out.push_back(static_cast<char>(0x80 | ((Cp >> 6) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | (Cp & 0x3F)));
  } else {
    Out.push_back(static_cast<char>(0xF0 | (Cp >> 18)));
    Out.push_back(static_cast<char>(0x80 | ((Cp >> 12) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | ((Cp >> 6) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | (Cp & 0x3F)));
  }
}

inline bool IsHex(char C) {
  return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F');
}

// Reads "\uHHHH" (and a following low surrogate escape) at Text[Pos]; false
// when there is none there.
inline bool ReadUnicodeEscape(std::string_view Text, size_t& Pos, uint32_t& Cp) {
  auto Hex4 = [&Text](size_t At, uint32_t& V) {
    if (At + 6 > Text.size() || Text[At] != '\\' || Text[At + 1] != 'u') return false;
    for (size_t I = 2; I < 6; ++I)
      if (!IsHex(Text[At + I])) return false;
    V = static_cast<uint32_t>(
        std::strtoul(std::string(Text.substr(At + 2, 4)).c_str(), nullptr, 16));
    return true;
  };
  if (!Hex4(Pos, Cp)) return false;
  Pos += 6;
  uint32_t Low;
  if (Cp >= 0xD800 && Cp <= 0xDBFF && Hex4(Pos, Low) && Low >= 0xDC00 && Low <= 0xDFFF) {
    Cp = 0x10000 + ((Cp - 0xD800) << 10) + (Low - 0xDC00);
    Pos += 6;
  }
  return true;
}

// Replaces every "\uHHHH" in Text by its character (the html5lib suites'
// second round of unescaping).
inline std::string Unescape(std::string_view Text) {
  std::string Out;
  for (size_t Pos = 0; Pos < Text.size();) {
    uint32_t Cp;
    if (ReadUnicodeEscape(Text, Pos, Cp))
      AppendCodePoint(Out, Cp);
    else
      Out.push_back(Text[Pos++]);
  }
  return Out;
}

class Reader {
 public:
  explicit Reader(std::string_view Text) : Text(Text) {}

  // False, with Error set, when the text is not one JSON value.
  bool Parse(Value& Out, std::string& Error) {
    if (!ReadValue(Out, 0)) {
      Error = "JSON error at byte " + std::to_string(Pos);
      return false;
    }
    SkipSpace();
    if (Pos != Text.size()) {
      Error = "trailing data at byte " + std::to_string(Pos);
      return false;
    }
    return true;
  }

 private:
  std::string_view Text;
  size_t Pos = 0;

  void SkipSpace() {
    while (Pos < Text.size() &&
           (Text[Pos] == ' ' || Text[Pos] == '\t' || Text[Pos] == '\n' || Text[Pos] == '\r'))
      ++Pos;
  }

  bool Literal(std::string_view Word) {
    if (Text.substr(Pos, Word.size()) != Word) return false;
    Pos += Word.size();
    return true;
  }

  bool ReadString(std::string& Out) {
    if (Pos >= Text.size() || Text[Pos] != '"') return false;
    ++Pos;
    while (Pos < Text.size()) {
      const char C = Text[Pos];
      if (C == '"') {
        ++Pos;
        return true;
      }
      if (static_cast<unsigned char>(C) < 0x20) return false;
      if (C != '\\') {
        Out.push_back(C);
        ++Pos;
        continue;
      }
      if (Pos + 1 >= Text.size()) return false;
      const char E = Text[Pos + 1];
      if (E == 'u') {
        uint32_t Cp;
        if (!ReadUnicodeEscape(Text, Pos, Cp)) return false;
        AppendCodePoint(Out, Cp);
        continue;
      }
      switch (E) {
        case '"':
          Out.push_back('"');
          break;
        case '\\':
          Out.push_back('\\');
          break;
        case '/':
          Out.push_back('/');
          break;
        case 'b':
          Out.push_back('\b');
          break;
        case 'f':
          Out.push_back('\f');
          break;
        case 'n':
          Out.push_back('\n');
          break;
        case 'r':
          Out.push_back('\r');
          break;
        case 't':
          Out.push_back('\t');
          break;
        default:
          return false;
      }
      Pos += 2;
    }
    return false;
  }

  bool ReadValue(Value& Out, int Depth) {
    if (Depth > 64) return false;
    SkipSpace();
    if (Pos >= Text.size()) return false;
    const char C = Text[Pos];
    if (C == '{') {
      Out.Kind = Value::Object;
      ++Pos;
      SkipSpace();
      if (Pos < Text.size() && Text[Pos] == '}') return ++Pos, true;
      for (;;) {
        SkipSpace();
        std::string Key;
        if (!ReadString(Key)) return false;
        SkipSpace();
        if (Pos >= Text.size() || Text[Pos] != ':') return false;
        ++Pos;
        Value Member;
        if (!ReadValue(Member, Depth + 1)) return false;
        Out.Members.emplace_back(std::move(Key), std::move(Member));
        SkipSpace();
        if (Pos < Text.size() && Text[Pos] == ',') {
          ++Pos;
          continue;
        }
        if (Pos < Text.size() && Text[Pos] == '}') return ++Pos, true;
        return false;
      }
    }
    if (C == '[') {
      Out.Kind = Value::Array;
      ++Pos;
      SkipSpace();
      if (Pos < Text.size() && Text[Pos] == ']') return ++Pos, true;
      for (;;) {
        Value Item;
        if (!ReadValue(Item, Depth + 1)) return false;
        Out.Items.push_back(std::move(Item));
        SkipSpace();
        if (Pos < Text.size() && Text[Pos] == ',') {
          ++Pos;
          continue;
        }
        if (Pos < Text.size() && Text[Pos] == ']') return ++Pos, true;
        return false;
      }
    }
    if (C == '"') {
      Out.Kind = Value::String;
      return ReadString(Out.Text);
    }
    if (Literal("true")) {
      Out.Kind = Value::Bool;
      Out.Boolean = true;
      return true;
    }
    if (Literal("false")) {
      Out.Kind = Value::Bool;
      return true;
    }
    if (Literal("null")) return true;
    const char* Begin = Text.data() + Pos;
    char* End = nullptr;
    const std::string Number(Begin, Text.size() - Pos < 64 ? Text.size() - Pos : 64);
    Out.NumberValue = std::strtod(Number.c_str(), &End);
    if (End == Number.c_str()) return false;
    Out.Kind = Value::Number;
    Pos += static_cast<size_t>(End - Number.c_str());
    return true;
  }
};

}  // namespace testjson
