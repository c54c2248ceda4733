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

 private:
  // The vertical extent of one float with what the line questions need.
  struct TSpan {
    float Top;
    float Bottom;
    float Edge;  // right edge of a left float, left edge of a right float
    float Width;
    int32_t ContextIndex;
  };
  // The floats of one side by top, so that a question at one y looks only
  // at the floats that can reach it: a long page with many floats stays
  // linear.
  struct TSideIndex {
    std::vector<TSpan> ByTop;
    // Every float's bottom, ascending.
    std::vector<float> Bottoms;
    float MaxHeight = 0;
    float MaxBottom = 0;
    void Add(const TMarroFloatedBox& Box, bool Left);
    void Rebuild(const std::vector<TMarroFloatedBox>& List, bool Left);
    // Calls Visit for every float that spans the context y Y.
    template <typename F>
    void ForEachSpanning(float Y, F&& Visit) const;
  };
  void RebuildIndex();
  // Calls Try with the float tops and bottoms at or below Y (context
  // coordinates), ascending, each value once, until it returns true; the
  // value it accepted, or none.
  template <typename F>
  bool FirstCandidateFrom(float Y, F&& Try, float& Found) const;
  // Width fits between the floats at the context y C.
  bool FitsAt(float C, float Width, float Limit);

  // The last FindNextLineTop question (context coordinates) and its answer.
  // While floats are only added, the room at any y only shrinks: candidates
  // below the answer that did not fit still do not, so the next question
  // alike needs only the answer onwards and the edges of the floats added
  // since (AddedEdges_ from AddedSeen on).
  struct TNextLineTopMemo {
    bool Valid = false;
    float Y = 0;
    float Width = 0;
    float Limit = 0;
    float OriginX = 0;
    bool Fits = false;  // Answer is a candidate that fits (else none fitted)
    float Answer = 0;
    size_t AddedSeen = 0;
  };
  TNextLineTopMemo NextLineTop_;
  // The tops and bottoms of the floats added since the index was last
  // rebuilt, in the order they came.
  std::vector<float> AddedEdges_;

  TSideIndex LeftIndex_;
  TSideIndex RightIndex_;
  // The largest top of the floats that clear left (right), both sides.
  float ClearLeftTop_ = 0;
  float ClearRightTop_ = 0;
};

}  // namespace marro
