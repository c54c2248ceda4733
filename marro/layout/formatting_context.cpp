#include "marro/layout/formatting_context.h"

#include <algorithm>

#include "marro/layout/render_item.h"

namespace marro {

namespace {

bool Spans(const TMarroFloatedBox& Box, float Y) {
  return Box.Position.Y <= Y && Y < Box.Position.Y + Box.Position.Height;
}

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
    LeftCache.Invalidate();
  } else if (Stored.Float == mefRight) {
    auto It = std::find_if(RightFloats.begin(), RightFloats.end(), [&](const TMarroFloatedBox& F) {
      return F.Position.X > Stored.Position.X;
    });
    RightFloats.insert(It, Stored);
    RightCache.Invalidate();
  }
}

float TMarroFormattingContext::GetLeftEdge(float Y) {
  Y += OriginY;
  float Value = 0;
  if (LeftCache.IsValid && LeftCache.Y == Y) {
    Value = LeftCache.Value;
  } else {
    for (const TMarroFloatedBox& F : LeftFloats) {
      if (Spans(F, Y)) {
        Value = F.Position.X + F.Position.Width;
        break;
      }
    }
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
    for (const TMarroFloatedBox& F : RightFloats) {
      if (Spans(F, Y)) {
        Edge = F.Position.X;
        RightCache.NoFloat = false;
        break;
      }
    }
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
  for (const auto* List : {&LeftFloats, &RightFloats}) {
    for (const TMarroFloatedBox& F : *List) {
      if (F.Position.Y >= CY) Candidates.push_back(F.Position.Y);
      if (Bottom(F) >= CY) Candidates.push_back(Bottom(F));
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
  for (const auto* List : {&LeftFloats, &RightFloats}) {
    for (const TMarroFloatedBox& F : *List) {
      if (Mode == 0) {
        Value = std::max(Value, Bottom(F));
      } else if ((Mode == 1 && (F.Clear == mecLeft || F.Clear == mecBoth)) ||
                 (Mode == 2 && (F.Clear == mecRight || F.Clear == mecBoth))) {
        Value = std::max(Value, F.Position.Y);
      }
    }
  }
  return std::max(0.0f, Value - OriginY);
}

float TMarroFormattingContext::GetLeftFloatsBottom() const {
  float Value = 0;
  for (const TMarroFloatedBox& F : LeftFloats) Value = std::max(Value, Bottom(F));
  return Value - OriginY;
}

float TMarroFormattingContext::GetRightFloatsBottom() const {
  float Value = 0;
  for (const TMarroFloatedBox& F : RightFloats) Value = std::max(Value, Bottom(F));
  return Value - OriginY;
}

float TMarroFormattingContext::GetLeftFloatsWidth(float Y, int32_t Level) const {
  Y += OriginY;
  float Sum = 0;
  for (const TMarroFloatedBox& F : LeftFloats)
    if (F.ContextIndex == Level && Spans(F, Y)) Sum += F.Width;
  return std::max(0.0f, Sum);
}

float TMarroFormattingContext::GetRightFloatsLimit(float Y, float Limit, int32_t Level) const {
  Y += OriginY;
  float Value = Limit;
  for (const TMarroFloatedBox& F : RightFloats)
    if (F.ContextIndex == Level && Spans(F, Y)) Value -= F.Width;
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
}

void TMarroFormattingContext::RemoveFloatsOf(const TMarroRenderItem* Item) {
  const auto Drop = [&](std::vector<TMarroFloatedBox>& List, TMarroEdgeCache& Cache) {
    const size_t Before = List.size();
    std::erase_if(List, [&](const TMarroFloatedBox& F) { return IsInside(F.Item, Item); });
    if (List.size() != Before) Cache.Invalidate();
  };
  Drop(LeftFloats, LeftCache);
  Drop(RightFloats, RightCache);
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
}

}  // namespace marro
