// Helpers of the tree tests: a concrete tree, the headless message loop, and
// a linear walk that GetNodeAt must agree with.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "vorel-tree/core.h"
#include "widgets/forms.h"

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

// Runs the message loop until Done() holds; fails after TimeoutMs (a guard
// against a hang, not a wait: the loop blocks until something arrives).
inline bool RunUntil(const std::function<bool()>& Done, unsigned TimeoutMs = 30000) {
  bool expired = false;
  guint guard = g_timeout_add(
      TimeoutMs,
      [](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!Done() && !expired) widgets::Application->HandleMessage();
  if (!expired) g_source_remove(guard);
  return Done();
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
