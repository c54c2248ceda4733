#include "marro/base/types.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using marro::TMarroPosition;

TEST(TMarroPosition, EdgesInsideAndOutside) {
  const TMarroPosition a{0, 0, 10, 10};
  EXPECT_TRUE(a.Intersects({10, 0, 5, 5}));   // shares the right edge
  EXPECT_TRUE(a.Intersects({0, 10, 5, 5}));   // shares the bottom edge
  EXPECT_TRUE(a.Intersects({10, 10, 0, 0}));  // empty, on the corner
  EXPECT_FALSE(a.Intersects({10.5f, 0, 5, 5}));
  EXPECT_FALSE(a.Intersects({0, -6, 5, 5}));

  EXPECT_TRUE(a.Contains(0, 0));
  EXPECT_TRUE(a.Contains(9.99f, 9.99f));
  EXPECT_FALSE(a.Contains(10, 5));
  EXPECT_FALSE(a.Contains(5, 10));
  EXPECT_FALSE(a.Contains(-0.01f, 5));
}

TEST(TMarroPosition, SnapToPixelsRoundsEdgesHalfToEven) {
  struct Case {
    TMarroPosition in, out;
  };
  const Case cases[] = {
      {{0.5f, 0.5f, 1.0f, 1.0f}, {0, 0, 2, 2}},  // right edge 1.5 -> 2
      {{1.5f, 2.5f, 1.0f, 1.0f}, {2, 2, 0, 2}},  // right edge 2.5 -> 2, bottom 3.5 -> 4
      {{0.3f, 0.7f, 0.3f, 0.7f}, {0, 1, 1, 0}},
      {{-0.5f, -1.5f, 2.0f, 3.0f}, {-0.0f, -2, 2, 4}},
  };
  for (const Case& c : cases) {
    TMarroPosition p = c.in;
    TMarroPosition& r = p.SnapToPixels();
    EXPECT_EQ(&r, &p);
    EXPECT_EQ(p.X, c.out.X);
    EXPECT_EQ(p.Y, c.out.Y);
    EXPECT_EQ(p.Width, c.out.Width) << c.in.X << "," << c.in.Width;
    EXPECT_EQ(p.Height, c.out.Height) << c.in.Y << "," << c.in.Height;
  }
}

TEST(TMarroPosition, InflateThenDeflateRestores) {
  // Margins are left, right, top, bottom.
  const marro::TMarroMargins m{1, 2, 3, 4};
  EXPECT_EQ(m.Width(), 3);
  EXPECT_EQ(m.Height(), 7);
  TMarroPosition p{10, 20, 30, 40};
  p.Inflate(m);
  EXPECT_EQ(p.X, 9);
  EXPECT_EQ(p.Y, 17);
  EXPECT_EQ(p.Width, 33);
  EXPECT_EQ(p.Height, 47);
  p.Deflate(m);
  EXPECT_EQ(p.X, 10);
  EXPECT_EQ(p.Y, 20);
  EXPECT_EQ(p.Width, 30);
  EXPECT_EQ(p.Height, 40);
  p.Deflate({20, 20, 0, 0});  // not clamped
  EXPECT_EQ(p.Width, -10);
}

TEST(TMarroContainingBlock, NewWidthKeepsOnlyTheMeasuringBit) {
  marro::TMarroContainingBlock cb;
  cb.Init();
  EXPECT_EQ(cb.Width.Kind, marro::mskAuto);
  EXPECT_EQ(cb.MaxHeight.Kind, marro::mskNone);
  cb.Width = marro::MarroTypedSize(100, marro::mskPercent);
  cb.RenderWidth.Value = 80;
  cb.Height.Value = 50;
  cb.ContextIndex = 3;
  cb.SizeMode = marro::msmMeasuring | marro::msmFixedHeight;

  const auto w = cb.NewWidth(200, marro::msmFixedWidth);
  EXPECT_EQ(w.Width.Value, 200);
  EXPECT_EQ(w.Width.Kind, marro::mskPercent);
  EXPECT_EQ(w.RenderWidth.Value, 180);
  EXPECT_EQ(w.RenderWidth.Kind, marro::mskAuto);
  EXPECT_EQ(w.Height.Value, 50);
  EXPECT_EQ(w.ContextIndex, 3);
  EXPECT_EQ(w.SizeMode, uint32_t{marro::msmFixedWidth | marro::msmMeasuring});

  cb.SizeMode = marro::msmFixedHeight;
  const auto wh = cb.NewWidthHeight(60, 70, 0);
  EXPECT_EQ(wh.SizeMode, 0u);
  EXPECT_EQ(wh.RenderWidth.Value, 40);
  EXPECT_EQ(wh.Height.Value, 70);
}

TEST(TMarroLayoutRecords, BaselineEdgeCacheAndOptionalSize) {
  marro::TMarroBaseline b;
  b.Init(10, marro::mbkTop);
  EXPECT_EQ(b.OffsetFromTop(50), 10);
  b.Reanchor(4, 6);
  EXPECT_EQ(b.Offset, -4);
  b.Init(10, marro::mbkBottom);
  EXPECT_EQ(b.OffsetFromTop(50), 40);
  b.Reanchor(4, 6);
  EXPECT_EQ(b.Offset, 6);
  b.Init(10, marro::mbkNone);
  EXPECT_EQ(b.OffsetFromTop(50), 40);
  b.Reanchor(4, 6);
  EXPECT_EQ(b.Offset, 10);

  marro::TMarroEdgeCache e;
  e.Store(5, 7);
  e.NoFloat = true;
  e.Invalidate();
  EXPECT_FALSE(e.IsValid);
  EXPECT_FALSE(e.NoFloat);
  EXPECT_EQ(e.Y, 5);
  EXPECT_EQ(e.Value, 7);

  marro::TMarroOptionalSize limit;
  float x = 100;
  limit.InitDefault(10);
  limit.LimitMax(x);
  EXPECT_EQ(x, 100);  // a default limit never lowers
  limit.Assign(10);
  limit.LimitMax(x);
  EXPECT_EQ(x, 10);
  limit.Assign(50);
  limit.LimitMax(x);
  EXPECT_EQ(x, 10);

  marro::TMarroFontMetrics m;
  m.Ascent = 20;
  m.Descent = 5;
  m.SetScriptShifts();
  EXPECT_FLOAT_EQ(m.SubShift, 5);
  EXPECT_FLOAT_EQ(m.SuperShift, 7);
  EXPECT_EQ(m.BaseLine(), 5);
}

TEST(IsBinaryContent, ControlBytesInTheFirst4096) {
  EXPECT_FALSE(marro::IsBinaryContent(""));
  EXPECT_FALSE(marro::IsBinaryContent("a\tb\nc\vd\fe\rf \x7f"));
  EXPECT_FALSE(marro::IsBinaryContent("caf\xC3\xA9 \xFF\x80"));
  EXPECT_TRUE(marro::IsBinaryContent(std::string("ab\0c", 4)));
  EXPECT_TRUE(marro::IsBinaryContent("\x08"));
  EXPECT_TRUE(marro::IsBinaryContent("\x0E"));
  EXPECT_TRUE(marro::IsBinaryContent("\x1B[0m"));

  std::string text(4096, 'a');
  text.push_back('\0');  // the 4097th byte is not looked at
  EXPECT_FALSE(marro::IsBinaryContent(text));
  text[4095] = '\0';
  EXPECT_TRUE(marro::IsBinaryContent(text));
}

TEST(EMarroBinaryContent, Message) {
  EXPECT_STREQ(marro::EMarroBinaryContent().what(), "Binary content");
}

}  // namespace
