// A small, strict JSON document model: a tree of nodes owned by a document, a
// recursive-descent parser that accepts exactly RFC 8259 and reports the first
// error with its line and column, and a compact or indented writer. Strings
// are UTF-16; numbers keep their source text, so 64-bit integers pass through
// unchanged and are converted only when asked for.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/xml_json_common.h"
#include "system/exceptions.h"

namespace core {

enum TJsonKind : uint8_t { jkNull, jkBoolean, jkNumber, jkString, jkArray, jkObject };

// Misuse of the model, and write errors.
class EJsonError : public sys::Exception {
 public:
  using sys::Exception::Exception;
};

// A syntax error: "<text> at line L, column C". Position is the 0-based index
// of the next unread UTF-16 unit; Line and Column count from 1 and Column
// counts UTF-16 units.
class EJsonParseError : public EJsonError {
 public:
  EJsonParseError(const std::string& text, int32_t position, int32_t line, int32_t column);

  int32_t Position;
  int32_t Line;
  int32_t Column;
};

class TJsonNode {
 public:
  explicit TJsonNode(TJsonKind kind);
  ~TJsonNode();
  TJsonNode(const TJsonNode&) = delete;
  TJsonNode& operator=(const TJsonNode&) = delete;

  TJsonKind Kind() const { return kind_; }
  const std::u16string& Name() const { return name_; }
  // "true"/"false" for a Boolean, the number's text, or the decoded string;
  // empty for the other kinds.
  const std::u16string& Value() const { return value_; }
  TJsonNode* Parent() const { return parent_; }
  TJsonNode* FirstChild() const { return firstChild_; }
  TJsonNode* LastChild() const { return lastChild_; }
  TJsonNode* PrevSibling() const { return prevSibling_; }
  TJsonNode* NextSibling() const { return nextSibling_; }
  int32_t Count() const { return count_; }

  // Appends `child` as the last child and returns it. An object's members
  // need a name (which may be empty), an array's elements have none. Throws
  // EJsonError, leaving `child` with the caller, when the append is refused.
  TJsonNode* AppendChild(std::unique_ptr<TJsonNode>&& child,
                         std::optional<std::u16string_view> name);

  // Members of an object.
  TJsonNode* AddArray(std::u16string_view name);
  TJsonNode* AddString(std::u16string_view name, std::u16string_view text);
  TJsonNode* AddBoolean(std::u16string_view name, bool value);
  TJsonNode* AddNumber(std::u16string_view name, std::u16string_view numberText);
  // Elements of an array.
  TJsonNode* AddObjectItem();
  TJsonNode* AddStringItem(std::u16string_view text);

  // The first member named `name` (exact comparison); null when none.
  TJsonNode* FindMember(std::u16string_view name) const;
  // The child at 0-based `index`.
  TJsonNode* GetChild(int32_t index) const;

  const std::u16string& GetAsString() const;
  void SetAsString(std::u16string_view text);
  bool GetAsBoolean() const;
  void SetAsBoolean(bool value);
  void SetNumberText(std::u16string_view text);
  int64_t GetAsInt64() const;
  uint64_t GetAsUInt64() const;

  // The node as JSON text. With `indent` each array element and object member
  // starts a new line (`newLine`) indented by `indentUnit` per level.
  std::u16string ToText(bool indent, std::u16string_view indentUnit,
                        std::u16string_view newLine) const;

 private:
  friend class TJsonParser;

  TJsonKind kind_;
  std::u16string name_;
  std::u16string value_;
  TJsonNode* parent_ = nullptr;
  TJsonNode* firstChild_ = nullptr;
  TJsonNode* lastChild_ = nullptr;
  TJsonNode* prevSibling_ = nullptr;
  TJsonNode* nextSibling_ = nullptr;
  int32_t count_ = 0;
};

// True when `text` is a JSON number: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
bool IsJsonNumber(std::u16string_view text);

class TJsonParser {
 public:
  // Throws EJsonParseError "Raw null character is not allowed" when `text`
  // holds U+0000 anywhere.
  TJsonParser(std::u16string_view text, int32_t maxDepth);

  // The whole text as one value; throws EJsonParseError at the first error.
  std::unique_ptr<TJsonNode> ParseDocument();

 private:
  char16_t Peek() const;
  char16_t Read();
  void SkipWhitespace();
  [[noreturn]] void Fail(const char* text) const;

  std::unique_ptr<TJsonNode> ParseValue();
  std::unique_ptr<TJsonNode> ParseNumber();
  std::unique_ptr<TJsonNode> ParseLiteral(std::u16string_view word, TJsonKind kind);
  void ParseArray(TJsonNode& array);
  void ParseObject(TJsonNode& object);
  std::u16string ParseString();
  uint32_t ReadHex4();

  std::u16string_view text_;
  size_t position_ = 0;  // index of the next unread unit
  int32_t line_ = 1;
  int32_t column_ = 1;
  int32_t depth_ = 0;
  int32_t maxDepth_;
  bool lastWasCR_ = false;
};

class TJsonDocument {
 public:
  TJsonDocument() = default;

  TJsonNode* Root() const { return root_.get(); }
  // The deepest nesting of arrays and objects that parsing accepts.
  int32_t MaxDepth = 256;

  // Replaces the root by a new node of `kind`.
  TJsonNode* NewRoot(TJsonKind kind);
  // Parses `text` and makes the result the root; on error the old root stays.
  TJsonNode* Parse(std::u16string_view text);
  // UTF-8 bytes (a byte-order mark is skipped).
  TJsonNode* LoadFromBytes(std::string_view bytes);
  TJsonNode* LoadFromStream(std::istream& stream);
  // A file longer than `maxBytes` is refused with EStreamError "Stream is
  // too large" before any of it is read (and, should it grow while being
  // read, once the bound is passed).
  TJsonNode* LoadFromFile(const std::string& fileName, size_t maxBytes = kMaxStreamBytes);

  // The root as text, indented by two spaces and LF line breaks when asked.
  std::u16string ToString(bool indent) const;
  // UTF-8 without byte-order mark or final line break.
  void SaveToStream(std::ostream& stream, bool indent) const;
  // Writes the whole file under a temporary name and then renames it over
  // `fileName`, so an existing file is replaced only by a complete one.
  void SaveToFile(const std::string& fileName, bool indent) const;

 private:
  std::unique_ptr<TJsonNode> root_;
};

}  // namespace core
