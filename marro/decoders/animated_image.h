// The animation model every image decoder fills, the compositing routines
// they share, and the cursors that step through an animation on the caller's
// clock.
//
// Pixel buffers (canvases and frames) hold 4 bytes per pixel in the order
// blue, green, red, alpha, with straight (not premultiplied) alpha, rows top to
// bottom and no padding. A new canvas is transparent black.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/uninitialized_vector.h"

namespace marro {

// Limits shared by all decoders.
constexpr int64_t kMaxAnimCanvasPixels = 67108864;  // 2^26
constexpr int32_t kMaxAnimFrames = 4096;
constexpr int64_t kMaxAnimMemoryBytes = 1073741824;  // 1 GiB of held frames

// What a partial frame does to the canvas once it has been shown.
enum class TMarroAnimDispose : uint8_t {
  Keep,     // the next frame draws over it
  Clear,    // its rectangle becomes transparent black
  Restore,  // the canvas goes back to what it was before the frame
};

// The colours of an indexed frame as canvas pixels (blue, green, red,
// alpha), for each of the 256 indexes.
using TMarroAnimPalette = std::array<std::array<uint8_t, 4>, 256>;

// A frame is either the whole canvas after it was drawn, or (Partial) only
// what the file gives for it: its own pixels over a rectangle of the canvas
// and how they combine with the frames before. Partial frames keep an
// animation of small changes on a large canvas small; TMarroAnimComposer
// makes the canvas each one shows.
//
// A partial frame with a Palette is indexed: it keeps the colour indexes
// its data gave rather than pixels, a byte each and only as many as the
// data reached, so a frame holds memory for what its data can fill, not for
// the rectangle it declares.
struct TMarroRawAnimFrame {
  std::vector<uint8_t> Pixels;  // the whole canvas, or Width × Height when Partial
  int32_t DelayMs = 0;          // as the file gives it; 0 stays 0
  bool Partial = false;
  int32_t X = 0;  // the rectangle on the canvas, inside it, when Partial
  int32_t Y = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  bool Blend = false;  // drawn "over" the canvas; false replaces its pixels
  TMarroAnimDispose Dispose = TMarroAnimDispose::Keep;

  // Indexed frames: the image's rows in the order the file stores them,
  // IndexWidth indexes each (the image's own width, which may run past the
  // canvas), cut where the data ended: the indexes past the end are 0.
  // Stored row j fills row j of the rectangle, or the row the GIF passes
  // give it when Interlaced; rows past Height are off the canvas.
  std::shared_ptr<const TMarroAnimPalette> Palette;
  base::UninitializedVector<uint8_t> Indexes;
  int32_t IndexWidth = 0;
  int32_t IndexRows = 0;  // the image's stored rows
  bool Interlaced = false;

  // A partial frame may instead keep its compressed data, which Decode
  // turns into its Width × Height pixels when the frame is drawn, so that a
  // few bytes that describe a large picture are not held as one. Of an
  // indexed frame Decode makes the Indexes it would hold.
  std::vector<uint8_t> Encoded;
  bool (*Decode)(const TMarroRawAnimFrame& Frame, std::vector<uint8_t>& Pixels) = nullptr;

  // The bytes the frame holds for its picture.
  size_t HeldBytes() const { return Pixels.size() + Indexes.size() + Encoded.size(); }
};

// Past this many bytes of decoded pixels held by its frames, a decoder keeps
// the later frames of an animation compressed when it can (TMarroRawAnimFrame
// ::Encoded).
constexpr size_t kMaxAnimDecodedBytes = size_t(32) << 20;

using TMarroRawAnimFrameArray = std::vector<TMarroRawAnimFrame>;

// What every decoder returns: the frames in order, whole or partial.
struct TMarroRawAnimation {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t LoopCount = 0;  // 0 = forever, n > 0 = play n times
  TMarroRawAnimFrameArray Frames;

  void Clear() {
    Width = Height = LoopCount = 0;
    Frames.clear();
  }
};

// --- Compositing routines -------------------------------------------------

// True when a canvas of Width × Height is within 1 .. 2^26 pixels.
bool AnimCanvasSizeAllowed(int32_t Width, int32_t Height);

// Makes Canvas 4 × Width × Height zero bytes; false when the size is outside
// 1 .. 2^26 pixels (Canvas is then unchanged).
bool AllocAnimCanvas(std::vector<uint8_t>& Canvas, int32_t Width, int32_t Height);

// Zeroes the rectangle, clipped to the canvas.
void ClearAnimRect(std::vector<uint8_t>& Canvas, int32_t CanvasWidth, int32_t CanvasHeight,
                   int32_t X, int32_t Y, int32_t Width, int32_t Height);

// Appends a partial frame (its pixels move in); false (Frames and Frame
// untouched) when the frame-count or memory limit refuses it. The memory
// limit counts each whole frame held at CanvasBytes and each partial one at
// its own pixels. Running out of memory while appending keeps the first half
// of the frames and answers false.
bool AddRawAnimPart(TMarroRawAnimFrame& Frame, size_t CanvasBytes, TMarroRawAnimFrameArray& Frames);

// Makes the canvas of any frame of an animation from its frames on demand.
// It holds one canvas (and what a frame that restores covers) instead of a
// canvas per frame: stepping forward draws one frame, stepping back starts
// again from the first. Whole frames are shown from the animation's own
// pixels.
class TMarroAnimComposer {
 public:
  // The animation must outlive the composer and keep its frames.
  explicit TMarroAnimComposer(const TMarroRawAnimation& Animation);

  // The canvas frame Index shows (4 × Width × Height bytes, straight
  // alpha), valid until the next call; nullptr when Index is out of range,
  // a whole frame is short, or memory runs out.
  const uint8_t* Compose(int32_t Index);
  // Gives back the canvases; the next Compose starts from the first frame.
  void Release();
  // The bytes of the canvases held now.
  size_t HeldBytes() const { return Canvas.capacity() + Decoded.capacity() + Saved.capacity(); }
  // Moves the canvas of frame Index into Pixels (the next Compose starts
  // from the first frame); false as Compose gives nullptr. Memory Pixels
  // holds on entry serves the canvas when the composer has none and it is
  // large enough.
  bool TakeCanvas(int32_t Index, std::vector<uint8_t>& Pixels);
  // Moves the canvas of frame Index into Pixels as TakeCanvas does, but
  // keeps its place: given back unchanged (TakeBackCanvas), the canvas is
  // stepped on from frame Index, drawing only what the later frames
  // change. Meanwhile a Compose starts from the first frame.
  bool LendCanvas(int32_t Index, std::vector<uint8_t>& Pixels);
  // Takes back the pixels LendCanvas lent, as they were lent.
  void TakeBackCanvas(std::vector<uint8_t>& Pixels);
  // The frame whose canvas is lent; -1 when none is.
  int32_t LentFrame() const { return Lent ? Shown : -1; }
  // Whether every canvas the animation shows is its own premultiplied form:
  // each pixel is opaque or transparent black, as every canvas of an
  // animation of indexed frames whose colours are opaque or transparent
  // (every GIF) is.
  bool PremultipliedAlike() const { return Alike; }
  // The box of the canvas that the frames composed since the last
  // MarkUnchanged may have changed (the whole canvas when it was made
  // again); false when none. Width and Height are at least 1 on true.
  bool ChangedBox(int32_t& X, int32_t& Y, int32_t& Width, int32_t& Height) const;
  void MarkUnchanged() { ChangedLeft = ChangedTop = ChangedRight = ChangedBottom = 0; }
  // The frame on the composer's own canvas; -1 when it holds none.
  int32_t CanvasFrame() const { return Lent || ShownWhole ? -1 : Shown; }

 private:
  bool Step(int32_t Index);
  void SaveRect(const TMarroRawAnimFrame& Frame);
  void Touch(int64_t X, int64_t Y, int64_t Width, int64_t Height);

  const TMarroRawAnimation& Animation;
  std::vector<uint8_t> Canvas;
  std::vector<uint8_t> Decoded;  // the pixels of a frame kept compressed
  std::vector<uint8_t> Saved;    // beneath the shown frame's rectangle when it restores
  int32_t Shown = -1;            // the frame on Canvas, its disposal not yet applied
  bool ShownWhole = false;       // Shown is a whole frame, seen in place
  bool Lent = false;             // Canvas is lent out at frame Shown
  bool Alike = false;
  int32_t ChangedLeft = 0, ChangedTop = 0, ChangedRight = 0, ChangedBottom = 0;
};

// The image row that stored row Row of an interlaced image of Height rows
// fills: the four GIF passes (every 8th row from 0, every 8th from 4, every
// 4th from 2, every 2nd from 1) in turn.
int32_t InterlacedImageRow(int32_t Row, int32_t Height);

// Draws an indexed frame (Frame.Palette set, whose colours are opaque or
// fully transparent) at its rectangle, clipped to the canvas, as
// BlendAnimFrame draws pixels.
void BlendIndexedAnimFrame(std::vector<uint8_t>& Canvas, int32_t CanvasWidth,
                           const TMarroRawAnimFrame& Frame);
// The same with the frame's indexes given apart (Held of them at Indexes).
void BlendIndexedAnimFrame(std::vector<uint8_t>& Canvas, int32_t CanvasWidth,
                           const TMarroRawAnimFrame& Frame, const uint8_t* Indexes, size_t Held);

// Draws Count pixels of Source "over" the pixels at Dest (one row of
// BlendAnimFrame).
void BlendAnimRow(uint8_t* Dest, const uint8_t* Source, size_t Count);

// Composites FramePixels (FrameWidth × FrameHeight) at (X, Y), clipped to the
// canvas: Blend true draws "over" the canvas, false replaces its pixels
// (alpha included).
void BlendAnimFrame(std::vector<uint8_t>& Canvas, int32_t CanvasWidth,
                    const std::vector<uint8_t>& FramePixels, int32_t X, int32_t Y,
                    int32_t FrameWidth, int32_t FrameHeight, bool Blend);

// --- The decoded animation as canvas images -----------------------------------

struct TMarroAnimFrame {
  uint64_t Image = 0;   // canvas image handle
  int32_t DelayMs = 0;  // at least kMinAnimFrameDelayMs
};

constexpr int32_t kMinAnimFrameDelayMs = 20;

// Makes the canvas images of frames left to be made when they are shown.
class TMarroAnimFrameSource {
 public:
  virtual ~TMarroAnimFrameSource() = default;
  // The image of frame Index, made now; 0 when it cannot be made.
  virtual uint64_t MakeFrameImage(int32_t Index) = 0;
  // Frees an image MakeFrameImage made.
  virtual void FreeFrameImage(uint64_t Image) = 0;
};

// Owns its frame list, not the canvas images in it: whoever created the
// images frees them through the canvas before freeing this object.
//
// A frame whose Image is 0 is made by Source when it is shown. The first
// frame always has its image; of the others only the last few shown keep
// theirs, so a long animation on a large canvas holds a few canvases rather
// than one per frame.
class TMarroAnimatedImage {
 public:
  std::vector<TMarroAnimFrame> Frames;
  int32_t LoopCount = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  std::unique_ptr<TMarroAnimFrameSource> Source;

  // How many frames made on demand keep their images at once.
  static constexpr size_t kMadeFramesKept = 2;

  // Appends a frame; delays below 20 ms are stored as 20 ms, the way browsers
  // treat the 0 and 10 ms delays common in old files. Image may be 0 when
  // Source makes it.
  void AddFrame(uint64_t Image, int32_t DelayMs);
  // Forgets the frames and the source (the images are the caller's to free).
  void ClearFrames() {
    Frames.clear();
    Made.clear();
    Source.reset();
  }
  int32_t FrameCount() const { return static_cast<int32_t>(Frames.size()); }
  // Index must be 0 .. FrameCount() - 1.
  const TMarroAnimFrame& GetFrame(int32_t Index) const { return Frames[Index]; }
  // The image of frame Index, made by Source when it has none (freeing the
  // least recently made one past kMadeFramesKept); 0 when Index is out of
  // range or the image cannot be made.
  uint64_t FrameImage(int32_t Index);

 private:
  std::vector<int32_t> Made;  // frames Source made, least recently shown first
};

// --- Cursors ----------------------------------------------------------------
// Times and deltas are milliseconds of the caller's clock.

class TMarroAnimationCursorBase {
 public:
  explicit TMarroAnimationCursorBase(void* Target) : Target(Target) {}
  virtual ~TMarroAnimationCursorBase() = default;
  TMarroAnimationCursorBase(const TMarroAnimationCursorBase&) = delete;
  TMarroAnimationCursorBase& operator=(const TMarroAnimationCursorBase&) = delete;

  // Moves the cursor's schedule by Delta.
  virtual void Shift(uint64_t Delta) = 0;
  // Brings the cursor to NowMs; true when what it shows changed.
  virtual bool Advance(uint64_t NowMs) = 0;

  // The first pause time stays when paused again.
  void Pause(uint64_t NowMs);
  // Shifts the schedule by the time spent paused and clears the pause.
  void Resume(uint64_t NowMs);

  void* Target = nullptr;  // whose painting the cursor drives; never used here
  bool Finished = false;
  uint64_t PausedAt = 0;  // 0 = not paused
};

// Tracks which frame of an animated image is showing.
class TMarroAnimationCursor : public TMarroAnimationCursorBase {
 public:
  TMarroAnimationCursor(TMarroAnimatedImage* Image, void* Target, uint64_t NowMs);

  void Shift(uint64_t Delta) override { NextSwitchMs += Delta; }
  bool Advance(uint64_t NowMs) override;
  // The current frame's canvas image, or 0 when there is none.
  uint64_t CurrentImage() const;

  TMarroAnimatedImage* Image = nullptr;  // not owned
  int32_t FrameIndex = 0;
  uint64_t NextSwitchMs = 0;
  int32_t LoopsDone = 0;
};

// Tracks how far a timed animation (SVG animation) has run.
class TMarroTimedAnimationCursor : public TMarroAnimationCursorBase {
 public:
  TMarroTimedAnimationCursor(void* Target, uint64_t StartMs, double BeginSeconds,
                             double EndSeconds);

  void Shift(uint64_t Delta) override { StartMs += Delta; }
  bool Advance(uint64_t NowMs) override;
  double ElapsedSeconds() const { return ElapsedMs / 1000.0; }

  uint64_t StartMs = 0;
  double ElapsedMs = 0;
  double BeginMs = 0;
  double EndMs = 0;
};

// The containers the host container and the view keep.
using TMarroAnimatedImageMap =
    std::unordered_map<std::string, std::unique_ptr<TMarroAnimatedImage>>;
using TMarroAnimationCursorList = std::vector<std::unique_ptr<TMarroAnimationCursorBase>>;

}  // namespace marro
