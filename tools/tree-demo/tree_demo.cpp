// tree-demo [--rtl] [--split-zone] [--screenshot OUT.png [--tooltip] [--drop-mark]]
// tree-demo --drag [--screenshot OUT.png]
// A form with a Vorel tree: three columns under a header with a sort arrow,
// a three-level tree with tree lines, buttons, grid lines and check boxes on
// the leaves. The tree is a string tree whose texts come from OnGetText. It
// takes the keyboard (arrows, Shift and Control ranges, Space on a check
// box, typing to search, keypad + - * /), the mouse (clicks with Shift and
// Control, the expand buttons, dragging a selection band, dragging captions
// to reorder the columns) and the wheel; clicking a caption sorts by that
// column (sizes by their value). With --rtl the toolkit's text direction is
// right to left, as in a Hebrew or Arabic session, and the tree mirrors its
// layout. With --split-zone the name column is fixed and its rows can be
// made higher by dragging their edges; the bands where the mouse shows the
// split cursor are tinted.
// With --screenshot the form is shown, Shift+Down extends the selection by
// keyboard messages, the window is painted and written to OUT.png as the X
// server holds it, and the program ends; with --tooltip as well, the first
// column is narrowed and the mouse rests on a clipped name first, so the
// picture shows its tooltip; with --drop-mark the mouse drags the first
// caption over the last one and a node is dragged over a row, so the picture
// shows both drop marks.
// With --drag the form holds two lists of folders side by side instead, and
// their rows drag within a list and from one list to the other: dropped on
// the upper or lower half of a row they go before or after it, dropped on a
// name or below the last row they go to the end. With --screenshot as well,
// the mouse presses on a name of the left list and drags it over the right
// list, and the picture shows the drag in progress with its drop mark.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "marro/canvas/drawing_canvas.h"
#include "vorel-tree/columns.h"
#include "vorel-tree/core.h"
#include "vorel-tree/painting.h"
#include "vorel-tree/string_tree.h"
#include "widgets/application_hints.h"
#include "widgets/drag_manager.h"
#include "widgets/forms.h"
#include "widgets/frame_wait.h"
#include "widgets/gtk_ptr.h"
#include "widgets/lcl_intf.h"

namespace {

using namespace widgets;
using namespace vorel;

// What each row shows: the same texts at every level, numbered by place.
struct TRowTexts {
  const char* Name;
  const char* Size;
  const char* FileSystem;
  uint64_t Bytes;  // what Size says, for sorting by value
};
constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = 1024 * KiB;
constexpr uint64_t GiB = 1024 * MiB;
constexpr TRowTexts kTopLevel[] = {{"RAM disk R:", "4 GiB", "NTFS", 4 * GiB},
                                   {"RAM disk T:", "512 MiB", "FAT32", 512 * MiB},
                                   {"Image V:", "2 GiB", "exFAT", 2 * GiB}};
constexpr TRowTexts kSecondLevel[] = {{"Temp", "1.2 GiB", "folder", 12 * GiB / 10},
                                      {"Cache", "800 MiB", "folder", 800 * MiB}};
constexpr TRowTexts kThirdLevel[] = {{"build.log", "12 KiB", "file", 12 * KiB},
                                     {"session.dat", "3 MiB", "file", 3 * MiB}};

// What a row shows, by level and the place the node was made at (kept in
// its data, so that the texts move with the node when it is sorted).
const TRowTexts& RowOf(TBaseVorelTree* Tree, PVorelNode Node) {
  const uint32_t level = Tree->GetNodeLevel(Node);
  const uint32_t place = *Tree->GetNodeData<uint32_t>(Node);
  return level == 0   ? kTopLevel[place % 3]
         : level == 1 ? kSecondLevel[place % 2]
                      : kThirdLevel[place % 2];
}

const char* TextOf(TBaseVorelTree* Tree, PVorelNode Node, TColumnIndex Column) {
  const TRowTexts& row = RowOf(Tree, Node);
  return Column <= 0 ? row.Name : Column == 1 ? row.Size : row.FileSystem;
}

// A string tree that notes when it has painted a row, so that a screenshot
// waits for the paint.
class TPaintedTree : public TVorelStringTree {
 public:
  using TVorelStringTree::TVorelStringTree;
  bool Painted = false;

 protected:
  void PaintNodeContent(TVRCellPaintState& PaintInfo) override {
    TVorelStringTree::PaintNodeContent(PaintInfo);
    Painted = true;
  }
};

class TDemoTree : public TPaintedTree {
 public:
  explicit TDemoTree(TComponent* AOwner) : TPaintedTree(AOwner) {
    SetNodeDataSize(sizeof(uint32_t));
    OnInitNode = [](TBaseVorelTree* Tree, PVorelNode, PVorelNode Node,
                    TVorelNodeInitStates& States) {
      *Tree->GetNodeData<uint32_t>(Node) = Node->Index;
      if (Tree->GetNodeLevel(Node) < 2)
        States = States | TVorelNodeInitStates{ivsHasChildren};
      else
        Node->CheckType = ctCheckBox;
    };
    OnCompareNodes = [](TBaseVorelTree* Tree, PVorelNode Node1, PVorelNode Node2,
                        TColumnIndex Column, int32_t& Result) {
      if (Column == 1) {
        const uint64_t a = RowOf(Tree, Node1).Bytes;
        const uint64_t b = RowOf(Tree, Node2).Bytes;
        Result = a < b ? -1 : a > b ? 1 : 0;
      } else {
        Result = std::strcmp(TextOf(Tree, Node1, Column), TextOf(Tree, Node2, Column));
      }
    };
    OnInitChildren = [](TBaseVorelTree*, PVorelNode, uint32_t& Count) { Count = 2; };
    OnGetText = [](TBaseVorelTree* Tree, PVorelNode Node, TColumnIndex Column, TVSTTextType,
                   std::string& Text) { Text = TextOf(Tree, Node, Column); };
  }

};

class TDemoForm : public TForm {
 public:
  explicit TDemoForm(TComponent* AOwner, bool SplitZone) : TForm(AOwner) {
    SetCaption("Tree demo");
    SetBounds(80, 80, 460, 340);
    Tree = Create<TDemoTree>(this);
    Tree->SetParent(this);
    Tree->SetAlign(alClient);
    TVRHeader& header = Tree->Header();
    const char* captions[] = {"Name", "Size", "File system"};
    const int32_t widths[] = {210, 100, 110};
    for (int i = 0; i < 3; ++i) {
      TVorelTreeColumn* column = header.Columns().Add();
      column->SetText(captions[i]);
      column->SetWidth(widths[i]);
      if (i == 1) column->SetAlignment(taRightJustify);
    }
    header.SetOptions(header.Options() | TVRHeaderOptions{hoVisible, hoShowSortGlyphs,
                                                          hoHeaderClickAutoSort, hoColumnResize,
                                                          hoDrag, hoHotTrack});
    header.SetSortColumn(0);
    TCustomVorelTreeOptions& options = Tree->TreeOptions();
    options.SetPaintOptions(
        (options.PaintOptions() |
         TVRPaintOptions{toShowHorzGridLines, toShowVertGridLines, toHotTrack}) -
        TVRPaintOptions{toHideFocusRect});
    options.SetAutoOptions(
        (options.AutoOptions() | TVRAutoOptions{toAutoScroll, toAutoBidiColumnOrdering}) -
        TVRAutoOptions{toAutoSort});
    options.SetSelectionOptions(options.SelectionOptions() | TVRSelectionOptions{toMultiSelect});
    options.SetMiscOptions(options.MiscOptions() | TVRMiscOptions{toCheckSupport});
    options.SetAnimationOptions(options.AnimationOptions() | TVRAnimationOptions{toAnimatedToggle});
    Tree->SetIncrementalSearch(isVisibleOnly);
    Tree->SetRootNodeCount(3);
    Tree->FullExpand();
    PVorelNode selected = Tree->GetNextVisible(Tree->GetFirst());
    Tree->SetSelected(selected, true);
    Tree->SetFocusedNode(selected);
    Tree->SetFocusedColumn(0);
    // Fixed selection colours: the picture looks the same on every theme.
    TVRColors& colors = Tree->Colors();
    colors.SetColor(TVRColors::FocusedSelectionColor, RGBToColor(53, 132, 228));
    colors.SetColor(TVRColors::FocusedSelectionBorderColor, RGBToColor(28, 96, 180));
    colors.SetColor(TVRColors::UnfocusedSelectionColor, RGBToColor(200, 200, 200));
    colors.SetColor(TVRColors::UnfocusedSelectionBorderColor, RGBToColor(160, 160, 160));
    colors.SetColor(TVRColors::SelectionTextColor, RGBToColor(255, 255, 255));
    colors.SetColor(TVRColors::DropMarkColor, RGBToColor(28, 96, 180));
    colors.SetColor(TVRColors::DropTargetColor, RGBToColor(120, 170, 235));
    colors.SetColor(TVRColors::DropTargetBorderColor, RGBToColor(28, 96, 180));
    if (SplitZone) {
      // Rows get higher by their edges in the fixed name column.
      options.SetMiscOptions(options.MiscOptions() | TVRMiscOptions{toNodeHeightResize});
      header.Columns()[0].SetFixed(true);
    }
    // Everything is set up: the columns take the order of the reading direction.
    Tree->Loaded();
  }

  TDemoTree* Tree = nullptr;
};

// Tints the bands of the tree where the mouse shows the split cursor, found
// by moving the mouse over every pixel row of each column's middle.
void MarkSplitZones(TDemoTree* Tree) {
  std::vector<TRect> zones;
  TVorelTreeColumns& columns = Tree->Header().Columns();
  const int32_t top = Tree->HeaderRect().Bottom;
  for (TColumnIndex c = 0; c < columns.Count(); ++c) {
    int32_t left = 0;
    int32_t right = 0;
    columns.GetColumnBounds(c, left, right);
    int32_t start = -1;
    for (int32_t y = top; y <= Tree->ClientHeight(); ++y) {
      bool split = false;
      if (y < Tree->ClientHeight()) {
        Tree->Perform(WM_MOUSEMOVE, 0, MAKELPARAM((left + right) / 2, y));
        split = Tree->TempCursor() == crVSplit;
      }
      if (split && start < 0) start = y;
      if (!split && start >= 0) {
        zones.push_back(Rect(left, start, right, y));
        start = -1;
      }
    }
  }
  Tree->Perform(CM_MOUSELEAVE, 0, 0);
  Tree->OnAfterPaint = [zones](TBaseVorelTree*, marro::TMarroDrawingCanvas* Canvas) {
    Canvas->Brush.Color = marro::TMarroWebColor::Create(255, 120, 0, 120);
    for (const TRect& zone : zones) CanvasFillRect(*Canvas, zone);
  };
  Tree->Invalidate();
}

// A user's drags, by the messages the widget layer delivers: the first
// caption is dragged over the last one (and held there), and a node is
// dragged over the lower half of the fifth row.
void ShowDropMarks(TDemoForm* Form) {
  TDemoTree* tree = Form->Tree;
  TVorelTreeColumns& columns = tree->Header().Columns();
  int32_t left = 0;
  int32_t right = 0;
  columns.GetColumnBounds(columns.ColumnFromPosition(uint32_t{0}), left, right);
  const int32_t y = tree->Header().Height() / 2;
  tree->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM((left + right) / 2, y));
  const TColumnIndex last = columns.GetLastVisibleColumn();
  columns.GetColumnBounds(last, left, right);
  for (int32_t x : {left + 10, right - 20})
    tree->Perform(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y));
  PVorelNode target = tree->GetFirst();
  for (int i = 0; i < 4; ++i) target = tree->GetNextVisible(target);
  const TRect row = tree->GetDisplayRect(target, NoColumn, false);
  const TPoint at{(row.Left + row.Right) / 2, row.Bottom - 3};
  tree->DoDragMsg(dmDragEnter, tree, tree->ClientToScreen(at));
  tree->DoDragMsg(dmDragMove, tree, tree->ClientToScreen(at));
}

// --- two lists that drag rows to each other ---

// A flat list of names, one row each, that takes the rows dropped on it.
class TDragList : public TPaintedTree {
 public:
  TDragList(TComponent* AOwner, std::vector<std::string> Names)
      : TPaintedTree(AOwner), names_(std::move(Names)) {
    SetDragMode(dmAutomatic);
    OnGetText = [this](TBaseVorelTree*, PVorelNode Node, TColumnIndex, TVSTTextType,
                       std::string& Text) { Text = names_.at(Node->Index); };
    OnDragOver = [](TBaseVorelTree*, TObject* Source, TShiftState, TDragState, const TPoint&,
                    TDropMode, bool& Accept) { Accept = dynamic_cast<TDragList*>(Source); };
    OnDragDrop = [this](TBaseVorelTree*, TObject* Source, TShiftState, const TPoint&,
                        TDropMode Mode) { Take(*static_cast<TDragList*>(Source), Mode); };
    TCustomVorelTreeOptions& o = TreeOptions();
    o.SetPaintOptions(o.PaintOptions() | TVRPaintOptions{toShowDropmark, toHotTrack});
    o.SetSelectionOptions((o.SelectionOptions() | TVRSelectionOptions{toMultiSelect}) -
                          TVRSelectionOptions{toFullRowSelect, toSimpleDrawSelection});
    TVRColors& colors = Colors();
    colors.SetColor(TVRColors::DropMarkColor, RGBToColor(28, 96, 180));
    colors.SetColor(TVRColors::DropTargetColor, RGBToColor(120, 170, 235));
    colors.SetColor(TVRColors::DropTargetBorderColor, RGBToColor(28, 96, 180));
    Refill();
  }
  PVorelNode Row(uint32_t Index) {
    for (PVorelNode n = GetFirst(); n != nullptr; n = GetNextSibling(n))
      if (n->Index == Index) return n;
    return nullptr;
  }

 private:
  void Refill() {
    Clear();
    SetRootNodeCount(static_cast<uint32_t>(names_.size()));
  }
  // The source's dragged rows move here: before or after the target row, or
  // to the end.
  void Take(TDragList& Source, TDropMode Mode) {
    std::vector<uint32_t> rows;
    for (PVorelNode n : Source.DragSelection()) rows.push_back(n->Index);
    PVorelNode target = DropTargetNode();
    size_t at = names_.size();
    if (target != nullptr && (Mode == dmAbove || Mode == dmBelow))
      at = target->Index + (Mode == dmBelow ? 1 : 0);
    std::vector<std::string> moved;
    // Taken out from the last up, so that the earlier indexes stay right.
    std::sort(rows.begin(), rows.end());
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      moved.insert(moved.begin(), Source.names_[*it]);
      Source.names_.erase(Source.names_.begin() + *it);
      if (&Source == this && *it < at) --at;
    }
    names_.insert(names_.begin() + static_cast<std::ptrdiff_t>(std::min(at, names_.size())),
                  moved.begin(), moved.end());
    if (&Source != this) Source.Refill();
    Refill();
  }

  std::vector<std::string> names_;
};

class TDragDemoForm : public TForm {
 public:
  explicit TDragDemoForm(TComponent* AOwner) : TForm(AOwner) {
    SetCaption("Tree demo: drag and drop");
    SetBounds(80, 80, 520, 300);
    LeftList = Create<TDragList>(this, std::vector<std::string>{"Documents", "Downloads", "Music",
                                                             "Pictures", "Projects", "Videos"});
    LeftList->SetParent(this);
    LeftList->SetBounds(8, 8, 248, 284);
    RightList = Create<TDragList>(this, std::vector<std::string>{"Backups", "Cache", "Logs",
                                                              "Scratch", "Temp"});
    RightList->SetParent(this);
    RightList->SetBounds(264, 8, 248, 284);
  }

  TDragList* LeftList = nullptr;
  TDragList* RightList = nullptr;
};

// A user's drag, by the messages the widget layer delivers while the left
// list holds the press: "Music" goes from the left list over the lower half
// of "Logs" in the right list, right of its name, and stays there.
void DragOverTheOtherList(TDragDemoForm* Form) {
  TDragList* from = Form->LeftList;
  const TRect source = from->GetDisplayRect(from->Row(2), NoColumn, true);
  const TPoint press{source.Left + 4, (source.Top + source.Bottom) / 2};
  from->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(press.X, press.Y));
  const TRect target = Form->RightList->GetDisplayRect(Form->RightList->Row(2), NoColumn, false);
  const TPoint over = from->ScreenToClient(
      Form->RightList->ClientToScreen(TPoint{target.Right - 40, target.Bottom - 4}));
  for (int32_t step = 1; step <= 4; ++step)
    from->Perform(WM_MOUSEMOVE, MK_LBUTTON,
                  MAKELPARAM(press.X + (over.X - press.X) * step / 4,
                             press.Y + (over.Y - press.Y) * step / 4));
}

int DragScreenshot(TDragDemoForm* Form, const char* Path) {
  Form->Show();
  if (!RunUntil([&] { return Form->RightList->Painted; }) || !WaitForFrame(Form->WindowWidget())) {
    std::fprintf(stderr, "tree-demo: the window was not painted in time\n");
    return 1;
  }
  Form->RightList->Painted = false;
  DragOverTheOtherList(Form);
  if (!RunUntil([&] { return Form->RightList->Painted; }) || !WaitForFrame(Form->WindowWidget())) {
    std::fprintf(stderr, "tree-demo: the drag was not painted in time\n");
    return 1;
  }
  const std::string error = widgets::SaveWindowPng(Form->WindowWidget(), Path, true);
  DragManager().DragStop(false);
  if (!error.empty()) {
    std::fprintf(stderr, "tree-demo: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

using widgets::RunUntil;

using widgets::WaitForFrame;

// Rests the mouse on the first row's name in a narrowed first column, so
// that the tooltip with the clipped text shows, and waits until it is out.
bool ShowTooltip(TDemoForm* Form) {
  Form->Tree->Header().Columns()[0].SetWidth(92);
  Application->ProcessMessages();
  PVorelNode first = Form->Tree->GetFirst();
  const TRect text = Form->Tree->GetDisplayRect(first, 0, true, true, true);
  const TPoint p{text.Left + 4, (text.Top + text.Bottom) / 2};
  ApplicationHints().MouseMoved(Form->Tree, p);
  if (!ApplicationHints().HintTimerExpired()) return false;
  GtkWidget* hint = ApplicationHints().HintWindow()->WindowWidget();
  return hint != nullptr && WaitForFrame(hint);
}

int Screenshot(TDemoForm* Form, const char* Path, bool Tooltip, bool DropMarks, bool SplitZone) {
  Form->Show();
  Form->Tree->SetFocus();
  if (SplitZone) MarkSplitZones(Form->Tree);
  // The keyboard at work: Shift+Down twice extends the selection from the
  // focused row, as the widget layer delivers the keys.
  UpdateKeyState(VK_SHIFT, true);
  for (int i = 0; i < 2; ++i) Form->Tree->Perform(WM_KEYDOWN, VK_DOWN, 0);
  UpdateKeyState(VK_SHIFT, false);
  if (!RunUntil([&] { return Form->Tree->Painted; }) || !WaitForFrame(Form->WindowWidget())) {
    std::fprintf(stderr, "tree-demo: the window was not painted in time\n");
    return 1;
  }
  if (Tooltip && !ShowTooltip(Form)) {
    std::fprintf(stderr, "tree-demo: the tooltip did not show\n");
    return 1;
  }
  if (DropMarks) {
    Form->Tree->Painted = false;
    ShowDropMarks(Form);
    if (!RunUntil([&] { return Form->Tree->Painted; }) || !WaitForFrame(Form->WindowWidget())) {
      std::fprintf(stderr, "tree-demo: the drag was not painted in time\n");
      return 1;
    }
  }
  // The picture comes from the screen, so that a pop-up over the form is in it.
  const std::string error = widgets::SaveWindowPng(Form->WindowWidget(), Path, true);
  if (!error.empty()) {
    std::fprintf(stderr, "tree-demo: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* screenshot = nullptr;
  bool tooltip = false;
  bool dropMarks = false;
  bool rightToLeft = false;
  bool splitZone = false;
  bool drag = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      screenshot = argv[++i];
    } else if (std::strcmp(argv[i], "--tooltip") == 0) {
      tooltip = true;
    } else if (std::strcmp(argv[i], "--drop-mark") == 0) {
      dropMarks = true;
    } else if (std::strcmp(argv[i], "--rtl") == 0) {
      rightToLeft = true;
    } else if (std::strcmp(argv[i], "--split-zone") == 0) {
      splitZone = true;
    } else if (std::strcmp(argv[i], "--drag") == 0) {
      drag = true;
    } else {
      std::fprintf(stderr,
                   "usage: tree-demo [--rtl] [--split-zone] [--screenshot OUT.png [--tooltip] "
                   "[--drop-mark]]\n       tree-demo --drag [--screenshot OUT.png]\n");
      return 2;
    }
  }
  Application->Initialize(wskGtk);
  if (!Application->UsesGtk()) {
    std::fprintf(stderr, "tree-demo: no display\n");
    return 1;
  }
  if (rightToLeft) gtk_widget_set_default_direction(GTK_TEXT_DIR_RTL);
  Application->SetTitle("Tree demo");
  if (drag) {
    TDragDemoForm* form = CreateForm<TDragDemoForm>(Application);
    Application->SetMainForm(form);
    const int rc = screenshot ? DragScreenshot(form, screenshot) : (Application->Run(), 0);
    Application->DestroyComponents();
    return rc;
  }
  TDemoForm* form = CreateForm<TDemoForm>(Application, splitZone);
  Application->SetMainForm(form);
  int rc = 0;
  if (screenshot)
    rc = Screenshot(form, screenshot, tooltip, dropMarks, splitZone);
  else
    Application->Run();
  Application->DestroyComponents();
  return rc;
}
