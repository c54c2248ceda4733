// The layout of a window's children: aligned controls share the client
// area side by side, anchored controls keep their distances to the parent's
// edges or to a neighbour's side, and auto-sized controls take their
// preferred size.
#include <algorithm>

#include "widgets/controls.h"

namespace widgets {

// A border of 4 turns a 100 by 50 area into 4, 4, 96, 46. AlignControls applies this to aligned
// children only; anchored ones use the full client rectangle.
void TWinControl::AdjustClientRect(TRect& ARect) const {
  ARect.Left += borderWidth_;
  ARect.Top += borderWidth_;
  ARect.Right -= borderWidth_;
  ARect.Bottom -= borderWidth_;
}

// Calls nest: layout stays off until EnableAlign has been called as often as this.
void TWinControl::DisableAlign() {
  ++alignDisabled_;
}

void TWinControl::EnableAlign() {
  // A surplus call leaves the counter at 0. The flag is cleared before the layout runs, so a
  // request deferred during that run is not lost.
  if (alignDisabled_ > 0 && --alignDisabled_ == 0 && alignPending_) {
    alignPending_ = false;
    ReAlign();
  }
}

void TWinControl::ReAlign() {
  AlignControls();
}

namespace {

// A side of Ref in its parent's client coordinates (Ref may be the parent).
int32_t AnchorReference(const TControl* self, const TAnchorSide& side, bool horizontal) {
  const TControl* ref = side.Control;
  const TWinControl* parent = self->Parent();
  int32_t start, size;
  if (ref == parent) {
    TRect r = parent->GetClientRect();
    start = 0;
    size = horizontal ? r.Width() : r.Height();
  } else {
    start = horizontal ? ref->Left() : ref->Top();
    size = horizontal ? ref->Width() : ref->Height();
  }
  switch (side.Side) {
    case asrTop:
      return start;
    case asrBottom:
      return start + size;
    case asrCenter:
      return start + size / 2;
  }
  return start;
}

}  // namespace

void TWinControl::AlignControls() {
  if (alignDisabled_ > 0) {
    alignPending_ = true;
    return;
  }
  // A request arriving during a pass is dropped, not queued, so bounds changes made below cannot
  // recurse.
  if (aligning_ || ComponentState().Contains(csDestroying)) return;
  aligning_ = true;

  // Children that size themselves first.
  for (TControl* c : controls_) {
    if (!c->visible_ || !c->autoSize_ || c->autoSizing_) continue;
    int32_t w, h;
    c->autoSizing_ = true;
    c->GetPreferredSize(w, h);
    c->autoSizing_ = false;
    // Alignment dictates these dimensions, so the preferred value is discarded for them.
    if (c->align_ == alTop || c->align_ == alBottom || c->align_ == alClient) w = c->width_;
    if (c->align_ == alLeft || c->align_ == alRight || c->align_ == alClient) h = c->height_;
    c->ApplyBounds(c->left_, c->top_, w, h);
    // The anchor base takes on the new size, or the anchored pass would compute the far edge from
    // the old one.
    c->anchorBase_.Right = c->anchorBase_.Left + w;
    c->anchorBase_.Bottom = c->anchorBase_.Top + h;
  }

  TRect area = GetClientRect();
  AdjustClientRect(area);

  // Aligned children, each kind in the order of its current position.
  auto placeKind = [&](TAlign kind) {
    std::vector<TControl*> list;
    for (TControl* c : controls_)
      if (c->visible_ && c->align_ == kind) list.push_back(c);
    // The outermost child goes first, so repeated layouts keep the stacking; children with equal
    // edges keep the order of controls_.
    std::stable_sort(list.begin(), list.end(), [kind](TControl* a, TControl* b) {
      switch (kind) {
        case alTop:
          return a->top_ < b->top_;
        case alBottom:
          return a->top_ + a->height_ > b->top_ + b->height_;
        case alLeft:
          return a->left_ < b->left_;
        case alRight:
          return a->left_ + a->width_ > b->left_ + b->width_;
        default:
          return false;
      }
    });
    for (TControl* c : list) {
      const TControlBorderSpacing& s = c->borderSpacing_;
      int32_t l = area.Left + s.SpaceLeft(), t = area.Top + s.SpaceTop();
      int32_t fullW = area.Width() - s.SpaceLeft() - s.SpaceRight();
      int32_t fullH = area.Height() - s.SpaceTop() - s.SpaceBottom();
      switch (kind) {
        // Each placed child takes its strip off area. With area.Top 0, height 20 and spacing of 2
        // above and 3 below, the child sits at 2 and area.Top becomes 25.
        case alTop:
          c->SetAlignedBounds(l, t, fullW, c->height_);
          area.Top += c->height_ + s.SpaceTop() + s.SpaceBottom();
          break;
        case alBottom:
          c->SetAlignedBounds(l, area.Bottom - s.SpaceBottom() - c->height_, fullW, c->height_);
          area.Bottom -= c->height_ + s.SpaceTop() + s.SpaceBottom();
          break;
        case alLeft:
          c->SetAlignedBounds(l, t, c->width_, fullH);
          area.Left += c->width_ + s.SpaceLeft() + s.SpaceRight();
          break;
        case alRight:
          c->SetAlignedBounds(area.Right - s.SpaceRight() - c->width_, t, c->width_, fullH);
          area.Right -= c->width_ + s.SpaceLeft() + s.SpaceRight();
          break;
        case alClient:
          c->SetAlignedBounds(l, t, fullW, fullH);
          break;
        default:
          break;
      }
    }
  };
  // The order decides who gets the corners: top and bottom strips span the full width, left and
  // right ones fit between them, and client children share what remains.
  placeKind(alTop);
  placeKind(alBottom);
  placeKind(alLeft);
  placeKind(alRight);
  placeKind(alClient);

  // Anchored children. Anchors to siblings may chain, so repeat until stable.
  TRect client = GetClientRect();
  int32_t pw = client.Width(), ph = client.Height();
  // A control anchored to a sibling later in the list sees its new position only on the next pass.
  // The limit, 4 passes for 3 controls, also ends the loop for circular anchors.
  for (int32_t pass = 0; pass <= static_cast<int32_t>(controls_.size()); ++pass) {
    bool changed = false;
    for (TControl* c : controls_) {
      if (c->align_ != alNone && c->align_ != alCustom) continue;
      const TControlBorderSpacing& s = c->borderSpacing_;
      TSize base = c->anchorBaseParent_;
      // A negative width marks a base without a parent size; taking the current size makes delta
      // 0.
      if (base.cx < 0) base = {pw, ph};
      auto axis = [&](bool horizontal, int32_t& pos, int32_t& size) {
        TAnchorKind lowKind = horizontal ? akLeft : akTop;
        TAnchorKind highKind = horizontal ? akRight : akBottom;
        const TAnchorSide& lowSide = c->anchorSides_[lowKind];
        const TAnchorSide& highSide = c->anchorSides_[highKind];
        int32_t baseLow = horizontal ? c->anchorBase_.Left : c->anchorBase_.Top;
        int32_t baseHigh = horizontal ? c->anchorBase_.Right : c->anchorBase_.Bottom;
        // The parent's growth since the base was taken. For a base of 200, now 260, and a control
        // from 120 to 180: a right anchor alone moves it to 180, both anchors stretch it to 120
        // wide, and no anchor moves it to 150.
        int32_t delta = horizontal ? pw - base.cx : ph - base.cy;
        int32_t spaceLow = horizontal ? s.SpaceLeft() : s.SpaceTop();
        int32_t spaceHigh = horizontal ? s.SpaceRight() : s.SpaceBottom();
        bool hasLow = c->anchors_.Contains(lowKind), hasHigh = c->anchors_.Contains(highKind);
        bool low = false, high = false;
        int32_t lowVal = 0, highVal = 0;
        size = horizontal ? c->width_ : c->height_;
        // A reference counts only if it is this window or one of its children; otherwise the
        // anchor falls back on the base distance.
        if (hasLow && lowSide.Control &&
            (lowSide.Control == this || lowSide.Control->parent_ == this)) {
          // Facing spacings of two siblings overlap rather than add up: 6 and 4 leave a gap of 6.
          int32_t space = spaceLow;
          if (lowSide.Control != this && lowSide.Side == asrBottom)
            space = std::max(space, horizontal ? lowSide.Control->borderSpacing_.SpaceRight()
                                               : lowSide.Control->borderSpacing_.SpaceBottom());
          lowVal = AnchorReference(c, lowSide, horizontal);
          lowVal += lowSide.Side == asrCenter ? -size / 2 : space;
          low = true;
        } else if (hasLow) {
          lowVal = baseLow;
          low = true;
        }
        if (hasHigh && highSide.Control &&
            (highSide.Control == this || highSide.Control->parent_ == this)) {
          int32_t space = spaceHigh;
          if (highSide.Control != this && highSide.Side == asrTop)
            space = std::max(space, horizontal ? highSide.Control->borderSpacing_.SpaceLeft()
                                               : highSide.Control->borderSpacing_.SpaceTop());
          highVal = AnchorReference(c, highSide, horizontal);
          // A centre anchor adds half the size here, because pos becomes highVal - size below:
          // centre 100 and size 40 give 120, then 80.
          highVal -= highSide.Side == asrCenter ? -size / 2 : space;
          high = true;
        } else if (hasHigh) {
          highVal = baseHigh + delta;
          high = true;
        }
        // A centred low side settles the position alone, so the size is kept even when there is a
        // high anchor.
        if (low && high && !(lowSide.Side == asrCenter && lowSide.Control)) {
          pos = lowVal;
          size = std::max(highVal - lowVal, 0);
        } else if (low) {
          pos = lowVal;
        } else if (high) {
          pos = highVal - size;
        } else {
          pos = baseLow + delta / 2;
        }
      };
      int32_t l, t, w, h;
      axis(true, l, w);
      axis(false, t, h);
      if (l != c->left_ || t != c->top_ || w != c->width_ || h != c->height_) {
        c->SetAlignedBounds(l, t, w, h);
        changed = true;
      }
    }
    if (!changed) break;
  }

  // Cleared before the window resizes itself, so a layout set off by the new size can run;
  // autoSizing_ keeps such a run out of this block.
  aligning_ = false;
  if (AutoSize() && !autoSizing_) {
    int32_t w, h;
    GetPreferredSize(w, h);
    if (w != Width() || h != Height()) {
      autoSizing_ = true;
      ApplyBounds(Left(), Top(), w, h);
      autoSizing_ = false;
      if (Parent()) Parent()->ReAlign();
    }
  }
}

void TWinControl::CalculatePreferredSize(int32_t& PreferredWidth, int32_t& PreferredHeight) {
  bool any = false;
  int32_t right = 0, bottom = 0;
  for (TControl* c : controls_) {
    if (!c->visible_) continue;
    any = true;
    int32_t w = c->width_, h = c->height_;
    if (c->autoSize_) c->GetPreferredSize(w, h);
    const TControlBorderSpacing& s = c->borderSpacing_;
    // An aligned child's current position depends on the size being computed, so border and
    // spacing stand in for it.
    int32_t l =
        c->align_ == alNone || c->align_ == alCustom ? c->left_ : borderWidth_ + s.SpaceLeft();
    int32_t t =
        c->align_ == alNone || c->align_ == alCustom ? c->top_ : borderWidth_ + s.SpaceTop();
    right = std::max(right, l + w + s.SpaceRight());
    bottom = std::max(bottom, t + h + s.SpaceBottom());
  }
  // With no visible child, both outputs stay as the caller set them.
  if (!any) return;
  TRect inner = GetClientBoundsInControl();
  // The frame is the part of the control outside its client area. A right edge of 95, a border of
  // 2 and a frame of 4 give a width of 101.
  int32_t frameW = Width() - inner.Width(), frameH = Height() - inner.Height();
  PreferredWidth = right + borderWidth_ + frameW;
  PreferredHeight = bottom + borderWidth_ + frameH;
}

}  // namespace widgets
