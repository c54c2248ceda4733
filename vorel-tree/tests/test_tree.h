// Helpers of the tree tests: a concrete tree, the headless message loop, and
// a linear walk that GetNodeAt must agree with.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "vorel-tree/columns.h"
#include "vorel-tree/core.h"
#include "widgets/forms.h"
#include "widgets/frame_wait.h"

namespace voreltest {

using namespace vorel;

// The base tree with the two operations that its painting descendants supply.
class TTestTree : public TBaseVorelTree {
 public:
  explicit TTestTree(widgets::TComponent* AOwner = nullptr) : TBaseVorelTree(AOwner) {}
  using TBaseVorelTree::InitNode;
  using TBaseVorelTree::RunCacheValidation;
  using TBaseVorelTree::ToggleNode;
  using TBaseVorelTree::VisibleChildCount;

 protected:
  void PaintNodeContent(TVRCellPaintState&) override {}
  void MainColumnSwitched() override {}
};

using widgets::RunUntil;

// Shows the header, 24 pixels high, with the three 100-pixel columns Name,
// Size and Type.
inline void ShowThreeColumns(TBaseVorelTree& Tree) {
  TVRHeader& header = Tree.Header();
  header.SetOptions(header.Options() | TVRHeaderOptions{hoVisible});
  header.SetHeight(24);
  for (const char* text : {"Name", "Size", "Type"}) {
    TVorelTreeColumn* c = header.Columns().Add();
    c->SetText(text);
    c->SetWidth(100);
  }
}

// Every visible node with its absolute top, by a plain walk in display order.
inline std::vector<std::pair<PVorelNode, int32_t>> LinearRows(TBaseVorelTree& Tree) {
  std::vector<std::pair<PVorelNode, int32_t>> rows;
  int32_t top = 0;
  for (PVorelNode n = Tree.GetFirstVisible(nullptr, true, false); n != nullptr;
       n = Tree.GetNextVisible(n, true)) {
    rows.emplace_back(n, top);
    top += static_cast<int32_t>(Tree.NodeHeightOf(n));
  }
  return rows;
}

}  // namespace voreltest
