// The Vorel tree against GTK's own tree view on the same list: rows of three
// text columns under a header in an 800 x 600 view. Measured are the time
// from filling the list to its first painted picture, and the cost of
// scrolling one page (and painting it) at the top, the middle and the end.
// The Vorel tree asks for its texts while it paints; GtkTreeView shows a
// GtkTreeStore that holds them, in fixed-height mode (its fastest). Both
// paint into a Cairo image surface. Sorting a million rows by their first
// column is set against std::stable_sort of the same texts, once with the
// texts kept by the owner and once formatted again for every comparison.
// Run under xvfb-run: GTK needs a display.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/gtk_handles.h"
#include "marro/canvas/drawing_canvas.h"
#include "vorel-tree/columns.h"
#include "vorel-tree/core.h"
#include "vorel-tree/string_tree.h"
#include "widgets/forms.h"
#include "widgets/gtk_ptr.h"

namespace {

using namespace vorel;

constexpr int32_t kWidth = 800;
constexpr int32_t kHeight = 600;
constexpr const char* kCaptions[] = {"Name", "Size", "Type"};
constexpr int32_t kColumnWidths[] = {300, 200, 200};

void RowText(uint32_t Row, int Column, char* Buffer, size_t Size) {
  switch (Column) {
    case 0:
      std::snprintf(Buffer, Size, "Row %u", Row);
      break;
    case 1:
      std::snprintf(Buffer, Size, "%u KiB", (Row * 37u) % 100000u);
      break;
    default:
      std::snprintf(Buffer, Size, "Type %u", Row % 17u);
      break;
  }
}

// The view's size and the three captioned columns both trees show.
void AddBenchColumns(TBaseVorelTree& Tree) {
  Tree.SetBounds(0, 0, kWidth, kHeight);
  TVRHeader& header = Tree.Header();
  for (int i = 0; i < 3; ++i) {
    TVorelTreeColumn* column = header.Columns().Add();
    column->SetText(kCaptions[i]);
    column->SetWidth(kColumnWidths[i]);
  }
  header.SetOptions(header.Options() | TVRHeaderOptions{hoVisible});
}

// The same owner-drawn texts the string tree would paint.
class TBenchTree : public TBaseVorelTree {
 public:
  static constexpr const char* kLabel = "Vorel tree";
  TBenchTree() : TBaseVorelTree(nullptr) {
    AddBenchColumns(*this);
    Handle();
  }

 protected:
  void PaintNodeContent(TVRCellPaintState& PaintInfo) override {
    char text[32];
    RowText(PaintInfo.Node->Index, PaintInfo.Column, text, sizeof text);
    marro::TMarroTextFormat format;
    BuildTextFormat(format, PaintInfo.Alignment, PaintInfo.BidiMode, false);
    marro::TMarroTextLayout layout;
    const widgets::TRect& r = PaintInfo.ContentRect;
    PaintInfo.Canvas->DrawText(layout, float(r.Left), float(r.Top), float(r.Width()),
                               float(r.Height()), text, format);
  }
  void MainColumnSwitched() override {}
};

// The string tree on the same list: texts through OnGetText.
class TBenchStringTree : public TVorelStringTree {
 public:
  static constexpr const char* kLabel = "Vorel string tree";
  TBenchStringTree() : TVorelStringTree(nullptr) {
    AddBenchColumns(*this);
    OnGetText = [](TBaseVorelTree*, PVorelNode Node, TColumnIndex Column, TVSTTextType,
                   std::string& Text) {
      char text[32];
      RowText(Node->Index, Column, text, sizeof text);
      Text = text;
    };
    Handle();
  }
};

struct TSurface {
  TSurface()
      : SurfaceOwner(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight)),
        ContextOwner(cairo_create(SurfaceOwner.get())),
        Surface(SurfaceOwner.get()),
        Context(ContextOwner.get()) {}
  TSurface(const TSurface&) = delete;
  TSurface& operator=(const TSurface&) = delete;
  base::CairoSurfacePtr SurfaceOwner;
  base::CairoPtr ContextOwner;
  cairo_surface_t* Surface;
  cairo_t* Context;
};

void EnsureToolkits() {
  static const bool initialised = [] {
    widgets::Application->Initialize(widgets::wskHeadless);
    return gtk_init_check(nullptr, nullptr) != 0;
  }();
  if (!initialised) std::fprintf(stderr, "tree_view_bench: GTK needs a display\n");
}

void PumpGtk() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

void PaintVorel(TBaseVorelTree& Tree, TSurface& Target) {
  widgets::PaintControlTo(&Tree, Target.Context);
  cairo_surface_flush(Target.Surface);
}

void WaitForPositionCache(TBaseVorelTree& Tree) {
  while (Tree.VisibleCount() > CacheThreshold && !Tree.TreeStates().Contains(tsUseCache))
    widgets::Application->HandleMessage();
}

// --- GtkTreeView ---

struct TGtkView {
  TGtkView() {
    Window = gtk_offscreen_window_new();
    Scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    View = gtk_tree_view_new();
    gtk_widget_set_size_request(Scrolled, kWidth, kHeight);
    for (int i = 0; i < 3; ++i) {
      GtkCellRenderer* renderer = gtk_cell_renderer_text_new();
      GtkTreeViewColumn* column =
          gtk_tree_view_column_new_with_attributes(kCaptions[i], renderer, "text", i, nullptr);
      gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
      gtk_tree_view_column_set_fixed_width(column, kColumnWidths[i]);
      gtk_tree_view_append_column(GTK_TREE_VIEW(View), column);
    }
    gtk_tree_view_set_fixed_height_mode(GTK_TREE_VIEW(View), TRUE);
    gtk_container_add(GTK_CONTAINER(Scrolled), View);
    gtk_container_add(GTK_CONTAINER(Window), Scrolled);
    gtk_widget_show_all(Window);
    PumpGtk();
  }
  ~TGtkView() {
    gtk_widget_destroy(Window);
    PumpGtk();
  }
  TGtkView(const TGtkView&) = delete;
  TGtkView& operator=(const TGtkView&) = delete;

  void Fill(uint32_t Count) {
    GtkTreeStore* store = gtk_tree_store_new(3, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
    char name[32], size[32], type[32];
    GtkTreeIter iter;
    // Appending walks to the last sibling every time; prepending from the
    // last row is the store's fastest way to fill a flat list.
    for (uint32_t row = Count; row-- > 0;) {
      RowText(row, 0, name, sizeof name);
      RowText(row, 1, size, sizeof size);
      RowText(row, 2, type, sizeof type);
      gtk_tree_store_insert_with_values(store, &iter, nullptr, 0, 0, name, 1, size, 2, type, -1);
    }
    // The view takes its own reference to the model.
    const base::GObjectPtr<GtkTreeStore> owner(store);
    gtk_tree_view_set_model(GTK_TREE_VIEW(View), GTK_TREE_MODEL(store));
  }
  void Paint(TSurface& Target) {
    PumpGtk();
    // The layout pass a frame would run before drawing.
    GtkAllocation all{0, 0, kWidth, kHeight};
    gtk_widget_size_allocate(Window, &all);
    gtk_widget_draw(Window, Target.Context);
    cairo_surface_flush(Target.Surface);
  }
  GtkAdjustment* Vertical() { return gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(View)); }

  GtkWidget* Window;
  GtkWidget* Scrolled;
  GtkWidget* View;
};

// --- populate and first paint ---

template <typename TTree>
void BM_VorelPopulateAndFirstPaint(benchmark::State& state) {
  EnsureToolkits();
  const auto count = static_cast<uint32_t>(state.range(0));
  TSurface target;
  for (auto _ : state) {
    state.PauseTiming();
    auto tree = std::make_unique<TTree>();
    state.ResumeTiming();
    tree->SetRootNodeCount(count);
    PaintVorel(*tree, target);
    state.PauseTiming();
    tree.reset();
    state.ResumeTiming();
  }
  state.SetLabel(TTree::kLabel);
}

void BM_GtkPopulateAndFirstPaint(benchmark::State& state) {
  EnsureToolkits();
  const auto count = static_cast<uint32_t>(state.range(0));
  TSurface target;
  for (auto _ : state) {
    state.PauseTiming();
    auto view = std::make_unique<TGtkView>();
    state.ResumeTiming();
    view->Fill(count);
    view->Paint(target);
    state.PauseTiming();
    view.reset();
    state.ResumeTiming();
  }
  state.SetLabel("GtkTreeView + GtkTreeStore");
}

// --- scrolling one page ---

// Where a scroll starts: 0 top, 1 middle, 2 end.
double StartFraction(int64_t Where) {
  return Where == 0 ? 0.0 : Where == 1 ? 0.5 : 1.0;
}

template <typename TTree>
void BM_VorelScrollPage(benchmark::State& state) {
  EnsureToolkits();
  const auto count = static_cast<uint32_t>(state.range(0));
  TTree tree;
  tree.SetRootNodeCount(count);
  TSurface target;
  PaintVorel(tree, target);
  WaitForPositionCache(tree);
  const int32_t page = tree.TreeClientHeight();
  const int32_t last = tree.RangeY() - page;
  int32_t from = static_cast<int32_t>(last * StartFraction(state.range(1)));
  if (from + page > last) from = last - page;
  for (int32_t at : {from, from + page}) {
    tree.SetOffsetY(-at);
    PaintVorel(tree, target);
  }
  bool down = true;
  for (auto _ : state) {
    tree.SetOffsetY(-(down ? from + page : from));
    PaintVorel(tree, target);
    down = !down;
  }
  state.SetLabel(std::string(TTree::kLabel) +
                 (tree.TreeStates().Contains(tsUseCache) ? ", position cache" : ""));
}

void BM_GtkScrollPage(benchmark::State& state) {
  EnsureToolkits();
  const auto count = static_cast<uint32_t>(state.range(0));
  TGtkView view;
  view.Fill(count);
  TSurface target;
  view.Paint(target);
  GtkAdjustment* adjustment = view.Vertical();
  const double page = gtk_adjustment_get_page_size(adjustment);
  const double last = gtk_adjustment_get_upper(adjustment) - page;
  double from = last * StartFraction(state.range(1));
  if (from + page > last) from = last - page;
  // Once there untimed: the first visit may lay out the rows on the way.
  for (double at : {from, from + page}) {
    gtk_adjustment_set_value(adjustment, at);
    view.Paint(target);
  }
  bool down = true;
  for (auto _ : state) {
    gtk_adjustment_set_value(adjustment, down ? from + page : from);
    view.Paint(target);
    down = !down;
  }
  state.SetLabel("GtkTreeView + GtkTreeStore");
}

// --- sorting a million rows by their first column ---

// The first column's texts ("Row n"), whose text order is not the rows' order.
std::string FirstColumnText(uint32_t Row) {
  char text[32];
  RowText(Row, 0, text, sizeof text);
  return text;
}

// The string tree as an owner of a large list uses it: each row keeps its
// record (here the first column's text) in its node data, hands it out
// through OnGetText and compares records in OnCompareNodes.
class TSortStringTree : public TVorelStringTree {
 public:
  TSortStringTree() : TVorelStringTree(nullptr) {
    AddBenchColumns(*this);
    auto& options = TreeOptions();
    options.SetAutoOptions(options.AutoOptions() - TVRAutoOptions{toAutoSort});
    SetNodeDataSize(sizeof(std::string));
    OnInitNode = [](TBaseVorelTree* Tree, PVorelNode, PVorelNode Node, TVorelNodeInitStates&) {
      new (Tree->GetNodeData(Node)) std::string(FirstColumnText(Node->Index));
    };
    OnFreeNode = [](TBaseVorelTree* Tree, PVorelNode Node) {
      if (Node->States.Contains(vsInitialized))
        Tree->GetNodeData<std::string>(Node)->~basic_string();
    };
    OnGetText = [](TBaseVorelTree* Tree, PVorelNode Node, TColumnIndex, TVSTTextType,
                   std::string& Text) { Text = *Tree->GetNodeData<std::string>(Node); };
    OnCompareNodes = [](TBaseVorelTree* Tree, PVorelNode A, PVorelNode B, TColumnIndex,
                        int32_t& Result) {
      Result = Tree->GetNodeData<std::string>(A)->compare(*Tree->GetNodeData<std::string>(B));
    };
  }
  ~TSortStringTree() override { Clear(); }
};

// Sorting the first column in both directions in turn: a sorted list sorts
// again in the opposite order. The rows start in creation order, which is not
// their text order.
void SortInTurn(benchmark::State& state, TBaseVorelTree& tree) {
  bool descending = false;
  for (auto _ : state) {
    tree.Sort(nullptr, 0, descending ? sdDescending : sdAscending, false);
    descending = !descending;
  }
}

void BM_StringTreeSort(benchmark::State& state) {
  EnsureToolkits();
  TSortStringTree tree;
  tree.SetRootNodeCount(static_cast<uint32_t>(state.range(0)));
  tree.ValidateChildren(nullptr, false);
  SortInTurn(state, tree);
  state.SetLabel("Vorel string tree, records in the node data");
}

// The peer: the same texts, in the same order, by std::stable_sort.
void BM_StableSortOfTheSameKeys(benchmark::State& state) {
  const auto count = static_cast<uint32_t>(state.range(0));
  std::vector<std::string> keys;
  keys.reserve(count);
  for (uint32_t row = 0; row < count; ++row) keys.push_back(FirstColumnText(row));
  bool descending = false;
  for (auto _ : state) {
    if (descending)
      std::stable_sort(keys.begin(), keys.end(), std::greater<>());
    else
      std::stable_sort(keys.begin(), keys.end());
    descending = !descending;
  }
  state.SetLabel("std::stable_sort of std::string");
}

// The same sort with an owner that formats both texts again for every
// comparison (GetText through OnGetText): what the comparisons cost then.
void BM_StringTreeSortFormattingTexts(benchmark::State& state) {
  EnsureToolkits();
  TBenchStringTree tree;
  auto& options = tree.TreeOptions();
  options.SetAutoOptions(options.AutoOptions() - TVRAutoOptions{toAutoSort});
  tree.SetRootNodeCount(static_cast<uint32_t>(state.range(0)));
  tree.OnCompareNodes = [&tree](TBaseVorelTree*, PVorelNode A, PVorelNode B, TColumnIndex Column,
                                int32_t& Result) {
    Result = tree.GetText(A, Column).compare(tree.GetText(B, Column));
  };
  SortInTurn(state, tree);
  state.SetLabel("Vorel string tree, texts formatted per comparison");
}

// Its peer: std::stable_sort of the row numbers, formatting both rows'
// texts for every comparison the same way.
void BM_StableSortFormattingTexts(benchmark::State& state) {
  const auto count = static_cast<uint32_t>(state.range(0));
  std::vector<uint32_t> rows(count);
  for (uint32_t row = 0; row < count; ++row) rows[row] = row;
  bool descending = false;
  for (auto _ : state) {
    std::stable_sort(rows.begin(), rows.end(), [descending](uint32_t A, uint32_t B) {
      const int result = FirstColumnText(A).compare(FirstColumnText(B));
      return descending ? result > 0 : result < 0;
    });
    descending = !descending;
  }
  state.SetLabel("std::stable_sort, texts formatted per comparison");
}

BENCHMARK_TEMPLATE(BM_VorelPopulateAndFirstPaint, TBenchTree)
    ->Arg(1000000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_VorelPopulateAndFirstPaint, TBenchStringTree)
    ->Arg(1000000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GtkPopulateAndFirstPaint)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);
// Rows, then where: 0 top, 1 middle, 2 end. The Vorel tree also at 10 000
// rows: its cost per page should be the same.
BENCHMARK_TEMPLATE(BM_VorelScrollPage, TBenchTree)
    ->ArgsProduct({{10000, 1000000}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_VorelScrollPage, TBenchStringTree)
    ->ArgsProduct({{1000000}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GtkScrollPage)->ArgsProduct({{1000000}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StringTreeSort)->Arg(1000000)->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StableSortOfTheSameKeys)->Arg(1000000)->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringTreeSortFormattingTexts)
    ->Arg(1000000)
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StableSortFormattingTexts)->Arg(1000000)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace
