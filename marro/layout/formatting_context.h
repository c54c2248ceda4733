// The floats of one block formatting context (CSS 2.1 §9.5) and the
// questions block and inline layout ask about them: where a line may start
// and end at a y, how far a cleared box moves down, where a box of some width
// fits next. Nested boxes that share the context move its origin while they
// are laid out, so every operation takes and returns local coordinates.
#pragma once

#include <cstdint>
#include <vector>

#include "marro/base/types.h"

namespace marro {

class TMarroRenderItem;

class TMarroFormattingContext {
 public:
  void PushOrigin(float DX, float DY) {
    OriginX += DX;
    OriginY += DY;
  }
  void PopOrigin(float DX, float DY) {
    OriginX -= DX;
    OriginY -= DY;
  }
  // Box.Position in local coordinates; stored in context coordinates.
  void AddFloat(const TMarroFloatedBox& Box);
  float GetLeftEdge(float Y);
  float GetRightEdge(float Y, float Limit);
  void GetLineLeftRight(float Y, float Limit, float& Left, float& Right);
  // The first float edge at or below Y where Width fits between the floats.
  float FindNextLineTop(float Y, float Width, float Limit);
  float GetClearedTop(uint8_t Clear, uint8_t Float, float Y);
  // Mode 0: the bottom of every float; 1 (2): the top of the floats that
  // clear left (right).
  float GetFloatsBottom(uint8_t Mode) const;
  float GetLeftFloatsBottom() const;
  float GetRightFloatsBottom() const;
  float GetLeftFloatsWidth(float Y, int32_t Level) const;
  float GetRightFloatsLimit(float Y, float Limit, int32_t Level) const;
  // -1 removes every float.
  void RemoveFloatsFromLevel(int32_t Level);
  void RemoveFloatsOf(const TMarroRenderItem* Item);
  void UpdateFloats(float Delta, const TMarroRenderItem* Item);
  void Finish() {}

  // Read them; change them only through the operations above, which keep
  // the index below in step.
  std::vector<TMarroFloatedBox> LeftFloats;   // by right edge, largest first
  std::vector<TMarroFloatedBox> RightFloats;  // by left edge, smallest first
  TMarroEdgeCache LeftCache;
  // Holds the float edge alone, never clamped by a query's limit, so that
  // queries with different limits at one y share it.
  TMarroEdgeCache RightCache;
  float OriginY = 0;
  float OriginX = 0;
  // A context made only to measure one box of its content's width, away
  // from the floats of the context it shares, and dropped after.
  bool MeasuresAlone = false;

  // Work done by the line questions so far: floats looked at and places
  // tried. Grows with the floats near the places asked about, not with all
  // the floats of the context.
  uint64_t WorkSteps() const { return WorkSteps_; }

 private:
  // The vertical extent of one float with what the line questions need.
  struct TSpan {
    float Top;
    float Bottom;
    float Edge;  // right edge of a left float, left edge of a right float
    float Width;
    int32_t ContextIndex;
    uint64_t Seq;  // arrival order, to keep the order of the width sums
  };
  // Floats of about one height, by top: a float reaching y starts at most
  // MaxHeight above it, so one tall float does not make every question
  // look at all the short ones.
  struct THeightClass {
    std::vector<TSpan> ByTop;
    float MaxHeight = 0;
  };
  // The floats of one side, so that a question at one y looks only at the
  // floats that can reach it: a long page with many floats stays linear.
  struct TSideIndex {
    std::vector<THeightClass> Classes;
    float MaxBottom = 0;
    void Add(const TMarroFloatedBox& Box, bool Left, uint64_t Seq);
    void Clear();
    // Calls Visit for every float that spans the context y Y; counts the
    // floats looked at in Steps.
    template <typename F>
    void ForEachSpanning(float Y, uint64_t& Steps, F&& Visit) const;
    // Calls Visit with the width of every float of the level Level that
    // spans Y, in the order of their tops (arrival order among equal tops).
    template <typename F>
    void ForEachLevelWidth(float Y, int32_t Level, uint64_t& Steps, F&& Visit) const;
    template <typename F>
    static void ForEachSpanningIn(const THeightClass& Class, float Y, uint64_t& Steps, F&& Visit);
    mutable std::vector<const TSpan*> Scratch;
  };
  // The distinct float tops and bottoms (the places where the room beside
  // the floats can change), ascending, in blocks. Each block keeps bounds
  // on the room at its places: the largest gap between the floats, the
  // smallest left edge and the largest right edge, and the largest room
  // between the floats and the line's ends of the last question that looked
  // through the block (its right end and OriginX). Floats only narrow the
  // room, so bounds taken earlier stay bounds while floats are added; a
  // question skips every block whose bounds show that its width cannot fit
  // there, and a block it looks through gets exact bounds again.
  struct TRoomBounds {
    float MaxGap = 0;
    float MinLeft = 0;
    float MaxRight = 0;
    float RoomRight = 0;
    float RoomLeft = 0;
    float MaxRoom = 0;
    // Width cannot fit at any place these bounds cover, on a line from
    // OriginX to R; Need is the width less a rounding tolerance.
    bool CannotHold(float R, float OriginX, float Need) const;
  };
  struct TCandidateBlock : TRoomBounds {
    std::vector<float> Values;
    std::vector<float> Rooms;  // a bound on the room at each place
  };
  // The bounds of kBlockGroup blocks in a row, so that a question skips a
  // long stretch of full rows at once. Taken again from the blocks when
  // one of them changed.
  struct TBlockGroup : TRoomBounds {
    bool Dirty = true;
  };
  struct TRoom {
    float Right;
    float Left;
  };
  void RebuildIndex();
  void AddCandidate(float V);
  // The raw edges at the context y Y: the largest right edge of the left
  // floats (0 without one) and the smallest left edge of the right floats
  // (infinity without one).
  void RawEdges(float Y, float& Left, float& Right);
  // Widens the bounds of the block by the raw edges at one of its places
  // (a first place sets them); the room there.
  static float Widen(TCandidateBlock& Block, float Left, float Right, bool First);
  // Exact bounds of the block, the room taken between Room's ends.
  void MeasureBlock(TCandidateBlock& Block, TRoom Room);
  // Width fits between the floats at the context y C.
  bool FitsAt(float C, float Width, float Limit);

  // The group of the block at Index, its bounds up to date.
  const TBlockGroup& CleanGroup(size_t Index);
  void MarkDirty(size_t BlockIndex) { Groups_[BlockIndex / kBlockGroup].Dirty = true; }

  static constexpr size_t kBlockGroup = 32;
  std::vector<TCandidateBlock> Candidates_;
  std::vector<TBlockGroup> Groups_;  // kept as many as the blocks need
  TSideIndex LeftIndex_;
  TSideIndex RightIndex_;
  uint64_t NextSeq_ = 0;
  mutable uint64_t WorkSteps_ = 0;
  // The largest top of the floats that clear left (right), both sides.
  float ClearLeftTop_ = 0;
  float ClearRightTop_ = 0;
};

}  // namespace marro
