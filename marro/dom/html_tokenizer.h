// The HTML tokenizer: TMarroTokenizer cuts one UTF-8 document into tokens
// (the HTML standard's tokenizer, with the state set of the 2014
// recommendation) for the tree builder of html_parser.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace marro {

// One attribute of a tag, UTF-8. Names are ASCII-lower-cased by the tokenizer;
// values have their character references replaced.
struct TMarroHtmlAttribute {
  std::string Name;
  std::string Value;
};

enum TMarroTokenKind : uint8_t {
  tkDoctype = 0,
  tkStartTag = 1,
  tkEndTag = 2,
  tkComment = 3,
  tkCharacter = 4,
  tkEndOfFile = 5,
};

// One token. The receiver keeps one and hands it to NextToken again, which
// clears it first.
//
// A character token normally stands for one code point: CodePoint holds it
// and Data its UTF-8 form. A few emissions carry more text in one token, with
// CodePoint the first code point and Data the whole text: "</" plus the
// characters read after it when an end tag in RCDATA, RAWTEXT or script data
// turns out not to be one, "</" at end of input, "<!" in script data, and a
// character reference that stands for two code points. A NUL in the data
// state and in a CDATA section gives CodePoint 0 with an empty Data.
struct TMarroToken {
  TMarroTokenKind Kind = tkEndOfFile;
  std::string Name;      // tag name, or DOCTYPE name
  std::string PublicId;  // DOCTYPE; empty when missing
  std::string SystemId;  // DOCTYPE; empty when missing
  bool ForceQuirks = false;
  bool SelfClosing = false;
  // Tags: the attributes in source order, first occurrence of a name only.
  std::vector<TMarroHtmlAttribute> Attributes;
  std::string Data;  // comment text, or the text of a character token
  int32_t CodePoint = 0;
};

// Tokenizer states, by the numbers the tree builder uses.
enum TMarroTokenizerState : uint8_t {
  tsData = 0,
  tsRcdata = 1,
  tsRawtext = 2,
  tsScriptData = 3,
  tsPlaintext = 4,
  tsTagOpen = 5,
  tsEndTagOpen = 6,
  tsTagName = 7,
  tsRcdataLessThanSign = 8,
  tsRcdataEndTagOpen = 9,
  tsRcdataEndTagName = 10,
  tsRawtextLessThanSign = 11,
  tsRawtextEndTagOpen = 12,
  tsRawtextEndTagName = 13,
  tsScriptDataLessThanSign = 14,
  tsScriptDataEndTagOpen = 15,
  tsScriptDataEndTagName = 16,
  tsScriptDataEscapeStart = 17,
  tsScriptDataEscapeStartDash = 18,
  tsScriptDataEscaped = 19,
  tsScriptDataEscapedDash = 20,
  tsScriptDataEscapedDashDash = 21,
  tsScriptDataEscapedLessThanSign = 22,
  tsScriptDataEscapedEndTagOpen = 23,
  tsScriptDataEscapedEndTagName = 24,
  tsScriptDataDoubleEscapeStart = 25,
  tsScriptDataDoubleEscaped = 26,
  tsScriptDataDoubleEscapedDash = 27,
  tsScriptDataDoubleEscapedDashDash = 28,
  tsScriptDataDoubleEscapedLessThanSign = 29,
  tsScriptDataDoubleEscapeEnd = 30,
  tsBeforeAttributeName = 31,
  tsAttributeName = 32,
  tsAfterAttributeName = 33,
  tsBeforeAttributeValue = 34,
  tsAttributeValueDoubleQuoted = 35,
  tsAttributeValueSingleQuoted = 36,
  tsAttributeValueUnquoted = 37,
  tsAfterAttributeValueQuoted = 38,
  tsSelfClosingStartTag = 39,
  tsBogusComment = 40,
  tsMarkupDeclarationOpen = 41,
  tsCommentStart = 42,
  tsCommentStartDash = 43,
  tsComment = 44,
  tsCommentEndDash = 45,
  tsCommentEnd = 46,
  tsCommentEndBang = 47,
  tsDoctype = 48,
  tsBeforeDoctypeName = 49,
  tsDoctypeName = 50,
  tsAfterDoctypeName = 51,
  tsAfterDoctypePublicKeyword = 52,
  tsBeforeDoctypePublicIdentifier = 53,
  tsDoctypePublicIdentifierDoubleQuoted = 54,
  tsDoctypePublicIdentifierSingleQuoted = 55,
  tsAfterDoctypePublicIdentifier = 56,
  tsBetweenDoctypePublicAndSystemIdentifiers = 57,
  tsAfterDoctypeSystemKeyword = 58,
  tsBeforeDoctypeSystemIdentifier = 59,
  tsDoctypeSystemIdentifierDoubleQuoted = 60,
  tsDoctypeSystemIdentifierSingleQuoted = 61,
  tsAfterDoctypeSystemIdentifier = 62,
  tsBogusDoctype = 63,
  tsCdataSection = 64,
};

// Cuts one UTF-8 document into tokens, one per NextToken call. Every byte
// sequence yields tokens: malformed UTF-8 reads as U+FFFD, CR and CR LF as LF;
// a leading byte-order mark is an ordinary character.
class TMarroTokenizer {
 public:
  explicit TMarroTokenizer(std::string text);

  // Runs the state machine until it emits exactly one token. After the end of
  // the input every further call gives an end-of-file token.
  void NextToken(TMarroToken& token);

  // Switches the state (the tree builder's 1 to 4 after "title"/"textarea",
  // "style"/"xmp"/"iframe"/"noembed"/"noframes", "script" and "plaintext").
  // Numbers past the last state are ignored.
  void SetState(uint8_t stateNumber);

  // Whether "<![CDATA[" opens a CDATA section: set by the tree builder while
  // the adjusted current node is outside the HTML namespace.
  void SetCdataAllowed(bool flag) { cdataAllowed_ = flag; }

  // When set, a character token of the data, RCDATA, RAWTEXT, script data
  // and PLAINTEXT states carries a whole run of text: everything up to the
  // next character its state treats specially ("<", "&" where references
  // count, NUL), with CodePoint the run's first code point. The tree builder
  // reads text this way; by default a character token stands for one code
  // point as described at TMarroToken.
  void SetTextRuns(bool flag) { textRuns_ = flag; }

 private:
  std::string input_;
  size_t position_ = 0;  // next unread byte
  TMarroTokenizerState state_ = tsData;
  bool reconsume_ = false;
  int32_t current_ = 0;  // current input character; -1 at end of input
  std::string tagName_;
  bool isStartTag_ = false;
  bool selfClosing_ = false;
  std::vector<TMarroHtmlAttribute> attributes_;
  // Names of Attributes, filled once a tag has more than kLinearAttributeScan
  // attributes; AttributeNamesFilled tells whether it holds them for this tag.
  std::unordered_set<std::string> attributeNames_;
  bool attributeNamesFilled_ = false;
  std::string attributeName_;
  std::string attributeValue_;
  std::string commentData_;
  std::string doctypeName_;
  std::string publicId_;
  std::string systemId_;
  bool forceQuirks_ = false;
  std::string tempBuffer_;
  std::string lastStartTagName_;
  bool cdataAllowed_ = false;
  bool textRuns_ = false;

  // Duplicate attribute names are found by a linear scan up to this many
  // attributes, by AttributeNames above it.
  static constexpr size_t kLinearAttributeScan = 16;

  void ReadChar();
  // Append the bytes from the position up to the first one of a class in
  // stops (see the byte classes in the source), and move past them.
  void AppendSpan(std::string& text, uint16_t stops);
  void AppendNameSpan(std::string& text, uint16_t stops);
  void EmitRun(TMarroToken& token, int32_t first, uint16_t stops);
  bool TakePlain(char c);
  bool TagNameShortcut(TMarroToken& token);
  bool AttributeNameShortcut(TMarroToken& token);
  bool QuotedValueShortcut(TMarroToken& token, char quote);
  bool LookAhead(const char* text, size_t length, bool foldCase) const;

  // Called right after "&" was consumed. Either both results are -1 and the
  // position is unchanged (no reference), or first is a code point, second a
  // code point or -1, and the position is after the reference.
  // additionalAllowed: the character that ends the text the reference stands
  // in (the closing quote, ">" in unquoted attribute values), or -1.
  void ConsumeCharacterReference(int32_t additionalAllowed, bool inAttribute, int32_t& first,
                                 int32_t& second);

  void StartTag(bool start);
  void StartAttribute();
  void CommitAttribute();
  void StartDoctype();
  bool IsAppropriateEndTag() const;
  bool TempBufferIsScript() const;

  void EmitChar(TMarroToken& token, int32_t codePoint);
  void EmitText(TMarroToken& token, std::string_view text);
  void EmitEndTagText(TMarroToken& token);
  void EmitCharacterReference(TMarroToken& token, int32_t additionalAllowed);
  void AppendCharacterReference(int32_t additionalAllowed);
  void EmitTag(TMarroToken& token);
  void EmitComment(TMarroToken& token);
  void EmitDoctype(TMarroToken& token);

  // The states: each handles the character c in the current state (some
  // serve several states of one pattern) and tells whether it filled the
  // token.
  bool DataState(TMarroToken& token, int32_t c);
  bool RcdataState(TMarroToken& token, int32_t c);
  bool RawtextOrScriptDataState(TMarroToken& token, int32_t c);
  bool PlaintextState(TMarroToken& token, int32_t c);
  bool CdataSectionState(TMarroToken& token, int32_t c);
  bool TagOpenState(TMarroToken& token, int32_t c);
  bool EndTagOpenState(TMarroToken& token, int32_t c);
  bool TagNameState(TMarroToken& token, int32_t c);
  bool TextLessThanSignState(TMarroToken& token, int32_t c);
  bool TextEndTagOpenState(TMarroToken& token, int32_t c);
  bool TextEndTagNameState(TMarroToken& token, int32_t c);
  bool ScriptDataLessThanSignState(TMarroToken& token, int32_t c);
  bool ScriptDataEscapeStartState(TMarroToken& token, int32_t c);
  bool ScriptDataEscapedState(TMarroToken& token, int32_t c);
  bool ScriptDataEscapedLessThanSignState(TMarroToken& token, int32_t c);
  bool ScriptDataDoubleEscapeStartOrEndState(TMarroToken& token, int32_t c);
  bool ScriptDataDoubleEscapedState(TMarroToken& token, int32_t c);
  bool ScriptDataDoubleEscapedLessThanSignState(TMarroToken& token, int32_t c);
  bool BeforeAttributeNameState(TMarroToken& token, int32_t c);
  bool AttributeNameState(TMarroToken& token, int32_t c);
  bool AfterAttributeNameState(TMarroToken& token, int32_t c);
  bool BeforeAttributeValueState(TMarroToken& token, int32_t c);
  bool AttributeValueQuotedState(TMarroToken& token, int32_t c);
  bool AttributeValueUnquotedState(TMarroToken& token, int32_t c);
  bool AfterAttributeValueQuotedState(TMarroToken& token, int32_t c);
  bool SelfClosingStartTagState(TMarroToken& token, int32_t c);
  bool BogusCommentState(TMarroToken& token, int32_t c);
  bool MarkupDeclarationOpenState(TMarroToken& token, int32_t c);
  bool CommentStartState(TMarroToken& token, int32_t c);
  bool CommentState(TMarroToken& token, int32_t c);
  bool CommentEndDashState(TMarroToken& token, int32_t c);
  bool CommentEndState(TMarroToken& token, int32_t c);
  bool CommentEndBangState(TMarroToken& token, int32_t c);
  bool DoctypeState(TMarroToken& token, int32_t c);
  bool BeforeDoctypeNameState(TMarroToken& token, int32_t c);
  bool DoctypeNameState(TMarroToken& token, int32_t c);
  bool AfterDoctypeNameState(TMarroToken& token, int32_t c);
  bool BeforeDoctypeIdentifierState(TMarroToken& token, int32_t c);
  bool DoctypeIdentifierQuotedState(TMarroToken& token, int32_t c);
  bool AfterDoctypePublicIdentifierState(TMarroToken& token, int32_t c);
  bool AfterDoctypeSystemIdentifierState(TMarroToken& token, int32_t c);
  bool BogusDoctypeState(TMarroToken& token, int32_t c);
};

}  // namespace marro
