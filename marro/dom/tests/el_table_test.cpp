/*
 * Checks how table markup turns into computed styles and boxes. One fixture loads a small table
 * and reads styles by element id, covering the presentational attributes, quirks mode and what a
 * table accepts as a child. Several of its tests compare addresses rather than values, to show
 * that cells styled alike share storage until a hover or a new style attribute splits them. The
 * other fixture walks the render tree to check the anonymous rows, groups, tables and cells put
 * around content that lacks them.
 */
#include "marro/dom/el_table.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "marro/dom/tests/document_fixture.h"
#include "marro/layout/render_boxes.h"

namespace marro {
namespace {

class TableElementTest : public DocumentTest {
 protected:
  // The attributes are pasted into the table tag as they stand. Without rows of its own a test
  // gets one row r, with a td named d and a th named h.
  void LoadTable(const std::string& TableAttributes, const std::string& Rows = {}) {
    Load("<!DOCTYPE html><table id=t " + TableAttributes + ">" +
         (Rows.empty() ? "<tr id=r><td id=d>d</td><th id=h>h</th></tr>" : Rows) + "</table>");
  }
  // Reads the left side alone; tests where the sides differ go to Borders() themselves.
  uint8_t StyleOf(std::string_view Id) { return CssOf(Id).Borders().Left.Style; }
  float BorderWidthOf(std::string_view Id) { return CssOf(Id).Borders().Left.Width.Value(); }
};

// A value that is not a number, such as yes, counts as 1. Both 0 and 00 leave the table without a
// border, but they part at the cells: 0 gives them none, while 00 still makes them inset.
TEST_F(TableElementTest, TheBorderAttributeSetsTableAndCellBorders) {
  struct Case {
    const char* Attribute;
    float TableWidth;
    uint8_t TableStyle;
    uint8_t CellStyle;
  };
  for (const Case& C : {
           Case{"border=yes", 1, mbsOutset, mbsInset},
           Case{"border=''", 3, mbsOutset, mbsInset},  // the master sheet alone: medium
           Case{"border=3", 3, mbsOutset, mbsInset},
           Case{"border=0", 0, mbsNone, mbsNone},
           Case{"border=00", 0, mbsNone, mbsInset},  // cells declare inset themselves
           Case{"", 0, mbsNone, mbsNone},
       }) {
    LoadTable(C.Attribute);
    EXPECT_EQ(BorderWidthOf("t"), C.TableWidth) << C.Attribute;
    EXPECT_EQ(StyleOf("t"), C.TableStyle) << C.Attribute;
    EXPECT_EQ(StyleOf("d"), C.CellStyle) << C.Attribute;
    EXPECT_EQ(StyleOf("h"), C.CellStyle) << C.Attribute;
  }
}

TEST_F(TableElementTest, RulesCollapseTheBordersAndGiveCellsLines) {
  LoadTable("rules=groups");
  // 0 is the collapsed state and 1 the separate one, as the unknown keyword at the end shows. The
  // groups keyword collapses the borders but draws no lines on the cells.
  EXPECT_EQ(CssOf("t").BorderCollapse, 0);
  EXPECT_EQ(StyleOf("d"), mbsNone);
  // The keyword is matched whatever its case. It gives lines above and below a cell and leaves its
  // sides bare.
  LoadTable("rules=ROWS");
  EXPECT_EQ(CssOf("t").BorderCollapse, 0);
  EXPECT_EQ(CssOf("d").Borders().Top.Style, mbsSolid);
  EXPECT_EQ(CssOf("d").Borders().Bottom.Style, mbsSolid);
  EXPECT_EQ(CssOf("d").Borders().Left.Style, mbsNone);
  LoadTable("rules=all");
  EXPECT_EQ(CssOf("h").Borders().Right.Style, mbsSolid);
  EXPECT_EQ(CssOf("h").Borders().Right.Width.Value(), 1);
  // An unknown keyword changes nothing, so the borders stay separate.
  LoadTable("rules=sideways");
  EXPECT_EQ(CssOf("t").BorderCollapse, 1);
}

TEST_F(TableElementTest, TableAttributesBecomeDeclaredValues) {
  LoadTable("width=50% height=0 cellspacing=7 cellpadding=4 bgcolor=abc align=center frame=void");
  const TMarroCssProperties& Table = CssOf("t");
  EXPECT_EQ(Table.Width().Value(), 50);
  EXPECT_EQ(Table.Width().Units(), cssUnitsPercentage);
  // Predefined means a keyword such as auto in place of a number. A height of 0 is thus a real
  // declared length here, unlike the width of 0 at the end of this test.
  EXPECT_FALSE(Table.Height().IsPredefined());
  EXPECT_EQ(Table.Height().Value(), 0);
  EXPECT_EQ(Table.BorderSpacingX().Value(), 7);
  // Centring a table works through its side margins, which become keywords and not lengths.
  EXPECT_TRUE(Table.Margins().Left.IsPredefined());
  EXPECT_TRUE(Table.Margins().Right.IsPredefined());
  // The padding is given on the table but lands on its cells.
  EXPECT_EQ(CssOf("d").Paddings().Left.Value(), 4);
  EXPECT_EQ(CssOf("d").Paddings().Top.Value(), 4);
  auto& Tag = dynamic_cast<TMarroElTable&>(ById("t"));
  // The element keeps the attribute as the text it was given, beside the parsed length its cells
  // receive.
  EXPECT_EQ(Tag.CellPadding, "4");
  LoadTable("width=0");
  EXPECT_TRUE(CssOf("t").Width().IsPredefined());
}

TEST_F(TableElementTest, CellsAlignByTheirOwnOrTheirRowsAttribute) {
  constexpr uint8_t kLeft = 0, kCenter = 2, kWebkitRight = 6, kWebkitCenter = 4;
  // The row's alignment reaches d, which has none of its own, while h's own attribute wins over
  // the row's.
  LoadTable("", "<tr id=r align=right><td id=d>d</td><th id=h align=center>h</th></tr>");
  // The align attribute yields the webkit variants, 6 and 4, and not the plain values that style
  // sheets use.
  EXPECT_EQ(CssOf("d").TextAlign, kWebkitRight);
  EXPECT_EQ(CssOf("h").TextAlign, kWebkitCenter);
  LoadTable("");
  // With no attribute in play a td falls back to left and a th to centre.
  EXPECT_EQ(CssOf("d").TextAlign, kLeft);
  EXPECT_EQ(CssOf("h").TextAlign, kCenter);
}

TEST_F(TableElementTest, ZeroSizesFollowEachAttributesRule) {
  // The same height=0 is a length on the row but is dropped on the cell.
  LoadTable("", "<tr id=r height=0><td id=d width=0 height=0>d</td></tr>");
  EXPECT_FALSE(CssOf("r").Height().IsPredefined());  // a row may be 0 px high
  EXPECT_EQ(CssOf("r").Height().Value(), 0);
  EXPECT_TRUE(CssOf("d").Width().IsPredefined());  // a cell width of 0 declares nothing
  EXPECT_TRUE(CssOf("d").Height().IsPredefined());
}

TEST_F(TableElementTest, CellsAndRowsStyledAlikeShareOneRecordUntilOneChanges) {
  Load("<!DOCTYPE html><style>td:hover { color: red }</style><table>"
       "<tr id=r1><td id=a>a</td><td id=b>b</td><td id=c style='padding:9px'>c</td>"
       "<td id=d>d</td><td id=e style='background:blue'>e</td><td id=f style='background:blue'>f"
       "</td></tr><tr id=r2><td id=g>g</td></tr></table>");
  // Compares which record an element points to, not the values in it: two equal but separate
  // records would fail the equality checks.
  const auto Record = [&](std::string_view Id) { return ById(Id).GetCss(); };
  EXPECT_EQ(Record("a"), Record("b"));
  EXPECT_NE(Record("b"), Record("c"));  // a padding of its own
  EXPECT_EQ(CssOf("c").Paddings().Left.Value(), 9);
  EXPECT_NE(Record("c"), Record("d"));
  EXPECT_EQ(Record("e"), Record("f"));  // the same background too
  // The rows are siblings of each other, so they can share even though their cells cannot.
  EXPECT_EQ(Record("r1"), Record("r2"));
  EXPECT_NE(Record("a"), Record("g"));  // cells of other rows are not siblings

  // A cell restyled takes a record of its own; its sibling keeps the values.
  ASSERT_TRUE(ById("b").OnMouseOver());
  // The hover changes the element's state; this call then works out the styles again and reports
  // that something changed.
  EXPECT_TRUE(Doc->Root->RefreshChangedStyles());
  EXPECT_NE(Record("a"), Record("b"));
  EXPECT_EQ(CssOf("b").Color, TMarroWebColor::Create(255, 0, 0, 255));
  EXPECT_EQ(CssOf("a").Color, TMarroWebColor::Black());
  // The split must not lose the other values: both cells are still table cells.
  EXPECT_EQ(CssOf("a").Display, mdTableCell);
  EXPECT_EQ(CssOf("b").Display, mdTableCell);

  // So does one of two that share a background; both keep it.
  ASSERT_TRUE(ById("e").OnMouseOver());
  EXPECT_TRUE(Doc->Root->RefreshChangedStyles());
  // Sharing a background must not tie the two together: the hover colour reaches e alone.
  EXPECT_NE(Record("e"), Record("f"));
  EXPECT_EQ(CssOf("e").Color, TMarroWebColor::Create(255, 0, 0, 255));
  EXPECT_EQ(CssOf("f").Color, TMarroWebColor::Black());
  for (const char* Id : {"e", "f"})
    EXPECT_EQ(CssOf(Id).Background->Color, TMarroWebColor::Create(0, 0, 255, 255)) << Id;
}

TEST_F(TableElementTest, CellsDeclaredAlikeReadOneBlockOfValuesUntilOneChanges) {
  Load("<!DOCTYPE html><style>td { border: 1px solid #ccc; padding: 2px 4px } "
       "td:hover { color: red }</style><table><tr><td id=a>a</td><td id=b>b</td>"
       "<td id=c style='padding:9px'>c</td><td id=d>d</td></tr></table>");
  // The address of the first declared value tells whether two cells read the same storage.
  // std::as_const picks the const begin(), so looking at the address asks for no write access.
  const auto Block = [&](std::string_view Id) {
    return std::as_const(ById(Id).DeclaredStyle.Values).begin();
  };
  // Reads the length as declared, while CssOf gives the computed one; the checks below compare
  // both.
  const auto Declared = [&](std::string_view Id, int32_t PropId) {
    return ById(Id).DeclaredStyle.GetProperty(PropId).Length.Value();
  };
  EXPECT_EQ(Block("a"), Block("b"));
  // The extra padding in c's style attribute needs a block of its own, which neither neighbour may
  // pick up.
  EXPECT_NE(Block("b"), Block("c"));
  EXPECT_NE(Block("c"), Block("d"));

  // A style attribute given to one cell is its own; the others keep theirs.
  ById("a").SetAttr("style", "padding-top: 7px");
  Doc->Restyle();
  EXPECT_EQ(Declared("a", msid_padding_top), 7);
  // Still 2, from the rule's "2px 4px": 2 above and below, 4 at the sides. A write into the shared
  // block would show 7 here.
  EXPECT_EQ(Declared("b", msid_padding_top), 2);
  EXPECT_EQ(CssOf("a").Paddings().Top.Value(), 7);
  EXPECT_EQ(CssOf("b").Paddings().Top.Value(), 2);
  EXPECT_EQ(CssOf("b").Paddings().Left.Value(), 4);

  // A cell restyled by a state rule declares anew; its sibling is untouched.
  ASSERT_TRUE(ById("b").OnMouseOver());
  EXPECT_TRUE(Doc->Root->RefreshChangedStyles());
  EXPECT_EQ(CssOf("b").Color, TMarroWebColor::Create(255, 0, 0, 255));
  // A kind of pvkNone means that no colour is declared. The hover rule's red must not turn up in
  // the cells that were not hovered.
  EXPECT_EQ(ById("a").DeclaredStyle.GetProperty(msid_color).Kind, pvkNone);
  EXPECT_EQ(ById("d").DeclaredStyle.GetProperty(msid_color).Kind, pvkNone);
  EXPECT_EQ(CssOf("d").Borders().Left.Width.Value(), 1);
}

// A rule whose values hold lists (a background's positions, sizes and
// repeats) declares them once for a row's cells, as it does any value.
TEST_F(TableElementTest, CellsDeclaredAlikeShareTheirListsUntilOneChanges) {
  // The even rule matches the second row, the one whose cells have ids.
  Load("<!DOCTYPE html><style>tr:nth-child(even) td { background: #eee; "
       "font-family: a, b } td:hover { color: red }</style><table>"
       "<tr><td>a</td><td>b</td></tr><tr><td id=a>a</td><td id=b>b</td><td id=c>c</td></tr>"
       "</table>");
  const auto Block = [&](std::string_view Id) {
    return std::as_const(ById(Id).DeclaredStyle.Values).begin();
  };
  const auto Positions = [&](std::string_view Id) {
    // Counts the entries in the horizontal position list. The background shorthand declares one
    // entry even though the rule names just a colour.
    return ById(Id).DeclaredStyle.GetProperty(msid_background_position_x).LengthList().size();
  };
  EXPECT_EQ(Block("a"), Block("b"));
  EXPECT_EQ(Block("b"), Block("c"));
  EXPECT_EQ(ById("a").GetCss(), ById("c").GetCss());  // and one computed record
  ASSERT_EQ(Positions("a"), 1u);

  // One cell's own list replaces its copy only.
  ById("b").SetAttr("style", "background-position: 1px 2px, 3px 4px");
  Doc->Restyle();
  EXPECT_NE(Block("a"), Block("b"));
  // Two comma separated positions make two entries for b, while a and c keep their single one.
  EXPECT_EQ(Positions("b"), 2u);
  EXPECT_EQ(Positions("a"), 1u);
  EXPECT_EQ(Positions("c"), 1u);
  // The family list is stored without the space that followed the comma.
  EXPECT_EQ(ById("c").DeclaredStyle.GetProperty(msid_font_family).Text(), "a,b");

  ASSERT_TRUE(ById("c").OnMouseOver());
  EXPECT_TRUE(Doc->Root->RefreshChangedStyles());
  EXPECT_EQ(CssOf("c").Color, TMarroWebColor::Create(255, 0, 0, 255));
  // The hover on c must not colour a, whose computed record it shared until now.
  EXPECT_EQ(CssOf("a").Color, TMarroWebColor::Black());
  for (const char* Id : {"a", "b", "c"})
    EXPECT_EQ(CssOf(Id).Background->Color, TMarroWebColor::Create(0xee, 0xee, 0xee, 255)) << Id;
}

TEST_F(TableElementTest, ATableRefusesTextButKeepsItsStyleSheets) {
  Load(
      "<!DOCTYPE html><table id=t>lost<style>td { padding: 5px }</style>"
      "<input type=hidden id=i><tr><td id=d>d</td></tr></table>");
  std::string Text;
  ById("t").GetText(Text);
  // Loose text in a table is dropped, while the style element beside it still takes effect, as the
  // 5px padding shows.
  EXPECT_EQ(Text.find("lost"), std::string::npos);
  EXPECT_EQ(CssOf("d").Paddings().Left.Value(), 5);
  // A hidden input stays a direct child of the table.
  EXPECT_EQ(ById("i").GetParent(), &ById("t"));
  auto& Table = ById("t");
  TMarroElement* Stray = Doc->CreateElement("div", {});
  // A refused child must be left without a parent, not half attached.
  EXPECT_FALSE(Table.AppendChild(Stray));
  EXPECT_EQ(Stray->GetParent(), nullptr);
}

TEST_F(TableElementTest, QuirksModeTablesUseTheMediumFontSize) {
  // There is no doctype, which puts the document in quirks mode. The table then ignores the 32px
  // of the div around it and starts again from 16, and its caption and cell follow.
  Load(
      "<div style='font-size:32px'><table id=t><caption id=c>c</caption><tr><td id=d>d</td>"
      "</tr></table></div>");
  EXPECT_EQ(CssOf("t").GetFontSize(), 16);
  EXPECT_EQ(CssOf("c").GetFontSize(), 16);
  EXPECT_EQ(CssOf("d").GetFontSize(), 16);
}

class AnonymousTableTest : public DocumentTest {
 protected:
  uint8_t DisplayOfItem(const TMarroRenderItem* Item) {
    // An item that is missing or has no element reads as mdNone, so a broken chain shows up as a
    // failed comparison.
    return Item && Item->Element ? Item->Element->GetCss()->Display : uint8_t(mdNone);
  }
};

TEST_F(AnonymousTableTest, ACellInADivGetsARowAGroupAndATable) {
  Load("<!DOCTYPE html><div id=v><span id=c style='display:table-cell'>x</span></div>");
  const TMarroRenderItem* Cell = ById("c").GetRenderItem();
  ASSERT_NE(Cell, nullptr);
  // From here the test climbs from the cell: row, row group, table, and last the div that holds
  // them all.
  const TMarroRenderItem* Row = Cell->Parent;
  ASSERT_NE(Row, nullptr);
  EXPECT_EQ(DisplayOfItem(Row), mdTableRow);
  EXPECT_EQ(DisplayOfItem(Row->Parent), mdTableRowGroup);
  EXPECT_EQ(DisplayOfItem(Row->Parent->Parent), mdTable);
  // The display value alone is not enough; the box itself must be of the table kind.
  EXPECT_NE(dynamic_cast<const TMarroRenderTable*>(Row->Parent->Parent), nullptr);
  EXPECT_TRUE(Row->Element->Anonymous);
  EXPECT_EQ(Row->Parent->Parent->Parent->Element, &ById("v"));
}

TEST_F(AnonymousTableTest, RowsOfAStyledTableShareOneGroupBesideTheirCaption) {
  Load(
      "<!DOCTYPE html><div id=t style='display:table'><p id=a style='display:table-row'></p>"
      "<p id=cap style='display:table-caption'></p><p id=b style='display:table-row'></p></div>");
  const TMarroRenderItem* Table = ById("t").GetRenderItem();
  ASSERT_NE(Table, nullptr);
  // The caption stands between the two rows in the markup, yet both rows end up in one group and
  // the caption comes after it.
  ASSERT_EQ(Table->Children.size(), 2u);
  EXPECT_EQ(DisplayOfItem(Table->Children[0].get()), mdTableRowGroup);
  EXPECT_EQ(Table->Children[0]->Children.size(), 2u);
  EXPECT_EQ(Table->Children[1]->Element, &ById("cap"));
}

TEST_F(AnonymousTableTest, AnonymousCellsDoNotPileUpAcrossRebuilds) {
  Load("<!DOCTYPE html><div style='display:table-row'><b>x</b></div>");
  // Taken after the first build, so the count already includes the cell generated around the b
  // element.
  const size_t Elements = Doc->Elements.size();
  TMarroElement* AnonymousCell = nullptr;
  for (const auto& Element : Doc->Elements) {
    // The generated cell is recognised by this tag name, which the markup above does not use.
    if (Element->GetTagName() == "table_cell") AnonymousCell = Element.get();
  }
  ASSERT_NE(AnonymousCell, nullptr);
  EXPECT_TRUE(IsGeneratedElement(AnonymousCell));
  // Both ways of building again must replace the generated cell or use it again. A single leaked
  // element in any round would raise the count.
  for (int I = 0; I < 3; ++I) {
    Doc->RebuildRenderTree();
    EXPECT_EQ(Doc->Elements.size(), Elements) << "rebuild " << I;
    Doc->Restyle();
    EXPECT_EQ(Doc->Elements.size(), Elements) << "restyle " << I;
  }
}

}  // namespace
}  // namespace marro
