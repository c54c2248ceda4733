// The tokenizer's states, one function each (a few serve several states of
// one pattern), named after the HTML Standard's tokenization section.
#include <cstdint>
#include <string>

#include "base/ascii.h"
#include "marro/dom/html_tokenizer.h"
#include "marro/dom/html_tokenizer_internal.h"

namespace marro {

using namespace html_tokenizer_detail;

// 13.2.5.1 Data state
bool TMarroTokenizer::DataState(TMarroToken& token, int32_t c) {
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
}

// 13.2.5.2 RCDATA state
bool TMarroTokenizer::RcdataState(TMarroToken& token, int32_t c) {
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
}

// 13.2.5.3 RAWTEXT state
// 13.2.5.4 Script data state
bool TMarroTokenizer::RawtextOrScriptDataState(TMarroToken& token, int32_t c) {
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
}

// 13.2.5.5 PLAINTEXT state
bool TMarroTokenizer::PlaintextState(TMarroToken& token, int32_t c) {
  if (c == kEof) {
    state_ = tsData;
    token.Kind = tkEndOfFile;
  } else if (textRuns_) {
    EmitRun(token, c == 0 ? kReplacement : c, 0);
  } else {
    EmitChar(token, c == 0 ? kReplacement : c);
  }
  return true;
}

// 13.2.5.69 CDATA section state
bool TMarroTokenizer::CdataSectionState(TMarroToken& token, int32_t c) {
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
}

// 13.2.5.6 Tag open state
bool TMarroTokenizer::TagOpenState(TMarroToken& token, int32_t c) {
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
}

// 13.2.5.7 End tag open state
bool TMarroTokenizer::EndTagOpenState(TMarroToken& token, int32_t c) {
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
}

// 13.2.5.8 Tag name state
bool TMarroTokenizer::TagNameState(TMarroToken& token, int32_t c) {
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
}

// 13.2.5.9 RCDATA less-than sign state
// 13.2.5.12 RAWTEXT less-than sign state
bool TMarroTokenizer::TextLessThanSignState(TMarroToken& token, int32_t c) {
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
bool TMarroTokenizer::TextEndTagOpenState(TMarroToken& token, int32_t c) {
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
bool TMarroTokenizer::TextEndTagNameState(TMarroToken& token, int32_t c) {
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

// 13.2.5.15 Script data less-than sign state
bool TMarroTokenizer::ScriptDataLessThanSignState(TMarroToken& token, int32_t c) {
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
}

// 13.2.5.18 Script data escape start state
// 13.2.5.19 Script data escape start dash state
bool TMarroTokenizer::ScriptDataEscapeStartState(TMarroToken& token, int32_t c) {
  if (c == '-') {
    EmitChar(token, '-');
    state_ = state_ == tsScriptDataEscapeStart ? tsScriptDataEscapeStartDash
                                               : tsScriptDataEscapedDashDash;
    return true;
  }
  state_ = tsScriptData;
  reconsume_ = true;
  return false;
}

// 13.2.5.20 Script data escaped state
// 13.2.5.21 Script data escaped dash state
// 13.2.5.22 Script data escaped dash dash state
bool TMarroTokenizer::ScriptDataEscapedState(TMarroToken& token, int32_t c) {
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
}

// 13.2.5.23 Script data escaped less-than sign state
bool TMarroTokenizer::ScriptDataEscapedLessThanSignState(TMarroToken& token, int32_t c) {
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
}

// 13.2.5.26 Script data double escape start state
// 13.2.5.31 Script data double escape end state
bool TMarroTokenizer::ScriptDataDoubleEscapeStartOrEndState(TMarroToken& token, int32_t c) {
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
bool TMarroTokenizer::ScriptDataDoubleEscapedState(TMarroToken& token, int32_t c) {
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
}

// 13.2.5.30 Script data double escaped less-than sign state
bool TMarroTokenizer::ScriptDataDoubleEscapedLessThanSignState(TMarroToken& token, int32_t c) {
  if (c == '/') {
    tempBuffer_.clear();
    EmitChar(token, '/');
    state_ = tsScriptDataDoubleEscapeEnd;
    return true;
  }
  state_ = tsScriptDataDoubleEscaped;
  reconsume_ = true;
  return false;
}

// 13.2.5.32 Before attribute name state
bool TMarroTokenizer::BeforeAttributeNameState(TMarroToken& token, int32_t c) {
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
}

// 13.2.5.33 Attribute name state
bool TMarroTokenizer::AttributeNameState(TMarroToken& token, int32_t c) {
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
}

// 13.2.5.34 After attribute name state
bool TMarroTokenizer::AfterAttributeNameState(TMarroToken& token, int32_t c) {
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
}

// 13.2.5.35 Before attribute value state
bool TMarroTokenizer::BeforeAttributeValueState(TMarroToken& token, int32_t c) {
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
}

// 13.2.5.36 Attribute value (double-quoted) state
// 13.2.5.37 Attribute value (single-quoted) state
bool TMarroTokenizer::AttributeValueQuotedState(TMarroToken& token, int32_t c) {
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
bool TMarroTokenizer::AttributeValueUnquotedState(TMarroToken& token, int32_t c) {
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
}

// 13.2.5.39 After attribute value (quoted) state
bool TMarroTokenizer::AfterAttributeValueQuotedState(TMarroToken& token, int32_t c) {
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
}

// 13.2.5.40 Self-closing start tag state
bool TMarroTokenizer::SelfClosingStartTagState(TMarroToken& token, int32_t c) {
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
}

// 13.2.5.41 Bogus comment state
bool TMarroTokenizer::BogusCommentState(TMarroToken& token, int32_t c) {
  if (c == '>' || c == kEof) {
    EmitComment(token);
    return true;
  }
  AppendDataChar(commentData_, c);
  AppendSpan(commentData_, kSlow | kGreaterThan);
  return false;
}

// 13.2.5.42 Markup declaration open state
// It looks ahead at the bytes after "!" instead of reading a character.
bool TMarroTokenizer::MarkupDeclarationOpenState(TMarroToken& /*token*/, int32_t /*c*/) {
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
}

// 13.2.5.43 Comment start state
// 13.2.5.44 Comment start dash state
bool TMarroTokenizer::CommentStartState(TMarroToken& token, int32_t c) {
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
}

// 13.2.5.45 Comment state
bool TMarroTokenizer::CommentState(TMarroToken& token, int32_t c) {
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
}

// 13.2.5.50 Comment end dash state
bool TMarroTokenizer::CommentEndDashState(TMarroToken& token, int32_t c) {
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
}

// 13.2.5.51 Comment end state
bool TMarroTokenizer::CommentEndState(TMarroToken& token, int32_t c) {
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
}

// 13.2.5.52 Comment end bang state
bool TMarroTokenizer::CommentEndBangState(TMarroToken& token, int32_t c) {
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
}

// 13.2.5.53 DOCTYPE state
bool TMarroTokenizer::DoctypeState(TMarroToken& token, int32_t c) {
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
}

// 13.2.5.54 Before DOCTYPE name state
bool TMarroTokenizer::BeforeDoctypeNameState(TMarroToken& token, int32_t c) {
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
}

// 13.2.5.55 DOCTYPE name state
bool TMarroTokenizer::DoctypeNameState(TMarroToken& token, int32_t c) {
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
}

// 13.2.5.56 After DOCTYPE name state
bool TMarroTokenizer::AfterDoctypeNameState(TMarroToken& token, int32_t c) {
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
}

// 13.2.5.57 After DOCTYPE public keyword state
// 13.2.5.58 Before DOCTYPE public identifier state
// 13.2.5.63 After DOCTYPE system keyword state
// 13.2.5.64 Before DOCTYPE system identifier state
bool TMarroTokenizer::BeforeDoctypeIdentifierState(TMarroToken& token, int32_t c) {
  const bool isPublic =
      state_ == tsAfterDoctypePublicKeyword || state_ == tsBeforeDoctypePublicIdentifier;
  const bool keyword =
      state_ == tsAfterDoctypePublicKeyword || state_ == tsAfterDoctypeSystemKeyword;
  if (base::IsAsciiWhitespace(c)) {
    if (keyword)
      state_ = isPublic ? tsBeforeDoctypePublicIdentifier : tsBeforeDoctypeSystemIdentifier;
    return false;
  }
  if (c == '"' || c == '\'') {
    std::string& id = isPublic ? publicId_ : systemId_;
    id.clear();
    if (isPublic)
      state_ =
          c == '"' ? tsDoctypePublicIdentifierDoubleQuoted : tsDoctypePublicIdentifierSingleQuoted;
    else
      state_ =
          c == '"' ? tsDoctypeSystemIdentifierDoubleQuoted : tsDoctypeSystemIdentifierSingleQuoted;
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
bool TMarroTokenizer::DoctypeIdentifierQuotedState(TMarroToken& token, int32_t c) {
  const bool isPublic = state_ == tsDoctypePublicIdentifierDoubleQuoted ||
                        state_ == tsDoctypePublicIdentifierSingleQuoted;
  const int32_t quote = state_ == tsDoctypePublicIdentifierDoubleQuoted ||
                                state_ == tsDoctypeSystemIdentifierDoubleQuoted
                            ? '"'
                            : '\'';
  if (c == quote) {
    state_ = isPublic ? tsAfterDoctypePublicIdentifier : tsAfterDoctypeSystemIdentifier;
    return false;
  }
  if (c == '>' || c == kEof) {
    forceQuirks_ = true;
    EmitDoctype(token);
    return true;
  }
  AppendDataChar(isPublic ? publicId_ : systemId_, c);
  return false;
}

// 13.2.5.61 After DOCTYPE public identifier state
// 13.2.5.62 Between DOCTYPE public and system identifiers state
bool TMarroTokenizer::AfterDoctypePublicIdentifierState(TMarroToken& token, int32_t c) {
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
    state_ =
        c == '"' ? tsDoctypeSystemIdentifierDoubleQuoted : tsDoctypeSystemIdentifierSingleQuoted;
    return false;
  }
  forceQuirks_ = true;
  if (c == kEof) {
    EmitDoctype(token);
    return true;
  }
  state_ = tsBogusDoctype;
  return false;
}

// 13.2.5.67 After DOCTYPE system identifier state
bool TMarroTokenizer::AfterDoctypeSystemIdentifierState(TMarroToken& token, int32_t c) {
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
}

// 13.2.5.68 Bogus DOCTYPE state
bool TMarroTokenizer::BogusDoctypeState(TMarroToken& token, int32_t c) {
  if (c == '>' || c == kEof) {
    EmitDoctype(token);
    return true;
  }
  return false;
}

}  // namespace marro
