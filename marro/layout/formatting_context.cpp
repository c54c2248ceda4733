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
  Bottoms.insert(std::upper_bound(Bottoms.begin(), Bottoms.end(), Span.Bottom), Span.Bottom);
  MaxHeight = std::max(MaxHeight, Box.Position.Height);
  MaxBottom = std::max(MaxBottom, Span.Bottom);
}

void TMarroFormattingContext::TSideIndex::Rebuild(const std::vector<TMarroFloatedBox>& List,
                                                  bool Left) {
  ByTop.clear();
  Bottoms.clear();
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
  NextLineTop_.Valid = false;
  AddedEdges_.clear();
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
    // Before the first float with a smaller right edge (the list is ordered
    // by right edge, largest first).
    auto It = std::upper_bound(LeftFloats.begin(), LeftFloats.end(), NewRight,
                               [](float Right, const TMarroFloatedBox& F) {
                                 return F.Position.X + F.Position.Width < Right;
                               });
    LeftFloats.insert(It, Stored);
    LeftIndex_.Add(Stored, true);
    LeftCache.Invalidate();
  } else if (Stored.Float == mefRight) {
    // Before the first float with a greater left edge.
    auto It = std::upper_bound(RightFloats.begin(), RightFloats.end(), Stored.Position.X,
                               [](float X, const TMarroFloatedBox& F) { return X < F.Position.X; });
    RightFloats.insert(It, Stored);
    RightIndex_.Add(Stored, false);
    RightCache.Invalidate();
  } else {
    return;
  }
  AddedEdges_.push_back(Stored.Position.Y);
  AddedEdges_.push_back(Bottom(Stored));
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

template <typename F>
bool TMarroFormattingContext::FirstCandidateFrom(float Y, F&& Try, float& Found) const {
  // A merge of the tops and the bottoms of both sides, each ascending.
  const auto ByTopValue = [](const TSpan& S, float V) { return S.Top < V; };
  const TSideIndex* Sides[2] = {&LeftIndex_, &RightIndex_};
  std::vector<TSpan>::const_iterator Tops[2];
  std::vector<float>::const_iterator Bottoms[2];
  for (int32_t S = 0; S < 2; ++S) {
    Tops[S] = std::lower_bound(Sides[S]->ByTop.begin(), Sides[S]->ByTop.end(), Y, ByTopValue);
    Bottoms[S] = std::lower_bound(Sides[S]->Bottoms.begin(), Sides[S]->Bottoms.end(), Y);
  }
  for (;;) {
    bool Have = false;
    float Next = 0;
    const auto Consider = [&](float V) {
      if (!Have || V < Next) Next = V;
      Have = true;
    };
    for (int32_t S = 0; S < 2; ++S) {
      if (Tops[S] != Sides[S]->ByTop.end()) Consider(Tops[S]->Top);
      if (Bottoms[S] != Sides[S]->Bottoms.end()) Consider(*Bottoms[S]);
    }
    if (!Have) return false;
    for (int32_t S = 0; S < 2; ++S) {
      while (Tops[S] != Sides[S]->ByTop.end() && Tops[S]->Top == Next) ++Tops[S];
      while (Bottoms[S] != Sides[S]->Bottoms.end() && *Bottoms[S] == Next) ++Bottoms[S];
    }
    if (Try(Next)) {
      Found = Next;
      return true;
    }
  }
}

bool TMarroFormattingContext::FitsAt(float C, float Width, float Limit) {
  float Left = 0;
  float Right = 0;
  GetLineLeftRight(C - OriginY, Limit - OriginX, Left, Right);
  return Right - Left >= Width;
}

float TMarroFormattingContext::FindNextLineTop(float Y, float Width, float Limit) {
  const float CY = Y + OriginY;
  const float R = Limit + OriginX;
  const auto Fits = [&](float C) { return FitsAt(C, Width, R); };
  TNextLineTopMemo& Memo = NextLineTop_;
  bool Found = false;
  float Result = 0;
  if (Memo.Valid && Memo.Y == CY && Memo.Width == Width && Memo.Limit == R &&
      Memo.OriginX == OriginX) {
    for (size_t I = Memo.AddedSeen; I < AddedEdges_.size(); ++I) {
      const float C = AddedEdges_[I];
      if (C < CY || (Found && C >= Result) || (Memo.Fits && C >= Memo.Answer)) continue;
      if (Fits(C)) {
        Result = C;
        Found = true;
      }
    }
    if (!Found && Memo.Fits) Found = FirstCandidateFrom(Memo.Answer, Fits, Result);
  } else {
    Found = FirstCandidateFrom(CY, Fits, Result);
  }
  Memo = {true, CY, Width, R, OriginX, Found, Result, AddedEdges_.size()};
  if (!Found) {
    // Nothing fits: the lowest edge at or below Y, or Y without one.
    bool Any = false;
    const auto Consider = [&](float Edge) {
      if (Edge < CY || (Any && Edge <= Result)) return;
      Result = Edge;
      Any = true;
    };
    for (const TSideIndex* Index : {&LeftIndex_, &RightIndex_}) {
      if (!Index->ByTop.empty()) Consider(Index->ByTop.back().Top);
      if (!Index->Bottoms.empty()) Consider(Index->Bottoms.back());
    }
    if (!Any) return Y;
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
