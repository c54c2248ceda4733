/*
 * Free functions through which input, focus and selection requests on a document are answered with
 * fixed results or by reading its fields. Calls that take a Changed list leave it untouched and
 * return false, so a caller has no boxes to repaint. SelectionEnd is the one that writes to the
 * document, clearing Selecting, while three queries read Selected, Focused and Pressed as they
 * stand.
 */
#include "marro/control/html_view_document.h"

#include "marro/dom/document.h"
#include "marro/dom/element.h"

// The document's event and selection operations are still being written;
// until they exist the view's input reaches nothing inside the page, and
// every call here reports that nothing changed.

namespace marro::htmlview {

bool OnMouseOver(TMarroDocument&, float, float, float, float, std::vector<TMarroPosition>&) {
  return false;
}

bool OnMouseLeave(TMarroDocument&, std::vector<TMarroPosition>&) {
  return false;
}

bool OnLButtonDown(TMarroDocument&, float, float, float, float, std::vector<TMarroPosition>&) {
  return false;
}

bool OnLButtonUp(TMarroDocument&, float, float, float, float, std::vector<TMarroPosition>&) {
  return false;
}

bool GetCaretPos(TMarroDocument&, float& X, float& Y, float& Height) {
  // The outputs are zeroed even though the result is false, so a caller that ignores the result
  // still reads defined values.
  X = Y = Height = 0;
  return false;
}

bool OnKeyDown(TMarroDocument&, uint16_t, uint32_t) {
  return false;
}

bool OnTextInput(TMarroDocument&, const std::string&) {
  return false;
}

bool FocusNext(TMarroDocument&, bool) {
  return false;
}

bool FocusPrev(TMarroDocument&, bool) {
  return false;
}

bool FocusedDblClick(TMarroDocument&) {
  return false;
}

bool FocusedMouseMove(TMarroDocument&, float, float) {
  return false;
}

bool OnMouseWheel(TMarroDocument&, float, float, int32_t) {
  return false;
}

void SelectionStart(TMarroDocument&, float, float) {}

bool SelectionExtend(TMarroDocument&, float, float) {
  return false;
}

bool SelectionExtendByWord(TMarroDocument&, float, float) {
  return false;
}

bool SelectWordAt(TMarroDocument&, float, float) {
  return false;
}

void SelectionEnd(TMarroDocument& Doc) {
  Doc.Selecting = false;
}

void SelectAll(TMarroDocument&) {}

void ClearSelection(TMarroDocument&) {}

bool HasSelection(const TMarroDocument& Doc) {
  // Counts elements, not characters: a selection collapsed to one point may still leave an element
  // in Selected.
  return !Doc.Selected.empty();
}

std::string GetSelectedText(TMarroDocument&) {
  return {};
}

bool FocusedIsFocusable(const TMarroDocument& Doc) {
  // Focused may be null; the test before the call makes that case false.
  return Doc.Focused && Doc.Focused->IsFocusable();
}

bool PressedIsReplaced(const TMarroDocument& Doc) {
  return Doc.Pressed && Doc.Pressed->IsReplaced();
}

}  // namespace marro::htmlview
