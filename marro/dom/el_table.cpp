/*
 * Translates the old presentational attributes of tables, rows and cells into declared CSS values,
 * and limits what a table takes as a direct child. Some table attributes act on the cells: the
 * table keeps rules, cellpadding and border in fields, and each cell climbs its ancestors to read
 * them. The table's DeclareHints therefore has to run before that of its cells, or they find the
 * fields empty.
 */
#include "marro/dom/el_table.h"

#include "base/ascii.h"
#include "marro/base/css_strings.h"
#include "marro/base/string_id.h"

namespace marro {
namespace {

void AddText(TMarroHtmlTag& Tag, int32_t PropId, std::string_view Text) {
  Tag.DeclaredStyle.AddPropertyText(PropId, Text, std::string(), false);
}

// Elements that display nothing by the master style sheet but still do
// their work inside a table.
bool IsNonRenderingChild(const TMarroElement& Child) {
  // These have to be let in although they show nothing: a style element, for example, still
  // delivers its CSS.
  const std::string Tag = Child.GetTagName();
  if (Tag == "style" || Tag == "script" || Tag == "template") return true;
  return Tag == "input" && base::SameTextAscii(Child.GetAttr("type"), "hidden");
}

}  // namespace

// Returns false for a null or unlisted child without attaching it. A tr offered directly is
// refused too, so rows have to arrive inside a tbody, thead or tfoot.
bool TMarroElTable::AppendChild(TMarroElement* Child) {
  if (!Child) return false;
  const std::string Tag = Child->GetTagName();
  const bool Accepted = Tag == "caption" || Tag == "colgroup" || Tag == "tbody" || Tag == "tfoot" ||
                        Tag == "thead" || IsNonRenderingChild(*Child);
  return Accepted && TMarroHtmlTag::AppendChild(Child);
}

void TMarroElTable::DeclareHints() {
  const std::string Width = GetAttr("width");
  if (!Width.empty()) SetPositiveLengthAttr(msid_width, Width);
  const std::string Height = GetAttr("height");
  if (!Height.empty()) SetLengthAttr(msid_height, Height);
  const std::string Spacing = GetAttr("cellspacing");
  if (!Spacing.empty()) SetPxFromIntAttr(msid_border_spacing, Spacing);
  const std::string BorderAttr = GetAttr("border");
  if (!BorderAttr.empty()) SetPxFromIntAttrDefault(msid_border_width, BorderAttr, 1);
  SetLegacyColorAttr(msid_background_color, GetAttr("bgcolor"));
  // Auto margins on both sides centre the table box itself, where text-align would centre the
  // content.
  if (base::SameTextAscii(GetAttr("align"), "center")) {
    AddText(*this, msid_margin_left, "auto");
    AddText(*this, msid_margin_right, "auto");
  }
  // Apart from void, border and box, the branches only switch off the sides that are not wanted.
  // For "above", the right, bottom and left styles become none and the top keeps whatever style it
  // gets elsewhere.
  const std::string Frame = LowerCaseAscii(GetAttr("frame"));
  if (Frame == "void") {
    AddText(*this, msid_border_style, "none");
  } else if (Frame == "border" || Frame == "box") {
    AddText(*this, msid_border_style, "solid");
  } else if (Frame == "hsides") {
    AddText(*this, msid_border_left_style, "none");
    AddText(*this, msid_border_right_style, "none");
  } else if (Frame == "vsides") {
    AddText(*this, msid_border_top_style, "none");
    AddText(*this, msid_border_bottom_style, "none");
  } else if (Frame == "above") {
    AddText(*this, msid_border_right_style, "none");
    AddText(*this, msid_border_bottom_style, "none");
    AddText(*this, msid_border_left_style, "none");
  } else if (Frame == "below") {
    AddText(*this, msid_border_top_style, "none");
    AddText(*this, msid_border_right_style, "none");
    AddText(*this, msid_border_left_style, "none");
  }

  // Lowercased once here, so the cells can compare it directly.
  Rules = LowerCaseAscii(GetAttr("rules"));
  CellPadding = GetAttr("cellpadding");
  Border = BorderAttr;
  // Collapsing lets the lines of neighbouring cells merge into one. "groups" collapses as well,
  // though cells declare no lines for it.
  if (Rules == "all" || Rules == "rows" || Rules == "cols" || Rules == "groups")
    AddText(*this, msid_border_collapse, "collapse");
}

void TMarroElTr::DeclareHints() {
  const std::string Height = GetAttr("height");
  if (!Height.empty()) SetLengthAttr(msid_height, Height);
  // Besides being declared on the row, this attribute is read again by cells that have no align of
  // their own.
  const std::string Align = GetAttr("align");
  if (!Align.empty()) SetAlignAttr(Align);
  const std::string VAlign = GetAttr("valign");
  if (!VAlign.empty()) AddText(*this, msid_vertical_align, VAlign);
  SetLegacyColorAttr(msid_background_color, GetAttr("bgcolor"));
}

void TMarroElTd::DeclareHints() {
  const std::string Width = GetAttr("width");
  if (!Width.empty()) SetPositiveLengthAttr(msid_width, Width);
  const std::string Height = GetAttr("height");
  if (!Height.empty()) SetPositiveLengthAttr(msid_height, Height);
  const std::string Background = GetAttr("background");
  if (!Background.empty()) AddText(*this, msid_background_image, "url('" + Background + "')");
  SetLegacyColorAttr(msid_background_color, GetAttr("bgcolor"));

  // The cell's own align comes first, then that of its direct parent; an align on the section or
  // the table is not looked at.
  std::string Align = GetAttr("align");
  if (Align.empty() && Parent) Align = Parent->GetAttr("align");
  if (!Align.empty()) {
    SetAlignAttr(Align);
  } else {
    // Declared even without any align, so that a text-align inherited from further up does not
    // reach the cell.
    AddText(*this, msid_text_align, GetTagName() == "th" ? "center" : "left");
  }
  const std::string VAlign = GetAttr("valign");
  if (!VAlign.empty()) AddText(*this, msid_vertical_align, VAlign);

  const TMarroElTable* Table = nullptr;
  // Stops at the nearest table, so cells of a nested table follow the inner one and not the outer.
  for (const TMarroElement* E = Parent; E && !Table; E = E->GetParent())
    Table = dynamic_cast<const TMarroElTable*>(E);
  if (!Table) return;
  if (!Table->CellPadding.empty()) SetPxFromIntAttr(msid_padding, Table->CellPadding);
  // Compared as text: "0" turns the cell borders off, any other non-empty value gives inset ones.
  if (!Table->Border.empty())
    AddText(*this, msid_border_style, Table->Border == "0" ? "none" : "inset");
  // Comes after the inset style so that the later declaration takes over on the sides it names.
  // With border="1" and rules="rows", top and bottom become solid while left and right stay inset.
  if (Table->Rules == "all") {
    AddText(*this, msid_border, "1px solid");
  } else if (Table->Rules == "rows") {
    AddText(*this, msid_border_top, "1px solid");
    AddText(*this, msid_border_bottom, "1px solid");
  } else if (Table->Rules == "cols") {
    AddText(*this, msid_border_left, "1px solid");
    AddText(*this, msid_border_right, "1px solid");
  }
}

}  // namespace marro
