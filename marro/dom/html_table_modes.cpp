/*
 * Applies the tree-construction rules for tokens met in tables, captions, column groups, rows,
 * cells and selects. A method takes one token and uses it up, drops it, hands it to another mode's
 * method, or changes the stack and mode_ and sets reprocess_ so that the same token is seen again
 * under the new mode. Nested table parts are thus opened or closed one level per pass. Row and
 * section rules fall back on InTableMode, which falls back on InBodyMode with foster parenting on.
 * Text directly in a table waits in pendingTableText_ until another kind of token decides where it
 * goes.
 */
#include "marro/dom/html_parser.h"
#include "marro/dom/html_tree_rules.h"

namespace marro {

using namespace html_rules;

// 13.2.6.4.9 The "in table" insertion mode
void TMarroTreeBuilder::InTableMode(TMarroToken& token) {
  switch (token.Kind) {
    case tkCharacter: {
      const TEntry& current = openElements_.back();
      // Only text whose current node is a table part is collected. Inside other elements it breaks
      // out to the body rules below.
      if (current.Node->Namespace == nsHtml && IsTableFamily(current.Tag)) {
        pendingTableText_.clear();
        pendingTableNonSpace_ = false;
        // InTableBodyMode and InRowMode also call this method, so mode_ may be imInTableBody or
        // imInRow here. Saving it lets the text mode go back to the right one.
        returnMode_ = mode_;
        mode_ = imInTableText;
        // The character is not stored yet; InTableTextMode picks it up on the next pass.
        reprocess_ = true;
        return;
      }
      break;
    }
    case tkComment:
      InsertComment(token);
      return;
    case tkDoctype:
      return;
    case tkStartTag: {
      const TMarroTagCode tag = LookupTag(token.Name);
      switch (tag) {
        case tgCaption:
          ClearStackBackTo(tgTable);
          PushMarker();
          InsertElement(token, nsHtml);
          mode_ = imInCaption;
          return;
        case tgColgroup:
          ClearStackBackTo(tgTable);
          InsertElement(token, nsHtml);
          mode_ = imInColumnGroup;
          return;
        case tgCol:
          ClearStackBackTo(tgTable);
          // A col needs a colgroup around it. One is made without a token, and InColumnGroupMode
          // then inserts the col itself.
          InsertElementNamed(tgColgroup);
          mode_ = imInColumnGroup;
          reprocess_ = true;
          return;
        case tgTbody:
        case tgTfoot:
        case tgThead:
          ClearStackBackTo(tgTable);
          InsertElement(token, nsHtml);
          mode_ = imInTableBody;
          return;
        case tgTd:
        case tgTh:
        case tgTr:
          ClearStackBackTo(tgTable);
          // Supplies the missing section. For a td directly in a table, this pass makes the tbody,
          // InTableBodyMode makes the tr, and InRowMode finally inserts the td from the token.
          InsertElementNamed(tgTbody);
          mode_ = imInTableBody;
          reprocess_ = true;
          return;
        case tgTable:
          // A table start tag directly inside a table ends the open table, then is seen again in
          // the mode the remaining stack calls for. The two tables become siblings, not nested.
          if (!HasInScope(tgTable, scTable)) return;
          PopUntil(tgTable);
          ResetInsertionMode();
          reprocess_ = true;
          return;
        case tgStyle:
        case tgScript:
        case tgTemplate:
          // Called with fosterParenting_ off, so these elements stay inside the table instead of
          // moving in front of it.
          InHeadMode(token);
          return;
        case tgInput:
          // An input that fails this test takes the foster-parenting path at the end of the
          // method.
          if (!IsHiddenInput(token)) break;
          InsertElement(token, nsHtml);
          PopCurrent();
          return;
        case tgForm:
          // formElement_ stays set after the form is popped, so a second form start tag is dropped
          // while the first still counts as open.
          if (StackHas(tgTemplate) || formElement_ != nullptr) return;
          formElement_ = InsertElement(token, nsHtml);
          // Popped at once: the form stays an empty element, and the table content that follows
          // does not become its child.
          PopCurrent();
          return;
        default:
          break;
      }
      break;
    }
    case tkEndTag:
      switch (LookupTag(token.Name)) {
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
          InHeadMode(token);
          return;
        default:
          break;
      }
      break;
    case tkEndOfFile:
      InBodyMode(token);
      return;
  }
  // Anything else goes where the body rules put it, in front of the table.
  fosterParenting_ = true;
  // The flag covers this one call only. If the body rules ask for the token to be seen again, that
  // pass starts with foster parenting off.
  InBodyMode(token);
  fosterParenting_ = false;
}

// 13.2.6.4.10 The "in table text" insertion mode
void TMarroTreeBuilder::InTableTextMode(TMarroToken& token) {
  // Any token that is not text ends the run, comments and the end of the file included.
  if (token.Kind == tkCharacter) {
    if (IsNulToken(token)) return;
    pendingTableText_ += token.Data;
    // One such character decides for the whole run. In "<table> a <tr>" the spaces around the "a"
    // move in front of the table with it.
    if (!IsAllSpace(token.Data)) pendingTableNonSpace_ = true;
    return;
  }
  if (pendingTableNonSpace_) {
    // Text with anything but white space goes in front of the table, as a
    // node of its own.
    FlushPendingText();
    // The flush above has put earlier text in its normal place; without it this assignment would
    // overwrite that text. The second flush must run while fosterParenting_ is set, or the text
    // would land inside the table.
    pendingText_ = std::move(pendingTableText_);
    fosterParenting_ = true;
    FlushPendingText();
    fosterParenting_ = false;
  } else {
    // White space stays where it was written and joins the text already waiting.
    pendingText_ += pendingTableText_;
  }
  // Also needed after the move above, which leaves the string with unspecified content.
  pendingTableText_.clear();
  pendingTableNonSpace_ = false;
  // The token that ended the run has not been handled yet, so it goes back to the mode that was
  // active before the text.
  mode_ = returnMode_;
  reprocess_ = true;
}

// 13.2.6.4.11 The "in caption" insertion mode
void TMarroTreeBuilder::InCaptionMode(TMarroToken& token) {
  const TMarroTagCode tag =
      token.Kind == tkStartTag || token.Kind == tkEndTag ? LookupTag(token.Name) : tgOther;
  const bool endsCaption =
      (token.Kind == tkEndTag && (tag == tgCaption || tag == tgTable)) ||
      (token.Kind == tkStartTag &&
       (tag == tgCaption || tag == tgCol || tag == tgColgroup || tag == tgTbody || tag == tgTd ||
        tag == tgTfoot || tag == tgTh || tag == tgThead || tag == tgTr));
  if (endsCaption) {
    // With no caption in table scope the token is dropped, so the pops below cannot run past the
    // table.
    if (!HasInScope(tgCaption, scTable)) return;
    GenerateImpliedEndTags(tgOther);
    PopUntil(tgCaption);
    // Removes formatting entries made since InTableMode pushed the marker, so that a "b" left open
    // in the caption is not reopened after it.
    ClearFormattingToMarker();
    mode_ = imInTable;
    // Only the caption's own end tag is used up. A tr start tag, for instance, closes the caption
    // and is then handled by the table rules.
    if (!(token.Kind == tkEndTag && tag == tgCaption)) reprocess_ = true;
    return;
  }
  if (token.Kind == tkEndTag &&
      (tag == tgBody || tag == tgCol || tag == tgColgroup || tag == tgHtml || tag == tgTbody ||
       tag == tgTd || tag == tgTfoot || tag == tgTh || tag == tgThead || tag == tgTr))
    return;
  InBodyMode(token);
}

// 13.2.6.4.12 The "in column group" insertion mode
void TMarroTreeBuilder::InColumnGroupMode(TMarroToken& token) {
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
        case tgCol:
          InsertElement(token, nsHtml);
          PopCurrent();
          return;
        case tgTemplate:
          InHeadMode(token);
          return;
        default:
          break;
      }
      break;
    case tkEndTag:
      switch (LookupTag(token.Name)) {
        case tgColgroup:
          if (!CurrentIs(tgColgroup)) return;
          PopCurrent();
          mode_ = imInTable;
          return;
        case tgCol:
          return;
        case tgTemplate:
          InHeadMode(token);
          return;
        default:
          break;
      }
      break;
    case tkEndOfFile:
      InBodyMode(token);
      return;
  }
  // Anything else ends the column group and is seen again by the table rules. When the current
  // node is not a colgroup there is nothing to close, and the token is dropped.
  if (!CurrentIs(tgColgroup)) return;
  PopCurrent();
  mode_ = imInTable;
  reprocess_ = true;
}

// 13.2.6.4.13 The "in table body" insertion mode
void TMarroTreeBuilder::InTableBodyMode(TMarroToken& token) {
  const TMarroTagCode tag =
      token.Kind == tkStartTag || token.Kind == tkEndTag ? LookupTag(token.Name) : tgOther;
  if (token.Kind == tkStartTag) {
    switch (tag) {
      case tgTr:
        // tgTbody stands for the section context here: the same call is made whether a tbody,
        // thead or tfoot is open.
        ClearStackBackTo(tgTbody);
        InsertElement(token, nsHtml);
        mode_ = imInRow;
        return;
      case tgTh:
      case tgTd:
        ClearStackBackTo(tgTbody);
        InsertElementNamed(tgTr);
        mode_ = imInRow;
        reprocess_ = true;
        return;
      case tgCaption:
      case tgCol:
      case tgColgroup:
      case tgTbody:
      case tgTfoot:
      case tgThead:
        // The open section may be any of the three. The check must come first, because PopCurrent
        // takes whatever node the clearing stops at.
        if (!HasInScope(tgTbody, scTable) && !HasInScope(tgThead, scTable) &&
            !HasInScope(tgTfoot, scTable))
          return;
        ClearStackBackTo(tgTbody);
        PopCurrent();
        mode_ = imInTable;
        reprocess_ = true;
        return;
      default:
        break;
    }
  } else if (token.Kind == tkEndTag) {
    switch (tag) {
      case tgTbody:
      case tgTfoot:
      case tgThead:
        // Tests the named section, so a thead end tag is dropped when only a tbody is open.
        if (!HasInScope(tag, scTable)) return;
        ClearStackBackTo(tgTbody);
        PopCurrent();
        mode_ = imInTable;
        return;
      case tgTable:
        if (!HasInScope(tgTbody, scTable) && !HasInScope(tgThead, scTable) &&
            !HasInScope(tgTfoot, scTable))
          return;
        ClearStackBackTo(tgTbody);
        PopCurrent();
        mode_ = imInTable;
        // Only the section is closed here; InTableMode sees the tag again and closes the table.
        reprocess_ = true;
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
  InTableMode(token);
}

// 13.2.6.4.14 The "in row" insertion mode
void TMarroTreeBuilder::InRowMode(TMarroToken& token) {
  const TMarroTagCode tag =
      token.Kind == tkStartTag || token.Kind == tkEndTag ? LookupTag(token.Name) : tgOther;
  // Callers check that a tr is in table scope first, and set reprocess_ themselves when the token
  // has more to do. A table end tag in a row takes three passes: the tr goes here, the section in
  // InTableBodyMode, the table in InTableMode.
  auto endRow = [this]() {
    ClearStackBackTo(tgTr);
    PopCurrent();  // the tr
    mode_ = imInTableBody;
  };
  if (token.Kind == tkStartTag) {
    switch (tag) {
      case tgTh:
      case tgTd:
        ClearStackBackTo(tgTr);
        InsertElement(token, nsHtml);
        mode_ = imInCell;
        // Separates formatting opened inside the cell from what was open outside it; InCellMode
        // clears back to this marker.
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
        endRow();
        reprocess_ = true;
        return;
      default:
        break;
    }
  } else if (token.Kind == tkEndTag) {
    switch (tag) {
      case tgTr:
        if (!HasInScope(tgTr, scTable)) return;
        endRow();
        return;
      case tgTable:
        if (!HasInScope(tgTr, scTable)) return;
        endRow();
        reprocess_ = true;
        return;
      case tgTbody:
      case tgTfoot:
      case tgThead:
        // Both must be open: the tr to be closed now, and the named section for InTableBodyMode to
        // close on the next pass.
        if (!HasInScope(tag, scTable) || !HasInScope(tgTr, scTable)) return;
        endRow();
        reprocess_ = true;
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
  InTableMode(token);
}

// 13.2.6.4.15 The "in cell" insertion mode
void TMarroTreeBuilder::InCellMode(TMarroToken& token) {
  const TMarroTagCode tag =
      token.Kind == tkStartTag || token.Kind == tkEndTag ? LookupTag(token.Name) : tgOther;
  if (token.Kind == tkEndTag) {
    switch (tag) {
      case tgTd:
      case tgTh:
        // The end tag must match the cell's own name: with only a td open, a th end tag is dropped
        // and the cell stays open.
        if (!HasInScope(tag, scTable)) return;
        GenerateImpliedEndTags(tgOther);
        PopUntil(tag);
        ClearFormattingToMarker();
        mode_ = imInRow;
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
        // An end tag for a table part that is not open must not close the cell.
        if (!HasInScope(tag, scTable)) return;
        break;
      default:
        InBodyMode(token);
        return;
    }
  } else if (token.Kind == tkStartTag) {
    switch (tag) {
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
        InBodyMode(token);
        return;
    }
  } else {
    InBodyMode(token);
    return;
  }
  // The token ends the cell and is then seen again.
  if (HasInScope(tgTd, scTable) || HasInScope(tgTh, scTable)) {
    // In "<td>a<td>b" the second start tag closes the first cell here and is then seen again to
    // open its own.
    CloseCell();
    reprocess_ = true;
    return;
  }
  // No cell to close: take the mode the stack calls for, unless that is this
  // one again, which would see the token for ever.
  ResetInsertionMode();
  if (mode_ != imInCell) reprocess_ = true;
}

// 13.2.6.4.16 The "in select" insertion mode
void TMarroTreeBuilder::InSelectMode(TMarroToken& token) {
  switch (token.Kind) {
    case tkCharacter:
      if (IsNulToken(token)) return;
      InsertCharacters(token);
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
        case tgOption:
          if (CurrentIs(tgOption)) PopCurrent();
          InsertElement(token, nsHtml);
          return;
        case tgOptgroup:
          // The option goes first because it may hide an optgroup beneath it; with both open, both
          // are closed and the new group becomes a sibling of the old one.
          if (CurrentIs(tgOption)) PopCurrent();
          if (CurrentIs(tgOptgroup)) PopCurrent();
          InsertElement(token, nsHtml);
          return;
        case tgSelect:
          // A select start tag inside a select acts as its end tag: the open one is closed and no
          // new element is made.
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
          // These controls cannot stand in a select, so they close it and are then inserted by the
          // mode that follows.
          reprocess_ = true;
          return;
        case tgScript:
        case tgTemplate:
          InHeadMode(token);
          return;
        default:
          // The tag is dropped but its text is not: "<select><b>x" puts "x" in the select without
          // a "b".
          return;
      }
    case tkEndTag:
      switch (LookupTag(token.Name)) {
        case tgOptgroup:
          // The option is closed only when an optgroup lies directly beneath it. A stack ending in
          // optgroup, option loses both; one ending in select, option is left alone. The size test
          // keeps the index below valid.
          if (CurrentIs(tgOption) && openElements_.size() > 1) {
            const TEntry& below = openElements_[openElements_.size() - 2];
            if (below.Tag == tgOptgroup && below.Node->Namespace == nsHtml) PopCurrent();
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
          InHeadMode(token);
          return;
        default:
          return;
      }
    case tkEndOfFile:
      InBodyMode(token);
      return;
  }
}

// 13.2.6.4.17 The "in select in table" insertion mode
void TMarroTreeBuilder::InSelectInTableMode(TMarroToken& token) {
  if (token.Kind == tkStartTag || token.Kind == tkEndTag) {
    const TMarroTagCode tag = LookupTag(token.Name);
    if (tag == tgCaption || tag == tgTable || tag == tgTbody || tag == tgTfoot || tag == tgThead ||
        tag == tgTr || tag == tgTd || tag == tgTh) {
      // Only end tags need their element open. A start tag such as tr always closes the select and
      // is then seen again by the table rules.
      if (token.Kind == tkEndTag && !HasInScope(tag, scTable)) return;
      PopUntil(tgSelect);
      ResetInsertionMode();
      reprocess_ = true;
      return;
    }
  }
  InSelectMode(token);
}

}  // namespace marro
