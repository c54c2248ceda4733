#include "marro/layout/formatting_context.h"

#include <algorithm>

#include "marro/layout/render_item.h"

namespace marro {

namespace {

float Bottom(const TMarroFloatedBox& Box) {
  return Box.Position.Y + Box.Position.Height;
}

// Item lies inside Ancestor (Ancestor itself does not count).
bool IsInside(const TMarroRenderItem* Item, const TMarroRenderItem* Ancestor) {
  for (const TMarroRenderItem* P = Item ? Item->Parent : nullptr; P; P = P->Parent)
    if (P == Ancestor) return true;
  return false;
}

}  // namespace

void TMarroFormattingContext::TSideIndex::Add(const TMarroFloatedBox& Box, bool Left) {
  const TSpan Span{Box.Position.Y, Bottom(Box),
                   Left ? Box.Position.X + Box.Position.Width : Box.Position.X, Box.Width,
                   Box.ContextIndex};
  const auto At = std::upper_bound(ByTop.begin(), ByTop.end(), Span.Top,
                                   [](float Top, const TSpan& S) { return Top < S.Top; });
  ByTop.insert(At, Span);
  MaxHeight = std::max(MaxHeight, Box.Position.Height);
  MaxBottom = std::max(MaxBottom, Span.Bottom);
}

void TMarroFormattingContext::TSideIndex::Rebuild(const std::vector<TMarroFloatedBox>& List,
                                                  bool Left) {
  ByTop.clear();
  MaxHeight = 0;
  MaxBottom = 0;
  for (const TMarroFloatedBox& Box : List) Add(Box, Left);
}

template <typename F>
void TMarroFormattingContext::TSideIndex::ForEachSpanning(float Y, F&& Visit) const {
  // A float reaching Y starts at most MaxHeight above it; the slack of a
  // pixel keeps rounding of Top + Height from hiding one.
  const float From = Y - MaxHeight - 1;
  auto It = std::lower_bound(ByTop.begin(), ByTop.end(), From,
                             [](const TSpan& S, float Top) { return S.Top < Top; });
  for (; It != ByTop.end() && It->Top <= Y; ++It)
    if (Y < It->Bottom) Visit(*It);
}

void TMarroFormattingContext::RebuildIndex() {
  LeftIndex_.Rebuild(LeftFloats, true);
  RightIndex_.Rebuild(RightFloats, false);
  ClearLeftTop_ = 0;
  ClearRightTop_ = 0;
  for (const auto* List : {&LeftFloats, &RightFloats}) {
    for (const TMarroFloatedBox& F : *List) {
      if (F.Clear == mecLeft || F.Clear == mecBoth)
        ClearLeftTop_ = std::max(ClearLeftTop_, F.Position.Y);
      if (F.Clear == mecRight || F.Clear == mecBoth)
        ClearRightTop_ = std::max(ClearRightTop_, F.Position.Y);
    }
  }
}

void TMarroFormattingContext::AddFloat(const TMarroFloatedBox& Box) {
  TMarroFloatedBox Stored = Box;
  Stored.Position.X += OriginX;
  Stored.Position.Y += OriginY;
  const float NewRight = Stored.Position.X + Stored.Position.Width;
  if (Stored.Float == mefLeft) {
    auto It = std::find_if(LeftFloats.begin(), LeftFloats.end(), [&](const TMarroFloatedBox& F) {
      return F.Position.X + F.Position.Width < NewRight;
    });
    LeftFloats.insert(It, Stored);
    LeftIndex_.Add(Stored, true);
    LeftCache.Invalidate();
  } else if (Stored.Float == mefRight) {
    auto It = std::find_if(RightFloats.begin(), RightFloats.end(), [&](const TMarroFloatedBox& F) {
      return F.Position.X > Stored.Position.X;
    });
    RightFloats.insert(It, Stored);
    RightIndex_.Add(Stored, false);
    RightCache.Invalidate();
  } else {
    return;
  }
  if (Stored.Clear == mecLeft || Stored.Clear == mecBoth)
    ClearLeftTop_ = std::max(ClearLeftTop_, Stored.Position.Y);
  if (Stored.Clear == mecRight || Stored.Clear == mecBoth)
    ClearRightTop_ = std::max(ClearRightTop_, Stored.Position.Y);
}

float TMarroFormattingContext::GetLeftEdge(float Y) {
  Y += OriginY;
  float Value = 0;
  if (LeftCache.IsValid && LeftCache.Y == Y) {
    Value = LeftCache.Value;
  } else {
    // The first spanning float in list order has the largest right edge.
    bool Found = false;
    LeftIndex_.ForEachSpanning(Y, [&](const TSpan& S) {
      Value = Found ? std::max(Value, S.Edge) : S.Edge;
      Found = true;
    });
    LeftCache.Store(Y, Value);
  }
  return std::max(0.0f, Value - OriginX);
}

float TMarroFormattingContext::GetRightEdge(float Y, float Limit) {
  Y += OriginY;
  const float R = Limit + OriginX;
  if (!(RightCache.IsValid && RightCache.Y == Y)) {
    RightCache.NoFloat = true;
    float Edge = 0;
    // The first spanning float in list order has the smallest left edge.
    RightIndex_.ForEachSpanning(Y, [&](const TSpan& S) {
      Edge = RightCache.NoFloat ? S.Edge : std::min(Edge, S.Edge);
      RightCache.NoFloat = false;
    });
    RightCache.Store(Y, Edge);
  }
  if (RightCache.NoFloat) return R - OriginX;
  return std::max(0.0f, std::min(RightCache.Value, R) - OriginX);
}

void TMarroFormattingContext::GetLineLeftRight(float Y, float Limit, float& Left, float& Right) {
  Left = GetLeftEdge(Y);
  Right = GetRightEdge(Y, Limit);
}

float TMarroFormattingContext::FindNextLineTop(float Y, float Width, float Limit) {
  const float CY = Y + OriginY;
  const float R = Limit + OriginX;
  std::vector<float> Candidates;
  for (const TSideIndex* Index : {&LeftIndex_, &RightIndex_}) {
    const float From = CY - Index->MaxHeight - 1;
    auto It = std::lower_bound(Index->ByTop.begin(), Index->ByTop.end(), From,
                               [](const TSpan& S, float Top) { return S.Top < Top; });
    for (; It != Index->ByTop.end(); ++It) {
      if (It->Top >= CY) Candidates.push_back(It->Top);
      if (It->Bottom >= CY) Candidates.push_back(It->Bottom);
    }
  }
  if (Candidates.empty()) return Y;
  std::sort(Candidates.begin(), Candidates.end());
  float Result = Candidates.back();
  for (size_t I = 0; I < Candidates.size(); ++I) {
    if (I > 0 && Candidates[I] == Candidates[I - 1]) continue;
    float Left = 0;
    float Right = 0;
    GetLineLeftRight(Candidates[I] - OriginY, R - OriginX, Left, Right);
    if (Right - Left >= Width) {
      Result = Candidates[I];
      break;
    }
  }
  return Result - OriginY;
}

float TMarroFormattingContext::GetClearedTop(uint8_t Clear, uint8_t Float, float Y) {
  if (Clear != mecNone) {
    float B = 0;
    if (Clear == mecLeft) {
      B = GetLeftFloatsBottom();
    } else if (Clear == mecRight) {
      B = GetRightFloatsBottom();
    } else {
      B = GetFloatsBottom(0);
    }
    return (B == 0 || B <= Y) ? Y : B;
  }
  if (Float != mefNone) {
    const float T = GetFloatsBottom(Float);
    return (T != 0 && T > Y) ? T : Y;
  }
  return Y;
}

float TMarroFormattingContext::GetFloatsBottom(uint8_t Mode) const {
  float Value = OriginY;
  if (Mode == 0) {
    Value = std::max({Value, LeftIndex_.MaxBottom, RightIndex_.MaxBottom});
  } else if (Mode == 1) {
    Value = std::max(Value, ClearLeftTop_);
  } else if (Mode == 2) {
    Value = std::max(Value, ClearRightTop_);
  }
  return std::max(0.0f, Value - OriginY);
}

float TMarroFormattingContext::GetLeftFloatsBottom() const {
  return LeftIndex_.MaxBottom - OriginY;
}

float TMarroFormattingContext::GetRightFloatsBottom() const {
  return RightIndex_.MaxBottom - OriginY;
}

float TMarroFormattingContext::GetLeftFloatsWidth(float Y, int32_t Level) const {
  Y += OriginY;
  float Sum = 0;
  LeftIndex_.ForEachSpanning(Y, [&](const TSpan& S) {
    if (S.ContextIndex == Level) Sum += S.Width;
  });
  return std::max(0.0f, Sum);
}

float TMarroFormattingContext::GetRightFloatsLimit(float Y, float Limit, int32_t Level) const {
  Y += OriginY;
  float Value = Limit;
  RightIndex_.ForEachSpanning(Y, [&](const TSpan& S) {
    if (S.ContextIndex == Level) Value -= S.Width;
  });
  return std::max(0.0f, Value);
}

void TMarroFormattingContext::RemoveFloatsFromLevel(int32_t Level) {
  const auto Drop = [&](std::vector<TMarroFloatedBox>& List, TMarroEdgeCache& Cache) {
    const size_t Before = List.size();
    std::erase_if(List,
                  [&](const TMarroFloatedBox& F) { return Level < 0 || F.ContextIndex >= Level; });
    if (List.size() != Before) Cache.Invalidate();
  };
  Drop(LeftFloats, LeftCache);
  Drop(RightFloats, RightCache);
  RebuildIndex();
}

void TMarroFormattingContext::RemoveFloatsOf(const TMarroRenderItem* Item) {
  const auto Drop = [&](std::vector<TMarroFloatedBox>& List, TMarroEdgeCache& Cache) {
    const size_t Before = List.size();
    std::erase_if(List, [&](const TMarroFloatedBox& F) { return IsInside(F.Item, Item); });
    if (List.size() != Before) Cache.Invalidate();
  };
  Drop(LeftFloats, LeftCache);
  Drop(RightFloats, RightCache);
  RebuildIndex();
}

void TMarroFormattingContext::UpdateFloats(float Delta, const TMarroRenderItem* Item) {
  const auto Move = [&](std::vector<TMarroFloatedBox>& List, TMarroEdgeCache& Cache) {
    for (TMarroFloatedBox& F : List) {
      if (IsInside(F.Item, Item)) {
        F.Position.Y += Delta;
        Cache.Invalidate();
      }
    }
  };
  Move(LeftFloats, LeftCache);
  Move(RightFloats, RightCache);
  RebuildIndex();
}

}  // namespace marro
