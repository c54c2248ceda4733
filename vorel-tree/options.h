// The tree's settings objects: the option sets, the colour set and the
// scroll-bar options. Each belongs to one tree.
#pragma once

#include <array>
#include <cstdint>

#include "base/enum_set.h"
#include "widgets/graphics.h"
#include "widgets/std_ctrls.h"

namespace vorel {

// Holds the settings of one tree as plain values, in three independent objects: option sets,
// colours and scroll-bar options. The option sets can be changed only through virtual setters,
// which is where a change reaches the tree; the scroll-bar options are open fields that store
// without telling anyone. Each object keeps a bare pointer to its tree, fixed at construction and
// not owned.
class TBaseVorelTree;

// The default sets below are written as raw bits, so the position of a value in these enums
// matters. Append new values at the end; inserting or reordering one changes which options a new
// tree starts with. This enum has 20 values, so a set of them does not fit in 16 bits.
enum TVRPaintOption : uint8_t {
  toHideFocusRect,
  toHideSelection,
  toHotTrack,
  toPopupMode,
  toShowButtons,
  toShowDropmark,
  toShowHorzGridLines,
  toShowRoot,
  toShowRootTreeLines,
  toShowTreeLines,
  toShowVertGridLines,
  toThemeAware,
  toUseBlendedImages,
  toGhostedIfUnfocused,
  toFullVertGridLines,
  toAlwaysHideSelection,
  toUseBlendedSelection,
  toChildrenAbove,
  toFixedIndent,
  toShowFilteredNodes
};
using TVRPaintOptions = base::EnumSet<TVRPaintOption>;

enum TVRAnimationOption : uint8_t { toAnimatedToggle, toAdvancedAnimatedToggle };
using TVRAnimationOptions = base::EnumSet<TVRAnimationOption>;

enum TVRAutoOption : uint8_t {
  toAutoDropExpand,
  toAutoExpand,
  toAutoScroll,
  toAutoScrollOnExpand,
  toAutoSort,
  toAutoSpanColumns,
  toAutoTristateTracking,
  toAutoHideButtons,
  toAutoDeleteMovedNodes,
  toAutoChangeScale,
  toAutoFreeOnCollapse,
  toAutoBidiColumnOrdering
};
using TVRAutoOptions = base::EnumSet<TVRAutoOption>;

enum TVRSelectionOption : uint8_t {
  toDisableDrawSelection,
  toExtendedFocus,
  toFullRowSelect,
  toLevelSelectConstraint,
  toMiddleClickSelect,
  toMultiSelect,
  toRightClickSelect,
  toSiblingSelectConstraint,
  toCenterScrollIntoView,
  toSimpleDrawSelection,
  toAlwaysSelectNode,
  toRestoreSelection
};
using TVRSelectionOptions = base::EnumSet<TVRSelectionOption>;

enum TVRMiscOption : uint8_t {
  toCheckSupport,
  toFullRepaintOnResize,
  toGridExtensions,
  toToggleOnDblClick,
  toReadOnly,
  toVariableNodeHeight,
  toFullRowDrag,
  toNodeHeightResize,
  toNodeHeightDblClickResize,
  toReverseFullExpandHotKey
};
using TVRMiscOptions = base::EnumSet<TVRMiscOption>;

// The option sets of a tree. The setters store; the tree reacts to the
// changes that concern it.
class TCustomVorelTreeOptions : public widgets::TObject {
 public:
  explicit TCustomVorelTreeOptions(TBaseVorelTree* AOwner) : owner_(AOwner) {}

  TBaseVorelTree* Owner() const { return owner_; }
  TVRPaintOptions PaintOptions() const { return paintOptions_; }
  TVRAnimationOptions AnimationOptions() const { return animationOptions_; }
  TVRAutoOptions AutoOptions() const { return autoOptions_; }
  TVRSelectionOptions SelectionOptions() const { return selectionOptions_; }
  TVRMiscOptions MiscOptions() const { return miscOptions_; }
  // Each setter does nothing for an unchanged value and lets the tree react
  // to the change (core_options.cpp).
  virtual void SetPaintOptions(TVRPaintOptions Value);
  virtual void SetAnimationOptions(TVRAnimationOptions Value);
  virtual void SetAutoOptions(TVRAutoOptions Value);
  virtual void SetSelectionOptions(TVRSelectionOptions Value);
  virtual void SetMiscOptions(TVRMiscOptions Value);
  // Goes through the virtual setters instead of copying the fields, so the receiving tree reacts
  // to each set that differs, one set after the other. A reaction to an early set still sees the
  // old values of the later ones. The owner is not copied.
  virtual void Assign(const TCustomVorelTreeOptions& Source) {
    SetPaintOptions(Source.paintOptions_);
    SetAnimationOptions(Source.animationOptions_);
    SetAutoOptions(Source.autoOptions_);
    SetSelectionOptions(Source.selectionOptions_);
    SetMiscOptions(Source.miscOptions_);
  }

 private:
  TBaseVorelTree* owner_;
  // Raw bits, tied to the order of the TVRPaintOption values.
  TVRPaintOptions paintOptions_ = TVRPaintOptions::FromBits(0x1AB1);
  TVRAnimationOptions animationOptions_;
  TVRAutoOptions autoOptions_ = TVRAutoOptions::FromBits(0x359);
  TVRSelectionOptions selectionOptions_ = TVRSelectionOptions::FromBits(0x244);
  TVRMiscOptions miscOptions_ = TVRMiscOptions::FromBits(0x0A);
};

// The tree's colours by storage index.
class TVRColors : public widgets::TObject {
 public:
  // Must equal the number of TIndex values, since each value is used directly as an index into
  // colors_. A new colour needs a larger count, a new TIndex value and a default in the same
  // position.
  static constexpr int ColorCount = 19;
  enum TIndex : uint8_t {
    DisabledColor,
    DropMarkColor,
    DropTargetColor,
    FocusedSelectionColor,
    GridLineColor,
    TreeLineColor,
    UnfocusedSelectionColor,
    BorderColor,
    HotColor,
    FocusedSelectionBorderColor,
    UnfocusedSelectionBorderColor,
    DropTargetBorderColor,
    SelectionRectangleBlendColor,
    SelectionRectangleBorderColor,
    HeaderHotColor,
    SelectionTextColor,
    UnfocusedColor,
    OddRowColor,
    EvenRowColor
  };

  explicit TVRColors(TBaseVorelTree* AOwner) : owner_(AOwner) {}
  TBaseVorelTree* Owner() const { return owner_; }
  // Gives the stored value, which may be a system colour or clNone rather than RGB;
  // TreeColorToWebColor resolves it for painting. The index is not range-checked.
  widgets::TColor Color(TIndex Index) const { return colors_[Index]; }
  // Repaints the tree (only its frame for BorderColor).
  void SetColor(TIndex Index, widgets::TColor Value);
  void Assign(const TVRColors& Source);

 private:
  TBaseVorelTree* owner_;
  // Defaults by position, in TIndex order: the fourth entry, index 3, is FocusedSelectionColor and
  // the eighth, index 7, is BorderColor. A list that is too short still compiles and leaves the
  // last colours zero, so keep both in step.
  std::array<widgets::TColor, ColorCount> colors_{
      widgets::clGrayText,   widgets::clHighlight, widgets::clHighlight, widgets::clHighlight,
      widgets::clGrayText,   widgets::clGrayText,  widgets::clBtnFace,   widgets::clBtnFace,
      widgets::clWindowText, widgets::clHighlight, widgets::clBtnFace,   widgets::clHighlight,
      widgets::clHighlight,  widgets::clHighlight, widgets::clGrayText,  widgets::clHighlightText,
      widgets::clBtnFace,    widgets::clNone,      widgets::clNone};
};

enum TVRScrollBarStyle : uint8_t { sbmRegular, sbm3D };
using TVRScrollIncrement = uint16_t;  // 1 .. 10000 pixels

class TScrollBarOptions : public widgets::TObject {
 public:
  explicit TScrollBarOptions(TBaseVorelTree* AOwner) : owner_(AOwner) {}
  TBaseVorelTree* Owner() const { return owner_; }

  // Writing one of these fields runs no code, so the tree does not learn of the change from here.
  bool AlwaysVisible = false;
  widgets::TScrollStyle ScrollBars = widgets::ssBoth;
  TVRScrollBarStyle ScrollBarStyle = sbmRegular;
  TVRScrollIncrement HorizontalIncrement = 20;
  TVRScrollIncrement VerticalIncrement = 20;

  // Copies the five settings and keeps the owner, so the target still belongs to its own tree.
  void Assign(const TScrollBarOptions& Source) {
    AlwaysVisible = Source.AlwaysVisible;
    ScrollBars = Source.ScrollBars;
    ScrollBarStyle = Source.ScrollBarStyle;
    HorizontalIncrement = Source.HorizontalIncrement;
    VerticalIncrement = Source.VerticalIncrement;
  }

 private:
  TBaseVorelTree* owner_;
};

}  // namespace vorel
