// HTML parsing: attributes and tokens, and the tokenizer that cuts a UTF-8
// document into them (the HTML standard's tokenizer, with the state set of the
// 2014 recommendation and no parse errors reported).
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
  explicit TMarroTokenizer(std::string Text);

  // Runs the state machine until it emits exactly one token. After the end of
  // the input every further call gives an end-of-file token.
  void NextToken(TMarroToken& Token);

  // Switches the state (the tree builder's 1 to 4 after "title"/"textarea",
  // "style"/"xmp"/"iframe"/"noembed"/"noframes", "script" and "plaintext").
  // Numbers past the last state are ignored.
  void SetState(uint8_t StateNumber);

  // Whether "<![CDATA[" opens a CDATA section: set by the tree builder while
  // the adjusted current node is outside the HTML namespace.
  void SetCdataAllowed(bool Flag) { CdataAllowed = Flag; }

 private:
  std::string Input;
  size_t Position = 0;  // next unread byte
  TMarroTokenizerState State = tsData;
  bool Reconsume = false;
  int32_t Current = 0;  // current input character; -1 at end of input
  std::string TagName;
  bool IsStartTag = false;
  bool SelfClosing = false;
  std::vector<TMarroHtmlAttribute> Attributes;
  // Names of Attributes, filled once a tag has more than kLinearAttributeScan
  // attributes; AttributeNamesFilled tells whether it holds them for this tag.
  std::unordered_set<std::string> AttributeNames;
  bool AttributeNamesFilled = false;
  std::string AttributeName;
  std::string AttributeValue;
  std::string CommentData;
  std::string DoctypeName;
  std::string PublicId;
  std::string SystemId;
  bool ForceQuirks = false;
  std::string TempBuffer;
  std::string LastStartTagName;
  bool CdataAllowed = false;

  // Duplicate attribute names are found by a linear scan up to this many
  // attributes, by AttributeNames above it.
  static constexpr size_t kLinearAttributeScan = 16;

  void ReadChar();
  bool LookAhead(const char* Text, size_t Length, bool FoldCase) const;

  // Called right after "&" was consumed. Either both results are -1 and the
  // position is unchanged (no reference), or First is a code point, Second a
  // code point or -1, and the position is after the reference.
  // AdditionalAllowed: the character that ends the text the reference stands
  // in (the closing quote, ">" in unquoted attribute values), or -1.
  void ConsumeCharacterReference(int32_t AdditionalAllowed, bool InAttribute, int32_t& First,
                                 int32_t& Second);

  void StartTag(bool Start);
  void StartAttribute();
  void CommitAttribute();
  void StartDoctype();
  bool IsAppropriateEndTag() const;
  bool TempBufferIsScript() const;

  void EmitChar(TMarroToken& Token, int32_t CodePoint);
  void EmitText(TMarroToken& Token, std::string_view Text);
  void EmitEndTagText(TMarroToken& Token);
  void EmitCharacterReference(TMarroToken& Token, int32_t AdditionalAllowed);
  void AppendCharacterReference(int32_t AdditionalAllowed);
  void EmitTag(TMarroToken& Token);
  void EmitComment(TMarroToken& Token);
  void EmitDoctype(TMarroToken& Token);
};

}  // namespace marro
