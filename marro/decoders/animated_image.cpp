/*
 * Builds the frames of an animation as 4-byte pixels with alpha last, and times their display.
 * AddRawAnimPart collects raw frames within count and memory limits. TMarroAnimComposer then plays
 * them in order onto one canvas: each step first undoes the previous frame as its Dispose asks,
 * then draws the next one, so reaching an earlier frame means starting again from the first.
 * TMarroAnimatedImage makes frame images on demand and keeps a limited number of them. The cursors
 * decide from the caller's clock, in milliseconds, when to move on.
 */
#include "marro/decoders/animated_image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "marro/decoders/frame_memory.h"

namespace marro {

// The product is taken in 64 bits, as two large int32_t sides would overflow before they could be
// compared with the limit.
bool AnimCanvasSizeAllowed(int32_t Width, int32_t Height) {
  return Width >= 1 && Height >= 1 && int64_t{Width} * Height <= kMaxAnimCanvasPixels;
}

namespace {

// Canvas empty, with room for Bytes.
void ReserveAnimCanvas(std::vector<uint8_t>& Canvas, size_t Bytes) {
  // Emptying and shrinking before reserve lets the old, too small block go first, so that both
  // blocks need not exist at once.
  Canvas.clear();
  if (Canvas.capacity() >= Bytes) return;
  Canvas.shrink_to_fit();
  Canvas.reserve(Bytes);
  AdviseFrameMemory(Canvas.data(), Canvas.capacity());
}

// The colours of an indexed frame as whole pixels.
void PaletteColours(const TMarroRawAnimFrame& Frame, uint32_t (&Colours)[256]) {
  // Copies 1024 bytes, so the palette must hold 256 colours of 4 bytes. Bytes keep their order in
  // memory, so a colour stored as one uint32_t writes the same four bytes on any machine.
  std::memcpy(Colours, Frame.Palette->data(), sizeof Colours);
}

// Whether an indexed frame writes every pixel of the canvas with the colour
// of its index, so that the canvas beneath it is never seen: it covers the
// canvas, its data reached every pixel, and it copies its colours (it
// replaces the pixels, or draws "over" with no fully transparent colour).
bool CoversCanvasWithItsColours(const TMarroRawAnimFrame& Frame, const uint8_t* Indexes,
                                size_t Held, int32_t CanvasWidth, int32_t CanvasHeight) {
  if (!Frame.Palette || !Indexes || Frame.X != 0 || Frame.Y != 0 || Frame.Interlaced ||
      Frame.Width != CanvasWidth || Frame.Height != CanvasHeight ||
      Frame.IndexWidth < CanvasWidth || Frame.IndexRows < CanvasHeight)
    return false;
  // The last row needs only the canvas's columns, not its full stored width: with IndexWidth 10
  // and a canvas of 8 by 3, 10 * 2 + 8 = 28 indexes are enough.
  if (Held < size_t(Frame.IndexWidth) * size_t(CanvasHeight - 1) + size_t(CanvasWidth))
    return false;
  if (Frame.Blend)
    for (const std::array<uint8_t, 4>& colour : *Frame.Palette)
      if (colour[3] == 0) return false;
  return true;
}

// Makes Canvas the pixels of a frame that CoversCanvasWithItsColours, each
// byte written once: a canvas cleared first would be written twice.
void FillAnimCanvasFromIndexes(std::vector<uint8_t>& Canvas, int32_t CanvasWidth,
                               int32_t CanvasHeight, const TMarroRawAnimFrame& Frame,
                               const uint8_t* Indexes) {
  ReserveAnimCanvas(Canvas, size_t(CanvasWidth) * size_t(CanvasHeight) * 4);
  uint32_t colours[256];
  PaletteColours(Frame, colours);
  // Rows are translated here and then appended whole. The room reserved above keeps the appends
  // from moving the canvas.
  std::vector<uint32_t> row(static_cast<size_t>(CanvasWidth));
  const auto* rowBytes = reinterpret_cast<const uint8_t*>(row.data());
  for (int32_t y = 0; y < CanvasHeight; ++y) {
    const uint8_t* src = Indexes + size_t(y) * size_t(Frame.IndexWidth);
    for (size_t k = 0; k < row.size(); ++k) row[k] = colours[src[k]];
    Canvas.insert(Canvas.end(), rowBytes, rowBytes + row.size() * 4);
  }
}

}  // namespace

// Leaves the canvas all transparent black. A size that is not allowed answers false and leaves
// Canvas untouched; running out of memory throws, which Step catches.
bool AllocAnimCanvas(std::vector<uint8_t>& Canvas, int32_t Width, int32_t Height) {
  if (!AnimCanvasSizeAllowed(Width, Height)) return false;
  const size_t bytes = static_cast<size_t>(int64_t{Width} * Height) * 4;
  ReserveAnimCanvas(Canvas, bytes);
  Canvas.assign(bytes, 0);
  return true;
}

// Cuts the rectangle to the canvas in 64 bits, so that X + Width cannot overflow. With X -2 and
// Width 5, columns 0 to 2 are cleared.
void ClearAnimRect(std::vector<uint8_t>& Canvas, int32_t CanvasWidth, int32_t CanvasHeight,
                   int32_t X, int32_t Y, int32_t Width, int32_t Height) {
  if (CanvasWidth < 1 || Width < 1 || Height < 1) return;
  const int64_t stride = int64_t{CanvasWidth} * 4;
  // The height is also bounded by the rows the buffer really holds, so a canvas shorter than
  // CanvasHeight is not written past its end.
  const int64_t usableHeight =
      std::min<int64_t>(CanvasHeight, static_cast<int64_t>(Canvas.size()) / stride);
  const int64_t left = std::max<int64_t>(X, 0);
  const int64_t right = std::min<int64_t>(int64_t{X} + Width, CanvasWidth);
  const int64_t top = std::max<int64_t>(Y, 0);
  const int64_t bottom = std::min<int64_t>(int64_t{Y} + Height, usableHeight);
  // An empty span must stop here: its negative width would turn into a huge size_t in memset. An
  // empty range of rows just skips the loop.
  if (left >= right) return;
  for (int64_t row = top; row < bottom; ++row)
    std::memset(Canvas.data() + row * stride + left * 4, 0, static_cast<size_t>(right - left) * 4);
}

namespace {

// Whole frames count CanvasBytes each, whether or not their pixels are
// still in place; partial ones their own pixels.
bool FrameLimitsAllow(const TMarroRawAnimFrameArray& frames, size_t canvasBytes,
                      size_t addedBytes) {
  const size_t held = frames.size();
  // The frame about to be added counts too, so this refuses as soon as the maximum is already
  // held.
  if (held > static_cast<size_t>(kMaxAnimFrames - 1)) return false;
  // The first frame is let in whatever its size; the memory limit applies from the second on.
  if (held == 0) return true;
  uint64_t bytes = addedBytes;
  for (const TMarroRawAnimFrame& frame : frames)
    bytes += frame.Partial ? frame.HeldBytes() : canvasBytes;
  return bytes <= static_cast<uint64_t>(kMaxAnimMemoryBytes);
}

// Appends an empty frame; running out of memory keeps the first half of the
// frames and answers false.
bool AddFrameSlot(TMarroRawAnimFrameArray& frames) {
  const size_t held = frames.size();
  try {
    frames.emplace_back();
  } catch (const std::bad_alloc&) {
    // Dropping the later half gives memory back for the work that follows: of 5 frames, 3 stay.
    frames.resize((held + 1) / 2);
    return false;
  }
  return true;
}

}  // namespace

// The limits and the new slot come before the move, so a false answer leaves Frame with its data.
// Frames may still have become shorter in that case, as AddFrameSlot halves it when memory runs
// out.
bool AddRawAnimPart(TMarroRawAnimFrame& Frame, size_t CanvasBytes,
                    TMarroRawAnimFrameArray& Frames) {
  if (!FrameLimitsAllow(Frames, CanvasBytes, Frame.HeldBytes())) return false;
  if (!AddFrameSlot(Frames)) return false;
  Frames.back() = std::move(Frame);
  // A moved-from vector has no promised content, so the buffers are emptied explicitly and the
  // caller can fill Frame again.
  Frame.Pixels.clear();
  Frame.Indexes.clear();
  Frame.Encoded.clear();
  return true;
}

namespace {

// Whether each colour is opaque or transparent black.
bool PaletteAlike(const TMarroAnimPalette& Palette) {
  // Colours of these two sorts have the same bytes with and without premultiplied alpha.
  for (const std::array<uint8_t, 4>& colour : Palette)
    if (colour[3] != 255 && (colour[3] | colour[0] | colour[1] | colour[2]) != 0) return false;
  return true;
}

}  // namespace

TMarroAnimComposer::TMarroAnimComposer(const TMarroRawAnimation& Animation) : Animation(Animation) {
  // Alike stays true only if each frame is partial and has a palette that passes PaletteAlike. One
  // frame that does not settles it, hence the early exits.
  Alike = true;
  const TMarroAnimPalette* checked = nullptr;
  for (const TMarroRawAnimFrame& frame : Animation.Frames) {
    if (!frame.Partial || !frame.Palette) {
      Alike = false;
      break;
    }
    // Neighbouring frames often share one palette object, which then is checked once.
    if (frame.Palette.get() == checked) continue;
    if (!PaletteAlike(*frame.Palette)) {
      Alike = false;
      break;
    }
    checked = frame.Palette.get();
  }
}

// The canvas holds only the latest state, so a later frame is reached by stepping on and an
// earlier one from the start: going from 2 to 5 draws 3, 4 and 5, going from 5 to 3 draws 0 to 3.
// Asking for the shown frame again draws nothing. The pointer belongs to the composer or to the
// animation, and drawing on or releasing may make it invalid.
const uint8_t* TMarroAnimComposer::Compose(int32_t Index) {
  if (Index < 0 || static_cast<size_t>(Index) >= Animation.Frames.size()) return nullptr;
  if (Index < Shown || Lent) Release();
  while (Shown < Index) {
    if (!Step(Shown + 1)) {
      // A failed step may leave a canvas half drawn, so nothing of it is kept.
      Release();
      return nullptr;
    }
  }
  // After a whole frame the canvas is out of date, and the frame's own pixels are the picture.
  return ShownWhole ? Animation.Frames[static_cast<size_t>(Shown)].Pixels.data() : Canvas.data();
}

bool TMarroAnimComposer::TakeCanvas(int32_t Index, std::vector<uint8_t>& Pixels) {
  if (!LendCanvas(Index, Pixels)) return false;
  // Lent for good: the composer starts again from the first frame.
  Release();
  return true;
}

// Hands the canvas over without copying it, unless a whole frame is shown. Until TakeBackCanvas
// returns it, the composer has no canvas, and the next Compose or LendCanvas starts again from the
// first frame.
bool TMarroAnimComposer::LendCanvas(int32_t Index, std::vector<uint8_t>& Pixels) {
  const size_t canvasBytes = static_cast<size_t>(int64_t{Animation.Width} * Animation.Height) * 4;
  if (Lent) Release();
  // With nothing shown, the content of Canvas does not matter, so a large enough buffer of the
  // caller's is used instead of allocating one. Pixels may therefore have given up its buffer even
  // when the answer is false.
  if (Shown < 0 && Canvas.capacity() < canvasBytes && Pixels.capacity() >= canvasBytes)
    Canvas.swap(Pixels);
  const uint8_t* canvas = Compose(Index);
  if (!canvas) return false;
  if (ShownWhole) {
    // The frame's own pixels stay in place; nothing is lent.
    Pixels.assign(canvas, canvas + canvasBytes);
    return true;
  }
  // Shown keeps its value, so that after TakeBackCanvas the composer can go on from this frame.
  Pixels = std::move(Canvas);
  Canvas.clear();
  Lent = true;
  return true;
}

// Only the size is checked, not the content. The caller must return the pixels as they were lent,
// because the next step draws on top of them. With another size the composer starts afresh.
void TMarroAnimComposer::TakeBackCanvas(std::vector<uint8_t>& Pixels) {
  if (!Lent) return;
  const size_t canvasBytes = static_cast<size_t>(int64_t{Animation.Width} * Animation.Height) * 4;
  if (Pixels.size() != canvasBytes) {
    Release();
    return;
  }
  Canvas = std::move(Pixels);
  Pixels.clear();
  Lent = false;
}

void TMarroAnimComposer::Release() {
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  // The changed box is not reset here, but the next first step touches the whole canvas anyway.
  std::vector<uint8_t>().swap(Canvas);
  std::vector<uint8_t>().swap(Saved);
  std::vector<uint8_t>().swap(Decoded);
  Shown = -1;
  ShownWhole = false;
  Lent = false;
}

// Has to run after the previous frame is undone and before this one is drawn, so that Saved holds
// what lies beneath it. For a rectangle that is not fully inside the canvas Saved stays empty,
// which BlendAnimFrame later takes as zero rows.
void TMarroAnimComposer::SaveRect(const TMarroRawAnimFrame& Frame) {
  Saved.clear();
  if (Frame.X < 0 || Frame.Y < 0 || Frame.Width < 1 || Frame.Height < 1 ||
      int64_t{Frame.X} + Frame.Width > Animation.Width ||
      int64_t{Frame.Y} + Frame.Height > Animation.Height)
    return;
  const size_t rowBytes = static_cast<size_t>(Frame.Width) * 4;
  Saved.resize(rowBytes * static_cast<size_t>(Frame.Height));
  for (int32_t row = 0; row < Frame.Height; ++row)
    std::memcpy(Saved.data() + rowBytes * static_cast<size_t>(row),
                Canvas.data() + (static_cast<size_t>(Frame.Y + row) * Animation.Width +
                                 static_cast<size_t>(Frame.X)) *
                                    4,
                rowBytes);
}

bool TMarroAnimComposer::ChangedBox(int32_t& X, int32_t& Y, int32_t& Width, int32_t& Height) const {
  if (ChangedRight <= ChangedLeft || ChangedBottom <= ChangedTop) return false;
  X = ChangedLeft;
  Y = ChangedTop;
  Width = ChangedRight - ChangedLeft;
  Height = ChangedBottom - ChangedTop;
  return true;
}

// Grows the box to take in one more rectangle, cut to the canvas: columns 10 to 20 joined with 15
// to 40 become 10 to 40.
void TMarroAnimComposer::Touch(int64_t X, int64_t Y, int64_t Width, int64_t Height) {
  const int32_t left = int32_t(std::clamp<int64_t>(X, 0, Animation.Width));
  const int32_t top = int32_t(std::clamp<int64_t>(Y, 0, Animation.Height));
  const int32_t right = int32_t(std::clamp<int64_t>(X + Width, 0, Animation.Width));
  const int32_t bottom = int32_t(std::clamp<int64_t>(Y + Height, 0, Animation.Height));
  if (right <= left || bottom <= top) return;
  // An empty box is replaced, not joined, as its unused edges would otherwise stretch the result.
  if (ChangedRight <= ChangedLeft || ChangedBottom <= ChangedTop) {
    ChangedLeft = left, ChangedTop = top, ChangedRight = right, ChangedBottom = bottom;
    return;
  }
  ChangedLeft = std::min(ChangedLeft, left);
  ChangedTop = std::min(ChangedTop, top);
  ChangedRight = std::max(ChangedRight, right);
  ChangedBottom = std::max(ChangedBottom, bottom);
}

// Draws one frame on top of the state left by the one before it, so Index must be Shown + 1. When
// it answers false the canvas may be partly changed, and Compose releases everything.
bool TMarroAnimComposer::Step(int32_t Index) {
  const TMarroRawAnimFrame& frame = Animation.Frames[static_cast<size_t>(Index)];
  const size_t canvasBytes = static_cast<size_t>(int64_t{Animation.Width} * Animation.Height) * 4;
  if (!frame.Partial) {
    // Covers everything beneath it: nothing needs drawing.
    if (frame.Pixels.size() < canvasBytes) return false;
    // The canvas is left as it was; ShownWhole records that it no longer matches the shown frame.
    Shown = Index;
    ShownWhole = true;
    Touch(0, 0, Animation.Width, Animation.Height);
    return true;
  }
  // A first frame that hides the cleared canvas under it is drawn as the
  // canvas is made, unless it restores what it covers (the cleared canvas).
  const bool fills = Shown < 0 && !frame.Decode && frame.Dispose != TMarroAnimDispose::Restore &&
                     AnimCanvasSizeAllowed(Animation.Width, Animation.Height) &&
                     CoversCanvasWithItsColours(frame, frame.Indexes.data(), frame.Indexes.size(),
                                                Animation.Width, Animation.Height);
  try {
    // In both cases the canvas is built anew below, so all of it counts as changed.
    if (Shown < 0 || ShownWhole) Touch(0, 0, Animation.Width, Animation.Height);
    Touch(frame.X, frame.Y, frame.Width, frame.Height);
    if (fills) {
      FillAnimCanvasFromIndexes(Canvas, Animation.Width, Animation.Height, frame,
                                frame.Indexes.data());
    } else if (Shown < 0) {
      if (!AllocAnimCanvas(Canvas, Animation.Width, Animation.Height)) return false;
    } else if (ShownWhole) {
      // The pixels are copied because they belong to the animation and the next frame is drawn
      // over them. Their size was checked when that frame was stepped to.
      const std::vector<uint8_t>& whole = Animation.Frames[static_cast<size_t>(Shown)].Pixels;
      Canvas.assign(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(canvasBytes));
    } else {
      // Undoes the previous frame. Its rectangle counts as changed too, since what was beneath it
      // shows again. This must come before SaveRect below, which overwrites the pixels that
      // Restore needs here.
      const TMarroRawAnimFrame& shown = Animation.Frames[static_cast<size_t>(Shown)];
      if (shown.Partial && shown.Dispose != TMarroAnimDispose::Keep)
        Touch(shown.X, shown.Y, shown.Width, shown.Height);
      if (shown.Partial && shown.Dispose == TMarroAnimDispose::Clear)
        ClearAnimRect(Canvas, Animation.Width, Animation.Height, shown.X, shown.Y, shown.Width,
                      shown.Height);
      else if (shown.Partial && shown.Dispose == TMarroAnimDispose::Restore)
        BlendAnimFrame(Canvas, Animation.Width, Saved, shown.X, shown.Y, shown.Width, shown.Height,
                       false);
    }
    ShownWhole = false;
    // Only the frame's rectangle changes: that is all there is to restore.
    if (frame.Dispose == TMarroAnimDispose::Restore) SaveRect(frame);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // What is drawn is either indexes or pixels, and either held by the frame or made by its Decode
  // into Decoded, a buffer used again from frame to frame.
  if (fills) {
    // Drawn above.
  } else if (frame.Palette && frame.Decode) {
    try {
      if (!frame.Decode(frame, Decoded)) return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
    BlendIndexedAnimFrame(Canvas, Animation.Width, frame, Decoded.data(), Decoded.size());
  } else if (frame.Palette) {
    BlendIndexedAnimFrame(Canvas, Animation.Width, frame);
  } else if (frame.Decode) {
    try {
      if (!frame.Decode(frame, Decoded)) return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
    BlendAnimFrame(Canvas, Animation.Width, Decoded, frame.X, frame.Y, frame.Width, frame.Height,
                   frame.Blend);
  } else {
    BlendAnimFrame(Canvas, Animation.Width, frame.Pixels, frame.X, frame.Y, frame.Width,
                   frame.Height, frame.Blend);
  }
  // Set only after the drawing has succeeded.
  Shown = Index;
  return true;
}

// Turns the place of a stored row into its row in the image; the rows come in four passes. With
// Height 10 the passes hold 2, 1, 2 and 5 rows, so stored row 3 is the first of the third pass: 3
// - 2 - 1 = 0, which gives image row 2.
int32_t InterlacedImageRow(int32_t Row, int32_t Height) {
  static constexpr int32_t kPassStart[4] = {0, 4, 2, 1};
  static constexpr int32_t kPassStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    // The division rounds up, and a pass that starts below a short image has no rows.
    const int32_t rows = Height > kPassStart[pass]
                             ? (Height - kPassStart[pass] + kPassStep[pass] - 1) / kPassStep[pass]
                             : 0;
    if (Row < rows) return kPassStart[pass] + Row * kPassStep[pass];
    Row -= rows;
  }
  return Height;  // past the image
}

void BlendIndexedAnimFrame(std::vector<uint8_t>& Canvas, int32_t CanvasWidth,
                           const TMarroRawAnimFrame& Frame) {
  BlendIndexedAnimFrame(Canvas, CanvasWidth, Frame, Frame.Indexes.data(), Frame.Indexes.size());
}

// Unlike BlendAnimFrame it does not cut a frame at the left or top edge: a negative X or Y draws
// nothing. Right and bottom are cut to the canvas, whose height comes from the buffer's size.
void BlendIndexedAnimFrame(std::vector<uint8_t>& Canvas, int32_t CanvasWidth,
                           const TMarroRawAnimFrame& Frame, const uint8_t* Indexes, size_t Held) {
  if (CanvasWidth < 1 || Frame.Width < 1 || Frame.Height < 1 || Frame.IndexWidth < 1 ||
      !Frame.Palette || Frame.X < 0 || Frame.Y < 0)
    return;
  const int64_t canvasHeight = static_cast<int64_t>(Canvas.size()) / (int64_t{CanvasWidth} * 4);
  const int64_t columns =
      std::min<int64_t>({Frame.Width, Frame.IndexWidth, int64_t{CanvasWidth} - Frame.X});
  const int64_t rows = std::min<int64_t>(Frame.Height, canvasHeight - Frame.Y);
  if (columns < 1 || rows < 1) return;
  // The colours as whole pixels, and whether "over" leaves any of them out.
  uint32_t colours[256];
  PaletteColours(Frame, colours);
  bool clearOnes = false;
  if (Frame.Blend)
    for (const std::array<uint8_t, 4>& colour : *Frame.Palette) clearOnes |= colour[3] == 0;
  // Building the mask from bytes makes it fit the machine's byte order.
  uint32_t alphaBits;  // the alpha byte's place in a whole pixel
  constexpr uint8_t kAlphaOnly[4] = {0, 0, 0, 255};
  std::memcpy(&alphaBits, kAlphaOnly, 4);
  const size_t stride = static_cast<size_t>(Frame.IndexWidth);
  const size_t held = Held;
  const uint32_t beyond = colours[0];  // what the rows past the data show
  // Under "over", a fully transparent colour 0 leaves the canvas as it is where the data ends.
  const bool beyondShows = !(Frame.Blend && (*Frame.Palette)[0][3] == 0);
  for (int32_t j = 0; j < Frame.IndexRows; ++j) {
    const int32_t r = Frame.Interlaced ? InterlacedImageRow(j, Frame.IndexRows) : j;
    if (r >= rows) {
      // In plain order each later row lies further down, so the loop can end. Interlaced rows jump
      // back up with a new pass, so only this one is skipped.
      if (!Frame.Interlaced) break;
      continue;
    }
    uint8_t* dst = Canvas.data() + ((Frame.Y + int64_t{r}) * CanvasWidth + Frame.X) * 4;
    const size_t start = static_cast<size_t>(j) * stride;
    // How many of the row's columns the data reaches. With 25 indexes, a stride of 10 and 8
    // columns, row 2 starts at 20 and has 5; the other 3 get colour 0 below.
    const size_t given =
        start < held ? std::min<size_t>(held - start, static_cast<size_t>(columns)) : 0;
    const uint8_t* src = Indexes + start;
    // Each colour is opaque or fully transparent: "over" copies the
    // opaque ones and leaves the canvas under the others.
    if (!clearOnes) {
      // memcpy is used because the canvas is a byte buffer with no promised alignment for
      // uint32_t.
      for (size_t k = 0; k < given; ++k) std::memcpy(dst + k * 4, &colours[src[k]], 4);
    } else {
      for (size_t k = 0; k < given; ++k) {
        const uint32_t colour = colours[src[k]];
        if ((colour & alphaBits) != 0) std::memcpy(dst + k * 4, &colour, 4);
      }
    }
    if (!beyondShows) continue;
    for (size_t k = given; k < static_cast<size_t>(columns); ++k)
      std::memcpy(dst + k * 4, &beyond, 4);
  }
}

void BlendAnimFrame(std::vector<uint8_t>& Canvas, int32_t CanvasWidth,
                    const std::vector<uint8_t>& FramePixels, int32_t X, int32_t Y,
                    int32_t FrameWidth, int32_t FrameHeight, bool Blend) {
  if (CanvasWidth < 1 || FrameWidth < 1 || FrameHeight < 1) return;
  const int64_t canvasHeight = static_cast<int64_t>(Canvas.size()) / (int64_t{CanvasWidth} * 4);
  // Rows the buffer does not fully hold are left out, so short data draws fewer rows.
  const int64_t frameRows = static_cast<int64_t>(FramePixels.size()) / (int64_t{FrameWidth} * 4);
  const int64_t rows = std::min<int64_t>(FrameHeight, frameRows);
  if (X <= -int64_t{FrameWidth} || Y <= -rows || X >= CanvasWidth || Y >= canvasHeight) return;

  // The visible part in the frame's own coordinates. With X -3, a frame 10 wide and a canvas 5
  // wide, the first column is 3 and the last is min(10, 5 + 3) - 1 = 7.
  const int64_t firstColumn = X < 0 ? -int64_t{X} : 0;
  const int64_t firstRow = Y < 0 ? -int64_t{Y} : 0;
  const int64_t lastColumn = std::min<int64_t>(FrameWidth, int64_t{CanvasWidth} - X) - 1;
  const int64_t lastRow = std::min<int64_t>(rows, canvasHeight - Y) - 1;
  if (firstColumn > lastColumn) return;
  const size_t spanBytes = static_cast<size_t>(lastColumn - firstColumn + 1) * 4;

  for (int64_t row = firstRow; row <= lastRow; ++row) {
    const uint8_t* src = FramePixels.data() + (row * FrameWidth + firstColumn) * 4;
    uint8_t* dst = Canvas.data() + ((Y + row) * CanvasWidth + X + firstColumn) * 4;
    // Copies transparent pixels as well, which putting back a saved rectangle relies on.
    if (!Blend) {
      std::memcpy(dst, src, spanBytes);
      continue;
    }
    BlendAnimRow(dst, src, spanBytes / 4);
  }
}

// "Over" for colours not multiplied by their alpha. Source 200 with alpha 128 on an opaque 100
// gives alpha 128 + 127 = 255 and colour (25600 + 12700 + 127) / 255 = 150.
void BlendAnimRow(uint8_t* Dest, const uint8_t* Source, size_t Count) {
  const size_t bytes = Count * 4;
  for (size_t i = 0; i < bytes; i += 4) {
    const uint8_t* src = Source;
    uint8_t* dst = Dest;
    const uint32_t a = src[i + 3];
    if (a == 0) continue;
    if (a == 255) {
      dst[i] = src[i];
      dst[i + 1] = src[i + 1];
      dst[i + 2] = src[i + 2];
      dst[i + 3] = 255;
      continue;
    }
    const uint64_t inv = 255 - a;
    const uint64_t da = dst[i + 3];
    // At least a, which is not 0 here, so the division below is always defined. The 127 rounds to
    // the nearest value.
    const uint64_t outAlpha = a + (da * inv + 127) / 255;
    for (size_t c = 0; c < 3; ++c) {
      const uint64_t value =
          (uint64_t{src[i + c]} * a + (dst[i + c] * da * inv) / 255 + outAlpha / 2) / outAlpha;
      dst[i + c] = static_cast<uint8_t>(std::min<uint64_t>(value, 255));
    }
    dst[i + 3] = static_cast<uint8_t>(outAlpha);
  }
}

void TMarroAnimatedImage::AddFrame(uint64_t Image, int32_t DelayMs) {
  Frames.push_back({Image, std::max(DelayMs, kMinAnimFrameDelayMs)});
}

// Made lists the frames whose images were made here, the longest unused first. Asking for a frame
// moves it to the end, so the front is the one to give up. An image made earlier may thus be freed
// by a later call, and callers should ask again instead of keeping it. Images passed to AddFrame
// are not in the list and are not freed here.
uint64_t TMarroAnimatedImage::FrameImage(int32_t Index) {
  if (Index < 0 || Index >= FrameCount()) return 0;
  TMarroAnimFrame& frame = Frames[static_cast<size_t>(Index)];
  const auto made = std::find(Made.begin(), Made.end(), Index);
  if (made != Made.end()) {
    Made.erase(made);
    Made.push_back(Index);
  }
  if (frame.Image != 0 || !Source) return frame.Image;
  // Room first: the frames given back are what the new one may need.
  while (Made.size() >= kMadeFramesKept) {
    TMarroAnimFrame& oldest = Frames[static_cast<size_t>(Made.front())];
    Source->FreeFrameImage(oldest.Image);
    oldest.Image = 0;
    Made.erase(Made.begin());
  }
  frame.Image = Source->MakeFrameImage(Index);
  // A failed attempt is not listed, so the next call tries again.
  if (frame.Image != 0) Made.push_back(Index);
  return frame.Image;
}

// PausedAt 0 means running. A second Pause keeps the first time, so the whole pause is counted.
void TMarroAnimationCursorBase::Pause(uint64_t NowMs) {
  if (PausedAt == 0) PausedAt = NowMs;
}

void TMarroAnimationCursorBase::Resume(uint64_t NowMs) {
  if (PausedAt == 0) return;
  // Paused at 1000 and resumed at 1500, the cursor is shifted by 500. A clock that has not moved
  // forward shifts nothing.
  if (PausedAt < NowMs) Shift(NowMs - PausedAt);
  PausedAt = 0;
}

TMarroAnimationCursor::TMarroAnimationCursor(TMarroAnimatedImage* Image, void* Target,
                                             uint64_t NowMs)
    : TMarroAnimationCursorBase(Target), Image(Image) {
  if (Image && Image->FrameCount() > 0)
    NextSwitchMs = NowMs + static_cast<uint64_t>(std::max(Image->GetFrame(0).DelayMs, 0));
}

// Moves at most one frame per call and answers true only when the frame has changed. An image with
// fewer than two frames never advances.
bool TMarroAnimationCursor::Advance(uint64_t NowMs) {
  if (Finished || !Image || Image->FrameCount() < 2 || NextSwitchMs > NowMs) return false;
  if (FrameIndex < Image->FrameCount() - 1) {
    ++FrameIndex;
  } else {
    // A loop counts as done when the last frame's delay has run out. With LoopCount 2 the frames
    // run through twice and then stop; with 0 they repeat without end.
    ++LoopsDone;
    if (Image->LoopCount > 0 && LoopsDone >= Image->LoopCount) {
      Finished = true;  // the last frame stays shown
      return false;
    }
    FrameIndex = 0;
  }
  // Measured from this call: a late tick delays the whole animation instead
  // of skipping frames.
  NextSwitchMs = NowMs + static_cast<uint64_t>(std::max(Image->GetFrame(FrameIndex).DelayMs, 0));
  return true;
}

uint64_t TMarroAnimationCursor::CurrentImage() const {
  if (!Image) return 0;
  return Image->FrameImage(FrameIndex);
}

TMarroTimedAnimationCursor::TMarroTimedAnimationCursor(void* Target, uint64_t StartMs,
                                                       double BeginSeconds, double EndSeconds)
    : TMarroAnimationCursorBase(Target),
      StartMs(StartMs),
      BeginMs(BeginSeconds * 1000),
      EndMs(EndSeconds * 1000) {}

// True means there is a new position in ElapsedMs to apply. Before BeginMs, while paused and once
// finished the answer is false. A start that lies ahead of the clock counts as 0 elapsed, as the
// unsigned difference would wrap.
bool TMarroTimedAnimationCursor::Advance(uint64_t NowMs) {
  if (Finished || PausedAt != 0) return false;
  ElapsedMs = StartMs < NowMs ? static_cast<double>(NowMs - StartMs) : 0.0;
  if (ElapsedMs < BeginMs) return false;
  if (ElapsedMs >= EndMs) {
    // The first call at or past the end lands exactly on EndMs and still answers true, so that the
    // final state gets applied; later calls answer false.
    ElapsedMs = EndMs;
    Finished = true;
  }
  return true;
}

}  // namespace marro
