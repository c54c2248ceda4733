// The tree the input tests drive with window messages: named top-level rows
// of 25 pixels in a 300 x 200 window, labels 60 pixels wide, and helpers that
// press keys and buttons the way the widget layer delivers them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_tree.h"
#include "widgets/lcl_intf.h"

namespace voreltest {

class TInputTree : public TTestTree {
 public:
  using TTestTree::TTestTree;
  static constexpr int32_t LabelWidth = 60;

 protected:
  int32_t MeasureNodeWidth(PVorelNode, TColumnIndex, marro::TMarroDrawingCanvas*) override {
    return LabelWidth;
  }
};

class InputTest : public ::testing::Test {
 protected:
  InputTest() {
    tree.SetBounds(0, 0, 300, 200);
    tree.SetDefaultNodeHeight(25);
    tree.OnInitNode = [this](TBaseVorelTree*, PVorelNode, PVorelNode Node,
                             TVorelNodeInitStates& States) {
      if (Node->Parent == tree.RootNode() && Node->Index == 1) States.Include(ivsHasChildren);
    };
    tree.OnInitChildren = [](TBaseVorelTree*, PVorelNode, uint32_t& Count) { Count = 2; };
    tree.OnIncrementalSearch = [this](TBaseVorelTree*, PVorelNode Node, const std::string& Text,
                                      int32_t& Result) {
      Result = NameOf(Node).compare(0, Text.size(), Text) == 0 ? 0 : 1;
    };
    // Clicks and the band work on the labels here, not on whole rows.
    auto& o = tree.TreeOptions();
    o.SetSelectionOptions(o.SelectionOptions() -
                          TVRSelectionOptions{toFullRowSelect, toSimpleDrawSelection});
    tree.Handle();
  }
  ~InputTest() override {
    for (uint16_t key : {widgets::VK_SHIFT, widgets::VK_CONTROL, widgets::VK_MENU})
      widgets::UpdateKeyState(key, false);
  }

  // Top-level rows named after their place; children "child 0", "child 1".
  void Fill(uint32_t Count) {
    tree.SetRootNodeCount(Count);
    for (PVorelNode n = tree.GetFirstChild(nullptr); n; n = tree.GetNextSibling(n))
      top.push_back(n);
  }
  std::string NameOf(PVorelNode Node) {
    static const char* const names[] = {"alpha", "beta",    "bravo", "charlie", "delta",
                                        "echo",  "foxtrot", "golf",  "hotel",   "india"};
    if (Node->Parent != tree.RootNode()) return "child " + std::to_string(Node->Index);
    return names[Node->Index % 10];
  }
  void MultiSelect() {
    auto& o = tree.TreeOptions();
    o.SetSelectionOptions(o.SelectionOptions() | TVRSelectionOptions{toMultiSelect});
  }
  std::vector<PVorelNode> Selected() {
    std::vector<PVorelNode> out;
    for (PVorelNode n = tree.GetFirst(); n; n = tree.GetNext(n))
      if (tree.Selected(n)) out.push_back(n);
    return out;
  }

  // Keys: the modifiers are held through the keyboard state, as the layer
  // records them.
  void Hold(std::initializer_list<uint16_t> Keys, bool Down = true) {
    for (uint16_t key : Keys) widgets::UpdateKeyState(key, Down);
  }
  void KeyDown(uint16_t Key) { tree.Perform(widgets::WM_KEYDOWN, Key, 0); }
  void KeyUp(uint16_t Key) { tree.Perform(widgets::WM_KEYUP, Key, 0); }
  void Type(char C) {
    const uint16_t key = C >= 'a' && C <= 'z' ? static_cast<uint16_t>(C - 'a' + 'A') : C;
    KeyDown(key);
    tree.Perform(widgets::WM_CHAR, static_cast<unsigned char>(C), 0);
    KeyUp(key);
  }
  void Press(uint32_t Msg, uint32_t Keys, int32_t X, int32_t Y) {
    tree.Perform(Msg, Keys, widgets::MAKELPARAM(X, Y));
  }
  // A left click on the label of the row at Row (0-based, no scrolling).
  void ClickRow(uint32_t Row, uint32_t Keys = 0, int32_t X = 40) {
    const int32_t y = static_cast<int32_t>(Row) * 25 + 12;
    Press(widgets::WM_LBUTTONDOWN, widgets::MK_LBUTTON | Keys, X, y);
    Press(widgets::WM_LBUTTONUP, Keys, X, y);
  }
  void Tick(uintptr_t ID) { TimerList().Tick(tree.Handle(), ID); }

  TInputTree tree;
  std::vector<PVorelNode> top;
};

}  // namespace voreltest
