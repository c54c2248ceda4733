// What the JSON model shares with file and stream handling: a growable UTF-16
// buffer, whole-stream reading and writing, and strict UTF-8 <-> UTF-16
// conversion with the offset of the first bad sequence in its error.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "system/exceptions.h"

namespace core {

// Invalid UTF-8 or UTF-16 given to the conversion functions.
class EXmlJsonUnicodeError : public sys::Exception {
 public:
  using sys::Exception::Exception;
};

// A stream that cannot be read or written as a whole.
class EStreamError : public sys::Exception {
 public:
  using sys::Exception::Exception;
};

// A UTF-16 buffer that doubles its capacity as it grows, so that building a
// long text costs amortised constant time per unit.
class TUnicodeBuilder {
 public:
  void Clear() { length_ = 0; }
  void Append(std::u16string_view text);
  void AppendChar(char16_t unit);
  std::u16string ToString() const { return storage_.substr(0, length_); }

  size_t Length() const { return length_; }
  size_t Capacity() const { return storage_.size(); }

 private:
  void Reserve(size_t needed);

  std::u16string storage_;  // its size is the capacity
  size_t length_ = 0;
};

// The most bytes ReadStreamBytes takes.
constexpr size_t kMaxStreamBytes = 0x7FFFFFFF;

// Every byte of `stream`, read in blocks of 16 KiB up to its end. Throws
// EStreamError "Stream is too large" when the total would exceed `maxBytes`
// (2^31 - 1 unless the caller knows a smaller bound), or when a read fails.
std::string ReadStreamBytes(std::istream& stream, size_t maxBytes = kMaxStreamBytes);

// Writes all of `bytes`; throws EStreamError when the stream refuses them.
void WriteStreamBytes(std::ostream& stream, std::string_view bytes);

// Strict UTF-8 (RFC 3629) to UTF-16. With `skipBom` a leading EF BB BF is
// dropped. Throws EXmlJsonUnicodeError "Invalid UTF-8 at byte %d" with the
// 0-based offset of the first byte of the bad sequence.
std::u16string Utf8ToUtf16(std::string_view bytes, bool skipBom);

// UTF-16 to UTF-8. Throws EXmlJsonUnicodeError "Invalid UTF-16 at character
// %d" for an unpaired surrogate; the number is the surrogate's 0-based index
// plus two.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace core
