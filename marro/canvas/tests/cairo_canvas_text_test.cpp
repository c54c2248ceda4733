// The Cairo canvas: fonts, metrics against the font files, measuring,
// wrapping, small capitals, outlines and fonts loaded from memory. Tests run
// with the test font configuration (DejaVu only).
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <pango/pango.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/gtk_handles.h"
#include "marro/canvas/tests/cairo_canvas_support.h"

namespace {

using namespace cairo_test;

// InitFontDescription runs first so that the fields not assigned here hold its defaults; the four
// assignments then overwrite what a test asks for. A Variant of 1 gives small capitals, as the
// test on small capitals shows.
TMarroFontDescription Description(const std::string& Family, float Size, int32_t Weight = 400,
                                  uint8_t Variant = 0) {
  TMarroFontDescription d;
  InitFontDescription(d);
  d.Family = Family;
  d.Size = Size;
  d.Weight = Weight;
  d.Variant = Variant;
  return d;
}

// An unknown handle gives an empty string instead of a null dereference, so a font that was not
// made shows up as a failed comparison of family names.
std::string FamilyOf(TMarroCairoCanvas& Canvas, uint64_t Font) {
  const TMarroCairoFont* font = Canvas.FindFont(Font);
  return font ? pango_font_description_get_family(font->Description.get()) : "";
}

// The file fontconfig picks for a family and weight.
std::string FontFile(const char* Family, int Weight) {
  const base::FcPatternPtr patternOwner(FcPatternCreate());
  FcPattern* pattern = patternOwner.get();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(Family));
  // Fontconfig has its own weight scale, so the OpenType number must be converted: 400 becomes 80
  // (regular) and 700 becomes 200 (bold).
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(Weight));
  // Both substitutions must come before FcFontMatch, which expects a pattern already completed by
  // the configuration's rules and the default values.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  const base::FcPatternPtr matchOwner(FcFontMatch(nullptr, pattern, &result));
  FcPattern* match = matchOwner.get();
  std::string file;
  FcChar8* path = nullptr;
  if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
    // The path belongs to the matched pattern, which matchOwner releases on return, so it is
    // copied into a string here. Without a match the result stays empty, which callers can check.
    file = reinterpret_cast<const char*>(path);
  }
  return file;
}

class CairoTextTest : public CairoCanvasTest {
 protected:
  // The metrics go into the fixture's one struct and each call overwrites them. A test that draws
  // or compares with metrics must therefore have asked last for the font it means.
  uint64_t Font(const std::string& Family, float Size, int32_t Weight = 400, uint8_t Variant = 0) {
    return canvas.GetSharedFont(Description(Family, Size, Weight, Variant), metrics);
  }
  TMarroFontMetrics metrics;
};

// Reads the design units straight from the font file with FreeType, without the canvas, and scales
// them by size / em. With 2000 units to the em and an ascender of 1800, for instance, size 20
// would give an ascent of 18.
TEST_F(CairoTextTest, MetricsAreTheFontFilesDesignMetricsAtTheSize) {
  struct Case {
    const char* Family;
    int Weight;
  };
  for (const Case c : {Case{"DejaVu Sans", 400}, Case{"DejaVu Sans", 700},
                       Case{"DejaVu Serif", 400}, Case{"DejaVu Sans Mono", 400}}) {
    SCOPED_TRACE(std::string(c.Family) + " " + std::to_string(c.Weight));
    const std::string file = FontFile(c.Family, c.Weight);
    ASSERT_FALSE(file.empty());
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face;
    ASSERT_EQ(FT_New_Face(library, file.c_str(), 0, &face), 0);
    const double em = face->units_per_EM;
    const double ascent = face->ascender;
    // FreeType gives the descender as a negative number below the baseline, while the canvas
    // metrics hold a positive distance.
    const double descent = -face->descender;
    const double height = face->height;
    double xHeight = 0;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // The sxHeight field exists from version 2 of the OS/2 table on, and a font may leave it at 0.
    // In both cases the height is taken from the letter x itself.
    if (os2 && os2->version >= 2 && os2->sxHeight > 0) {
      xHeight = os2->sxHeight;
    } else {
      // FT_LOAD_NO_SCALE leaves the glyph's metrics in font units, so horiBearingY, the distance
      // from the baseline to the glyph's top, can be scaled by the same size / em as the other
      // values.
      ASSERT_EQ(FT_Load_Char(face, 'x', FT_LOAD_NO_SCALE), 0);
      xHeight = face->glyph->metrics.horiBearingY;
    }
    // The needed values were copied into doubles above, so face and library can go before the
    // comparisons. The face goes first because it belongs to the library.
    FT_Done_Face(face);
    FT_Done_FreeType(library);

    const float size = 20;
    ASSERT_NE(Font(c.Family, size, c.Weight), 0u);
    EXPECT_TRUE(metrics.Valid);
    EXPECT_FLOAT_EQ(metrics.FontSize, size);
    EXPECT_FLOAT_EQ(metrics.Ascent, float(ascent * size / em));
    EXPECT_FLOAT_EQ(metrics.Descent, float(descent * size / em));
    EXPECT_FLOAT_EQ(metrics.Height, float(height * size / em));
    EXPECT_FLOAT_EQ(metrics.XHeight, float(xHeight * size / em));
    // This and the two shifts below are fixed proportions, not values read from the file: at size
    // 20 ChWidth is 12 for the monospaced and the proportional families alike, and the shifts
    // follow from the ascent.
    EXPECT_FLOAT_EQ(metrics.ChWidth, 0.6f * size);
    EXPECT_FLOAT_EQ(metrics.SubShift, 0.25f * metrics.Ascent);
    EXPECT_FLOAT_EQ(metrics.SuperShift, 0.35f * metrics.Ascent);
  }
}

// Names are tried in the order of the list, with either kind of quotes removed. A generic name
// stays as it is and is left for fontconfig to resolve, and a list with no usable name, or an
// empty one, ends at sans-serif.
TEST_F(CairoTextTest, FamiliesResolveToInstalledOnesOrToFontconfigsGenericFamilies) {
  struct Case {
    const char* List;
    const char* Family;
  };
  const Case cases[] = {
      {"DejaVu Serif", "DejaVu Serif"},
      {"'Segoe UI', \"DejaVu Serif\"", "DejaVu Serif"},  // an installed family wins
      {"NoSuchFont, serif", "serif"},
      {"monospace", "monospace"},
      {"Courier", "monospace"},  // a legacy name
      {"NoSuchFont", "sans-serif"},
      {"", "sans-serif"},
  };
  for (const Case& c : cases) {
    const uint64_t font = Font(c.List, 12);
    ASSERT_NE(font, 0u) << c.List;
    EXPECT_EQ(FamilyOf(canvas, font), c.Family) << c.List;
  }
  // The generic families are DejaVu's in the test configuration.
  const uint64_t mono = Font("monospace", 12);
  // The family name alone would not prove which font is in use. Equal widths for the narrowest and
  // widest letters show that a fixed-pitch font really stands behind it.
  EXPECT_FLOAT_EQ(canvas.MeasureTextWidth("iii", mono), canvas.MeasureTextWidth("WWW", mono));
}

// Weights outside the range are moved to its ends, 0 to 1 and 1000 to 950, and still give a font.
// A size of zero, below zero or not a number gives handle 0 instead.
TEST_F(CairoTextTest, WeightsAreLimitedAndSizesMustBeUsable) {
  const uint64_t light = Font("DejaVu Sans", 12, 0);
  const uint64_t heavy = Font("DejaVu Sans", 12, 1000);
  EXPECT_EQ(pango_font_description_get_weight(canvas.FindFont(light)->Description.get()), 1);
  EXPECT_EQ(pango_font_description_get_weight(canvas.FindFont(heavy)->Description.get()), 950);
  EXPECT_EQ(Font("DejaVu Sans", 0), 0u);
  // The calls above filled this same struct for usable fonts, so false here means that the failed
  // call reset it and left no stale metrics marked as valid.
  EXPECT_FALSE(metrics.Valid);
  EXPECT_EQ(Font("DejaVu Sans", -3), 0u);
  EXPECT_EQ(Font("DejaVu Sans", std::nanf("")), 0u);
}

TEST_F(CairoTextTest, WidthsCountTrailingSpacesAndFallBackForUnknownFonts) {
  const uint64_t font = Font("DejaVu Sans", 20);
  const float word = canvas.MeasureTextWidth("word", font);
  const float space = canvas.MeasureTextWidth(" ", font);
  EXPECT_GT(word, 20);
  // Two blanks at the end must add two full advances. Pango's logical width would allow this,
  // whereas a width of the inked area would end at the d.
  EXPECT_NEAR(canvas.MeasureTextWidth("word  ", font), word + 2 * space, 0.01);
  // Handle 0 is what a failed font request returns, so measuring with it must give 0 and not fail.
  EXPECT_EQ(canvas.MeasureTextWidth("word", 0), 0);
  EXPECT_EQ(canvas.MeasureTextWidth("", font), 0);
  // Bytes that are not UTF-8 are measured as one "?" each.
  EXPECT_FLOAT_EQ(canvas.MeasureTextWidth("a\xFF\xFE"
                                          "b",
                                          font),
                  canvas.MeasureTextWidth("a??b", font));
}

TEST_F(CairoTextTest, SmallCapitalsSetFormerlyLowerCaseLettersAtEightyPercent) {
  const uint64_t caps = Font("DejaVu Serif", 20, 400, 1);
  const uint64_t normal = Font("DejaVu Serif", 20);
  const uint64_t small = Font("DejaVu Serif", 16);
  // The b becomes a B at 20 x 0.8 = 16, so the expected width is an A at 20 plus a B at 16. The
  // next check shows that letters which were capitals already keep the full size.
  EXPECT_NEAR(canvas.MeasureTextWidth("Ab", caps),
              canvas.MeasureTextWidth("A", normal) + canvas.MeasureTextWidth("B", small), 0.01);
  EXPECT_NEAR(canvas.MeasureTextWidth("AB", caps), canvas.MeasureTextWidth("AB", normal), 0.01);
  // The list starts with two values so that finding it empty proves the call cleared it, not
  // merely that it was left alone.
  TMarroTextEnds ends{1, 2};
  EXPECT_FALSE(canvas.WrapTextLines("Ab cd", caps, 1000, false, ends));
  EXPECT_TRUE(ends.empty()) << "the caller wraps small capitals by itself";
}

// The ends are exclusive byte offsets, so each end is also the start of the next line and the last
// equals the length of the text. At 5.5 columns "aaa bbb ccc" splits into bytes 0 to 4, 4 to 8 and
// 8 to 11.
TEST_F(CairoTextTest, WrappingGivesTheByteEndOfEachLine) {
  const uint64_t font = Font("DejaVu Sans Mono", 10);
  // In a monospaced font one advance stands for every letter of the cases, which lets the limits
  // be given in columns. The half columns keep a limit away from an exact fit, where rounding
  // would decide.
  const float ch = canvas.MeasureTextWidth("a", font);
  struct Case {
    std::string Text;
    float Columns;
    TMarroTextEnds Ends;
  };
  // In the accented case each é takes two bytes, so the first word and its blank fill 2 + 1 + 2 +
  // 1 = 6 bytes but four columns. Counting characters would give 4 instead. Empty text still has
  // one line, which ends at 0.
  const Case cases[] = {
      {"abcdefg", 100, {7}},
      {"aaa bbb ccc", 8.5f, {8, 11}},  // blanks stay with their line
      {"aaa bbb ccc", 5.5f, {4, 8, 11}},
      {"aaaaaaaaaa", 4.5f, {4, 8, 10}},                        // a word too long breaks anywhere
      {"ab\ncd", 100, {3, 5}},                                 // the line break belongs to its line
      {"\xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9", 5.5f, {6, 11}},  // byte positions
      {"", 100, {0}},
  };
  for (const Case& c : cases) {
    TMarroTextEnds ends;
    EXPECT_TRUE(canvas.WrapTextLines(c.Text, font, c.Columns * ch, false, ends)) << c.Text;
    EXPECT_EQ(ends, c.Ends) << c.Text;
  }
  // The direction changes where a line is placed, not the order of its bytes, so the ends are
  // those of the left-to-right case with the same width.
  TMarroTextEnds ends;
  EXPECT_TRUE(canvas.WrapTextLines("aaa bbb ccc", font, 5.5f * ch, true, ends));
  EXPECT_EQ(ends, (TMarroTextEnds{4, 8, 11})) << "right to left";
  EXPECT_FALSE(canvas.WrapTextLines("abc", 0, 100, false, ends));
}

// The rows and columns of the capture where anything was drawn over white.
struct Ink {
  // The limits are inclusive pixel positions, and -1 in them means that nothing dark was found.
  int Top = -1, Bottom = -1, Left = -1, Right = -1;
};

// Looks at the red channel alone, which is enough for the black text on white that these tests
// draw; ink with a strong red part would be passed over.
Ink InkOf(cairo_surface_t* Surface) {
  Ink ink;
  const int w = cairo_image_surface_get_width(Surface);
  const int h = cairo_image_surface_get_height(Surface);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Px p = PixelOf(Surface, x, y);
      if (p.R > 128) continue;  // white or light antialiasing
      // Rows are visited from the top down, so the first dark pixel fixes Top for good, while
      // Bottom moves on with each later one. Left and Right need comparisons because every row
      // starts again at x 0.
      if (ink.Top < 0) ink.Top = y;
      ink.Bottom = y;
      if (ink.Left < 0 || x < ink.Left) ink.Left = x;
      if (x > ink.Right) ink.Right = x;
    }
  }
  return ink;
}

TEST_F(CairoTextTest, TextSitsOnItsBaseline) {
  Capture(200, 100);
  const uint64_t font = Font("DejaVu Sans", 40);
  canvas.DrawTextBaseline("H", font, metrics, Rgba(0, 0, 0), 20, 70);
  Ink ink = InkOf(canvas.CaptureBitmap.get());
  // Coordinates run between pixels: the baseline at y 70 is the edge between rows 69 and 70, so
  // the last dark row is 69.
  EXPECT_EQ(ink.Bottom, 69) << "the H stands on y 70";
  EXPECT_GE(ink.Left, 20);
  // The glyph's own side bearing keeps the stem a little to the right of the drawing position,
  // hence a range and not one exact column.
  EXPECT_LE(ink.Left, 26);
  // DrawText puts the top of the line at Y, so the baseline at Y + ascent.
  canvas.EndCapture();
  Capture(200, 100);
  canvas.DrawText("H", font, Rgba(0, 0, 0), 20, 70 - metrics.Ascent, 1000, 1000);
  ink = InkOf(canvas.CaptureBitmap.get());
  EXPECT_EQ(ink.Bottom, 69);
  EXPECT_EQ(Entries("DrawTextLayout").back().Text, "H");
}

// The layout of a text drawn again is kept, by font and text: a font made
// after another was deleted, under the handle it had, draws the text anew
// in its own size.
TEST_F(CairoTextTest, TextDrawnAgainInAFontMadeAfterTheFirstWentTakesTheNewFont) {
  // Each call makes, draws with and deletes a font of its own, so the next call can receive the
  // same handle with the same text. That is the situation in which a layout kept under the old
  // handle would be found again.
  const auto heightOfH = [&](float Size) {
    TMarroFontMetrics m;
    const uint64_t font = canvas.CreateFont(Description("DejaVu Sans", Size), m);
    Capture(200, 100);
    canvas.DrawTextBaseline("H", font, m, Rgba(0, 0, 0), 20, 90);
    const Ink ink = InkOf(canvas.CaptureBitmap.get());
    canvas.EndCapture();
    canvas.DeleteFont(font);
    return ink.Bottom - ink.Top;
  };
  const int small = heightOfH(10);
  EXPECT_EQ(heightOfH(10), small);
  // At four times the size the letter is about four times as tall, and asking for three leaves
  // room for rounding to whole pixels. A stale layout would give the same height as before.
  EXPECT_GT(heightOfH(40), 3 * small);
}

// X is the left edge of the drawn text even when it runs from right to left, so the ink must lie
// between X and X plus the measured width. One pixel more is allowed for antialiasing.
TEST_F(CairoTextTest, RightToLeftTextStartsAtX) {
  Capture(300, 60);
  const uint64_t font = Font("DejaVu Sans", 20);
  const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
  const float width = canvas.MeasureTextWidth(hebrew, font);
  canvas.DrawTextAt(hebrew, font, Rgba(0, 0, 0), 100, 10, true);
  const Ink ink = InkOf(canvas.CaptureBitmap.get());
  EXPECT_GE(ink.Left, 100);
  EXPECT_LE(ink.Left, 104);
  EXPECT_LE(ink.Right, 100 + width + 1);
}

TEST_F(CairoTextTest, OutlinesAreStrokedOnlyWithAPositiveWidth) {
  Capture(200, 80);
  const uint64_t font = Font("DejaVu Sans", 48, 700);
  canvas.DrawTextOutlined("O", font, metrics, Rgba(0, 0, 0), 0, 10, 60);
  canvas.DrawTextOutlined("", font, metrics, Rgba(0, 0, 0), 2, 10, 60);
  // Neither the zero width nor the empty text above may leave an entry, so the trace must still be
  // empty before the one call that draws.
  EXPECT_TRUE(trace.empty());
  canvas.DrawTextOutlined("O", font, metrics, Rgba(0, 0, 0), 2, 10, 60);
  ASSERT_EQ(Ops(), (std::vector<std::string>{"DrawGeometry"}));
  const auto& outline = trace[0].Points;
  EXPECT_NEAR(outline[3], 60, 2) << "the baseline origin is at (10, 60)";
  EXPECT_GT(outline[0], 10);
  const Ink ink = InkOf(canvas.CaptureBitmap.get());
  // This also guards the check of the centre below: with no ink at all, Left and Right would both
  // be -1 and this comparison would fail.
  EXPECT_GT(ink.Right, ink.Left + 20);
  // Only the outline: the middle of the letter's stroke-free inside is white.
  EXPECT_EQ(Pixel((ink.Left + ink.Right) / 2, (ink.Top + ink.Bottom) / 2), kWhite);
  EXPECT_FLOAT_EQ(canvas.Transform.E, 0) << "the transform is back";
}

// The outline is laid out like the filled text (kerning, shaping), so a
// stroked and filled word shows one set of glyphs, not two drifting apart.
TEST_F(CairoTextTest, OutlineLiesOnTheFilledText) {
  const uint64_t font = Font("DejaVu Sans", 40);
  // Pairs such as AV and To are commonly kerned. Outlines placed by plain advances would drift
  // from the filled letters, and the difference would add up towards the right edge.
  const std::string word = "AVATAR To";
  Capture(400, 80);
  canvas.DrawTextBaseline(word, font, metrics, Rgba(0, 0, 0), 10, 60);
  const Ink filled = InkOf(canvas.CaptureBitmap.get());
  canvas.EndCapture();
  Capture(400, 80);
  canvas.DrawTextOutlined(word, font, metrics, Rgba(0, 0, 0), 1, 10, 60);
  const Ink outlined = InkOf(canvas.CaptureBitmap.get());
  // A stroke of width 1 reaches half a pixel beyond the glyph's edge on either side, so the edges
  // may differ by one pixel.
  EXPECT_NEAR(outlined.Left, filled.Left, 1);
  EXPECT_NEAR(outlined.Right, filled.Right, 1);
  EXPECT_NEAR(outlined.Bottom, filled.Bottom, 1);
}

// A point is 96 / 72 pixels: 12 gives 16 and 10.5 gives 14 exactly, while 7 gives 9.33 and becomes
// 9.
TEST_F(CairoTextTest, PointsBecomeWholePixels) {
  EXPECT_EQ(canvas.PtToPx(12), 16);
  EXPECT_EQ(canvas.PtToPx(10.5f), 14);
  EXPECT_EQ(canvas.PtToPx(7), 9);
}

// A copy of a DejaVu font file whose family names say "MarroX" instead of
// "DejaVu", so that fontconfig knows it only once it is loaded.
std::vector<uint8_t> RenamedFont(const std::string& File) {
  std::ifstream in(File, std::ios::binary);
  std::vector<uint8_t> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The header of a font file takes 12 bytes, and the table count is read from it below. A file
  // that could not be opened also ends here, as empty data.
  if (data.size() < 12) return {};
  auto be16 = [&](size_t p) { return size_t(data[p]) << 8 | data[p + 1]; };
  auto be32 = [&](size_t p) { return be16(p) << 16 | be16(p + 2); };
  const size_t tables = be16(4);
  // The second condition keeps the whole 16-byte table record inside the data before it is read.
  for (size_t i = 0; i < tables && 12 + 16 * (i + 1) <= data.size(); ++i) {
    const size_t record = 12 + 16 * i;
    if (std::memcmp(&data[record], "name", 4) != 0) continue;
    // A record holds the table's offset at byte 8 and its length at byte 12. The end is cut to the
    // file's size so that the search below stays within the data.
    const size_t start = be32(record + 8);
    const size_t end = std::min(data.size(), start + be32(record + 12));
    // Names can be stored with one byte or with two bytes (UTF-16, high byte first) per letter, so
    // both forms are replaced. The length 12 must be given because the string starts with a zero
    // byte. Old and new names are equally long, so no offset or length in the file changes.
    const std::string from[2] = {"DejaVu", std::string("\0D\0e\0j\0a\0V\0u", 12)};
    const std::string to[2] = {"MarroX", std::string("\0M\0a\0r\0r\0o\0X", 12)};
    for (int k = 0; k < 2; ++k) {
      for (size_t p = start; p + from[k].size() <= end; ++p) {
        if (std::memcmp(&data[p], from[k].data(), from[k].size()) == 0) {
          std::memcpy(&data[p], to[k].data(), to[k].size());
        }
      }
    }
  }
  return data;
}

TEST_F(CairoTextTest, FontsLoadedFromMemoryBecomeFamiliesUntilFreed) {
  const std::vector<uint8_t> data = RenamedFont(FontFile("DejaVu Sans Mono", 400));
  ASSERT_GT(data.size(), 1000u);
  // The sizes 13, 14 and 15 in this test differ on purpose: shared fonts are found again by their
  // description, and a repeated one could return a font resolved before the loading or freeing.
  EXPECT_EQ(FamilyOf(canvas, Font("MarroX Sans Mono", 13)), "sans-serif");

  uint64_t handle = 0;
  ASSERT_TRUE(canvas.LoadMemoryFont(data.data(), uint32_t(data.size()), handle));
  EXPECT_NE(handle, 0u);
  // Another canvas (another description key, too) sees it.
  TMarroCairoCanvas other;
  TMarroFontMetrics m;
  const uint64_t loaded = other.GetSharedFont(Description("MarroX Sans Mono", 14), m);
  EXPECT_EQ(FamilyOf(other, loaded), "MarroX Sans Mono");
  // Equal widths show that the loaded monospaced font itself is measured, since the sans-serif
  // fallback would give different ones.
  EXPECT_FLOAT_EQ(other.MeasureTextWidth("iii", loaded), other.MeasureTextWidth("WWW", loaded));

  canvas.FreeMemoryFont(handle);
  canvas.FreeMemoryFont(handle);  // twice: nothing
  EXPECT_EQ(FamilyOf(canvas, Font("MarroX Sans Mono", 15)), "sans-serif");

  const uint8_t junk[64] = {1, 2, 3};
  EXPECT_FALSE(canvas.LoadMemoryFont(junk, sizeof junk, handle));
  // The handle still held the value of the freed font, so 0 shows that a failed load resets it.
  EXPECT_EQ(handle, 0u);
  EXPECT_FALSE(canvas.LoadMemoryFont(nullptr, 100, handle));
}

// Pango's fontconfig thread may still be finishing a lookup of a map when a
// canvas goes: the main thread's canvases (its views come and go) share a
// map that their end neither clears nor ends; another thread's canvas has a
// map of its own.
TEST(CairoFontMaps, TheMainThreadsCanvasesShareAMapThatOutlivesThem) {
  TMarroFontMetrics m;
  auto first = CreateCairoCanvas();
  ASSERT_NE(first->CreateFont(Description("DejaVu Sans", 12), m), 0u);
  gpointer map = first->FontMap.get();
  ASSERT_NE(map, nullptr);
  // GObject sets map to null when the object goes, which makes the pointer itself tell whether the
  // font map outlived the canvas.
  g_object_add_weak_pointer(G_OBJECT(map), &map);
  first.reset();
  EXPECT_NE(map, nullptr) << "the map ended with the canvas";
  if (!map) return;
  // The weak pointer refers to a local variable and must be taken off before the test returns, or
  // the object would later write to a dead stack address. It can be removed only while the map
  // lives, hence the early return above.
  g_object_remove_weak_pointer(G_OBJECT(map), &map);

  TMarroCairoCanvas second;
  ASSERT_NE(second.CreateFont(Description("DejaVu Sans", 13), m), 0u);
  EXPECT_EQ(second.FontMap.get(), map);
  EXPECT_GT(second.MeasureTextWidth("text", second.CreateFont(Description("DejaVu Sans", 14), m)),
            0);

  // This pointer is compared but not dereferenced, because the canvas it came from has gone by the
  // time the thread is joined. The join also makes the thread's write visible here.
  PangoFontMap* other = nullptr;
  std::thread([&] {
    TMarroCairoCanvas onAnotherThread;
    if (onAnotherThread.CreateFont(Description("DejaVu Sans", 12), m) != 0)
      other = onAnotherThread.FontMap.get();
  }).join();
  EXPECT_NE(other, nullptr);
  EXPECT_NE(other, map);
}

TEST_F(CairoTextTest, FontsNotReleasedByTheirOwnersGoWithTheCanvas) {
  auto other = CreateCairoCanvas();
  TMarroFontMetrics m;
  other->CreateFont(Description("DejaVu Sans", 12), m);
  other->GetSharedFont(Description("DejaVu Sans", 13), m);
  // Fonts from CreateFont and from GetSharedFont both count as live, and deleting an unknown
  // handle below must leave that count alone.
  EXPECT_EQ(other->LiveFontCount(), 2);
  other->DeleteFont(12345);  // not a font of this canvas
  EXPECT_EQ(other->LiveFontCount(), 2);
  other.reset();  // the leak checker watches the rest
}

}  // namespace
