#include "marro/dom/html_parser.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "marro/base/utf8.h"
#include "marro/dom/html_entities.h"

namespace marro {

namespace {

constexpr int32_t kEof = -1;
constexpr int32_t kReplacement = 0xFFFD;

// CR never reaches the states: reading turns it into LF.
inline bool IsWhitespace(int32_t C) {
  return C == '\t' || C == '\n' || C == '\f' || C == ' ';
}
inline bool IsUpper(int32_t C) {
  return C >= 'A' && C <= 'Z';
}
inline bool IsLower(int32_t C) {
  return C >= 'a' && C <= 'z';
}
inline bool IsAlpha(int32_t C) {
  return IsUpper(C) || IsLower(C);
}
inline bool IsDigit(int32_t C) {
  return C >= '0' && C <= '9';
}
inline bool IsAlnum(int32_t C) {
  return IsAlpha(C) || IsDigit(C);
}
inline bool IsHexDigit(int32_t C) {
  return IsDigit(C) || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F');
}
inline int32_t ToLower(int32_t C) {
  return IsUpper(C) ? C + ('a' - 'A') : C;
}

inline void AppendChar(std::string& Text, int32_t C) {
  if (C >= 0 && C < 0x80)
    Text.push_back(static_cast<char>(C));
  else
    AppendUtf8Char(Text, static_cast<uint32_t>(C));
}

// Tag, attribute and DOCTYPE names: ASCII capitals lowered, NUL replaced.
inline void AppendNameChar(std::string& Text, int32_t C) {
  AppendChar(Text, C == 0 ? kReplacement : ToLower(C));
}

// Attribute values, identifiers, comments: NUL replaced.
inline void AppendDataChar(std::string& Text, int32_t C) {
  AppendChar(Text, C == 0 ? kReplacement : C);
}

}  // namespace

TMarroTokenizer::TMarroTokenizer(std::string Text) : Input(std::move(Text)) {}

void TMarroTokenizer::SetState(uint8_t StateNumber) {
  if (StateNumber <= tsCdataSection) State = static_cast<TMarroTokenizerState>(StateNumber);
}

void TMarroTokenizer::ReadChar() {
  if (Reconsume) {
    Reconsume = false;
    return;
  }
  if (Position >= Input.size()) {
    Current = kEof;
    return;
  }
  const auto B = static_cast<unsigned char>(Input[Position]);
  if (B >= 0x80) {
    Current = static_cast<int32_t>(DecodeUtf8Char(Input, Position));
  } else if (B == '\r') {
    ++Position;
    if (Position < Input.size() && Input[Position] == '\n') ++Position;
    Current = '\n';
  } else {
    ++Position;
    Current = B;
  }
}

bool TMarroTokenizer::LookAhead(const char* Text, size_t Length, bool FoldCase) const {
  if (Input.size() - Position < Length) return false;
  for (size_t I = 0; I < Length; ++I) {
    int32_t A = static_cast<unsigned char>(Input[Position + I]);
    int32_t B = static_cast<unsigned char>(Text[I]);
    if (FoldCase) {
      A = ToLower(A);
      B = ToLower(B);
    }
    if (A != B) return false;
  }
  return true;
}

void TMarroTokenizer::ConsumeCharacterReference(int32_t AdditionalAllowed, bool InAttribute,
                                                int32_t& First, int32_t& Second) {
  First = -1;
  Second = -1;
  // Only ASCII characters can continue a reference, so looking at single
  // bytes is enough (a CR or a multi-byte character ends it either way).
  auto Peek = [this](size_t At) -> int32_t {
    return At < Input.size() ? static_cast<unsigned char>(Input[At]) : kEof;
  };
  const int32_t C = Peek(Position);
  if (C == AdditionalAllowed) return;

  if (C == '#') {
    const size_t HashPosition = Position;
    size_t P = Position + 1;
    uint32_t Base = 10;
    if (Peek(P) == 'x' || Peek(P) == 'X') {
      Base = 16;
      ++P;
    }
    auto IsBaseDigit = [Base](int32_t D) { return Base == 16 ? IsHexDigit(D) : IsDigit(D); };
    if (!IsBaseDigit(Peek(P))) {
      Position = HashPosition;
      return;
    }
    uint32_t Value = 0;
    for (int32_t D = Peek(P); IsBaseDigit(D); D = Peek(++P)) {
      const uint32_t Digit = IsDigit(D) ? D - '0' : ToLower(D) - 'a' + 10;
      // Pinned just past the last code point, so that it cannot overflow.
      Value = Value * Base + Digit;
      if (Value > 0x10FFFF) Value = 0x110000;
    }
    if (Peek(P) == ';') ++P;
    Position = P;
    First = FixCharRefCodePoint(Value);
    return;
  }

  if (!IsAlnum(C)) return;

  // Named reference: the longest name that matches, either ending in ";" or
  // one of the names valid without it. No name is longer than 31 characters,
  // so reading stops after 33.
  constexpr size_t kMaxBuffer = 33;
  char Buffer[kMaxBuffer];
  size_t Length = 0;
  size_t MatchLength = 0;
  bool MatchHasSemicolon = false;
  TMarroEntityData Match;
  const size_t Start = Position;
  while (Length < kMaxBuffer) {
    const int32_t D = Peek(Start + Length);
    if (!IsAlnum(D) && D != ';') break;
    Buffer[Length++] = static_cast<char>(D);
    TMarroEntityData Data;
    if (D == ';') {
      if (TryGetEntity(std::string_view(Buffer, Length - 1), Data)) {
        Match = Data;
        MatchLength = Length;
        MatchHasSemicolon = true;
      }
      break;
    }
    const std::string_view Name(Buffer, Length);
    if (TryGetEntity(Name, Data) && IsLegacyEntity(Name)) {
      Match = Data;
      MatchLength = Length;
    }
  }
  if (MatchLength == 0) return;
  if (InAttribute && !MatchHasSemicolon) {
    // "&not=" or "&notit" in an attribute value is left as it stands: such
    // text is far more often part of a URL query than a reference.
    const int32_t After = Peek(Start + MatchLength);
    if (After == '=' || IsAlnum(After)) return;
  }
  Position = Start + MatchLength;
  First = Match.CodePoint1;
  Second = Match.CodePoint2 != 0 ? Match.CodePoint2 : -1;
}

void TMarroTokenizer::StartTag(bool Start) {
  TagName.clear();
  IsStartTag = Start;
  SelfClosing = false;
  Attributes.clear();
  if (AttributeNamesFilled) {
    AttributeNames.clear();
    AttributeNamesFilled = false;
  }
  AttributeName.clear();
  AttributeValue.clear();
}

void TMarroTokenizer::StartAttribute() {
  AttributeName.clear();
  AttributeValue.clear();
}

void TMarroTokenizer::CommitAttribute() {
  if (!AttributeName.empty()) {
    bool Present = false;
    if (Attributes.size() <= kLinearAttributeScan) {
      for (const TMarroHtmlAttribute& A : Attributes) {
        if (A.Name == AttributeName) {
          Present = true;
          break;
        }
      }
    } else {
      if (!AttributeNamesFilled) {
        for (const TMarroHtmlAttribute& A : Attributes) AttributeNames.insert(A.Name);
        AttributeNamesFilled = true;
      }
      Present = !AttributeNames.insert(AttributeName).second;
    }
    if (!Present) Attributes.push_back({std::move(AttributeName), std::move(AttributeValue)});
  }
  AttributeName.clear();
  AttributeValue.clear();
}

void TMarroTokenizer::StartDoctype() {
  DoctypeName.clear();
  PublicId.clear();
  SystemId.clear();
  ForceQuirks = false;
}

bool TMarroTokenizer::IsAppropriateEndTag() const {
  return !LastStartTagName.empty() && TagName == LastStartTagName;
}

bool TMarroTokenizer::TempBufferIsScript() const {
  static constexpr char kScript[] = "script";
  if (TempBuffer.size() != 6) return false;
  for (size_t I = 0; I < 6; ++I)
    if (ToLower(static_cast<unsigned char>(TempBuffer[I])) != kScript[I]) return false;
  return true;
}

void TMarroTokenizer::EmitChar(TMarroToken& Token, int32_t CodePoint) {
  Token.Kind = tkCharacter;
  Token.CodePoint = CodePoint;
  // A NUL (data state, CDATA section) travels as code point 0 with no text.
  if (CodePoint != 0) AppendChar(Token.Data, CodePoint);
}

void TMarroTokenizer::EmitText(TMarroToken& Token, std::string_view Text) {
  Token.Kind = tkCharacter;
  Token.Data.assign(Text);
  size_t P = 0;
  Token.CodePoint = static_cast<int32_t>(DecodeUtf8Char(Token.Data, P));
}

void TMarroTokenizer::EmitEndTagText(TMarroToken& Token) {
  Token.Kind = tkCharacter;
  Token.CodePoint = '<';
  Token.Data.assign("</");
  Token.Data.append(TempBuffer);
}

void TMarroTokenizer::EmitCharacterReference(TMarroToken& Token, int32_t AdditionalAllowed) {
  int32_t First, Second;
  ConsumeCharacterReference(AdditionalAllowed, false, First, Second);
  if (First < 0) {
    EmitChar(Token, '&');
    return;
  }
  EmitChar(Token, First);
  if (Second >= 0) AppendChar(Token.Data, Second);
}

void TMarroTokenizer::AppendCharacterReference(int32_t AdditionalAllowed) {
  int32_t First, Second;
  ConsumeCharacterReference(AdditionalAllowed, true, First, Second);
  if (First < 0) {
    AttributeValue.push_back('&');
    return;
  }
  AppendChar(AttributeValue, First);
  if (Second >= 0) AppendChar(AttributeValue, Second);
}

void TMarroTokenizer::EmitTag(TMarroToken& Token) {
  Token.Kind = IsStartTag ? tkStartTag : tkEndTag;
  Token.Name = TagName;
  Token.SelfClosing = SelfClosing;
  Token.Attributes = std::move(Attributes);
  Attributes.clear();
  if (IsStartTag) LastStartTagName = TagName;
  State = tsData;
}

void TMarroTokenizer::EmitComment(TMarroToken& Token) {
  Token.Kind = tkComment;
  Token.Data = CommentData;
  State = tsData;
  // At the end of input the next call goes on to the end-of-file token.
  Reconsume = Current == kEof;
}

void TMarroTokenizer::EmitDoctype(TMarroToken& Token) {
  Token.Kind = tkDoctype;
  Token.Name = DoctypeName;
  Token.PublicId = PublicId;
  Token.SystemId = SystemId;
  Token.ForceQuirks = ForceQuirks;
  State = tsData;
  Reconsume = Current == kEof;
}

void TMarroTokenizer::NextToken(TMarroToken& Token) {
  Token.Kind = tkEndOfFile;
  Token.Name.clear();
  Token.PublicId.clear();
  Token.SystemId.clear();
  Token.ForceQuirks = false;
  Token.SelfClosing = false;
  Token.Attributes.clear();
  Token.Data.clear();
  Token.CodePoint = 0;

  // Each pass reads one character (or takes the current one again) and
  // handles it in the current state; "continue" goes on to the next
  // character, "return" hands out the token just filled.
  for (;;) {
    // The markup declaration open state looks ahead at the bytes after "!"
    // instead of reading a character.
    if (State != tsMarkupDeclarationOpen) ReadChar();
    const int32_t C = Current;

    switch (State) {
      case tsData:
        if (C == '&') {
          EmitCharacterReference(Token, -1);
        } else if (C == '<') {
          State = tsTagOpen;
          continue;
        } else if (C == kEof) {
          Token.Kind = tkEndOfFile;
        } else {
          EmitChar(Token, C);
        }
        return;

      case tsRcdata:
        if (C == '&') {
          EmitCharacterReference(Token, -1);
        } else if (C == '<') {
          State = tsRcdataLessThanSign;
          continue;
        } else if (C == kEof) {
          State = tsData;
          Token.Kind = tkEndOfFile;
        } else {
          EmitChar(Token, C == 0 ? kReplacement : C);
        }
        return;

      case tsRawtext:
      case tsScriptData:
        if (C == '<') {
          State = State == tsRawtext ? tsRawtextLessThanSign : tsScriptDataLessThanSign;
          continue;
        }
        if (C == kEof) {
          State = tsData;
          Token.Kind = tkEndOfFile;
        } else {
          EmitChar(Token, C == 0 ? kReplacement : C);
        }
        return;

      case tsPlaintext:
        if (C == kEof) {
          State = tsData;
          Token.Kind = tkEndOfFile;
        } else {
          EmitChar(Token, C == 0 ? kReplacement : C);
        }
        return;

      case tsTagOpen:
        if (C == '!') {
          State = tsMarkupDeclarationOpen;
        } else if (C == '/') {
          State = tsEndTagOpen;
        } else if (IsAlpha(C)) {
          StartTag(true);
          AppendNameChar(TagName, C);
          State = tsTagName;
        } else if (C == '?') {
          // The "?" is the first character of the bogus comment.
          CommentData.clear();
          State = tsBogusComment;
          Reconsume = true;
        } else {
          EmitChar(Token, '<');
          State = tsData;
          Reconsume = true;
          return;
        }
        continue;

      case tsEndTagOpen:
        if (IsAlpha(C)) {
          StartTag(false);
          AppendNameChar(TagName, C);
          State = tsTagName;
        } else if (C == '>') {
          State = tsData;
        } else if (C == kEof) {
          EmitText(Token, "</");
          State = tsData;
          Reconsume = true;
          return;
        } else {
          CommentData.clear();
          State = tsBogusComment;
          Reconsume = true;
        }
        continue;

      case tsTagName:
        if (IsWhitespace(C)) {
          State = tsBeforeAttributeName;
        } else if (C == '/') {
          State = tsSelfClosingStartTag;
        } else if (C == '>') {
          EmitTag(Token);
          return;
        } else if (C == kEof) {
          State = tsData;
          Reconsume = true;
        } else {
          AppendNameChar(TagName, C);
        }
        continue;

      case tsRcdataLessThanSign:
      case tsRawtextLessThanSign: {
        const bool Rcdata = State == tsRcdataLessThanSign;
        if (C == '/') {
          TempBuffer.clear();
          State = Rcdata ? tsRcdataEndTagOpen : tsRawtextEndTagOpen;
          continue;
        }
        EmitChar(Token, '<');
        State = Rcdata ? tsRcdata : tsRawtext;
        Reconsume = true;
        return;
      }

      case tsRcdataEndTagOpen:
      case tsRawtextEndTagOpen:
      case tsScriptDataEndTagOpen:
      case tsScriptDataEscapedEndTagOpen: {
        // Each end tag open state is followed by its end tag name state and
        // falls back to the state that text continues in.
        TMarroTokenizerState NameState, TextState;
        switch (State) {
          case tsRcdataEndTagOpen:
            NameState = tsRcdataEndTagName;
            TextState = tsRcdata;
            break;
          case tsRawtextEndTagOpen:
            NameState = tsRawtextEndTagName;
            TextState = tsRawtext;
            break;
          case tsScriptDataEndTagOpen:
            NameState = tsScriptDataEndTagName;
            TextState = tsScriptData;
            break;
          default:
            NameState = tsScriptDataEscapedEndTagName;
            TextState = tsScriptDataEscaped;
            break;
        }
        if (IsAlpha(C)) {
          StartTag(false);
          AppendNameChar(TagName, C);
          TempBuffer.push_back(static_cast<char>(C));
          State = NameState;
          continue;
        }
        EmitText(Token, "</");
        State = TextState;
        Reconsume = true;
        return;
      }

      case tsRcdataEndTagName:
      case tsRawtextEndTagName:
      case tsScriptDataEndTagName:
      case tsScriptDataEscapedEndTagName: {
        if (IsAppropriateEndTag()) {
          if (IsWhitespace(C)) {
            State = tsBeforeAttributeName;
            continue;
          }
          if (C == '/') {
            State = tsSelfClosingStartTag;
            continue;
          }
          if (C == '>') {
            EmitTag(Token);
            return;
          }
        }
        if (IsAlpha(C)) {
          AppendNameChar(TagName, C);
          TempBuffer.push_back(static_cast<char>(C));
          continue;
        }
        // Not an end tag of the element after all: the text read so far.
        EmitEndTagText(Token);
        switch (State) {
          case tsRcdataEndTagName:
            State = tsRcdata;
            break;
          case tsRawtextEndTagName:
            State = tsRawtext;
            break;
          case tsScriptDataEndTagName:
            State = tsScriptData;
            break;
          default:
            State = tsScriptDataEscaped;
            break;
        }
        Reconsume = true;
        return;
      }

      case tsScriptDataLessThanSign:
        if (C == '/') {
          TempBuffer.clear();
          State = tsScriptDataEndTagOpen;
          continue;
        }
        if (C == '!') {
          EmitText(Token, "<!");
          State = tsScriptDataEscapeStart;
          return;
        }
        EmitChar(Token, '<');
        State = tsScriptData;
        Reconsume = true;
        return;

      case tsScriptDataEscapeStart:
      case tsScriptDataEscapeStartDash:
        if (C == '-') {
          EmitChar(Token, '-');
          State = State == tsScriptDataEscapeStart ? tsScriptDataEscapeStartDash
                                                   : tsScriptDataEscapedDashDash;
          return;
        }
        State = tsScriptData;
        Reconsume = true;
        continue;

      case tsScriptDataEscaped:
      case tsScriptDataEscapedDash:
      case tsScriptDataEscapedDashDash:
        if (C == '-') {
          EmitChar(Token, '-');
          if (State == tsScriptDataEscaped)
            State = tsScriptDataEscapedDash;
          else
            State = tsScriptDataEscapedDashDash;
          return;
        }
        if (C == '<') {
          State = tsScriptDataEscapedLessThanSign;
          continue;
        }
        if (C == '>' && State == tsScriptDataEscapedDashDash) {
          EmitChar(Token, '>');
          State = tsScriptData;
          return;
        }
        if (C == kEof) {
          State = tsData;
          Reconsume = true;
          continue;
        }
        EmitChar(Token, C == 0 ? kReplacement : C);
        State = tsScriptDataEscaped;
        return;

      case tsScriptDataEscapedLessThanSign:
        if (C == '/') {
          TempBuffer.clear();
          State = tsScriptDataEscapedEndTagOpen;
          continue;
        }
        EmitChar(Token, '<');
        if (IsAlpha(C)) {
          // The letter goes to the double escape start state, which both
          // collects and emits it.
          TempBuffer.clear();
          State = tsScriptDataDoubleEscapeStart;
        } else {
          State = tsScriptDataEscaped;
        }
        Reconsume = true;
        return;

      case tsScriptDataDoubleEscapeStart:
      case tsScriptDataDoubleEscapeEnd: {
        const bool Start = State == tsScriptDataDoubleEscapeStart;
        if (IsWhitespace(C) || C == '/' || C == '>') {
          EmitChar(Token, C);
          // "script" toggles the escape: start enters double escaping, end
          // leaves it; any other name keeps the current one.
          if (TempBufferIsScript())
            State = Start ? tsScriptDataDoubleEscaped : tsScriptDataEscaped;
          else
            State = Start ? tsScriptDataEscaped : tsScriptDataDoubleEscaped;
          return;
        }
        if (IsAlpha(C)) {
          TempBuffer.push_back(static_cast<char>(C));
          EmitChar(Token, C);
          return;
        }
        State = Start ? tsScriptDataEscaped : tsScriptDataDoubleEscaped;
        Reconsume = true;
        continue;
      }

      case tsScriptDataDoubleEscaped:
      case tsScriptDataDoubleEscapedDash:
      case tsScriptDataDoubleEscapedDashDash:
        if (C == '-') {
          EmitChar(Token, '-');
          if (State == tsScriptDataDoubleEscaped)
            State = tsScriptDataDoubleEscapedDash;
          else
            State = tsScriptDataDoubleEscapedDashDash;
          return;
        }
        if (C == '<') {
          EmitChar(Token, '<');
          State = tsScriptDataDoubleEscapedLessThanSign;
          return;
        }
        if (C == '>' && State == tsScriptDataDoubleEscapedDashDash) {
          EmitChar(Token, '>');
          State = tsScriptData;
          return;
        }
        if (C == kEof) {
          State = tsData;
          Reconsume = true;
          continue;
        }
        EmitChar(Token, C == 0 ? kReplacement : C);
        State = tsScriptDataDoubleEscaped;
        return;

      case tsScriptDataDoubleEscapedLessThanSign:
        if (C == '/') {
          TempBuffer.clear();
          EmitChar(Token, '/');
          State = tsScriptDataDoubleEscapeEnd;
          return;
        }
        State = tsScriptDataDoubleEscaped;
        Reconsume = true;
        continue;

      case tsBeforeAttributeName:
        if (IsWhitespace(C)) continue;
        if (C == '/') {
          State = tsSelfClosingStartTag;
        } else if (C == '>') {
          EmitTag(Token);
          return;
        } else if (C == kEof) {
          State = tsData;
          Reconsume = true;
        } else {
          StartAttribute();
          AppendNameChar(AttributeName, C);
          State = tsAttributeName;
        }
        continue;

      case tsAttributeName:
        if (IsWhitespace(C)) {
          State = tsAfterAttributeName;
        } else if (C == '/' || C == '>' || C == kEof) {
          // The after attribute name state commits the attribute.
          State = tsAfterAttributeName;
          Reconsume = true;
        } else if (C == '=') {
          State = tsBeforeAttributeValue;
        } else {
          AppendNameChar(AttributeName, C);
        }
        continue;

      case tsAfterAttributeName:
        if (IsWhitespace(C)) continue;
        if (C == '=') {
          State = tsBeforeAttributeValue;
          continue;
        }
        CommitAttribute();
        if (C == '/') {
          State = tsSelfClosingStartTag;
        } else if (C == '>') {
          EmitTag(Token);
          return;
        } else if (C == kEof) {
          State = tsData;
          Reconsume = true;
        } else {
          StartAttribute();
          AppendNameChar(AttributeName, C);
          State = tsAttributeName;
        }
        continue;

      case tsBeforeAttributeValue:
        if (IsWhitespace(C)) continue;
        if (C == '"') {
          State = tsAttributeValueDoubleQuoted;
        } else if (C == '\'') {
          State = tsAttributeValueSingleQuoted;
        } else if (C == '&') {
          State = tsAttributeValueUnquoted;
          Reconsume = true;
        } else if (C == '>') {
          CommitAttribute();
          EmitTag(Token);
          return;
        } else if (C == kEof) {
          State = tsData;
          Reconsume = true;
        } else {
          AppendDataChar(AttributeValue, C);
          State = tsAttributeValueUnquoted;
        }
        continue;

      case tsAttributeValueDoubleQuoted:
      case tsAttributeValueSingleQuoted: {
        const int32_t Quote = State == tsAttributeValueDoubleQuoted ? '"' : '\'';
        if (C == Quote) {
          CommitAttribute();
          State = tsAfterAttributeValueQuoted;
        } else if (C == '&') {
          AppendCharacterReference(Quote);
        } else if (C == kEof) {
          CommitAttribute();
          State = tsData;
          Reconsume = true;
        } else {
          AppendDataChar(AttributeValue, C);
        }
        continue;
      }

      case tsAttributeValueUnquoted:
        if (IsWhitespace(C)) {
          CommitAttribute();
          State = tsBeforeAttributeName;
        } else if (C == '&') {
          AppendCharacterReference('>');
        } else if (C == '>') {
          CommitAttribute();
          EmitTag(Token);
          return;
        } else if (C == kEof) {
          CommitAttribute();
          State = tsData;
          Reconsume = true;
        } else {
          AppendDataChar(AttributeValue, C);
        }
        continue;

      case tsAfterAttributeValueQuoted:
        if (IsWhitespace(C)) {
          State = tsBeforeAttributeName;
        } else if (C == '/') {
          State = tsSelfClosingStartTag;
        } else if (C == '>') {
          EmitTag(Token);
          return;
        } else if (C == kEof) {
          State = tsData;
          Reconsume = true;
        } else {
          State = tsBeforeAttributeName;
          Reconsume = true;
        }
        continue;

      case tsSelfClosingStartTag:
        if (C == '>') {
          SelfClosing = true;
          EmitTag(Token);
          return;
        }
        if (C == kEof) {
          State = tsData;
        } else {
          State = tsBeforeAttributeName;
        }
        Reconsume = true;
        continue;

      case tsBogusComment:
        if (C == '>' || C == kEof) {
          EmitComment(Token);
          return;
        }
        AppendDataChar(CommentData, C);
        continue;

      case tsMarkupDeclarationOpen:
        CommentData.clear();
        if (LookAhead("--", 2, false)) {
          Position += 2;
          State = tsCommentStart;
        } else if (LookAhead("DOCTYPE", 7, true)) {
          Position += 7;
          State = tsDoctype;
        } else if (CdataAllowed && LookAhead("[CDATA[", 7, false)) {
          Position += 7;
          State = tsCdataSection;
        } else {
          // The character after "!" is the first one of the comment.
          State = tsBogusComment;
        }
        continue;

      case tsCommentStart:
      case tsCommentStartDash:
        if (C == '-') {
          State = State == tsCommentStart ? tsCommentStartDash : tsCommentEnd;
          continue;
        }
        if (C == '>' || C == kEof) {
          EmitComment(Token);
          return;
        }
        if (State == tsCommentStartDash) CommentData.push_back('-');
        AppendDataChar(CommentData, C);
        State = tsComment;
        continue;

      case tsComment:
        if (C == '-') {
          State = tsCommentEndDash;
        } else if (C == kEof) {
          EmitComment(Token);
          return;
        } else {
          AppendDataChar(CommentData, C);
        }
        continue;

      case tsCommentEndDash:
        if (C == '-') {
          State = tsCommentEnd;
        } else if (C == kEof) {
          EmitComment(Token);
          return;
        } else {
          CommentData.push_back('-');
          AppendDataChar(CommentData, C);
          State = tsComment;
        }
        continue;

      case tsCommentEnd:
        if (C == '>' || C == kEof) {
          EmitComment(Token);
          return;
        }
        if (C == '!') {
          State = tsCommentEndBang;
        } else if (C == '-') {
          CommentData.push_back('-');
        } else {
          CommentData.append("--");
          AppendDataChar(CommentData, C);
          State = tsComment;
        }
        continue;

      case tsCommentEndBang:
        if (C == '>' || C == kEof) {
          EmitComment(Token);
          return;
        }
        CommentData.append("--!");
        if (C == '-') {
          State = tsCommentEndDash;
        } else {
          AppendDataChar(CommentData, C);
          State = tsComment;
        }
        continue;

      case tsDoctype:
        if (IsWhitespace(C)) {
          State = tsBeforeDoctypeName;
        } else if (C == kEof) {
          StartDoctype();
          ForceQuirks = true;
          EmitDoctype(Token);
          return;
        } else {
          State = tsBeforeDoctypeName;
          Reconsume = true;
        }
        continue;

      case tsBeforeDoctypeName:
        if (IsWhitespace(C)) continue;
        StartDoctype();
        if (C == '>' || C == kEof) {
          ForceQuirks = true;
          EmitDoctype(Token);
          return;
        }
        AppendNameChar(DoctypeName, C);
        State = tsDoctypeName;
        continue;

      case tsDoctypeName:
        if (IsWhitespace(C)) {
          State = tsAfterDoctypeName;
        } else if (C == '>') {
          EmitDoctype(Token);
          return;
        } else if (C == kEof) {
          ForceQuirks = true;
          EmitDoctype(Token);
          return;
        } else {
          AppendNameChar(DoctypeName, C);
        }
        continue;

      case tsAfterDoctypeName:
        if (IsWhitespace(C)) continue;
        if (C == '>') {
          EmitDoctype(Token);
          return;
        }
        if (C == kEof) {
          ForceQuirks = true;
          EmitDoctype(Token);
          return;
        }
        if ((C == 'p' || C == 'P') && LookAhead("UBLIC", 5, true)) {
          Position += 5;
          State = tsAfterDoctypePublicKeyword;
        } else if ((C == 's' || C == 'S') && LookAhead("YSTEM", 5, true)) {
          Position += 5;
          State = tsAfterDoctypeSystemKeyword;
        } else {
          ForceQuirks = true;
          State = tsBogusDoctype;
        }
        continue;

      case tsAfterDoctypePublicKeyword:
      case tsBeforeDoctypePublicIdentifier:
      case tsAfterDoctypeSystemKeyword:
      case tsBeforeDoctypeSystemIdentifier: {
        const bool Public =
            State == tsAfterDoctypePublicKeyword || State == tsBeforeDoctypePublicIdentifier;
        const bool Keyword =
            State == tsAfterDoctypePublicKeyword || State == tsAfterDoctypeSystemKeyword;
        if (IsWhitespace(C)) {
          if (Keyword)
            State = Public ? tsBeforeDoctypePublicIdentifier : tsBeforeDoctypeSystemIdentifier;
          continue;
        }
        if (C == '"' || C == '\'') {
          std::string& Id = Public ? PublicId : SystemId;
          Id.clear();
          if (Public)
            State = C == '"' ? tsDoctypePublicIdentifierDoubleQuoted
                             : tsDoctypePublicIdentifierSingleQuoted;
          else
            State = C == '"' ? tsDoctypeSystemIdentifierDoubleQuoted
                             : tsDoctypeSystemIdentifierSingleQuoted;
          continue;
        }
        ForceQuirks = true;
        if (C == '>' || C == kEof) {
          EmitDoctype(Token);
          return;
        }
        State = tsBogusDoctype;
        continue;
      }

      case tsDoctypePublicIdentifierDoubleQuoted:
      case tsDoctypePublicIdentifierSingleQuoted:
      case tsDoctypeSystemIdentifierDoubleQuoted:
      case tsDoctypeSystemIdentifierSingleQuoted: {
        const bool Public = State == tsDoctypePublicIdentifierDoubleQuoted ||
                            State == tsDoctypePublicIdentifierSingleQuoted;
        const int32_t Quote = State == tsDoctypePublicIdentifierDoubleQuoted ||
                                      State == tsDoctypeSystemIdentifierDoubleQuoted
                                  ? '"'
                                  : '\'';
        if (C == Quote) {
          State = Public ? tsAfterDoctypePublicIdentifier : tsAfterDoctypeSystemIdentifier;
          continue;
        }
        if (C == '>' || C == kEof) {
          ForceQuirks = true;
          EmitDoctype(Token);
          return;
        }
        AppendDataChar(Public ? PublicId : SystemId, C);
        continue;
      }

      case tsAfterDoctypePublicIdentifier:
      case tsBetweenDoctypePublicAndSystemIdentifiers:
        if (IsWhitespace(C)) {
          State = tsBetweenDoctypePublicAndSystemIdentifiers;
          continue;
        }
        if (C == '>') {
          EmitDoctype(Token);
          return;
        }
        if (C == '"' || C == '\'') {
          SystemId.clear();
          State = C == '"' ? tsDoctypeSystemIdentifierDoubleQuoted
                           : tsDoctypeSystemIdentifierSingleQuoted;
          continue;
        }
        ForceQuirks = true;
        if (C == kEof) {
          EmitDoctype(Token);
          return;
        }
        State = tsBogusDoctype;
        continue;

      case tsAfterDoctypeSystemIdentifier:
        if (IsWhitespace(C)) continue;
        if (C == '>') {
          EmitDoctype(Token);
          return;
        }
        if (C == kEof) {
          ForceQuirks = true;
          EmitDoctype(Token);
          return;
        }
        // Trailing junk does not make the document quirky.
        State = tsBogusDoctype;
        continue;

      case tsBogusDoctype:
        if (C == '>' || C == kEof) {
          EmitDoctype(Token);
          return;
        }
        continue;

      case tsCdataSection:
        if (C == kEof) {
          State = tsData;
          Reconsume = true;
          continue;
        }
        if (C == ']' && LookAhead("]>", 2, false)) {
          Position += 2;
          State = tsData;
          continue;
        }
        EmitChar(Token, C);
        return;
    }
  }
}

// ---------------------------------------------------------------------------
// Node tree

namespace {

const std::string kEmptyString;

}  // namespace

TMarroHtmlNode::~TMarroHtmlNode() {
  // Deep trees (and detached ones of any shape) are freed with a work list
  // instead of recursion.
  std::vector<std::unique_ptr<TMarroHtmlNode>> Doomed = std::move(Children);
  while (!Doomed.empty()) {
    std::unique_ptr<TMarroHtmlNode> Node = std::move(Doomed.back());
    Doomed.pop_back();
    for (std::unique_ptr<TMarroHtmlNode>& Child : Node->Children)
      Doomed.push_back(std::move(Child));
    Node->Children.clear();
  }
}

TMarroHtmlNode* TMarroHtmlNode::AppendChild(std::unique_ptr<TMarroHtmlNode> Child) {
  TMarroHtmlNode* Node = Child.get();
  Node->Parent = this;
  Children.push_back(std::move(Child));
  return Node;
}

TMarroHtmlNode* TMarroHtmlNode::InsertBefore(std::unique_ptr<TMarroHtmlNode> Child,
                                             const TMarroHtmlNode* Reference) {
  // The reference is nearly always one of the last children: search from the
  // end.
  for (size_t I = Children.size(); I > 0; --I) {
    if (Children[I - 1].get() == Reference) {
      TMarroHtmlNode* Node = Child.get();
      Node->Parent = this;
      Children.insert(Children.begin() + static_cast<ptrdiff_t>(I - 1), std::move(Child));
      return Node;
    }
  }
  return AppendChild(std::move(Child));
}

std::unique_ptr<TMarroHtmlNode> TMarroHtmlNode::RemoveChild(const TMarroHtmlNode* Child) {
  for (size_t I = Children.size(); I > 0; --I) {
    if (Children[I - 1].get() == Child) {
      std::unique_ptr<TMarroHtmlNode> Node = std::move(Children[I - 1]);
      Children.erase(Children.begin() + static_cast<ptrdiff_t>(I - 1));
      Node->Parent = nullptr;
      return Node;
    }
  }
  return nullptr;
}

void TMarroHtmlNode::MoveChildrenTo(TMarroHtmlNode* Target) {
  if (Target == nullptr || Target == this) return;
  Target->Children.reserve(Target->Children.size() + Children.size());
  for (std::unique_ptr<TMarroHtmlNode>& Child : Children) {
    Child->Parent = Target;
    Target->Children.push_back(std::move(Child));
  }
  Children.clear();
}

const std::string& TMarroHtmlNode::GetAttribute(std::string_view AttributeName) const {
  for (const TMarroHtmlAttribute& A : Attributes)
    if (A.Name == AttributeName) return A.Value;
  return kEmptyString;
}

bool TMarroHtmlNode::HasAttribute(std::string_view AttributeName) const {
  for (const TMarroHtmlAttribute& A : Attributes)
    if (A.Name == AttributeName) return true;
  return false;
}

std::unique_ptr<TMarroHtmlNode> TMarroHtmlNode::Clone() const {
  auto Node = std::make_unique<TMarroHtmlNode>(Kind);
  Node->Name = Name;
  Node->Text = Text;
  Node->Namespace = Namespace;
  Node->Attributes = Attributes;
  return Node;
}

std::unique_ptr<TMarroHtmlNode> ParseHtml(std::string Text) {
  TMarroTreeBuilder Builder(std::move(Text));
  return Builder.Run();
}

// ---------------------------------------------------------------------------
// Element names the rules know

// Properties of a name, as sets of the tree-construction rules.
enum : uint16_t {
  kSpecial = 1 << 0,          // the standard's special category, by name alone
  kFormatting = 1 << 1,       // formatting end tags, handled by the adoption agency
  kImpliedEnd = 1 << 2,       // closed by implied end tags
  kImpliedThorough = 1 << 3,  // closed by implied end tags, thoroughly
  kBreakOut = 1 << 4,         // a start tag that leaves SVG and MathML content
  kHtmlScope = 1 << 5,        // a scope boundary in the HTML namespace
  kMathScope = 1 << 6,        // a scope boundary in the MathML namespace
  kSvgScope = 1 << 7,         // a scope boundary in the SVG namespace
  kNestingExempt = 1 << 8,    // void and text-content elements: open past the nesting cap
};

#define MARRO_HTML_TAGS(X)                                             \
  X(tgA, "a", kFormatting)                                             \
  X(tgAddress, "address", kSpecial)                                    \
  X(tgAnnotationXml, "annotation-xml", kSpecial | kMathScope)          \
  X(tgApplet, "applet", kSpecial | kHtmlScope)                         \
  X(tgArea, "area", kSpecial | kNestingExempt)                         \
  X(tgArticle, "article", kSpecial)                                    \
  X(tgAside, "aside", kSpecial)                                        \
  X(tgB, "b", kFormatting | kBreakOut)                                 \
  X(tgBase, "base", kSpecial | kNestingExempt)                         \
  X(tgBasefont, "basefont", kSpecial | kNestingExempt)                 \
  X(tgBgsound, "bgsound", kSpecial | kNestingExempt)                   \
  X(tgBig, "big", kFormatting | kBreakOut)                             \
  X(tgBlockquote, "blockquote", kSpecial | kBreakOut)                  \
  X(tgBody, "body", kSpecial | kBreakOut)                              \
  X(tgBr, "br", kSpecial | kBreakOut | kNestingExempt)                 \
  X(tgButton, "button", kSpecial)                                      \
  X(tgCaption, "caption", kSpecial | kHtmlScope | kImpliedThorough)    \
  X(tgCenter, "center", kSpecial | kBreakOut)                          \
  X(tgCode, "code", kFormatting | kBreakOut)                           \
  X(tgCol, "col", kSpecial | kNestingExempt)                           \
  X(tgColgroup, "colgroup", kSpecial | kImpliedThorough)               \
  X(tgDd, "dd", kSpecial | kBreakOut | kImpliedEnd | kImpliedThorough) \
  X(tgDesc, "desc", kSpecial | kSvgScope)                              \
  X(tgDetails, "details", kSpecial)                                    \
  X(tgDialog, "dialog", 0)                                             \
  X(tgDir, "dir", kSpecial)                                            \
  X(tgDiv, "div", kSpecial | kBreakOut)                                \
  X(tgDl, "dl", kSpecial | kBreakOut)                                  \
  X(tgDt, "dt", kSpecial | kBreakOut | kImpliedEnd | kImpliedThorough) \
  X(tgEm, "em", kFormatting | kBreakOut)                               \
  X(tgEmbed, "embed", kSpecial | kBreakOut | kNestingExempt)           \
  X(tgFieldset, "fieldset", kSpecial)                                  \
  X(tgFigcaption, "figcaption", kSpecial)                              \
  X(tgFigure, "figure", kSpecial)                                      \
  X(tgFont, "font", kFormatting)                                       \
  X(tgFooter, "footer", kSpecial)                                      \
  X(tgForeignObject, "foreignobject", kSpecial | kSvgScope)            \
  X(tgForm, "form", kSpecial)                                          \
  X(tgFrame, "frame", kSpecial)                                        \
  X(tgFrameset, "frameset", kSpecial)                                  \
  X(tgH1, "h1", kSpecial | kBreakOut)                                  \
  X(tgH2, "h2", kSpecial | kBreakOut)                                  \
  X(tgH3, "h3", kSpecial | kBreakOut)                                  \
  X(tgH4, "h4", kSpecial | kBreakOut)                                  \
  X(tgH5, "h5", kSpecial | kBreakOut)                                  \
  X(tgH6, "h6", kSpecial | kBreakOut)                                  \
  X(tgHead, "head", kSpecial | kBreakOut)                              \
  X(tgHeader, "header", kSpecial)                                      \
  X(tgHgroup, "hgroup", kSpecial)                                      \
  X(tgHr, "hr", kSpecial | kBreakOut | kNestingExempt)                 \
  X(tgHtml, "html", kSpecial | kHtmlScope)                             \
  X(tgI, "i", kFormatting | kBreakOut)                                 \
  X(tgIframe, "iframe", kSpecial | kNestingExempt)                     \
  X(tgImage, "image", kNestingExempt)                                  \
  X(tgImg, "img", kSpecial | kBreakOut | kNestingExempt)               \
  X(tgInput, "input", kSpecial | kNestingExempt)                       \
  X(tgKeygen, "keygen", kSpecial | kNestingExempt)                     \
  X(tgLi, "li", kSpecial | kBreakOut | kImpliedEnd | kImpliedThorough) \
  X(tgLink, "link", kSpecial | kNestingExempt)                         \
  X(tgListing, "listing", kSpecial | kBreakOut)                        \
  X(tgMain, "main", kSpecial)                                          \
  X(tgMalignmark, "malignmark", 0)                                     \
  X(tgMarquee, "marquee", kSpecial | kHtmlScope)                       \
  X(tgMath, "math", 0)                                                 \
  X(tgMenu, "menu", kSpecial | kBreakOut)                              \
  X(tgMeta, "meta", kSpecial | kBreakOut | kNestingExempt)             \
  X(tgMglyph, "mglyph", 0)                                             \
  X(tgMi, "mi", kSpecial | kMathScope)                                 \
  X(tgMn, "mn", kSpecial | kMathScope)                                 \
  X(tgMo, "mo", kSpecial | kMathScope)                                 \
  X(tgMs, "ms", kSpecial | kMathScope)                                 \
  X(tgMtext, "mtext", kSpecial | kMathScope)                           \
  X(tgNav, "nav", kSpecial)                                            \
  X(tgNobr, "nobr", kFormatting | kBreakOut)                           \
  X(tgNoembed, "noembed", kSpecial | kNestingExempt)                   \
  X(tgNoframes, "noframes", kSpecial | kNestingExempt)                 \
  X(tgNoscript, "noscript", kSpecial)                                  \
  X(tgObject, "object", kSpecial | kHtmlScope)                         \
  X(tgOl, "ol", kSpecial | kBreakOut)                                  \
  X(tgOptgroup, "optgroup", kImpliedEnd | kImpliedThorough)            \
  X(tgOption, "option", kImpliedEnd | kImpliedThorough)                \
  X(tgP, "p", kSpecial | kBreakOut | kImpliedEnd | kImpliedThorough)   \
  X(tgParam, "param", kSpecial | kNestingExempt)                       \
  X(tgPlaintext, "plaintext", kSpecial | kNestingExempt)               \
  X(tgPre, "pre", kSpecial | kBreakOut)                                \
  X(tgRb, "rb", kImpliedEnd | kImpliedThorough)                        \
  X(tgRp, "rp", kImpliedEnd | kImpliedThorough)                        \
  X(tgRt, "rt", kImpliedEnd | kImpliedThorough)                        \
  X(tgRtc, "rtc", kImpliedEnd | kImpliedThorough)                      \
  X(tgRuby, "ruby", kBreakOut)                                         \
  X(tgS, "s", kFormatting | kBreakOut)                                 \
  X(tgScript, "script", kSpecial | kNestingExempt)                     \
  X(tgSearch, "search", kSpecial)                                      \
  X(tgSection, "section", kSpecial)                                    \
  X(tgSelect, "select", kSpecial)                                      \
  X(tgSmall, "small", kFormatting | kBreakOut)                         \
  X(tgSource, "source", kSpecial | kNestingExempt)                     \
  X(tgSpan, "span", kBreakOut)                                         \
  X(tgStrike, "strike", kFormatting | kBreakOut)                       \
  X(tgStrong, "strong", kFormatting | kBreakOut)                       \
  X(tgStyle, "style", kSpecial | kNestingExempt)                       \
  X(tgSub, "sub", kBreakOut)                                           \
  X(tgSummary, "summary", kSpecial)                                    \
  X(tgSup, "sup", kBreakOut)                                           \
  X(tgSvg, "svg", 0)                                                   \
  X(tgTable, "table", kSpecial | kHtmlScope | kBreakOut)               \
  X(tgTbody, "tbody", kSpecial | kImpliedThorough)                     \
  X(tgTd, "td", kSpecial | kHtmlScope | kImpliedThorough)              \
  X(tgTemplate, "template", kSpecial | kHtmlScope)                     \
  X(tgTextarea, "textarea", kSpecial | kNestingExempt)                 \
  X(tgTfoot, "tfoot", kSpecial | kImpliedThorough)                     \
  X(tgTh, "th", kSpecial | kHtmlScope | kImpliedThorough)              \
  X(tgThead, "thead", kSpecial | kImpliedThorough)                     \
  X(tgTitle, "title", kSpecial | kSvgScope | kNestingExempt)           \
  X(tgTr, "tr", kSpecial | kImpliedThorough)                           \
  X(tgTrack, "track", kSpecial | kNestingExempt)                       \
  X(tgTt, "tt", kFormatting | kBreakOut)                               \
  X(tgU, "u", kFormatting | kBreakOut)                                 \
  X(tgUl, "ul", kSpecial | kBreakOut)                                  \
  X(tgVar, "var", kBreakOut)                                           \
  X(tgWbr, "wbr", kSpecial | kNestingExempt)                           \
  X(tgXmp, "xmp", kSpecial | kNestingExempt)

#define MARRO_TAG_ENUMERATOR(Code, Name, Flags) Code,
enum TMarroTagCode : uint8_t { tgOther = 0, MARRO_HTML_TAGS(MARRO_TAG_ENUMERATOR) tgCount };
#undef MARRO_TAG_ENUMERATOR

namespace {

struct TTagInfo {
  std::string_view Name;
  uint16_t Flags;
};

#define MARRO_TAG_INFO(Code, Name, Flags) {Name, Flags},
constexpr TTagInfo kTagInfo[tgCount] = {{"", 0}, MARRO_HTML_TAGS(MARRO_TAG_INFO)};
#undef MARRO_TAG_INFO

constexpr int CountTagsWith(uint16_t Flag) {
  int Count = 0;
  for (const TTagInfo& Info : kTagInfo)
    if (Info.Flags & Flag) ++Count;
  return Count;
}
static_assert(CountTagsWith(kSpecial) == 91, "the special category has 91 names");
static_assert(CountTagsWith(kBreakOut) == 44, "44 start tags leave foreign content (and font)");
static_assert(CountTagsWith(kNestingExempt) == 27, "27 names pass the nesting cap");
static_assert(CountTagsWith(kFormatting) == 14, "14 formatting end tags");

TMarroTagCode LookupTag(std::string_view Name) {
  static const std::unordered_map<std::string_view, TMarroTagCode> kCodes = [] {
    std::unordered_map<std::string_view, TMarroTagCode> Codes;
    for (int I = 1; I < tgCount; ++I)
      Codes.emplace(kTagInfo[I].Name, static_cast<TMarroTagCode>(I));
    return Codes;
  }();
  if (Name.size() > 14) return tgOther;  // "annotation-xml" is the longest
  auto It = kCodes.find(Name);
  return It == kCodes.end() ? tgOther : It->second;
}

inline bool HasFlag(TMarroTagCode Tag, uint16_t Flag) {
  return (kTagInfo[Tag].Flags & Flag) != 0;
}

inline std::string_view TagName(TMarroTagCode Tag) {
  return kTagInfo[Tag].Name;
}

inline bool IsHeading(TMarroTagCode Tag) {
  return Tag >= tgH1 && Tag <= tgH6;
}

inline bool IsSpaceChar(int32_t C) {
  return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\f';
}

bool IsAllSpace(std::string_view Text) {
  for (char C : Text)
    if (!IsSpaceChar(static_cast<unsigned char>(C))) return false;
  return true;
}

// A character token of one whitespace character. Tokens of several
// characters begin with "<" or stand for a two-code-point reference, so the
// first code point decides.
inline bool IsSpaceToken(const TMarroToken& Token) {
  return Token.Kind == tkCharacter && IsSpaceChar(Token.CodePoint);
}

// A NUL from the data state or a CDATA section.
inline bool IsNulToken(const TMarroToken& Token) {
  return Token.Kind == tkCharacter && Token.CodePoint == 0 && Token.Data.empty();
}

bool EqualsAsciiLower(std::string_view Text, std::string_view Lower) {
  if (Text.size() != Lower.size()) return false;
  for (size_t I = 0; I < Text.size(); ++I) {
    char C = Text[I];
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + ('a' - 'A'));
    if (C != Lower[I]) return false;
  }
  return true;
}

std::string AsciiLower(std::string_view Text) {
  std::string Result(Text);
  for (char& C : Result)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + ('a' - 'A'));
  return Result;
}

bool StartsWith(std::string_view Text, std::string_view Prefix) {
  return Text.substr(0, Prefix.size()) == Prefix;
}

// The marker entries of every list of active formatting elements.
TMarroHtmlNode* Marker() {
  static TMarroHtmlNode* const Node = [] {
    static TMarroHtmlNode MarkerNode(nkComment);
    MarkerNode.Name = "#marker";
    return &MarkerNode;
  }();
  return Node;
}

// SVG attribute names that take a mixed-case form: the standard's table up to
// "viewBox".
constexpr std::string_view kSvgAttributeNames[] = {
    "attributeName",
    "attributeType",
    "baseFrequency",
    "baseProfile",
    "calcMode",
    "clipPathUnits",
    "diffuseConstant",
    "edgeMode",
    "filterUnits",
    "glyphRef",
    "gradientTransform",
    "gradientUnits",
    "kernelMatrix",
    "kernelUnitLength",
    "keyPoints",
    "keySplines",
    "keyTimes",
    "lengthAdjust",
    "limitingConeAngle",
    "markerHeight",
    "markerUnits",
    "markerWidth",
    "maskContentUnits",
    "maskUnits",
    "numOctaves",
    "pathLength",
    "patternContentUnits",
    "patternTransform",
    "patternUnits",
    "pointsAtX",
    "pointsAtY",
    "pointsAtZ",
    "preserveAlpha",
    "preserveAspectRatio",
    "primitiveUnits",
    "refX",
    "refY",
    "repeatCount",
    "repeatDur",
    "requiredExtensions",
    "requiredFeatures",
    "specularConstant",
    "specularExponent",
    "spreadMethod",
    "startOffset",
    "stdDeviation",
    "stitchTiles",
    "surfaceScale",
    "systemLanguage",
    "tableValues",
    "targetX",
    "targetY",
    "textLength",
    "viewBox",
};
static_assert(std::size(kSvgAttributeNames) == 54);

void AdjustForeignAttributes(std::vector<TMarroHtmlAttribute>& Attributes,
                             TMarroHtmlNamespace Namespace) {
  for (TMarroHtmlAttribute& A : Attributes) {
    if (Namespace == nsMathMl) {
      if (A.Name == "definitionurl") A.Name = "definitionURL";
    } else if (Namespace == nsSvg) {
      for (std::string_view Mixed : kSvgAttributeNames) {
        if (EqualsAsciiLower(Mixed, A.Name)) {
          A.Name.assign(Mixed);
          break;
        }
      }
    }
  }
}

// Attribute lists are compared and merged by linear scans while they are
// short, through a hash table when they are long, so that tags with
// thousands of attributes stay cheap.
constexpr size_t kLinearAttributeScan = 16;

bool SameAttributes(const TMarroHtmlNode& A, const TMarroHtmlNode& B) {
  if (A.Attributes.size() != B.Attributes.size()) return false;
  if (A.Attributes.size() <= kLinearAttributeScan) {
    for (const TMarroHtmlAttribute& Attribute : A.Attributes) {
      bool Found = false;
      for (const TMarroHtmlAttribute& Other : B.Attributes) {
        if (Other.Name == Attribute.Name) {
          Found = Other.Value == Attribute.Value;
          break;
        }
      }
      if (!Found) return false;
    }
    return true;
  }
  std::unordered_map<std::string_view, std::string_view> Values;
  for (const TMarroHtmlAttribute& Other : B.Attributes) Values.emplace(Other.Name, Other.Value);
  for (const TMarroHtmlAttribute& Attribute : A.Attributes) {
    auto It = Values.find(Attribute.Name);
    if (It == Values.end() || It->second != Attribute.Value) return false;
  }
  return true;
}

// Adds the attributes whose names the element lacks, in order ("html" and
// "body" start tags met later in the document).
void AddMissingAttributes(TMarroHtmlNode& Element, const std::vector<TMarroHtmlAttribute>& Added) {
  if (Element.Attributes.size() <= kLinearAttributeScan && Added.size() <= kLinearAttributeScan) {
    for (const TMarroHtmlAttribute& A : Added)
      if (!Element.HasAttribute(A.Name)) Element.Attributes.push_back(A);
    return;
  }
  std::unordered_set<std::string> Names;
  for (const TMarroHtmlAttribute& A : Element.Attributes) Names.insert(A.Name);
  for (const TMarroHtmlAttribute& A : Added)
    if (Names.insert(A.Name).second) Element.Attributes.push_back(A);
}

bool IsHiddenInput(const TMarroToken& Token) {
  for (const TMarroHtmlAttribute& A : Token.Attributes)
    if (A.Name == "type") return EqualsAsciiLower(A.Value, "hidden");
  return false;
}

// Table elements in front of which foster-parented content goes.
inline bool IsTableFamily(TMarroTagCode Tag) {
  return Tag == tgTable || Tag == tgTbody || Tag == tgTfoot || Tag == tgThead || Tag == tgTr;
}

// The most nodes reconstruction or insertion opens, and the most the nesting
// guard allows for the exempt names.
constexpr size_t kNestingLimit = 512;
constexpr size_t kNestingExemptLimit = 520;
// An end-of-file token is processed at most this many times over.
constexpr int kMaxEndOfFileRounds = 576;
constexpr size_t kMaxActiveFormatting = 16;

}  // namespace

// ---------------------------------------------------------------------------
// Quirks mode

TMarroQuirksMode DetermineQuirksMode(const TMarroToken& Doctype) {
  if (Doctype.ForceQuirks || Doctype.Name != "html") return qmQuirks;
  const std::string PublicId = AsciiLower(Doctype.PublicId);
  const std::string SystemId = AsciiLower(Doctype.SystemId);
  static constexpr std::string_view kQuirksPrefixes[] = {
      "+//silmaril//dtd html pro v0r11 19970101//",
      "-//advasoft ltd//dtd html 3.0 aswedit + extensions//",
      "-//as//dtd html 3.0 aswedit + extensions//",
      "-//ietf//dtd html 2.0",
      "-//ietf//dtd html 3.",
      "-//ietf//dtd html level",
      "-//ietf//dtd html strict",
      "-//ietf//dtd html//",
      "-//metrius//dtd metrius presentational//",
      "-//microsoft//dtd internet explorer",
      "-//netscape comm. corp.//dtd",
      "-//o'reilly and associates//dtd html",
      "-//softquad software//dtd hotmetal pro",
      "-//softquad//dtd hotmetal pro",
      "-//spyglass//dtd html 2.0 extended//",
      "-//sq//dtd html 2.0 hotmetal + extensions//",
      "-//sun microsystems corp.//dtd hotjava",
      "-//w3c//dtd html 3 1995-03-24//",
      "-//w3c//dtd html 3.2 draft//",
      "-//w3c//dtd html 3.2 final//",
      "-//w3c//dtd html 3.2//",
      "-//w3c//dtd html 3.2s draft//",
      "-//w3c//dtd html 4.0 frameset//",
      "-//w3c//dtd html 4.0 transitional//",
      "-//w3c//dtd html experimental 19960712//",
      "-//w3c//dtd html experimental 970421//",
      "-//w3c//dtd w3 html//",
      "-//w3o//dtd w3 html 3.0//",
      "-//webtechs//dtd mozilla html",
  };
  for (std::string_view Prefix : kQuirksPrefixes)
    if (StartsWith(PublicId, Prefix)) return qmQuirks;
  if (PublicId == "-//w3o//dtd w3 html strict 3.0//en//" ||
      PublicId == "-/w3c/dtd html 4.0 transitional/en" || PublicId == "html")
    return qmQuirks;
  if (SystemId == "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd") return qmQuirks;
  if (StartsWith(PublicId, "-//w3c//dtd xhtml 1.0 frameset//") ||
      StartsWith(PublicId, "-//w3c//dtd xhtml 1.0 transitional//"))
    return qmLimitedQuirks;
  if (StartsWith(PublicId, "-//w3c//dtd html 4.01 frameset//") ||
      StartsWith(PublicId, "-//w3c//dtd html 4.01 transitional//"))
    return SystemId.empty() ? qmQuirks : qmLimitedQuirks;
  return qmNoQuirks;
}

// ---------------------------------------------------------------------------
// Tree builder: token loop and dispatch

TMarroTreeBuilder::TMarroTreeBuilder(std::string Text)
    : Tokenizer(std::move(Text)), Document(std::make_unique<TMarroHtmlNode>(nkDocument)) {}

TMarroTreeBuilder::~TMarroTreeBuilder() = default;

std::unique_ptr<TMarroHtmlNode> TMarroTreeBuilder::Run() {
  TMarroToken Token;
  int EndOfFileRounds = 0;
  for (;;) {
    if (!Reprocess) Tokenizer.NextToken(Token);
    Reprocess = false;
    if ((Token.Kind == tkStartTag || Token.Kind == tkEndTag) && !CheckNesting(Token)) continue;
    if (SkipNewline) {
      SkipNewline = false;
      if (Token.Kind == tkCharacter && Token.CodePoint == '\n') continue;
    }
    ProcessToken(Token);
    Tokenizer.SetCdataAllowed(!OpenElements.empty() && CurrentNode()->Namespace != nsHtml);
    if (Token.Kind == tkEndOfFile) {
      ++EndOfFileRounds;
      if (!Reprocess || EndOfFileRounds > kMaxEndOfFileRounds) break;
    }
  }
  Reprocess = false;
  FlushPendingText();
  OpenElements.clear();
  ActiveFormatting.clear();
  HeadElement = nullptr;
  FormElement = nullptr;
  return std::move(Document);
}

bool TMarroTreeBuilder::CheckNesting(const TMarroToken& Token) {
  if (OpenElements.size() < kNestingLimit) {
    DroppedCount = 0;
    return true;
  }
  if (Token.Kind == tkStartTag) {
    if (OpenElements.size() < kNestingExemptLimit && HasFlag(LookupTag(Token.Name), kNestingExempt))
      return true;
    if (DroppedCount < kMaxDroppedTags) DroppedTags[DroppedCount++] = Token.Name;
    return false;
  }
  // An end tag whose start tag was dropped goes with it.
  for (size_t I = DroppedCount; I > 0; --I) {
    if (DroppedTags[I - 1] == Token.Name) {
      DroppedCount = I - 1;
      return false;
    }
  }
  return true;
}

void TMarroTreeBuilder::ProcessToken(TMarroToken& Token) {
  if (Token.Kind != tkCharacter && Token.Kind != tkComment) FlushPendingText();
  if (IsForeignToken(Token))
    ForeignContent(Token);
  else
    ProcessInMode(Mode, Token);
}

bool TMarroTreeBuilder::IsForeignToken(const TMarroToken& Token) const {
  if (OpenElements.empty() || Token.Kind == tkEndOfFile) return false;
  const TEntry& Adjusted = OpenElements.back();
  const TMarroHtmlNode& Node = *Adjusted.Node;
  if (Node.Namespace == nsHtml) return false;
  if (Token.Kind == tkStartTag) {
    if (Adjusted.Integration == ipMathText && Token.Name != "mglyph" && Token.Name != "malignmark")
      return false;
    if (Adjusted.Tag == tgAnnotationXml && Node.Namespace == nsMathMl && Token.Name == "svg")
      return false;
    if (Adjusted.Integration == ipHtml) return false;
  }
  if (Token.Kind == tkCharacter && Adjusted.Integration != ipNone) return false;
  return true;
}

void TMarroTreeBuilder::ProcessInMode(TMarroInsertionMode InMode, TMarroToken& Token) {
  switch (InMode) {
    case imInitial:
      InitialMode(Token);
      break;
    case imBeforeHtml:
      BeforeHtmlMode(Token);
      break;
    case imBeforeHead:
      BeforeHeadMode(Token);
      break;
    case imInHead:
      InHeadMode(Token);
      break;
    case imInHeadNoscript:
      InHeadNoscriptMode(Token);
      break;
    case imAfterHead:
      AfterHeadMode(Token);
      break;
    case imInBody:
      InBodyMode(Token);
      break;
    case imText:
      TextMode(Token);
      break;
    case imInTable:
      InTableMode(Token);
      break;
    case imInTableText:
      InTableTextMode(Token);
      break;
    case imInCaption:
      InCaptionMode(Token);
      break;
    case imInColumnGroup:
      InColumnGroupMode(Token);
      break;
    case imInTableBody:
      InTableBodyMode(Token);
      break;
    case imInRow:
      InRowMode(Token);
      break;
    case imInCell:
      InCellMode(Token);
      break;
    case imInSelect:
      InSelectMode(Token);
      break;
    case imInSelectInTable:
      InSelectInTableMode(Token);
      break;
    case imInTemplate:
      InTemplateMode(Token);
      break;
    case imAfterBody:
      AfterBodyMode(Token);
      break;
    case imInFrameset:
      InFramesetMode(Token);
      break;
    case imAfterFrameset:
      AfterFramesetMode(Token);
      break;
    case imAfterAfterBody:
      AfterAfterBodyMode(Token);
      break;
    case imAfterAfterFrameset:
      AfterAfterFramesetMode(Token);
      break;
  }
}

// ---------------------------------------------------------------------------
// Tree builder: inserting

void TMarroTreeBuilder::FlushPendingText() {
  if (PendingText.empty()) return;
  // Text never goes to the document node itself: the html element always
  // exists by the time text arrives.
  if (OpenElements.empty()) {
    PendingText.clear();
    return;
  }
  TMarroHtmlNode* Parent = CurrentNode();
  TMarroHtmlNode* Before = nullptr;
  const TEntry& Current = OpenElements.back();
  if (FosterParenting && Current.Node->Namespace == nsHtml && IsTableFamily(Current.Tag))
    FosterParentingPlace(Parent, Before);
  if (Before == nullptr && !Parent->Children.empty()) {
    TMarroHtmlNode& Last = *Parent->Children.back();
    if (Last.Kind == nkText || Last.Kind == nkWhitespace) {
      Last.Text += PendingText;
      if (Last.Kind == nkWhitespace && !IsAllSpace(PendingText)) Last.Kind = nkText;
      PendingText.clear();
      return;
    }
  }
  auto Node = std::make_unique<TMarroHtmlNode>(IsAllSpace(PendingText) ? nkWhitespace : nkText);
  Node->Text = std::move(PendingText);
  PendingText.clear();
  if (Before != nullptr)
    Parent->InsertBefore(std::move(Node), Before);
  else
    Parent->AppendChild(std::move(Node));
}

void TMarroTreeBuilder::FosterParentingPlace(TMarroHtmlNode*& Parent,
                                             TMarroHtmlNode*& Before) const {
  ptrdiff_t Table = -1, Template = -1;
  for (size_t I = OpenElements.size(); I > 0 && (Table < 0 || Template < 0); --I) {
    const TEntry& E = OpenElements[I - 1];
    if (E.Node->Namespace != nsHtml) continue;
    if (E.Tag == tgTable && Table < 0) Table = static_cast<ptrdiff_t>(I - 1);
    if (E.Tag == tgTemplate && Template < 0) Template = static_cast<ptrdiff_t>(I - 1);
  }
  Before = nullptr;
  if (Template >= 0 && (Table < 0 || Template > Table)) {
    Parent = OpenElements[static_cast<size_t>(Template)].Node;
  } else if (Table < 0) {
    Parent = OpenElements[0].Node;
  } else if (TMarroHtmlNode* TableNode = OpenElements[static_cast<size_t>(Table)].Node;
             TableNode->Parent != nullptr) {
    Parent = TableNode->Parent;
    Before = TableNode;
  } else {
    Parent = OpenElements[static_cast<size_t>(Table) - 1].Node;
  }
}

TMarroHtmlNode* TMarroTreeBuilder::InsertNewElement(std::unique_ptr<TMarroHtmlNode> Node,
                                                    TMarroTagCode Tag) {
  FlushPendingText();
  TMarroHtmlNode* Inserted;
  if (OpenElements.empty()) {
    Inserted = Document->AppendChild(std::move(Node));
  } else {
    const TEntry& Current = OpenElements.back();
    if (FosterParenting && Current.Node->Namespace == nsHtml && IsTableFamily(Current.Tag)) {
      TMarroHtmlNode *Parent, *Before;
      FosterParentingPlace(Parent, Before);
      Inserted = Parent->InsertBefore(std::move(Node), Before);
    } else {
      Inserted = Current.Node->AppendChild(std::move(Node));
    }
  }
  Push(Inserted, Tag);
  return Inserted;
}

TMarroHtmlNode* TMarroTreeBuilder::InsertElement(const TMarroToken& Token,
                                                 TMarroHtmlNamespace Namespace) {
  auto Node = std::make_unique<TMarroHtmlNode>(nkElement);
  Node->Name = Token.Name;
  Node->Namespace = Namespace;
  Node->Attributes = Token.Attributes;
  return InsertNewElement(std::move(Node), LookupTag(Token.Name));
}

TMarroHtmlNode* TMarroTreeBuilder::InsertElementNamed(TMarroTagCode Tag) {
  auto Node = std::make_unique<TMarroHtmlNode>(nkElement);
  Node->Name.assign(TagName(Tag));
  return InsertNewElement(std::move(Node), Tag);
}

void TMarroTreeBuilder::InsertComment(const TMarroToken& Token) {
  InsertCommentInto(OpenElements.empty() ? Document.get() : CurrentNode(), Token);
}

void TMarroTreeBuilder::InsertCommentInto(TMarroHtmlNode* Parent, const TMarroToken& Token) {
  FlushPendingText();
  auto Node = std::make_unique<TMarroHtmlNode>(nkComment);
  Node->Text = Token.Data;
  Parent->AppendChild(std::move(Node));
}

void TMarroTreeBuilder::InsertCharacters(const TMarroToken& Token) {
  PendingText += Token.Data;
}

// Generic RCDATA, raw text and script elements: the element, then its text
// read by the tokenizer in the given state, up to the matching end tag.
void TMarroTreeBuilder::SwitchToText(const TMarroToken& Token, uint8_t TokenizerState) {
  InsertElement(Token, nsHtml);
  Tokenizer.SetState(TokenizerState);
  ReturnMode = Mode;
  Mode = imText;
}

// ---------------------------------------------------------------------------
// Tree builder: the stack of open elements

bool TMarroTreeBuilder::CurrentIs(TMarroTagCode Tag) const {
  if (OpenElements.empty()) return false;
  const TEntry& E = OpenElements.back();
  return E.Tag == Tag && E.Node->Namespace == nsHtml;
}

void TMarroTreeBuilder::Push(TMarroHtmlNode* Node, TMarroTagCode Tag) {
  TIntegration Integration = ipNone;
  if (Node->Namespace == nsMathMl) {
    if (Tag == tgMi || Tag == tgMo || Tag == tgMn || Tag == tgMs || Tag == tgMtext) {
      Integration = ipMathText;
    } else if (Tag == tgAnnotationXml) {
      const std::string& Encoding = Node->GetAttribute("encoding");
      if (EqualsAsciiLower(Encoding, "text/html") ||
          EqualsAsciiLower(Encoding, "application/xhtml+xml"))
        Integration = ipHtml;
    }
  } else if (Node->Namespace == nsSvg) {
    if (Tag == tgForeignObject || Tag == tgDesc || Tag == tgTitle) Integration = ipHtml;
  }
  OpenElements.push_back({Node, Tag, Integration});
  FormattingSettled = false;
}

// Text collected so far belongs to the current node: it is flushed before the
// node stops being current.
void TMarroTreeBuilder::PopCurrent() {
  if (OpenElements.empty()) return;
  FlushPendingText();
  OpenElements.pop_back();
  FormattingSettled = false;
}

void TMarroTreeBuilder::PopTo(size_t Size) {
  if (Size >= OpenElements.size()) return;
  FlushPendingText();
  OpenElements.resize(Size);
  FormattingSettled = false;
}

void TMarroTreeBuilder::PopUntil(TMarroTagCode Tag) {
  for (size_t I = OpenElements.size(); I > 0; --I) {
    const TEntry& E = OpenElements[I - 1];
    if (E.Tag == Tag && E.Node->Namespace == nsHtml) {
      PopTo(I - 1);
      return;
    }
  }
}

void TMarroTreeBuilder::RemoveFromStack(const TMarroHtmlNode* Node) {
  const ptrdiff_t I = StackIndexOf(Node);
  if (I < 0) return;
  FlushPendingText();
  OpenElements.erase(OpenElements.begin() + I);
  FormattingSettled = false;
}

ptrdiff_t TMarroTreeBuilder::StackIndexOf(const TMarroHtmlNode* Node) const {
  for (size_t I = OpenElements.size(); I > 0; --I)
    if (OpenElements[I - 1].Node == Node) return static_cast<ptrdiff_t>(I - 1);
  return -1;
}

bool TMarroTreeBuilder::StackHas(TMarroTagCode Tag) const {
  for (const TEntry& E : OpenElements)
    if (E.Tag == Tag && E.Node->Namespace == nsHtml) return true;
  return false;
}

bool TMarroTreeBuilder::IsScopeBoundary(const TEntry& Entry, TScope Scope) const {
  const TMarroHtmlNamespace Namespace = Entry.Node->Namespace;
  switch (Scope) {
    case scTable:
      return Namespace == nsHtml &&
             (Entry.Tag == tgHtml || Entry.Tag == tgTable || Entry.Tag == tgTemplate);
    case scSelect:
      return Namespace != nsHtml || (Entry.Tag != tgOptgroup && Entry.Tag != tgOption);
    default:
      break;
  }
  switch (Namespace) {
    case nsHtml:
      if (HasFlag(Entry.Tag, kHtmlScope)) return true;
      if (Scope == scListItem) return Entry.Tag == tgOl || Entry.Tag == tgUl;
      if (Scope == scButton) return Entry.Tag == tgButton;
      return false;
    case nsMathMl:
      return HasFlag(Entry.Tag, kMathScope);
    case nsSvg:
      return HasFlag(Entry.Tag, kSvgScope);
  }
  return false;
}

bool TMarroTreeBuilder::HasInScope(TMarroTagCode Tag, TScope Scope) const {
  for (size_t I = OpenElements.size(); I > 0; --I) {
    const TEntry& E = OpenElements[I - 1];
    if (E.Tag == Tag && E.Node->Namespace == nsHtml) return true;
    if (IsScopeBoundary(E, Scope)) return false;
  }
  return false;
}

void TMarroTreeBuilder::GenerateImpliedEndTags(TMarroTagCode Except) {
  while (!OpenElements.empty()) {
    const TEntry& E = OpenElements.back();
    if (E.Node->Namespace != nsHtml || !HasFlag(E.Tag, kImpliedEnd) || E.Tag == Except) return;
    PopCurrent();
  }
}

void TMarroTreeBuilder::GenerateImpliedEndTagsThoroughly() {
  while (!OpenElements.empty()) {
    const TEntry& E = OpenElements.back();
    if (E.Node->Namespace != nsHtml || !HasFlag(E.Tag, kImpliedThorough)) return;
    PopCurrent();
  }
}

void TMarroTreeBuilder::ClosePElement() {
  GenerateImpliedEndTags(tgP);
  PopUntil(tgP);
}

void TMarroTreeBuilder::CloseCell() {
  GenerateImpliedEndTags(tgOther);
  for (size_t I = OpenElements.size(); I > 0; --I) {
    const TEntry& E = OpenElements[I - 1];
    if (E.Node->Namespace == nsHtml && (E.Tag == tgTd || E.Tag == tgTh)) {
      PopTo(I - 1);
      break;
    }
  }
  ClearFormattingToMarker();
  Mode = imInRow;
}

// Context: tgTable (table context), tgTbody (table body context) or tgTr
// (row context).
void TMarroTreeBuilder::ClearStackBackTo(TMarroTagCode Context) {
  while (OpenElements.size() > 1) {
    const TEntry& E = OpenElements.back();
    if (E.Node->Namespace == nsHtml) {
      if (E.Tag == tgHtml || E.Tag == tgTemplate) return;
      if (Context == tgTable && E.Tag == tgTable) return;
      if (Context == tgTbody && (E.Tag == tgTbody || E.Tag == tgTfoot || E.Tag == tgThead)) return;
      if (Context == tgTr && E.Tag == tgTr) return;
    }
    PopCurrent();
  }
}

void TMarroTreeBuilder::ResetInsertionMode() {
  for (size_t I = OpenElements.size(); I > 0; --I) {
    const TEntry& E = OpenElements[I - 1];
    const bool Last = I == 1;
    if (E.Node->Namespace != nsHtml) continue;
    switch (E.Tag) {
      case tgSelect:
        if (!Last) {
          for (size_t J = I - 1; J > 0; --J) {
            const TEntry& Ancestor = OpenElements[J - 1];
            if (Ancestor.Node->Namespace != nsHtml) continue;
            if (Ancestor.Tag == tgTemplate) break;
            if (Ancestor.Tag == tgTable) {
              Mode = imInSelectInTable;
              return;
            }
          }
        }
        Mode = imInSelect;
        return;
      case tgTd:
      case tgTh:
        if (!Last) {
          Mode = imInCell;
          return;
        }
        break;
      case tgTr:
        Mode = imInRow;
        return;
      case tgTbody:
      case tgThead:
      case tgTfoot:
        Mode = imInTableBody;
        return;
      case tgCaption:
        Mode = imInCaption;
        return;
      case tgColgroup:
        Mode = imInColumnGroup;
        return;
      case tgTable:
        Mode = imInTable;
        return;
      case tgTemplate:
        Mode = TemplateModes.empty() ? imInTemplate : TemplateModes.back();
        return;
      case tgHead:
        if (!Last) {
          Mode = imInHead;
          return;
        }
        break;
      case tgBody:
        Mode = imInBody;
        return;
      case tgFrameset:
        Mode = imInFrameset;
        return;
      case tgHtml:
        Mode = HeadElement == nullptr ? imBeforeHead : imAfterHead;
        return;
      default:
        break;
    }
    if (Last) break;
  }
  Mode = imInBody;
}

// ---------------------------------------------------------------------------
// Tree builder: the list of active formatting elements

void TMarroTreeBuilder::PushFormatting(TEntry Entry) {
  // At most three equal elements since the last marker: a fourth pushes out
  // the earliest.
  int Equal = 0;
  ptrdiff_t Earliest = -1;
  for (size_t I = ActiveFormatting.size(); I > 0; --I) {
    const TEntry& E = ActiveFormatting[I - 1];
    if (E.Node == Marker()) break;
    if (E.Node->Name == Entry.Node->Name && E.Node->Namespace == Entry.Node->Namespace &&
        SameAttributes(*E.Node, *Entry.Node)) {
      ++Equal;
      Earliest = static_cast<ptrdiff_t>(I - 1);
    }
  }
  if (Equal >= 3) ActiveFormatting.erase(ActiveFormatting.begin() + Earliest);
  if (ActiveFormatting.size() >= kMaxActiveFormatting)
    ActiveFormatting.erase(ActiveFormatting.begin());
  ActiveFormatting.push_back(Entry);
  FormattingSettled = false;
}

void TMarroTreeBuilder::PushMarker() {
  if (ActiveFormatting.size() >= kMaxActiveFormatting)
    ActiveFormatting.erase(ActiveFormatting.begin());
  ActiveFormatting.push_back({Marker(), tgOther});
  FormattingSettled = false;
}

void TMarroTreeBuilder::ReconstructFormatting() {
  if (FormattingSettled) return;
  auto Open = [this](const TEntry& E) { return E.Node == Marker() || StackIndexOf(E.Node) >= 0; };
  if (ActiveFormatting.empty() || Open(ActiveFormatting.back()) ||
      OpenElements.size() >= kNestingLimit || OpenElements.empty()) {
    FormattingSettled = true;
    return;
  }
  size_t I = ActiveFormatting.size() - 1;
  while (I > 0 && !Open(ActiveFormatting[I - 1])) --I;
  for (; I < ActiveFormatting.size() && OpenElements.size() < kNestingLimit; ++I) {
    TEntry& Entry = ActiveFormatting[I];
    FlushPendingText();
    TMarroHtmlNode* Clone = CurrentNode()->AppendChild(Entry.Node->Clone());
    Push(Clone, Entry.Tag);
    Entry.Node = Clone;
  }
  FormattingSettled = false;
}

void TMarroTreeBuilder::ClearFormattingToMarker() {
  while (!ActiveFormatting.empty()) {
    const bool WasMarker = ActiveFormatting.back().Node == Marker();
    ActiveFormatting.pop_back();
    if (WasMarker) break;
  }
  FormattingSettled = false;
}

ptrdiff_t TMarroTreeBuilder::FormattingIndexOf(const TMarroHtmlNode* Node) const {
  for (size_t I = ActiveFormatting.size(); I > 0; --I)
    if (ActiveFormatting[I - 1].Node == Node) return static_cast<ptrdiff_t>(I - 1);
  return -1;
}

void TMarroTreeBuilder::RemoveFormatting(const TMarroHtmlNode* Node) {
  const ptrdiff_t I = FormattingIndexOf(Node);
  if (I < 0) return;
  ActiveFormatting.erase(ActiveFormatting.begin() + I);
  FormattingSettled = false;
}

void TMarroTreeBuilder::AdoptionAgency(TMarroTagCode Subject) {
  FormattingSettled = false;
  {
    const TEntry& Current = OpenElements.back();
    if (Current.Tag == Subject && FormattingIndexOf(Current.Node) < 0) {
      PopCurrent();
      return;
    }
  }
  for (int Outer = 0; Outer < 8; ++Outer) {
    ptrdiff_t FormattingIndex = -1;
    for (size_t I = ActiveFormatting.size(); I > 0; --I) {
      const TEntry& E = ActiveFormatting[I - 1];
      if (E.Node == Marker()) break;
      if (E.Tag == Subject) {
        FormattingIndex = static_cast<ptrdiff_t>(I - 1);
        break;
      }
    }
    if (FormattingIndex < 0) return;
    const TEntry Formatting = ActiveFormatting[static_cast<size_t>(FormattingIndex)];
    const ptrdiff_t StackIndex = StackIndexOf(Formatting.Node);
    if (StackIndex < 0) {
      ActiveFormatting.erase(ActiveFormatting.begin() + FormattingIndex);
      return;
    }
    if (!HasInScope(Subject, scDefault)) return;

    ptrdiff_t FurthestIndex = -1;
    for (size_t I = static_cast<size_t>(StackIndex) + 1; I < OpenElements.size(); ++I) {
      if (HasFlag(OpenElements[I].Tag, kSpecial)) {
        FurthestIndex = static_cast<ptrdiff_t>(I);
        break;
      }
    }
    if (FurthestIndex < 0) {
      PopTo(static_cast<size_t>(StackIndex));
      ActiveFormatting.erase(ActiveFormatting.begin() + FormattingIndex);
      return;
    }
    if (StackIndex == 0) return;  // the html element is never a formatting element
    TMarroHtmlNode* const CommonAncestor = OpenElements[static_cast<size_t>(StackIndex) - 1].Node;
    TMarroHtmlNode* const FurthestBlock = OpenElements[static_cast<size_t>(FurthestIndex)].Node;
    size_t Bookmark = static_cast<size_t>(FormattingIndex);

    // The last node is either in the tree or a clone made in this round that
    // is not inserted yet (then Detached owns it).
    TMarroHtmlNode* LastNode = FurthestBlock;
    std::unique_ptr<TMarroHtmlNode> Detached;
    auto TakeLastNode = [&]() -> std::unique_ptr<TMarroHtmlNode> {
      if (Detached) return std::move(Detached);
      return LastNode->Parent != nullptr ? LastNode->Parent->RemoveChild(LastNode) : nullptr;
    };

    size_t NodeIndex = static_cast<size_t>(FurthestIndex);
    for (int Inner = 1;; ++Inner) {
      --NodeIndex;
      const TEntry Node = OpenElements[NodeIndex];
      if (Node.Node == Formatting.Node) break;
      ptrdiff_t ListIndex = FormattingIndexOf(Node.Node);
      if (Inner > 3 && ListIndex >= 0) {
        ActiveFormatting.erase(ActiveFormatting.begin() + ListIndex);
        if (static_cast<size_t>(ListIndex) < Bookmark) --Bookmark;
        ListIndex = -1;
      }
      if (ListIndex < 0) {
        FlushPendingText();
        OpenElements.erase(OpenElements.begin() + static_cast<ptrdiff_t>(NodeIndex));
        continue;
      }
      std::unique_ptr<TMarroHtmlNode> Clone = Node.Node->Clone();
      TMarroHtmlNode* const CloneNode = Clone.get();
      ActiveFormatting[static_cast<size_t>(ListIndex)].Node = CloneNode;
      OpenElements[NodeIndex].Node = CloneNode;
      if (LastNode == FurthestBlock) Bookmark = static_cast<size_t>(ListIndex) + 1;
      if (std::unique_ptr<TMarroHtmlNode> Moved = TakeLastNode())
        CloneNode->AppendChild(std::move(Moved));
      Detached = std::move(Clone);
      LastNode = CloneNode;
    }

    FlushPendingText();
    if (std::unique_ptr<TMarroHtmlNode> Moved = TakeLastNode())
      CommonAncestor->AppendChild(std::move(Moved));

    std::unique_ptr<TMarroHtmlNode> NewElement = Formatting.Node->Clone();
    TMarroHtmlNode* const NewNode = NewElement.get();
    FurthestBlock->MoveChildrenTo(NewNode);
    FurthestBlock->AppendChild(std::move(NewElement));

    // The new element takes the bookmark's place in the list, and the place
    // just above the furthest block on the stack.
    ActiveFormatting.insert(ActiveFormatting.begin() +
                                static_cast<ptrdiff_t>(std::min(Bookmark, ActiveFormatting.size())),
                            {NewNode, Formatting.Tag});
    RemoveFormatting(Formatting.Node);
    RemoveFromStack(Formatting.Node);
    const ptrdiff_t FurthestNow = StackIndexOf(FurthestBlock);
    OpenElements.insert(OpenElements.begin() + FurthestNow + 1, {NewNode, Formatting.Tag});
    FormattingSettled = false;
  }
}

// ---------------------------------------------------------------------------
// Tree builder: insertion modes

void TMarroTreeBuilder::InitialMode(TMarroToken& Token) {
  if (IsSpaceToken(Token)) return;
  if (Token.Kind == tkComment) {
    InsertCommentInto(Document.get(), Token);
    return;
  }
  if (Token.Kind == tkDoctype) {
    Document->QuirksMode = DetermineQuirksMode(Token);
    Mode = imBeforeHtml;
    return;
  }
  Document->QuirksMode = qmQuirks;
  Mode = imBeforeHtml;
  Reprocess = true;
}

void TMarroTreeBuilder::BeforeHtmlMode(TMarroToken& Token) {
  switch (Token.Kind) {
    case tkDoctype:
      return;
    case tkComment:
      InsertCommentInto(Document.get(), Token);
      return;
    case tkCharacter:
      if (IsSpaceToken(Token)) return;
      break;
    case tkStartTag:
      if (Token.Name == "html") {
        InsertElement(Token, nsHtml);
        Mode = imBeforeHead;
        return;
      }
      break;
    case tkEndTag:
      if (Token.Name != "head" && Token.Name != "body" && Token.Name != "html" &&
          Token.Name != "br")
        return;
      break;
    default:
      break;
  }
  InsertElementNamed(tgHtml);
  Mode = imBeforeHead;
  Reprocess = true;
}

void TMarroTreeBuilder::BeforeHeadMode(TMarroToken& Token) {
  switch (Token.Kind) {
    case tkCharacter:
      if (IsSpaceToken(Token)) return;
      break;
    case tkComment:
      InsertComment(Token);
      return;
    case tkDoctype:
      return;
    case tkStartTag:
      if (Token.Name == "html") {
        InBodyMode(Token);
        return;
      }
      if (Token.Name == "head") {
        HeadElement = InsertElement(Token, nsHtml);
        Mode = imInHead;
        return;
      }
      break;
    case tkEndTag:
      if (Token.Name != "head" && Token.Name != "body" && Token.Name != "html" &&
          Token.Name != "br")
        return;
      break;
    default:
      break;
  }
  HeadElement = InsertElementNamed(tgHead);
  Mode = imInHead;
  Reprocess = true;
}

void TMarroTreeBuilder::InHeadMode(TMarroToken& Token) {
  switch (Token.Kind) {
    case tkCharacter:
      if (IsSpaceToken(Token)) {
        InsertCharacters(Token);
        return;
      }
      break;
    case tkComment:
      InsertComment(Token);
      return;
    case tkDoctype:
      return;
    case tkStartTag:
      switch (LookupTag(Token.Name)) {
        case tgHtml:
          InBodyMode(Token);
          return;
        case tgBase:
        case tgBasefont:
        case tgBgsound:
        case tgLink:
        case tgMeta:
          InsertElement(Token, nsHtml);
          PopCurrent();
          return;
        case tgTitle:
          SwitchToText(Token, tsRcdata);
          return;
        case tgNoframes:
        case tgStyle:
          SwitchToText(Token, tsRawtext);
          return;
        case tgNoscript:
          InsertElement(Token, nsHtml);
          Mode = imInHeadNoscript;
          return;
        case tgScript:
          SwitchToText(Token, tsScriptData);
          return;
        case tgTemplate:
          InsertElement(Token, nsHtml);
          PushMarker();
          FramesetOk = false;
          Mode = imInTemplate;
          TemplateModes.push_back(imInTemplate);
          return;
        case tgHead:
          return;
        default:
          break;
      }
      break;
    case tkEndTag:
      switch (LookupTag(Token.Name)) {
        case tgHead:
          PopCurrent();
          Mode = imAfterHead;
          return;
        case tgBody:
        case tgHtml:
        case tgBr:
          break;
        case tgTemplate:
          if (!StackHas(tgTemplate)) return;
          GenerateImpliedEndTagsThoroughly();
          PopUntil(tgTemplate);
          ClearFormattingToMarker();
          if (!TemplateModes.empty()) TemplateModes.pop_back();
          ResetInsertionMode();
          return;
        default:
          return;
      }
      break;
    default:
      break;
  }
  PopCurrent();  // the head
  Mode = imAfterHead;
  Reprocess = true;
}

void TMarroTreeBuilder::InHeadNoscriptMode(TMarroToken& Token) {
  switch (Token.Kind) {
    case tkDoctype:
      return;
    case tkCharacter:
      if (IsSpaceToken(Token)) {
        InHeadMode(Token);
        return;
      }
      break;
    case tkComment:
      InHeadMode(Token);
      return;
    case tkStartTag:
      switch (LookupTag(Token.Name)) {
        case tgBasefont:
        case tgBgsound:
        case tgLink:
        case tgMeta:
        case tgNoframes:
        case tgStyle:
          InHeadMode(Token);
          return;
        case tgHead:
        case tgNoscript:
          return;
        default:
          break;
      }
      break;
    case tkEndTag:
      if (Token.Name == "noscript") {
        PopCurrent();
        Mode = imInHead;
        return;
      }
      if (Token.Name != "br") return;
      break;
    default:
      break;
  }
  PopCurrent();  // the noscript
  Mode = imInHead;
  Reprocess = true;
}

void TMarroTreeBuilder::AfterHeadMode(TMarroToken& Token) {
  switch (Token.Kind) {
    case tkCharacter:
      if (IsSpaceToken(Token)) {
        InsertCharacters(Token);
        return;
      }
      break;
    case tkComment:
      InsertComment(Token);
      return;
    case tkDoctype:
      return;
    case tkStartTag:
      switch (LookupTag(Token.Name)) {
        case tgHtml:
          InBodyMode(Token);
          return;
        case tgBody:
          InsertElement(Token, nsHtml);
          FramesetOk = false;
          Mode = imInBody;
          return;
        case tgFrameset:
          InsertElement(Token, nsHtml);
          Mode = imInFrameset;
          return;
        case tgBase:
        case tgBasefont:
        case tgBgsound:
        case tgLink:
        case tgMeta:
        case tgNoframes:
        case tgScript:
        case tgStyle:
        case tgTemplate:
        case tgTitle:
          if (HeadElement == nullptr) {
            InHeadMode(Token);
            return;
          }
          Push(HeadElement, tgHead);
          InHeadMode(Token);
          RemoveFromStack(HeadElement);
          return;
        case tgHead:
          return;
        default:
          break;
      }
      break;
    case tkEndTag:
      switch (LookupTag(Token.Name)) {
        case tgTemplate:
          InHeadMode(Token);
          return;
        case tgBody:
        case tgHtml:
        case tgBr:
          break;
        default:
          return;
      }
      break;
    default:
      break;
  }
  InsertElementNamed(tgBody);
  Mode = imInBody;
  Reprocess = true;
}

void TMarroTreeBuilder::InBodyMode(TMarroToken& Token) {
  switch (Token.Kind) {
    case tkCharacter:
      if (IsNulToken(Token)) return;
      ReconstructFormatting();
      InsertCharacters(Token);
      if (!IsSpaceChar(Token.CodePoint)) FramesetOk = false;
      return;
    case tkComment:
      InsertComment(Token);
      return;
    case tkDoctype:
      return;
    case tkStartTag:
      InBodyStartTag(Token, LookupTag(Token.Name));
      return;
    case tkEndTag:
      InBodyEndTag(Token, LookupTag(Token.Name));
      return;
    case tkEndOfFile:
      // An open template is closed first, so that the document still gets
      // its body.
      if (!TemplateModes.empty()) InTemplateMode(Token);
      return;
  }
}

void TMarroTreeBuilder::InBodyStartTag(TMarroToken& Token, TMarroTagCode Tag) {
  switch (Tag) {
    case tgHtml: {
      TMarroHtmlNode* Html = OpenElements[0].Node;
      AddMissingAttributes(*Html, Token.Attributes);
      return;
    }
    case tgBase:
    case tgBasefont:
    case tgBgsound:
    case tgLink:
    case tgMeta:
    case tgNoframes:
    case tgScript:
    case tgStyle:
    case tgTemplate:
    case tgTitle:
      InHeadMode(Token);
      return;
    case tgBody:
      if (OpenElements.size() > 1 && OpenElements[1].Tag == tgBody &&
          OpenElements[1].Node->Namespace == nsHtml) {
        FramesetOk = false;
        TMarroHtmlNode* Body = OpenElements[1].Node;
        AddMissingAttributes(*Body, Token.Attributes);
      }
      return;
    case tgFrameset: {
      if (!FramesetOk || OpenElements.size() < 2 || OpenElements[1].Tag != tgBody ||
          OpenElements[1].Node->Namespace != nsHtml)
        return;
      TMarroHtmlNode* Body = OpenElements[1].Node;
      PopTo(1);
      ActiveFormatting.clear();
      FormElement = nullptr;
      if (Body->Parent != nullptr) Body->Parent->RemoveChild(Body);  // freed with its subtree
      InsertElement(Token, nsHtml);
      Mode = imInFrameset;
      return;
    }
    case tgAddress:
    case tgArticle:
    case tgAside:
    case tgBlockquote:
    case tgCenter:
    case tgDetails:
    case tgDialog:
    case tgDir:
    case tgDiv:
    case tgDl:
    case tgFieldset:
    case tgFigcaption:
    case tgFigure:
    case tgFooter:
    case tgHeader:
    case tgHgroup:
    case tgMain:
    case tgMenu:
    case tgNav:
    case tgOl:
    case tgP:
    case tgSearch:
    case tgSection:
    case tgSummary:
    case tgUl:
      if (HasInScope(tgP, scButton)) ClosePElement();
      InsertElement(Token, nsHtml);
      return;
    case tgH1:
    case tgH2:
    case tgH3:
    case tgH4:
    case tgH5:
    case tgH6:
      if (HasInScope(tgP, scButton)) ClosePElement();
      if (OpenElements.back().Node->Namespace == nsHtml && IsHeading(OpenElements.back().Tag))
        PopCurrent();
      InsertElement(Token, nsHtml);
      return;
    case tgPre:
    case tgListing:
      if (HasInScope(tgP, scButton)) ClosePElement();
      InsertElement(Token, nsHtml);
      SkipNewline = true;
      FramesetOk = false;
      return;
    case tgForm: {
      const bool InTemplate = StackHas(tgTemplate);
      if (FormElement != nullptr && !InTemplate) return;
      if (HasInScope(tgP, scButton)) ClosePElement();
      TMarroHtmlNode* Form = InsertElement(Token, nsHtml);
      if (!InTemplate) FormElement = Form;
      return;
    }
    case tgLi:
    case tgDd:
    case tgDt: {
      FramesetOk = false;
      for (size_t I = OpenElements.size(); I > 0; --I) {
        const TEntry& E = OpenElements[I - 1];
        const bool Match = E.Node->Namespace == nsHtml &&
                           (Tag == tgLi ? E.Tag == tgLi : (E.Tag == tgDd || E.Tag == tgDt));
        if (Match) {
          const TMarroTagCode Closing = E.Tag;
          GenerateImpliedEndTags(Closing);
          PopUntil(Closing);
          break;
        }
        if (HasFlag(E.Tag, kSpecial) && E.Tag != tgAddress && E.Tag != tgDiv && E.Tag != tgP) break;
      }
      if (HasInScope(tgP, scButton)) ClosePElement();
      InsertElement(Token, nsHtml);
      return;
    }
    case tgPlaintext:
      if (HasInScope(tgP, scButton)) ClosePElement();
      InsertElement(Token, nsHtml);
      Tokenizer.SetState(tsPlaintext);
      return;
    case tgButton:
      if (HasInScope(tgButton, scDefault)) {
        GenerateImpliedEndTags(tgOther);
        PopUntil(tgButton);
      }
      ReconstructFormatting();
      InsertElement(Token, nsHtml);
      FramesetOk = false;
      return;
    case tgA: {
      for (size_t I = ActiveFormatting.size(); I > 0; --I) {
        const TEntry& E = ActiveFormatting[I - 1];
        if (E.Node == Marker()) break;
        if (E.Tag == tgA) {
          TMarroHtmlNode* const Anchor = E.Node;
          AdoptionAgency(tgA);
          RemoveFormatting(Anchor);
          RemoveFromStack(Anchor);
          break;
        }
      }
      ReconstructFormatting();
      TMarroHtmlNode* Node = InsertElement(Token, nsHtml);
      PushFormatting({Node, Tag});
      return;
    }
    case tgB:
    case tgBig:
    case tgCode:
    case tgEm:
    case tgFont:
    case tgI:
    case tgS:
    case tgSmall:
    case tgStrike:
    case tgStrong:
    case tgTt:
    case tgU: {
      ReconstructFormatting();
      TMarroHtmlNode* Node = InsertElement(Token, nsHtml);
      PushFormatting({Node, Tag});
      return;
    }
    case tgNobr: {
      ReconstructFormatting();
      if (HasInScope(tgNobr, scDefault)) {
        AdoptionAgency(tgNobr);
        ReconstructFormatting();
      }
      TMarroHtmlNode* Node = InsertElement(Token, nsHtml);
      PushFormatting({Node, Tag});
      return;
    }
    case tgApplet:
    case tgMarquee:
    case tgObject:
      ReconstructFormatting();
      InsertElement(Token, nsHtml);
      PushMarker();
      FramesetOk = false;
      return;
    case tgTable:
      if (Document->QuirksMode != qmQuirks && HasInScope(tgP, scButton)) ClosePElement();
      InsertElement(Token, nsHtml);
      FramesetOk = false;
      Mode = imInTable;
      return;
    case tgArea:
    case tgBr:
    case tgEmbed:
    case tgImg:
    case tgKeygen:
    case tgWbr:
      ReconstructFormatting();
      InsertElement(Token, nsHtml);
      PopCurrent();
      FramesetOk = false;
      return;
    case tgInput:
      ReconstructFormatting();
      InsertElement(Token, nsHtml);
      PopCurrent();
      if (!IsHiddenInput(Token)) FramesetOk = false;
      return;
    case tgParam:
    case tgSource:
    case tgTrack:
      InsertElement(Token, nsHtml);
      PopCurrent();
      return;
    case tgHr:
      if (HasInScope(tgP, scButton)) ClosePElement();
      InsertElement(Token, nsHtml);
      PopCurrent();
      FramesetOk = false;
      return;
    case tgImage:
      Token.Name = "img";
      Reprocess = true;
      return;
    case tgTextarea:
      InsertElement(Token, nsHtml);
      SkipNewline = true;
      Tokenizer.SetState(tsRcdata);
      ReturnMode = Mode;
      FramesetOk = false;
      Mode = imText;
      return;
    case tgXmp:
      if (HasInScope(tgP, scButton)) ClosePElement();
      ReconstructFormatting();
      FramesetOk = false;
      SwitchToText(Token, tsRawtext);
      return;
    case tgIframe:
      FramesetOk = false;
      SwitchToText(Token, tsRawtext);
      return;
    case tgNoembed:
      SwitchToText(Token, tsRawtext);
      return;
    case tgSelect:
      ReconstructFormatting();
      InsertElement(Token, nsHtml);
      FramesetOk = false;
      if (Mode == imInTable || Mode == imInCaption || Mode == imInTableBody || Mode == imInRow ||
          Mode == imInCell)
        Mode = imInSelectInTable;
      else
        Mode = imInSelect;
      return;
    case tgOptgroup:
    case tgOption:
      if (CurrentIs(tgOption)) PopCurrent();
      ReconstructFormatting();
      InsertElement(Token, nsHtml);
      return;
    case tgRb:
    case tgRtc:
      if (HasInScope(tgRuby, scDefault)) GenerateImpliedEndTags(tgOther);
      InsertElement(Token, nsHtml);
      return;
    case tgRp:
    case tgRt:
      if (HasInScope(tgRuby, scDefault)) GenerateImpliedEndTags(tgRtc);
      InsertElement(Token, nsHtml);
      return;
    case tgMath:
    case tgSvg: {
      const TMarroHtmlNamespace Namespace = Tag == tgMath ? nsMathMl : nsSvg;
      ReconstructFormatting();
      AdjustForeignAttributes(Token.Attributes, Namespace);
      InsertElement(Token, Namespace);
      if (Token.SelfClosing) PopCurrent();
      return;
    }
    case tgCaption:
    case tgCol:
    case tgColgroup:
    case tgFrame:
    case tgHead:
    case tgTbody:
    case tgTd:
    case tgTfoot:
    case tgTh:
    case tgThead:
    case tgTr:
      return;
    default:
      ReconstructFormatting();
      InsertElement(Token, nsHtml);
      return;
  }
}

void TMarroTreeBuilder::InBodyEndTag(TMarroToken& Token, TMarroTagCode Tag) {
  switch (Tag) {
    case tgTemplate:
      InHeadMode(Token);
      return;
    case tgBody:
      if (HasInScope(tgBody, scDefault)) Mode = imAfterBody;
      return;
    case tgHtml:
      if (HasInScope(tgBody, scDefault)) {
        Mode = imAfterBody;
        Reprocess = true;
      }
      return;
    case tgAddress:
    case tgArticle:
    case tgAside:
    case tgBlockquote:
    case tgButton:
    case tgCenter:
    case tgDetails:
    case tgDialog:
    case tgDir:
    case tgDiv:
    case tgDl:
    case tgFieldset:
    case tgFigcaption:
    case tgFigure:
    case tgFooter:
    case tgHeader:
    case tgHgroup:
    case tgListing:
    case tgMain:
    case tgMenu:
    case tgNav:
    case tgOl:
    case tgPre:
    case tgSearch:
    case tgSection:
    case tgSummary:
    case tgUl:
      if (!HasInScope(Tag, scDefault)) return;
      GenerateImpliedEndTags(tgOther);
      PopUntil(Tag);
      return;
    case tgForm:
      if (!StackHas(tgTemplate)) {
        TMarroHtmlNode* const Form = FormElement;
        FormElement = nullptr;
        if (Form == nullptr) return;
        // The form itself must be in scope, not just some form.
        bool InScope = false;
        for (size_t I = OpenElements.size(); I > 0; --I) {
          const TEntry& E = OpenElements[I - 1];
          if (E.Node == Form) {
            InScope = true;
            break;
          }
          if (IsScopeBoundary(E, scDefault)) break;
        }
        if (!InScope) return;
        GenerateImpliedEndTags(tgOther);
        RemoveFromStack(Form);
      } else {
        if (!HasInScope(tgForm, scDefault)) return;
        GenerateImpliedEndTags(tgOther);
        PopUntil(tgForm);
      }
      return;
    case tgP:
      if (!HasInScope(tgP, scButton)) InsertElementNamed(tgP);
      ClosePElement();
      return;
    case tgLi:
      if (!HasInScope(tgLi, scListItem)) return;
      GenerateImpliedEndTags(tgLi);
      PopUntil(tgLi);
      return;
    case tgDd:
    case tgDt:
      if (!HasInScope(Tag, scDefault)) return;
      GenerateImpliedEndTags(Tag);
      PopUntil(Tag);
      return;
    case tgH1:
    case tgH2:
    case tgH3:
    case tgH4:
    case tgH5:
    case tgH6: {
      bool InScope = false;
      for (size_t I = OpenElements.size(); I > 0; --I) {
        const TEntry& E = OpenElements[I - 1];
        if (E.Node->Namespace == nsHtml && IsHeading(E.Tag)) {
          InScope = true;
          break;
        }
        if (IsScopeBoundary(E, scDefault)) break;
      }
      if (!InScope) return;
      GenerateImpliedEndTags(tgOther);
      for (size_t I = OpenElements.size(); I > 0; --I) {
        const TEntry& E = OpenElements[I - 1];
        if (E.Node->Namespace == nsHtml && IsHeading(E.Tag)) {
          PopTo(I - 1);
          break;
        }
      }
      return;
    }
    case tgA:
    case tgB:
    case tgBig:
    case tgCode:
    case tgEm:
    case tgFont:
    case tgI:
    case tgNobr:
    case tgS:
    case tgSmall:
    case tgStrike:
    case tgStrong:
    case tgTt:
    case tgU:
      AdoptionAgency(Tag);
      return;
    case tgApplet:
    case tgMarquee:
    case tgObject:
      if (!HasInScope(Tag, scDefault)) return;
      GenerateImpliedEndTags(tgOther);
      PopUntil(Tag);
      ClearFormattingToMarker();
      return;
    case tgBr:
      // Read as a "br" start tag without attributes.
      ReconstructFormatting();
      InsertElementNamed(tgBr);
      PopCurrent();
      FramesetOk = false;
      return;
    default:
      break;
  }
  // Any other end tag: closes the nearest open element of that name unless an
  // element of the special category comes first.
  for (size_t I = OpenElements.size(); I > 0; --I) {
    const TEntry& E = OpenElements[I - 1];
    if (E.Node->Name == Token.Name) {
      GenerateImpliedEndTags(Tag);
      PopTo(I - 1);
      return;
    }
    if (HasFlag(E.Tag, kSpecial)) return;
  }
}

void TMarroTreeBuilder::TextMode(TMarroToken& Token) {
  switch (Token.Kind) {
    case tkCharacter:
      InsertCharacters(Token);
      return;
    case tkEndTag:
      PopCurrent();
      Mode = ReturnMode;
      return;
    case tkEndOfFile:
      PopCurrent();
      Mode = ReturnMode;
      Reprocess = true;
      return;
    default:
      return;
  }
}

void TMarroTreeBuilder::InTableMode(TMarroToken& Token) {
  switch (Token.Kind) {
    case tkCharacter: {
      const TEntry& Current = OpenElements.back();
      if (Current.Node->Namespace == nsHtml && IsTableFamily(Current.Tag)) {
        PendingTableText.clear();
        PendingTableNonSpace = false;
        ReturnMode = Mode;
        Mode = imInTableText;
        Reprocess = true;
        return;
      }
      break;
    }
    case tkComment:
      InsertComment(Token);
      return;
    case tkDoctype:
      return;
    case tkStartTag: {
      const TMarroTagCode Tag = LookupTag(Token.Name);
      switch (Tag) {
        case tgCaption:
          ClearStackBackTo(tgTable);
          PushMarker();
          InsertElement(Token, nsHtml);
          Mode = imInCaption;
          return;
        case tgColgroup:
          ClearStackBackTo(tgTable);
          InsertElement(Token, nsHtml);
          Mode = imInColumnGroup;
          return;
        case tgCol:
          ClearStackBackTo(tgTable);
          InsertElementNamed(tgColgroup);
          Mode = imInColumnGroup;
          Reprocess = true;
          return;
        case tgTbody:
        case tgTfoot:
        case tgThead:
          ClearStackBackTo(tgTable);
          InsertElement(Token, nsHtml);
          Mode = imInTableBody;
          return;
        case tgTd:
        case tgTh:
        case tgTr:
          ClearStackBackTo(tgTable);
          InsertElementNamed(tgTbody);
          Mode = imInTableBody;
          Reprocess = true;
          return;
        case tgTable:
          if (!HasInScope(tgTable, scTable)) return;
          PopUntil(tgTable);
          ResetInsertionMode();
          Reprocess = true;
          return;
        case tgStyle:
        case tgScript:
        case tgTemplate:
          InHeadMode(Token);
          return;
        case tgInput:
          if (!IsHiddenInput(Token)) break;
          InsertElement(Token, nsHtml);
          PopCurrent();
          return;
        case tgForm:
          if (StackHas(tgTemplate) || FormElement != nullptr) return;
          FormElement = InsertElement(Token, nsHtml);
          PopCurrent();
          return;
        default:
          break;
      }
      break;
    }
    case tkEndTag:
      switch (LookupTag(Token.Name)) {
        case tgTable:
          if (!HasInScope(tgTable, scTable)) return;
          PopUntil(tgTable);
          ResetInsertionMode();
          return;
        case tgBody:
        case tgCaption:
        case tgCol:
        case tgColgroup:
        case tgHtml:
        case tgTbody:
        case tgTd:
        case tgTfoot:
        case tgTh:
        case tgThead:
        case tgTr:
          return;
        case tgTemplate:
          InHeadMode(Token);
          return;
        default:
          break;
      }
      break;
    case tkEndOfFile:
      InBodyMode(Token);
      return;
  }
  // Anything else goes where the body rules put it, in front of the table.
  FosterParenting = true;
  InBodyMode(Token);
  FosterParenting = false;
}

void TMarroTreeBuilder::InTableTextMode(TMarroToken& Token) {
  if (Token.Kind == tkCharacter) {
    if (IsNulToken(Token)) return;
    PendingTableText += Token.Data;
    if (!IsSpaceChar(Token.CodePoint)) PendingTableNonSpace = true;
    return;
  }
  if (PendingTableNonSpace) {
    // Text with anything but white space goes in front of the table, as a
    // node of its own.
    FlushPendingText();
    PendingText = std::move(PendingTableText);
    FosterParenting = true;
    FlushPendingText();
    FosterParenting = false;
  } else {
    PendingText += PendingTableText;
  }
  PendingTableText.clear();
  PendingTableNonSpace = false;
  Mode = ReturnMode;
  Reprocess = true;
}

void TMarroTreeBuilder::InCaptionMode(TMarroToken& Token) {
  const TMarroTagCode Tag =
      Token.Kind == tkStartTag || Token.Kind == tkEndTag ? LookupTag(Token.Name) : tgOther;
  const bool EndsCaption =
      (Token.Kind == tkEndTag && (Tag == tgCaption || Tag == tgTable)) ||
      (Token.Kind == tkStartTag &&
       (Tag == tgCaption || Tag == tgCol || Tag == tgColgroup || Tag == tgTbody || Tag == tgTd ||
        Tag == tgTfoot || Tag == tgTh || Tag == tgThead || Tag == tgTr));
  if (EndsCaption) {
    if (!HasInScope(tgCaption, scTable)) return;
    GenerateImpliedEndTags(tgOther);
    PopUntil(tgCaption);
    ClearFormattingToMarker();
    Mode = imInTable;
    if (!(Token.Kind == tkEndTag && Tag == tgCaption)) Reprocess = true;
    return;
  }
  if (Token.Kind == tkEndTag &&
      (Tag == tgBody || Tag == tgCol || Tag == tgColgroup || Tag == tgHtml || Tag == tgTbody ||
       Tag == tgTd || Tag == tgTfoot || Tag == tgTh || Tag == tgThead || Tag == tgTr))
    return;
  InBodyMode(Token);
}

void TMarroTreeBuilder::InColumnGroupMode(TMarroToken& Token) {
  switch (Token.Kind) {
    case tkCharacter:
      if (IsSpaceToken(Token)) {
        InsertCharacters(Token);
        return;
      }
      break;
    case tkComment:
      InsertComment(Token);
      return;
    case tkDoctype:
      return;
    case tkStartTag:
      switch (LookupTag(Token.Name)) {
        case tgHtml:
          InBodyMode(Token);
          return;
        case tgCol:
          InsertElement(Token, nsHtml);
          PopCurrent();
          return;
        case tgTemplate:
          InHeadMode(Token);
          return;
        default:
          break;
      }
      break;
    case tkEndTag:
      switch (LookupTag(Token.Name)) {
        case tgColgroup:
          if (!CurrentIs(tgColgroup)) return;
          PopCurrent();
          Mode = imInTable;
          return;
        case tgCol:
          return;
        case tgTemplate:
          InHeadMode(Token);
          return;
        default:
          break;
      }
      break;
    case tkEndOfFile:
      InBodyMode(Token);
      return;
  }
  if (!CurrentIs(tgColgroup)) return;
  PopCurrent();
  Mode = imInTable;
  Reprocess = true;
}

void TMarroTreeBuilder::InTableBodyMode(TMarroToken& Token) {
  const TMarroTagCode Tag =
      Token.Kind == tkStartTag || Token.Kind == tkEndTag ? LookupTag(Token.Name) : tgOther;
  if (Token.Kind == tkStartTag) {
    switch (Tag) {
      case tgTr:
        ClearStackBackTo(tgTbody);
        InsertElement(Token, nsHtml);
        Mode = imInRow;
        return;
      case tgTh:
      case tgTd:
        ClearStackBackTo(tgTbody);
        InsertElementNamed(tgTr);
        Mode = imInRow;
        Reprocess = true;
        return;
      case tgCaption:
      case tgCol:
      case tgColgroup:
      case tgTbody:
      case tgTfoot:
      case tgThead:
        if (!HasInScope(tgTbody, scTable) && !HasInScope(tgThead, scTable) &&
            !HasInScope(tgTfoot, scTable))
          return;
        ClearStackBackTo(tgTbody);
        PopCurrent();
        Mode = imInTable;
        Reprocess = true;
        return;
      default:
        break;
    }
  } else if (Token.Kind == tkEndTag) {
    switch (Tag) {
      case tgTbody:
      case tgTfoot:
      case tgThead:
        if (!HasInScope(Tag, scTable)) return;
        ClearStackBackTo(tgTbody);
        PopCurrent();
        Mode = imInTable;
        return;
      case tgTable:
        if (!HasInScope(tgTbody, scTable) && !HasInScope(tgThead, scTable) &&
            !HasInScope(tgTfoot, scTable))
          return;
        ClearStackBackTo(tgTbody);
        PopCurrent();
        Mode = imInTable;
        Reprocess = true;
        return;
      case tgBody:
      case tgCaption:
      case tgCol:
      case tgColgroup:
      case tgHtml:
      case tgTd:
      case tgTh:
      case tgTr:
        return;
      default:
        break;
    }
  }
  InTableMode(Token);
}

void TMarroTreeBuilder::InRowMode(TMarroToken& Token) {
  const TMarroTagCode Tag =
      Token.Kind == tkStartTag || Token.Kind == tkEndTag ? LookupTag(Token.Name) : tgOther;
  auto EndRow = [this]() {
    ClearStackBackTo(tgTr);
    PopCurrent();  // the tr
    Mode = imInTableBody;
  };
  if (Token.Kind == tkStartTag) {
    switch (Tag) {
      case tgTh:
      case tgTd:
        ClearStackBackTo(tgTr);
        InsertElement(Token, nsHtml);
        Mode = imInCell;
        PushMarker();
        return;
      case tgCaption:
      case tgCol:
      case tgColgroup:
      case tgTbody:
      case tgTfoot:
      case tgThead:
      case tgTr:
        if (!HasInScope(tgTr, scTable)) return;
        EndRow();
        Reprocess = true;
        return;
      default:
        break;
    }
  } else if (Token.Kind == tkEndTag) {
    switch (Tag) {
      case tgTr:
        if (!HasInScope(tgTr, scTable)) return;
        EndRow();
        return;
      case tgTable:
        if (!HasInScope(tgTr, scTable)) return;
        EndRow();
        Reprocess = true;
        return;
      case tgTbody:
      case tgTfoot:
      case tgThead:
        if (!HasInScope(Tag, scTable) || !HasInScope(tgTr, scTable)) return;
        EndRow();
        Reprocess = true;
        return;
      case tgBody:
      case tgCaption:
      case tgCol:
      case tgColgroup:
      case tgHtml:
      case tgTd:
      case tgTh:
        return;
      default:
        break;
    }
  }
  InTableMode(Token);
}

void TMarroTreeBuilder::InCellMode(TMarroToken& Token) {
  const TMarroTagCode Tag =
      Token.Kind == tkStartTag || Token.Kind == tkEndTag ? LookupTag(Token.Name) : tgOther;
  if (Token.Kind == tkEndTag) {
    switch (Tag) {
      case tgTd:
      case tgTh:
        if (!HasInScope(Tag, scTable)) return;
        GenerateImpliedEndTags(tgOther);
        PopUntil(Tag);
        ClearFormattingToMarker();
        Mode = imInRow;
        return;
      case tgBody:
      case tgCaption:
      case tgCol:
      case tgColgroup:
      case tgHtml:
        return;
      case tgTable:
      case tgTbody:
      case tgTfoot:
      case tgThead:
      case tgTr:
        if (!HasInScope(Tag, scTable)) return;
        break;
      default:
        InBodyMode(Token);
        return;
    }
  } else if (Token.Kind == tkStartTag) {
    switch (Tag) {
      case tgCaption:
      case tgCol:
      case tgColgroup:
      case tgTbody:
      case tgTd:
      case tgTfoot:
      case tgTh:
      case tgThead:
      case tgTr:
        break;
      default:
        InBodyMode(Token);
        return;
    }
  } else {
    InBodyMode(Token);
    return;
  }
  // The token ends the cell and is then seen again.
  if (HasInScope(tgTd, scTable) || HasInScope(tgTh, scTable)) {
    CloseCell();
    Reprocess = true;
    return;
  }
  // No cell to close: take the mode the stack calls for, unless that is this
  // one again, which would see the token for ever.
  ResetInsertionMode();
  if (Mode != imInCell) Reprocess = true;
}

void TMarroTreeBuilder::InSelectMode(TMarroToken& Token) {
  switch (Token.Kind) {
    case tkCharacter:
      if (IsNulToken(Token)) return;
      InsertCharacters(Token);
      return;
    case tkComment:
      InsertComment(Token);
      return;
    case tkDoctype:
      return;
    case tkStartTag:
      switch (LookupTag(Token.Name)) {
        case tgHtml:
          InBodyMode(Token);
          return;
        case tgOption:
          if (CurrentIs(tgOption)) PopCurrent();
          InsertElement(Token, nsHtml);
          return;
        case tgOptgroup:
          if (CurrentIs(tgOption)) PopCurrent();
          if (CurrentIs(tgOptgroup)) PopCurrent();
          InsertElement(Token, nsHtml);
          return;
        case tgSelect:
          if (!HasInScope(tgSelect, scSelect)) return;
          PopUntil(tgSelect);
          ResetInsertionMode();
          return;
        case tgInput:
        case tgKeygen:
        case tgTextarea:
          if (!HasInScope(tgSelect, scSelect)) return;
          PopUntil(tgSelect);
          ResetInsertionMode();
          Reprocess = true;
          return;
        case tgScript:
        case tgTemplate:
          InHeadMode(Token);
          return;
        default:
          return;
      }
    case tkEndTag:
      switch (LookupTag(Token.Name)) {
        case tgOptgroup:
          if (CurrentIs(tgOption) && OpenElements.size() > 1) {
            const TEntry& Below = OpenElements[OpenElements.size() - 2];
            if (Below.Tag == tgOptgroup && Below.Node->Namespace == nsHtml) PopCurrent();
          }
          if (CurrentIs(tgOptgroup)) PopCurrent();
          return;
        case tgOption:
          if (CurrentIs(tgOption)) PopCurrent();
          return;
        case tgSelect:
          if (!HasInScope(tgSelect, scSelect)) return;
          PopUntil(tgSelect);
          ResetInsertionMode();
          return;
        case tgTemplate:
          InHeadMode(Token);
          return;
        default:
          return;
      }
    case tkEndOfFile:
      InBodyMode(Token);
      return;
  }
}

void TMarroTreeBuilder::InSelectInTableMode(TMarroToken& Token) {
  if (Token.Kind == tkStartTag || Token.Kind == tkEndTag) {
    const TMarroTagCode Tag = LookupTag(Token.Name);
    if (Tag == tgCaption || Tag == tgTable || Tag == tgTbody || Tag == tgTfoot || Tag == tgThead ||
        Tag == tgTr || Tag == tgTd || Tag == tgTh) {
      if (Token.Kind == tkEndTag && !HasInScope(Tag, scTable)) return;
      PopUntil(tgSelect);
      ResetInsertionMode();
      Reprocess = true;
      return;
    }
  }
  InSelectMode(Token);
}

void TMarroTreeBuilder::InTemplateMode(TMarroToken& Token) {
  auto SwitchTemplateMode = [this](TMarroInsertionMode NewMode) {
    if (!TemplateModes.empty()) TemplateModes.pop_back();
    TemplateModes.push_back(NewMode);
    Mode = NewMode;
    Reprocess = true;
  };
  switch (Token.Kind) {
    case tkCharacter:
    case tkComment:
    case tkDoctype:
      InBodyMode(Token);
      return;
    case tkStartTag:
      switch (LookupTag(Token.Name)) {
        case tgBase:
        case tgBasefont:
        case tgBgsound:
        case tgLink:
        case tgMeta:
        case tgNoframes:
        case tgScript:
        case tgStyle:
        case tgTemplate:
        case tgTitle:
          InHeadMode(Token);
          return;
        case tgCaption:
        case tgColgroup:
        case tgTbody:
        case tgTfoot:
        case tgThead:
          SwitchTemplateMode(imInTable);
          return;
        case tgCol:
          SwitchTemplateMode(imInColumnGroup);
          return;
        case tgTr:
          SwitchTemplateMode(imInTableBody);
          return;
        case tgTd:
        case tgTh:
          SwitchTemplateMode(imInRow);
          return;
        default:
          SwitchTemplateMode(imInBody);
          return;
      }
    case tkEndTag:
      if (Token.Name == "template") InHeadMode(Token);
      return;
    case tkEndOfFile:
      if (!StackHas(tgTemplate)) return;
      PopUntil(tgTemplate);
      ClearFormattingToMarker();
      if (!TemplateModes.empty()) TemplateModes.pop_back();
      ResetInsertionMode();
      Reprocess = true;
      return;
  }
}

void TMarroTreeBuilder::AfterBodyMode(TMarroToken& Token) {
  switch (Token.Kind) {
    case tkCharacter:
      if (IsSpaceToken(Token)) {
        InBodyMode(Token);
        return;
      }
      break;
    case tkComment:
      InsertCommentInto(OpenElements[0].Node, Token);
      return;
    case tkDoctype:
      return;
    case tkStartTag:
      if (Token.Name == "html") {
        InBodyMode(Token);
        return;
      }
      break;
    case tkEndTag:
      if (Token.Name == "html") {
        Mode = imAfterAfterBody;
        return;
      }
      break;
    case tkEndOfFile:
      return;
  }
  Mode = imInBody;
  Reprocess = true;
}

void TMarroTreeBuilder::InFramesetMode(TMarroToken& Token) {
  switch (Token.Kind) {
    case tkCharacter:
      if (IsSpaceToken(Token)) InsertCharacters(Token);
      return;
    case tkComment:
      InsertComment(Token);
      return;
    case tkDoctype:
      return;
    case tkStartTag:
      switch (LookupTag(Token.Name)) {
        case tgHtml:
          InBodyMode(Token);
          return;
        case tgFrameset:
          InsertElement(Token, nsHtml);
          return;
        case tgFrame:
          InsertElement(Token, nsHtml);
          PopCurrent();
          return;
        case tgNoframes:
          InHeadMode(Token);
          return;
        default:
          return;
      }
    case tkEndTag:
      if (Token.Name == "frameset") {
        if (OpenElements.size() <= 1) return;
        PopCurrent();
        if (!CurrentIs(tgFrameset)) Mode = imAfterFrameset;
      }
      return;
    case tkEndOfFile:
      return;
  }
}

void TMarroTreeBuilder::AfterFramesetMode(TMarroToken& Token) {
  switch (Token.Kind) {
    case tkCharacter:
      if (IsSpaceToken(Token)) InsertCharacters(Token);
      return;
    case tkComment:
      InsertComment(Token);
      return;
    case tkStartTag:
      if (Token.Name == "html")
        InBodyMode(Token);
      else if (Token.Name == "noframes")
        InHeadMode(Token);
      return;
    case tkEndTag:
      if (Token.Name == "html") Mode = imAfterAfterFrameset;
      return;
    default:
      return;
  }
}

void TMarroTreeBuilder::AfterAfterBodyMode(TMarroToken& Token) {
  switch (Token.Kind) {
    case tkComment:
      InsertCommentInto(Document.get(), Token);
      return;
    case tkDoctype:
      InBodyMode(Token);
      return;
    case tkCharacter:
      if (IsSpaceToken(Token)) {
        InBodyMode(Token);
        return;
      }
      break;
    case tkStartTag:
      if (Token.Name == "html") {
        InBodyMode(Token);
        return;
      }
      break;
    case tkEndOfFile:
      return;
    default:
      break;
  }
  Mode = imInBody;
  Reprocess = true;
}

void TMarroTreeBuilder::AfterAfterFramesetMode(TMarroToken& Token) {
  switch (Token.Kind) {
    case tkComment:
      InsertCommentInto(Document.get(), Token);
      return;
    case tkDoctype:
      InBodyMode(Token);
      return;
    case tkCharacter:
      if (IsSpaceToken(Token)) InBodyMode(Token);
      return;
    case tkStartTag:
      if (Token.Name == "html")
        InBodyMode(Token);
      else if (Token.Name == "noframes")
        InHeadMode(Token);
      return;
    default:
      return;
  }
}

void TMarroTreeBuilder::ForeignContent(TMarroToken& Token) {
  switch (Token.Kind) {
    case tkCharacter:
      if (IsNulToken(Token)) {
        PendingText += "\xEF\xBF\xBD";
        return;
      }
      InsertCharacters(Token);
      if (!IsSpaceChar(Token.CodePoint)) FramesetOk = false;
      return;
    case tkComment:
      InsertComment(Token);
      return;
    case tkDoctype:
      return;
    case tkStartTag: {
      const TMarroTagCode Tag = LookupTag(Token.Name);
      bool BreaksOut = HasFlag(Tag, kBreakOut);
      if (Tag == tgFont)
        for (const TMarroHtmlAttribute& A : Token.Attributes)
          if (A.Name == "color" || A.Name == "face" || A.Name == "size") BreaksOut = true;
      if (BreaksOut) {
        // Back out to HTML content (or an integration point), then the token
        // is seen again there.
        while (OpenElements.size() > 1) {
          const TEntry& E = OpenElements.back();
          if (E.Node->Namespace == nsHtml || E.Integration != ipNone) break;
          PopCurrent();
        }
        Reprocess = true;
        return;
      }
      const TMarroHtmlNamespace Namespace = CurrentNode()->Namespace;
      AdjustForeignAttributes(Token.Attributes, Namespace);
      InsertElement(Token, Namespace);
      if (Token.SelfClosing) PopCurrent();
      return;
    }
    case tkEndTag: {
      if (CurrentNode()->Name == Token.Name) {
        PopCurrent();
        return;
      }
      for (size_t I = OpenElements.size() - 1; I > 0; --I) {
        const TEntry& E = OpenElements[I - 1];
        if (E.Node->Namespace == nsHtml) {
          ProcessInMode(Mode, Token);
          return;
        }
        if (E.Node->Name == Token.Name) {
          PopTo(I - 1);
          return;
        }
      }
      return;
    }
    case tkEndOfFile:
      return;
  }
}

}  // namespace marro
