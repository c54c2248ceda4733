#include "marro/dom/html_tokenizer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/ascii.h"
#include "marro/base/utf8.h"
#include "marro/dom/html_entities.h"
#include "marro/dom/html_tokenizer_internal.h"

namespace marro {

using namespace html_tokenizer_detail;

TMarroTokenizer::TMarroTokenizer(std::string text) : input_(std::move(text)) {}

void TMarroTokenizer::SetState(uint8_t stateNumber) {
  if (stateNumber <= tsCdataSection) state_ = static_cast<TMarroTokenizerState>(stateNumber);
}

// Names: ASCII capitals are lowered on the way.
void TMarroTokenizer::AppendNameSpan(std::string& text, uint16_t stops) {
  const char* const data = input_.data();
  const size_t size = input_.size();
  size_t end = position_;
  uint16_t seen = 0;
  for (; end < size; ++end) {
    const uint16_t byteClass = kByteClass[static_cast<uint8_t>(data[end])];
    if ((byteClass & stops) != 0) break;
    seen |= byteClass;
  }
  const size_t start = text.size();
  text.append(data + position_, end - position_);
  if ((seen & kUpper) != 0)
    for (size_t i = start; i < text.size(); ++i) text[i] = base::ToAsciiLower(text[i]);
  position_ = end;
}

void TMarroTokenizer::AppendSpan(std::string& text, uint16_t stops) {
  const char* const data = input_.data();
  const size_t size = input_.size();
  size_t end = position_;
  while (end < size && (kByteClass[static_cast<uint8_t>(data[end])] & stops) == 0) ++end;
  text.append(data + position_, end - position_);
  position_ = end;
}

// A run of text goes into one character token: everything up to the next
// byte the state treats specially (stops: kLessThan, kAmpersand or none),
// with CR and CR LF read as LF and ill-formed UTF-8 as U+FFFD, as ReadChar
// would. Eight bytes at a time while none of them needs a look (a byte equal
// to c is a zero byte of the word XOR c repeated); well-formed UTF-8 stays
// in the span and is copied as it stands.
void TMarroTokenizer::EmitRun(TMarroToken& token, int32_t first, uint16_t stops) {
  EmitChar(token, first);
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  auto hasZeroByte = [](uint64_t word) { return (word - kOnes) & ~word & kHighBits; };
  auto isContinuation = [](char c) { return (static_cast<uint8_t>(c) & 0xC0) == 0x80; };
  // A stop that does not apply repeats NUL, which always stops.
  const uint64_t lessThan = (stops & kLessThan) != 0 ? kOnes * '<' : 0;
  const uint64_t ampersand = (stops & kAmpersand) != 0 ? kOnes * '&' : 0;
  const char* const data = input_.data();
  const size_t size = input_.size();
  size_t pos = position_;
  size_t start = pos;
  for (;;) {
    bool found = false;
    while (pos + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, data + pos, 8);
      const uint64_t flags = (word & kHighBits) | hasZeroByte(word) | hasZeroByte(word ^ lessThan) |
                             hasZeroByte(word ^ ampersand) | hasZeroByte(word ^ (kOnes * '\r'));
      if (flags == 0) {
        pos += 8;
        continue;
      }
      // The lowest flag is exact (a false one only follows a true one), so
      // on a little-endian machine it is the byte to look at.
      if constexpr (std::endian::native == std::endian::little) {
        pos += static_cast<size_t>(std::countr_zero(flags)) / 8;
        found = true;
      }
      break;
    }
    if (!found)
      while (pos < size && (kByteClass[static_cast<uint8_t>(data[pos])] & (stops | kSlow)) == 0)
        ++pos;
    if (pos >= size) break;
    const auto b = static_cast<uint8_t>(data[pos]);
    if (b == 0 || (kByteClass[b] & stops) != 0) break;
    if (b == '\r') {
      token.Data.append(data + start, pos - start);
      token.Data.push_back('\n');
      ++pos;
      if (pos < size && data[pos] == '\n') ++pos;
      start = pos;
      continue;
    }
    // The common well-formed sequences: two bytes, and three bytes outside
    // the lead bytes E0 and ED that restrict their second byte.
    if (b >= 0xC2 && b <= 0xDF && pos + 1 < size && isContinuation(data[pos + 1])) {
      pos += 2;
      continue;
    }
    if (b >= 0xE1 && b <= 0xEF && b != 0xED && pos + 2 < size && isContinuation(data[pos + 1]) &&
        isContinuation(data[pos + 2])) {
      pos += 3;
      continue;
    }
    // The rest: U+FFFD for an ill-formed sequence (decoded as U+FFFD from
    // anything but the three bytes of U+FFFD itself).
    const size_t sequence = pos;
    const uint32_t codePoint = DecodeUtf8Char(input_, pos);
    if (codePoint == static_cast<uint32_t>(kReplacement) && !(pos - sequence == 3 && b == 0xEF)) {
      token.Data.append(data + start, sequence - start);
      token.Data.append("\xEF\xBF\xBD");
      start = pos;
    }
  }
  token.Data.append(data + start, pos - start);
  position_ = pos;
}

// The shortcuts below take the next character at once, without a round
// through NextToken's loop, where it is a plain ASCII character (not NUL,
// not CR) that the state about to read it handles simply. Each does exactly
// what that state would do with the character.
bool TMarroTokenizer::TakePlain(char c) {
  if (position_ >= input_.size() || input_[position_] != c) return false;
  ++position_;
  current_ = static_cast<unsigned char>(c);
  return true;
}

// After the first character of a tag name: the rest of the name, then ">"
// (the tag is done) or a space.
bool TMarroTokenizer::TagNameShortcut(TMarroToken& token) {
  AppendNameSpan(tagName_, kTagNameStops);
  if (TakePlain('>')) {
    EmitTag(token);
    return true;
  }
  if (TakePlain(' ')) state_ = tsBeforeAttributeName;
  return false;
}

// In the attribute name state: the rest of the name, then "=" and an
// opening quote.
bool TMarroTokenizer::AttributeNameShortcut(TMarroToken& token) {
  AppendNameSpan(attributeName_, kAttributeNameStops);
  if (!TakePlain('=')) return false;
  state_ = tsBeforeAttributeValue;
  if (TakePlain('"')) {
    state_ = tsAttributeValueDoubleQuoted;
    return QuotedValueShortcut(token, '"');
  }
  if (TakePlain('\'')) {
    state_ = tsAttributeValueSingleQuoted;
    return QuotedValueShortcut(token, '\'');
  }
  return false;
}

// In a quoted attribute value: the rest of the value, then the closing quote
// and ">" (the tag is done) or a space.
bool TMarroTokenizer::QuotedValueShortcut(TMarroToken& token, char quote) {
  AppendSpan(attributeValue_, kSlow | kAmpersand | (quote == '"' ? kDoubleQuote : kSingleQuote));
  if (!TakePlain(quote)) return false;
  CommitAttribute();
  state_ = tsAfterAttributeValueQuoted;
  if (TakePlain('>')) {
    EmitTag(token);
    return true;
  }
  if (TakePlain(' ')) state_ = tsBeforeAttributeName;
  return false;
}

inline void TMarroTokenizer::ReadChar() {
  if (reconsume_) {
    reconsume_ = false;
    return;
  }
  if (position_ >= input_.size()) {
    current_ = kEof;
    return;
  }
  const auto b = static_cast<unsigned char>(input_[position_]);
  if (b >= 0x80) {
    current_ = static_cast<int32_t>(DecodeUtf8Char(input_, position_));
  } else if (b == '\r') {
    ++position_;
    if (position_ < input_.size() && input_[position_] == '\n') ++position_;
    current_ = '\n';
  } else {
    ++position_;
    current_ = b;
  }
}

bool TMarroTokenizer::LookAhead(const char* text, size_t length, bool foldCase) const {
  if (input_.size() - position_ < length) return false;
  for (size_t i = 0; i < length; ++i) {
    int32_t a = static_cast<unsigned char>(input_[position_ + i]);
    int32_t b = static_cast<unsigned char>(text[i]);
    if (foldCase) {
      a = base::ToAsciiLower(a);
      b = base::ToAsciiLower(b);
    }
    if (a != b) return false;
  }
  return true;
}

// 13.2.5.72 Character reference state, through the named and numeric states
void TMarroTokenizer::ConsumeCharacterReference(int32_t additionalAllowed, bool inAttribute,
                                                int32_t& first, int32_t& second) {
  first = -1;
  second = -1;
  // Only ASCII characters can continue a reference, so looking at single
  // bytes is enough (a CR or a multi-byte character ends it either way).
  auto peek = [this](size_t at) -> int32_t {
    return at < input_.size() ? static_cast<unsigned char>(input_[at]) : kEof;
  };
  const int32_t c = peek(position_);
  if (c == additionalAllowed) return;

  if (c == '#') {
    const size_t hashPosition = position_;
    size_t p = position_ + 1;
    uint32_t base = 10;
    if (peek(p) == 'x' || peek(p) == 'X') {
      base = 16;
      ++p;
    }
    auto isBaseDigit = [base](int32_t d) {
      return base == 16 ? base::IsAsciiHexDigit(d) : base::IsAsciiDigit(d);
    };
    if (!isBaseDigit(peek(p))) {
      position_ = hashPosition;
      return;
    }
    uint32_t value = 0;
    for (int32_t d = peek(p); isBaseDigit(d); d = peek(++p)) {
      const auto digit = static_cast<uint32_t>(base::HexDigitValue(d));
      // Pinned just past the last code point, so that it cannot overflow.
      value = value * base + digit;
      if (value > 0x10FFFF) value = 0x110000;
    }
    if (peek(p) == ';') ++p;
    position_ = p;
    first = FixCharRefCodePoint(value);
    return;
  }

  if (!base::IsAsciiAlphaNumeric(c)) return;

  // Named reference: the longest name that matches, either ending in ";" or
  // one of the names valid without it. No name is longer than 31 characters,
  // so reading stops after 33.
  constexpr size_t kMaxBuffer = 33;
  size_t matchLength = 0;
  bool matchHasSemicolon = false;
  TMarroEntityData match;
  const size_t start = position_;
  size_t nameLength = 0;
  while (nameLength < kMaxBuffer && base::IsAsciiAlphaNumeric(peek(start + nameLength)))
    ++nameLength;
  // A whole name with its ";" is the longest match there can be; otherwise
  // the longest prefix that is valid without one.
  if (nameLength < kMaxBuffer && peek(start + nameLength) == ';' &&
      TryGetEntity(std::string_view(input_).substr(start, nameLength), match)) {
    matchLength = nameLength + 1;
    matchHasSemicolon = true;
  } else {
    for (size_t length = 1; length <= std::min(nameLength, kLongestLegacyEntity); ++length) {
      const std::string_view name = std::string_view(input_).substr(start, length);
      TMarroEntityData data;
      if (IsLegacyEntity(name) && TryGetEntity(name, data)) {
        match = data;
        matchLength = length;
      }
    }
  }
  if (matchLength == 0) return;
  if (inAttribute && !matchHasSemicolon) {
    // "&not=" or "&notit" in an attribute value is left as it stands: such
    // text is far more often part of a URL query than a reference.
    const int32_t after = peek(start + matchLength);
    if (after == '=' || base::IsAsciiAlphaNumeric(after)) return;
  }
  position_ = start + matchLength;
  first = match.CodePoint1;
  second = match.CodePoint2 != 0 ? match.CodePoint2 : -1;
}

void TMarroTokenizer::StartTag(bool start) {
  tagName_.clear();
  isStartTag_ = start;
  selfClosing_ = false;
  attributes_.clear();
  if (attributeNamesFilled_) {
    attributeNames_.clear();
    attributeNamesFilled_ = false;
  }
  attributeName_.clear();
  attributeValue_.clear();
}

void TMarroTokenizer::StartAttribute() {
  attributeName_.clear();
  attributeValue_.clear();
}

void TMarroTokenizer::CommitAttribute() {
  if (!attributeName_.empty()) {
    bool present = false;
    if (attributes_.size() <= kLinearAttributeScan) {
      for (const TMarroHtmlAttribute& a : attributes_) {
        if (a.Name == attributeName_) {
          present = true;
          break;
        }
      }
    } else {
      if (!attributeNamesFilled_) {
        for (const TMarroHtmlAttribute& a : attributes_) attributeNames_.insert(a.Name);
        attributeNamesFilled_ = true;
      }
      present = !attributeNames_.insert(attributeName_).second;
    }
    if (!present) {
      // One allocation for the list of most tags (the tree builder takes
      // the list over with the element).
      if (attributes_.capacity() == 0) attributes_.reserve(2);
      attributes_.push_back({std::move(attributeName_), std::move(attributeValue_)});
    }
  }
  attributeName_.clear();
  attributeValue_.clear();
}

void TMarroTokenizer::StartDoctype() {
  doctypeName_.clear();
  publicId_.clear();
  systemId_.clear();
  forceQuirks_ = false;
}

bool TMarroTokenizer::IsAppropriateEndTag() const {
  return !lastStartTagName_.empty() && tagName_ == lastStartTagName_;
}

bool TMarroTokenizer::TempBufferIsScript() const {
  return base::SameTextAscii(tempBuffer_, "script");
}

void TMarroTokenizer::EmitChar(TMarroToken& token, int32_t codePoint) {
  token.Kind = tkCharacter;
  token.CodePoint = codePoint;
  // A NUL (data state, CDATA section) travels as code point 0 with no text.
  if (codePoint != 0) AppendChar(token.Data, codePoint);
}

void TMarroTokenizer::EmitText(TMarroToken& token, std::string_view text) {
  token.Kind = tkCharacter;
  token.Data.assign(text);
  size_t p = 0;
  token.CodePoint = static_cast<int32_t>(DecodeUtf8Char(token.Data, p));
}

void TMarroTokenizer::EmitEndTagText(TMarroToken& token) {
  token.Kind = tkCharacter;
  token.CodePoint = '<';
  token.Data.assign("</");
  token.Data.append(tempBuffer_);
}

void TMarroTokenizer::EmitCharacterReference(TMarroToken& token, int32_t additionalAllowed) {
  int32_t first, second;
  ConsumeCharacterReference(additionalAllowed, false, first, second);
  if (first < 0) {
    EmitChar(token, '&');
    return;
  }
  EmitChar(token, first);
  if (second >= 0) AppendChar(token.Data, second);
}

void TMarroTokenizer::AppendCharacterReference(int32_t additionalAllowed) {
  int32_t first, second;
  ConsumeCharacterReference(additionalAllowed, true, first, second);
  if (first < 0) {
    attributeValue_.push_back('&');
    return;
  }
  AppendChar(attributeValue_, first);
  if (second >= 0) AppendChar(attributeValue_, second);
}

void TMarroTokenizer::EmitTag(TMarroToken& token) {
  token.Kind = isStartTag_ ? tkStartTag : tkEndTag;
  token.Name = tagName_;
  token.SelfClosing = selfClosing_;
  // The token's list (emptied by NextToken) comes back for the next tag, so
  // that neither list is allocated anew for every tag.
  token.Attributes.swap(attributes_);
  if (isStartTag_) lastStartTagName_ = tagName_;
  state_ = tsData;
}

void TMarroTokenizer::EmitComment(TMarroToken& token) {
  token.Kind = tkComment;
  token.Data = commentData_;
  state_ = tsData;
  // At the end of input the next call goes on to the end-of-file token.
  reconsume_ = current_ == kEof;
}

void TMarroTokenizer::EmitDoctype(TMarroToken& token) {
  token.Kind = tkDoctype;
  token.Name = doctypeName_;
  token.PublicId = publicId_;
  token.SystemId = systemId_;
  token.ForceQuirks = forceQuirks_;
  state_ = tsData;
  reconsume_ = current_ == kEof;
}

void TMarroTokenizer::NextToken(TMarroToken& token) {
  token.Kind = tkEndOfFile;
  token.Name.clear();
  token.PublicId.clear();
  token.SystemId.clear();
  token.ForceQuirks = false;
  token.SelfClosing = false;
  token.Attributes.clear();
  token.Data.clear();
  token.CodePoint = 0;

  // Each pass reads one character (or takes the current one again) and
  // hands it to the current state, which tells whether it filled the token.
  for (;;) {
    // The markup declaration open state looks ahead at the bytes after "!"
    // instead of reading a character.
    if (state_ != tsMarkupDeclarationOpen) ReadChar();
    bool emitted = false;
    switch (state_) {
      case tsData:
        emitted = DataState(token, current_);
        break;
      case tsRcdata:
        emitted = RcdataState(token, current_);
        break;
      case tsRawtext:
        emitted = RawtextOrScriptDataState(token, current_);
        break;
      case tsScriptData:
        emitted = RawtextOrScriptDataState(token, current_);
        break;
      case tsPlaintext:
        emitted = PlaintextState(token, current_);
        break;
      case tsTagOpen:
        emitted = TagOpenState(token, current_);
        break;
      case tsEndTagOpen:
        emitted = EndTagOpenState(token, current_);
        break;
      case tsTagName:
        emitted = TagNameState(token, current_);
        break;
      case tsRcdataLessThanSign:
        emitted = TextLessThanSignState(token, current_);
        break;
      case tsRcdataEndTagOpen:
        emitted = TextEndTagOpenState(token, current_);
        break;
      case tsRcdataEndTagName:
        emitted = TextEndTagNameState(token, current_);
        break;
      case tsRawtextLessThanSign:
        emitted = TextLessThanSignState(token, current_);
        break;
      case tsRawtextEndTagOpen:
        emitted = TextEndTagOpenState(token, current_);
        break;
      case tsRawtextEndTagName:
        emitted = TextEndTagNameState(token, current_);
        break;
      case tsScriptDataLessThanSign:
        emitted = ScriptDataLessThanSignState(token, current_);
        break;
      case tsScriptDataEndTagOpen:
        emitted = TextEndTagOpenState(token, current_);
        break;
      case tsScriptDataEndTagName:
        emitted = TextEndTagNameState(token, current_);
        break;
      case tsScriptDataEscapeStart:
        emitted = ScriptDataEscapeStartState(token, current_);
        break;
      case tsScriptDataEscapeStartDash:
        emitted = ScriptDataEscapeStartState(token, current_);
        break;
      case tsScriptDataEscaped:
        emitted = ScriptDataEscapedState(token, current_);
        break;
      case tsScriptDataEscapedDash:
        emitted = ScriptDataEscapedState(token, current_);
        break;
      case tsScriptDataEscapedDashDash:
        emitted = ScriptDataEscapedState(token, current_);
        break;
      case tsScriptDataEscapedLessThanSign:
        emitted = ScriptDataEscapedLessThanSignState(token, current_);
        break;
      case tsScriptDataEscapedEndTagOpen:
        emitted = TextEndTagOpenState(token, current_);
        break;
      case tsScriptDataEscapedEndTagName:
        emitted = TextEndTagNameState(token, current_);
        break;
      case tsScriptDataDoubleEscapeStart:
        emitted = ScriptDataDoubleEscapeStartOrEndState(token, current_);
        break;
      case tsScriptDataDoubleEscaped:
        emitted = ScriptDataDoubleEscapedState(token, current_);
        break;
      case tsScriptDataDoubleEscapedDash:
        emitted = ScriptDataDoubleEscapedState(token, current_);
        break;
      case tsScriptDataDoubleEscapedDashDash:
        emitted = ScriptDataDoubleEscapedState(token, current_);
        break;
      case tsScriptDataDoubleEscapedLessThanSign:
        emitted = ScriptDataDoubleEscapedLessThanSignState(token, current_);
        break;
      case tsScriptDataDoubleEscapeEnd:
        emitted = ScriptDataDoubleEscapeStartOrEndState(token, current_);
        break;
      case tsBeforeAttributeName:
        emitted = BeforeAttributeNameState(token, current_);
        break;
      case tsAttributeName:
        emitted = AttributeNameState(token, current_);
        break;
      case tsAfterAttributeName:
        emitted = AfterAttributeNameState(token, current_);
        break;
      case tsBeforeAttributeValue:
        emitted = BeforeAttributeValueState(token, current_);
        break;
      case tsAttributeValueDoubleQuoted:
        emitted = AttributeValueQuotedState(token, current_);
        break;
      case tsAttributeValueSingleQuoted:
        emitted = AttributeValueQuotedState(token, current_);
        break;
      case tsAttributeValueUnquoted:
        emitted = AttributeValueUnquotedState(token, current_);
        break;
      case tsAfterAttributeValueQuoted:
        emitted = AfterAttributeValueQuotedState(token, current_);
        break;
      case tsSelfClosingStartTag:
        emitted = SelfClosingStartTagState(token, current_);
        break;
      case tsBogusComment:
        emitted = BogusCommentState(token, current_);
        break;
      case tsMarkupDeclarationOpen:
        emitted = MarkupDeclarationOpenState(token, current_);
        break;
      case tsCommentStart:
        emitted = CommentStartState(token, current_);
        break;
      case tsCommentStartDash:
        emitted = CommentStartState(token, current_);
        break;
      case tsComment:
        emitted = CommentState(token, current_);
        break;
      case tsCommentEndDash:
        emitted = CommentEndDashState(token, current_);
        break;
      case tsCommentEnd:
        emitted = CommentEndState(token, current_);
        break;
      case tsCommentEndBang:
        emitted = CommentEndBangState(token, current_);
        break;
      case tsDoctype:
        emitted = DoctypeState(token, current_);
        break;
      case tsBeforeDoctypeName:
        emitted = BeforeDoctypeNameState(token, current_);
        break;
      case tsDoctypeName:
        emitted = DoctypeNameState(token, current_);
        break;
      case tsAfterDoctypeName:
        emitted = AfterDoctypeNameState(token, current_);
        break;
      case tsAfterDoctypePublicKeyword:
        emitted = BeforeDoctypeIdentifierState(token, current_);
        break;
      case tsBeforeDoctypePublicIdentifier:
        emitted = BeforeDoctypeIdentifierState(token, current_);
        break;
      case tsDoctypePublicIdentifierDoubleQuoted:
        emitted = DoctypeIdentifierQuotedState(token, current_);
        break;
      case tsDoctypePublicIdentifierSingleQuoted:
        emitted = DoctypeIdentifierQuotedState(token, current_);
        break;
      case tsAfterDoctypePublicIdentifier:
        emitted = AfterDoctypePublicIdentifierState(token, current_);
        break;
      case tsBetweenDoctypePublicAndSystemIdentifiers:
        emitted = AfterDoctypePublicIdentifierState(token, current_);
        break;
      case tsAfterDoctypeSystemKeyword:
        emitted = BeforeDoctypeIdentifierState(token, current_);
        break;
      case tsBeforeDoctypeSystemIdentifier:
        emitted = BeforeDoctypeIdentifierState(token, current_);
        break;
      case tsDoctypeSystemIdentifierDoubleQuoted:
        emitted = DoctypeIdentifierQuotedState(token, current_);
        break;
      case tsDoctypeSystemIdentifierSingleQuoted:
        emitted = DoctypeIdentifierQuotedState(token, current_);
        break;
      case tsAfterDoctypeSystemIdentifier:
        emitted = AfterDoctypeSystemIdentifierState(token, current_);
        break;
      case tsBogusDoctype:
        emitted = BogusDoctypeState(token, current_);
        break;
      case tsCdataSection:
        emitted = CdataSectionState(token, current_);
        break;
    }
    if (emitted) return;
  }
}

}  // namespace marro
