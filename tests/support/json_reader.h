// A small JSON reader and writer for the test suites and benchmarks whose
// cases come as JSON files (test code only): values are null, booleans,
// numbers, UTF-8 strings (which may hold zero bytes), arrays and objects with
// their members in file order.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"

namespace testsupport {

// One JSON value of any kind. type decides which of the other fields counts; the rest keep their
// defaults. Containers own their children, so copying a value copies the whole tree.
struct JsonValue {
  enum Type { Null, Bool, Number, String, Array, Object };

  // Null by default, so a value built with {} is already a JSON null; ParseValue relies on this.
  Type type = Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<JsonValue> items;                            // Array
  // A vector of pairs keeps the file order and any repeated names, which a map would lose.
  std::vector<std::pair<std::string, JsonValue>> members;  // Object

  static JsonValue MakeString(std::string s) {
    JsonValue v;
    v.type = String;
    v.text = std::move(s);
    return v;
  }
  static JsonValue MakeNumber(double n) {
    JsonValue v;
    v.type = Number;
    v.number = n;
    return v;
  }
  static JsonValue MakeBool(bool b) {
    JsonValue v;
    v.type = Bool;
    v.boolean = b;
    return v;
  }
  static JsonValue MakeArray(std::vector<JsonValue> items = {}) {
    JsonValue v;
    v.type = Array;
    v.items = std::move(items);
    return v;
  }

  // The type is checked first because text is empty in values of other kinds; without it a null
  // would equal "".
  bool IsString(std::string_view s) const { return type == String && text == s; }
  // Searches from the front, so the first of several members with the same name wins. Returns
  // nullptr when there is none, which includes values that are not objects. The pointer leads into
  // this value and dies with it or when members changes.
  const JsonValue* Member(std::string_view name) const {
    for (const auto& [key, value] : members)
      if (key == name) return &value;
    return nullptr;
  }
};

// What a "\uD800"-style escape without its other half becomes: U+FFFD, or the
// surrogate itself as a three-byte sequence (for suites that test how the
// code under test treats lone surrogates).
enum class LoneSurrogates { Replace, Keep };

// UTF-8 for any value up to U+10FFFF, surrogates included (as three bytes).
inline void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    // Two bytes, for example U+00E9: 0xE9 >> 6 is 3, giving C3, and the low six bits 0x29 give A9.
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // Three bytes, for example U+20AC: 2, 2 and 0x2C give E2 82 AC. Surrogates also pass through
    // here, so 0xD800 becomes ED A0 80, which strict UTF-8 decoders reject.
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    // Four bytes, for example U+1F600: 0, 0x1F, 0x18 and 0 give F0 9F 98 80.
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

// Reads "\uHHHH" at text[pos] (joined with a following low-surrogate escape
// into one code point) and moves pos past it; false, with pos unchanged, when
// there is no such escape there.
inline bool ReadUnicodeEscape(std::string_view text, size_t& pos, uint32_t& cp) {
  // Reads one escape at a given offset without moving pos, which lets the caller look ahead for a
  // second half. The length check comes first, so the indexing below stays inside the text. On
  // failure value may hold a partial result.
  auto hex4 = [text](size_t at, uint32_t& value) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return false;
    value = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
      const int digit = base::HexDigitValue(text[i]);
      if (digit < 0) return false;
      value = value << 4 | uint32_t(digit);
    }
    return true;
  };
  if (!hex4(pos, cp)) return false;
  pos += 6;
  uint32_t low;
  // The conditions run left to right, so low is read only after hex4 has filled it. When a high
  // surrogate is followed by some other escape, only the first is consumed and the second is left
  // for the next call.
  if (cp >= 0xD800 && cp <= 0xDBFF && hex4(pos, low) && low >= 0xDC00 && low <= 0xDFFF) {
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    pos += 6;
  }
  return true;
}

// Replaces every "\uHHHH" in text by its character, lone surrogates kept (the
// html5lib suites' second round of unescaping).
inline std::string UnescapeUnicode(std::string_view text) {
  std::string out;
  // The loop header has no step because both branches move pos: past a whole escape, or by one
  // character. A malformed escape is therefore copied as it stands, and the output is not scanned
  // again.
  for (size_t pos = 0; pos < text.size();) {
    uint32_t cp;
    if (ReadUnicodeEscape(text, pos, cp))
      AppendUtf8(out, cp);
    else
      out.push_back(text[pos++]);
  }
  return out;
}

// A recursive-descent parser over a borrowed text. The private methods share pos_, each continuing
// where the last one stopped, and any error leaves through the exception that Fail throws. The
// results hold their own copies of strings, so the text need only live until Parse returns.
class JsonReader {
 public:
  // Throws std::runtime_error when the text is not one JSON value.
  static JsonValue Parse(std::string_view text,
                         LoneSurrogates surrogates = LoneSurrogates::Replace) {
    JsonReader reader(text, surrogates);
    JsonValue value = reader.ParseValue(0);
    // White space may follow the value, but nothing else; "1 2" fails here.
    reader.SkipSpace();
    if (reader.pos_ != text.size()) reader.Fail("trailing characters");
    return value;
  }

  // False, with `error` set, when the text is not one JSON value.
  static bool TryParse(std::string_view text, JsonValue& out, std::string& error,
                       LoneSurrogates surrogates = LoneSurrogates::Replace) {
    try {
      // The assignment happens only after a complete parse, so out keeps its old content on
      // failure. Exceptions other than std::runtime_error, such as running out of memory, pass
      // through to the caller.
      out = Parse(text, surrogates);
      return true;
    } catch (const std::runtime_error& e) {
      error = e.what();
      return false;
    }
  }

 private:
  // Deeper nesting than any suite uses; it keeps a hostile file from
  // exhausting the stack.
  static constexpr int kMaxDepth = 256;

  JsonReader(std::string_view text, LoneSurrogates surrogates)
      : text_(text), surrogates_(surrogates) {}

  // The offset counts bytes and is wherever pos_ stands, which for a malformed number is just past
  // it.
  [[noreturn]] void Fail(const char* what) const {
    throw std::runtime_error(std::string("JSON: ") + what + " at offset " + std::to_string(pos_));
  }
  void SkipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }
  // At the end of the text this gives a zero byte, which starts no JSON token, so callers can
  // compare without a bounds check of their own.
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  void Expect(char c) {
    if (Peek() != c) Fail("unexpected character");
    ++pos_;
  }
  // Moves on only when the word matches. What comes after it is left to the caller: in "truex" the
  // x then fails as a trailing character.
  bool Literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  JsonValue ParseValue(int depth) {
    // The outermost value has depth 0 and each container adds 1, so a value at depth 256 still
    // parses and one at 257 fails.
    if (depth > kMaxDepth) Fail("nested too deeply");
    SkipSpace();
    const char c = Peek();
    if (c == '"') return JsonValue::MakeString(ParseString());
    if (c == '[') {
      ++pos_;
      JsonValue array = JsonValue::MakeArray();
      // The empty array needs its own test because the loop below expects a value each time round.
      // For the same reason "[1,]" fails: after the comma, the bracket is not a value.
      SkipSpace();
      if (Peek() == ']') {
        ++pos_;
        return array;
      }
      while (true) {
        array.items.push_back(ParseValue(depth + 1));
        SkipSpace();
        if (Peek() == ',') {
          ++pos_;
          continue;
        }
        Expect(']');
        return array;
      }
    }
    if (c == '{') {
      ++pos_;
      JsonValue object;
      object.type = JsonValue::Object;
      SkipSpace();
      if (Peek() == '}') {
        ++pos_;
        return object;
      }
      while (true) {
        // ParseString does not skip white space itself. A closing brace right after a comma fails
        // there, since a key must begin with a quote.
        SkipSpace();
        std::string key = ParseString();
        SkipSpace();
        Expect(':');
        // Recursion fills in the member's value before the pair is stored. Repeated names are
        // simply appended.
        object.members.emplace_back(std::move(key), ParseValue(depth + 1));
        SkipSpace();
        if (Peek() == ',') {
          ++pos_;
          continue;
        }
        Expect('}');
        return object;
      }
    }
    if (Literal("null")) return {};
    if (Literal("true")) return JsonValue::MakeBool(true);
    if (Literal("false")) return JsonValue::MakeBool(false);
    // Anything not recognised so far is tried as a number, so a stray character or the end of the
    // text ends in "value expected" there.
    return JsonValue::MakeNumber(ParseNumber());
  }

  // Gathers every character that can occur in a number and leaves the judgement to strtod, which
  // must use up all of them. For "1-2" it stops after the 1, and the value is refused.
  double ParseNumber() {
    const size_t start = pos_;
    if (Peek() == '-') ++pos_;
    while (pos_ < text_.size() &&
           std::string_view("0123456789.eE+-").find(text_[pos_]) != std::string_view::npos)
      ++pos_;
    if (pos_ == start) Fail("value expected");
    // A copy is needed because strtod wants a terminating zero, which a string_view does not
    // promise.
    const std::string digits(text_.substr(start, pos_ - start));
    char* end = nullptr;
    const double value = std::strtod(digits.c_str(), &end);
    if (end != digits.c_str() + digits.size()) Fail("malformed number");
    return value;
  }

  // Starts on the opening quote and returns with pos_ just past the closing one.
  std::string ParseString() {
    Expect('"');
    std::string out;
    while (true) {
      if (pos_ >= text_.size()) Fail("unterminated string");
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      // The cast keeps bytes from 0x80 up, which are negative where char is signed, from being
      // taken for control characters. Such UTF-8 bytes are copied below without validation.
      if (static_cast<unsigned char>(c) < 0x20) Fail("control character in string");
      if (c != '\\') {
        out.push_back(c);
        ++pos_;
        continue;
      }
      if (pos_ + 1 >= text_.size()) Fail("unterminated escape");
      const char e = text_[pos_ + 1];
      if (e == 'u') {
        uint32_t cp;
        // pos_ still points at the backslash, as ReadUnicodeEscape expects. That call moves pos_
        // itself, so the continue below must skip the += 2 meant for the short escapes.
        if (!ReadUnicodeEscape(text_, pos_, cp)) Fail("bad \\u escape");
        // A proper pair has already been joined into a code point above U+FFFF, so whatever is
        // still in this range is a lone half.
        if (cp >= 0xD800 && cp <= 0xDFFF && surrogates_ == LoneSurrogates::Replace) cp = 0xFFFD;
        AppendUtf8(out, cp);
        continue;
      }
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        default:
          // Does not return, so an unknown escape never reaches the += 2 below.
          Fail("bad escape");
      }
      pos_ += 2;
    }
  }

  std::string_view text_;
  LoneSurrogates surrogates_;
  size_t pos_ = 0;
};

// Compact JSON text of a value, for messages.
inline void WriteJson(const JsonValue& v, std::string& out) {
  // Appends to out without clearing it, so the recursive calls build one text in a single buffer.
  switch (v.type) {
    case JsonValue::Null:
      out += "null";
      break;
    case JsonValue::Bool:
      out += v.boolean ? "true" : "false";
      break;
    case JsonValue::Number: {
      char buf[32];
      // Nine significant digits are plenty for a message but do not keep every double: 1234567890
      // comes out as 1.23456789e+09.
      std::snprintf(buf, sizeof buf, "%.9g", v.number);
      out += buf;
      break;
    }
    case JsonValue::String:
      out.push_back('"');
      for (const unsigned char c : v.text) {
        if (c == '"' || c == '\\') {
          out.push_back('\\');
          out.push_back(char(c));
        } else if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(char(c));
        }
      }
      out.push_back('"');
      break;
    case JsonValue::Array:
      out.push_back('[');
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ", ";
        WriteJson(v.items[i], out);
      }
      out.push_back(']');
      break;
    case JsonValue::Object:
      out.push_back('{');
      for (size_t i = 0; i < v.members.size(); ++i) {
        if (i) out += ", ";
        // Wrapping the name in a string value gives it the same quoting and escaping as any other
        // string.
        WriteJson(JsonValue::MakeString(v.members[i].first), out);
        out += ": ";
        WriteJson(v.members[i].second, out);
      }
      out.push_back('}');
      break;
  }
}

inline std::string ToJson(const JsonValue& v) {
  std::string out;
  WriteJson(v, out);
  return out;
}

// Structural equality; numbers are equal within a relative 1e-6 (the CSS
// code's numbers are single precision).
inline bool JsonEqual(const JsonValue& a, const JsonValue& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case JsonValue::Null:
      return true;
    case JsonValue::Bool:
      return a.boolean == b.boolean;
    case JsonValue::Number:
      // The tolerance scales with b but never drops below 1e-6: around 1000 it is 0.001, while
      // near zero it acts as an absolute bound.
      return std::fabs(a.number - b.number) <= 1e-6 * std::max(1.0, std::fabs(b.number));
    case JsonValue::String:
      return a.text == b.text;
    case JsonValue::Array:
      if (a.items.size() != b.items.size()) return false;
      for (size_t i = 0; i < a.items.size(); ++i)
        if (!JsonEqual(a.items[i], b.items[i])) return false;
      return true;
    case JsonValue::Object:
      // Members are compared position by position, so two objects with the same members in a
      // different order are not equal.
      if (a.members.size() != b.members.size()) return false;
      for (size_t i = 0; i < a.members.size(); ++i)
        if (a.members[i].first != b.members[i].first ||
            !JsonEqual(a.members[i].second, b.members[i].second))
          return false;
      return true;
  }
  return false;
}

}  // namespace testsupport
