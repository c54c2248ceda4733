/*
 * Keeps the floats of a formatting context and answers where a line may start, where it must end
 * and how far down it has to go to fit. Boxes are stored in the context's own coordinates: callers
 * speak relative to the current origin, which is added on the way in and taken off on the way out.
 * Adding a float feeds an ordered list, an index by height and top, and a sorted set of candidate
 * tops with upper bounds on their room. Those bounds let the search for a line top skip whole
 * blocks. Removing or moving floats rebuilds everything derived from the lists.
 */
#include "marro/layout/formatting_context.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "marro/layout/render_item.h"

namespace marro {

namespace {

// Places per block of the candidate tops: a question skips a full block at
// the cost of one test, and looks through one of this size where it may fit.
constexpr size_t kCandidateBlock = 16;

float Bottom(const TMarroFloatedBox& Box) {
  return Box.Position.Y + Box.Position.Height;
}

// Item lies inside Ancestor (Ancestor itself does not count).
bool IsInside(const TMarroRenderItem* Item, const TMarroRenderItem* Ancestor) {
  // The walk starts at the parent, which is what leaves the item itself out; a null item is inside
  // nothing.
  for (const TMarroRenderItem* P = Item ? Item->Parent : nullptr; P; P = P->Parent)
    if (P == Ancestor) return true;
  return false;
}

}  // namespace

// Files a float under a class of similar heights, sorted by top within it. One very tall float
// then widens the search only in its own class and not among the many small ones.
void TMarroFormattingContext::TSideIndex::Add(const TMarroFloatedBox& Box, bool Left,
                                              uint64_t Seq) {
  // Taken before the test of the height, so that a float without height still counts for clearing.
  MaxBottom = std::max(MaxBottom, Bottom(Box));
  const float Height = Box.Position.Height;
  // A float without height spans no y.
  if (!(Height > 0)) return;
  // The edge kept is the one that faces the line: the right edge of a left float, the left edge of
  // a right one.
  const TSpan Span{
      Box.Position.Y, Bottom(Box),      Left ? Box.Position.X + Box.Position.Width : Box.Position.X,
      Box.Width,      Box.ContextIndex, Seq};
  // Classes by powers of two of the height.
  int Exponent = 0;
  // A height of 20 is 0.625 times 2 to the 5th and goes to class 5, which holds heights from 16 up
  // to but not including 32. Heights below 1 share class 0.
  std::frexp(Height, &Exponent);
  // A finite float's exponent ends at 128, so 200 keeps infinite heights apart from the finite
  // classes.
  const size_t Class = std::isfinite(Height) ? size_t(std::max(0, Exponent)) : 200;
  if (Classes.size() <= Class) Classes.resize(Class + 1);
  THeightClass& Into = Classes[Class];
  // Upper bound puts a float behind those with the same top, so equal tops stay in the order of
  // their Seq.
  const auto At = std::upper_bound(Into.ByTop.begin(), Into.ByTop.end(), Span.Top,
                                   [](float Top, const TSpan& S) { return Top < S.Top; });
  Into.ByTop.insert(At, Span);
  Into.MaxHeight = std::max(Into.MaxHeight, Height);
}

void TMarroFormattingContext::TSideIndex::Clear() {
  Classes.clear();
  MaxBottom = 0;
}

// Visits the floats of one class that cover Y, in the order of their tops. Steps counts each float
// looked at, whether it covers Y or not.
template <typename F>
void TMarroFormattingContext::TSideIndex::ForEachSpanningIn(const THeightClass& Class, float Y,
                                                            uint64_t& Steps, F&& Visit) {
  if (Class.ByTop.empty()) return;
  // A float reaching Y starts at most MaxHeight above it; the slack of a
  // pixel keeps rounding of Top + Height from hiding one.
  const float From = Y - Class.MaxHeight - 1;
  // With a MaxHeight of 20 and Y at 100 the scan starts at tops of 79 and ends after 100; nothing
  // above that can reach down to Y.
  auto It = std::lower_bound(Class.ByTop.begin(), Class.ByTop.end(), From,
                             [](const TSpan& S, float Top) { return S.Top < Top; });
  for (; It != Class.ByTop.end() && It->Top <= Y; ++It) {
    ++Steps;
    // The bottom is exclusive: a float from 0 to 20 covers 0 but no longer 20, so a line may start
    // right at its lower edge.
    if (Y < It->Bottom) Visit(*It);
  }
}

// The order holds only within a class, so a visitor must not depend on the order of the whole.
template <typename F>
void TMarroFormattingContext::TSideIndex::ForEachSpanning(float Y, uint64_t& Steps,
                                                          F&& Visit) const {
  for (const THeightClass& Class : Classes) ForEachSpanningIn(Class, Y, Steps, Visit);
}

// Derives the indexes, candidate tops and clear tops from the two lists. It is needed whenever
// floats go or move, since the maxima and room bounds kept while adding cannot be taken back one
// float at a time.
void TMarroFormattingContext::RebuildIndex() {
  LeftIndex_.Clear();
  RightIndex_.Clear();
  Candidates_.clear();
  Groups_.clear();
  ClearLeftTop_ = 0;
  ClearRightTop_ = 0;
  std::vector<float> Values;
  for (const auto* List : {&LeftFloats, &RightFloats}) {
    for (const TMarroFloatedBox& F : *List) {
      (List == &LeftFloats ? LeftIndex_ : RightIndex_).Add(F, List == &LeftFloats, NextSeq_++);
      Values.push_back(F.Position.Y);
      Values.push_back(Bottom(F));
      if (F.Clear == mecLeft || F.Clear == mecBoth)
        ClearLeftTop_ = std::max(ClearLeftTop_, F.Position.Y);
      if (F.Clear == mecRight || F.Clear == mecBoth)
        ClearRightTop_ = std::max(ClearRightTop_, F.Position.Y);
    }
  }
  // A NaN compares false with everything and would break the order that sort and the later binary
  // searches need.
  std::erase_if(Values, [](float V) { return std::isnan(V); });
  std::sort(Values.begin(), Values.end());
  Values.erase(std::unique(Values.begin(), Values.end()), Values.end());
  // Forty distinct values, for example, give blocks of 16, 16 and 8. Both indexes are complete by
  // now, which measuring a block relies on.
  for (size_t I = 0; I < Values.size(); I += kCandidateBlock) {
    const size_t End = std::min(Values.size(), I + kCandidateBlock);
    TCandidateBlock Block;
    Block.Values.assign(Values.begin() + ptrdiff_t(I), Values.begin() + ptrdiff_t(End));
    MeasureBlock(Block, {std::numeric_limits<float>::infinity(), 0});
    Candidates_.push_back(std::move(Block));
  }
  Groups_.assign((Candidates_.size() + kBlockGroup - 1) / kBlockGroup, TBlockGroup());
}

// Finds the edges at Y in the context's coordinates, past the caches and without any line ends
// applied. No float gives 0 on the left and infinity on the right. Found lets a float whose edge
// is negative replace the 0 instead of losing to it.
void TMarroFormattingContext::RawEdges(float Y, float& Left, float& Right) {
  bool Found = false;
  Left = 0;
  LeftIndex_.ForEachSpanning(Y, WorkSteps_, [&](const TSpan& S) {
    Left = Found ? std::max(Left, S.Edge) : S.Edge;
    Found = true;
  });
  Right = std::numeric_limits<float>::infinity();
  RightIndex_.ForEachSpanning(Y, WorkSteps_,
                              [&](const TSpan& S) { Right = std::min(Right, S.Edge); });
}

// Takes one place into the block's bounds and returns the room there between the line ends the
// block was measured for. First starts the bounds afresh instead of widening old ones.
float TMarroFormattingContext::Widen(TCandidateBlock& Block, float Left, float Right, bool First) {
  // With line ends 0 and 200, a left edge of 50 and a right edge of 300, the room is 200 - 50 =
  // 150.
  const float Room = std::min(Right, Block.RoomRight) - std::max(Left, Block.RoomLeft);
  if (First) {
    Block.MaxGap = Right - Left;
    Block.MinLeft = Left;
    Block.MaxRight = Right;
    Block.MaxRoom = Room;
  } else {
    // Each bound is taken on its own and may come from a different place, so together they can
    // promise more room than one place has, but not less.
    Block.MaxGap = std::max(Block.MaxGap, Right - Left);
    Block.MinLeft = std::min(Block.MinLeft, Left);
    Block.MaxRight = std::max(Block.MaxRight, Right);
    Block.MaxRoom = std::max(Block.MaxRoom, Room);
  }
  return Room;
}

// The line ends have to be stored before the loop, as Widen reads them from the block.
void TMarroFormattingContext::MeasureBlock(TCandidateBlock& Block, TRoom Room) {
  Block.RoomRight = Room.Right;
  Block.RoomLeft = Room.Left;
  Block.Rooms.resize(Block.Values.size());
  for (size_t I = 0; I < Block.Values.size(); ++I) {
    float Left = 0;
    float Right = 0;
    RawEdges(Block.Values[I], Left, Right);
    Block.Rooms[I] = Widen(Block, Left, Right, I == 0);
  }
}

// Adds a place where a line may start. The float it belongs to must be in the index already, since
// the edges measured here have to include it.
void TMarroFormattingContext::AddCandidate(float V) {
  if (std::isnan(V)) return;
  if (Candidates_.empty()) {
    TCandidateBlock Block;
    Block.Values = {V};
    MeasureBlock(Block, {std::numeric_limits<float>::infinity(), 0});
    Candidates_.push_back(std::move(Block));
    Groups_.assign(1, TBlockGroup());
    return;
  }
  auto Block =
      std::lower_bound(Candidates_.begin(), Candidates_.end(), V,
                       [](const TCandidateBlock& B, float X) { return B.Values.back() < X; });
  // A value past the last block's end is appended to that block; a new block comes only from a
  // split.
  if (Block == Candidates_.end()) --Block;
  std::vector<float>& Values = Block->Values;
  const auto At = std::lower_bound(Values.begin(), Values.end(), V);
  // Many floats share a top or a bottom, and one place for each value is enough.
  if (At != Values.end() && *At == V) return;
  const ptrdiff_t Index = At - Values.begin();
  Values.insert(At, V);
  float Left = 0;
  float Right = 0;
  RawEdges(V, Left, Right);
  Block->Rooms.insert(Block->Rooms.begin() + Index, Widen(*Block, Left, Right, false));
  const size_t BlockIndex = size_t(Block - Candidates_.begin());
  MarkDirty(BlockIndex);
  // At 32 values the block is split into two of 16, so inserting stays cheap and no block grows
  // without limit.
  if (Values.size() >= 2 * kCandidateBlock) {
    // Both halves keep the bounds of the whole: still bounds of each.
    TCandidateBlock Second = *Block;
    const auto Half = ptrdiff_t(kCandidateBlock);
    Second.Values.assign(Values.begin() + Half, Values.end());
    Second.Rooms.assign(Block->Rooms.begin() + Half, Block->Rooms.end());
    Values.resize(kCandidateBlock);
    Block->Rooms.resize(kCandidateBlock);
    // Has to come last: inserting may move the blocks in memory, after which Block and Values no
    // longer refer to anything valid.
    Candidates_.insert(Block + 1, std::move(Second));
    // The blocks after it moved one place along: their groups changed.
    Groups_.resize((Candidates_.size() + kBlockGroup - 1) / kBlockGroup);
    for (size_t G = BlockIndex / kBlockGroup; G < Groups_.size(); ++G) Groups_[G].Dirty = true;
  }
}

// Returns the bounds of the group that holds the block at Index, combining those of its blocks
// again only if one has changed since.
const TMarroFormattingContext::TBlockGroup& TMarroFormattingContext::CleanGroup(size_t Index) {
  TBlockGroup& Group = Groups_[Index / kBlockGroup];
  if (!Group.Dirty) return Group;
  const size_t From = Index / kBlockGroup * kBlockGroup;
  const size_t To = std::min(Candidates_.size(), From + kBlockGroup);
  // The cast copies just the bounds of the first block, leaving its values and the group's Dirty
  // flag out of it.
  static_cast<TRoomBounds&>(Group) = Candidates_[From];
  for (size_t I = From + 1; I < To; ++I) {
    const TCandidateBlock& B = Candidates_[I];
    Group.MaxGap = std::max(Group.MaxGap, B.MaxGap);
    Group.MinLeft = std::min(Group.MinLeft, B.MinLeft);
    Group.MaxRight = std::max(Group.MaxRight, B.MaxRight);
    Group.MaxRoom = std::max(Group.MaxRoom, B.MaxRoom);
    // The room holds for the group only where every block took it between
    // the same line ends.
    if (B.RoomRight != Group.RoomRight || B.RoomLeft != Group.RoomLeft)
      Group.RoomRight = std::numeric_limits<float>::quiet_NaN();
  }
  Group.Dirty = false;
  return Group;
}

// True proves that no place covered by these bounds has Need of room; false proves nothing, and
// the places must be looked at. MaxRoom counts only for the very line ends it was measured with. A
// group of mixed blocks has NaN for RoomRight, which equals no R and so switches that last test
// off.
bool TMarroFormattingContext::TRoomBounds::CannotHold(float R, float OriginX, float Need) const {
  return MaxGap < Need || R - MinLeft < Need || MaxRight - OriginX < Need ||
         (RoomRight == R && RoomLeft == OriginX && MaxRoom < Need);
}

// Stores a copy moved into the context's coordinates. The index is fed and the edge cache dropped
// before the candidates are added, because measuring a candidate reads the index.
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
    LeftIndex_.Add(Stored, true, NextSeq_++);
    LeftCache.Invalidate();
  } else if (Stored.Float == mefRight) {
    // Before the first float with a greater left edge.
    auto It = std::upper_bound(RightFloats.begin(), RightFloats.end(), Stored.Position.X,
                               [](float X, const TMarroFloatedBox& F) { return X < F.Position.X; });
    RightFloats.insert(It, Stored);
    RightIndex_.Add(Stored, false, NextSeq_++);
    RightCache.Invalidate();
  } else {
    // A box that floats to neither side leaves no trace here.
    return;
  }
  // The top is where room is lost and the bottom where it comes back, so these are the places
  // where the width of a line can change.
  AddCandidate(Stored.Position.Y);
  AddCandidate(Bottom(Stored));
  if (Stored.Clear == mecLeft || Stored.Clear == mecBoth)
    ClearLeftTop_ = std::max(ClearLeftTop_, Stored.Position.Y);
  if (Stored.Clear == mecRight || Stored.Clear == mecBoth)
    ClearRightTop_ = std::max(ClearRightTop_, Stored.Position.Y);
}

// The cache holds the position and the edge in the context's coordinates, so it stays good when
// the origin changes. An edge at 50 with the origin at 20 gives 30; one left of the origin gives
// 0.
float TMarroFormattingContext::GetLeftEdge(float Y) {
  Y += OriginY;
  float Value = 0;
  if (LeftCache.IsValid && LeftCache.Y == Y) {
    Value = LeftCache.Value;
  } else {
    // The first spanning float in list order has the largest right edge.
    bool Found = false;
    LeftIndex_.ForEachSpanning(Y, WorkSteps_, [&](const TSpan& S) {
      Value = Found ? std::max(Value, S.Edge) : S.Edge;
      Found = true;
    });
    LeftCache.Store(Y, Value);
  }
  return std::max(0.0f, Value - OriginX);
}

// Limit is applied after the cache, so questions with different limits at one Y share the stored
// edge.
float TMarroFormattingContext::GetRightEdge(float Y, float Limit) {
  Y += OriginY;
  const float R = Limit + OriginX;
  if (!(RightCache.IsValid && RightCache.Y == Y)) {
    RightCache.NoFloat = true;
    float Edge = 0;
    // The first spanning float in list order has the smallest left edge.
    RightIndex_.ForEachSpanning(Y, WorkSteps_, [&](const TSpan& S) {
      Edge = RightCache.NoFloat ? S.Edge : std::min(Edge, S.Edge);
      RightCache.NoFloat = false;
    });
    RightCache.Store(Y, Edge);
  }
  // Without a float the limit comes back as it was given, not held to 0 as in the case below.
  if (RightCache.NoFloat) return R - OriginX;
  return std::max(0.0f, std::min(RightCache.Value, R) - OriginX);
}

void TMarroFormattingContext::GetLineLeftRight(float Y, float Limit, float& Left, float& Right) {
  Left = GetLeftEdge(Y);
  Right = GetRightEdge(Y, Limit);
}

// The last word on whether a line fits, without any tolerance. C and Limit are in the context's
// coordinates, so the origin is taken off before the call that adds it again.
bool TMarroFormattingContext::FitsAt(float C, float Width, float Limit) {
  ++WorkSteps_;
  float Left = 0;
  float Right = 0;
  GetLineLeftRight(C - OriginY, Limit - OriginX, Left, Right);
  return Right - Left >= Width;
}

// Returns the first candidate at or below Y where Width fits between the floats. Bounds are tried
// from coarse to fine, first a group, then a block, then a single place, and what is learned on
// the way is kept for the next question. A Width of 0 or less turns the pruning off.
float TMarroFormattingContext::FindNextLineTop(float Y, float Width, float Limit) {
  const float CY = Y + OriginY;
  const float R = Limit + OriginX;
  // Where Width > 0 fits, the line's right end is past its left end, so the
  // room min(right edge, R) - max(left edge, OriginX) reaches Width, and
  // with it the gap, R less the left edge and the right edge less OriginX.
  // A block measured for this line's ends knows its largest room. The
  // tolerance covers the rounding of the edges' own arithmetic.
  const bool Prune = Width > 0;
  const float Tolerance = 1e-5f * (1 + std::abs(R) + std::abs(OriginX) + std::abs(Width));
  const float Need = Width - Tolerance;
  const auto First =
      std::lower_bound(Candidates_.begin(), Candidates_.end(), CY,
                       [](const TCandidateBlock& B, float V) { return B.Values.back() < V; });
  for (size_t Index = size_t(First - Candidates_.begin()); Index < Candidates_.size(); ++Index) {
    ++WorkSteps_;
    // Only asked at the first block of a group; a search that starts in the middle of one tests
    // its blocks singly until the next group begins.
    if (Prune && Index % kBlockGroup == 0 && CleanGroup(Index).CannotHold(R, OriginX, Need)) {
      // The loop's own increment makes up the last step to the next group.
      Index += kBlockGroup - 1;
      continue;
    }
    TCandidateBlock* Block = &Candidates_[Index];
    // Must be read before the block is measured again, which overwrites its line ends.
    const bool Keyed = Block->RoomRight == R && Block->RoomLeft == OriginX;
    if (Prune && Block->CannotHold(R, OriginX, Need)) continue;
    MarkDirty(Index);
    const std::vector<float>& Values = Block->Values;
    if (!Keyed) {
      // Measured again for this question's line ends, every place.
      MeasureBlock(*Block, {R, OriginX});
      for (size_t I = 0; I < Values.size(); ++I) {
        if (Values[I] >= CY && !(Prune && Block->Rooms[I] < Need) && FitsAt(Values[I], Width, R))
          return Values[I] - OriginY;
      }
      continue;
    }
    // Each place keeps its own bound on the room: a place known to be too
    // narrow costs no edge question.
    bool Found = false;
    float Result = 0;
    for (size_t I = 0; I < Values.size() && !Found; ++I) {
      // The first block may begin above the line, so its earlier places are passed over.
      if (Values[I] < CY) continue;
      ++WorkSteps_;
      if (Prune && Block->Rooms[I] < Need) continue;
      float Left = 0;
      float Right = 0;
      RawEdges(Values[I], Left, Right);
      // The stored bound may date from before later floats were added; this replaces it with the
      // room there is now.
      Block->Rooms[I] = std::min(Right, R) - std::max(Left, OriginX);
      if (!(Prune && Block->Rooms[I] < Need) && FitsAt(Values[I], Width, R)) {
        Found = true;
        Result = Values[I];
      }
    }
    // Some rooms may have shrunk, and a smaller maximum lets the next question skip the whole
    // block. It is done before returning, so a successful search tightens the bound too.
    Block->MaxRoom = *std::max_element(Block->Rooms.begin(), Block->Rooms.end());
    if (Found) return Result - OriginY;
  }
  // Nothing fits: the lowest edge at or below Y, or Y without one.
  if (Candidates_.empty() || Candidates_.back().Values.back() < CY) return Y;
  return Candidates_.back().Values.back() - OriginY;
}

// Gives the top for a box after clearing. Clear is looked at first, and Float counts only for a
// box that clears nothing. The result is Y or something below it: a bottom of 80 moves a box from
// 50 to 80 but leaves one at 100 alone.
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

// Mode 0 gives the lowest bottom of all floats. Modes 1 and 2 give the lowest top among floats
// that themselves clear left or right, so that a later float does not rise above one that was
// pushed down.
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

// Not held to 0: a bottom at 30 seen from an origin at 50 gives -20.
float TMarroFormattingContext::GetLeftFloatsBottom() const {
  return LeftIndex_.MaxBottom - OriginY;
}

float TMarroFormattingContext::GetRightFloatsBottom() const {
  return RightIndex_.MaxBottom - OriginY;
}

// Visits the widths of the floats at Y that were added at exactly this level, ordered by top and
// then by Seq. Scratch is storage kept between calls and holds pointers into the index, so Visit
// must neither add floats nor ask this again.
template <typename F>
void TMarroFormattingContext::TSideIndex::ForEachLevelWidth(float Y, int32_t Level, uint64_t& Steps,
                                                            F&& Visit) const {
  // Each class is in the order of the tops already; floats of several
  // classes are merged into it.
  Scratch.clear();
  size_t ClassesSeen = 0;
  for (const THeightClass& Class : Classes) {
    const size_t Before = Scratch.size();
    ForEachSpanningIn(Class, Y, Steps, [&](const TSpan& S) {
      if (S.ContextIndex == Level) Scratch.push_back(&S);
    });
    if (Scratch.size() != Before) ++ClassesSeen;
  }
  // A single class arrives sorted, so the sort is spared in the common case.
  if (ClassesSeen > 1) {
    std::sort(Scratch.begin(), Scratch.end(), [](const TSpan* A, const TSpan* B) {
      return A->Top != B->Top ? A->Top < B->Top : A->Seq < B->Seq;
    });
  }
  for (const TSpan* S : Scratch) Visit(S->Width);
}

float TMarroFormattingContext::GetLeftFloatsWidth(float Y, int32_t Level) const {
  float Sum = 0;
  LeftIndex_.ForEachLevelWidth(Y + OriginY, Level, WorkSteps_, [&](float W) { Sum += W; });
  return std::max(0.0f, Sum);
}

// Takes the widths off the limit one by one: 300 with floats of 50 and 30 leaves 220. The result
// stops at 0.
float TMarroFormattingContext::GetRightFloatsLimit(float Y, float Limit, int32_t Level) const {
  float Value = Limit;
  RightIndex_.ForEachLevelWidth(Y + OriginY, Level, WorkSteps_, [&](float W) { Value -= W; });
  return std::max(0.0f, Value);
}

// Drops the floats of this level and of the deeper ones, or all of them when Level is negative.
void TMarroFormattingContext::RemoveFloatsFromLevel(int32_t Level) {
  const auto Drop = [&](std::vector<TMarroFloatedBox>& List, TMarroEdgeCache& Cache) {
    const size_t Before = List.size();
    std::erase_if(List,
                  [&](const TMarroFloatedBox& F) { return Level < 0 || F.ContextIndex >= Level; });
    if (List.size() == Before) return;
    Cache.Invalidate();
  };
  Drop(LeftFloats, LeftCache);
  Drop(RightFloats, RightCache);
  RebuildIndex();
}

// Drops the floats that lie below Item in the tree. A float that is Item itself stays.
void TMarroFormattingContext::RemoveFloatsOf(const TMarroRenderItem* Item) {
  const auto Drop = [&](std::vector<TMarroFloatedBox>& List, TMarroEdgeCache& Cache) {
    const size_t Before = List.size();
    std::erase_if(List, [&](const TMarroFloatedBox& F) { return IsInside(F.Item, Item); });
    if (List.size() == Before) return;
    Cache.Invalidate();
  };
  Drop(LeftFloats, LeftCache);
  Drop(RightFloats, RightCache);
  RebuildIndex();
}

// Shifts the floats inside Item vertically. The lists are ordered by horizontal edges, so they
// need no new sorting, but each index that depends on y does.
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
