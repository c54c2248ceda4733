/*
 * Checks the building blocks that animated image decoders and players share: allocating a canvas,
 * holding raw frames within limits, clearing and blending rectangles of 4-byte blue, green, red,
 * alpha pixels, and stepping cursors through time. The canvas tests work on plain byte vectors and
 * look for clipping at the edges and at the end of buffers shorter than stated. The cursor tests
 * pass the time in milliseconds to each call, so no real clock or waiting is involved. A cursor is
 * given the address of its image, so the image has to outlive it.
 */
#include "marro/decoders/animated_image.h"

#include <gtest/gtest.h>

#include <limits>

namespace marro {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pixel(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  return {b, g, r, a};
}

// The canvas is stored row by row without padding, so pixel (x, y) starts at byte (y × width + x)
// × 4. Nothing is range-checked: x and y must lie inside the canvas.
Bytes PixelOf(const Bytes& canvas, int width, int x, int y) {
  const auto at = canvas.begin() + (static_cast<long>(y) * width + x) * 4;
  return Bytes(at, at + 4);
}

// 8192 × 8192 is 67,108,864 pixels and accepted; one more column, or 65536 × 1025 = 67,174,400, is
// refused. The last case has a product of 4,294,967,294, which does not fit a signed 32-bit
// integer.
TEST(AllocAnimCanvas, SizeLimits) {
  struct Case {
    int32_t Width, Height;
    bool Ok;
  } cases[] = {{8192, 8192, true},
               {8193, 8192, false},
               {0, 10, false},
               {10, -1, false},
               {1, 1, true},
               {65536, 1025, false},
               {std::numeric_limits<int32_t>::max(), 2, false}};
  for (const Case& c : cases) {
    // The old byte 7 shows both outcomes: a refusal has to leave it in place, a success has to
    // replace it with zeros.
    Bytes canvas = {7};
    EXPECT_EQ(AllocAnimCanvas(canvas, c.Width, c.Height), c.Ok) << c.Width << "x" << c.Height;
    if (!c.Ok) {
      EXPECT_EQ(canvas, Bytes{7});
    } else if (c.Width < 100) {
      // Compared for the 1 × 1 canvas alone; at 8192 × 8192 the expected value would be a second
      // buffer of 256 MiB.
      EXPECT_EQ(canvas, Bytes(size_t(4) * c.Width * c.Height, 0));
    }
  }
}

// A partial frame holding Pixels (only their size counts against the limits).
TMarroRawAnimFrame Part(const Bytes& Pixels, int32_t DelayMs) {
  TMarroRawAnimFrame frame;
  frame.Partial = true;
  frame.Width = frame.Height = 1;
  frame.Pixels = Pixels;
  frame.DelayMs = DelayMs;
  return frame;
}

// Starting from 4095 frames, one addition reaches the limit of 4096 and the next is refused. With
// a canvas of 4 bytes the frames come to about 16 KiB, so the memory limit cannot be the reason.
TEST(AddRawAnimPart, FrameCountLimit) {
  const Bytes canvas(4, 9);
  TMarroRawAnimFrameArray frames(4095);
  TMarroRawAnimFrame frame = Part(canvas, 30);
  ASSERT_TRUE(AddRawAnimPart(frame, canvas.size(), frames));
  ASSERT_EQ(frames.size(), 4096u);
  EXPECT_EQ(frames.back().Pixels, canvas);
  EXPECT_EQ(frames.back().DelayMs, 30);
  // Built again, so that the refusal does not depend on what the successful call left in frame.
  frame = Part(canvas, 30);
  EXPECT_FALSE(AddRawAnimPart(frame, canvas.size(), frames));
  EXPECT_EQ(frames.size(), 4096u);
}

TEST(AddRawAnimPart, MemoryLimitCountsHeldFramesOfTheCanvasSize) {
  // Whole frames held count the canvas's size, so they can stay empty here.
  const Bytes canvas(4000000, 1);  // 1000 × 1000 pixels
  // 1 GiB is 1,073,741,824 bytes: 267 held frames and the new one count 1,072,000,000, one more
  // makes 1,076,000,000.
  TMarroRawAnimFrameArray frames(267);
  TMarroRawAnimFrame frame = Part(canvas, 0);
  EXPECT_TRUE(AddRawAnimPart(frame, canvas.size(), frames));  // 268 × 4,000,000 fits in 1 GiB
  frame = Part(canvas, 0);
  EXPECT_FALSE(AddRawAnimPart(frame, canvas.size(), frames));  // 269 × 4,000,000 does not
  EXPECT_EQ(frames.size(), 268u);
}

TEST(ClearAnimRect, ClipsToTheCanvasAndItsBytes) {
  Bytes canvas(4 * 4 * 3, 0xFF);  // 4 × 3
  // Columns -1 to 1 and rows 1 to 5 are asked for; columns 0 and 1 of rows 1 and 2 remain after
  // clipping.
  ClearAnimRect(canvas, 4, 3, -1, 1, 3, 5);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(PixelOf(canvas, 4, x, y)[0], (y >= 1 && x < 2) ? 0 : 0xFF) << x << "," << y;

  // A height larger than the buffer holds is cut to the rows that exist.
  Bytes shortCanvas(4 * 2 * 2, 0xFF);
  ClearAnimRect(shortCanvas, 2, 10, 0, 0, 2, 10);
  EXPECT_EQ(shortCanvas, Bytes(16, 0));

  Bytes untouched(16, 0xFF);
  // Three calls that must change nothing: a rectangle starting just past the right edge, one of
  // zero width, and a canvas of zero width, whose rows have no bytes to divide the buffer by.
  ClearAnimRect(untouched, 2, 2, 2, 0, 5, 5);
  ClearAnimRect(untouched, 2, 2, 0, 0, 0, 5);
  ClearAnimRect(untouched, 0, 2, 0, 0, 1, 1);
  EXPECT_EQ(untouched, Bytes(16, 0xFF));
}

TEST(BlendAnimFrame, ClipsAtEveryEdge) {
  // A 3 × 2 frame whose pixels carry their own column and row.
  Bytes frame;
  for (uint8_t y = 0; y < 2; ++y)
    for (uint8_t x = 0; x < 3; ++x) frame.insert(frame.end(), {x, y, 7, 255});

  // At (-2, -1) just the frame's pixel (2, 1) is visible, at canvas (0, 0); at (3, 3) just its
  // pixel (0, 0). The offsets 4, -3 and -2 put the frame exactly outside an edge, where an error
  // of one would draw something.
  struct Case {
    int32_t X, Y;
  } cases[] = {{-5, 0}, {-2, -1}, {3, 3}, {4, 0}, {0, 4}, {-3, 0}, {0, -2}};
  for (const Case& c : cases) {
    Bytes canvas(4 * 4 * 4, 0);  // 4 × 4
    BlendAnimFrame(canvas, 4, frame, c.X, c.Y, 3, 2, false);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        const int fx = x - c.X, fy = y - c.Y;
        const bool covered = fx >= 0 && fx < 3 && fy >= 0 && fy < 2;
        const Bytes expected = covered ? Pixel(uint8_t(fx), uint8_t(fy), 7, 255) : Bytes(4, 0);
        EXPECT_EQ(PixelOf(canvas, 4, x, y), expected) << "frame at " << c.X << "," << c.Y;
      }
  }

  // A frame buffer shorter than its stated height draws only its whole rows.
  Bytes canvas(4 * 4 * 4, 0);
  // 16 bytes are one row of 12 and a third of the next, so row 1 has to stay untouched.
  BlendAnimFrame(canvas, 4, Bytes(frame.begin(), frame.begin() + 16), 0, 0, 3, 2, false);
  EXPECT_EQ(PixelOf(canvas, 4, 2, 0), Pixel(2, 0, 7, 255));
  EXPECT_EQ(PixelOf(canvas, 4, 0, 1), Bytes(4, 0));
}

TEST(BlendAnimFrame, CopyAndOver) {
  struct Case {
    Bytes Source, Dest;
    bool Blend;
    Bytes Expected;
  } cases[] = {
      {Pixel(200, 200, 200, 128), Pixel(0, 0, 0, 0), true, Pixel(200, 200, 200, 128)},
      {Pixel(200, 200, 200, 128), Pixel(0, 0, 0, 255), true, Pixel(100, 100, 100, 255)},
      {Pixel(10, 20, 30, 255), Pixel(1, 2, 3, 40), true, Pixel(10, 20, 30, 255)},
      {Pixel(10, 20, 30, 0), Pixel(1, 2, 3, 40), true, Pixel(1, 2, 3, 40)},
      {Pixel(10, 20, 30, 0), Pixel(1, 2, 3, 40), false, Pixel(10, 20, 30, 0)},
      // 100 over 200 at alpha 128 on a half-covered canvas pixel:
      // A = 100 + (128 × 155 + 127) div 255 = 178; colour = (100 × 100 +
      // (200 × 128 × 155) div 255 + 89) div 178 = 144.
      {Pixel(100, 0, 255, 100), Pixel(200, 0, 255, 128), true, Pixel(144, 0, 255, 178)},
  };
  for (const Case& c : cases) {
    Bytes canvas = c.Dest;
    BlendAnimFrame(canvas, 1, c.Source, 0, 0, 1, 1, c.Blend);
    EXPECT_EQ(canvas, c.Expected);
  }
}

TEST(TMarroAnimatedImage, DelaysBelowTwentyAreRaised) {
  TMarroAnimatedImage image;
  image.AddFrame(11, 0);
  image.AddFrame(12, 10);
  image.AddFrame(13, 100);
  ASSERT_EQ(image.FrameCount(), 3);
  EXPECT_EQ(image.GetFrame(0).DelayMs, 20);
  EXPECT_EQ(image.GetFrame(1).DelayMs, 20);
  EXPECT_EQ(image.GetFrame(2).DelayMs, 100);
  EXPECT_EQ(image.GetFrame(2).Image, 13u);
  image.ClearFrames();
  EXPECT_EQ(image.FrameCount(), 0);
}

// The different delays make each switch time tell which frame was shown. A loopCount of 0 plays
// forever.
TMarroAnimatedImage ThreeFrames(int32_t loopCount) {
  TMarroAnimatedImage image;
  image.LoopCount = loopCount;
  image.AddFrame(101, 100);
  image.AddFrame(102, 200);
  image.AddFrame(103, 300);
  return image;
}

TEST(TMarroAnimationCursor, PlaysLoopCountPassesThenStaysOnTheLastFrame) {
  TMarroAnimatedImage image = ThreeFrames(2);
  int target = 0;
  TMarroAnimationCursor cursor(&image, &target, 1000);
  EXPECT_EQ(cursor.Target, &target);
  EXPECT_EQ(cursor.NextSwitchMs, 1100u);

  std::vector<uint64_t> shown = {cursor.CurrentImage()};
  uint64_t now = 1000;
  // The bound on now ends the test even if the cursor never finishes. Steps of 50 divide all three
  // delays, so the switches fall exactly at 1100, 1300, 1600, 1700 and 1900.
  while (!cursor.Finished && now < 10000) {
    now += 50;
    if (cursor.Advance(now)) shown.push_back(cursor.CurrentImage());
  }
  EXPECT_EQ(shown, (std::vector<uint64_t>{101, 102, 103, 101, 102, 103}));
  EXPECT_TRUE(cursor.Finished);
  EXPECT_EQ(cursor.CurrentImage(), 103u);
  EXPECT_EQ(cursor.LoopsDone, 2);
  EXPECT_FALSE(cursor.Advance(now + 100000));
}

TEST(TMarroAnimationCursor, SwitchesAreMeasuredFromTheLateTick) {
  TMarroAnimatedImage image = ThreeFrames(0);
  TMarroAnimationCursor cursor(&image, nullptr, 0);
  EXPECT_FALSE(cursor.Advance(99));
  EXPECT_TRUE(cursor.Advance(5000));  // late: one frame on, not several
  EXPECT_EQ(cursor.FrameIndex, 1);
  // 5000 plus the 200 ms of the second frame; counted from the missed time 100 it would be 300,
  // and the cursor would race to catch up.
  EXPECT_EQ(cursor.NextSwitchMs, 5200u);
  // Forever: many passes later it still runs.
  uint64_t now = 5200;
  // 300 is the longest delay, so a switch is due at each step, at the latest exactly on time. 30
  // switches are ten passes.
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(cursor.Advance(now += 300));
  EXPECT_FALSE(cursor.Finished);
}

TEST(TMarroAnimationCursor, OneFrameOrNoImageNeverAdvances) {
  TMarroAnimatedImage one;
  one.AddFrame(55, 100);
  TMarroAnimationCursor cursor(&one, nullptr, 0);
  EXPECT_FALSE(cursor.Advance(1000000));
  EXPECT_EQ(cursor.CurrentImage(), 55u);

  TMarroAnimationCursor none(nullptr, nullptr, 0);
  EXPECT_FALSE(none.Advance(1000));
  EXPECT_EQ(none.CurrentImage(), 0u);
  TMarroAnimatedImage empty;
  TMarroAnimationCursor emptyCursor(&empty, nullptr, 0);
  EXPECT_EQ(emptyCursor.NextSwitchMs, 0u);
  EXPECT_EQ(emptyCursor.CurrentImage(), 0u);
}

// The first switch is due at 900 + 100 = 1000. The pause lasts from 1000 to 3000 and moves it by
// 2000; had the second Pause replaced the first, it would move by 1500.
TEST(TMarroAnimationCursor, PauseKeepsTheFirstTimeAndResumeShiftsTheSchedule) {
  TMarroAnimatedImage image = ThreeFrames(0);
  TMarroAnimationCursor cursor(&image, nullptr, 900);
  const uint64_t before = cursor.NextSwitchMs;
  cursor.Pause(1000);
  cursor.Pause(1500);
  EXPECT_EQ(cursor.PausedAt, 1000u);
  cursor.Resume(3000);
  EXPECT_EQ(cursor.PausedAt, 0u);
  EXPECT_EQ(cursor.NextSwitchMs, before + 2000);
  cursor.Resume(5000);  // not paused: nothing moves
  EXPECT_EQ(cursor.NextSwitchMs, before + 2000);
}

// Begin and end are seconds after the start at 10000 ms. 10500 is 0.5 s, before the begin; 12500
// is 2.5 s, which is cut to the end of 2.0 and still reported as a change, once.
TEST(TMarroTimedAnimationCursor, RunsFromBeginToEnd) {
  TMarroTimedAnimationCursor cursor(nullptr, 10000, 1.0, 2.0);
  EXPECT_FALSE(cursor.Advance(10500));
  EXPECT_TRUE(cursor.Advance(11500));
  EXPECT_DOUBLE_EQ(cursor.ElapsedSeconds(), 1.5);
  EXPECT_FALSE(cursor.Finished);
  EXPECT_TRUE(cursor.Advance(12500));
  EXPECT_DOUBLE_EQ(cursor.ElapsedSeconds(), 2.0);
  EXPECT_TRUE(cursor.Finished);
  EXPECT_FALSE(cursor.Advance(13000));

  TMarroTimedAnimationCursor early(nullptr, 10000, 0.0, 1.0);
  EXPECT_TRUE(early.Advance(5000));  // before the start counts as time 0
  EXPECT_DOUBLE_EQ(early.ElapsedMs, 0.0);
}

TEST(TMarroTimedAnimationCursor, PausedDoesNotAdvanceAndResumeMovesTheStart) {
  TMarroTimedAnimationCursor cursor(nullptr, 0, 0.0, std::numeric_limits<double>::infinity());
  cursor.Pause(1000);
  EXPECT_FALSE(cursor.Advance(2000));
  cursor.Resume(4000);
  // The pause of 3000 ms is added to the start, so paused time does not count as elapsed.
  EXPECT_EQ(cursor.StartMs, 3000u);
  EXPECT_TRUE(cursor.Advance(1000000000));
  EXPECT_FALSE(cursor.Finished);  // an infinite end never finishes
  EXPECT_DOUBLE_EQ(cursor.ElapsedMs, 1000000000.0 - 3000);
}

}  // namespace
}  // namespace marro
