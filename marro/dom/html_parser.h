// HTML parsing: ParseHtml turns one UTF-8 document into a tree of
// TMarroHtmlNode. The tokenizer cuts the text into tokens (the HTML standard's
// tokenizer, with the state set of the 2014 recommendation) and the tree
// builder applies the standard's tree-construction rules for whole documents
// with scripting disabled, within fixed limits on nesting and on the list of
// active formatting elements. No parse error is reported and no input fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

enum TMarroHtmlNodeKind : uint8_t {
  nkDocument = 0,
  nkElement = 1,
  nkText = 2,
  nkWhitespace = 3,  // text of space, tab, LF, CR and FF only
  nkComment = 4,
};

enum TMarroHtmlNamespace : uint8_t {
  nsHtml = 0,
  nsSvg = 1,
  nsMathMl = 2,
};

enum TMarroQuirksMode : uint8_t {
  qmNoQuirks = 0,
  qmQuirks = 1,
  qmLimitedQuirks = 2,
};

// One node of the parser's tree. A node owns its children; a node that is
// taken out of a tree (RemoveChild) belongs to whoever took it.
//
// A tree from ParseHtml: the root (nkDocument, with QuirksMode) holds comments
// and exactly one element, "html" (HTML namespace), which has a "head" and a
// "body" or "frameset". No node stands for the DOCTYPE. Two text nodes are
// never adjacent siblings, except that text foster-parented in front of a
// table is a node of its own. Text has LF line breaks (a CR can still come
// from a numeric character reference). Element names are lower case, SVG ones
// included; a "template" holds its content as ordinary children. Elements are
// never nested much more than 520 deep.
class TMarroHtmlNode {
 public:
  explicit TMarroHtmlNode(TMarroHtmlNodeKind NodeKind) : Kind(NodeKind) {}
  // Frees the whole subtree, without recursion.
  ~TMarroHtmlNode();
  TMarroHtmlNode(const TMarroHtmlNode&) = delete;
  TMarroHtmlNode& operator=(const TMarroHtmlNode&) = delete;

  TMarroHtmlNodeKind Kind;
  std::string Name;                             // elements: the tag name
  std::string Text;                             // text and comment nodes: the character data, UTF-8
  TMarroHtmlNamespace Namespace = nsHtml;       // elements only
  std::vector<TMarroHtmlAttribute> Attributes;  // source order, one per name
  std::vector<std::unique_ptr<TMarroHtmlNode>> Children;
  TMarroHtmlNode* Parent = nullptr;          // nullptr for the root and detached nodes
  TMarroQuirksMode QuirksMode = qmNoQuirks;  // document node only

  // Appends a detached node (one without a parent); returns it. A node of a
  // tree is moved by taking it out with RemoveChild first.
  TMarroHtmlNode* AppendChild(std::unique_ptr<TMarroHtmlNode> Child);
  // Inserts a detached node just before Reference, or appends it when
  // Reference is not a child of this node; returns it.
  TMarroHtmlNode* InsertBefore(std::unique_ptr<TMarroHtmlNode> Child,
                               const TMarroHtmlNode* Reference);
  // Takes Child out of the child list and hands it to the caller; nullptr
  // when it is not a child of this node.
  std::unique_ptr<TMarroHtmlNode> RemoveChild(const TMarroHtmlNode* Child);
  // Appends every child, in order, to Target and empties this node's list.
  // Nothing happens when Target is nullptr or this node.
  void MoveChildrenTo(TMarroHtmlNode* Target);
  // The value of the attribute with exactly this name; empty when there is
  // none.
  const std::string& GetAttribute(std::string_view AttributeName) const;
  bool HasAttribute(std::string_view AttributeName) const;
  // Kind, name, text, namespace and attributes; no children, no parent.
  std::unique_ptr<TMarroHtmlNode> Clone() const;
};

// Parses a whole UTF-8 document. Never fails: every input gives a tree as
// described at TMarroHtmlNode. The caller owns the tree.
std::unique_ptr<TMarroHtmlNode> ParseHtml(std::string Text);

enum TMarroInsertionMode : uint8_t {
  imInitial = 0,
  imBeforeHtml = 1,
  imBeforeHead = 2,
  imInHead = 3,
  imInHeadNoscript = 4,
  imAfterHead = 5,
  imInBody = 6,
  imText = 7,
  imInTable = 8,
  imInTableText = 9,
  imInCaption = 10,
  imInColumnGroup = 11,
  imInTableBody = 12,
  imInRow = 13,
  imInCell = 14,
  imInSelect = 15,
  imInSelectInTable = 16,
  imInTemplate = 17,
  imAfterBody = 18,
  imInFrameset = 19,
  imAfterFrameset = 20,
  imAfterAfterBody = 21,
  imAfterAfterFrameset = 22,
};

// Codes of the element names the tree-construction rules name (0 for any
// other name); defined with the rules.
enum TMarroTagCode : uint8_t;

// The DOCTYPE's verdict on the document's mode: the force-quirks flag, the
// name and the public and system identifiers (compared ASCII-case-insensitively).
TMarroQuirksMode DetermineQuirksMode(const TMarroToken& Doctype);

// Builds the node tree from the tokens of one document, after the HTML
// standard's tree-construction rules for whole documents with scripting
// disabled. Limits that keep every input cheap: start tags are dropped once
// 512 elements are open (see CheckNesting), the list of active formatting
// elements keeps at most 16 entries, and the adoption agency runs at most 8
// rounds.
class TMarroTreeBuilder {
 public:
  explicit TMarroTreeBuilder(std::string Text);
  ~TMarroTreeBuilder();
  TMarroTreeBuilder(const TMarroTreeBuilder&) = delete;
  TMarroTreeBuilder& operator=(const TMarroTreeBuilder&) = delete;

  // Reads every token and returns the document node, which the caller then
  // owns. Call once.
  std::unique_ptr<TMarroHtmlNode> Run();

 private:
  // What a foreign element on the stack is to the dispatcher: a MathML text
  // integration point ("mi", "mo", "mn", "ms", "mtext"), an HTML integration
  // point (SVG "foreignobject", "desc", "title"; MathML "annotation-xml" with
  // an HTML encoding) or neither.
  enum TIntegration : uint8_t { ipNone, ipMathText, ipHtml };
  // An entry of the stack of open elements or of the list of active
  // formatting elements: the node and the code of its name (and, on the
  // stack, its integration-point kind, found once when it is pushed).
  struct TEntry {
    TMarroHtmlNode* Node;
    TMarroTagCode Tag;
    TIntegration Integration = ipNone;
  };
  enum TScope : uint8_t { scDefault, scListItem, scButton, scTable, scSelect };
  // Start tags dropped by the nesting guard, matched by later end tags.
  static constexpr size_t kMaxDroppedTags = 64;

  TMarroTokenizer Tokenizer;
  std::unique_ptr<TMarroHtmlNode> Document;
  TMarroInsertionMode Mode = imInitial;
  TMarroInsertionMode ReturnMode = imInitial;
  std::vector<TEntry> OpenElements;      // entry 0 is "html", the last the current node
  std::vector<TEntry> ActiveFormatting;  // markers are the marker node
  std::vector<TMarroInsertionMode> TemplateModes;
  TMarroHtmlNode* HeadElement = nullptr;
  TMarroHtmlNode* FormElement = nullptr;
  bool Reprocess = false;
  bool FramesetOk = true;
  bool SkipNewline = false;
  bool FosterParenting = false;
  std::string DroppedTags[kMaxDroppedTags];
  size_t DroppedCount = 0;
  std::string PendingTableText;
  bool PendingTableNonSpace = false;
  std::string PendingText;
  // Set once ReconstructFormatting has found nothing to do; any change to the
  // stack or the list clears it. Spares the walk for every character of text.
  bool FormattingSettled = false;

  bool CheckNesting(const TMarroToken& Token);
  void ProcessToken(TMarroToken& Token);
  void ProcessInMode(TMarroInsertionMode InMode, TMarroToken& Token);
  bool IsForeignToken(const TMarroToken& Token) const;

  // Insertion modes.
  void InitialMode(TMarroToken& Token);
  void BeforeHtmlMode(TMarroToken& Token);
  void BeforeHeadMode(TMarroToken& Token);
  void InHeadMode(TMarroToken& Token);
  void InHeadNoscriptMode(TMarroToken& Token);
  void AfterHeadMode(TMarroToken& Token);
  void InBodyMode(TMarroToken& Token);
  void InBodyStartTag(TMarroToken& Token, TMarroTagCode Tag);
  void InBodyEndTag(TMarroToken& Token, TMarroTagCode Tag);
  void TextMode(TMarroToken& Token);
  void InTableMode(TMarroToken& Token);
  void InTableTextMode(TMarroToken& Token);
  void InCaptionMode(TMarroToken& Token);
  void InColumnGroupMode(TMarroToken& Token);
  void InTableBodyMode(TMarroToken& Token);
  void InRowMode(TMarroToken& Token);
  void InCellMode(TMarroToken& Token);
  void InSelectMode(TMarroToken& Token);
  void InSelectInTableMode(TMarroToken& Token);
  void InTemplateMode(TMarroToken& Token);
  void AfterBodyMode(TMarroToken& Token);
  void InFramesetMode(TMarroToken& Token);
  void AfterFramesetMode(TMarroToken& Token);
  void AfterAfterBodyMode(TMarroToken& Token);
  void AfterAfterFramesetMode(TMarroToken& Token);
  void ForeignContent(TMarroToken& Token);

  // Inserting.
  void FlushPendingText();
  void FosterParentingPlace(TMarroHtmlNode*& Parent, TMarroHtmlNode*& Before) const;
  TMarroHtmlNode* InsertElement(const TMarroToken& Token, TMarroHtmlNamespace Namespace);
  TMarroHtmlNode* InsertElementNamed(TMarroTagCode Tag);
  TMarroHtmlNode* InsertNewElement(std::unique_ptr<TMarroHtmlNode> Node, TMarroTagCode Tag);
  void InsertComment(const TMarroToken& Token);
  void InsertCommentInto(TMarroHtmlNode* Parent, const TMarroToken& Token);
  void InsertCharacters(const TMarroToken& Token);
  void SwitchToText(const TMarroToken& Token, uint8_t TokenizerState);

  // The stack of open elements.
  TMarroHtmlNode* CurrentNode() const { return OpenElements.back().Node; }
  bool CurrentIs(TMarroTagCode Tag) const;
  void Push(TMarroHtmlNode* Node, TMarroTagCode Tag);
  void PopCurrent();
  void PopTo(size_t Size);
  void PopUntil(TMarroTagCode Tag);
  void RemoveFromStack(const TMarroHtmlNode* Node);
  ptrdiff_t StackIndexOf(const TMarroHtmlNode* Node) const;
  bool StackHas(TMarroTagCode Tag) const;
  bool HasInScope(TMarroTagCode Tag, TScope Scope) const;
  bool IsScopeBoundary(const TEntry& Entry, TScope Scope) const;
  void GenerateImpliedEndTags(TMarroTagCode Except);
  void GenerateImpliedEndTagsThoroughly();
  void ClosePElement();
  void CloseCell();
  void ClearStackBackTo(TMarroTagCode Context);
  void ResetInsertionMode();

  // The list of active formatting elements.
  void PushFormatting(TEntry Entry);
  void PushMarker();
  void ReconstructFormatting();
  void ClearFormattingToMarker();
  ptrdiff_t FormattingIndexOf(const TMarroHtmlNode* Node) const;
  void RemoveFormatting(const TMarroHtmlNode* Node);
  void AdoptionAgency(TMarroTagCode Subject);
};

}  // namespace marro
