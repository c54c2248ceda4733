// The clickable form controls: check boxes, radio buttons, labels, buttons
// and input buttons. Each control keeps its state in the element, is laid
// out as one form-control box of its intrinsic size and draws itself on the
// native container's canvas. A click changes the state first and then
// travels the ordinary click path (the host, then the ancestors), which is
// how a host learns of it; forms are never submitted or reset.
#pragma once

#include <memory>
#include <string>

#include "marro/dom/html_tag.h"

namespace marro {

class TMarroCanvas;

// The canvas of the element's host when that host is the native container;
// none otherwise (controls then draw nothing).
TMarroCanvas* GetNativeCanvas(const TMarroElement& Element);

// Draw of every form control starts here: the box (background, borders),
// then the control's content rectangle at the draw origin. False when the
// control has nothing to paint on: no canvas, an empty rectangle, or a Clip
// that misses it.
bool BeginControlDraw(TMarroHtmlTag& Element, TMarroPaintHandle Handle, float X, float Y,
                      const TMarroPosition* Clip, TMarroRenderItem* Item, TMarroCanvas*& Canvas,
                      TMarroPosition& Box);

class TMarroElCheckbox : public TMarroHtmlTag {
 public:
  using TMarroHtmlTag::TMarroHtmlTag;

  bool IsReplaced() const override { return true; }
  // Toggles, then passes the click on.
  bool OnClick() override;
  // checked, once: a restyle keeps what the user changed.
  void ReadInitialState() override;
  // :checked from Checked, and disabled.
  void ParseAttributes() override;
  // 16 x 16 whatever the font.
  TMarroSizeF GetContentSize(float AvailableWidth) override;
  void Draw(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition* Clip,
            TMarroRenderItem* Item) override;
  std::unique_ptr<TMarroRenderItem> CreateRenderItem(TMarroRenderItem* ParentItem) override;
  void DumpGetName(std::string& Name) const override;

  // Nothing when disabled; :checked follows Checked.
  void Toggle();

  bool Checked = false;
};

class TMarroElRadio : public TMarroHtmlTag {
 public:
  using TMarroHtmlTag::TMarroHtmlTag;

  bool IsReplaced() const override { return true; }
  // Selects (never unchecks), then passes the click on.
  bool OnClick() override;
  void ReadInitialState() override;
  void ParseAttributes() override;
  TMarroSizeF GetContentSize(float AvailableWidth) override;
  void Draw(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition* Clip,
            TMarroRenderItem* Item) override;
  std::unique_ptr<TMarroRenderItem> CreateRenderItem(TMarroRenderItem* ParentItem) override;
  void DumpGetName(std::string& Name) const override;

  // Nothing when disabled or already checked; else unchecks the group and
  // checks this one.
  void Select();
  // Unchecks every other radio button of the same name (case-sensitive) in
  // the nearest form, or outside every form when there is none; nested
  // forms are separate groups.
  void UncheckGroup();

  bool Checked = false;
};

class TMarroElLabel : public TMarroHtmlTag {
 public:
  using TMarroHtmlTag::TMarroHtmlTag;

  // Activates the labelled control (unless the click came up from a control
  // inside the label), then passes the click on.
  bool OnClick() override;
  // The first check box or radio button among the descendants, depth first.
  TMarroElement* FindControl() const;
};

class TMarroElButton : public TMarroHtmlTag {
 public:
  using TMarroHtmlTag::TMarroHtmlTag;

  bool IsReplaced() const override { return true; }
  // Swallowed when disabled: neither the host nor an ancestor hears of it.
  bool OnClick() override;
  void ParseAttributes() override;
  // The label text's width in the computed font by the line height.
  TMarroSizeF GetContentSize(float AvailableWidth) override;
  void Draw(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition* Clip,
            TMarroRenderItem* Item) override;
  std::unique_ptr<TMarroRenderItem> CreateRenderItem(TMarroRenderItem* ParentItem) override;
  void DumpGetName(std::string& Name) const override;

  // AppendText trimmed of control characters and blanks at both ends, with
  // text-transform applied; Fallback stands in for an empty label.
  std::string GetLabel(std::string_view Fallback) const;
};

// input of type submit, button or reset.
class TMarroElInputButton : public TMarroElButton {
 public:
  using TMarroElButton::TMarroElButton;

  // value when present (empty included), else "Reset", nothing for type
  // button, or "Submit".
  void AppendText(std::string& Text) const override;
};

}  // namespace marro
