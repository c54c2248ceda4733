/*
 * Turns JSON text into a tree of nodes and the tree back into text. Loading from a file, a stream
 * or bytes narrows down to one Parse call, whose parser moves a single cursor with line and column
 * through the text and hands each finished value to its container through AppendChild. Numbers and
 * Booleans stay in the tree as text, which the typed getters interpret on demand and the writer
 * copies out. A node owns its children through plain sibling links, so the pointers handed out are
 * valid only while the tree that holds them lives. Saving builds the complete text first, then
 * converts it to UTF-8 and writes it.
 */
#include "core/json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "base/ascii.h"
#include "base/c_handle.h"
#include "base/format.h"
#include "core/xml_json_common.h"
#include "system/atomic_file.h"

namespace core {
namespace {

// Code points above U+FFFF take two UTF-16 units, a high surrogate followed by a low one. The
// parser and the writer use these two tests to refuse half a pair.
bool IsHighSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// Keeps the parser's nesting depth right on every way out of a container.
class TDepthGuard {
 public:
  // Counts the container on entry, so the limit check that follows in ParseValue already includes
  // it.
  explicit TDepthGuard(int32_t& depth) : depth_(depth) { ++depth_; }
  ~TDepthGuard() { --depth_; }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;

 private:
  int32_t& depth_;
};

// The digits of a number text without fraction or exponent, and its sign;
// false for anything else.
bool IntegerDigits(std::u16string_view text, bool& negative, std::u16string_view& digits) {
  // A lone "-" leaves no digits and is refused below, as are "1.0" and "1e3" because of their
  // non-digit units.
  negative = !text.empty() && text[0] == u'-';
  digits = negative ? text.substr(1) : text;
  if (digits.empty()) return false;
  for (char16_t c : digits)
    if (!base::IsAsciiDigit(c)) return false;
  return true;
}

// |value| of a digit string, false when it exceeds `limit`.
bool Accumulate(std::u16string_view digits, uint64_t limit, uint64_t& value) {
  value = 0;
  for (char16_t c : digits) {
    uint64_t d = c - u'0';
    // Tested before multiplying, so value * 10 + d can neither wrap nor pass the limit. With limit
    // 9223372036854775807 and value 922337203685477580, the digit 7 gives a bound of
    // 922337203685477580 and passes, while 8 gives 922337203685477579 and is refused. The limit
    // must be at least 9, or limit - d could wrap.
    if (value > (limit - d) / 10) return false;
    value = value * 10 + d;
  }
  return true;
}

void WriteQuoted(TUnicodeBuilder& out, std::u16string_view text) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  out.AppendChar(u'"');
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    switch (c) {
      case 0x08:
        out.Append(u"\\b");
        break;
      case 0x09:
        out.Append(u"\\t");
        break;
      case 0x0A:
        out.Append(u"\\n");
        break;
      case 0x0C:
        out.Append(u"\\f");
        break;
      case 0x0D:
        out.Append(u"\\r");
        break;
      case u'"':
        out.Append(u"\\\"");
        break;
      case u'\\':
        out.Append(u"\\\\");
        break;
      default:
        if (c < 0x20) {
          out.Append(u"\\u00");
          out.AppendChar(kHex[c >> 4]);
          out.AppendChar(kHex[c & 15]);
        } else if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
          out.AppendChar(c);
          // The low half is consumed together with its high half; left to the next round, it would
          // be taken for an unpaired one.
          out.AppendChar(text[++i]);
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
          // The setters of the model store strings unchecked, so a broken pair from a caller comes
          // to light here, when the text is written.
          throw EJsonError("String contains an unpaired UTF-16 surrogate");
        } else {
          out.AppendChar(c);
        }
    }
  }
  out.AppendChar(u'"');
}

// The line break comes before the indentation, so the output neither starts nor ends with one.
void WriteIndent(TUnicodeBuilder& out, std::u16string_view indentUnit, std::u16string_view newLine,
                 int depth) {
  out.Append(newLine);
  for (int i = 0; i < depth; ++i) out.Append(indentUnit);
}

// Writes the node and, by recursion, its subtree. `depth` is the level of the node itself:
// children are indented one level deeper, and the closing bracket returns to `depth`.
void WriteNode(TUnicodeBuilder& out, const TJsonNode& node, bool indent,
               std::u16string_view indentUnit, std::u16string_view newLine, int depth) {
  switch (node.Kind()) {
    case jkNull:
      out.Append(u"null");
      return;
    case jkBoolean:
    case jkNumber:
      // The stored text goes out as it is, so 1.0 stays 1.0 and long integers lose no digits.
      out.Append(node.Value());
      return;
    case jkString:
      WriteQuoted(out, node.Value());
      return;
    case jkArray:
    case jkObject:
      break;
  }
  const bool object = node.Kind() == jkObject;
  out.AppendChar(object ? u'{' : u'[');
  for (const TJsonNode* child = node.FirstChild(); child; child = child->NextSibling()) {
    // The comma goes before each child but the first, so none trails after the last.
    if (child != node.FirstChild()) out.AppendChar(u',');
    if (indent) WriteIndent(out, indentUnit, newLine, depth + 1);
    if (object) {
      WriteQuoted(out, child->Name());
      out.AppendChar(u':');
      if (indent) out.AppendChar(u' ');
    }
    WriteNode(out, *child, indent, indentUnit, newLine, depth + 1);
  }
  // An empty container stays on one line as [] or {}, even when indenting.
  if (indent && node.FirstChild()) WriteIndent(out, indentUnit, newLine, depth);
  out.AppendChar(object ? u'}' : u']');
}

}  // namespace

// The position is put into the message for display and kept in the fields for code, so a handler
// need not take the text apart.
EJsonParseError::EJsonParseError(const std::string& text, int32_t position, int32_t line,
                                 int32_t column)
    : EJsonError(base::Format("%s at line %d, column %d", {text, line, column})),
      Position(position),
      Line(line),
      Column(column) {}

// Walks the integer part, the fraction and the exponent with one index and accepts only if that
// index ends at the end of the text. For "01" the zero branch stops at index 1 of 2, so the result
// is false.
bool IsJsonNumber(std::u16string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  if (i < n && text[i] == u'-') ++i;
  if (i >= n) return false;
  if (text[i] == u'0') {
    ++i;
  } else if (text[i] >= u'1' && text[i] <= u'9') {
    while (i < n && base::IsAsciiDigit(text[i])) ++i;
  } else {
    return false;
  }
  if (i < n && text[i] == u'.') {
    ++i;
    if (i >= n || !base::IsAsciiDigit(text[i])) return false;
    while (i < n && base::IsAsciiDigit(text[i])) ++i;
  }
  if (i < n && (text[i] == u'e' || text[i] == u'E')) {
    ++i;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) ++i;
    if (i >= n || !base::IsAsciiDigit(text[i])) return false;
    while (i < n && base::IsAsciiDigit(text[i])) ++i;
  }
  return i == n;
}

// ---------------------------------------------------------------------------
// TJsonNode

TJsonNode::TJsonNode(TJsonKind kind) : kind_(kind) {
  // Gives a new Boolean a valid text from the start, so it can be written or read before anyone
  // sets it.
  if (kind == jkBoolean) value_ = u"false";
}

// Siblings are freed in a loop and only nested levels recurse, so a long array costs no stack
// while deep nesting does.
TJsonNode::~TJsonNode() {
  TJsonNode* child = firstChild_;
  while (child) {
    // Must be read first, because `owned` deletes the child at the end of this round.
    TJsonNode* next = child->nextSibling_;
    std::unique_ptr<TJsonNode> owned(child);
    child = next;
  }
}

TJsonNode* TJsonNode::AppendChild(std::unique_ptr<TJsonNode>&& child,
                                  std::optional<std::u16string_view> name) {
  // All checks come before release(), which is what leaves a refused child with the caller.
  if (!child) throw EJsonError("Child is not assigned");
  if (child->parent_) throw EJsonError("Child already has a parent");
  if (kind_ == jkObject && !name) throw EJsonError("Object values require a member name");
  if (kind_ == jkArray && name) throw EJsonError("Array values cannot have a member name");
  if (kind_ != jkObject && kind_ != jkArray)
    throw EJsonError("Values can only be added to arrays or objects");
  // From here the sibling list owns the node, and the destructor of this node frees it.
  TJsonNode* node = child.release();
  // Names are not compared with those already present, so an object can hold duplicates.
  node->name_ = name ? std::u16string(*name) : std::u16string();
  node->parent_ = this;
  node->prevSibling_ = lastChild_;
  if (lastChild_)
    lastChild_->nextSibling_ = node;
  else
    firstChild_ = node;
  lastChild_ = node;
  ++count_;
  return node;
}

// Passing a name restricts this to object parents, as AppendChild refuses a named child in an
// array. The Add...Item methods pass none and so work on arrays only.
TJsonNode* TJsonNode::AddArray(std::u16string_view name) {
  return AppendChild(std::make_unique<TJsonNode>(jkArray), name);
}

TJsonNode* TJsonNode::AddObjectItem() {
  return AppendChild(std::make_unique<TJsonNode>(jkObject), std::nullopt);
}

TJsonNode* TJsonNode::AddString(std::u16string_view name, std::u16string_view text) {
  auto node = std::make_unique<TJsonNode>(jkString);
  node->value_ = text;
  return AppendChild(std::move(node), name);
}

TJsonNode* TJsonNode::AddStringItem(std::u16string_view text) {
  auto node = std::make_unique<TJsonNode>(jkString);
  node->value_ = text;
  return AppendChild(std::move(node), std::nullopt);
}

TJsonNode* TJsonNode::AddBoolean(std::u16string_view name, bool value) {
  auto node = std::make_unique<TJsonNode>(jkBoolean);
  node->value_ = value ? u"true" : u"false";
  return AppendChild(std::move(node), name);
}

TJsonNode* TJsonNode::AddNumber(std::u16string_view name, std::u16string_view numberText) {
  // Checked on the way in because the writer copies the text without looking at it again.
  if (!IsJsonNumber(numberText)) throw EJsonError("Invalid JSON number");
  auto node = std::make_unique<TJsonNode>(jkNumber);
  node->value_ = numberText;
  return AppendChild(std::move(node), name);
}

// A linear search, so its cost grows with the number of members. With duplicate names the later
// ones can be reached only through GetChild or the sibling links.
TJsonNode* TJsonNode::FindMember(std::u16string_view name) const {
  if (kind_ != jkObject) throw EJsonError("Member lookup requires an object");
  for (TJsonNode* child = firstChild_; child; child = child->nextSibling_)
    if (child->name_ == name) return child;
  return nullptr;
}

TJsonNode* TJsonNode::GetChild(int32_t index) const {
  if (kind_ != jkArray && kind_ != jkObject)
    throw EJsonError("Child lookup requires an array or object");
  if (index < 0 || index >= count_)
    throw EJsonError(base::Format("Child index %d is out of range", {index}));
  // Walk from the nearer end.
  if (index < count_ / 2) {
    // With five children, index 1 takes one step from the front, while index 2 is not below 5 / 2
    // and takes two steps from the back.
    TJsonNode* child = firstChild_;
    for (int32_t i = 0; i < index; ++i) child = child->nextSibling_;
    return child;
  }
  TJsonNode* child = lastChild_;
  for (int32_t i = count_ - 1; i > index; --i) child = child->prevSibling_;
  return child;
}

const std::u16string& TJsonNode::GetAsString() const {
  if (kind_ != jkString) throw EJsonError("Value is not a string");
  return value_;
}

void TJsonNode::SetAsString(std::u16string_view text) {
  if (kind_ != jkString) throw EJsonError("Value is not a string");
  value_ = text;
}

bool TJsonNode::GetAsBoolean() const {
  if (kind_ != jkBoolean) throw EJsonError("Value is not a Boolean");
  return value_ == u"true";
}

void TJsonNode::SetAsBoolean(bool value) {
  if (kind_ != jkBoolean) throw EJsonError("Value is not a Boolean");
  value_ = value ? u"true" : u"false";
}

void TJsonNode::SetNumberText(std::u16string_view text) {
  if (kind_ != jkNumber) throw EJsonError("Value is not a number");
  // Refused text leaves the old number in place.
  if (!IsJsonNumber(text)) throw EJsonError("Invalid JSON number");
  value_ = text;
}

// Integer spelling is required, so 1.0 and 1e2 are refused although their values are whole.
int64_t TJsonNode::GetAsInt64() const {
  bool negative;
  std::u16string_view digits;
  uint64_t magnitude;
  // The order matters: IntegerDigits fills the sign and digits that Accumulate then uses. The
  // negative limit is one larger, because the range reaches down to -2^63 but up only to 2^63 - 1.
  if (kind_ != jkNumber || !IntegerDigits(value_, negative, digits) ||
      !Accumulate(digits, negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1, magnitude))
    throw EJsonError("Value is not an Int64");
  // Negated while unsigned, since 2^63 has no positive int64_t form; 0 - 2^63 wraps to 2^63, which
  // converts to -2^63.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// The sign is judged after the value, so "-0" gives 0 and "-1" is refused.
uint64_t TJsonNode::GetAsUInt64() const {
  bool negative;
  std::u16string_view digits;
  uint64_t magnitude;
  if (kind_ != jkNumber || !IntegerDigits(value_, negative, digits) ||
      !Accumulate(digits, UINT64_MAX, magnitude) || (negative && magnitude != 0))
    throw EJsonError("Value is not a UInt64");
  return magnitude;
}

std::u16string TJsonNode::ToText(bool indent, std::u16string_view indentUnit,
                                 std::u16string_view newLine) const {
  TUnicodeBuilder out;
  // Starts at level 0 whatever the node's place in its tree, so a subtree is written like a
  // document of its own.
  WriteNode(out, *this, indent, indentUnit, newLine, 0);
  return out.ToString();
}

// ---------------------------------------------------------------------------
// TJsonParser

TJsonParser::TJsonParser(std::u16string_view text, int32_t maxDepth)
    : text_(text), maxDepth_(maxDepth) {
  // Peek and Read return 0 at the end of the text. Refusing real nulls up front lets the rest of
  // the parser take 0 to mean just that.
  size_t null = text_.find(u'\0');
  if (null == std::u16string_view::npos) return;
  int32_t line = 1;
  size_t lineStart = 0;
  for (size_t i = 0; i < null; ++i) {
    if (text_[i] == u'\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  // Columns count from 1: with the null at index 5 and the last line feed at index 2, lineStart is
  // 3 and the column is 3.
  throw EJsonParseError("Raw null character is not allowed", static_cast<int32_t>(null), line,
                        static_cast<int32_t>(null - lineStart + 1));
}

char16_t TJsonParser::Peek() const {
  return position_ < text_.size() ? text_[position_] : 0;
}

// Takes one unit and keeps line and column in step. A CR counts the line at once and sets
// lastWasCR_, so the LF of a CR LF pair does not count it again.
char16_t TJsonParser::Read() {
  if (position_ >= text_.size()) return 0;
  char16_t c = text_[position_++];
  if (c == u'\r') {
    ++line_;
    column_ = 1;
    lastWasCR_ = true;
  } else if (c == u'\n') {
    if (!lastWasCR_) ++line_;
    column_ = 1;
    lastWasCR_ = false;
  } else {
    ++column_;
    lastWasCR_ = false;
  }
  return c;
}

void TJsonParser::SkipWhitespace() {
  for (;;) {
    char16_t c = Peek();
    if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r') return;
    Read();
  }
}

// Reports the cursor as it stands: a check made with Peek points at the offending unit, one made
// after Read points just past it.
void TJsonParser::Fail(const char* text) const {
  throw EJsonParseError(text, static_cast<int32_t>(position_), line_, column_);
}

// One value may have whitespace around it but nothing else, so "1 2" fails at the 2.
std::unique_ptr<TJsonNode> TJsonParser::ParseDocument() {
  if (Peek() == 0xFEFF) Read();
  SkipWhitespace();
  std::unique_ptr<TJsonNode> value = ParseValue();
  SkipWhitespace();
  if (position_ < text_.size()) Fail("Unexpected text after JSON value");
  return value;
}

// Chooses by the first unit without consuming it, as each branch expects to read its own opening
// unit. At the end of the text that unit is 0 and falls through to the failure.
std::unique_ptr<TJsonNode> TJsonParser::ParseValue() {
  char16_t c = Peek();
  switch (c) {
    case u'"': {
      auto node = std::make_unique<TJsonNode>(jkString);
      node->value_ = ParseString();
      return node;
    }
    case u'[':
    case u'{': {
      // The guard lives until this container is finished, so depth_ counts the containers now
      // open. With a limit of 1, [1] passes and [[1]] fails, which also bounds the recursion.
      TDepthGuard guard(depth_);
      if (depth_ > maxDepth_) Fail("Maximum nesting depth exceeded");
      auto node = std::make_unique<TJsonNode>(c == u'[' ? jkArray : jkObject);
      if (c == u'[')
        ParseArray(*node);
      else
        ParseObject(*node);
      return node;
    }
    case u't':
      return ParseLiteral(u"true", jkBoolean);
    case u'f':
      return ParseLiteral(u"false", jkBoolean);
    case u'n':
      return ParseLiteral(u"null", jkNull);
    default:
      if (c == u'-' || base::IsAsciiDigit(c)) return ParseNumber();
      Fail("Expected JSON value");
  }
}

// Follows the same grammar as IsJsonNumber but moves the cursor, so errors carry their place. It
// stops at the first unit that does not fit and leaves that to the caller.
std::unique_ptr<TJsonNode> TJsonParser::ParseNumber() {
  const size_t start = position_;
  if (Peek() == u'-') Read();
  char16_t c = Peek();
  if (c == u'0') {
    Read();
    if (base::IsAsciiDigit(Peek())) Fail("Leading zero in number");
  } else if (c >= u'1' && c <= u'9') {
    while (base::IsAsciiDigit(Peek())) Read();
  } else {
    Fail("Invalid number");
  }
  if (Peek() == u'.') {
    Read();
    if (!base::IsAsciiDigit(Peek())) Fail("Fraction requires a digit");
    while (base::IsAsciiDigit(Peek())) Read();
  }
  if (Peek() == u'e' || Peek() == u'E') {
    Read();
    if (Peek() == u'+' || Peek() == u'-') Read();
    if (!base::IsAsciiDigit(Peek())) Fail("Exponent requires a digit");
    while (base::IsAsciiDigit(Peek())) Read();
  }
  auto node = std::make_unique<TJsonNode>(jkNumber);
  // Keeps the source spelling, sign and exponent included; nothing is converted here.
  node->value_ = text_.substr(start, position_ - start);
  return node;
}

// What follows the word is not looked at, so "truex" passes here and fails in the caller, which
// meets the x.
std::unique_ptr<TJsonNode> TJsonParser::ParseLiteral(std::u16string_view word, TJsonKind kind) {
  if (text_.substr(position_, word.size()) != word) Fail("Invalid literal");
  // The word holds no line break, so only the column moves.
  position_ += word.size();
  column_ += static_cast<int32_t>(word.size());
  // A flag left over from an earlier CR would make a line feed right after the word look like the
  // second half of CR LF, and that line would go uncounted.
  lastWasCR_ = false;
  auto node = std::make_unique<TJsonNode>(kind);
  if (kind == jkBoolean) node->value_ = word;
  return node;
}

// Entered with the cursor on the opening bracket, left with it behind the closing one. After a
// comma the loop goes straight to ParseValue, so [1,] fails there with "Expected JSON value".
void TJsonParser::ParseArray(TJsonNode& array) {
  Read();
  SkipWhitespace();
  if (Peek() != u']') {
    for (;;) {
      array.AppendChild(ParseValue(), std::nullopt);
      SkipWhitespace();
      if (Peek() == u']') break;
      if (Read() != u',') Fail("Expected comma or closing bracket");
      SkipWhitespace();
    }
  }
  Read();
}

// Works like ParseArray with a name and colon before each value. A trailing comma fails at the
// name check, since a brace is not a quote.
void TJsonParser::ParseObject(TJsonNode& object) {
  Read();
  SkipWhitespace();
  if (Peek() != u'}') {
    for (;;) {
      if (Peek() != u'"') Fail("Expected object member name");
      std::u16string name = ParseString();
      SkipWhitespace();
      if (Read() != u':') Fail("Expected colon after object member name");
      SkipWhitespace();
      object.AppendChild(ParseValue(), name);
      SkipWhitespace();
      if (Peek() == u'}') break;
      if (Read() != u',') Fail("Expected comma or closing brace");
      SkipWhitespace();
    }
  }
  Read();
}

// Each digit shifts the value by four bits: 00E9 runs through 0, 0, 14 and 14 * 16 + 9 = 233. Four
// digits fit in one UTF-16 unit.
uint32_t TJsonParser::ReadHex4() {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = base::HexDigitValue(Read());
    if (digit < 0) Fail("Invalid Unicode escape");
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return value;
}

std::u16string TJsonParser::ParseString() {
  if (Read() != u'"') Fail("Expected string");
  std::u16string out;
  for (;;) {
    // A string never holds a line break, so the plain units between escapes
    // are copied in one piece and only the column moves.
    size_t run = position_;
    while (run < text_.size()) {
      char16_t c = text_[run];
      // Stops at whatever needs a decision below: the closing quote, an escape, a control
      // character or a surrogate half.
      if (c == u'"' || c == u'\\' || c < 0x20 || (c >= 0xD800 && c <= 0xDFFF)) break;
      ++run;
    }
    if (run > position_) {
      out.append(text_.substr(position_, run - position_));
      column_ += static_cast<int32_t>(run - position_);
      position_ = run;
      lastWasCR_ = false;
    }
    if (position_ >= text_.size()) Fail("Unterminated string");
    char16_t c = Read();
    if (c == u'"') return out;
    // Raw line breaks fall under this too; in a string they must be written as \n or \r.
    if (c < 0x20) Fail("Unescaped control character in string");
    if (IsHighSurrogate(c)) {
      if (!IsLowSurrogate(Peek())) Fail("Unpaired high surrogate");
      out += c;
      out += Read();
      continue;
    }
    if (IsLowSurrogate(c)) Fail("Unpaired low surrogate");
    // A backslash.
    if (position_ >= text_.size()) Fail("Unterminated string");
    // An unpaired half or control character has failed by now and a pair has gone back to the
    // loop, so `c` is a backslash and `e` says which escape it is.
    char16_t e = Read();
    switch (e) {
      case u'"':
      case u'/':
      case u'\\':
        out += e;
        break;
      case u'b':
        out += u'\b';
        break;
      case u'f':
        out += u'\f';
        break;
      case u'n':
        out += u'\n';
        break;
      case u'r':
        out += u'\r';
        break;
      case u't':
        out += u'\t';
        break;
      case u'u': {
        uint32_t unit = ReadHex4();
        if (IsLowSurrogate(static_cast<char16_t>(unit))) Fail("Unpaired low surrogate");
        if (IsHighSurrogate(static_cast<char16_t>(unit))) {
          // The second Read runs only if the first found a backslash. An escaped high half needs
          // an escaped low half; a raw one does not complete it.
          if (Read() != u'\\' || Read() != u'u')
            Fail("High surrogate must be followed by a low surrogate");
          uint32_t low = ReadHex4();
          if (!IsLowSurrogate(static_cast<char16_t>(low)))
            Fail("High surrogate must be followed by a low surrogate");
          out += static_cast<char16_t>(unit);
          out += static_cast<char16_t>(low);
        } else {
          out += static_cast<char16_t>(unit);
        }
        break;
      }
      default:
        Fail("Invalid string escape");
    }
  }
}

// ---------------------------------------------------------------------------
// TJsonDocument

TJsonNode* TJsonDocument::NewRoot(TJsonKind kind) {
  // Frees the previous tree, so node pointers taken from it become invalid.
  root_ = std::make_unique<TJsonNode>(kind);
  return root_.get();
}

TJsonNode* TJsonDocument::Parse(std::u16string_view text) {
  if (MaxDepth < 1) throw EJsonError("MaxDepth must be at least one");
  TJsonParser parser(text, MaxDepth);
  // Assigned only after parsing has succeeded; the old tree is freed then, and with it the nodes
  // that callers may still point to.
  root_ = parser.ParseDocument();
  return root_.get();
}

TJsonNode* TJsonDocument::LoadFromBytes(std::string_view bytes) {
  return Parse(Utf8ToUtf16(bytes, true));
}

TJsonNode* TJsonDocument::LoadFromStream(std::istream& stream) {
  return LoadFromBytes(ReadStreamBytes(stream));
}

TJsonNode* TJsonDocument::LoadFromFile(const std::string& fileName, size_t maxBytes) {
  // Only builds the exception; the call sites throw it.
  const auto refuse = [&](const char* why) {
    return EStreamError(base::Format("Unable to open file \"%s\": %s", {fileName, why}));
  };
  // Only a regular file is read: opening a FIFO would wait for a writer and
  // a device might never end, so the open does not wait and the type is
  // checked on the descriptor that is then read.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw refuse(std::strerror(errno));
  // Once this succeeds the handle owns the descriptor, and fclose closes it on every way out. If
  // fdopen fails, it is still ours to close.
  const base::CHandle<FILE, std::fclose> file(::fdopen(fd, "rb"));
  if (!file) {
    // Saved first, because close may change errno.
    const int err = errno;
    ::close(fd);
    throw refuse(std::strerror(err));
  }
  struct stat st;
  // Asks the open descriptor rather than the name, so the answer holds for the very file that is
  // read.
  if (::fstat(fd, &st) != 0) throw refuse(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw refuse("not a regular file");
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // A long file is refused without being read.
  if (static_cast<uint64_t>(st.st_size) > maxBytes) throw EStreamError("Stream is too large");
  std::string bytes;
  char block[64 * 1024];
  for (;;) {
    const size_t got = std::fread(block, 1, sizeof block, file.get());
    // Zero means either the end or an error; ferror after the loop tells them apart.
    if (got == 0) break;
    // It may grow while it is read.
    if (bytes.size() + got > std::min(maxBytes, kMaxStreamBytes))
      throw EStreamError("Stream is too large");
    // Appended only after the check, so the buffer stays within the smaller of the two bounds.
    bytes.append(block, got);
  }
  if (std::ferror(file.get())) throw EStreamError("Stream read error");
  return LoadFromBytes(bytes);
}

std::u16string TJsonDocument::ToString(bool indent) const {
  if (!root_) throw EJsonError("Document has no root value");
  return root_->ToText(indent, u"  ", u"\n");
}

void TJsonDocument::SaveToStream(std::ostream& stream, bool indent) const {
  WriteStreamBytes(stream, Utf16ToUtf8(ToString(indent)));
}

void TJsonDocument::SaveToFile(const std::string& fileName, bool indent) const {
  // The text is complete before the file is touched, so a missing root or an unpaired surrogate
  // throws with the old file intact.
  std::string bytes = Utf16ToUtf8(ToString(indent));
  if (!sys::WriteFileAtomically(fileName, bytes, 0644))
    throw EJsonError(
        base::Format("Unable to create file \"%s\": %s", {fileName, std::strerror(errno)}));
}

}  // namespace core
