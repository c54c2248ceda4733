/*
 * Builds a DOM tree from HTML text. ParseHtml makes a one-use builder whose loop pulls tokens,
 * drops tags that are nested too deeply, and hands the others either to the foreign-content rules
 * or to the handler of the current insertion mode. When reprocess_ is set after that, the same
 * token goes round again. Text gathers in pendingText_ and becomes a node only when it is flushed,
 * which has to happen before the stack of open elements changes. The document owns the nodes,
 * while the stack holds plain pointers to them. DetermineQuirksMode stands apart and maps a
 * DOCTYPE to a quirks mode.
 */
#include "marro/base/utf8.h"
#include "marro/dom/html_parser.h"
#include "marro/dom/html_tree_rules.h"

namespace marro {

using namespace html_rules;

// ---------------------------------------------------------------------------
// Quirks mode

// 13.2.6.4.1 The "initial" insertion mode: the DOCTYPE decides quirks mode
TMarroQuirksMode DetermineQuirksMode(const TMarroToken& doctype) {
  if (doctype.ForceQuirks || doctype.Name != "html") return qmQuirks;
  // Both identifiers are lowered once here, so the comparisons below ignore ASCII case as long as
  // their literals stay in lower case; an entry with a capital would never match.
  const std::string publicId = base::ToAsciiLower(std::string_view(doctype.PublicId));
  const std::string systemId = base::ToAsciiLower(std::string_view(doctype.SystemId));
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
  for (std::string_view prefix : kQuirksPrefixes)
    if (publicId.starts_with(prefix)) return qmQuirks;
  // These three must match in full: "html" as a prefix would also catch longer identifiers.
  if (publicId == "-//w3o//dtd w3 html strict 3.0//en//" ||
      publicId == "-/w3c/dtd html 4.0 transitional/en" || publicId == "html")
    return qmQuirks;
  if (systemId == "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd") return qmQuirks;
  if (publicId.starts_with("-//w3c//dtd xhtml 1.0 frameset//") ||
      publicId.starts_with("-//w3c//dtd xhtml 1.0 transitional//"))
    return qmLimitedQuirks;
  // HTML 4.01 depends on the system identifier: "-//W3C//DTD HTML 4.01 Transitional//EN" alone
  // gives qmQuirks, and with a system identifier other than the one tested above it gives
  // qmLimitedQuirks. The 4.0 forms do not get this far, since their prefixes in the table have
  // already returned qmQuirks.
  if (publicId.starts_with("-//w3c//dtd html 4.01 frameset//") ||
      publicId.starts_with("-//w3c//dtd html 4.01 transitional//"))
    return systemId.empty() ? qmQuirks : qmLimitedQuirks;
  return qmNoQuirks;
}

// ---------------------------------------------------------------------------
// Tree builder: token loop and dispatch

std::unique_ptr<TMarroHtmlNode> ParseHtml(std::string text) {
  TMarroTreeBuilder builder(std::move(text));
  return builder.Run();
}

TMarroTreeBuilder::TMarroTreeBuilder(std::string text)
    : tokenizer_(std::move(text)), document_(std::make_unique<TMarroHtmlNode>(nkDocument)) {
  // Lets one character token carry several code points. ProcessCharacters splits such a token
  // again for the modes that take one at a time.
  tokenizer_.SetTextRuns(true);
}

TMarroTreeBuilder::~TMarroTreeBuilder() = default;

// Can run only once per builder, because the document is moved out at the end and document_ is
// null afterwards.
std::unique_ptr<TMarroHtmlNode> TMarroTreeBuilder::Run() {
  TMarroToken token;
  int endOfFileRounds = 0;
  for (;;) {
    // With reprocess_ set, the token still has to be handled, so the next one must not be read
    // over it.
    if (!reprocess_) tokenizer_.NextToken(token);
    reprocess_ = false;
    if ((token.Kind == tkStartTag || token.Kind == tkEndTag) && !CheckNesting(token)) continue;
    if (skipNewline_) {
      skipNewline_ = false;
      if (token.Kind == tkCharacter && token.CodePoint == '\n') {
        // Drops one newline only. A lone "\n" vanishes, while "\nab" becomes "ab" and CodePoint is
        // decoded again, because it must match the first character of Data.
        if (token.Data.size() <= 1) continue;
        token.Data.erase(0, 1);
        size_t next = 0;
        token.CodePoint = static_cast<int32_t>(DecodeUtf8Char(token.Data, next));
      }
    }
    if (token.Kind == tkCharacter && !AcceptsTextRun(token) && IsTextRun(token))
      ProcessCharacters(token);
    else
      ProcessToken(token);
    // Worked out after the token is processed, since that may have changed the current node. CDATA
    // is allowed only inside an element that is not HTML.
    tokenizer_.SetCdataAllowed(!openElements_.empty() && CurrentNode()->Namespace != nsHtml);
    if (token.Kind == tkEndOfFile) {
      // End of file may go round several times, but the count bounds it: the token is processed at
      // most kMaxEndOfFileRounds + 1 times, even if reprocess_ stays set.
      ++endOfFileRounds;
      if (!reprocess_ || endOfFileRounds > kMaxEndOfFileRounds) break;
    }
  }
  reprocess_ = false;
  // Flushing has to come before the stack is cleared, as FlushPendingText throws the text away
  // when no element is open. The pointers are then dropped before the tree passes to the caller.
  FlushPendingText();
  openElements_.clear();
  activeFormatting_.clear();
  headElement_ = nullptr;
  formElement_ = nullptr;
  return std::move(document_);
}

// Returns false for a tag that is to be skipped. This bounds the depth of the stack: from
// kNestingLimit on, start tags are dropped unless they are flagged kNestingExempt and the stack is
// still below kNestingExemptLimit. Dropped names are remembered so that their end tags do not
// close elements that were really opened.
bool TMarroTreeBuilder::CheckNesting(const TMarroToken& token) {
  if (openElements_.size() < kNestingLimit) {
    // Back under the limit, remembered names are stale; keeping them could swallow the end tags of
    // real elements later.
    droppedCount_ = 0;
    return true;
  }
  if (token.Kind == tkStartTag) {
    if (openElements_.size() < kNestingExemptLimit &&
        HasFlag(LookupTag(token.Name), kNestingExempt))
      return true;
    // With the list full the tag is still dropped, only its name is not recorded.
    if (droppedCount_ < kMaxDroppedTags) droppedTags_[droppedCount_++] = token.Name;
    return false;
  }
  // An end tag whose start tag was dropped goes with it.
  for (size_t i = droppedCount_; i > 0; --i) {
    // The search starts from the innermost name. With div, b and i dropped, an end tag b matches
    // at i = 2 and leaves a count of 1, so i is forgotten along with b while div still waits for
    // its end tag.
    if (droppedTags_[i - 1] == token.Name) {
      droppedCount_ = i - 1;
      return false;
    }
  }
  return true;
}

// A character token of more than one code point.
bool TMarroTreeBuilder::IsTextRun(const TMarroToken& token) {
  // Compares the length of the first code point with the whole: "ab" decodes 1 byte of 2 and is a
  // run, while a lone "é" decodes 2 of 2 and is not.
  size_t next = 0;
  DecodeUtf8Char(token.Data, next);
  return next < token.Data.size();
}

// Tells whether the handler this token would reach takes a whole run. A run such as " a" can mix
// whitespace with other text, which the modes under default may have to treat differently, so they
// get single code points.
bool TMarroTreeBuilder::AcceptsTextRun(const TMarroToken& token) const {
  if (IsForeignToken(token)) return true;
  switch (mode_) {
    case imInBody:
    case imText:
    case imInTable:
    case imInTableText:
    case imInCaption:
    case imInTableBody:
    case imInRow:
    case imInCell:
    case imInSelect:
    case imInSelectInTable:
    case imInTemplate:
      return true;
    default:
      return false;
  }
}

// One code point at a time until a mode that takes runs is reached (text
// before the body usually gets there after its first character); the rest
// then goes on as one run.
void TMarroTreeBuilder::ProcessCharacters(const TMarroToken& token) {
  runText_ = token.Data;
  size_t position = 0;
  while (position < runText_.size()) {
    const size_t start = position;
    single_.Kind = tkCharacter;
    single_.CodePoint = static_cast<int32_t>(DecodeUtf8Char(runText_, position));
    // The first code point goes alone, since the caller found that the mode takes no runs. For
    // "Hello", if processing "H" moves mode_ to imInBody, the test succeeds at start = 1 and
    // "ello" goes out as one token with 'e' as its CodePoint.
    if (start > 0 && AcceptsTextRun(single_))
      position = runText_.size();
    single_.Data.assign(runText_, start, position - start);
    do {
      // Each piece is finished here and not in Run, which would process the whole run again;
      // reprocess_ is therefore false on return.
      reprocess_ = false;
      ProcessToken(single_);
    } while (reprocess_);
  }
}

// 13.2.6 Tree construction dispatcher
void TMarroTreeBuilder::ProcessToken(TMarroToken& token) {
  // Buffered text must be placed while the element it belongs to is still current, before a tag
  // changes the stack. Comments are left out because InsertCommentInto does its own flush.
  if (token.Kind != tkCharacter && token.Kind != tkComment) FlushPendingText();
  if (IsForeignToken(token))
    ForeignContent(token);
  else
    ProcessInMode(mode_, token);
}

// Chooses between the foreign rules and the current mode by the innermost open element. Inside SVG
// or MathML a token is foreign unless that element is an integration point: both kinds pass
// characters to the mode, ipHtml also passes start tags, and ipMathText passes start tags except
// mglyph and malignmark. End tags and comments stay foreign there. End of file goes to the mode,
// whatever is open.
bool TMarroTreeBuilder::IsForeignToken(const TMarroToken& token) const {
  if (openElements_.empty() || token.Kind == tkEndOfFile) return false;
  const TEntry& adjusted = openElements_.back();
  const TMarroHtmlNode& node = *adjusted.Node;
  if (node.Namespace == nsHtml) return false;
  if (token.Kind == tkStartTag) {
    if (adjusted.Integration == ipMathText && token.Name != "mglyph" && token.Name != "malignmark")
      return false;
    // An svg start tag directly inside annotation-xml goes to the mode even when that entry is no
    // integration point.
    if (adjusted.Tag == tgAnnotationXml && node.Namespace == nsMathMl && token.Name == "svg")
      return false;
    if (adjusted.Integration == ipHtml) return false;
  }
  if (token.Kind == tkCharacter && adjusted.Integration != ipNone) return false;
  return true;
}

// The mode is a parameter separate from mode_, so a token can be run by another mode's rules
// without a change of mode. A mode without a case here would lose its tokens silently.
void TMarroTreeBuilder::ProcessInMode(TMarroInsertionMode inMode, TMarroToken& token) {
  switch (inMode) {
    case imInitial:
      InitialMode(token);
      break;
    case imBeforeHtml:
      BeforeHtmlMode(token);
      break;
    case imBeforeHead:
      BeforeHeadMode(token);
      break;
    case imInHead:
      InHeadMode(token);
      break;
    case imInHeadNoscript:
      InHeadNoscriptMode(token);
      break;
    case imAfterHead:
      AfterHeadMode(token);
      break;
    case imInBody:
      InBodyMode(token);
      break;
    case imText:
      TextMode(token);
      break;
    case imInTable:
      InTableMode(token);
      break;
    case imInTableText:
      InTableTextMode(token);
      break;
    case imInCaption:
      InCaptionMode(token);
      break;
    case imInColumnGroup:
      InColumnGroupMode(token);
      break;
    case imInTableBody:
      InTableBodyMode(token);
      break;
    case imInRow:
      InRowMode(token);
      break;
    case imInCell:
      InCellMode(token);
      break;
    case imInSelect:
      InSelectMode(token);
      break;
    case imInSelectInTable:
      InSelectInTableMode(token);
      break;
    case imInTemplate:
      InTemplateMode(token);
      break;
    case imAfterBody:
      AfterBodyMode(token);
      break;
    case imInFrameset:
      InFramesetMode(token);
      break;
    case imAfterFrameset:
      AfterFramesetMode(token);
      break;
    case imAfterAfterBody:
      AfterAfterBodyMode(token);
      break;
    case imAfterAfterFrameset:
      AfterAfterFramesetMode(token);
      break;
  }
}

// ---------------------------------------------------------------------------
// Tree builder: inserting

void TMarroTreeBuilder::FlushPendingText() {
  if (pendingText_.empty()) return;
  // Text never goes to the document node itself: the html element always
  // exists by the time text arrives.
  if (openElements_.empty()) {
    pendingText_.clear();
    return;
  }
  // The place is worked out now, not when the characters came in, from the stack and
  // fosterParenting_ as they stand. Code that changes either has to flush first.
  TMarroHtmlNode* parent = CurrentNode();
  TMarroHtmlNode* before = nullptr;
  const TEntry& current = openElements_.back();
  if (fosterParenting_ && current.Node->Namespace == nsHtml && IsTableFamily(current.Tag))
    FosterParentingPlace(parent, before);
  if (before == nullptr && !parent->Children.empty()) {
    TMarroHtmlNode& last = *parent->Children.back();
    if (last.Kind == nkText || last.Kind == nkWhitespace) {
      last.Text += pendingText_;
      // A whitespace node becomes nkText once other characters join it, as when "a" follows " ";
      // an nkText node keeps its kind whatever is added.
      if (last.Kind == nkWhitespace && !IsAllSpace(pendingText_)) last.Kind = nkText;
      pendingText_.clear();
      return;
    }
  }
  auto node = std::make_unique<TMarroHtmlNode>(IsAllSpace(pendingText_) ? nkWhitespace : nkText);
  // A copy of the exact size; the buffer keeps its capacity for the next
  // text.
  node->Text = pendingText_;
  pendingText_.clear();
  if (before != nullptr)
    parent->InsertBefore(std::move(node), before);
  else
    parent->AppendChild(std::move(node));
}

// 13.2.6.1 Appropriate place for inserting a node (foster parenting)
void TMarroTreeBuilder::FosterParentingPlace(TMarroHtmlNode*& parent,
                                             TMarroHtmlNode*& before) const {
  // Finds the innermost HTML table and template. With html, body, table and tbody open, the table
  // has index 2 and there is no template, so the node goes into body just before the table. With a
  // template at index 3, inside that table, it goes into the template instead. The stack must not
  // be empty, since its first entry is the fallback.
  ptrdiff_t table = -1, templateIndex = -1;
  for (size_t i = openElements_.size(); i > 0 && (table < 0 || templateIndex < 0); --i) {
    const TEntry& e = openElements_[i - 1];
    // Tag codes come from the name alone, so a foreign element called table has the same code and
    // only the namespace tells it apart.
    if (e.Node->Namespace != nsHtml) continue;
    if (e.Tag == tgTable && table < 0) table = static_cast<ptrdiff_t>(i - 1);
    if (e.Tag == tgTemplate && templateIndex < 0) templateIndex = static_cast<ptrdiff_t>(i - 1);
  }
  before = nullptr;
  if (templateIndex >= 0 && (table < 0 || templateIndex > table)) {
    parent = openElements_[static_cast<size_t>(templateIndex)].Node;
  } else if (table < 0) {
    parent = openElements_[0].Node;
  } else if (TMarroHtmlNode* tableNode = openElements_[static_cast<size_t>(table)].Node;
             tableNode->Parent != nullptr) {
    parent = tableNode->Parent;
    before = tableNode;
  } else {
    // The table is not attached to a parent, so the element opened just before it takes the node.
    parent = openElements_[static_cast<size_t>(table) - 1].Node;
  }
}

// Places the node, then makes it the current one. Text is flushed first so that it stays ahead of
// the element and in the old parent. The tree takes ownership; the stack entry and the returned
// pointer only refer to the node.
TMarroHtmlNode* TMarroTreeBuilder::InsertNewElement(std::unique_ptr<TMarroHtmlNode> node,
                                                    TMarroTagCode tag) {
  FlushPendingText();
  TMarroHtmlNode* inserted;
  if (openElements_.empty()) {
    inserted = document_->AppendChild(std::move(node));
  } else {
    const TEntry& current = openElements_.back();
    if (fosterParenting_ && current.Node->Namespace == nsHtml && IsTableFamily(current.Tag)) {
      TMarroHtmlNode *parent, *before;
      FosterParentingPlace(parent, before);
      inserted = parent->InsertBefore(std::move(node), before);
    } else {
      inserted = current.Node->AppendChild(std::move(node));
    }
  }
  Push(inserted, tag);
  return inserted;
}

// The element takes the token's attributes over: a token that makes an
// element is never processed again.
TMarroHtmlNode* TMarroTreeBuilder::InsertElement(TMarroToken& token,
                                                 TMarroHtmlNamespace elementNamespace) {
  auto node = std::make_unique<TMarroHtmlNode>(nkElement);
  node->Name = token.Name;
  node->Namespace = elementNamespace;
  node->Attributes = std::move(token.Attributes);
  // A moved-from vector holds an unspecified value, so clearing it gives the reused token a known
  // empty list.
  token.Attributes.clear();
  return InsertNewElement(std::move(node), LookupTag(token.Name));
}

TMarroHtmlNode* TMarroTreeBuilder::InsertElementNamed(TMarroTagCode tag) {
  auto node = std::make_unique<TMarroHtmlNode>(nkElement);
  node->Name.assign(TagName(tag));
  return InsertNewElement(std::move(node), tag);
}

void TMarroTreeBuilder::InsertComment(const TMarroToken& token) {
  // Comments ignore foster parenting: they go last in the current node, or in the document while
  // no element is open.
  InsertCommentInto(openElements_.empty() ? document_.get() : CurrentNode(), token);
}

void TMarroTreeBuilder::InsertCommentInto(TMarroHtmlNode* parent, const TMarroToken& token) {
  FlushPendingText();
  auto node = std::make_unique<TMarroHtmlNode>(nkComment);
  node->Text = token.Data;
  parent->AppendChild(std::move(node));
}

// Only buffers the text, so that neighbouring character tokens end up in one node when
// FlushPendingText runs.
void TMarroTreeBuilder::InsertCharacters(const TMarroToken& token) {
  pendingText_ += token.Data;
}

// Generic RCDATA, raw text and script elements: the element, then its text
// read by the tokenizer in the given state, up to the matching end tag.
void TMarroTreeBuilder::SwitchToText(TMarroToken& token, uint8_t tokenizerState) {
  InsertElement(token, nsHtml);
  tokenizer_.SetState(tokenizerState);
  // The old mode has to be saved before mode_ is overwritten, or returnMode_ would hold imText.
  // The tokenizer state is already set by now, because the next token read is the element's text.
  returnMode_ = mode_;
  mode_ = imText;
}

}  // namespace marro
