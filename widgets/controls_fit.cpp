// Growing a window's controls to their captions: a translated caption is
// often wider than the place the English one was given. Buttons, check
// boxes, labels and group boxes grow to what their text needs; a control
// anchored to the right grows to the left. Siblings after a grown control on
// its row move along, keeping the gap they had; where the design lays a
// sibling over the spare width of a check box or label (a field on the
// right of a long check box), the sibling moves past the caption and the
// check box ends before it. A parent whose children no longer fit grows
// (the window too), keeping the margin its children had.
//
// What is measured is the width the control is shown at: GTK gives a widget
// at least its minimum width whatever the control was given (a combo box
// gets its longest item's), and a widget wider than its place runs over its
// neighbours and past its parent's edge.
#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <vector>

#include "widgets/forms.h"
#include "widgets/std_ctrls.h"

namespace widgets {

namespace {

// Room a group box's caption needs beside its text: the frame's corner and
// the gaps either side of the caption.
constexpr int32_t kGroupCaptionChrome = 24;
// The least room between a caption and a control that follows it on its row.
constexpr int32_t kRowGap = 8;
// Room a drop-down list takes beside its longest item without a display:
// the button's padding and the arrow.
constexpr int32_t kComboChrome = 40;

// The width a control's caption needs, 0 when it has none to fit.
int32_t CaptionNeed(TControl& c) {
  if (c.Align() != alNone || c.Caption().empty()) return 0;
  if (dynamic_cast<TCustomGroupBox*>(&c))
    return MeasureText(c.Font(), StripAccelChars(c.Caption())).cx + kGroupCaptionChrome;
  auto* label = dynamic_cast<TCustomLabel*>(&c);
  if (label && label->WordWrap()) return 0;
  if (!label && !dynamic_cast<TCustomButton*>(&c) && !dynamic_cast<TCustomCheckBox*>(&c))
    return 0;
  int32_t w = c.Width(), h = c.Height();
  c.GetPreferredSize(w, h);
  return w;
}

// The least width the control is shown at: its widget's minimum width, or
// without a display a drop-down list's longest item with the list's chrome.
int32_t ShownMinimumWidth(TControl& c) {
  if (GtkWidget* w = c.Widget()) {
    gint minimum = 0;
    gtk_widget_get_preferred_width(w, &minimum, nullptr);
    return minimum;
  }
  auto* combo = dynamic_cast<TCustomComboBox*>(&c);
  if (!combo) return 0;
  int32_t widest = 0;
  for (int32_t i = 0; i < combo->Items().Count(); ++i)
    widest = std::max(widest, MeasureText(c.Font(), combo->Items()[i]).cx);
  return widest > 0 ? widest + kComboChrome : 0;
}

// The width the control needs: its caption's, and at least the width it is
// shown at.
int32_t WidthNeed(TControl& c) {
  if (c.Align() != alNone) return 0;
  return std::max(CaptionNeed(c), ShownMinimumWidth(c));
}

// Whether C's caption starts at its left edge and the width past the caption
// is empty, so a sibling the design lays there may keep that room.
bool CaptionAtLeft(TControl& c) {
  if (dynamic_cast<TCustomCheckBox*>(&c)) return true;
  auto* label = dynamic_cast<TCustomLabel*>(&c);
  return label && label->Alignment() == taLeftJustify;
}

bool GrowsLeft(const TControl& c) {
  return c.Anchors().Contains(akRight) && !c.Anchors().Contains(akLeft);
}

bool SameRow(const TRect& a, const TRect& b) {
  return a.Top < b.Bottom && b.Top < a.Bottom;
}

// Widens C by D pixels, towards the side it is anchored to.
void Widen(TControl& c, int32_t d) {
  if (d <= 0) return;
  if (auto* form = dynamic_cast<TCustomForm*>(&c)) {
    form->SetClientWidth(form->ClientWidth() + d);
    return;
  }
  const int32_t left = GrowsLeft(c) ? c.Left() - d : c.Left();
  c.SetBounds(left, c.Top(), c.Width() + d, c.Height());
}

void FitChildren(TWinControl& parent) {
  const int32_t count = parent.ControlCount();
  if (count == 0) return;
  std::vector<TControl*> children;
  std::vector<TRect> before;
  for (int32_t i = 0; i < count; ++i) {
    children.push_back(parent.Controls(i));
    before.push_back(parent.Controls(i)->BoundsRect());
  }

  // Each child first fits its own children, then its caption.
  for (TControl* c : children) {
    if (auto* w = dynamic_cast<TWinControl*>(c)) FitChildren(*w);
    if (c->Align() != alNone) continue;
    Widen(*c, WidthNeed(*c) - c->Width());
  }

  // Controls stacked in one column (group boxes one above the other) keep
  // one width.
  for (size_t i = 0; i < children.size(); ++i) {
    TControl& c = *children[i];
    const int32_t grown = c.Width() - before[i].Width();
    if (grown <= 0 || c.Align() != alNone) continue;
    for (size_t j = 0; j < children.size(); ++j) {
      TControl& other = *children[j];
      if (j == i || other.Align() != alNone || before[j].Left != before[i].Left ||
          before[j].Right != before[i].Right || GrowsLeft(other) != GrowsLeft(c))
        continue;
      Widen(other, c.Width() - other.Width());
    }
  }

  // Siblings on the row of a grown control move out of its way, in the
  // direction it grew, keeping the gap they had.
  std::vector<size_t> order(children.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return before[a].Left < before[b].Left; });
  for (size_t oi = 0; oi < order.size(); ++oi) {
    const size_t a = order[oi];
    if (children[a]->Align() != alNone || GrowsLeft(*children[a])) continue;
    for (size_t oj = oi + 1; oj < order.size(); ++oj) {
      const size_t b = order[oj];
      TControl& next = *children[b];
      TControl& grown = *children[a];
      if (next.Align() != alNone || GrowsLeft(next) || !SameRow(before[a], before[b])) continue;
      if (before[b].Left >= before[a].Right) {
        const int32_t wanted = grown.Left() + grown.Width() + (before[b].Left - before[a].Right);
        if (next.Left() < wanted) next.SetLeft(wanted);
        continue;
      }
      // Laid over the caption control's spare width: it moves past the
      // caption, and the caption control ends before it.
      if (before[b].Left <= before[a].Left || !CaptionAtLeft(grown)) continue;
      const int32_t need = CaptionNeed(grown);
      if (need <= 0) continue;
      const int32_t wanted = grown.Left() + need + kRowGap;
      if (next.Left() < wanted) next.SetLeft(wanted);
      if (grown.Left() + grown.Width() > next.Left())
        grown.SetBounds(grown.Left(), grown.Top(), next.Left() - kRowGap - grown.Left(),
                        grown.Height());
    }
  }
  for (size_t oi = order.size(); oi-- > 0;) {
    const size_t a = order[oi];
    if (children[a]->Align() != alNone || !GrowsLeft(*children[a])) continue;
    for (size_t oj = oi; oj-- > 0;) {
      const size_t b = order[oj];
      TControl& prev = *children[b];
      if (prev.Align() != alNone || !GrowsLeft(prev) || !SameRow(before[a], before[b]) ||
          before[b].Right > before[a].Left)
        continue;
      const int32_t wanted = children[a]->Left() - (before[a].Left - before[b].Right);
      if (prev.Left() + prev.Width() > wanted) prev.SetLeft(wanted - prev.Width());
    }
  }

  // The parent grows until every child that changed fits with the margin
  // the children had at the left.
  int32_t margin = 0;
  bool first = true;
  for (size_t i = 0; i < children.size(); ++i) {
    if (children[i]->Align() != alNone) continue;
    margin = first ? before[i].Left : std::min(margin, before[i].Left);
    first = false;
  }
  margin = std::max(margin, 0);
  // A child that changed, or that sticks out (an auto-sized caption),
  // needs the margin; the rest of the design is left as it is.
  auto needsRoom = [&](size_t i) {
    const TControl& c = *children[i];
    return c.BoundsRect() != before[i] || c.Left() < 0 ||
           c.Left() + c.Width() > parent.ClientWidth();
  };
  int32_t grow = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    TControl& c = *children[i];
    if (c.Align() != alNone || !needsRoom(i)) continue;
    if (GrowsLeft(c))
      grow = std::max(grow, margin - c.Left());
    else
      grow = std::max(grow, c.Left() + c.Width() + margin - parent.ClientWidth());
  }
  if (grow > 0) {
    // Controls anchored to the parent's right follow its right edge; the
    // ones that had to grow leftwards past the margin get that room back.
    Widen(parent, grow);
  }
  // A control whose right side hangs on a sibling's right (OK and Cancel
  // under a group box) gets its room from that sibling.
  for (TControl* c : children) {
    if (c->Align() != alNone || !GrowsLeft(*c) || c->Left() >= margin) continue;
    const TAnchorSide& side = c->AnchorSide(akRight);
    if (!side.Control || side.Control == &parent || side.Control->Parent() != &parent) continue;
    TControl& sibling = *side.Control;
    Widen(sibling, margin - c->Left());
    Widen(parent, sibling.Left() + sibling.Width() + margin - parent.ClientWidth());
  }
}

}  // namespace

void FitControlsToCaptions(TWinControl& Root) {
  FitChildren(Root);
}

}  // namespace widgets
