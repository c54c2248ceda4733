// The compute pass: the record filled property by property, with
// blockification and the flex and grid steps.
#include <cmath>
#include <string>

#include "marro/base/string_id.h"
#include "marro/css/css_properties.h"
#include "marro/css/css_properties_internal.h"

namespace marro {
namespace {

// Fills one element's CSS record from its declared style, its parent's record and built-in
// defaults. Compute drives the pass in a fixed order: color and enums, display fix-ups, the font,
// then the lengths that need font metrics, and finally background, flex, grid and the settling of
// the value groups. ComputeFlex and ComputeGrid each handle an element in two roles, as a
// container by its own Display and as an item by its parent's Display. The parent's record is read
// throughout, so it has to be computed before its children's. During Compute, LengthContext points
// at a context on the stack that the steps share.
bool IsFlexDisplay(uint8_t Display) {
  return Display == mdFlex || Display == mdInlineFlex;
}

// Accepts the inline form as well, so the answer is the same before and after an item's display is
// made block-level.
bool IsGridDisplay(uint8_t Display) {
  return Display == mdGrid || Display == mdInlineGrid;
}

// inline-table becomes table; inline, inline-block and the table parts
// become block; ListItem too when AlsoListItem.
uint8_t BlockifiedDisplay(uint8_t Display, bool AlsoListItem) {
  // Tested apart from the other inline kinds, because an inline-table has to stay a table inside
  // and so maps to mdTable, not mdBlock.
  if (Display == mdInlineTable) return mdTable;
  // The table parts are matched as a range, which relies on the enum keeping mdTableCaption
  // through mdTableRowGroup contiguous. An enumerator added between them would become block here
  // too.
  if (Display == mdInline || Display == mdInlineBlock ||
      (Display >= mdTableCaption && Display <= mdTableRowGroup) ||
      (AlsoListItem && Display == mdListItem))
    return mdBlock;
  // Values that are already block-level, and mdNone, pass through unchanged, so applying the
  // function a second time gives the same result.
  return Display;
}

// How a flex or grid item's inline-level display becomes block-level.
uint8_t BlockifiedItemDisplay(uint8_t Display, bool GridItem) {
  // Unlike BlockifiedDisplay, this leaves table parts and list items as they are: a table cell
  // that is a flex item keeps its display, while an absolutely positioned one becomes block.
  switch (Display) {
    case mdInline:
    case mdInlineBlock:
      return mdBlock;
    case mdInlineTable:
      return mdTable;
    case mdInlineFlex:
      return mdFlex;
    case mdInlineGrid:
      // Only a grid parent turns inline-grid into grid; for a flex parent the value is returned as
      // it came. The cast gives both arms of the conditional the type uint8_t.
      return GridItem ? static_cast<uint8_t>(mdGrid) : Display;
    default:
      return Display;
  }
}

}  // namespace

// Works as one straight run without early returns, which matters because LengthContext is set near
// the top and must be cleared at the end. Steps that look independent often are not: border colors
// need Color, border widths need border styles, and lengths need the font. Keep a new property
// below whatever it reads.
void TMarroCssProperties::Compute(const TMarroStyledElement& Element,
                                  TMarroStyleDocument* Document) {
  TMarroLengthContext Context;
  InitLengthContext(Element, Context);
  // Publishes the local context to the member functions called from here. The pointer is valid
  // only while this call runs, so it is cleared before returning.
  LengthContext = &Context;
  const TMarroStyledElement* Parent = Element.GetCssParent();
  // Null for the root, or when the parent has no record yet.
  const TMarroCssProperties* ParentCss = Parent ? Parent->GetCss() : nullptr;
  // Fetches FontMetrics() at each call instead of capturing a copy, so it picks up this element's
  // metrics, but only when used after ComputeFont.
  const auto Normalize = [&](TMarroCssLength& L) { NormalizeLength(L, FontMetrics(), Context); };

  // Comes first because the border and outline colors below take this value as their default. The
  // bool argument is true for properties such as color, visibility and text-align, which CSS
  // inherits; the last argument names the parent's field to take the value from.
  Color = Element.GetColorProperty(msid_color, true, TMarroWebColor::Black(), MARRO_FIELD(Color));

  Position = static_cast<uint8_t>(
      Element.GetEnumProperty(msid_position, false, mpStatic, MARRO_FIELD(Position)));
  Display = static_cast<uint8_t>(
      Element.GetEnumProperty(msid_display, false, mdInline, MARRO_FIELD(Display)));
  Visibility = static_cast<uint8_t>(
      Element.GetEnumProperty(msid_visibility, true, 0, MARRO_FIELD(Visibility)));
  UserSelect = static_cast<uint8_t>(
      Element.GetEnumProperty(msid_user_select, true, 0, MARRO_FIELD(UserSelect)));
  Float = static_cast<uint8_t>(Element.GetEnumProperty(msid_float, false, 0, MARRO_FIELD(Float)));
  Clear = static_cast<uint8_t>(Element.GetEnumProperty(msid_clear, false, 0, MARRO_FIELD(Clear)));
  Appearance = static_cast<uint8_t>(
      Element.GetEnumProperty(msid_appearance, false, 0, MARRO_FIELD(Appearance)));
  BoxSizing = static_cast<uint8_t>(
      Element.GetEnumProperty(msid_box_sizing, false, 0, MARRO_FIELD(BoxSizing)));
  Overflow =
      static_cast<uint8_t>(Element.GetEnumProperty(msid_overflow, false, 0, MARRO_FIELD(Overflow)));
  // Defaults to the Overflow just read, so an element that declares only overflow gets the same
  // value for OverflowX. The two reads must stay in this order.
  OverflowX = static_cast<uint8_t>(
      Element.GetEnumProperty(msid_overflow_x, false, Overflow, MARRO_FIELD(OverflowX)));
  TextAlign = static_cast<uint8_t>(
      Element.GetEnumProperty(msid_text_align, true, 0, MARRO_FIELD(TextAlign)));
  VerticalAlign = static_cast<uint8_t>(
      Element.GetEnumProperty(msid_vertical_align, false, 0, MARRO_FIELD(VerticalAlign)));
  TextTransform = static_cast<uint8_t>(
      Element.GetEnumProperty(msid_text_transform, true, 0, MARRO_FIELD(TextTransform)));
  WhiteSpace = static_cast<uint8_t>(
      Element.GetEnumProperty(msid_white_space, true, 0, MARRO_FIELD(WhiteSpace)));
  OverflowWrap = static_cast<uint8_t>(
      Element.GetEnumProperty(msid_overflow_wrap, true, 0, MARRO_FIELD(OverflowWrap)));
  CaptionSide = static_cast<uint8_t>(
      Element.GetEnumProperty(msid_caption_side, true, 0, MARRO_FIELD(CaptionSide)));

  // Blockification: out-of-flow and floated boxes, and the root, are
  // block-level; an inline replaced element is an atomic inline.
  if (Display == mdNone) {
    // Display stays mdNone; only the float is dropped, so a box that is not generated does not
    // count as floated.
    Float = 0;
  } else if (Position == mpAbsolute || Position == mpFixed) {
    // Absolute and fixed positioning win over float, which is why this branch is tested before the
    // float one. An inline element with position absolute and a left float ends with Float 0 and
    // Display mdBlock.
    Float = 0;
    // With false a list item stays a list item: it is block-level already and would lose its
    // marker as a plain block.
    Display = BlockifiedDisplay(Display, false);
  } else if (Float != 0) {
    Display = BlockifiedDisplay(Display, false);
  } else if (!Parent) {
    // Reached for a root that is neither absolute, fixed nor floated. Here true also turns a list
    // item into a plain block.
    Display = BlockifiedDisplay(Display, true);
  } else if (Display == mdInline && Element.IsReplaced()) {
    // Applies only to an in-flow, unfloated element with a parent. A floated replaced element took
    // an earlier branch and became block instead.
    Display = mdInlineBlock;
  }

  // Has to run before any length is normalized, since font-relative units are measured against
  // this element's own font and not the parent's.
  ComputeFont(Element, Document);

  // Sits between the font step and the first length read. The calc context needs this element's
  // font size, x-height and ch width, and the reads below should find the deferred values already
  // resolved. An element without a declared style skips this.
  if (TMarroStyle* Style = Element.GetDeclaredStyle()) {
    TMarroCalcContext Calc;
    Calc.FontSize = FontMetrics().FontSize;
    Calc.RootFontSize = Context.RootFontSize;
    Calc.XHeight = FontMetrics().XHeight;
    Calc.ChWidth = FontMetrics().ChWidth;
    Calc.ViewportWidth = Context.Media.Width;
    Calc.ViewportHeight = Context.Media.Height;
    Style->ResolveDeferred(Calc);
  }

  TMarroCssBoxValues& B = MutableBox();
  // An undeclared size falls back to a keyword, not to a zero length, so a missing width stays
  // distinct from a width of 0. The same holds for the minimum and maximum sizes.
  B.Width = Element.GetLengthProperty(msid_width, false, KeywordLength(0), MARRO_FIELD(Width()));
  B.Height = Element.GetLengthProperty(msid_height, false, KeywordLength(0), MARRO_FIELD(Height()));
  B.MinWidth =
      Element.GetLengthProperty(msid_min_width, false, KeywordLength(0), MARRO_FIELD(MinWidth()));
  B.MinHeight =
      Element.GetLengthProperty(msid_min_height, false, KeywordLength(0), MARRO_FIELD(MinHeight()));
  B.MaxWidth =
      Element.GetLengthProperty(msid_max_width, false, KeywordLength(0), MARRO_FIELD(MaxWidth()));
  B.MaxHeight =
      Element.GetLengthProperty(msid_max_height, false, KeywordLength(0), MARRO_FIELD(MaxHeight()));
  for (TMarroCssLength* L : {&B.Width, &B.Height, &B.MinWidth, &B.MinHeight, &B.MaxWidth, &B.MaxHeight})
    Normalize(*L);

  const TMarroCssLength Zero = MakeLength(0, cssUnitsNone);
  B.Margins.Left =
      Element.GetLengthProperty(msid_margin_left, false, Zero, MARRO_FIELD(Margins().Left));
  B.Margins.Right =
      Element.GetLengthProperty(msid_margin_right, false, Zero, MARRO_FIELD(Margins().Right));
  B.Margins.Top = Element.GetLengthProperty(msid_margin_top, false, Zero, MARRO_FIELD(Margins().Top));
  B.Margins.Bottom =
      Element.GetLengthProperty(msid_margin_bottom, false, Zero, MARRO_FIELD(Margins().Bottom));
  for (TMarroCssLength* L : {&B.Margins.Left, &B.Margins.Right, &B.Margins.Top, &B.Margins.Bottom})
    Normalize(*L);

  B.Paddings.Left =
      Element.GetLengthProperty(msid_padding_left, false, Zero, MARRO_FIELD(Paddings().Left));
  B.Paddings.Right =
      Element.GetLengthProperty(msid_padding_right, false, Zero, MARRO_FIELD(Paddings().Right));
  B.Paddings.Top =
      Element.GetLengthProperty(msid_padding_top, false, Zero, MARRO_FIELD(Paddings().Top));
  B.Paddings.Bottom =
      Element.GetLengthProperty(msid_padding_bottom, false, Zero, MARRO_FIELD(Paddings().Bottom));
  for (TMarroCssLength* L : {&B.Paddings.Left, &B.Paddings.Right, &B.Paddings.Top, &B.Paddings.Bottom})
    Normalize(*L);

  TMarroCssBorderValues& Border = MutableBorder();
  TMarroCssBorders& Borders = Border.Borders;
  // The element's own Color is the default for each side, so a border declared without a color
  // follows the text color.
  ResolveColorProperty(*this, Borders.Left.Color, Element, msid_border_left_color, false, Color,
                       MARRO_FIELD(Borders().Left.Color));
  ResolveColorProperty(*this, Borders.Right.Color, Element, msid_border_right_color, false, Color,
                       MARRO_FIELD(Borders().Right.Color));
  ResolveColorProperty(*this, Borders.Top.Color, Element, msid_border_top_color, false, Color,
                       MARRO_FIELD(Borders().Top.Color));
  ResolveColorProperty(*this, Borders.Bottom.Color, Element, msid_border_bottom_color, false, Color,
                       MARRO_FIELD(Borders().Bottom.Color));

  Borders.Left.Style = static_cast<uint8_t>(Element.GetEnumProperty(
      msid_border_left_style, false, mbsNone, MARRO_FIELD(Borders().Left.Style)));
  Borders.Right.Style = static_cast<uint8_t>(Element.GetEnumProperty(
      msid_border_right_style, false, mbsNone, MARRO_FIELD(Borders().Right.Style)));
  Borders.Top.Style = static_cast<uint8_t>(Element.GetEnumProperty(
      msid_border_top_style, false, mbsNone, MARRO_FIELD(Borders().Top.Style)));
  Borders.Bottom.Style = static_cast<uint8_t>(Element.GetEnumProperty(
      msid_border_bottom_style, false, mbsNone, MARRO_FIELD(Borders().Bottom.Style)));

  // The initial width, medium, is taken as 3px here and is used for the outline as well as the
  // borders.
  const TMarroCssLength Medium = MakeLength(3, cssUnitsPx);
  Borders.Left.Width = Element.GetLengthProperty(msid_border_left_width, false, Medium,
                                                 MARRO_FIELD(Borders().Left.Width));
  Borders.Right.Width = Element.GetLengthProperty(msid_border_right_width, false, Medium,
                                                  MARRO_FIELD(Borders().Right.Width));
  Borders.Top.Width = Element.GetLengthProperty(msid_border_top_width, false, Medium,
                                                MARRO_FIELD(Borders().Top.Width));
  Borders.Bottom.Width = Element.GetLengthProperty(msid_border_bottom_width, false, Medium,
                                                   MARRO_FIELD(Borders().Bottom.Width));
  for (TMarroCssBorder* Side : {&Borders.Left, &Borders.Right, &Borders.Top, &Borders.Bottom}) {
    // A side that is not drawn must take no space, whatever width was declared. With
    // border-left-width 5px and no style, the style is mbsNone and the width becomes 0. The styles
    // therefore have to be read before this loop, and the zeroing has to come before the
    // conversion to px.
    if (Side->Style == mbsNone || Side->Style == mbsHidden) Side->Width = Zero;
    BorderWidthToPx(*this, Side->Width, Element);
  }

  TMarroCssBorderRadii& Radii = Borders.Radii;
  // Each corner has separate horizontal and vertical radii, so elliptical corners are kept as two
  // lengths.
  Radii.TopLeftX = Element.GetLengthProperty(msid_border_top_left_radius_x, false, Zero,
                                             MARRO_FIELD(Borders().Radii.TopLeftX));
  Radii.TopLeftY = Element.GetLengthProperty(msid_border_top_left_radius_y, false, Zero,
                                             MARRO_FIELD(Borders().Radii.TopLeftY));
  Radii.TopRightX = Element.GetLengthProperty(msid_border_top_right_radius_x, false, Zero,
                                              MARRO_FIELD(Borders().Radii.TopRightX));
  Radii.TopRightY = Element.GetLengthProperty(msid_border_top_right_radius_y, false, Zero,
                                              MARRO_FIELD(Borders().Radii.TopRightY));
  Radii.BottomLeftX = Element.GetLengthProperty(msid_border_bottom_left_radius_x, false, Zero,
                                                MARRO_FIELD(Borders().Radii.BottomLeftX));
  Radii.BottomLeftY = Element.GetLengthProperty(msid_border_bottom_left_radius_y, false, Zero,
                                                MARRO_FIELD(Borders().Radii.BottomLeftY));
  Radii.BottomRightX = Element.GetLengthProperty(msid_border_bottom_right_radius_x, false, Zero,
                                                 MARRO_FIELD(Borders().Radii.BottomRightX));
  Radii.BottomRightY = Element.GetLengthProperty(msid_border_bottom_right_radius_y, false, Zero,
                                                 MARRO_FIELD(Borders().Radii.BottomRightY));
  for (TMarroCssLength* L :
       {&Radii.TopLeftX, &Radii.TopLeftY, &Radii.TopRightX, &Radii.TopRightY, &Radii.BottomLeftX,
        &Radii.BottomLeftY, &Radii.BottomRightX, &Radii.BottomRightY})
    Normalize(*L);

  OutlineStyle = static_cast<uint8_t>(
      Element.GetEnumProperty(msid_outline_style, false, mbsNone, MARRO_FIELD(OutlineStyle)));
  // The width is read only for an outline that is drawn. Otherwise the stored width is 0, so it
  // can be used without checking the style again.
  if (OutlineStyle != mbsNone && OutlineStyle != mbsHidden) {
    // The parent's record keeps the used width only, in px.
    TMarroCssLength Outline = Element.GetLengthProperty(
        msid_outline_width, false, Medium,
        [](const TMarroCssProperties& P) { return MakeLength(P.OutlineWidth(), cssUnitsPx); });
    Normalize(Outline);
    // Only the number is kept, so the length must already be normalized to px. The lambda above
    // makes the reverse step for the parent: a stored 2 is read as 2px.
    Border.OutlineWidth = Outline.Value();
  } else {
    Border.OutlineWidth = 0;
  }
  ResolveColorProperty(*this, Border.OutlineColor, Element, msid_outline_color, false, Color,
                       MARRO_FIELD(OutlineColor()));

  BorderCollapse = static_cast<uint8_t>(
      Element.GetEnumProperty(msid_border_collapse, true, 1, MARRO_FIELD(BorderCollapse)));
  TableLayout = static_cast<uint8_t>(
      Element.GetEnumProperty(msid_table_layout, false, 0, MARRO_FIELD(TableLayout)));

  TMarroCssTextValues& Text = MutableText();
  Text.BorderSpacingX = Element.GetLengthProperty(msid__marro_border_spacing_x, true, Zero,
                                                  MARRO_FIELD(BorderSpacingX()));
  Text.BorderSpacingY = Element.GetLengthProperty(msid__marro_border_spacing_y, true, Zero,
                                                  MARRO_FIELD(BorderSpacingY()));
  Normalize(Text.BorderSpacingX);
  Normalize(Text.BorderSpacingY);

  TMarroCssRareValues& Rare = MutableRare();
  TMarroCssOffsets& Offsets = Rare.Offsets;
  Offsets.Left =
      Element.GetLengthProperty(msid_left, false, KeywordLength(0), MARRO_FIELD(Offsets().Left));
  Offsets.Right =
      Element.GetLengthProperty(msid_right, false, KeywordLength(0), MARRO_FIELD(Offsets().Right));
  Offsets.Top =
      Element.GetLengthProperty(msid_top, false, KeywordLength(0), MARRO_FIELD(Offsets().Top));
  Offsets.Bottom = Element.GetLengthProperty(msid_bottom, false, KeywordLength(0),
                                             MARRO_FIELD(Offsets().Bottom));
  for (TMarroCssLength* L : {&Offsets.Left, &Offsets.Right, &Offsets.Top, &Offsets.Bottom})
    Normalize(*L);

  // Held as a length so that the keyword stays distinct from a z-index of 0. It is not normalized,
  // because it is a plain number without a unit.
  Rare.ZIndex =
      Element.GetLengthProperty(msid_z_index, false, KeywordLength(0), MARRO_FIELD(ZIndex()));

  Rare.Content =
      Element.GetStringProperty(msid_content, false, std::string(), MARRO_FIELD(Content()));
  Text.Cursor = Element.GetStringProperty(msid_cursor, true, "auto", MARRO_FIELD(Cursor()));
  // Read where it is stored, as GetStringProperty reads it: a transform of
  // thousands of functions is copied only when it is new.
  const TMarroPropertyRead TransformRead = Element.ReadProperty(msid_transform, pvkString, false);
  // A declared value wins, then the parent's, then the empty string. The view points into text
  // owned by the declared value or the parent's record, so it must not be kept beyond this step.
  const std::string_view Transform = TransformRead.Declared ? TransformRead.Declared->Text()
                                     : TransformRead.Parent
                                         ? std::string_view(TransformRead.Parent->Transform())
                                         : std::string_view();
  // The record may already hold this text from an earlier pass, in which case nothing is looked up
  // or built.
  if (Transform != Rare.Transform.Text()) {
    // Searches recently used value groups for one with the same transform text and takes its value
    // over. Only when none matches is a new string built from the view.
    const TMarroCssRareValues* Same =
        Rare_.FindRecent([&Transform](const TMarroCssRareValues& Values) {
          return Values.Transform.Text() == Transform;
        });
    if (Same) {
      Rare.Transform = Same->Transform;
    } else {
      Rare.Transform.Set(std::string(Transform));
    }
  }
  Rare.TransformOrigin = Element.GetStringProperty(msid_transform_origin, false, std::string(),
                                                   MARRO_FIELD(TransformOrigin()));
  // Derives the two coordinates from the string just read, so it must follow that read. It runs
  // for an empty string too.
  ParseTransformOrigin(Rare.TransformOrigin, Rare.TransformOriginX, Rare.TransformOriginY);

  Text.TextIndent =
      Element.GetLengthProperty(msid_text_indent, true, Zero, MARRO_FIELD(TextIndent()));
  Normalize(Text.TextIndent);

  // A bare number stays a factor, so that children multiply it by their own
  // font size; every other form is inherited as the px it gives here.
  TMarroCssFontValues& FontValues = MutableFont();
  TMarroCssLength& LineHeight = FontValues.LineHeight;
  float& LineHeightPx = FontValues.LineHeightPx;
  // The field serves two readers: LineHeight is what children inherit, while LineHeightPx is the
  // height used for this element.
  LineHeight = Element.GetLengthProperty(msid_line_height, true, KeywordLength(0),
                                         MARRO_FIELD(LineHeight()));
  const float S = GetFontSize();
  if (LineHeight.IsPredefined()) {
    // The keyword itself is left in LineHeight, so a child that inherits it uses the height of its
    // own font.
    LineHeightPx = FontMetrics().Height;
  } else if (LineHeight.Units() == cssUnitsNone) {
    // With a font size of 20 and a line-height of 1.5 this gives 30px, and LineHeight stays 1.5. A
    // child with font size 10 then gets 15px.
    LineHeightPx = S * LineHeight.Value();
  } else if (LineHeight.Units() == cssUnitsPercentage) {
    // With a font size of 20, 150% gives 20 * 150 / 100 = 30. LineHeight is rewritten as 30px, so
    // a child with font size 10 inherits 30px and not 15px.
    LineHeightPx = S * LineHeight.Value() / 100;
    LineHeight.Init(LineHeightPx, cssUnitsPx);
  } else {
    // Covers the remaining units, including the px that a parent's percentage was turned into.
    LineHeightPx = LengthToPx(LineHeight, FontMetrics(), Context);
    LineHeight.Init(LineHeightPx, cssUnitsPx);
  }

  ListStyleType = static_cast<uint8_t>(
      Element.GetEnumProperty(msid_list_style_type, true, 2, MARRO_FIELD(ListStyleType)));
  ListStylePosition = static_cast<uint8_t>(
      Element.GetEnumProperty(msid_list_style_position, true, 1, MARRO_FIELD(ListStylePosition)));

  Text.ListStyleImage = Element.GetStringProperty(msid_list_style_image, true, std::string(),
                                                  MARRO_FIELD(ListStyleImage()));
  // The base URL is needed only to locate an image, so it is read only when there is one.
  if (!Text.ListStyleImage.empty()) {
    Text.ListStyleImageBaseUrl =
        Element.GetStringProperty(msid_list_style_image_baseurl, true, std::string(),
                                  MARRO_FIELD(ListStyleImageBaseUrl()));
    // The property is inherited, so the container is asked for the image by each element that ends
    // up with it, not only by the one declaring it. Without a container the values are still
    // stored.
    if (Context.Container)
      Context.Container->LoadImage(Text.ListStyleImage, Text.ListStyleImageBaseUrl);
  }

  Rare.Order = Element.GetEnumProperty(msid_order, false, 0, MARRO_FIELD(Order()));
  Rare.Opacity = Element.GetNumberProperty(msid_opacity, false, 1, MARRO_FIELD(Opacity()));
  float& AspectRatio = Rare.AspectRatio;
  AspectRatio =
      Element.GetNumberProperty(msid_aspect_ratio, false, 0, MARRO_FIELD(AspectRatio()));
  // Zero is also the default, so a negative ratio is treated like an undeclared one. Positive
  // ratios are kept between 0.001 and 1000: 0.0005 becomes 0.001 and 5000 becomes 1000.
  if (AspectRatio <= 0) {
    AspectRatio = 0;
  } else if (AspectRatio < 0.001f) {
    AspectRatio = 0.001f;
  } else if (AspectRatio > 1000) {
    AspectRatio = 1000;
  }

  ComputeBackground(Element, Document);
  // Runs before ComputeGrid, and both may rewrite Display. An inline-grid element inside a flex
  // parent keeps its display here, and ComputeGrid still recognizes it as a grid container.
  ComputeFlex(Element);
  ComputeGrid(Element);

  // Must follow every write to the box, border, text, rare and font groups. The references taken
  // from the Mutable calls above should not be written through after this point.
  SettleGroups(ParentCss);
  // Context is about to go out of scope, and a pointer left behind would dangle.
  LengthContext = nullptr;
}

// The first half reads container properties if this element is a flex box; the second reads item
// properties if its parent is one. A nested flex box goes through both.
void TMarroCssProperties::ComputeFlex(const TMarroStyledElement& Element) {
  // Declared here so that it lives as long as the Context reference, which may be bound to it.
  TMarroLengthContext Fresh;
  const TMarroLengthContext& Context = ContextFor(*this, Element, Fresh);
  const TMarroCssLength Zero = MakeLength(0, cssUnitsNone);
  if (IsFlexDisplay(Display)) {
    FlexDirection = static_cast<uint8_t>(
        Element.GetEnumProperty(msid_flex_direction, false, 0, MARRO_FIELD(FlexDirection)));
    FlexWrap = static_cast<uint8_t>(
        Element.GetEnumProperty(msid_flex_wrap, false, 0, MARRO_FIELD(FlexWrap)));
    JustifyContent = static_cast<uint8_t>(
        Element.GetEnumProperty(msid_justify_content, false, 1, MARRO_FIELD(JustifyContent)));
    AlignItems = static_cast<uint8_t>(
        Element.GetEnumProperty(msid_align_items, false, 1, MARRO_FIELD(AlignItems)));
    AlignContent = static_cast<uint8_t>(
        Element.GetEnumProperty(msid_align_content, false, 7, MARRO_FIELD(AlignContent)));
    TMarroCssRareValues& Rare = MutableRare();
    Rare.RowGap = Element.GetLengthProperty(msid_row_gap, false, Zero, MARRO_FIELD(RowGap()));
    Rare.ColumnGap =
        Element.GetLengthProperty(msid_column_gap, false, Zero, MARRO_FIELD(ColumnGap()));
    NormalizeLength(Rare.RowGap, FontMetrics(), Context);
    NormalizeLength(Rare.ColumnGap, FontMetrics(), Context);
  }

  // Read for every element, whatever the parent's display, since it stands before the parent
  // check.
  AlignSelf = static_cast<uint8_t>(
      Element.GetEnumProperty(msid_align_self, false, 0, MARRO_FIELD(AlignSelf)));

  const TMarroStyledElement* Parent = Element.GetCssParent();
  const TMarroCssProperties* ParentCss = Parent ? Parent->GetCss() : nullptr;
  // Leaves the item fields and Display untouched for the root and for children of other boxes. The
  // parent's Display is its final one, as its own pass is complete.
  if (!ParentCss || !IsFlexDisplay(ParentCss->Display)) return;
  TMarroCssRareValues& Rare = MutableRare();
  Rare.FlexGrow = Element.GetNumberProperty(msid_flex_grow, false, 0, MARRO_FIELD(FlexGrow()));
  Rare.FlexShrink =
      Element.GetNumberProperty(msid_flex_shrink, false, 1, MARRO_FIELD(FlexShrink()));
  TMarroCssLength& FlexBasis = Rare.FlexBasis;
  // The unit check below tells a plain 0, which stays a zero length, from a value such as 5, which
  // becomes the keyword. It has to see the unit as declared, so normalizing comes after it.
  FlexBasis = Element.GetLengthProperty(msid_flex_basis, false, KeywordLength(0),
                                        MARRO_FIELD(FlexBasis()));
  // A unitless basis other than 0 is not a length; it stands for auto.
  if (!FlexBasis.IsPredefined() && FlexBasis.Units() == cssUnitsNone && FlexBasis.Value() != 0)
    FlexBasis.SetPredefined(0);
  NormalizeLength(FlexBasis, FontMetrics(), Context);
  // Comes after the container half, which is unaffected by the change because inline-flex and flex
  // are both accepted there.
  Display = BlockifiedItemDisplay(Display, false);
}

// Built like ComputeFlex, with a container half and an item half. AlignItems, AlignContent,
// JustifyContent and the gaps share their fields with flex; an element has one Display, so only
// one of the two functions fills them as container properties.
void TMarroCssProperties::ComputeGrid(const TMarroStyledElement& Element) {
  TMarroLengthContext Fresh;
  const TMarroLengthContext& Context = ContextFor(*this, Element, Fresh);
  const TMarroCssLength Zero = MakeLength(0, cssUnitsNone);
  if (IsGridDisplay(Display)) {
    // A template no longer declared (or declared none) is dropped, so that a
    // restyle never lays out with the tracks of an earlier style.
    TMarroCssRareValues& Rare = MutableRare();
    // Sets one axis of the template. No parent field is passed, so an undeclared list leaves the
    // axis without tracks instead of falling back to the parent's.
    const auto Template = [&](int32_t Id, std::optional<std::vector<TMarroCssLength>>& Tracks) {
      const std::optional<std::span<const TMarroCssLength>> Declared =
          Element.GetLengthListProperty(Id);
      if (!Declared) {
        Tracks.reset();
        return;
      }
      // The declared list is a read-only view, so the tracks are copied first and the copy is
      // normalized against this element's font. The declaration keeps its original units for the
      // next pass.
      Tracks.emplace(Declared->begin(), Declared->end());
      for (TMarroCssLength& L : *Tracks) NormalizeLength(L, FontMetrics(), Context);
    };
    Template(msid_grid_template_columns, Rare.GridTemplateColumns);
    Template(msid_grid_template_rows, Rare.GridTemplateRows);
    JustifyItems = static_cast<uint8_t>(
        Element.GetEnumProperty(msid_justify_items, false, 1, MARRO_FIELD(JustifyItems)));
    AlignItems = static_cast<uint8_t>(
        Element.GetEnumProperty(msid_align_items, false, 1, MARRO_FIELD(AlignItems)));
    AlignContent = static_cast<uint8_t>(
        Element.GetEnumProperty(msid_align_content, false, 7, MARRO_FIELD(AlignContent)));
    JustifyContent = static_cast<uint8_t>(
        Element.GetEnumProperty(msid_justify_content, false, 1, MARRO_FIELD(JustifyContent)));
    Rare.RowGap = Element.GetLengthProperty(msid_row_gap, false, Zero, MARRO_FIELD(RowGap()));
    Rare.ColumnGap =
        Element.GetLengthProperty(msid_column_gap, false, Zero, MARRO_FIELD(ColumnGap()));
    NormalizeLength(Rare.RowGap, FontMetrics(), Context);
    NormalizeLength(Rare.ColumnGap, FontMetrics(), Context);
  }

  const TMarroStyledElement* Parent = Element.GetCssParent();
  const TMarroCssProperties* ParentCss = Parent ? Parent->GetCss() : nullptr;
  // Stops here unless the parent is a grid, so placement is read only for elements that are grid
  // items.
  if (!ParentCss || !IsGridDisplay(ParentCss->Display)) return;
  TMarroCssRareValues& Rare = MutableRare();
  // The four placements default to a keyword, which leaves the position open, and are not
  // normalized: a grid line number is not a distance.
  Rare.GridColumnStart = Element.GetLengthProperty(msid_grid_column_start, false,
                                                   KeywordLength(0), MARRO_FIELD(GridColumnStart()));
  Rare.GridColumnEnd = Element.GetLengthProperty(msid_grid_column_end, false, KeywordLength(0),
                                                 MARRO_FIELD(GridColumnEnd()));
  Rare.GridRowStart = Element.GetLengthProperty(msid_grid_row_start, false, KeywordLength(0),
                                                MARRO_FIELD(GridRowStart()));
  Rare.GridRowEnd = Element.GetLengthProperty(msid_grid_row_end, false, KeywordLength(0),
                                              MARRO_FIELD(GridRowEnd()));
  // Uses the same arguments as the read in ComputeFlex, so both steps agree on the value.
  AlignSelf = static_cast<uint8_t>(
      Element.GetEnumProperty(msid_align_self, false, 0, MARRO_FIELD(AlignSelf)));
  JustifySelf = static_cast<uint8_t>(
      Element.GetEnumProperty(msid_justify_self, false, 0, MARRO_FIELD(JustifySelf)));
  // Passing true makes an inline-grid item a grid, the one case where this differs from the flex
  // step. An item that is itself inline-flex becomes flex here, after ComputeFlex has already read
  // its container properties.
  Display = BlockifiedItemDisplay(Display, true);
}

}  // namespace marro
