/*
 * Logs canvas calls as a name, a text, numbers and colours, so tests can check what was drawn and
 * in what order, and does just enough real work to give callers usable answers. Text is measured
 * through FreeType, fonts and images are kept under handles, and a matrix follows SaveState,
 * ApplyTransform and the offscreen calls. Between BeginCapture and EndCapture, FillRect paints
 * into a pixel buffer that the capture savers write out. Methods that hand over to TMarroCanvas
 * record first, so their entry stands before anything the base class records.
 */
#include "marro/testing/recording_canvas.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/gtk_handles.h"
#include "marro/base/utf8.h"

namespace marro {

// --- The test font ---------------------------------------------------------------

struct TMarroRecordingCanvas::TestFonts {
  // Null when FreeType could not start; the faces are then null too.
  FT_Library library = nullptr;
  FT_Face faces[4] = {};  // regular, bold, oblique, bold oblique

  // Nothing here throws. Whatever fails to load stays null, and the canvas falls back to another
  // face or to fixed proportions.
  TestFonts() {
    if (FT_Init_FreeType(&library) != 0) {
      library = nullptr;
      return;
    }
    for (int i = 0; i < 4; ++i) {
      // Bit 0 of the index is bold and bit 1 is oblique, so 3 is bold oblique. CreateFont builds
      // its face index the same way, and the two must stay in step.
      const std::string file = FindFile((i & 1) != 0, (i & 2) != 0);
      // Reset to null after a failure, since the destructor and Face take a non-null entry for an
      // open face.
      if (file.empty() || FT_New_Face(library, file.c_str(), 0, &faces[i]) != 0) faces[i] = nullptr;
    }
  }
  // Faces go before the library: FT_Done_FreeType also destroys the faces that are still open, and
  // closing one after that would touch freed memory.
  ~TestFonts() {
    for (FT_Face face : faces) {
      if (face) FT_Done_Face(face);
    }
    if (library) FT_Done_FreeType(library);
  }
  // A copy would release the same FreeType handles a second time.
  TestFonts(const TestFonts&) = delete;
  TestFonts& operator=(const TestFonts&) = delete;

  // The DejaVu Sans file of that weight and slant, as the test fontconfig
  // setup names it.
  static std::string FindFile(bool Bold, bool Italic) {
    // Stays empty on each path that finds no file, which the constructor treats as a missing face.
    std::string result;
    const base::FcPatternPtr patternOwner(FcPatternCreate());
    FcPattern* pattern = patternOwner.get();
    if (!pattern) return result;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("DejaVu Sans"));
    FcPatternAddInteger(pattern, FC_WEIGHT, Bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, Italic ? FC_SLANT_OBLIQUE : FC_SLANT_ROMAN);
    // Fontconfig expects both substitutions before a match: the first applies the configured
    // rules, the second fills in properties the pattern leaves open.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult res = FcResultNoMatch;
    // FcFontMatch gives the nearest font it has, so a result alone does not prove that the family
    // asked for is installed.
    if (const base::FcPatternPtr match{FcFontMatch(nullptr, pattern, &res)}) {
      FcChar8* file = nullptr;
      if (FcPatternGetString(match.get(), FC_FILE, 0, &file) == FcResultMatch && file) {
        // The string belongs to the match, which is freed at the end of this block, so it is
        // copied out here.
        result = reinterpret_cast<const char*>(file);
      }
    }
    return result;
  }

  // Falls back to the regular face when the one asked for did not load. The result is null if the
  // regular face is missing too, so callers have to check it.
  FT_Face Face(int Index) const { return faces[Index] ? faces[Index] : faces[0]; }
};

// --- Log -------------------------------------------------------------------------

std::string TMarroRecordedCall::ToString() const {
  // Gives one line of text per call: the name, the text in quotes if there is one, the numbers and
  // then the colours with alpha last. An opaque red FillRect of 10 by 2.5 at the origin reads
  // FillRect 0 0 10 2.5 #FF0000FF.
  std::string s = Op;
  if (!Text.empty()) s += " \"" + Text + "\"";
  char buffer[40];
  for (double n : Numbers) {
    // %g keeps six significant digits, so 1234567 prints as 1.23457e+06. Compare the Numbers
    // themselves where more precision matters.
    std::snprintf(buffer, sizeof buffer, " %g", n);
    s += buffer;
  }
  for (const TMarroWebColor& c : Colors) {
    std::snprintf(buffer, sizeof buffer, " #%02X%02X%02X%02X", c.Red, c.Green, c.Blue, c.Alpha);
    s += buffer;
  }
  return s;
}

// Picks the calls with one of the given names and keeps them in the order they were made; the
// order of Ops has no effect.
std::vector<std::string> TMarroRecordingCanvas::Log(
    std::initializer_list<std::string_view> Ops) const {
  std::vector<std::string> result;
  for (const TMarroRecordedCall& call : Calls) {
    if (std::find(Ops.begin(), Ops.end(), call.Op) != Ops.end()) result.push_back(call.ToString());
  }
  return result;
}

int32_t TMarroRecordingCanvas::CountOf(std::string_view Op) const {
  return int32_t(std::count_if(Calls.begin(), Calls.end(),
                               [&](const TMarroRecordedCall& c) { return c.Op == Op; }));
}

// Text and name are copied, so an entry does not depend on the caller's buffers. Methods that
// learn a value later, such as a new handle, append it to the Numbers of Calls.back().
void TMarroRecordingCanvas::Record(std::string_view Op, std::string_view Text,
                                   std::initializer_list<double> Numbers,
                                   std::initializer_list<TMarroWebColor> Colors) {
  Calls.push_back(TMarroRecordedCall{std::string(Op), std::string(Text), Numbers, Colors});
}

// --- Life cycle ------------------------------------------------------------------

TMarroRecordingCanvas::TMarroRecordingCanvas() : test_fonts_(std::make_unique<TestFonts>()) {}

TMarroRecordingCanvas::~TMarroRecordingCanvas() {
  // Done in this destructor because the members and overrides of this class still exist here;
  // virtual calls made from a base destructor would no longer reach them.
  ClearSharedFonts();
}

bool TMarroRecordingCanvas::HasTestFont() const {
  // The regular face is enough, as Face uses it in place of the others.
  return test_fonts_->faces[0] != nullptr;
}

// An unknown handle gives a shared empty vector, so a reference can be returned in each case. An
// image made without pixels gives an empty vector as well. The reference to a stored image ends
// with FreeImage.
const std::vector<uint8_t>& TMarroRecordingCanvas::ImagePixels(uint64_t Image) const {
  static const std::vector<uint8_t> kNone;
  auto it = images_.find(Image);
  return it == images_.end() ? kNone : it->second.Pixels;
}

// --- Fonts and text ----------------------------------------------------------------

uint64_t TMarroRecordingCanvas::CreateFont(const TMarroFontDescription& Description,
                                           TMarroFontMetrics& Metrics) {
  // Recorded before the failure check, so a failed attempt is in the log too, but without a handle
  // at the end.
  Record("CreateFont", Description.Family,
         {Description.Size, double(Description.Weight), double(Description.Style)});
  // Clears what the caller passed in, so a failure does not leave the metrics of an earlier font
  // behind.
  Metrics = TMarroFontMetrics();
  if (FailFonts) return 0;
  FontRecord font;
  font.Size = Description.Size;
  // Weights from 600 up use the bold face: weight 700 with style 1 gives 1 | 2 = 3, weight 500
  // with style 0 gives 0.
  font.Face = (Description.Weight >= 600 ? 1 : 0) | (Description.Style == 1 ? 2 : 0);
  const float size = Description.Size;
  if (FT_Face face = test_fonts_->Face(font.Face)) {
    // Converts font units to the requested size: at size 16 with 2048 units per em, a value of
    // 1024 becomes 8.
    const float k = size / float(face->units_per_EM);
    Metrics.Ascent = float(face->ascender) * k;
    // FreeType's descender is negative below the baseline, while Metrics.Descent is a positive
    // distance.
    Metrics.Descent = float(-face->descender) * k;
    Metrics.Height = float(face->height) * k;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // The x-height field exists from version 2 of the OS/2 table on; without it half the font size
    // is used.
    Metrics.XHeight = os2 && os2->version >= 2 ? float(os2->sxHeight) * k : 0.5f * size;
  } else {
    // Fixed proportions for a machine without the test font: size 10 gives a height of 12, an
    // ascent of 8 and a descent of 4.
    Metrics.Height = 1.2f * size;
    Metrics.Ascent = 0.8f * size;
    Metrics.Descent = Metrics.Height - Metrics.Ascent;
    Metrics.XHeight = 0.5f * size;
  }
  Metrics.FontSize = size;
  // The same 0.6 that MeasureTextWidth uses without a face. It applies with a real face too, so
  // ChWidth is not the measured width of a character.
  Metrics.ChWidth = 0.6f * size;
  Metrics.Valid = true;
  Metrics.SetScriptShifts();
  const uint64_t handle = NewHandle();
  fonts_[handle] = font;
  // Calls.back() is still the CreateFont entry, so nothing between Record and this line may record
  // another call.
  Calls.back().Numbers.push_back(double(handle));
  return handle;
}

void TMarroRecordingCanvas::DestroyFont(uint64_t Font) {
  Record("DestroyFont", {}, {double(Font)});
  fonts_.erase(Font);
}

// Adds up the advances of the single characters in font units and scales the sum once at the end,
// so no rounding builds up per character. Kerning and shaping play no part. Advances of 1000 and
// 1048 in an em of 2048 give 16 at size 16.
float TMarroRecordingCanvas::MeasureTextWidth(std::string_view Text, uint64_t Font) {
  Record("MeasureTextWidth", Text, {double(Font)});
  auto it = fonts_.find(Font);
  // An unknown or destroyed font measures 0, though the call is logged.
  if (it == fonts_.end()) return 0;
  const FontRecord& font = it->second;
  FT_Face face = test_fonts_->Face(font.Face);
  // Counts bytes, not characters: "Hé" has three bytes and measures 18 at size 10.
  if (!face) return float(Text.size()) * 0.6f * font.Size;
  int64_t units = 0;
  for (size_t pos = 0; pos < Text.size();) {
    // DecodeUtf8Char moves pos forward; the loop has no other step.
    const uint32_t c = DecodeUtf8Char(Text, pos);
    FT_Fixed advance = 0;
    // A character the font lacks has glyph index 0 and is measured as the missing-glyph box.
    // FT_LOAD_NO_SCALE gives the advance in font units, which the final scaling relies on.
    if (FT_Get_Advance(face, FT_Get_Char_Index(face, c), FT_LOAD_NO_SCALE, &advance) == 0) {
      units += advance;
    }
  }
  return float(double(units) * font.Size / face->units_per_EM);
}

bool TMarroRecordingCanvas::LoadMemoryFont(const void* Data, uint32_t Size, uint64_t& Handle) {
  Record("LoadMemoryFont", {}, {double(Size)});
  return TMarroCanvas::LoadMemoryFont(Data, Size, Handle);
}

void TMarroRecordingCanvas::FreeMemoryFont(uint64_t Handle) {
  Record("FreeMemoryFont", {}, {double(Handle)});
}

void TMarroRecordingCanvas::DrawText(std::string_view Text, uint64_t Font,
                                     const TMarroWebColor& Color, float X, float Y, float W,
                                     float H) {
  Record("DrawText", Text, {double(Font), X, Y, W, H}, {Color});
}

bool TMarroRecordingCanvas::WrapTextLines(std::string_view Text, uint64_t Font, float Width,
                                          bool RightToLeft, TMarroTextEnds& LineEnds) {
  Record("WrapTextLines", Text, {double(Font), Width, double(RightToLeft)});
  // Emptied before the hook is looked at, so a false result without a hook comes with no line ends
  // from an earlier call.
  LineEnds.clear();
  if (!OnWrapTextLines) return false;
  return OnWrapTextLines(Text, Font, Width, RightToLeft, LineEnds);
}

void TMarroRecordingCanvas::DrawTextAt(std::string_view Text, uint64_t Font,
                                       const TMarroWebColor& Color, float X, float Y,
                                       bool RightToLeft) {
  Record("DrawTextAt", Text, {double(Font), X, Y, double(RightToLeft)}, {Color});
  TMarroCanvas::DrawTextAt(Text, Font, Color, X, Y, RightToLeft);
}

void TMarroRecordingCanvas::DrawTextBaseline(std::string_view Text, uint64_t Font,
                                             const TMarroFontMetrics& Metrics,
                                             const TMarroWebColor& Color, float X, float Y) {
  Record("DrawTextBaseline", Text, {double(Font), X, Y}, {Color});
  TMarroCanvas::DrawTextBaseline(Text, Font, Metrics, Color, X, Y);
}

void TMarroRecordingCanvas::DrawTextOutlined(std::string_view Text, uint64_t Font,
                                             const TMarroFontMetrics&, const TMarroWebColor& Color,
                                             float StrokeWidth, float X, float Y) {
  // The stroke width stands before the position, so X is Numbers[2] here, while it is Numbers[1]
  // in DrawTextBaseline.
  Record("DrawTextOutlined", Text, {double(Font), StrokeWidth, X, Y}, {Color});
}

float TMarroRecordingCanvas::PtToPx(float Pt) {
  // Cuts off the fraction: 12 pt gives 16, and 10 pt gives 13 instead of 13.33. This conversion is
  // not logged.
  return std::trunc(Pt * 96 / 72);
}

// --- Images ----------------------------------------------------------------------

uint64_t TMarroRecordingCanvas::LoadImageFile(const std::string& FileName) {
  Record("LoadImageFile", FileName, {});
  // No file is read; 0 tells the caller there is no image.
  return 0;
}

uint64_t TMarroRecordingCanvas::CreateImageFromPixels(int32_t Width, int32_t Height,
                                                      const uint8_t* Pixels, int32_t Stride) {
  Record("CreateImageFromPixels", {}, {double(Width), double(Height), double(Stride)});
  // The product is formed in 64 bits because 50000 by 50000 would overflow 32.
  if (Width <= 0 || Height <= 0 || int64_t(Width) * Height > kMarroMaxSurfacePixels) return 0;
  // A negative ImagesBeforeFailure means no limit; 2 lets two images through and fails from the
  // third on.
  if (ImagesBeforeFailure >= 0 && images_made_ >= ImagesBeforeFailure) return 0;
  ImageRecord image;
  image.Width = Width;
  image.Height = Height;
  // With no pixels, or a stride too short for a row, the image still gets a handle and a size but
  // its pixel vector stays empty.
  if (Pixels && Stride >= 4 * Width) {
    const size_t row = 4 * size_t(Width);
    image.Pixels.resize(row * size_t(Height));
    for (int32_t y = 0; y < Height; ++y) {
      // Copies row by row to drop the padding: at width 3 and stride 16, 12 bytes of each row are
      // kept, and the stored rows lie directly one after another.
      std::copy_n(Pixels + int64_t(y) * Stride, row, image.Pixels.begin() + y * row);
    }
  }
  // Counts successes alone, and FreeImage does not lower it, so the limit is on images made and
  // not on images alive.
  ++images_made_;
  const uint64_t handle = NewHandle();
  images_[handle] = std::move(image);
  Calls.back().Numbers.push_back(double(handle));
  return handle;
}

void TMarroRecordingCanvas::FreeImage(uint64_t Image) {
  Record("FreeImage", {}, {double(Image)});
  images_.erase(Image);
}

void TMarroRecordingCanvas::GetImageSize(uint64_t Image, float& W, float& H) {
  Record("GetImageSize", {}, {double(Image)});
  auto it = images_.find(Image);
  // An unknown or freed image reports 0 by 0.
  W = it == images_.end() ? 0 : float(it->second.Width);
  H = it == images_.end() ? 0 : float(it->second.Height);
}

bool TMarroRecordingCanvas::GetImageRatio(uint64_t Image, float& Ratio) {
  Record("GetImageRatio", {}, {double(Image)});
  return TMarroCanvas::GetImageRatio(Image, Ratio);
}

void TMarroRecordingCanvas::DrawImage(uint64_t Image, float X, float Y, float W, float H) {
  Record("DrawImage", {}, {double(Image), X, Y, W, H});
}

void TMarroRecordingCanvas::DrawImageTiled(uint64_t Image, float OriginX, float OriginY,
                                           float TileW, float TileH, float X, float Y, float W,
                                           float H) {
  Record("DrawImageTiled", {}, {double(Image), OriginX, OriginY, TileW, TileH, X, Y, W, H});
  TMarroCanvas::DrawImageTiled(Image, OriginX, OriginY, TileW, TileH, X, Y, W, H);
}

uint64_t TMarroRecordingCanvas::LoadImageStream(std::istream* Stream) {
  Record("LoadImageStream", {}, {});
  return TMarroCanvas::LoadImageStream(Stream);
}

uint64_t TMarroRecordingCanvas::LoadWebPFile(const std::string& FileName) {
  Record("LoadWebPFile", FileName, {});
  return TMarroCanvas::LoadWebPFile(FileName);
}

uint64_t TMarroRecordingCanvas::LoadSvgImage(const char*, int32_t Length) {
  // The log holds the length and not the SVG text itself; no image is made.
  Record("LoadSvgImage", {}, {double(Length)});
  return 0;
}

TMarroSvgRendererBase* TMarroRecordingCanvas::GetImageSvg(uint64_t Image) {
  Record("GetImageSvg", {}, {double(Image)});
  return nullptr;
}

std::unique_ptr<TMarroAnimatedImage> TMarroRecordingCanvas::LoadAnimatedImage(
    std::istream* Stream) {
  Record("LoadAnimatedImage", {}, {});
  return TMarroCanvas::LoadAnimatedImage(Stream);
}

bool TMarroRecordingCanvas::BeginOffscreen(int32_t Width, int32_t Height) {
  Record("BeginOffscreen", {}, {double(Width), double(Height)});
  // One offscreen at a time: a second Begin before EndOffscreen returns false and leaves the open
  // one as it was.
  if (!OffscreenSupported || offscreen_open_ || Width <= 0 || Height <= 0) return false;
  offscreen_open_ = true;
  // Drawing inside starts from the identity, and EndOffscreen brings the outer matrix back. The
  // stack of SaveState is shared with the outside, so saves made inside need their RestoreState
  // before EndOffscreen.
  outer_matrix_ = matrix_;
  matrix_ = TMarroMatrix();
  offscreen_width_ = Width;
  offscreen_height_ = Height;
  return true;
}

uint64_t TMarroRecordingCanvas::EndOffscreen() {
  Record("EndOffscreen", {}, {});
  // Without an open offscreen there is nothing to hand out, and the matrix is left alone.
  if (!offscreen_open_) return 0;
  offscreen_open_ = false;
  matrix_ = outer_matrix_;
  // Goes through CreateImageFromPixels, so a second entry follows in the log and carries the
  // handle, and the size and failure limits apply here too. The image has a size but no pixels.
  return CreateImageFromPixels(offscreen_width_, offscreen_height_, nullptr, 0);
}

void TMarroRecordingCanvas::GetScale(float& SX, float& SY) {
  Record("GetScale", {}, {});
  SX = ScaleX;
  SY = ScaleY;
}

bool TMarroRecordingCanvas::GetTransform(TMarroMatrix& Matrix) {
  Record("GetTransform", {}, {});
  // The device scale counts for the main target; inside an offscreen the matrix is reported
  // without it.
  Matrix = offscreen_open_ ? matrix_ : MatrixMultiply(MatrixScaling(ScaleX, ScaleY), matrix_);
  return true;
}

// --- Capture ---------------------------------------------------------------------

void TMarroRecordingCanvas::BeginCapture(int32_t Width, int32_t Height,
                                         const TMarroWebColor& Background) {
  Record("BeginCapture", {}, {double(Width), double(Height)}, {Background});
  // The old capture goes first, so a rejected size leaves none open and the savers return false.
  capture_.clear();
  capture_width_ = capture_height_ = 0;
  if (Width <= 0 || Height <= 0 || int64_t(Width) * Height > kMarroMaxSurfacePixels) return;
  capture_width_ = Width;
  capture_height_ = Height;
  const uint32_t a = Background.Alpha;
  // Pixels are stored as blue, green, red, alpha with the colour multiplied by alpha. Adding 127
  // rounds the division: red 200 at alpha 128 is stored as 100.
  const uint8_t pixel[4] = {uint8_t((Background.Blue * a + 127) / 255),
                            uint8_t((Background.Green * a + 127) / 255),
                            uint8_t((Background.Red * a + 127) / 255), uint8_t(a)};
  capture_.resize(4 * size_t(Width) * size_t(Height));
  for (size_t i = 0; i < capture_.size(); i += 4) std::copy_n(pixel, 4, capture_.begin() + i);
}

void TMarroRecordingCanvas::EndCapture() {
  Record("EndCapture", {}, {});
  // The pixels are gone after this, so a capture has to be saved before it is ended.
  capture_.clear();
  capture_width_ = capture_height_ = 0;
}

bool TMarroRecordingCanvas::SaveCapturePng(std::ostream& Stream) {
  Record("SaveCapturePng", {}, {});
  // An empty buffer is the sign that no capture is open.
  if (capture_.empty()) return false;
  return WriteCapturePng(Stream, capture_.data(), capture_width_, capture_height_,
                         4 * capture_width_);
}

bool TMarroRecordingCanvas::SaveCapturePngFile(const std::string& FileName) {
  Record("SaveCapturePngFile", FileName, {});
  return TMarroCanvas::SaveCapturePngFile(FileName);
}

bool TMarroRecordingCanvas::SaveCaptureBmp(std::ostream& Stream) {
  Record("SaveCaptureBmp", {}, {});
  if (capture_.empty()) return false;
  return WriteCaptureBmp(Stream, capture_.data(), capture_width_, capture_height_,
                         4 * capture_width_);
}

bool TMarroRecordingCanvas::SaveCaptureBmpFile(const std::string& FileName) {
  Record("SaveCaptureBmpFile", FileName, {});
  return TMarroCanvas::SaveCaptureBmpFile(FileName);
}

// --- Shapes, paths and state -------------------------------------------------------

std::unique_ptr<TMarroSurface> TMarroRecordingCanvas::CreateSurface(int32_t Width, int32_t Height) {
  Record("CreateSurface", {}, {double(Width), double(Height)});
  // Null tells the caller that this canvas has no surfaces; BeginSurfacePaint answers false to
  // match.
  return nullptr;
}

void TMarroRecordingCanvas::BeginPaint(TMarroDC) {
  Record("BeginPaint", {}, {});
}

void TMarroRecordingCanvas::EndPaint() {
  Record("EndPaint", {}, {});
}

float TMarroRecordingCanvas::DeviceScale(TMarroDC DC) {
  Record("DeviceScale", {}, {});
  return TMarroCanvas::DeviceScale(DC);
}

bool TMarroRecordingCanvas::BeginSurfacePaint(TMarroSurface*, float AScale) {
  Record("BeginSurfacePaint", {}, {AScale});
  return false;
}

void TMarroRecordingCanvas::EndSurfacePaint() {
  Record("EndSurfacePaint", {}, {});
}

void TMarroRecordingCanvas::Clear(const TMarroWebColor& Color) {
  Record("Clear", {}, {}, {Color});
}

void TMarroRecordingCanvas::DrawSurface(TMarroSurface*, float X, float Y, float W, float H,
                                        float Opacity) {
  Record("DrawSurface", {}, {X, Y, W, H, Opacity});
}

void TMarroRecordingCanvas::SaveState() {
  Record("SaveState", {}, {});
  // The matrix is the one piece of state saved; clips and opacity exist in the log alone.
  saved_matrices_.push_back(matrix_);
}

void TMarroRecordingCanvas::RestoreState() {
  Record("RestoreState", {}, {});
  // A restore without a matching save is logged but keeps the current matrix, as back() on an
  // empty vector is undefined.
  if (saved_matrices_.empty()) return;
  matrix_ = saved_matrices_.back();
  saved_matrices_.pop_back();
}

void TMarroRecordingCanvas::PushOpacity(float Opacity) {
  Record("PushOpacity", {}, {Opacity});
}

void TMarroRecordingCanvas::PushOpacityInRect(float Opacity, float X, float Y, float W, float H) {
  // Logged under the same name as PushOpacity, so CountOf counts both; the five numbers instead of
  // one tell them apart.
  Record("PushOpacity", {}, {Opacity, X, Y, W, H});
}

void TMarroRecordingCanvas::PopOpacity() {
  Record("PopOpacity", {}, {});
}

void TMarroRecordingCanvas::PushImageMask(uint64_t Image, float X, float Y, float W, float H) {
  Record("PushImageMask", {}, {double(Image), X, Y, W, H});
}

void TMarroRecordingCanvas::PopImageMask() {
  Record("PopImageMask", {}, {});
}

bool TMarroRecordingCanvas::BeginBlendMode(uint8_t Mode) {
  Record("BeginBlendMode", {}, {double(Mode)});
  return TMarroCanvas::BeginBlendMode(Mode);
}

void TMarroRecordingCanvas::EndBlendMode() {
  Record("EndBlendMode", {}, {});
}

void TMarroRecordingCanvas::SetLineCapJoin(uint8_t Cap, uint8_t Join) {
  Record("SetLineCapJoin", {}, {double(Cap), double(Join)});
  TMarroCanvas::SetLineCapJoin(Cap, Join);
}

void TMarroRecordingCanvas::SetDash(std::span<const float> Dashes, float Offset) {
  // Holds the number of dashes and the offset, not the dash lengths.
  Record("SetDash", {}, {double(Dashes.size()), Offset});
  TMarroCanvas::SetDash(Dashes, Offset);
}

void TMarroRecordingCanvas::ClearDash() {
  Record("ClearDash", {}, {});
  TMarroCanvas::ClearDash();
}

void TMarroRecordingCanvas::PushClipRect(const TMarroPosition& Rect,
                                         const TMarroBorderRadii& Radii) {
  // The rectangle comes first, then the radii clockwise from the top left, X before Y in each
  // corner. FillRoundRect uses the same order.
  Record("PushClipRect", {},
         {Rect.X, Rect.Y, Rect.Width, Rect.Height, Radii.TopLeftX, Radii.TopLeftY, Radii.TopRightX,
          Radii.TopRightY, Radii.BottomRightX, Radii.BottomRightY, Radii.BottomLeftX,
          Radii.BottomLeftY});
}

// Logs the rectangle and, while a capture is open, paints it. X and Y are taken directly as
// capture pixels: the matrix, clips and opacity groups have no effect on the painted result.
void TMarroRecordingCanvas::FillRect(float X, float Y, float W, float H,
                                     const TMarroWebColor& Color) {
  Record("FillRect", {}, {X, Y, W, H}, {Color});
  // A fully transparent colour would leave the pixels as they are.
  if (capture_.empty() || Color.Alpha == 0) return;
  // Paints whole pixels into the capture, "over" what is there.
  const int32_t x0 = std::clamp<int32_t>(int32_t(std::lround(X)), 0, capture_width_);
  // Rounds the far edge itself rather than the width, so neighbours meet: 0.4 with width 1.2
  // covers pixels 0 and 1, and a rectangle starting at 1.6 begins at pixel 2. The clamps keep the
  // loops inside the buffer, and a negative width paints nothing.
  const int32_t x1 = std::clamp<int32_t>(int32_t(std::lround(X + W)), 0, capture_width_);
  const int32_t y0 = std::clamp<int32_t>(int32_t(std::lround(Y)), 0, capture_height_);
  const int32_t y1 = std::clamp<int32_t>(int32_t(std::lround(Y + H)), 0, capture_height_);
  const uint32_t a = Color.Alpha;
  // Multiplied by alpha in the same channel order as the capture, which the sum below needs.
  const uint32_t src[4] = {(Color.Blue * a + 127) / 255, (Color.Green * a + 127) / 255,
                           (Color.Red * a + 127) / 255, a};
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) {
      uint8_t* p = capture_.data() + (size_t(y) * size_t(capture_width_) + size_t(x)) * 4;
      // Adds the source to what its alpha lets through. At alpha 128 over an opaque pixel the
      // alpha is 128 + 127 = 255, so the sum fits in a byte and opaque pixels stay opaque.
      for (int c = 0; c < 4; ++c) p[c] = uint8_t(src[c] + (p[c] * (255 - a) + 127) / 255);
    }
  }
}

void TMarroRecordingCanvas::FillRoundRect(float X, float Y, float W, float H,
                                          const TMarroBorderRadii& Radii,
                                          const TMarroWebColor& Color) {
  Record("FillRoundRect", {},
         {X, Y, W, H, Radii.TopLeftX, Radii.TopLeftY, Radii.TopRightX, Radii.TopRightY,
          Radii.BottomRightX, Radii.BottomRightY, Radii.BottomLeftX, Radii.BottomLeftY},
         {Color});
}

void TMarroRecordingCanvas::FillLinearGradient(float X, float Y, float W, float H,
                                               const TMarroBorderRadii&,
                                               const TMarroLinearGradientLayer* Gradient) {
  // The last number is the count of colour stops, or -1 for a null gradient, which keeps it apart
  // from a gradient with 0 stops. The radial and conic versions do the same.
  Record("FillLinearGradient", {},
         {X, Y, W, H, Gradient ? double(Gradient->ColorPoints.size()) : -1.0});
}

void TMarroRecordingCanvas::FillRadialGradient(float X, float Y, float W, float H,
                                               const TMarroBorderRadii&,
                                               const TMarroRadialGradientLayer* Gradient) {
  Record("FillRadialGradient", {},
         {X, Y, W, H, Gradient ? double(Gradient->ColorPoints.size()) : -1.0});
}

void TMarroRecordingCanvas::FillConicGradient(float X, float Y, float W, float H,
                                              const TMarroBorderRadii&,
                                              const TMarroConicGradientLayer* Gradient) {
  Record("FillConicGradient", {},
         {X, Y, W, H, Gradient ? double(Gradient->ColorPoints.size()) : -1.0});
}

void TMarroRecordingCanvas::DrawBorders(const TMarroBorders& Borders, const TMarroPosition& Rect,
                                        bool Flag) {
  // The side widths follow the rectangle in the order left, top, right, bottom; the log holds no
  // border colours.
  Record("DrawBorders", {},
         {Rect.X, Rect.Y, Rect.Width, Rect.Height, Borders.Left.Width, Borders.Top.Width,
          Borders.Right.Width, Borders.Bottom.Width, double(Flag)});
}

void TMarroRecordingCanvas::FillEllipse(float X, float Y, float W, float H,
                                        const TMarroWebColor& Color) {
  Record("FillEllipse", {}, {X, Y, W, H}, {Color});
}

void TMarroRecordingCanvas::StrokeEllipse(float X, float Y, float W, float H,
                                          const TMarroWebColor& Color, float LineWidth) {
  Record("StrokeEllipse", {}, {X, Y, W, H, LineWidth}, {Color});
}

void TMarroRecordingCanvas::StrokeRect(float X, float Y, float W, float H,
                                       const TMarroWebColor& Color, float LineWidth) {
  Record("StrokeRect", {}, {X, Y, W, H, LineWidth}, {Color});
}

void TMarroRecordingCanvas::DrawLine(float X1, float Y1, float X2, float Y2,
                                     const TMarroWebColor& Color, float Width, uint8_t DashKind) {
  // The width is Numbers[4], after both end points, and the dash kind comes last.
  Record("DrawLine", {}, {X1, Y1, X2, Y2, Width, double(DashKind)}, {Color});
}

void TMarroRecordingCanvas::DrawPolyline(std::span<const float> Coords, const TMarroWebColor& Color,
                                         float Width) {
  Record("DrawPolyline", {}, {}, {Color});
  // The number of coordinates varies, so they are appended to the entry one by one. The line width
  // follows them: two points give five numbers.
  for (float c : Coords) Calls.back().Numbers.push_back(c);
  Calls.back().Numbers.push_back(Width);
}

void TMarroRecordingCanvas::BeginPath() {
  Record("BeginPath", {}, {});
}

void TMarroRecordingCanvas::MoveTo(float X, float Y) {
  Record("MoveTo", {}, {X, Y});
}

void TMarroRecordingCanvas::LineTo(float X, float Y) {
  Record("LineTo", {}, {X, Y});
}

void TMarroRecordingCanvas::BezierTo(float X1, float Y1, float X2, float Y2, float X3, float Y3) {
  Record("BezierTo", {}, {X1, Y1, X2, Y2, X3, Y3});
}

void TMarroRecordingCanvas::ClosePath() {
  Record("ClosePath", {}, {});
}

void TMarroRecordingCanvas::FillPath(const TMarroWebColor& Color, uint8_t FillRule) {
  // The entry does not hold the shape; its points are in the MoveTo, LineTo and BezierTo entries
  // before it.
  Record("FillPath", {}, {double(FillRule)}, {Color});
}

void TMarroRecordingCanvas::StrokePath(const TMarroWebColor& Color, float Width) {
  Record("StrokePath", {}, {Width}, {Color});
}

void TMarroRecordingCanvas::FillStrokePath(const TMarroWebColor& FillColor,
                                           const TMarroWebColor& StrokeColor, float Width,
                                           uint8_t FillRule) {
  // The fill colour is Colors[0] and the stroke colour Colors[1].
  Record("FillStrokePath", {}, {Width, double(FillRule)}, {FillColor, StrokeColor});
}

void TMarroRecordingCanvas::EndPath() {
  Record("EndPath", {}, {});
}

void TMarroRecordingCanvas::PushPathClip(uint8_t FillRule) {
  Record("PushPathClip", {}, {double(FillRule)});
}

void TMarroRecordingCanvas::FillPathLinear(const TMarroLinearGradientLayer* Gradient,
                                           uint8_t FillRule) {
  // Nothing of the gradient is in this entry; the base class receives it next.
  Record("FillPathLinear", {}, {double(FillRule)});
  TMarroCanvas::FillPathLinear(Gradient, FillRule);
}

void TMarroRecordingCanvas::FillPathRadial(const TMarroRadialGradientLayer* Gradient,
                                           uint8_t FillRule) {
  Record("FillPathRadial", {}, {double(FillRule)});
  TMarroCanvas::FillPathRadial(Gradient, FillRule);
}

void TMarroRecordingCanvas::StrokePathLinear(const TMarroLinearGradientLayer* Gradient,
                                             float Width) {
  Record("StrokePathLinear", {}, {Width});
  TMarroCanvas::StrokePathLinear(Gradient, Width);
}

void TMarroRecordingCanvas::StrokePathRadial(const TMarroRadialGradientLayer* Gradient,
                                             float Width) {
  Record("StrokePathRadial", {}, {Width});
  TMarroCanvas::StrokePathRadial(Gradient, Width);
}

void TMarroRecordingCanvas::ApplyTransform(float A, float B, float C, float D, float E, float F) {
  Record("ApplyTransform", {}, {A, B, C, D, E, F});
  // Multiplied on the right of the current matrix, and undone by RestoreState or, inside an
  // offscreen, by EndOffscreen.
  matrix_ = MatrixMultiply(matrix_, TMarroMatrix{A, B, C, D, E, F});
}

bool TMarroRecordingCanvas::CanTransform() {
  Record("CanTransform", {}, {});
  return TMarroCanvas::CanTransform();
}

void TMarroRecordingCanvas::Resize(int32_t Width, int32_t Height) {
  // An open capture keeps the size it was begun with.
  Record("Resize", {}, {double(Width), double(Height)});
}

void TMarroRecordingCanvas::SetScale(float AScale) {
  Record("SetScale", {}, {AScale});
  TMarroCanvas::SetScale(AScale);
}

}  // namespace marro
