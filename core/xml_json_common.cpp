#include "core/xml_json_common.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/format.h"
#include "base/utf.h"

namespace core {
namespace {

constexpr size_t kFirstCapacity = 64;
constexpr size_t kLastDoubling = size_t{1} << 30;
constexpr size_t kReadBlock = 16384;

[[noreturn]] void BadUtf8(size_t offset) {
  throw EXmlJsonUnicodeError(base::Format("Invalid UTF-8 at byte %d", {offset}));
}

}  // namespace

void TUnicodeBuilder::Reserve(size_t needed) {
  if (needed <= storage_.size()) return;
  size_t capacity = storage_.empty() ? kFirstCapacity : storage_.size();
  while (capacity < needed && capacity < kLastDoubling) capacity *= 2;
  if (capacity < needed) capacity = needed;
  storage_.resize(capacity);
}

void TUnicodeBuilder::Append(std::u16string_view text) {
  if (text.empty()) return;
  Reserve(length_ + text.size());
  text.copy(storage_.data() + length_, text.size());
  length_ += text.size();
}

void TUnicodeBuilder::AppendChar(char16_t unit) {
  Reserve(length_ + 1);
  storage_[length_++] = unit;
}

std::string ReadStreamBytes(std::istream& stream, size_t maxBytes) {
  std::string bytes;
  char block[kReadBlock];
  for (;;) {
    stream.read(block, sizeof block);
    size_t got = static_cast<size_t>(stream.gcount());
    if (got == 0) break;
    if (bytes.size() + got > std::min(maxBytes, kMaxStreamBytes))
      throw EStreamError("Stream is too large");
    bytes.append(block, got);
  }
  if (stream.bad()) throw EStreamError("Stream read error");
  return bytes;
}

void WriteStreamBytes(std::ostream& stream, std::string_view bytes) {
  if (bytes.empty()) return;
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!stream) throw EStreamError("Stream write error");
}

std::u16string Utf8ToUtf16(std::string_view bytes, bool skipBom) {
  std::u16string out;
  out.reserve(bytes.size());
  size_t i = 0;
  if (skipBom && bytes.size() >= 3 && static_cast<uint8_t>(bytes[0]) == 0xEF &&
      static_cast<uint8_t>(bytes[1]) == 0xBB && static_cast<uint8_t>(bytes[2]) == 0xBF)
    i = 3;
  const size_t n = bytes.size();
  auto at = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
  auto continuation = [&](size_t k) { return k < n && (at(k) & 0xC0) == 0x80; };
  while (i < n) {
    const size_t start = i;
    uint8_t b = at(i);
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    uint32_t cp;
    size_t length;
    if (b >= 0xC2 && b <= 0xDF) {
      cp = b & 0x1F;
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp = b & 0x0F;
      length = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp = b & 0x07;
      length = 4;
    } else {
      BadUtf8(start);
    }
    for (size_t k = 1; k < length; ++k) {
      if (!continuation(start + k)) BadUtf8(start);
      cp = (cp << 6) | (at(start + k) & 0x3F);
    }
    // Overlong forms, encoded surrogates and values past U+10FFFF.
    uint8_t second = at(start + 1);
    if ((b == 0xE0 && second < 0xA0) || (b == 0xED && second >= 0xA0) ||
        (b == 0xF0 && second < 0x90) || (b == 0xF4 && second >= 0x90))
      BadUtf8(start);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i = start + length;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  if (std::optional<std::string> out = base::Utf16ToUtf8(text)) return std::move(*out);
  // Only an unpaired surrogate fails the conversion: find the first one.
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0xD800 || c > 0xDFFF) continue;
    if (c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    throw EXmlJsonUnicodeError(base::Format("Invalid UTF-16 at character %d", {i + 2}));
  }
  return {};
}

}  // namespace core
