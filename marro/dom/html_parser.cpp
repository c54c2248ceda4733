#include "marro/dom/html_parser.h"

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

}  // namespace marro
