// Blocks of width fit-content, min-content or max-content (CSS Sizing 3,
// intrinsic sizes; CSS 2.1 §10.3.5, shrink-to-fit).
//
// Such a block's width comes from its content's min-content and
// max-content widths, which depend on nothing outside the box: not on the
// floats of the formatting context it shares, and, where nothing it holds
// takes a share of the width it is given, not on that width either. So the
// block is measured alone, in a formatting context of its own that holds
// no float from outside, once per box (or once per room where its content
// takes a share of it), and laid out once, at the width it takes, among the
// floats it shares. Measured among those floats, nested such blocks each
// beside a float were asked again at every place a level above put them,
// and a percentage padding gave every level a new place and room, so the
// work doubled per level.
#include "marro/layout/render_block.h"

#include <algorithm>

#include "marro/dom/element.h"
#include "marro/layout/formatting_context.h"

namespace marro {

namespace {

// Wider than any content's longest line: a box measured at it is as wide as
// its content laid out with no break it need not take.
constexpr float kUnboundedWidth = 1e6f;

// The keywords of width, in the order the style keeps them.
constexpr int32_t kFitContent = 1;
constexpr int32_t kMinContent = 2;

// Child measured for its content's size in a room of Width (with Mode
// added to the request), alone, away from the floats of the context it
// shares; its margin-box width.
float MeasureAlone(TMarroRenderItem& Child, float X, float Y, const TMarroContainingBlock& Full,
                   float Width, uint32_t Mode) {
  TMarroFormattingContext Alone;
  Alone.MeasuresAlone = true;
  return Child.Measure(X, Y, Full.NewWidth(Width, Mode | msmMeasuring), &Alone, false);
}

// Child's content width measured for its content's size, alone, in a room
// of Width. The request carries nothing of Full's but what a block reads of
// its containing block (the widths, the height, the mode and the level):
// Full's own limits are those of the box that holds Child, and would make
// every level of a nest a question of its own for the levels below it.
float MeasureContentAlone(TMarroRenderItem& Child, float X, float Y,
                          const TMarroContainingBlock& Full, float Width) {
  TMarroContainingBlock Asked = Full;
  Asked.MinWidth = Asked.MaxWidth = Asked.MinHeight = Asked.MaxHeight = MarroTypedSize(0, mskNone);
  Asked.RenderWidth = Asked.Width;
  // The width it would like: of a percentage limit, which takes a share of
  // the room measured at, only what a length in pixels would give.
  return MeasureAlone(Child, X, Y, Asked, Width, msmIntrinsic) - HorzEdges(Child);
}

}  // namespace

bool ShrinksToFitByItsContentAlone(const TMarroRenderItem& Child) {
  return Child.Element && Child.Element->GetCss()->Width().IsPredefined() &&
         !MeasuresAlikeAtAnyWidth(Child) && MeasuresAlikeAtAnyWidthSaveLimits(Child);
}

// Invariant: in one layout, a box this sizes is measured for each of its
// intrinsic widths at most once, whatever its depth, its room and the
// percentages around it: the requests carry no room, no limit of the box
// above and no number a percentage made (msmIntrinsic makes every such limit
// inside none), only its level and the height where it reads one, so the
// measurement memory answers every later one. It is then laid out once per
// width its parent takes, so nests of such boxes cost linear time.
float TMarroRenderBlock::ShrinkToFitWidth(TMarroRenderItem& Child, float X, float Y,
                                          const TMarroContainingBlock& Full) {
  const bool Measuring = (Full.SizeMode & msmMeasuring) != 0;
  const float Base = Measuring ? 0 : Full.Width.Value;
  const float MaxContent = MeasureContentAlone(Child, X, Y, Full, kUnboundedWidth);
  Child.CalcOutlines(Base);
  const float Room = std::max(0.0f, Full.Width.Value - HorzEdges(Child));
  float Width = MaxContent;
  if (MaxContent > Room) {
    const float MinContent = MeasureContentAlone(Child, X, Y, Full, 0);
    Width = std::max(MinContent, Room);
  }
  // The edges as the layout at the width taken keeps them.
  Child.CalcOutlines(Base);
  return std::max(Width, 0.0f);
}

bool HasContentSizedWidth(const TMarroRenderItem& Item) {
  if (!Item.Element) return false;
  const TMarroCssLength& Width = Item.Element->GetCss()->Width();
  return Width.IsPredefined() && Width.PredefIndex() >= kFitContent;
}

float TMarroRenderBlock::LayoutContentSized(TMarroRenderItem& Child, float X, float Y,
                                            const TMarroContainingBlock& Full,
                                            float PercentBase, TMarroFormattingContext& Context) {
  const TMarroCssProperties& Css = *Child.Element->GetCss();
  const int32_t Keyword = Css.Width().PredefIndex();
  const bool Measuring = (Full.SizeMode & msmMeasuring) != 0;
  // Its edges as the layout below takes them: measured for its content's
  // size, its percentage margins and padding take nothing.
  const float Base = Measuring ? 0 : PercentBase;
  Child.CalcOutlines(Base);
  const float Room = std::max(0.0f, Full.Width.Value - HorzEdges(Child));

  // Its max-content width, at an unbounded width where nothing it holds
  // takes a share of the width, so that it is asked once whatever its room;
  // otherwise its widest layout in its room, never less than its edges (its
  // content has no room then, however far past its edges the room has
  // gone), so that nested such boxes are not asked at a width of their own
  // below nothing.
  MeasureAlone(Child, X, Y, Full,
               MeasuresAlikeAtAnyWidth(Child) ? kUnboundedWidth
                                              : std::max(Full.Width.Value, HorzEdges(Child)),
               0);
  const float MaxContent = Child.Pos.Width;
  float Width = MaxContent;
  if (Keyword == kMinContent || (Keyword == kFitContent && MaxContent > Room)) {
    MeasureAlone(Child, X, Y, Full, 0, 0);
    const float MinContent = Child.Pos.Width;
    Width = Keyword == kMinContent ? MinContent : std::max(MinContent, Room);
  }

  Child.CalcOutlines(Base);
  const float Extra = Css.BoxSizing == 1 ? BorderBoxExtraWidth(Child) : 0;
  const float LimitBase = Measuring ? Full.Width.Value : PercentBase;
  const auto Limits = [&](const TMarroCssLength& Length) {
    return !Length.IsPredefined() && !((Full.SizeMode & msmIntrinsic) && Length.HasPercent());
  };
  if (Limits(Css.MaxWidth())) Width = std::min(Width, Css.MaxWidth().Resolve(LimitBase) - Extra);
  if (Limits(Css.MinWidth())) Width = std::max(Width, Css.MinWidth().Resolve(LimitBase) - Extra);
  Width = std::max(Width, 0.0f);
  // Measured for its content's size, its answer is the one it gives alone.
  if (Measuring) return MeasureAlone(Child, X, Y, Full, Width + Extra, msmFixedWidth);
  return Child.Layout(X, Y, Full.NewWidth(Width + Extra, msmFixedWidth), &Context, false);
}

}  // namespace marro
