/*
 * Runs the insertion modes around the body, together with raw text, templates, framesets and
 * foreign content. A handler either consumes its token or supplies the element that is absent,
 * moves mode_ on and sets reprocess_, so that the next mode sees the same token. Rules shared
 * between modes are reached by calling InBodyMode or InHeadMode directly, which leaves mode_ alone
 * unless they change it. returnMode_ and templateModes_ remember where parsing resumes after text
 * and inside templates.
 */
#include "marro/dom/html_parser.h"
#include "marro/dom/html_tree_rules.h"

namespace marro {

using namespace html_rules;

// ---------------------------------------------------------------------------
// Tree builder: insertion modes

// 13.2.6.4.1 The "initial" insertion mode
void TMarroTreeBuilder::InitialMode(TMarroToken& token) {
  if (IsSpaceToken(token)) return;
  if (token.Kind == tkComment) {
    // No element is open yet, so the comment becomes a child of the document itself.
    InsertCommentInto(document_.get(), token);
    return;
  }
  if (token.Kind == tkDoctype) {
    document_->QuirksMode = DetermineQuirksMode(token);
    mode_ = imBeforeHtml;
    return;
  }
  // Anything else means there is no doctype, which selects quirks mode. For the input "Hi" the
  // token then travels through the next modes, gaining html, head and body on the way, and is
  // finally inserted as text in the body.
  document_->QuirksMode = qmQuirks;
  mode_ = imBeforeHtml;
  reprocess_ = true;
}

// 13.2.6.4.2 The "before html" insertion mode
void TMarroTreeBuilder::BeforeHtmlMode(TMarroToken& token) {
  switch (token.Kind) {
    case tkDoctype:
      return;
    case tkComment:
      InsertCommentInto(document_.get(), token);
      return;
    case tkCharacter:
      if (IsSpaceToken(token)) return;
      break;
    case tkStartTag:
      if (token.Name == "html") {
        InsertElement(token, nsHtml);
        mode_ = imBeforeHead;
        return;
      }
      break;
    case tkEndTag:
      // These four end tags imply the root element and fall through to create it; other end tags
      // are dropped.
      if (token.Name != "head" && token.Name != "body" && token.Name != "html" &&
          token.Name != "br")
        return;
      break;
    default:
      break;
  }
  InsertElementNamed(tgHtml);
  mode_ = imBeforeHead;
  reprocess_ = true;
}

// 13.2.6.4.3 The "before head" insertion mode
void TMarroTreeBuilder::BeforeHeadMode(TMarroToken& token) {
  switch (token.Kind) {
    case tkCharacter:
      if (IsSpaceToken(token)) return;
      break;
    case tkComment:
      InsertComment(token);
      return;
    case tkDoctype:
      return;
    case tkStartTag:
      if (token.Name == "html") {
        // The root is on the stack by now, which InBodyMode relies on when it adds the tag's
        // attributes to it.
        InBodyMode(token);
        return;
      }
      if (token.Name == "head") {
        // Remembered beyond the head's end, because AfterHeadMode puts late head content back into
        // it.
        headElement_ = InsertElement(token, nsHtml);
        mode_ = imInHead;
        return;
      }
      break;
    case tkEndTag:
      if (token.Name != "head" && token.Name != "body" && token.Name != "html" &&
          token.Name != "br")
        return;
      break;
    default:
      break;
  }
  headElement_ = InsertElementNamed(tgHead);
  mode_ = imInHead;
  reprocess_ = true;
}

// 13.2.6.4.4 The "in head" insertion mode
void TMarroTreeBuilder::InHeadMode(TMarroToken& token) {
  switch (token.Kind) {
    case tkCharacter:
      if (IsSpaceToken(token)) {
        InsertCharacters(token);
        return;
      }
      break;
    case tkComment:
      InsertComment(token);
      return;
    case tkDoctype:
      return;
    case tkStartTag:
      switch (LookupTag(token.Name)) {
        case tgHtml:
          InBodyMode(token);
          return;
        case tgBase:
        case tgBasefont:
        case tgBgsound:
        case tgLink:
        case tgMeta:
          InsertElement(token, nsHtml);
          PopCurrent();
          return;
        case tgTitle:
          // A title may contain character references but no tags, while the raw text of style and
          // noframes is taken literally.
          SwitchToText(token, tsRcdata);
          return;
        case tgNoframes:
        case tgStyle:
          SwitchToText(token, tsRawtext);
          return;
        case tgNoscript:
          // The content is parsed as markup, as HTML prescribes when scripting is off.
          InsertElement(token, nsHtml);
          mode_ = imInHeadNoscript;
          return;
        case tgScript:
          SwitchToText(token, tsScriptData);
          return;
        case tgTemplate:
          InsertElement(token, nsHtml);
          // The marker and the templateModes_ entry belong together: the template's end tag, or
          // the end of the input, removes both.
          PushMarker();
          framesetOk_ = false;
          mode_ = imInTemplate;
          templateModes_.push_back(imInTemplate);
          return;
        case tgHead:
          return;
        default:
          break;
      }
      break;
    case tkEndTag:
      switch (LookupTag(token.Name)) {
        case tgHead:
          // The other modes here that pass on end tags pass just the template's, so the current
          // element is the head.
          PopCurrent();
          mode_ = imAfterHead;
          return;
        // These leave the switch and reach the fallback, which closes the head and tries the token
        // again.
        case tgBody:
        case tgHtml:
        case tgBr:
          break;
        case tgTemplate:
          // Without an open template the pops below would have nothing to stop at, so a stray end
          // tag is ignored.
          if (!StackHas(tgTemplate)) return;
          GenerateImpliedEndTagsThoroughly();
          PopUntil(tgTemplate);
          ClearFormattingToMarker();
          // Removed before the mode is reset, because ResetInsertionMode consults the last entry
          // when an outer template is still open.
          if (!templateModes_.empty()) templateModes_.pop_back();
          ResetInsertionMode();
          return;
        default:
          return;
      }
      break;
    default:
      break;
  }
  // Assumes that the head is the current element. Callers in other modes must therefore pass just
  // tokens that are handled above.
  PopCurrent();  // the head
  mode_ = imAfterHead;
  reprocess_ = true;
}

// 13.2.6.4.5 The "in head noscript" insertion mode
void TMarroTreeBuilder::InHeadNoscriptMode(TMarroToken& token) {
  switch (token.Kind) {
    case tkDoctype:
      return;
    case tkCharacter:
      if (IsSpaceToken(token)) {
        InHeadMode(token);
        return;
      }
      break;
    case tkComment:
      InHeadMode(token);
      return;
    case tkStartTag:
      switch (LookupTag(token.Name)) {
        case tgBasefont:
        case tgBgsound:
        case tgLink:
        case tgMeta:
        case tgNoframes:
        case tgStyle:
          InHeadMode(token);
          return;
        case tgHead:
        case tgNoscript:
          return;
        default:
          break;
      }
      break;
    case tkEndTag:
      if (token.Name == "noscript") {
        PopCurrent();
        mode_ = imInHead;
        return;
      }
      // A stray </br> counts as content and ends the noscript; other end tags are ignored.
      if (token.Name != "br") return;
      break;
    default:
      break;
  }
  // The token is retried in the head, which may end as well: a p tag closes the noscript, then the
  // head, and then gets a body.
  PopCurrent();  // the noscript
  mode_ = imInHead;
  reprocess_ = true;
}

// 13.2.6.4.6 The "after head" insertion mode
void TMarroTreeBuilder::AfterHeadMode(TMarroToken& token) {
  switch (token.Kind) {
    case tkCharacter:
      if (IsSpaceToken(token)) {
        // White space between head and body is kept as a child of the root.
        InsertCharacters(token);
        return;
      }
      break;
    case tkComment:
      InsertComment(token);
      return;
    case tkDoctype:
      return;
    case tkStartTag:
      switch (LookupTag(token.Name)) {
        case tgHtml:
          InBodyMode(token);
          return;
        case tgBody:
          InsertElement(token, nsHtml);
          // A body tag that is written out rules out a frameset, unlike the implied body at the
          // end of this method.
          framesetOk_ = false;
          mode_ = imInBody;
          return;
        case tgFrameset:
          InsertElement(token, nsHtml);
          mode_ = imInFrameset;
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
          // With no head to return to, the element goes into the current one.
          if (headElement_ == nullptr) {
            InHeadMode(token);
            return;
          }
          // The head has already been popped. It is put back for this one token, so that a late
          // link or style still lands in it.
          Push(headElement_, tgHead);
          InHeadMode(token);
          // Not a plain pop: a title, script or template just started is still open above the head
          // and has to stay on the stack.
          RemoveFromStack(headElement_);
          return;
        case tgHead:
          return;
        default:
          break;
      }
      break;
    case tkEndTag:
      switch (LookupTag(token.Name)) {
        case tgTemplate:
          InHeadMode(token);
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
  // framesetOk_ is left alone, so a frameset tag can still replace this implied body if nothing
  // but harmless content came before it.
  InsertElementNamed(tgBody);
  mode_ = imInBody;
  reprocess_ = true;
}

// 13.2.6.4.8 The "text" insertion mode
void TMarroTreeBuilder::TextMode(TMarroToken& token) {
  switch (token.Kind) {
    case tkCharacter:
      InsertCharacters(token);
      return;
    case tkEndTag:
      PopCurrent();
      // Back to the mode that was active when the text element started.
      mode_ = returnMode_;
      return;
    case tkEndOfFile:
      PopCurrent();
      mode_ = returnMode_;
      // The input ended inside the element. It is closed, and the resumed mode still has to see
      // the end of the file.
      reprocess_ = true;
      return;
    default:
      return;
  }
}

// 13.2.6.4.18 The "in template" insertion mode
void TMarroTreeBuilder::InTemplateMode(TMarroToken& token) {
  // The first telling tag decides how the template's content is parsed. The choice replaces the
  // template's entry in templateModes_, so that a later ResetInsertionMode finds it again, and the
  // tag is then retried in the new mode.
  auto switchTemplateMode = [this](TMarroInsertionMode newMode) {
    if (!templateModes_.empty()) templateModes_.pop_back();
    templateModes_.push_back(newMode);
    mode_ = newMode;
    reprocess_ = true;
  };
  switch (token.Kind) {
    case tkCharacter:
    case tkComment:
    case tkDoctype:
      // Text and comments do not settle the mode, so a table tag after them can still choose its
      // own.
      InBodyMode(token);
      return;
    case tkStartTag:
      switch (LookupTag(token.Name)) {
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
          InHeadMode(token);
          return;
        case tgCaption:
        case tgColgroup:
        case tgTbody:
        case tgTfoot:
        case tgThead:
          switchTemplateMode(imInTable);
          return;
        case tgCol:
          switchTemplateMode(imInColumnGroup);
          return;
        case tgTr:
          // A tr needs a table body around it: the row is then inserted by the rules of that mode,
          // without a table element being made up. The other table parts follow the same idea.
          switchTemplateMode(imInTableBody);
          return;
        case tgTd:
        case tgTh:
          switchTemplateMode(imInRow);
          return;
        default:
          switchTemplateMode(imInBody);
          return;
      }
    case tkEndTag:
      if (token.Name == "template") InHeadMode(token);
      return;
    case tkEndOfFile:
      // Ends the repetition: with no template left, the token is not asked for again.
      if (!StackHas(tgTemplate)) return;
      PopUntil(tgTemplate);
      ClearFormattingToMarker();
      if (!templateModes_.empty()) templateModes_.pop_back();
      ResetInsertionMode();
      // One template is closed on each pass. With two open, the token comes back for the outer
      // one, then goes to the mode below.
      reprocess_ = true;
      return;
  }
}

// 13.2.6.4.19 The "after body" insertion mode
void TMarroTreeBuilder::AfterBodyMode(TMarroToken& token) {
  switch (token.Kind) {
    case tkCharacter:
      if (IsSpaceToken(token)) {
        // The body is still open, so the space is added there.
        InBodyMode(token);
        return;
      }
      break;
    case tkComment:
      // Goes into the root, after the body, rather than into the body that is still on the stack.
      InsertCommentInto(openElements_[0].Node, token);
      return;
    case tkDoctype:
      return;
    case tkStartTag:
      if (token.Name == "html") {
        InBodyMode(token);
        return;
      }
      break;
    case tkEndTag:
      if (token.Name == "html") {
        mode_ = imAfterAfterBody;
        return;
      }
      break;
    case tkEndOfFile:
      return;
  }
  // Content after </body> reopens body parsing: in </body>x the x is still added to the body.
  mode_ = imInBody;
  reprocess_ = true;
}

// 13.2.6.4.20 The "in frameset" insertion mode
void TMarroTreeBuilder::InFramesetMode(TMarroToken& token) {
  switch (token.Kind) {
    case tkCharacter:
      // A frameset holds no text, so other characters are dropped.
      if (IsSpaceToken(token)) InsertCharacters(token);
      return;
    case tkComment:
      InsertComment(token);
      return;
    case tkDoctype:
      return;
    case tkStartTag:
      switch (LookupTag(token.Name)) {
        case tgHtml:
          InBodyMode(token);
          return;
        case tgFrameset:
          InsertElement(token, nsHtml);
          return;
        case tgFrame:
          InsertElement(token, nsHtml);
          PopCurrent();
          return;
        case tgNoframes:
          InHeadMode(token);
          return;
        default:
          return;
      }
    case tkEndTag:
      if (token.Name == "frameset") {
        // Keeps the root element on the stack.
        if (openElements_.size() <= 1) return;
        PopCurrent();
        // With html and two framesets open, the first end tag leaves a frameset current and the
        // mode stays. The second leaves html, and the mode moves on.
        if (!CurrentIs(tgFrameset)) mode_ = imAfterFrameset;
      }
      return;
    case tkEndOfFile:
      return;
  }
}

// 13.2.6.4.21 The "after frameset" insertion mode
void TMarroTreeBuilder::AfterFramesetMode(TMarroToken& token) {
  switch (token.Kind) {
    // Unlike after a body, there is no way back here: content that does not fit is ignored and
    // creates nothing.
    case tkCharacter:
      if (IsSpaceToken(token)) InsertCharacters(token);
      return;
    case tkComment:
      InsertComment(token);
      return;
    case tkStartTag:
      if (token.Name == "html")
        InBodyMode(token);
      else if (token.Name == "noframes")
        InHeadMode(token);
      return;
    case tkEndTag:
      if (token.Name == "html") mode_ = imAfterAfterFrameset;
      return;
    default:
      return;
  }
}

// 13.2.6.4.22 The "after after body" insertion mode
void TMarroTreeBuilder::AfterAfterBodyMode(TMarroToken& token) {
  switch (token.Kind) {
    case tkComment:
      // The root is finished too, so the comment follows it as a child of the document.
      InsertCommentInto(document_.get(), token);
      return;
    case tkDoctype:
      InBodyMode(token);
      return;
    case tkCharacter:
      if (IsSpaceToken(token)) {
        InBodyMode(token);
        return;
      }
      break;
    case tkStartTag:
      if (token.Name == "html") {
        InBodyMode(token);
        return;
      }
      break;
    case tkEndOfFile:
      return;
    default:
      break;
  }
  // As in AfterBodyMode, late content returns to the body, which has not been popped.
  mode_ = imInBody;
  reprocess_ = true;
}

// 13.2.6.4.23 The "after after frameset" insertion mode
void TMarroTreeBuilder::AfterAfterFramesetMode(TMarroToken& token) {
  switch (token.Kind) {
    case tkComment:
      InsertCommentInto(document_.get(), token);
      return;
    case tkDoctype:
      InBodyMode(token);
      return;
    case tkCharacter:
      if (IsSpaceToken(token)) InBodyMode(token);
      return;
    case tkStartTag:
      if (token.Name == "html")
        InBodyMode(token);
      else if (token.Name == "noframes")
        InHeadMode(token);
      return;
    default:
      return;
  }
}

// 13.2.6.5 The rules for parsing tokens in foreign content
void TMarroTreeBuilder::ForeignContent(TMarroToken& token) {
  switch (token.Kind) {
    case tkCharacter:
      if (IsNulToken(token)) {
        // The UTF-8 form of U+FFFD. Body text drops a NUL instead, and unlike other text this one
        // leaves framesetOk_ unchanged.
        pendingText_ += "\xEF\xBF\xBD";
        return;
      }
      InsertCharacters(token);
      if (!IsAllSpace(token.Data)) framesetOk_ = false;
      return;
    case tkComment:
      InsertComment(token);
      return;
    case tkDoctype:
      return;
    case tkStartTag: {
      const TMarroTagCode tag = LookupTag(token.Name);
      bool breaksOut = HasFlag(tag, kBreakOut);
      // SVG has a font element of its own, so the tag counts as HTML only with one of these
      // presentation attributes.
      if (tag == tgFont)
        for (const TMarroHtmlAttribute& a : token.Attributes)
          if (a.Name == "color" || a.Name == "face" || a.Name == "size") breaksOut = true;
      // In <svg><g><div> both g and svg are popped, and the div is then inserted as an HTML
      // element beside the svg.
      if (breaksOut) {
        // Back out to HTML content (or an integration point), then the token
        // is seen again there.
        while (openElements_.size() > 1) {
          const TEntry& e = openElements_.back();
          if (e.Node->Namespace == nsHtml || e.Integration != ipNone) break;
          PopCurrent();
        }
        reprocess_ = true;
        return;
      }
      // A child takes the namespace of its parent: a g inside an svg is an SVG element.
      const TMarroHtmlNamespace elementNamespace = CurrentNode()->Namespace;
      AdjustForeignAttributes(token.Attributes, elementNamespace);
      InsertElement(token, elementNamespace);
      if (token.SelfClosing) PopCurrent();
      return;
    }
    case tkEndTag: {
      if (CurrentNode()->Name == token.Name) {
        PopCurrent();
        return;
      }
      // Starts just below the current element, which was compared above. With five entries the
      // first one looked at has index 3.
      for (size_t i = openElements_.size() - 1; i > 0; --i) {
        const TEntry& e = openElements_[i - 1];
        if (e.Node->Namespace == nsHtml) {
          // From an HTML element on, the ordinary rules decide. With html, body, div, svg and g
          // open, </div> passes the svg, meets the div and is handed to the current mode.
          ProcessInMode(mode_, token);
          return;
        }
        if (e.Node->Name == token.Name) {
          // An outer foreign element matched, so it is closed together with what is open inside
          // it: </svg> also pops an unclosed g.
          PopTo(i - 1);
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
