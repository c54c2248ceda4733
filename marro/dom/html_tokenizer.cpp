#include "marro/dom/html_tokenizer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/ascii.h"
#include "marro/base/utf8.h"
#include "marro/dom/html_entities.h"

namespace marro {

namespace {

constexpr int32_t kEof = -1;
constexpr int32_t kReplacement = 0xFFFD;

inline void AppendChar(std::string& text, int32_t c) {
  if (c >= 0 && c < 0x80)
    text.push_back(static_cast<char>(c));
  else
    AppendUtf8Char(text, static_cast<uint32_t>(c));
}

// Tag, attribute and DOCTYPE names: ASCII capitals lowered, NUL replaced.
inline void AppendNameChar(std::string& text, int32_t c) {
  AppendChar(text, c == 0 ? kReplacement : base::ToAsciiLower(c));
}

// Attribute values, identifiers, comments: NUL replaced.
inline void AppendDataChar(std::string& text, int32_t c) {
  AppendChar(text, c == 0 ? kReplacement : c);
}

// Byte classes for the loops that take a whole span of ordinary characters
// at once. A span ends at a byte of the classes its state asks for, and
// always at NUL, CR and non-ASCII bytes (kSlow), which the states handle one
// character at a time (replacement, line breaks, decoding).
enum : uint16_t {
  kSlow = 1 << 0,
  kSpace = 1 << 1,        // tab, LF, FF, space
  kTagEnd = 1 << 2,       // "/" and ">"
  kEquals = 1 << 3,       // "="
  kDoubleQuote = 1 << 4,  // '"'
  kSingleQuote = 1 << 5,  // "'"
  kAmpersand = 1 << 6,    // "&"
  kLessThan = 1 << 7,     // "<"
  kDash = 1 << 8,         // "-"
  kGreaterThan = 1 << 9,  // ">" (also in kTagEnd)
};

constexpr std::array<uint16_t, 256> kByteClass = [] {
  std::array<uint16_t, 256> table{};
  for (int b = 0x80; b < 0x100; ++b) table[b] = kSlow;
  table[0] = kSlow;
  table['\r'] = kSlow;
  for (char c : {'\t', '\n', '\f', ' '}) table[static_cast<uint8_t>(c)] = kSpace;
  table['/'] = kTagEnd;
  table['>'] = kTagEnd | kGreaterThan;
  table['='] = kEquals;
  table['"'] = kDoubleQuote;
  table['\''] = kSingleQuote;
  table['&'] = kAmpersand;
  table['<'] = kLessThan;
  table['-'] = kDash;
  return table;
}();

constexpr uint16_t kTagNameStops = kSlow | kSpace | kTagEnd;
constexpr uint16_t kAttributeNameStops = kSlow | kSpace | kTagEnd | kEquals;
constexpr uint16_t kUnquotedValueStops = kSlow | kSpace | kAmpersand | kGreaterThan;

}  // namespace

TMarroTokenizer::TMarroTokenizer(std::string text) : input_(std::move(text)) {}

void TMarroTokenizer::SetState(uint8_t stateNumber) {
  if (stateNumber <= tsCdataSection) state_ = static_cast<TMarroTokenizerState>(stateNumber);
}

// Names: ASCII capitals are lowered on the way.
void TMarroTokenizer::AppendNameSpan(std::string& text, uint16_t stops) {
  const char* const data = input_.data();
  const size_t size = input_.size();
  size_t end = position_;
  while (end < size && (kByteClass[static_cast<uint8_t>(data[end])] & stops) == 0) ++end;
  const size_t start = text.size();
  text.resize(start + (end - position_));
  char* const out = text.data() + start;
  for (size_t i = 0; i < end - position_; ++i) out[i] = base::ToAsciiLower(data[position_ + i]);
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
    while (pos + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, data + pos, 8);
      if (((word & kHighBits) | hasZeroByte(word) | hasZeroByte(word ^ lessThan) |
           hasZeroByte(word ^ ampersand) | hasZeroByte(word ^ (kOnes * '\r'))) != 0)
        break;
      pos += 8;
    }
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
  char buffer[kMaxBuffer];
  size_t length = 0;
  size_t matchLength = 0;
  bool matchHasSemicolon = false;
  TMarroEntityData match;
  const size_t start = position_;
  while (length < kMaxBuffer) {
    const int32_t d = peek(start + length);
    if (!base::IsAsciiAlphaNumeric(d) && d != ';') break;
    buffer[length++] = static_cast<char>(d);
    TMarroEntityData data;
    if (d == ';') {
      if (TryGetEntity(std::string_view(buffer, length - 1), data)) {
        match = data;
        matchLength = length;
        matchHasSemicolon = true;
      }
      break;
    }
    const std::string_view name(buffer, length);
    if (TryGetEntity(name, data) && IsLegacyEntity(name)) {
      match = data;
      matchLength = length;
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
      if (attributes_.capacity() == 0) attributes_.reserve(4);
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
      case tsRcdata:
      case tsRawtext:
      case tsScriptData:
      case tsPlaintext:
      case tsCdataSection:
        emitted = TextStates(token, current_);
        break;
      case tsTagOpen:
      case tsEndTagOpen:
      case tsTagName:
        emitted = TagOpenStates(token, current_);
        break;
      case tsRcdataLessThanSign:
      case tsRawtextLessThanSign:
      case tsRcdataEndTagOpen:
      case tsRawtextEndTagOpen:
      case tsScriptDataEndTagOpen:
      case tsScriptDataEscapedEndTagOpen:
      case tsRcdataEndTagName:
      case tsRawtextEndTagName:
      case tsScriptDataEndTagName:
      case tsScriptDataEscapedEndTagName:
        emitted = TextEndTagStates(token, current_);
        break;
      case tsScriptDataLessThanSign:
      case tsScriptDataEscapeStart:
      case tsScriptDataEscapeStartDash:
      case tsScriptDataEscaped:
      case tsScriptDataEscapedDash:
      case tsScriptDataEscapedDashDash:
      case tsScriptDataEscapedLessThanSign:
      case tsScriptDataDoubleEscapeStart:
      case tsScriptDataDoubleEscapeEnd:
      case tsScriptDataDoubleEscaped:
      case tsScriptDataDoubleEscapedDash:
      case tsScriptDataDoubleEscapedDashDash:
      case tsScriptDataDoubleEscapedLessThanSign:
        emitted = ScriptDataStates(token, current_);
        break;
      case tsBeforeAttributeName:
      case tsAttributeName:
      case tsAfterAttributeName:
      case tsBeforeAttributeValue:
      case tsAttributeValueDoubleQuoted:
      case tsAttributeValueSingleQuoted:
      case tsAttributeValueUnquoted:
      case tsAfterAttributeValueQuoted:
      case tsSelfClosingStartTag:
        emitted = AttributeStates(token, current_);
        break;
      case tsBogusComment:
      case tsMarkupDeclarationOpen:
      case tsCommentStart:
      case tsCommentStartDash:
      case tsComment:
      case tsCommentEndDash:
      case tsCommentEnd:
      case tsCommentEndBang:
        emitted = CommentStates(token, current_);
        break;
      case tsDoctype:
      case tsBeforeDoctypeName:
      case tsDoctypeName:
      case tsAfterDoctypeName:
      case tsAfterDoctypePublicKeyword:
      case tsBeforeDoctypePublicIdentifier:
      case tsDoctypePublicIdentifierDoubleQuoted:
      case tsDoctypePublicIdentifierSingleQuoted:
      case tsAfterDoctypePublicIdentifier:
      case tsBetweenDoctypePublicAndSystemIdentifiers:
      case tsAfterDoctypeSystemKeyword:
      case tsBeforeDoctypeSystemIdentifier:
      case tsDoctypeSystemIdentifierDoubleQuoted:
      case tsDoctypeSystemIdentifierSingleQuoted:
      case tsAfterDoctypeSystemIdentifier:
      case tsBogusDoctype:
        emitted = DoctypeStates(token, current_);
        break;
    }
    if (emitted) return;
  }
}

// Text: data, RCDATA, RAWTEXT, script data, PLAINTEXT and CDATA sections.
bool TMarroTokenizer::TextStates(TMarroToken& token, int32_t c) {
  switch (state_) {
    // 13.2.5.1 Data state
    case tsData:
      if (c == '&') {
        EmitCharacterReference(token, -1);
      } else if (c == '<') {
        state_ = tsTagOpen;
        return false;
      } else if (c == kEof) {
        token.Kind = tkEndOfFile;
      } else if (textRuns_ && c != 0) {
        EmitRun(token, c, kLessThan | kAmpersand);
      } else {
        EmitChar(token, c);
      }
      return true;

    // 13.2.5.2 RCDATA state
    case tsRcdata:
      if (c == '&') {
        EmitCharacterReference(token, -1);
      } else if (c == '<') {
        state_ = tsRcdataLessThanSign;
        return false;
      } else if (c == kEof) {
        state_ = tsData;
        token.Kind = tkEndOfFile;
      } else if (textRuns_) {
        EmitRun(token, c == 0 ? kReplacement : c, kLessThan | kAmpersand);
      } else {
        EmitChar(token, c == 0 ? kReplacement : c);
      }
      return true;

    // 13.2.5.3 RAWTEXT state
    // 13.2.5.4 Script data state
    case tsRawtext:
    case tsScriptData:
      if (c == '<') {
        state_ = state_ == tsRawtext ? tsRawtextLessThanSign : tsScriptDataLessThanSign;
        return false;
      }
      if (c == kEof) {
        state_ = tsData;
        token.Kind = tkEndOfFile;
      } else if (textRuns_) {
        EmitRun(token, c == 0 ? kReplacement : c, kLessThan);
      } else {
        EmitChar(token, c == 0 ? kReplacement : c);
      }
      return true;

    // 13.2.5.5 PLAINTEXT state
    case tsPlaintext:
      if (c == kEof) {
        state_ = tsData;
        token.Kind = tkEndOfFile;
      } else if (textRuns_) {
        EmitRun(token, c == 0 ? kReplacement : c, 0);
      } else {
        EmitChar(token, c == 0 ? kReplacement : c);
      }
      return true;

    // 13.2.5.69 CDATA section state
    case tsCdataSection:
      if (c == kEof) {
        state_ = tsData;
        reconsume_ = true;
        return false;
      }
      if (c == ']' && LookAhead("]>", 2, false)) {
        position_ += 2;
        state_ = tsData;
        return false;
      }
      EmitChar(token, c);
      return true;
    default:
      break;
  }
  return false;
}

// Tag open, end tag open and tag name.
bool TMarroTokenizer::TagOpenStates(TMarroToken& token, int32_t c) {
  switch (state_) {
    // 13.2.5.6 Tag open state
    case tsTagOpen:
      if (c == '!') {
        state_ = tsMarkupDeclarationOpen;
      } else if (c == '/') {
        state_ = tsEndTagOpen;
      } else if (base::IsAsciiAlpha(c)) {
        StartTag(true);
        AppendNameChar(tagName_, c);
        state_ = tsTagName;
        return TagNameShortcut(token);
      } else if (c == '?') {
        // The "?" is the first character of the bogus comment.
        commentData_.clear();
        state_ = tsBogusComment;
        reconsume_ = true;
      } else {
        EmitChar(token, '<');
        state_ = tsData;
        reconsume_ = true;
        return true;
      }
      return false;

    // 13.2.5.7 End tag open state
    case tsEndTagOpen:
      if (base::IsAsciiAlpha(c)) {
        StartTag(false);
        AppendNameChar(tagName_, c);
        state_ = tsTagName;
        return TagNameShortcut(token);
      } else if (c == '>') {
        state_ = tsData;
      } else if (c == kEof) {
        EmitText(token, "</");
        state_ = tsData;
        reconsume_ = true;
        return true;
      } else {
        commentData_.clear();
        state_ = tsBogusComment;
        reconsume_ = true;
      }
      return false;

    // 13.2.5.8 Tag name state
    case tsTagName:
      if (base::IsAsciiWhitespace(c)) {
        state_ = tsBeforeAttributeName;
      } else if (c == '/') {
        state_ = tsSelfClosingStartTag;
      } else if (c == '>') {
        EmitTag(token);
        return true;
      } else if (c == kEof) {
        state_ = tsData;
        reconsume_ = true;
      } else {
        AppendNameChar(tagName_, c);
        return TagNameShortcut(token);
      }
      return false;
    default:
      break;
  }
  return false;
}

// End tags inside RCDATA, RAWTEXT and script data.
bool TMarroTokenizer::TextEndTagStates(TMarroToken& token, int32_t c) {
  switch (state_) {
    // 13.2.5.9 RCDATA less-than sign state
    // 13.2.5.12 RAWTEXT less-than sign state
    case tsRcdataLessThanSign:
    case tsRawtextLessThanSign: {
      const bool rcdata = state_ == tsRcdataLessThanSign;
      if (c == '/') {
        tempBuffer_.clear();
        state_ = rcdata ? tsRcdataEndTagOpen : tsRawtextEndTagOpen;
        return false;
      }
      EmitChar(token, '<');
      state_ = rcdata ? tsRcdata : tsRawtext;
      reconsume_ = true;
      return true;
    }

    // 13.2.5.10 RCDATA end tag open state
    // 13.2.5.13 RAWTEXT end tag open state
    // 13.2.5.16 Script data end tag open state
    // 13.2.5.24 Script data escaped end tag open state
    case tsRcdataEndTagOpen:
    case tsRawtextEndTagOpen:
    case tsScriptDataEndTagOpen:
    case tsScriptDataEscapedEndTagOpen: {
      // Each end tag open state is followed by its end tag name state and
      // falls back to the state that text continues in.
      TMarroTokenizerState nameState, textState;
      switch (state_) {
        case tsRcdataEndTagOpen:
          nameState = tsRcdataEndTagName;
          textState = tsRcdata;
          break;
        case tsRawtextEndTagOpen:
          nameState = tsRawtextEndTagName;
          textState = tsRawtext;
          break;
        case tsScriptDataEndTagOpen:
          nameState = tsScriptDataEndTagName;
          textState = tsScriptData;
          break;
        default:
          nameState = tsScriptDataEscapedEndTagName;
          textState = tsScriptDataEscaped;
          break;
      }
      if (base::IsAsciiAlpha(c)) {
        StartTag(false);
        AppendNameChar(tagName_, c);
        tempBuffer_.push_back(static_cast<char>(c));
        state_ = nameState;
        return false;
      }
      EmitText(token, "</");
      state_ = textState;
      reconsume_ = true;
      return true;
    }

    // 13.2.5.11 RCDATA end tag name state
    // 13.2.5.14 RAWTEXT end tag name state
    // 13.2.5.17 Script data end tag name state
    // 13.2.5.25 Script data escaped end tag name state
    case tsRcdataEndTagName:
    case tsRawtextEndTagName:
    case tsScriptDataEndTagName:
    case tsScriptDataEscapedEndTagName: {
      if (IsAppropriateEndTag()) {
        if (base::IsAsciiWhitespace(c)) {
          state_ = tsBeforeAttributeName;
          return false;
        }
        if (c == '/') {
          state_ = tsSelfClosingStartTag;
          return false;
        }
        if (c == '>') {
          EmitTag(token);
          return true;
        }
      }
      if (base::IsAsciiAlpha(c)) {
        AppendNameChar(tagName_, c);
        tempBuffer_.push_back(static_cast<char>(c));
        return false;
      }
      // Not an end tag of the element after all: the text read so far.
      EmitEndTagText(token);
      switch (state_) {
        case tsRcdataEndTagName:
          state_ = tsRcdata;
          break;
        case tsRawtextEndTagName:
          state_ = tsRawtext;
          break;
        case tsScriptDataEndTagName:
          state_ = tsScriptData;
          break;
        default:
          state_ = tsScriptDataEscaped;
          break;
      }
      reconsume_ = true;
      return true;
    }
    default:
      break;
  }
  return false;
}

// The escaped and double-escaped script data states.
bool TMarroTokenizer::ScriptDataStates(TMarroToken& token, int32_t c) {
  switch (state_) {
    // 13.2.5.15 Script data less-than sign state
    case tsScriptDataLessThanSign:
      if (c == '/') {
        tempBuffer_.clear();
        state_ = tsScriptDataEndTagOpen;
        return false;
      }
      if (c == '!') {
        EmitText(token, "<!");
        state_ = tsScriptDataEscapeStart;
        return true;
      }
      EmitChar(token, '<');
      state_ = tsScriptData;
      reconsume_ = true;
      return true;

    // 13.2.5.18 Script data escape start state
    // 13.2.5.19 Script data escape start dash state
    case tsScriptDataEscapeStart:
    case tsScriptDataEscapeStartDash:
      if (c == '-') {
        EmitChar(token, '-');
        state_ = state_ == tsScriptDataEscapeStart ? tsScriptDataEscapeStartDash
                                                   : tsScriptDataEscapedDashDash;
        return true;
      }
      state_ = tsScriptData;
      reconsume_ = true;
      return false;

    // 13.2.5.20 Script data escaped state
    // 13.2.5.21 Script data escaped dash state
    // 13.2.5.22 Script data escaped dash dash state
    case tsScriptDataEscaped:
    case tsScriptDataEscapedDash:
    case tsScriptDataEscapedDashDash:
      if (c == '-') {
        EmitChar(token, '-');
        if (state_ == tsScriptDataEscaped)
          state_ = tsScriptDataEscapedDash;
        else
          state_ = tsScriptDataEscapedDashDash;
        return true;
      }
      if (c == '<') {
        state_ = tsScriptDataEscapedLessThanSign;
        return false;
      }
      if (c == '>' && state_ == tsScriptDataEscapedDashDash) {
        EmitChar(token, '>');
        state_ = tsScriptData;
        return true;
      }
      if (c == kEof) {
        state_ = tsData;
        reconsume_ = true;
        return false;
      }
      EmitChar(token, c == 0 ? kReplacement : c);
      state_ = tsScriptDataEscaped;
      return true;

    // 13.2.5.23 Script data escaped less-than sign state
    case tsScriptDataEscapedLessThanSign:
      if (c == '/') {
        tempBuffer_.clear();
        state_ = tsScriptDataEscapedEndTagOpen;
        return false;
      }
      EmitChar(token, '<');
      if (base::IsAsciiAlpha(c)) {
        // The letter goes to the double escape start state, which both
        // collects and emits it.
        tempBuffer_.clear();
        state_ = tsScriptDataDoubleEscapeStart;
      } else {
        state_ = tsScriptDataEscaped;
      }
      reconsume_ = true;
      return true;

    // 13.2.5.26 Script data double escape start state
    // 13.2.5.31 Script data double escape end state
    case tsScriptDataDoubleEscapeStart:
    case tsScriptDataDoubleEscapeEnd: {
      const bool start = state_ == tsScriptDataDoubleEscapeStart;
      if (base::IsAsciiWhitespace(c) || c == '/' || c == '>') {
        EmitChar(token, c);
        // "script" toggles the escape: start enters double escaping, end
        // leaves it; any other name keeps the current one.
        if (TempBufferIsScript())
          state_ = start ? tsScriptDataDoubleEscaped : tsScriptDataEscaped;
        else
          state_ = start ? tsScriptDataEscaped : tsScriptDataDoubleEscaped;
        return true;
      }
      if (base::IsAsciiAlpha(c)) {
        tempBuffer_.push_back(static_cast<char>(c));
        EmitChar(token, c);
        return true;
      }
      state_ = start ? tsScriptDataEscaped : tsScriptDataDoubleEscaped;
      reconsume_ = true;
      return false;
    }

    // 13.2.5.27 Script data double escaped state
    // 13.2.5.28 Script data double escaped dash state
    // 13.2.5.29 Script data double escaped dash dash state
    case tsScriptDataDoubleEscaped:
    case tsScriptDataDoubleEscapedDash:
    case tsScriptDataDoubleEscapedDashDash:
      if (c == '-') {
        EmitChar(token, '-');
        if (state_ == tsScriptDataDoubleEscaped)
          state_ = tsScriptDataDoubleEscapedDash;
        else
          state_ = tsScriptDataDoubleEscapedDashDash;
        return true;
      }
      if (c == '<') {
        EmitChar(token, '<');
        state_ = tsScriptDataDoubleEscapedLessThanSign;
        return true;
      }
      if (c == '>' && state_ == tsScriptDataDoubleEscapedDashDash) {
        EmitChar(token, '>');
        state_ = tsScriptData;
        return true;
      }
      if (c == kEof) {
        state_ = tsData;
        reconsume_ = true;
        return false;
      }
      EmitChar(token, c == 0 ? kReplacement : c);
      state_ = tsScriptDataDoubleEscaped;
      return true;

    // 13.2.5.30 Script data double escaped less-than sign state
    case tsScriptDataDoubleEscapedLessThanSign:
      if (c == '/') {
        tempBuffer_.clear();
        EmitChar(token, '/');
        state_ = tsScriptDataDoubleEscapeEnd;
        return true;
      }
      state_ = tsScriptDataDoubleEscaped;
      reconsume_ = true;
      return false;
    default:
      break;
  }
  return false;
}

// Attributes, up to the end of the tag.
bool TMarroTokenizer::AttributeStates(TMarroToken& token, int32_t c) {
  switch (state_) {
    // 13.2.5.32 Before attribute name state
    case tsBeforeAttributeName:
      if (base::IsAsciiWhitespace(c)) return false;
      if (c == '/') {
        state_ = tsSelfClosingStartTag;
      } else if (c == '>') {
        EmitTag(token);
        return true;
      } else if (c == kEof) {
        state_ = tsData;
        reconsume_ = true;
      } else {
        StartAttribute();
        AppendNameChar(attributeName_, c);
        state_ = tsAttributeName;
        return AttributeNameShortcut(token);
      }
      return false;

    // 13.2.5.33 Attribute name state
    case tsAttributeName:
      if (base::IsAsciiWhitespace(c)) {
        state_ = tsAfterAttributeName;
      } else if (c == '/' || c == '>' || c == kEof) {
        // The after attribute name state commits the attribute.
        state_ = tsAfterAttributeName;
        reconsume_ = true;
      } else if (c == '=') {
        state_ = tsBeforeAttributeValue;
      } else {
        AppendNameChar(attributeName_, c);
        return AttributeNameShortcut(token);
      }
      return false;

    // 13.2.5.34 After attribute name state
    case tsAfterAttributeName:
      if (base::IsAsciiWhitespace(c)) return false;
      if (c == '=') {
        state_ = tsBeforeAttributeValue;
        return false;
      }
      CommitAttribute();
      if (c == '/') {
        state_ = tsSelfClosingStartTag;
      } else if (c == '>') {
        EmitTag(token);
        return true;
      } else if (c == kEof) {
        state_ = tsData;
        reconsume_ = true;
      } else {
        StartAttribute();
        AppendNameChar(attributeName_, c);
        state_ = tsAttributeName;
        return AttributeNameShortcut(token);
      }
      return false;

    // 13.2.5.35 Before attribute value state
    case tsBeforeAttributeValue:
      if (base::IsAsciiWhitespace(c)) return false;
      if (c == '"') {
        state_ = tsAttributeValueDoubleQuoted;
      } else if (c == '\'') {
        state_ = tsAttributeValueSingleQuoted;
      } else if (c == '&') {
        state_ = tsAttributeValueUnquoted;
        reconsume_ = true;
      } else if (c == '>') {
        CommitAttribute();
        EmitTag(token);
        return true;
      } else if (c == kEof) {
        state_ = tsData;
        reconsume_ = true;
      } else {
        AppendDataChar(attributeValue_, c);
        AppendSpan(attributeValue_, kUnquotedValueStops);
        state_ = tsAttributeValueUnquoted;
      }
      return false;

    // 13.2.5.36 Attribute value (double-quoted) state
    // 13.2.5.37 Attribute value (single-quoted) state
    case tsAttributeValueDoubleQuoted:
    case tsAttributeValueSingleQuoted: {
      const int32_t quote = state_ == tsAttributeValueDoubleQuoted ? '"' : '\'';
      if (c == quote) {
        CommitAttribute();
        state_ = tsAfterAttributeValueQuoted;
      } else if (c == '&') {
        AppendCharacterReference(quote);
      } else if (c == kEof) {
        CommitAttribute();
        state_ = tsData;
        reconsume_ = true;
      } else {
        AppendDataChar(attributeValue_, c);
        return QuotedValueShortcut(token, static_cast<char>(quote));
      }
      return false;
    }

    // 13.2.5.38 Attribute value (unquoted) state
    case tsAttributeValueUnquoted:
      if (base::IsAsciiWhitespace(c)) {
        CommitAttribute();
        state_ = tsBeforeAttributeName;
      } else if (c == '&') {
        AppendCharacterReference('>');
      } else if (c == '>') {
        CommitAttribute();
        EmitTag(token);
        return true;
      } else if (c == kEof) {
        CommitAttribute();
        state_ = tsData;
        reconsume_ = true;
      } else {
        AppendDataChar(attributeValue_, c);
        AppendSpan(attributeValue_, kUnquotedValueStops);
      }
      return false;

    // 13.2.5.39 After attribute value (quoted) state
    case tsAfterAttributeValueQuoted:
      if (base::IsAsciiWhitespace(c)) {
        state_ = tsBeforeAttributeName;
      } else if (c == '/') {
        state_ = tsSelfClosingStartTag;
      } else if (c == '>') {
        EmitTag(token);
        return true;
      } else if (c == kEof) {
        state_ = tsData;
        reconsume_ = true;
      } else {
        state_ = tsBeforeAttributeName;
        reconsume_ = true;
      }
      return false;

    // 13.2.5.40 Self-closing start tag state
    case tsSelfClosingStartTag:
      if (c == '>') {
        selfClosing_ = true;
        EmitTag(token);
        return true;
      }
      if (c == kEof) {
        state_ = tsData;
      } else {
        state_ = tsBeforeAttributeName;
      }
      reconsume_ = true;
      return false;
    default:
      break;
  }
  return false;
}

// Markup declarations, comments and bogus comments.
bool TMarroTokenizer::CommentStates(TMarroToken& token, int32_t c) {
  switch (state_) {
    // 13.2.5.41 Bogus comment state
    case tsBogusComment:
      if (c == '>' || c == kEof) {
        EmitComment(token);
        return true;
      }
      AppendDataChar(commentData_, c);
      AppendSpan(commentData_, kSlow | kGreaterThan);
      return false;

    // 13.2.5.42 Markup declaration open state
    case tsMarkupDeclarationOpen:
      commentData_.clear();
      if (LookAhead("--", 2, false)) {
        position_ += 2;
        state_ = tsCommentStart;
      } else if (LookAhead("DOCTYPE", 7, true)) {
        position_ += 7;
        state_ = tsDoctype;
      } else if (cdataAllowed_ && LookAhead("[CDATA[", 7, false)) {
        position_ += 7;
        state_ = tsCdataSection;
      } else {
        // The character after "!" is the first one of the comment.
        state_ = tsBogusComment;
      }
      return false;

    // 13.2.5.43 Comment start state
    // 13.2.5.44 Comment start dash state
    case tsCommentStart:
    case tsCommentStartDash:
      if (c == '-') {
        state_ = state_ == tsCommentStart ? tsCommentStartDash : tsCommentEnd;
        return false;
      }
      if (c == '>' || c == kEof) {
        EmitComment(token);
        return true;
      }
      if (state_ == tsCommentStartDash) commentData_.push_back('-');
      AppendDataChar(commentData_, c);
      state_ = tsComment;
      return false;

    // 13.2.5.45 Comment state
    case tsComment:
      if (c == '-') {
        state_ = tsCommentEndDash;
      } else if (c == kEof) {
        EmitComment(token);
        return true;
      } else {
        AppendDataChar(commentData_, c);
        AppendSpan(commentData_, kSlow | kDash);
      }
      return false;

    // 13.2.5.50 Comment end dash state
    case tsCommentEndDash:
      if (c == '-') {
        state_ = tsCommentEnd;
      } else if (c == kEof) {
        EmitComment(token);
        return true;
      } else {
        commentData_.push_back('-');
        AppendDataChar(commentData_, c);
        state_ = tsComment;
      }
      return false;

    // 13.2.5.51 Comment end state
    case tsCommentEnd:
      if (c == '>' || c == kEof) {
        EmitComment(token);
        return true;
      }
      if (c == '!') {
        state_ = tsCommentEndBang;
      } else if (c == '-') {
        commentData_.push_back('-');
      } else {
        commentData_.append("--");
        AppendDataChar(commentData_, c);
        state_ = tsComment;
      }
      return false;

    // 13.2.5.52 Comment end bang state
    case tsCommentEndBang:
      if (c == '>' || c == kEof) {
        EmitComment(token);
        return true;
      }
      commentData_.append("--!");
      if (c == '-') {
        state_ = tsCommentEndDash;
      } else {
        AppendDataChar(commentData_, c);
        state_ = tsComment;
      }
      return false;
    default:
      break;
  }
  return false;
}

// DOCTYPE tokens.
bool TMarroTokenizer::DoctypeStates(TMarroToken& token, int32_t c) {
  switch (state_) {
    // 13.2.5.53 DOCTYPE state
    case tsDoctype:
      if (base::IsAsciiWhitespace(c)) {
        state_ = tsBeforeDoctypeName;
      } else if (c == kEof) {
        StartDoctype();
        forceQuirks_ = true;
        EmitDoctype(token);
        return true;
      } else {
        state_ = tsBeforeDoctypeName;
        reconsume_ = true;
      }
      return false;

    // 13.2.5.54 Before DOCTYPE name state
    case tsBeforeDoctypeName:
      if (base::IsAsciiWhitespace(c)) return false;
      StartDoctype();
      if (c == '>' || c == kEof) {
        forceQuirks_ = true;
        EmitDoctype(token);
        return true;
      }
      AppendNameChar(doctypeName_, c);
      state_ = tsDoctypeName;
      return false;

    // 13.2.5.55 DOCTYPE name state
    case tsDoctypeName:
      if (base::IsAsciiWhitespace(c)) {
        state_ = tsAfterDoctypeName;
      } else if (c == '>') {
        EmitDoctype(token);
        return true;
      } else if (c == kEof) {
        forceQuirks_ = true;
        EmitDoctype(token);
        return true;
      } else {
        AppendNameChar(doctypeName_, c);
      }
      return false;

    // 13.2.5.56 After DOCTYPE name state
    case tsAfterDoctypeName:
      if (base::IsAsciiWhitespace(c)) return false;
      if (c == '>') {
        EmitDoctype(token);
        return true;
      }
      if (c == kEof) {
        forceQuirks_ = true;
        EmitDoctype(token);
        return true;
      }
      if ((c == 'p' || c == 'P') && LookAhead("UBLIC", 5, true)) {
        position_ += 5;
        state_ = tsAfterDoctypePublicKeyword;
      } else if ((c == 's' || c == 'S') && LookAhead("YSTEM", 5, true)) {
        position_ += 5;
        state_ = tsAfterDoctypeSystemKeyword;
      } else {
        forceQuirks_ = true;
        state_ = tsBogusDoctype;
      }
      return false;

    // 13.2.5.57 After DOCTYPE public keyword state
    // 13.2.5.58 Before DOCTYPE public identifier state
    // 13.2.5.63 After DOCTYPE system keyword state
    // 13.2.5.64 Before DOCTYPE system identifier state
    case tsAfterDoctypePublicKeyword:
    case tsBeforeDoctypePublicIdentifier:
    case tsAfterDoctypeSystemKeyword:
    case tsBeforeDoctypeSystemIdentifier: {
      const bool Public =
          state_ == tsAfterDoctypePublicKeyword || state_ == tsBeforeDoctypePublicIdentifier;
      const bool keyword =
          state_ == tsAfterDoctypePublicKeyword || state_ == tsAfterDoctypeSystemKeyword;
      if (base::IsAsciiWhitespace(c)) {
        if (keyword)
          state_ = Public ? tsBeforeDoctypePublicIdentifier : tsBeforeDoctypeSystemIdentifier;
        return false;
      }
      if (c == '"' || c == '\'') {
        std::string& id = Public ? publicId_ : systemId_;
        id.clear();
        if (Public)
          state_ = c == '"' ? tsDoctypePublicIdentifierDoubleQuoted
                            : tsDoctypePublicIdentifierSingleQuoted;
        else
          state_ = c == '"' ? tsDoctypeSystemIdentifierDoubleQuoted
                            : tsDoctypeSystemIdentifierSingleQuoted;
        return false;
      }
      forceQuirks_ = true;
      if (c == '>' || c == kEof) {
        EmitDoctype(token);
        return true;
      }
      state_ = tsBogusDoctype;
      return false;
    }

    // 13.2.5.59 DOCTYPE public identifier (double-quoted) state
    // 13.2.5.60 DOCTYPE public identifier (single-quoted) state
    // 13.2.5.65 DOCTYPE system identifier (double-quoted) state
    // 13.2.5.66 DOCTYPE system identifier (single-quoted) state
    case tsDoctypePublicIdentifierDoubleQuoted:
    case tsDoctypePublicIdentifierSingleQuoted:
    case tsDoctypeSystemIdentifierDoubleQuoted:
    case tsDoctypeSystemIdentifierSingleQuoted: {
      const bool Public = state_ == tsDoctypePublicIdentifierDoubleQuoted ||
                          state_ == tsDoctypePublicIdentifierSingleQuoted;
      const int32_t quote = state_ == tsDoctypePublicIdentifierDoubleQuoted ||
                                    state_ == tsDoctypeSystemIdentifierDoubleQuoted
                                ? '"'
                                : '\'';
      if (c == quote) {
        state_ = Public ? tsAfterDoctypePublicIdentifier : tsAfterDoctypeSystemIdentifier;
        return false;
      }
      if (c == '>' || c == kEof) {
        forceQuirks_ = true;
        EmitDoctype(token);
        return true;
      }
      AppendDataChar(Public ? publicId_ : systemId_, c);
      return false;
    }

    // 13.2.5.61 After DOCTYPE public identifier state
    // 13.2.5.62 Between DOCTYPE public and system identifiers state
    case tsAfterDoctypePublicIdentifier:
    case tsBetweenDoctypePublicAndSystemIdentifiers:
      if (base::IsAsciiWhitespace(c)) {
        state_ = tsBetweenDoctypePublicAndSystemIdentifiers;
        return false;
      }
      if (c == '>') {
        EmitDoctype(token);
        return true;
      }
      if (c == '"' || c == '\'') {
        systemId_.clear();
        state_ = c == '"' ? tsDoctypeSystemIdentifierDoubleQuoted
                          : tsDoctypeSystemIdentifierSingleQuoted;
        return false;
      }
      forceQuirks_ = true;
      if (c == kEof) {
        EmitDoctype(token);
        return true;
      }
      state_ = tsBogusDoctype;
      return false;

    // 13.2.5.67 After DOCTYPE system identifier state
    case tsAfterDoctypeSystemIdentifier:
      if (base::IsAsciiWhitespace(c)) return false;
      if (c == '>') {
        EmitDoctype(token);
        return true;
      }
      if (c == kEof) {
        forceQuirks_ = true;
        EmitDoctype(token);
        return true;
      }
      // Trailing junk does not make the document quirky.
      state_ = tsBogusDoctype;
      return false;

    // 13.2.5.68 Bogus DOCTYPE state
    case tsBogusDoctype:
      if (c == '>' || c == kEof) {
        EmitDoctype(token);
        return true;
      }
      return false;
    default:
      break;
  }
  return false;
}

}  // namespace marro
