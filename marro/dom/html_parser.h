// HTML parsing: ParseHtml turns one UTF-8 document into a tree of
// TMarroHtmlNode. The tokenizer cuts the text into tokens (the HTML standard's
// tokenizer, with the state set of the 2014 recommendation) and the tree
// builder applies the standard's tree-construction rules for whole documents
// with scripting disabled, within fixed limits on nesting and on the list of
// active formatting elements. No parse error is reported and no input fails.
//
// The parts, each in its own files: the tokenizer (html_tokenizer.h, its
// states in html_tokenizer_states.cpp), the nodes (html_node_tree.cpp), the
// tree builder's token loop and insertion (html_tree_builder.cpp), the stack
// of open elements and the list of active formatting elements with the
// adoption agency (html_open_elements.cpp), the insertion modes
// (html_insertion_modes.cpp, html_in_body_mode.cpp, html_table_modes.cpp)
// and the element names the rules know (html_tree_rules.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "marro/dom/html_tokenizer.h"

namespace marro {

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
  explicit TMarroHtmlNode(TMarroHtmlNodeKind nodeKind) : Kind(nodeKind) {}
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
  TMarroHtmlNode* AppendChild(std::unique_ptr<TMarroHtmlNode> child);
  // Inserts a detached node just before reference, or appends it when
  // reference is not a child of this node; returns it.
  TMarroHtmlNode* InsertBefore(std::unique_ptr<TMarroHtmlNode> child,
                               const TMarroHtmlNode* reference);
  // Takes child out of the child list and hands it to the caller; nullptr
  // when it is not a child of this node.
  std::unique_ptr<TMarroHtmlNode> RemoveChild(const TMarroHtmlNode* child);
  // Appends every child, in order, to target and empties this node's list.
  // Nothing happens when target is nullptr or this node.
  void MoveChildrenTo(TMarroHtmlNode* target);
  // The value of the attribute with exactly this name; empty when there is
  // none.
  const std::string& GetAttribute(std::string_view attributeName) const;
  bool HasAttribute(std::string_view attributeName) const;
  // Kind, name, text, namespace and attributes; no children, no parent.
  std::unique_ptr<TMarroHtmlNode> Clone() const;
};

// Parses a whole UTF-8 document. Never fails: every input gives a tree as
// described at TMarroHtmlNode. The caller owns the tree.
std::unique_ptr<TMarroHtmlNode> ParseHtml(std::string text);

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
// other name); defined in html_tree_rules.h.
enum TMarroTagCode : uint8_t;

// The DOCTYPE's verdict on the document's mode: the force-quirks flag, the
// name and the public and system identifiers (compared ASCII-case-insensitively).
TMarroQuirksMode DetermineQuirksMode(const TMarroToken& doctype);

// Builds the node tree from the tokens of one document, after the HTML
// standard's tree-construction rules for whole documents with scripting
// disabled. Limits that keep every input cheap: start tags are dropped once
// 512 elements are open (see CheckNesting), the list of active formatting
// elements keeps at most 16 entries, and the adoption agency runs at most 8
// rounds.
class TMarroTreeBuilder {
 public:
  explicit TMarroTreeBuilder(std::string text);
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

  TMarroTokenizer tokenizer_;
  std::unique_ptr<TMarroHtmlNode> document_;
  TMarroInsertionMode mode_ = imInitial;
  TMarroInsertionMode returnMode_ = imInitial;
  std::vector<TEntry> openElements_;      // entry 0 is "html", the last the current node
  std::vector<TEntry> activeFormatting_;  // markers are the marker node
  std::vector<TMarroInsertionMode> templateModes_;
  TMarroHtmlNode* headElement_ = nullptr;
  TMarroHtmlNode* formElement_ = nullptr;
  bool reprocess_ = false;
  bool framesetOk_ = true;
  bool skipNewline_ = false;
  bool fosterParenting_ = false;
  std::string droppedTags_[kMaxDroppedTags];
  size_t droppedCount_ = 0;
  std::string pendingTableText_;
  bool pendingTableNonSpace_ = false;
  std::string pendingText_;
  // Set once ReconstructFormatting has found nothing to do; any change to the
  // stack or the list clears it. Spares the walk for every character of text.
  bool formattingSettled_ = false;

  // Text runs (see TMarroTokenizer::SetTextRuns) go whole to the modes whose
  // rules for characters do not depend on the character; the other modes
  // take them one code point at a time.
  TMarroToken single_;
  std::string runText_;

  bool CheckNesting(const TMarroToken& token);
  static bool IsTextRun(const TMarroToken& token);
  bool AcceptsTextRun(const TMarroToken& token) const;
  void ProcessCharacters(const TMarroToken& token);
  void ProcessToken(TMarroToken& token);
  void ProcessInMode(TMarroInsertionMode inMode, TMarroToken& token);
  bool IsForeignToken(const TMarroToken& token) const;

  // Insertion modes.
  void InitialMode(TMarroToken& token);
  void BeforeHtmlMode(TMarroToken& token);
  void BeforeHeadMode(TMarroToken& token);
  void InHeadMode(TMarroToken& token);
  void InHeadNoscriptMode(TMarroToken& token);
  void AfterHeadMode(TMarroToken& token);
  void InBodyMode(TMarroToken& token);
  void InBodyStartTag(TMarroToken& token, TMarroTagCode tag);
  void InBodyOtherStartTag(TMarroToken& token, TMarroTagCode tag);
  void InBodyEndTag(TMarroToken& token, TMarroTagCode tag);
  void TextMode(TMarroToken& token);
  void InTableMode(TMarroToken& token);
  void InTableTextMode(TMarroToken& token);
  void InCaptionMode(TMarroToken& token);
  void InColumnGroupMode(TMarroToken& token);
  void InTableBodyMode(TMarroToken& token);
  void InRowMode(TMarroToken& token);
  void InCellMode(TMarroToken& token);
  void InSelectMode(TMarroToken& token);
  void InSelectInTableMode(TMarroToken& token);
  void InTemplateMode(TMarroToken& token);
  void AfterBodyMode(TMarroToken& token);
  void InFramesetMode(TMarroToken& token);
  void AfterFramesetMode(TMarroToken& token);
  void AfterAfterBodyMode(TMarroToken& token);
  void AfterAfterFramesetMode(TMarroToken& token);
  void ForeignContent(TMarroToken& token);

  // Inserting.
  void FlushPendingText();
  void FosterParentingPlace(TMarroHtmlNode*& parent, TMarroHtmlNode*& before) const;
  TMarroHtmlNode* InsertElement(TMarroToken& token, TMarroHtmlNamespace elementNamespace);
  TMarroHtmlNode* InsertElementNamed(TMarroTagCode tag);
  TMarroHtmlNode* InsertNewElement(std::unique_ptr<TMarroHtmlNode> node, TMarroTagCode tag);
  void InsertComment(const TMarroToken& token);
  void InsertCommentInto(TMarroHtmlNode* parent, const TMarroToken& token);
  void InsertCharacters(const TMarroToken& token);
  void SwitchToText(TMarroToken& token, uint8_t tokenizerState);

  // The stack of open elements.
  TMarroHtmlNode* CurrentNode() const { return openElements_.back().Node; }
  bool CurrentIs(TMarroTagCode tag) const;
  void Push(TMarroHtmlNode* node, TMarroTagCode tag);
  void PopCurrent();
  void PopTo(size_t size);
  void PopUntil(TMarroTagCode tag);
  void RemoveFromStack(const TMarroHtmlNode* node);
  ptrdiff_t StackIndexOf(const TMarroHtmlNode* node) const;
  bool StackHas(TMarroTagCode tag) const;
  bool HasInScope(TMarroTagCode tag, TScope scope) const;
  bool IsScopeBoundary(const TEntry& entry, TScope scope) const;
  void GenerateImpliedEndTags(TMarroTagCode except);
  void GenerateImpliedEndTagsThoroughly();
  void ClosePElement();
  void CloseCell();
  void ClearStackBackTo(TMarroTagCode context);
  void ResetInsertionMode();

  // The list of active formatting elements.
  void PushFormatting(TEntry entry);
  void PushMarker();
  void ReconstructFormatting();
  void ClearFormattingToMarker();
  ptrdiff_t FormattingIndexOf(const TMarroHtmlNode* node) const;
  void RemoveFormatting(const TMarroHtmlNode* node);
  void AdoptionAgency(TMarroTagCode subject);
};

}  // namespace marro
