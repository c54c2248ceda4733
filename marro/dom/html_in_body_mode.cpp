/*
 * Builds the tree for body content: a token is dispatched by kind, and tags then by their code.
 * Start tags pass through two methods, the second taking what the first does not handle. The
 * handlers share the stack of open elements, the list of active formatting elements, the form
 * pointer and framesetOk_, and steer the parser through mode_ and reprocess_. Other insertion
 * modes also send tokens here, so mode_ need not be imInBody while this code runs.
 */
#include "marro/dom/html_parser.h"
#include "marro/dom/html_tree_rules.h"

namespace marro {

using namespace html_rules;

// 13.2.6.4.7 The "in body" insertion mode
void TMarroTreeBuilder::InBodyMode(TMarroToken& token) {
  switch (token.Kind) {
    case tkCharacter:
      // Dropped before formatting is reconstructed, so the token leaves no empty formatting
      // elements behind.
      if (IsNulToken(token)) return;
      // Formatting that was closed along with its parent is opened again first: in <p><b>x</p>y
      // the b is still in the active list, so y gets a new b around it.
      ReconstructFormatting();
      InsertCharacters(token);
      // White space keeps the way open for a later frameset tag, which is ignored once this flag
      // is false.
      if (!IsAllSpace(token.Data)) framesetOk_ = false;
      return;
    case tkComment:
      InsertComment(token);
      return;
    case tkDoctype:
      return;
    case tkStartTag:
      InBodyStartTag(token, LookupTag(token.Name));
      return;
    case tkEndTag:
      InBodyEndTag(token, LookupTag(token.Name));
      return;
    // InTemplateMode closes one template and asks for the token again, so nested templates are
    // closed one after the other.
    case tkEndOfFile:
      // An open template is closed first, so that the document still gets
      // its body.
      if (!templateModes_.empty()) InTemplateMode(token);
      return;
  }
}

// 13.2.6.4.7 The "in body" insertion mode: start tags
void TMarroTreeBuilder::InBodyStartTag(TMarroToken& token, TMarroTagCode tag) {
  switch (tag) {
    case tgHtml: {
      TMarroHtmlNode* html = openElements_[0].Node;
      AddMissingAttributes(*html, token.Attributes);
      return;
    }
    // List here just the tags InHeadMode handles itself. One it does not know would reach its
    // fallback, which pops the current element as if it were the head and changes the mode.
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
    case tgBody:
      if (openElements_.size() > 1 && openElements_[1].Tag == tgBody &&
          openElements_[1].Node->Namespace == nsHtml) {
        framesetOk_ = false;
        TMarroHtmlNode* body = openElements_[1].Node;
        AddMissingAttributes(*body, token.Attributes);
      }
      return;
    case tgFrameset: {
      // A frameset can replace the body only while nothing has cleared framesetOk_ and the body is
      // the second entry of the stack.
      if (!framesetOk_ || openElements_.size() < 2 || openElements_[1].Tag != tgBody ||
          openElements_[1].Node->Namespace != nsHtml)
        return;
      // Fetched before PopTo(1), which leaves just the root on the stack.
      TMarroHtmlNode* body = openElements_[1].Node;
      PopTo(1);
      // The formatting entries and the form pointer may refer to nodes inside the body, so they
      // are cleared before its subtree is freed.
      activeFormatting_.clear();
      formElement_ = nullptr;
      if (body->Parent != nullptr) body->Parent->RemoveChild(body);  // freed with its subtree
      InsertElement(token, nsHtml);
      mode_ = imInFrameset;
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
      // These elements end an open paragraph: <p>a<div> makes the div a sibling of the p. The
      // button scope stops the search at a button, so in <p><button><div> the p stays open.
      if (HasInScope(tgP, scButton)) ClosePElement();
      InsertElement(token, nsHtml);
      return;
    case tgH1:
    case tgH2:
    case tgH3:
    case tgH4:
    case tgH5:
    case tgH6:
      if (HasInScope(tgP, scButton)) ClosePElement();
      // Looks at the current element alone: <h1>a<h2> gives siblings, but in <h1><b>a<h2> the b is
      // current and the h2 is nested.
      if (openElements_.back().Node->Namespace == nsHtml && IsHeading(openElements_.back().Tag))
        PopCurrent();
      InsertElement(token, nsHtml);
      return;
    case tgPre:
    case tgListing:
      if (HasInScope(tgP, scButton)) ClosePElement();
      InsertElement(token, nsHtml);
      // A newline directly after the tag is not part of the content.
      skipNewline_ = true;
      framesetOk_ = false;
      return;
    case tgForm: {
      // Inside a template the form pointer is neither consulted nor set, so a form there does not
      // block one outside. Elsewhere a form tag is ignored while another form is set.
      const bool inTemplate = StackHas(tgTemplate);
      if (formElement_ != nullptr && !inTemplate) return;
      if (HasInScope(tgP, scButton)) ClosePElement();
      TMarroHtmlNode* form = InsertElement(token, nsHtml);
      if (!inTemplate) formElement_ = form;
      return;
    }
    case tgLi:
    case tgDd:
    case tgDt: {
      framesetOk_ = false;
      // Walks outwards to the item this one ends. In <li>a<li>b the first li is closed. In
      // <li><ul><li> the ul is special and stops the walk, so the outer item stays open. Address,
      // div and p do not stop it: <li><div><li> closes the div together with the first li.
      for (size_t i = openElements_.size(); i > 0; --i) {
        const TEntry& e = openElements_[i - 1];
        const bool match = e.Node->Namespace == nsHtml &&
                           (tag == tgLi ? e.Tag == tgLi : (e.Tag == tgDd || e.Tag == tgDt));
        if (match) {
          // Copied because the pops below remove the entry that e refers to.
          const TMarroTagCode closing = e.Tag;
          GenerateImpliedEndTags(closing);
          PopUntil(closing);
          break;
        }
        if (HasFlag(e.Tag, kSpecial) && e.Tag != tgAddress && e.Tag != tgDiv && e.Tag != tgP) break;
      }
      if (HasInScope(tgP, scButton)) ClosePElement();
      InsertElement(token, nsHtml);
      return;
    }
    case tgPlaintext:
      if (HasInScope(tgP, scButton)) ClosePElement();
      InsertElement(token, nsHtml);
      // The tokenizer never leaves this state by itself, so the rest of the input becomes text.
      tokenizer_.SetState(tsPlaintext);
      return;
    case tgButton:
      // Buttons do not nest: a second button tag first closes the open one with everything inside
      // it.
      if (HasInScope(tgButton, scDefault)) {
        GenerateImpliedEndTags(tgOther);
        PopUntil(tgButton);
      }
      ReconstructFormatting();
      InsertElement(token, nsHtml);
      framesetOk_ = false;
      return;
    default:
      break;
  }
  InBodyOtherStartTag(token, tag);
}

// The rest of the start tags: formatting elements, void elements, text
// elements, form controls, ruby and foreign content.
void TMarroTreeBuilder::InBodyOtherStartTag(TMarroToken& token, TMarroTagCode tag) {
  switch (tag) {
    case tgA: {
      // Links do not nest either: in <a>1<a>2 the second tag ends the first link. The search stops
      // at a marker, so a link outside an object or a template is left alone.
      for (size_t i = activeFormatting_.size(); i > 0; --i) {
        const TEntry& e = activeFormatting_[i - 1];
        if (e.Node == Marker()) break;
        if (e.Tag == tgA) {
          // Kept in a local because AdoptionAgency edits the list that e points into.
          TMarroHtmlNode* const anchor = e.Node;
          AdoptionAgency(tgA);
          // The adoption agency can finish without removing the link, for instance when it is not
          // in scope, so it is taken out of both the list and the stack here.
          RemoveFormatting(anchor);
          RemoveFromStack(anchor);
          break;
        }
      }
      ReconstructFormatting();
      TMarroHtmlNode* node = InsertElement(token, nsHtml);
      PushFormatting({node, tag});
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
      TMarroHtmlNode* node = InsertElement(token, nsHtml);
      // Being in the list is what lets ReconstructFormatting open the element again after its
      // parent has been closed.
      PushFormatting({node, tag});
      return;
    }
    case tgNobr: {
      ReconstructFormatting();
      // An open nobr is ended before the new one starts. That can close other formatting elements
      // too, hence the second reconstruction.
      if (HasInScope(tgNobr, scDefault)) {
        AdoptionAgency(tgNobr);
        ReconstructFormatting();
      }
      TMarroHtmlNode* node = InsertElement(token, nsHtml);
      PushFormatting({node, tag});
      return;
    }
    case tgApplet:
    case tgMarquee:
    case tgObject:
      ReconstructFormatting();
      InsertElement(token, nsHtml);
      // The marker keeps formatting from outside from being reconstructed or closed inside this
      // element. The matching end tag clears the list back to it.
      PushMarker();
      framesetOk_ = false;
      return;
    case tgTable:
      // In quirks mode the table stays inside the open paragraph.
      if (document_->QuirksMode != qmQuirks && HasInScope(tgP, scButton)) ClosePElement();
      InsertElement(token, nsHtml);
      framesetOk_ = false;
      mode_ = imInTable;
      return;
    case tgArea:
    case tgBr:
    case tgEmbed:
    case tgImg:
    case tgKeygen:
    case tgWbr:
      ReconstructFormatting();
      InsertElement(token, nsHtml);
      // Void elements have no end tag, so they leave the stack at once and what follows becomes a
      // sibling.
      PopCurrent();
      framesetOk_ = false;
      return;
    case tgInput: {
      const bool hidden = IsHiddenInput(token);
      ReconstructFormatting();
      InsertElement(token, nsHtml);
      PopCurrent();
      // A hidden input shows nothing, so a frameset may still replace the body after it.
      if (!hidden) framesetOk_ = false;
      return;
    }
    case tgParam:
    case tgSource:
    case tgTrack:
      InsertElement(token, nsHtml);
      PopCurrent();
      return;
    case tgHr:
      if (HasInScope(tgP, scButton)) ClosePElement();
      InsertElement(token, nsHtml);
      PopCurrent();
      framesetOk_ = false;
      return;
    case tgImage:
      // The renamed token comes round again and takes the img branch above.
      token.Name = "img";
      reprocess_ = true;
      return;
    case tgTextarea:
      InsertElement(token, nsHtml);
      skipNewline_ = true;
      tokenizer_.SetState(tsRcdata);
      // Saved before mode_ changes, because TextMode goes back to this mode when the element ends.
      returnMode_ = mode_;
      framesetOk_ = false;
      mode_ = imText;
      return;
    case tgXmp:
      if (HasInScope(tgP, scButton)) ClosePElement();
      ReconstructFormatting();
      framesetOk_ = false;
      SwitchToText(token, tsRawtext);
      return;
    case tgIframe:
      framesetOk_ = false;
      SwitchToText(token, tsRawtext);
      return;
    case tgNoembed:
      SwitchToText(token, tsRawtext);
      return;
    case tgSelect:
      ReconstructFormatting();
      InsertElement(token, nsHtml);
      framesetOk_ = false;
      // mode_ is still the mode of the table code that passed the tag here. The separate select
      // mode lets table tags end the select instead of being ignored in it.
      if (mode_ == imInTable || mode_ == imInCaption || mode_ == imInTableBody ||
          mode_ == imInRow || mode_ == imInCell)
        mode_ = imInSelectInTable;
      else
        mode_ = imInSelect;
      return;
    case tgOptgroup:
    case tgOption:
      // An option ends the one before it, provided that one is the current element.
      if (CurrentIs(tgOption)) PopCurrent();
      ReconstructFormatting();
      InsertElement(token, nsHtml);
      return;
    case tgRb:
    case tgRtc:
      if (HasInScope(tgRuby, scDefault)) GenerateImpliedEndTags(tgOther);
      InsertElement(token, nsHtml);
      return;
    case tgRp:
    case tgRt:
      // The exception leaves an open rtc in place: in <rtc><rt>a<rt>b the second rt ends the first
      // but stays inside the rtc. The rb and rtc tags above make no exception and end it.
      if (HasInScope(tgRuby, scDefault)) GenerateImpliedEndTags(tgRtc);
      InsertElement(token, nsHtml);
      return;
    case tgMath:
    case tgSvg: {
      const TMarroHtmlNamespace elementNamespace = tag == tgMath ? nsMathMl : nsSvg;
      ReconstructFormatting();
      // Done before the element is created from these attributes.
      AdjustForeignAttributes(token.Attributes, elementNamespace);
      InsertElement(token, elementNamespace);
      // The slash counts for foreign elements; an HTML tag such as <div/> stays open.
      if (token.SelfClosing) PopCurrent();
      return;
    }
    // Table parts and other structural tags mean nothing here: the tag is dropped and its content
    // goes into the current element.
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
      InsertElement(token, nsHtml);
      return;
  }
}

// 13.2.6.4.7 The "in body" insertion mode: end tags
void TMarroTreeBuilder::InBodyEndTag(TMarroToken& token, TMarroTagCode tag) {
  switch (tag) {
    case tgTemplate:
      InHeadMode(token);
      return;
    case tgBody:
      // The body stays on the stack, so content that follows its end tag can still be added to it.
      if (HasInScope(tgBody, scDefault)) mode_ = imAfterBody;
      return;
    case tgHtml:
      if (HasInScope(tgBody, scDefault)) {
        mode_ = imAfterBody;
        // Handled like a body end tag first; AfterBodyMode then sees the same token and moves on.
        reprocess_ = true;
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
      // An end tag without a matching element in scope is ignored. Otherwise unclosed children go
      // too: <div><span></div> pops the span and the div.
      if (!HasInScope(tag, scDefault)) return;
      GenerateImpliedEndTags(tgOther);
      PopUntil(tag);
      return;
    case tgForm:
      if (!StackHas(tgTemplate)) {
        TMarroHtmlNode* const form = formElement_;
        // Cleared even if the form proves to be out of scope, so that a new form can start.
        formElement_ = nullptr;
        if (form == nullptr) return;
        // The form itself must be in scope, not just some form.
        bool inScope = false;
        for (size_t i = openElements_.size(); i > 0; --i) {
          const TEntry& e = openElements_[i - 1];
          if (e.Node == form) {
            inScope = true;
            break;
          }
          if (IsScopeBoundary(e, scDefault)) break;
        }
        if (!inScope) return;
        GenerateImpliedEndTags(tgOther);
        // Takes out the form alone. In <form><div></form>x the div stays open and receives the x.
        RemoveFromStack(form);
      } else {
        if (!HasInScope(tgForm, scDefault)) return;
        GenerateImpliedEndTags(tgOther);
        PopUntil(tgForm);
      }
      return;
    case tgP:
      // A stray </p> still yields an empty paragraph: one is inserted here and closed at once.
      if (!HasInScope(tgP, scButton)) InsertElementNamed(tgP);
      ClosePElement();
      return;
    case tgLi:
      // The list item scope ends at ul and ol, so </li> in a nested list cannot close an item of
      // the outer one.
      if (!HasInScope(tgLi, scListItem)) return;
      GenerateImpliedEndTags(tgLi);
      PopUntil(tgLi);
      return;
    case tgDd:
    case tgDt:
      if (!HasInScope(tag, scDefault)) return;
      GenerateImpliedEndTags(tag);
      PopUntil(tag);
      return;
    case tgH1:
    case tgH2:
    case tgH3:
    case tgH4:
    case tgH5:
    case tgH6: {
      bool inScope = false;
      for (size_t i = openElements_.size(); i > 0; --i) {
        const TEntry& e = openElements_[i - 1];
        // The levels need not agree: </h2> also closes an open h1.
        if (e.Node->Namespace == nsHtml && IsHeading(e.Tag)) {
          inScope = true;
          break;
        }
        if (IsScopeBoundary(e, scDefault)) break;
      }
      if (!inScope) return;
      GenerateImpliedEndTags(tgOther);
      for (size_t i = openElements_.size(); i > 0; --i) {
        const TEntry& e = openElements_[i - 1];
        if (e.Node->Namespace == nsHtml && IsHeading(e.Tag)) {
          // Pops the heading and all above it. With html, body, h1 and b open, the h1 is found at
          // i = 3, and PopTo(2) leaves html and body.
          PopTo(i - 1);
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
      // Copes with overlapping tags: in <b><p>x</b>y the b ends while the p stays open for the y.
      AdoptionAgency(tag);
      return;
    case tgApplet:
    case tgMarquee:
    case tgObject:
      if (!HasInScope(tag, scDefault)) return;
      GenerateImpliedEndTags(tgOther);
      PopUntil(tag);
      // Drops the marker set by the start tag, along with formatting opened inside the element.
      ClearFormattingToMarker();
      return;
    case tgBr:
      // Read as a "br" start tag without attributes.
      ReconstructFormatting();
      InsertElementNamed(tgBr);
      PopCurrent();
      framesetOk_ = false;
      return;
    default:
      break;
  }
  // Any other end tag: closes the nearest open element of that name unless an
  // element of the special category comes first.
  for (size_t i = openElements_.size(); i > 0; --i) {
    const TEntry& e = openElements_[i - 1];
    if (e.Node->Name == token.Name) {
      // Naming the tag as the exception protects the found element, so i - 1 is still its index
      // afterwards.
      GenerateImpliedEndTags(tag);
      PopTo(i - 1);
      return;
    }
    // In <span><div></span> the div is met first, so the end tag is ignored and both stay open.
    if (HasFlag(e.Tag, kSpecial)) return;
  }
}

}  // namespace marro
