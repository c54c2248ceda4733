/*
 * Implements the clickable form controls, with their state changes, sizes and painting. A click on
 * a check box or radio button updates Checked and its :checked pseudo-class, then climbs through
 * the base OnClick with a file-wide flag raised, which an enclosing label reads to avoid acting
 * twice. Painting goes through BeginControlDraw, which paints the ordinary box and yields the
 * canvas and content rectangle, and a control adds its own shapes only if that succeeds. Buttons
 * build their text in GetLabel for both measuring and drawing, so the two agree on wording.
 */
#include "marro/dom/el_input.h"

#include <array>

#include "base/ascii.h"
#include "marro/base/string_id.h"
#include "marro/canvas/canvas.h"
#include "marro/dom/container.h"
#include "marro/dom/document.h"
#include "marro/dom/native_container.h"
#include "marro/layout/render_input.h"

namespace marro {

namespace {

// True only while a check box or radio button passes its own click up, so
// that a label around it does not act on the same click again.
bool ControlClickActive = false;

// Holds the flag up for the rest of the OnClick that declares it. The destructor runs after the
// base OnClick has returned, so the flag covers the whole upward pass. Copying is deleted because
// a copy's destructor would lower the flag early.
class TControlClickScope {
 public:
  TControlClickScope() { ControlClickActive = true; }
  ~TControlClickScope() { ControlClickActive = false; }
  TControlClickScope(const TControlClickScope&) = delete;
  TControlClickScope& operator=(const TControlClickScope&) = delete;
};

TMarroWebColor Rgb(uint8_t R, uint8_t G, uint8_t B) {
  return TMarroWebColor::Create(R, G, B, 255);
}

TMarroBorderRadii UniformRadii(float R) {
  TMarroBorderRadii Radii;
  Radii.TopLeftX = Radii.TopLeftY = Radii.TopRightX = Radii.TopRightY = R;
  Radii.BottomRightX = Radii.BottomRightY = Radii.BottomLeftX = Radii.BottomLeftY = R;
  return Radii;
}

struct TToggleColors {
  TMarroWebColor Fill;
  TMarroWebColor Border;
};

// Checked and unchecked stay apart even when disabled: the disabled fill is 140 grey when checked
// and 160 grey when not.
TToggleColors ToggleColors(bool Checked, bool Disabled) {
  if (Checked)
    return Disabled ? TToggleColors{Rgb(140, 140, 140), Rgb(120, 120, 120)}
                    : TToggleColors{Rgb(0, 112, 201), Rgb(0, 97, 169)};
  return Disabled ? TToggleColors{Rgb(160, 160, 160), Rgb(140, 140, 140)}
                  : TToggleColors{Rgb(192, 192, 192), Rgb(160, 160, 160)};
}

// :checked follows the control's own state, which a restyle keeps; only
// the first reading comes from the attribute.
void ParseToggleAttributes(TMarroHtmlTag& Element, bool Checked) {
  Element.SetPseudoClass(msid_checked, Checked);
  if (Element.HasAttr("disabled")) Element.SetPseudoClass(msid_disabled, true);
}

std::unique_ptr<TMarroRenderItem> MakeControlBox(TMarroElement* Element,
                                                 TMarroRenderItem* ParentItem) {
  auto Item = std::make_unique<TMarroRenderInput>(Element);
  Item->Parent = ParentItem;
  return Item;
}

// Changes Text in place. Mode 0 asks for no change, and without a container the text stays as it
// is.
void ApplyTextTransform(const TMarroElement& Element, std::string& Text) {
  const uint8_t Mode = Element.GetCss()->TextTransform;
  if (Mode == 0) return;
  if (TMarroContainer* Container = Element.GetContainer()) Container->TransformText(Text, Mode);
}

// Trimmed of characters with codes below 33 at both ends.
std::string TrimControls(const std::string& Text) {
  // The bytes are compared unsigned, so the bytes of UTF-8 characters above 127 are not taken for
  // negative values and trimmed. For " OK\n" First stops at 1 and Last at 3, giving "OK"; in an
  // all-blank text First meets Last and the result is empty.
  size_t First = 0;
  size_t Last = Text.size();
  while (First < Last && static_cast<uint8_t>(Text[First]) < 33) ++First;
  while (Last > First && static_cast<uint8_t>(Text[Last - 1]) < 33) --Last;
  return Text.substr(First, Last - First);
}

bool IsForm(const TMarroElement* Element) {
  return Element->GetTagId() == msid_form;
}

// Walks the descendants of Root depth first. The form test is made on children and not on Root, so
// a form passed as Root is searched while forms nested below it are left alone.
void UncheckRadios(TMarroElement* Root, const TMarroElRadio* Except, const std::string& Name) {
  for (TMarroElement* Child : Root->GetChildren()) {
    if (auto* Radio = dynamic_cast<TMarroElRadio*>(Child);
        Radio && Radio != Except && Radio->GetAttr("name") == Name) {
      Radio->Checked = false;
      Radio->SetPseudoClass(msid_checked, false);
    }
    if (!IsForm(Child)) UncheckRadios(Child, Except, Name);
  }
}

// Tests a child before its descendants, which gives document order. Root itself is not tested, and
// null means nothing was found.
TMarroElement* FindToggleControl(const TMarroElement& Root) {
  for (TMarroElement* Child : Root.GetChildren()) {
    if (dynamic_cast<TMarroElCheckbox*>(Child) || dynamic_cast<TMarroElRadio*>(Child)) return Child;
    if (TMarroElement* Found = FindToggleControl(*Child)) return Found;
  }
  return nullptr;
}

// The declared style of the element itself names the property.
bool DeclaresOwn(const TMarroHtmlTag& Element, int32_t PropertyId) {
  // Tells a value some declaration set from one that is merely the computed default; the two can
  // look the same in the computed style.
  return Element.DeclaredStyle.GetProperty(PropertyId).Kind != pvkNone;
}

// text-align keyword indexes.
constexpr uint8_t kAlignLeft = 0;
constexpr uint8_t kAlignRight = 1;
constexpr uint8_t kAlignJustify = 3;
constexpr uint8_t kAlignWebkitLeft = 5;
constexpr uint8_t kAlignWebkitRight = 6;

}  // namespace

TMarroCanvas* GetNativeCanvas(const TMarroElement& Element) {
  auto* Container = dynamic_cast<TMarroNativeContainer*>(Element.GetContainer());
  return Container ? Container->Canvas : nullptr;
}

bool BeginControlDraw(TMarroHtmlTag& Element, TMarroPaintHandle Handle, float X, float Y,
                      const TMarroPosition* Clip, TMarroRenderItem* Item, TMarroCanvas*& Canvas,
                      TMarroPosition& Box) {
  // The qualified name bypasses virtual dispatch. A plain Draw call would land in the control's
  // own override, which calls this function again without end.
  Element.TMarroHtmlTag::Draw(Handle, X, Y, Clip, Item);
  Canvas = GetNativeCanvas(Element);
  if (!Canvas || !Item) return false;
  // The item's position is relative to the draw origin, so X and Y are added to get canvas
  // coordinates.
  Box = Item->Pos;
  Box.X += X;
  Box.Y += Y;
  // Written as negated comparisons so that a NaN size is rejected along with zero and negative
  // ones.
  if (!(Box.Width > 0) || !(Box.Height > 0)) return false;
  return !Clip || Clip->Intersects(Box);
}

// --- check box ---

bool TMarroElCheckbox::OnClick() {
  Toggle();
  // Placed after Toggle and before the upward pass. A disabled box skips the toggle but still
  // passes its click on, unlike a disabled button.
  TControlClickScope Scope;
  return TMarroHtmlTag::OnClick();
}

void TMarroElCheckbox::ReadInitialState() {
  Checked = HasAttr("checked");
}

void TMarroElCheckbox::ParseAttributes() {
  ParseToggleAttributes(*this, Checked);
  TMarroHtmlTag::ParseAttributes();
}

TMarroSizeF TMarroElCheckbox::GetContentSize(float) {
  return {16, 16};
}

void TMarroElCheckbox::Draw(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition* Clip,
                            TMarroRenderItem* Item) {
  TMarroCanvas* Canvas = nullptr;
  TMarroPosition B;
  if (!BeginControlDraw(*this, Handle, X, Y, Clip, Item, Canvas, B)) return;
  const TToggleColors Colors = ToggleColors(Checked, IsDisabled());
  // The shapes are laid out on a grid 24 units wide. At the usual width of 16, U is about 0.67, so
  // the outer square starts 1.67 in and is 12.67 wide.
  const float U = B.Width / 24;
  const TMarroBorderRadii Radii = UniformRadii(4 * U);
  // The border is a larger filled square under the fill, not a stroke, so it must be painted
  // first. The fill is inset one more unit, leaving a rim U wide.
  Canvas->FillRoundRect(B.X + 2.5f * U, B.Y + 2.5f * U, B.Width - 5 * U, B.Height - 5 * U, Radii,
                        Colors.Border);
  Canvas->FillRoundRect(B.X + 3.5f * U, B.Y + 3.5f * U, B.Width - 7 * U, B.Height - 7 * U, Radii,
                        Colors.Fill);
  if (Checked) {
    // Three points as x, y pairs: at width 16 they lie at about (4.7, 8), (6.7, 10) and (11.3,
    // 5.3) from the corner of the box.
    const std::array<float, 6> Tick = {B.X + 7 * U,  B.Y + 12 * U, B.X + 10 * U,
                                       B.Y + 15 * U, B.X + 17 * U, B.Y + 8 * U};
    Canvas->DrawPolyline(Tick, Rgb(255, 255, 255), 2 * U);
  }
}

std::unique_ptr<TMarroRenderItem> TMarroElCheckbox::CreateRenderItem(TMarroRenderItem* ParentItem) {
  return MakeControlBox(this, ParentItem);
}

void TMarroElCheckbox::DumpGetName(std::string& Name) const {
  Name = Checked ? "input type=\"checkbox\" checked" : "input type=\"checkbox\"";
}

void TMarroElCheckbox::Toggle() {
  if (IsDisabled()) return;
  Checked = !Checked;
  SetPseudoClass(msid_checked, Checked);
}

// --- radio button ---

bool TMarroElRadio::OnClick() {
  Select();
  TControlClickScope Scope;
  return TMarroHtmlTag::OnClick();
}

void TMarroElRadio::ReadInitialState() {
  Checked = HasAttr("checked");
}

void TMarroElRadio::ParseAttributes() {
  ParseToggleAttributes(*this, Checked);
  TMarroHtmlTag::ParseAttributes();
}

TMarroSizeF TMarroElRadio::GetContentSize(float) {
  return {16, 16};
}

void TMarroElRadio::Draw(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition* Clip,
                         TMarroRenderItem* Item) {
  TMarroCanvas* Canvas = nullptr;
  TMarroPosition B;
  if (!BeginControlDraw(*this, Handle, X, Y, Clip, Item, Canvas, B)) return;
  const TToggleColors Colors = ToggleColors(Checked, IsDisabled());
  const float U = B.Width / 24;
  const float CX = B.X + B.Width / 2;
  const float CY = B.Y + B.Height / 2;
  // FillEllipse takes a corner and a size, so the centre is moved back by R. The discs are stacked
  // largest first: at width 16 the radii are about 6.3, 5.7 and, for the dot, 2.7.
  const auto Disc = [&](float R, const TMarroWebColor& Color) {
    Canvas->FillEllipse(CX - R, CY - R, 2 * R, 2 * R, Color);
  };
  Disc(9.5f * U, Colors.Border);
  Disc(8.5f * U, Colors.Fill);
  if (Checked) Disc(4 * U, Rgb(255, 255, 255));
}

std::unique_ptr<TMarroRenderItem> TMarroElRadio::CreateRenderItem(TMarroRenderItem* ParentItem) {
  return MakeControlBox(this, ParentItem);
}

void TMarroElRadio::DumpGetName(std::string& Name) const {
  Name = Checked ? "input type=\"radio\" checked" : "input type=\"radio\"";
}

void TMarroElRadio::Select() {
  if (IsDisabled() || Checked) return;
  // The group walk skips this button, so its own state is set separately afterwards.
  UncheckGroup();
  Checked = true;
  SetPseudoClass(msid_checked, true);
}

void TMarroElRadio::UncheckGroup() {
  const std::string Name = GetAttr("name");
  // A radio button without a name belongs to no group, so selecting it leaves all others as they
  // are.
  if (Name.empty()) return;
  // Climbs to the nearest enclosing form, or to the topmost element if there is none. In the
  // second case UncheckRadios passes over every form it meets, so buttons inside forms keep their
  // state.
  TMarroElement* Root = this;
  while (Root->GetParent() && !IsForm(Root)) Root = Root->GetParent();
  UncheckRadios(Root, this, Name);
}

// --- label ---

bool TMarroElLabel::OnClick() {
  // With the flag up, the click came from a control that has already changed; acting again would
  // turn a check box straight back.
  if (!ControlClickActive) {
    TMarroElement* Target = nullptr;
    const std::string For = GetAttr("for");
    if (!For.empty() && Document) Target = Document->FindElementById(For);
    // Also reached when the for attribute names an id that is not found. An id that finds some
    // other kind of element does not fall back: both casts fail and nothing is toggled.
    if (!Target) Target = FindControl();
    if (auto* Checkbox = dynamic_cast<TMarroElCheckbox*>(Target)) {
      // Changes the state directly instead of calling the control's OnClick, so only the label's
      // own click travels upward.
      Checkbox->Toggle();
    } else if (auto* Radio = dynamic_cast<TMarroElRadio*>(Target)) {
      Radio->Select();
    }
  }
  return TMarroHtmlTag::OnClick();
}

TMarroElement* TMarroElLabel::FindControl() const {
  return FindToggleControl(*this);
}

// --- buttons ---

bool TMarroElButton::OnClick() {
  if (IsDisabled()) return true;
  return TMarroHtmlTag::OnClick();
}

void TMarroElButton::ParseAttributes() {
  if (HasAttr("disabled")) SetPseudoClass(msid_disabled, true);
  TMarroHtmlTag::ParseAttributes();
}

// AppendText is virtual, which is how input buttons supply their own wording. Trimming comes
// before the empty test, so a label of blanks also gets the fallback, and the fallback is
// transformed like any other text.
std::string TMarroElButton::GetLabel(std::string_view Fallback) const {
  std::string Text;
  AppendText(Text);
  Text = TrimControls(Text);
  if (Text.empty()) Text = Fallback;
  ApplyTextTransform(*this, Text);
  return Text;
}

TMarroSizeF TMarroElButton::GetContentSize(float) {
  // Measured with the fallback even where Draw shows no text, so a styled button with an empty
  // label keeps the width of "Button".
  const std::string Label = GetLabel("Button");
  const TMarroCssProperties& Css = *GetCss();
  float Width;
  if (TMarroCanvas* Canvas = GetNativeCanvas(*this)) {
    Width = Canvas->TextWidth(Label, Css.Font);
  } else {
    // Without a native canvas the width is estimated at 0.6 of the font size per byte: "Button" at
    // size 16 gives 6 * 0.6 * 16 = 57.6.
    Width = static_cast<float>(Label.size()) * 0.6f * Css.FontMetrics().FontSize;
  }
  return {Width, Css.GetLineHeight()};
}

void TMarroElButton::Draw(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition* Clip,
                          TMarroRenderItem* Item) {
  TMarroCanvas* Canvas = nullptr;
  TMarroPosition Content;
  if (!BeginControlDraw(*this, Handle, X, Y, Clip, Item, Canvas, Content)) return;
  const TMarroCssProperties& Css = *GetCss();
  // P is the padding box, grown outward from the content box: a content width of 50 with 8 of
  // padding on each side gives 66.
  TMarroPosition P = Content;
  P.X -= Item->Padding.Left;
  P.Y -= Item->Padding.Top;
  P.Width += Item->Padding.Left + Item->Padding.Right;
  P.Height += Item->Padding.Top + Item->Padding.Bottom;

  const bool Disabled = IsDisabled();
  const TMarroCssBorder& LeftBorder = Css.Borders().Left;
  // A declared left border style counts even when it is none, so an author who removes the border
  // does not get the default frame back. The background test below treats a declared transparent
  // colour the same way.
  const bool AuthorBorder = (LeftBorder.Style != mbsNone && LeftBorder.Style != mbsHidden) ||
                            DeclaresOwn(*this, msid_border_left_style);
  const TMarroWebColor Background =
      Css.Background ? Css.Background->Color : TMarroWebColor::Transparent();
  const bool AuthorBackground = Background.Alpha > 0 || DeclaresOwn(*this, msid_background_color);
  const bool Plain = !AuthorBorder && !AuthorBackground;

  TMarroWebColor Face = Rgb(239, 239, 239);
  TMarroWebColor Frame = Rgb(185, 185, 185);
  TMarroWebColor TextColor = Css.Color;
  // Disabled wins over active, and active over hover, since a pressed button is normally hovered
  // too.
  if (Disabled) {
    if (AuthorBackground) Face = Background;
    Frame = AuthorBorder ? LeftBorder.Color : Rgb(206, 206, 206);
    TextColor = Rgb(169, 169, 169);
  } else if (HasPseudoClass(msid_active)) {
    Face = Rgb(200, 200, 200);
    Frame = Rgb(150, 150, 150);
  } else if (HasPseudoClass(msid_hover)) {
    Face = Rgb(228, 228, 228);
    Frame = Rgb(170, 170, 170);
  }

  // The computed radius starts as 0 rather than a keyword here, so "still the
  // default" is "declared by no rule".
  TMarroBorderRadii Radii = UniformRadii(2);
  if (DeclaresOwn(*this, msid_border_top_left_radius_x))
    Css.Borders().Radii.Resolve(P.Width, P.Height, Radii);
  float Frame1 = 1;
  if (AuthorBorder && Document) {
    // The frame is never thinner than 1: a declared width of 0.5 gives 1, and 3 gives 3.
    const float Declared = Document->ToPixels(LeftBorder.Width, Css.FontMetrics(), 0);
    Frame1 = Declared > 1 ? Declared : 1;
  }
  // An enabled button with an author border or background keeps the box already painted by
  // BeginControlDraw, so the hover and active colours show only on plain buttons. A disabled one
  // is painted over in either case.
  if (Disabled || Plain) {
    Canvas->FillRoundRect(P.X, P.Y, P.Width, P.Height, Radii, Frame);
    Canvas->FillRoundRect(P.X + Frame1, P.Y + Frame1, P.Width - 2 * Frame1, P.Height - 2 * Frame1,
                          Radii, Face);
  }

  const std::string Label = GetLabel(Plain ? "Button" : "");
  if (Label.empty()) return;
  const float TextW = Canvas->TextWidth(Label, Css.Font);
  float TextX = P.X + (P.Width - TextW) / 2;
  // Text is centred in the padding box unless text-align was declared. Left and right then align
  // to the content box, so the padding is kept clear; other keywords stay centred.
  if (DeclaresOwn(*this, msid_text_align)) {
    switch (Css.TextAlign) {
      case kAlignLeft:
      case kAlignJustify:
      case kAlignWebkitLeft:
        TextX = Content.X;
        break;
      case kAlignRight:
      case kAlignWebkitRight:
        TextX = Content.X + Content.Width - TextW;
        break;
      default:
        break;
    }
  }
  if (Document) TextX += Document->ToPixels(Css.TextIndent(), Css.FontMetrics(), P.Width);
  // Centres one line of text: a box 30 high and a font 18 high put the text 6 below the top. A
  // font taller than the box starts above it.
  const float TextY = P.Y + (P.Height - Css.FontMetrics().Height) / 2;
  Canvas->DrawText(Label, Css.Font, TextColor, TextX, TextY, P.Width, P.Height);
}

std::unique_ptr<TMarroRenderItem> TMarroElButton::CreateRenderItem(TMarroRenderItem* ParentItem) {
  return MakeControlBox(this, ParentItem);
}

void TMarroElButton::DumpGetName(std::string& Name) const {
  Name = "button";
}

void TMarroElInputButton::AppendText(std::string& Text) const {
  // Tests presence, not emptiness, so value="" gives an empty label instead of "Submit". A missing
  // or unknown type ends up as "Submit".
  if (HasAttr("value")) {
    Text += GetAttr("value");
    return;
  }
  const std::string Type = GetAttr("type");
  if (base::SameTextAscii(Type, "reset")) {
    Text += "Reset";
  } else if (!base::SameTextAscii(Type, "button")) {
    Text += "Submit";
  }
}

}  // namespace marro
