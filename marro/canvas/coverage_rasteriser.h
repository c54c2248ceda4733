// A scan converter of polygons into an 8-bit coverage mask that costs what
// its edges cross: every edge leaves, in each pixel cell it passes through,
// the share of the cell it covers and the winding it adds to the cells on
// its right; one pass along each row sums them into a winding number and
// the fill rule turns that into coverage. Its time grows with the length of
// the edges and the mask's area, never with how often the edges cross each
// other, where a rasteriser that keeps each row's edges in order pays for
// every crossing.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace marro {

class TCoverageRasteriser {
 public:
  // A straight edge in device pixels, from (X0, Y0) to (X1, Y1); the edges
  // of a figure go round it in order, closing it. Horizontal edges add
  // nothing, nor do edges with a coordinate that is not finite.
  void AddEdge(double X0, double Y0, double X1, double Y1);
  // A closed polygon of Count points (x and y alternating), turned if need
  // be so that it winds as every other polygon added this way: polygons that
  // overlap then add up instead of cancelling, and under the nonzero rule
  // their union is covered.
  void AddPolygon(const double* Points, size_t Count);
  // Dashes along the device direction (Ux, Uy) of a pen whose half across
  // it is N: BeginDashes sets them up, then AddDash adds each dash from A
  // to C, the parallelogram of corners A + N, C + N, C - N and A - N, as
  // AddPolygon adds it. While streaming, a dash inside the box goes into
  // the cells without the cutting to the box that an edge reaching out of
  // it needs, the slopes of its sides and ends worked out once for the
  // run, for strokes of millions of dashes.
  void BeginDashes(double Ux, double Uy, double Nx, double Ny);
  void AddDash(double Ax, double Ay, double Cx, double Cy);
  // Round caps on the dashes BeginDashes set up, until it is called again:
  // the pen's half beyond a dash's end C, from C + N round to C - N, as
  // Count device offsets from C (x and y alternating, the first N, the
  // last -N); the start A's is the same turned half round, from A - N to
  // A + N. AddDash then adds each dash as one outline with its caps, the
  // caps' edges set up once for the run and taken four at a time. False,
  // with no caps set, where a piece of a cap's edge in a row could be wider
  // than a cell (a pen too wide): such dashes go in as polygons.
  bool BeginRoundCaps(const double* Offsets, size_t Count);
  size_t EdgeCount() const { return edges_.size(); }
  // A small polygon's share of the cells, made once and added at any whole
  // pixel while streaming: what an edge leaves in the cells moves with it
  // by whole pixels, so millions of equal figures (the dots of a dotted
  // line, the round caps of dashes) each cost a few additions.
  struct TStamp {
    int32_t Left = 0, Top = 0;      // its first cell, from the pixel it is added at
    int32_t Width = 0, Height = 0;  // in cells
    float Sign = 0;                 // the winding of the polygon it holds; 0 none
    std::vector<float> Cells;       // Width a row
  };
  // The stamp of a closed polygon of Count points (x and y alternating)
  // given from the corner of the pixel it is added at; of Width 0 for a
  // polygon more than 256 pixels across.
  static void MakeStamp(const double* Points, size_t Count, TStamp& Stamp);
  // Adds Stamp at the pixel (X, Y) while streaming, turned as AddPolygon
  // turns its polygon; false, with nothing added, where it would reach out
  // of the box.
  bool AddStamp(const TStamp& Stamp, int32_t X, int32_t Y);
  // From here on the edges added go straight into the cells of the box
  // Left <= x < Left + Width, Top <= y < Top + Height, kept whole, and are
  // not kept themselves: memory grows with the box and not with the edges,
  // for outlines of millions of short edges (the dashes of a long stroke).
  // Rasterise then reads the cells out over that box. False, with nothing
  // changed, for a box of more than kStreamCells cells.
  //
  // The cells outlive the drawing: a rasteriser used for stroke after
  // stroke clears only the tiles of cells its edges touched (as it reads
  // them out, or here when the last box was never read out), and never
  // the whole box, so that a long dashed stroke over a large box costs
  // what its dashes cover.
  bool StreamInto(int32_t Left, int32_t Top, int32_t Width, int32_t Height);
  static constexpr int64_t kStreamCells = int64_t(1) << 24;
  void Reserve(size_t Edges) { edges_.reserve(Edges); }
  // Gives back the memory of the cells and the edges.
  void Release();

  // Scan-converts the edges over the device pixels Left <= x < Left +
  // Width, Top <= y < Top + Height (the box given to StreamInto when the
  // edges were streamed), a patch of rows at a time that keeps the working
  // memory small: Patch gets the left column, the first row, the width,
  // the number of rows and the coverage bytes (Stride bytes a row) of each
  // patch that covers a pixel; the pixels of the box outside every patch
  // are not covered. Edges added whole give whole bands of rows; streamed
  // ones only the runs of tiles that their edges touched or that lie
  // inside a figure, within a band of kTileRows rows.
  using TBandSink = std::function<void(int32_t X, int32_t Y, int32_t Width, int32_t Rows,
                                       const uint8_t* Pixels)>;
  void Rasterise(int32_t Left, int32_t Top, int32_t Width, int32_t Height, bool EvenOdd,
                 int32_t Stride, const TBandSink& Patch);

  // Work done so far: cells that an edge left coverage in, and cells read
  // out into the mask.
  uint64_t CellsTouched = 0;
  uint64_t CellsResolved = 0;
  // Polygons added edge by edge (AddPolygon's), the costly way in.
  uint64_t PolygonsAdded = 0;

  // Rows of a band hold at most this many cells.
  static constexpr int64_t kBandCells = int64_t(1) << 18;
  // The streamed cells are cleared and read out by tiles of this many
  // columns and rows.
  static constexpr int32_t kTileCells = 32, kTileRows = 16;

 private:
  struct TEdge {
    double X0, Y0;  // the top end
    double Y1;      // the bottom, Y0 < Y1
    double Dxdy;    // x a unit of y
    // Descent a unit of x, signed with the direction (0 for an edge too
    // steep for any piece of it to span two cells).
    float Slope;
    float Direction;  // +1 downwards as added, -1 upwards
  };
  // Cells past a row's last that a piece at the right edge may write to and
  // the sum never reads.
  static constexpr size_t kSpareCells = 8;
  // Rows past the streamed box's last, to which the pieces of a dash taken
  // four at a time may add nothing (the lanes past an edge's end).
  static constexpr int32_t kSpareRows = 3;
  // A dash's side at most this tall, and its end at most this tall, lie
  // within four rows and within two: less than three and one, so that
  // the float corners keep within them.
  static constexpr double kFourRowSide = 2.99, kFourRowEnd = 0.99;
  // Leaves the edge's share of the rows [BandTop, BandTop + Rows) in the
  // cells (Width + kSpareCells a row), in coordinates relative to the mask's
  // left edge.
  void Accumulate(const TEdge& Edge, double BandTop, int32_t Rows, int32_t Width);
  // What Accumulate does with an edge inside the streamed box, in
  // coordinates relative to it, from its top end down to its bottom one:
  // x changes by Dxdy a unit of y, Slope and Direction as in TEdge. Narrow
  // when no piece of it is wider than a cell.
  void AccumulateInside(float XTop, float YTop, float XBottom, float YBottom, float Dxdy,
                        float Slope, float Direction, bool Narrow);
  // One edge's part inside one row, from x A to x B (A <= B, both inside
  // the mask) while it descends Dy (signed with the edge's direction),
  // Slope a unit of x.
  void AccumulateInRow(float* Row, float A, float B, float Dy, float Slope);
  // Sums Rows rows of cells (Width + kSpareCells a row, left zeroed) into
  // coverage bytes, Stride a row; true when any is not 0.
  static bool Resolve(float* Cells, int32_t Rows, int32_t Width, bool EvenOdd, uint8_t* Out,
                      int32_t Stride);
  // Notes that streamed edges may have changed the cells of the columns
  // X0 to X1 and the rows Y0 to Y1 of the box (cut to its cells), and as
  // far right past X1 as a piece writes.
  void Touch(double X0, double Y0, double X1, double Y1);
  // Reads the streamed cells out tile by tile into patches, and clears
  // them and the tiles.
  void ReadOutStreamed(bool EvenOdd, int32_t Stride, const TBandSink& Patch);
  // Clears the streamed cells of the tiles touched, and the tiles.
  void ClearTouched();

  // The dashes BeginDashes set up.
  struct TDashRun {
    double Nx = 0, Ny = 0, AcrossX = 0, AcrossY = 0;
    bool Empty = true;
    float Wind = 1;  // -1 when the dashes are wound against the first polygon
    // Ends, not level, no piece of which is wider than a cell, within two
    // rows: they take their pieces four at a time, and so do sides as
    // narrow within four rows, or flatter within four columns.
    bool FourRowEnds = false;
    // The two sides, or the two ends, of every dash: the first as it runs
    // round the dash, the second the other way.
    struct TEdges {
      bool Level = true;        // horizontal: they add nothing
      bool Down = false;        // the first runs downwards
      bool Steep = false;       // no piece of either is wider than a cell
      bool Rightwards = false;  // the first runs to the right
      float Dxdy = 0, Dydx = 0, Slope = 0;
    } Sides, Ends;
  };
  TDashRun dashRun_;
  // The edges of the round caps BeginRoundCaps set up, in lanes of four
  // (the end's, then the start's, each padded with edges of no height):
  // each edge's top end and bottom from the cap's centre, and its Dxdy,
  // Slope and Direction as in TEdge.
  struct TCapLanes {
    float XTop[4] = {}, YTop[4] = {}, YBottom[4] = {};
    float Dxdy[4] = {}, Slope[4] = {}, Direction[4] = {};
    bool Start = false;  // round the dash's start, not its end
    int32_t Rows = 1;    // the most rows an edge of the lanes crosses
  };
  std::vector<TCapLanes> capLanes_;
  std::vector<double> capOffsets_;
  double capReach_ = 0;  // how far the caps reach from their centres, along x or y
  void AddRoundCaps(double Ax, double Ay, double Cx, double Cy, uint64_t& Touched);
  std::vector<TEdge> edges_;
  // Cells that start at 0. A large block comes as fresh pages from the
  // system, which read as zeros and cost nothing until written, so that a
  // box the dashes cross here and there never pays for its other cells.
  class TZeroCells {
   public:
    TZeroCells() = default;
    TZeroCells(const TZeroCells&) = delete;
    TZeroCells& operator=(const TZeroCells&) = delete;
    ~TZeroCells() { Free(); }
    // At least Count cells, every one 0 (the cells held are 0 already).
    // False, with none held, when there is no memory for them.
    bool Reserve(size_t Count);
    void Free();
    float* data() { return data_; }
    float& operator[](size_t Index) { return data_[Index]; }

   private:
    float* data_ = nullptr;
    size_t size_ = 0;
    void* mapping_ = nullptr;  // the pages mapped for a large block, or none
    size_t mappedBytes_ = 0;
  };
  // Every cell is 0 between drawings: whoever adds to one clears it.
  TZeroCells cells_;
  std::vector<uint8_t> pixels_;
  double polygonSign_ = 0;  // the winding of the first polygon added
  bool streaming_ = false;
  int32_t streamBox_[4] = {};  // left, top, width, height
  // Of the streamed box: 1 for each tile of cells that an edge may have
  // changed, row by row of tiles, tileColumns_ a row.
  std::vector<uint8_t> tiles_;
  int32_t tileColumns_ = 0, tileRows_ = 0;
  // The tiles Touch marked last (first and last column, first and last
  // row), while none of them has been cleared since; -1 none.
  int64_t lastTouched_[4] = {-1, -1, -1, -1};
};

}  // namespace marro
