// The anonymous table boxes of CSS 2.1 §17.2.1: table-level boxes that
// stand outside the parts CSS table layout needs are wrapped into anonymous
// row groups, rows, cells and tables before the render tree is initialised.
#include <algorithm>
#include <string>

#include "marro/dom/document.h"
#include "marro/dom/element.h"
#include "marro/dom/html_tag.h"
#include "marro/layout/render_boxes.h"

namespace marro {
namespace {

// An item without an element counts as display none, so it matches no table part.
uint8_t DisplayOf(const TMarroRenderItem& Item) {
  return Item.Element ? Item.Element->GetCss()->Display : uint8_t(mdNone);
}

bool IsHeaderOrFooter(uint8_t D) {
  return D == mdTableHeaderGroup || D == mdTableFooterGroup;
}

// Display D stands for Wanted: a header or footer group is a row group.
bool Matches(uint8_t D, uint8_t Wanted) {
  return D == Wanted || (Wanted == mdTableRowGroup && IsHeaderOrFooter(D));
}

bool IsIgnorable(const TMarroRenderItem& Item) {
  return Item.Element && Item.Element->IsIgnorableChild();
}

class TTableFixer {
 public:
  explicit TTableFixer(TMarroDocument& ADocument) : Document_(ADocument) {}

  // Gathers the indexes of children that are not of the wanted kind and wraps each stretch of them
  // in one box. In a table holding row, row, row group, the rows at 0 and 1 are wrapped when the
  // group at 2 is reached, which leaves box, row group.
  void FixChildren(TMarroRenderItem& Item, uint8_t Wanted, const std::string& Name) {
    auto& Kids = Item.Children;
    std::vector<size_t> Run;
    size_t Start = 0;
    size_t I = 0;
    while (I < Kids.size()) {
      TMarroRenderItem& Child = *Kids[I];
      const uint8_t D = DisplayOf(Child);
      if (Matches(D, Wanted)) {
        if (Run.empty()) {
          ++I;
          continue;
        }
        // Wrapping shortens the list, so the scan resumes just behind the new box rather than at
        // the old index.
        I = Start = Wrap(Item, Run, Start, Name) + 1;
        continue;
      }
      // Captions and columns belong directly in a table, so they stay there without ending the
      // run: row, caption, row becomes one box with both rows, then the caption.
      if (Wanted == mdTableRowGroup &&
          (D == mdTableCaption || D == mdTableColumn || D == mdTableColumnGroup)) {
        ++I;
        continue;
      }
      if (Run.empty()) {
        // Ignorable children do not open a run, otherwise they would get a box of their own
        // between proper parts. Inside an open run they are taken along.
        if (IsIgnorable(Child)) {
          ++I;
          continue;
        }
        Start = I;
      }
      Run.push_back(I);
      ++I;
    }
    // A run that reaches the last child has no matching child after it to trigger the wrap.
    if (!Run.empty()) Wrap(Item, Run, Start, Name);
  }

  // Puts a new box between the item and a parent of the wrong kind. Neighbours on both sides that
  // are ignorable or have the same display join it: in block, cell, cell, block, the cells at 1
  // and 2 share one box and the result is block, box, block.
  void FixParent(TMarroRenderItem& Item, uint8_t Wanted, const std::string& Name) {
    TMarroRenderItem* Parent = Item.Parent;
    if (!Parent || Matches(DisplayOf(*Parent), Wanted)) return;
    auto& Kids = Parent->Children;
    const auto Found =
        std::find_if(Kids.begin(), Kids.end(), [&](const auto& Kid) { return Kid.get() == &Item; });
    if (Found == Kids.end()) return;
    const size_t Index = static_cast<size_t>(Found - Kids.begin());
    const uint8_t Own = DisplayOf(Item);
    const auto Joins = [&](size_t K) {
      return IsIgnorable(*Kids[K]) || DisplayOf(*Kids[K]) == Own;
    };
    size_t First = Index;
    while (First > 0 && Joins(First - 1)) --First;
    size_t Last = Index;
    while (Last + 1 < Kids.size() && Joins(Last + 1)) ++Last;

    std::unique_ptr<TMarroRenderItem> Box = MakeBox(Parent->Element, Name, true);
    // The moved slots are null until the erase below, so nothing may look into Kids between the
    // two steps.
    for (size_t K = First; K <= Last; ++K) Box->AddChild(std::move(Kids[K]));
    Kids.erase(Kids.begin() + static_cast<std::ptrdiff_t>(First),
               Kids.begin() + static_cast<std::ptrdiff_t>(Last + 1));
    Box->Parent = Parent;
    // Registering the box lets the following passes of FixTables fix its own parent and children.
    Document_.AddTabularItem(Box.get());
    Kids.insert(Kids.begin() + static_cast<std::ptrdiff_t>(First), std::move(Box));
  }

 private:
  // Moves the run's items into a new anonymous box inserted at Start (clipped
  // to what is left); the index of the new box.
  size_t Wrap(TMarroRenderItem& Item, std::vector<size_t>& Run, size_t Start,
              const std::string& Name) {
    auto& Kids = Item.Children;
    std::unique_ptr<TMarroRenderItem> Box = MakeBox(Item.Element, Name, false);
    for (size_t K : Run) Box->AddChild(std::move(Kids[K]));
    // Erased from the back, so that the smaller indexes still point at the right slots.
    for (auto It = Run.rbegin(); It != Run.rend(); ++It)
      Kids.erase(Kids.begin() + static_cast<std::ptrdiff_t>(*It));
    Run.clear();
    Start = std::min(Start, Kids.size());
    Box->Parent = &Item;
    Document_.AddTabularItem(Box.get());
    Kids.insert(Kids.begin() + static_cast<std::ptrdiff_t>(Start), std::move(Box));
    return Start;
  }

  // The document takes ownership of the new element and the render item only points to it. The
  // render class follows from the computed display, not from the name. A table renderer is made
  // only for FixParent, which passes TableBox.
  std::unique_ptr<TMarroRenderItem> MakeBox(TMarroElement* ParentElement, const std::string& Name,
                                            bool TableBox) {
    std::unique_ptr<TMarroHtmlTag> Owned =
        TMarroHtmlTag::CreateAnonymous(ParentElement, "display:" + Name);
    Owned->Anonymous = true;
    TMarroElement* Element = Document_.AddElement(std::move(Owned));
    const uint8_t D = Element->GetCss()->Display;
    if (D == mdTableCell) {
      Element->SetTagName("table_cell");
      return std::make_unique<TMarroRenderBlock>(Element);
    }
    if (TableBox && (D == mdTable || D == mdInlineTable))
      return std::make_unique<TMarroRenderTable>(Element);
    if (D == mdTableRow) return std::make_unique<TMarroRenderTableRow>(Element);
    return std::make_unique<TMarroRenderTablePart>(Element);
  }

  TMarroDocument& Document_;
};

}  // namespace

void TMarroDocument::FixTables() {
  TTableFixer Fixer(*this);
  const auto Pass = [&](auto&& Visit) {
    // The count is taken first because visits may add items; a new item waits for the next pass.
    const size_t Count = TabularItems.size();
    for (size_t I = 0; I < Count; ++I) Visit(*TabularItems[I]);
  };
  // Repeats until a whole round adds nothing, since a box made late may need parents of its own. A
  // lone cell in a block gets its row in the first round, a row group in the second and a table in
  // the third; the fourth finds nothing to do.
  for (;;) {
    const size_t Began = TabularItems.size();
    Pass([&](TMarroRenderItem& Item) {
      const uint8_t D = DisplayOf(Item);
      if (D == mdTable || D == mdInlineTable)
        Fixer.FixChildren(Item, mdTableRowGroup, "table-row-group");
    });
    Pass([&](TMarroRenderItem& Item) {
      const uint8_t D = DisplayOf(Item);
      if (D != mdTableRowGroup && !IsHeaderOrFooter(D)) return;
      // Matches does not accept an inline table as a table, so without this test a group already
      // inside one would be wrapped again.
      if (Item.Parent && DisplayOf(*Item.Parent) != mdInlineTable)
        Fixer.FixParent(Item, mdTable, "table");
      Fixer.FixChildren(Item, mdTableRow, "table-row");
    });
    Pass([&](TMarroRenderItem& Item) {
      if (DisplayOf(Item) != mdTableRow) return;
      Fixer.FixParent(Item, mdTableRowGroup, "table-row-group");
      Fixer.FixChildren(Item, mdTableCell, "table-cell");
    });
    Pass([&](TMarroRenderItem& Item) {
      if (DisplayOf(Item) == mdTableCell) Fixer.FixParent(Item, mdTableRow, "table-row");
    });
    if (TabularItems.size() == Began) break;
  }
}

}  // namespace marro
