// The input half of the document: hover and press tracking with the :hover,
// :active and :focus pseudo-classes, keyboard focus and Tab order, delivery
// of keys, text and drags to the focused element, and wheel scrolling of
// overflowing boxes.
//
// Every entry point runs as one event dispatch: a restyle that an element
// asks for meanwhile (a summary toggling its details) waits until the
// dispatch returns, because a restyle frees generated elements that the
// code on the stack may still be using.
#include <string>

#include "marro/base/string_id.h"
#include "marro/dom/document.h"
#include "marro/dom/element.h"
#include "marro/layout/render_item.h"
#include "marro/layout/scroll_view.h"

namespace marro {
namespace {

// One wheel notch.
constexpr float kWheelNotch = 120;
constexpr float kWheelStepPx = 40;

class TDispatchScope {
 public:
  explicit TDispatchScope(TMarroDocument& ADocument) : Document_(ADocument) {
    Document_.BeginEventDispatch();
  }
  ~TDispatchScope() { Document_.EndEventDispatch(); }
  TDispatchScope(const TDispatchScope&) = delete;
  TDispatchScope& operator=(const TDispatchScope&) = delete;

 private:
  TMarroDocument& Document_;
};

// Element is Other or one of its ancestors.
bool IsSelfOrAncestorOf(const TMarroElement* Element, const TMarroElement* Other) {
  return Other && (Element == Other || Other->IsAncestor(Element));
}

bool IsInHiddenSubtree(const TMarroElement* El) {
  for (const TMarroElement* E = El; E; E = E->GetParent()) {
    if (E->GetCss()->Display == mdNone) return true;
  }
  return false;
}

bool CanFocus(const TMarroElement* El) {
  return El->IsFocusable() && !IsInHiddenSubtree(El);
}

}  // namespace

bool TMarroDocument::OnMouseOver(float X, float Y, float ViewX, float ViewY,
                                 std::vector<TMarroPosition>&) {
  if (!Root || !RootRenderItem) return false;
  TDispatchScope Scope(*this);
  TMarroElement* El = RootRenderItem->GetElementByPoint(X, Y, ViewX, ViewY, {});
  bool Result = false;
  if (El != Hovered) {
    TMarroElement* Old = Hovered;
    if (Old) {
      // Only the part of the old chain that the new one does not share
      // loses its state.
      for (TMarroElement* E = Old; E; E = E->GetParent()) {
        if (IsSelfOrAncestorOf(E, El)) continue;
        if (E->SetPseudoClass(msid_hover, false)) Result = true;
        if (E->SetPseudoClass(msid_active, false)) Result = true;
      }
      if (Container) Container->OnElementHover(Old, false);
    }
    if (El) {
      for (TMarroElement* E = El; E; E = E->GetParent()) {
        if (IsSelfOrAncestorOf(E, Old)) continue;
        if (E->SetPseudoClass(msid_hover, true)) Result = true;
      }
      if (Container) Container->OnElementHover(El, true);
    }
    Hovered = El;
  }
  if (Container) {
    std::string Cursor = "auto";
    if (El) El->GetCursor(Cursor, X, Y);
    Container->SetCursor(Cursor);
  }
  if (Result && Root) Root->RefreshChangedStyles();
  return Result;
}

bool TMarroDocument::OnMouseLeave(std::vector<TMarroPosition>&) {
  TDispatchScope Scope(*this);
  bool Result = false;
  if (TMarroElement* Old = Hovered) {
    if (Old->OnMouseLeave()) Result = true;
    // The element may have been forgotten by its own handler.
    if (Container && Hovered == Old) Container->OnElementHover(Old, false);
    Hovered = nullptr;
  }
  if (Pressed) {
    if (Pressed->OnLButtonUp(false)) Result = true;
    Pressed = nullptr;
  }
  if (Container) Container->SetCursor("auto");
  if (Result && Root) Root->RefreshChangedStyles();
  return Result;
}

bool TMarroDocument::OnLButtonDown(float X, float Y, float ViewX, float ViewY,
                                   std::vector<TMarroPosition>&) {
  if (!Root || !RootRenderItem) return false;
  TDispatchScope Scope(*this);
  TMarroElement* El = RootRenderItem->GetElementByPoint(X, Y, ViewX, ViewY, {});
  PressX = X;
  PressY = Y;
  // A press never gives focus here: focusable controls take it themselves.
  if (!El || !El->IsFocusable()) SetFocus(nullptr);
  const bool Result = El && El->OnLButtonDown();
  Pressed = El;
  if (Result && Root) Root->RefreshChangedStyles();
  return Result;
}

bool TMarroDocument::OnLButtonUp(float X, float Y, float ViewX, float ViewY,
                                 std::vector<TMarroPosition>&) {
  if (!Root || !RootRenderItem) return false;
  TDispatchScope Scope(*this);
  TMarroElement* El = RootRenderItem->GetElementByPoint(X, Y, ViewX, ViewY, {});
  const bool IsClick =
      El && Pressed && (El == Pressed || Pressed->IsAncestor(El) || El->IsAncestor(Pressed));
  bool Result = false;
  if (El && El->OnLButtonUp(IsClick)) Result = true;
  // Pressed is read again: the click may have made the document forget it.
  if (Pressed && Pressed != El && Pressed->OnLButtonUp(false)) Result = true;
  Pressed = nullptr;
  if (Result && Root) Root->RefreshChangedStyles();
  return Result;
}

void TMarroDocument::SetFocus(TMarroElement* El) {
  if (El == Focused) return;
  TDispatchScope Scope(*this);
  if (TMarroElement* Old = Focused) {
    Old->SetPseudoClass(msid_focus, false);
    Old->OnBlur();
  }
  Focused = El;
  if (El) {
    El->SetPseudoClass(msid_focus, true);
    El->OnFocus();
  }
  if (Root) Root->RefreshChangedStyles();
}

bool TMarroDocument::GetCaretPos(float& X, float& Y, float& Height) const {
  // Only text fields have a caret, and this library has none yet.
  X = Y = Height = 0;
  return false;
}

bool TMarroDocument::OnKeyDown(uint16_t Key, uint32_t Shift) {
  if (!Focused) return false;
  TDispatchScope Scope(*this);
  return Focused->OnKeyDown(Key, Shift);
}

bool TMarroDocument::OnTextInput(std::string_view Text) {
  if (!Focused) return false;
  TDispatchScope Scope(*this);
  return Focused->OnTextInput(Text);
}

bool TMarroDocument::FocusedDblClick() {
  if (!Focused) return false;
  TDispatchScope Scope(*this);
  return Focused->OnDblClick();
}

bool TMarroDocument::FocusedMouseMove(float X, float Y) {
  if (!Focused) return false;
  TDispatchScope Scope(*this);
  return Focused->OnMouseMove(X, Y);
}

bool TMarroDocument::FocusNext(bool Wrap) {
  if (Elements.empty()) return false;
  const ptrdiff_t Current = Focused ? IndexOfElement(Focused) : -1;
  const auto Try = [&](ptrdiff_t I) {
    TMarroElement* E = Elements[I].get();
    if (!CanFocus(E)) return false;
    SetFocus(E);
    return true;
  };
  const ptrdiff_t Count = static_cast<ptrdiff_t>(Elements.size());
  for (ptrdiff_t I = Current + 1; I < Count; ++I) {
    if (Try(I)) return true;
  }
  if (Wrap && Current >= 0) {
    for (ptrdiff_t I = 0; I <= Current; ++I) {
      if (Try(I)) return true;
    }
  }
  return false;
}

bool TMarroDocument::FocusPrev(bool Wrap) {
  if (Elements.empty()) return false;
  const ptrdiff_t Count = static_cast<ptrdiff_t>(Elements.size());
  const ptrdiff_t Current = Focused ? IndexOfElement(Focused) : -1;
  const auto Try = [&](ptrdiff_t I) {
    TMarroElement* E = Elements[I].get();
    if (!CanFocus(E)) return false;
    SetFocus(E);
    return true;
  };
  for (ptrdiff_t I = (Current >= 0 ? Current : Count) - 1; I >= 0; --I) {
    if (Try(I)) return true;
  }
  if (Wrap && Current >= 0) {
    for (ptrdiff_t I = Count - 1; I > Current; --I) {
      if (Try(I)) return true;
    }
  }
  return false;
}

bool TMarroDocument::OnMouseWheel(float X, float Y, int32_t Delta) {
  if (!Root || !RootRenderItem) return false;
  TDispatchScope Scope(*this);
  TMarroElement* El = RootRenderItem->GetElementByPoint(X, Y, X, Y, {});
  if (!El) return false;
  if (El->OnMouseWheel(Delta)) return true;
  // A notch away from the user scrolls up.
  const float D = static_cast<float>(Delta) / kWheelNotch * -kWheelStepPx;
  for (TMarroRenderItem* Item = El->GetRenderItem(); Item; Item = Item->Parent) {
    TMarroScrollView* View = Item->ScrollView.get();
    if (!View) continue;
    if (View->CanScrollY(D)) {
      View->ScrollByY(D);
      return true;
    }
    // A box that only scrolls sideways takes the wheel sideways.
    if (!View->CanScrollY(-D) && View->CanScrollX(D)) {
      View->ScrollByX(D);
      return true;
    }
  }
  return false;
}

}  // namespace marro
