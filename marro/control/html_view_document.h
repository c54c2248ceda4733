// The document's input and selection operations as the view calls them:
// points in document CSS px, and a list the document reports changed boxes
// in. One place for the view to reach them through, internal to the view.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "marro/base/types.h"

namespace marro {

class TMarroDocument;

namespace htmlview {

bool OnMouseOver(TMarroDocument& Doc, float X, float Y, float ViewX, float ViewY,
                 std::vector<TMarroPosition>& Changed);
bool OnMouseLeave(TMarroDocument& Doc, std::vector<TMarroPosition>& Changed);
bool OnLButtonDown(TMarroDocument& Doc, float X, float Y, float ViewX, float ViewY,
                   std::vector<TMarroPosition>& Changed);
bool OnLButtonUp(TMarroDocument& Doc, float X, float Y, float ViewX, float ViewY,
                 std::vector<TMarroPosition>& Changed);
bool GetCaretPos(TMarroDocument& Doc, float& X, float& Y, float& Height);
bool OnKeyDown(TMarroDocument& Doc, uint16_t Key, uint32_t Shift);
bool OnTextInput(TMarroDocument& Doc, const std::string& Text);
bool FocusNext(TMarroDocument& Doc, bool Wrap);
bool FocusPrev(TMarroDocument& Doc, bool Wrap);
bool FocusedDblClick(TMarroDocument& Doc);
bool FocusedMouseMove(TMarroDocument& Doc, float X, float Y);
bool OnMouseWheel(TMarroDocument& Doc, float X, float Y, int32_t Delta);
void SelectionStart(TMarroDocument& Doc, float X, float Y);
bool SelectionExtend(TMarroDocument& Doc, float X, float Y);
bool SelectionExtendByWord(TMarroDocument& Doc, float X, float Y);
bool SelectWordAt(TMarroDocument& Doc, float X, float Y);
void SelectionEnd(TMarroDocument& Doc);
void SelectAll(TMarroDocument& Doc);
void ClearSelection(TMarroDocument& Doc);
bool HasSelection(const TMarroDocument& Doc);
std::string GetSelectedText(TMarroDocument& Doc);
// The focused element takes the mouse itself (a text field).
bool FocusedIsFocusable(const TMarroDocument& Doc);
// The last press fell on an image or another replaced element.
bool PressedIsReplaced(const TMarroDocument& Doc);

}  // namespace htmlview
}  // namespace marro
