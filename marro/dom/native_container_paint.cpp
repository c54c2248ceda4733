// The native container's fonts (with the document's @font-face faces),
// painting through the canvas, text transformation and media features.
#include <glib.h>

#include <cmath>
#include <string>

#include "base/ascii.h"
#include "marro/base/utf8.h"
#include "marro/canvas/svg_renderer.h"
#include "marro/css/background.h"
#include "marro/css/font_face.h"
#include "marro/css/media_query.h"
#include "marro/dom/document.h"
#include "marro/dom/native_container.h"

namespace marro {

namespace {

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be negative,
// compare as below 33 and be trimmed off a family name.
bool IsBlankOrControl(char C) {
  return static_cast<uint8_t>(C) <= 32;
}

// Returns a view into the caller's characters, so the result must not outlive them. Outer blanks
// go first, then one pair of quotes, and blanks inside the quotes stay: ` "Open Sans" ` gives
// `Open Sans`. An empty or all-blank name comes back empty, which CreateFont skips.
std::string_view TrimFamily(std::string_view Name) {
  while (!Name.empty() && IsBlankOrControl(Name.front())) Name.remove_prefix(1);
  while (!Name.empty() && IsBlankOrControl(Name.back())) Name.remove_suffix(1);
  if (Name.size() >= 2 && (Name.front() == '\'' || Name.front() == '"')) {
    Name = Name.substr(1, Name.size() - 2);
  }
  return Name;
}

// A face not tried yet has LoadAttempted false and so still counts as a candidate; only a try that
// left Loaded false rules it out.
bool FaceFailed(const TMarroFontFaceEntry& Entry) {
  return Entry.LoadAttempted && !Entry.Loaded;
}

// The face of Family that fits Weight and Italic best: the weight distance,
// plus a large penalty for the wrong slant; ties go to the face declared
// first. Faces are loaded on demand; one that cannot be loaded drops out and
// the choice is made again.
TMarroFontFaceEntry* ChooseFace(TMarroNativeContainer& Container, TMarroFontFaceRegistry& Registry,
                                std::string_view Family, int32_t Weight, bool Italic) {
  // Each pass returns, loads the best face or marks it as failed, so the loop ends after at most
  // one load per matching face. A freshly loaded face is not returned at once: the next pass
  // scores it again, which lets the family name check below reject it.
  for (;;) {
    TMarroFontFaceEntry* best = nullptr;
    int64_t bestScore = 0;
    for (const auto& entry : Registry.Entries) {
      if (entry->Family.size() != Family.size() || !base::SameTextAscii(entry->Family, Family) ||
          FaceFailed(*entry)) {
        continue;
      }
      // CreateFont puts FontFamilyName into the family list given to the canvas, so a loaded face
      // without one cannot be asked for and must not win.
      if (entry->Loaded && entry->FontFamilyName.empty()) continue;
      // Lower is better. Asking for 700 upright, a 400 upright face scores 300 and a 700 italic
      // one 10000, so the upright face wins despite its weight. Widening to 64 bits before
      // subtracting keeps extreme weights from overflowing.
      int64_t score = std::llabs(int64_t(entry->Weight) - Weight);
      if (entry->Italic != Italic) score += 10000;
      // The strict comparison is what leaves a tie with the earlier entry.
      if (!best || score < bestScore) {
        best = entry.get();
        bestScore = score;
      }
    }
    // Null means no usable face of this family is left, and the caller then keeps the name as the
    // document wrote it.
    if (!best || best->Loaded) return best;
    Container.LoadFontFace(*best);
    // The loop depends on this flag: if it stayed false after a failed load, FaceFailed would not
    // exclude the face and the same one would be chosen forever.
    if (!best->Loaded) best->LoadAttempted = true;
  }
}

}  // namespace

// --- Fonts ---------------------------------------------------------------------------------

void TMarroNativeContainer::LoadFontFace(TMarroFontFaceEntry& Entry) {
  // Set before anything can return, so a try without a canvas also counts as a failed one and is
  // not repeated by ChooseFace.
  Entry.LoadAttempted = true;
  if (!Canvas) return;
  for (const TMarroFontFaceSrc& source : Entry.Sources) {
    if (!source.Format.empty() && source.Format != "truetype") continue;
    const std::string url = ResolveUrl(source.Url, Entry.BaseUrl);
    std::vector<uint8_t> bytes;
    // A source that cannot be read, or whose size would not fit the 32-bit length the canvas
    // takes, gives way to the next one in the list.
    if (!ReadUrlBytes(url, bytes) || bytes.size() > UINT32_MAX) continue;
    uint64_t handle = 0;
    if (Canvas->LoadMemoryFont(bytes.data(), static_cast<uint32_t>(bytes.size()), handle)) {
      Entry.Loaded = true;
      Entry.FontHandle = static_cast<uintptr_t>(handle);
      // The name stored in the font data may differ from the family the style sheet declares, and
      // it is the one CreateFont must pass on. It can come back empty; ChooseFace then passes the
      // face over although it is loaded.
      Entry.FontFamilyName = ReadFontFamilyName(bytes.data(), bytes.size());
      return;
    }
  }
}

// Rewrites the family list so that names declared by @font-face become the names inside the loaded
// fonts. With `Brand, serif` and a Brand face whose data says Brand Sans, the canvas receives
// `"Brand Sans", serif`. Faces are loaded here on first use, so this call may read files or go
// through OnFetchUrl. Returns 0 with default metrics when there is no canvas.
uint64_t TMarroNativeContainer::CreateFont(const TMarroFontDescription& Description,
                                           TMarroDocument* Document, TMarroFontMetrics& Metrics) {
  Metrics = TMarroFontMetrics();
  if (!Canvas) return 0;
  TMarroFontDescription copy = Description;
  if (Document && !Document->FontFaces.Entries.empty()) {
    std::vector<std::string> names;
    bool changed = false;
    std::string_view rest = Description.Family;
    for (;;) {
      const size_t comma = rest.find(',');
      // Without a further comma the position is npos, and substr then takes the whole remainder as
      // the last name.
      const std::string_view name = TrimFamily(rest.substr(0, comma));
      if (!name.empty()) {
        std::string chosen(name);
        if (TMarroFontFaceEntry* face = ChooseFace(*this, Document->FontFaces, name,
                                                   Description.Weight, Description.Style == 1)) {
          chosen = face->FontFamilyName;
          changed = true;
        }
        // TrimFamily removed the quotes, so a name with a space gets them back before the list is
        // joined.
        if (chosen.find(' ') != std::string::npos) chosen = "\"" + chosen + "\"";
        names.push_back(std::move(chosen));
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    // When no name matched a face, the copy keeps the family text exactly as given instead of the
    // trimmed and requoted list.
    if (changed) {
      std::string joined;
      for (const std::string& name : names) {
        if (!joined.empty()) joined += ", ";
        joined += name;
      }
      copy.Family = std::move(joined);
    }
  }
  return Canvas->CreateFont(copy, Metrics);
}

void TMarroNativeContainer::DeleteFont(uint64_t Font) {
  if (Canvas) Canvas->DeleteFont(Font);
}

// Clearing the handle makes a second call for the same face free nothing. LoadAttempted is left
// alone, so ChooseFace does not pick or reload the face while its entry remains.
void TMarroNativeContainer::DeleteFontFace(TMarroFontFaceEntry& Face) {
  if (Canvas && Face.FontHandle != 0) Canvas->FreeMemoryFont(Face.FontHandle);
  Face.FontHandle = 0;
  Face.Loaded = false;
}

float TMarroNativeContainer::TextWidth(std::string_view Text, uint64_t Font) {
  return Canvas ? Canvas->TextWidth(Text, Font) : 0;
}

void TMarroNativeContainer::DrawText(TMarroPaintHandle, std::string_view Text, uint64_t Font,
                                     const TMarroWebColor& Color, const TMarroPosition& Rect) {
  if (Canvas) Canvas->DrawText(Text, Font, Color, Rect.X, Rect.Y, Rect.Width, Rect.Height);
}

float TMarroNativeContainer::PtToPx(float Points) {
  return Canvas ? Canvas->PtToPx(Points) : Points;
}

// --- Painting ------------------------------------------------------------------------------

void TMarroNativeContainer::DrawListMarker(TMarroPaintHandle, const TMarroListMarker& Marker) {
  if (!Canvas) return;
  const TMarroPosition& pos = Marker.Pos;
  // CSS Lists 3 §3.1: a list-style-image that loads replaces the marker of
  // the list-style-type, which stays the fallback.
  if (!Marker.ImageUrl.empty()) {
    if (const uint64_t image = LoadImageByUrl(Marker.ImageUrl, Marker.BaseUrl)) {
      Canvas->DrawImage(image, pos.X, pos.Y, pos.Width, pos.Height);
      return;
    }
  }
  // The shapes use a square of the shorter side, so an 8 by 6 box gives a circle 6 wide rather
  // than an ellipse.
  const float size = std::min(pos.Width, pos.Height);
  switch (Marker.MarkerType) {
    case 0:  // none
      break;
    case 1:
      Canvas->StrokeEllipse(pos.X, pos.Y, size, size, Marker.Color, 1);
      break;
    case 2:
      Canvas->FillEllipse(pos.X, pos.Y, size, size, Marker.Color);
      break;
    case 3:
      Canvas->FillRect(pos.X, pos.Y, size, size, Marker.Color);
      break;
    // Every other marker type is drawn as a decimal number with a dot, index 3 as `3.`, and needs
    // a font; without one nothing is drawn.
    default:
      if (Marker.Font != 0) {
        Canvas->DrawText(std::to_string(Marker.Index) + ".", Marker.Font, Marker.Color, pos.X,
                         pos.Y, pos.Width, pos.Height);
      }
      break;
  }
}

void TMarroNativeContainer::DrawBackgroundImage(TMarroPaintHandle,
                                                const TMarroBackgroundLayer& Layer,
                                                const std::string& Url, const std::string& BaseUrl,
                                                uint64_t Image, double Time) {
  if (!Canvas) return;
  // A handle the caller already holds is used as it is; 0 means look the image up, loading it if
  // needed, and a second 0 leaves the layer unpainted.
  if (Image == 0) Image = LoadImageByUrl(Url, BaseUrl);
  if (Image == 0) return;
  // An animated SVG shows the moment the caller's clock has reached.
  if (TMarroSvgRendererBase* Svg = Canvas->GetImageSvg(Image)) Svg->SetAnimationTime(Time);
  const TMarroPosition& tile = Layer.ImageRect;
  // Written as negated comparisons so that a NaN size is refused along with zero and negative
  // ones.
  if (!(tile.Width > 0) || !(tile.Height > 0)) return;
  // Repeat 0 tiles both ways, 1 only across, 2 only down, and any other value draws a single tile.
  const bool repeatX = Layer.Repeat == 0 || Layer.Repeat == 1;
  const bool repeatY = Layer.Repeat == 0 || Layer.Repeat == 2;

  // The clips pushed below last until the RestoreState at the end, so a return added in between
  // would leave them in force for later painting.
  Canvas->SaveState();
  const TMarroPosition& clip = Layer.ClipBox;
  Canvas->PushClipRect(clip, Layer.Radii);
  if (Layer.Radii.IsRounded()) {
    const TMarroBorderRadii& r = Layer.Radii;
    // 0.5522848 is the usual factor for approximating a quarter circle by a cubic curve; c is the
    // rest, measured from the corner. For a radius of 10 each control point lies about 4.48 from
    // the corner. The path runs clockwise from the left end of the top edge.
    const float c = 1 - 0.5522848f;
    const float x = clip.X, y = clip.Y, w = clip.Width, h = clip.Height;
    Canvas->BeginPath();
    Canvas->MoveTo(x + r.TopLeftX, y);
    Canvas->LineTo(x + w - r.TopRightX, y);
    Canvas->BezierTo(x + w - c * r.TopRightX, y, x + w, y + c * r.TopRightY, x + w,
                     y + r.TopRightY);
    Canvas->LineTo(x + w, y + h - r.BottomRightY);
    Canvas->BezierTo(x + w, y + h - c * r.BottomRightY, x + w - c * r.BottomRightX, y + h,
                     x + w - r.BottomRightX, y + h);
    Canvas->LineTo(x + r.BottomLeftX, y + h);
    Canvas->BezierTo(x + c * r.BottomLeftX, y + h, x, y + h - c * r.BottomLeftY, x,
                     y + h - r.BottomLeftY);
    Canvas->LineTo(x, y + r.TopLeftY);
    Canvas->BezierTo(x, y + c * r.TopLeftY, x + c * r.TopLeftX, y, x + r.TopLeftX, y);
    Canvas->ClosePath();
    Canvas->PushPathClip(kMarroFillNonZero);
  }
  if (!repeatX && !repeatY) {
    Canvas->DrawImage(Image, tile.X, tile.Y, tile.Width, tile.Height);
  } else {
    // The area to cover starts as the clip box and shrinks to the tile on the axis that does not
    // repeat. A 20 by 20 tile at (0, 10) repeated across a 100 by 50 clip at (0, 0) covers (0,
    // 10), 100 by 20.
    TMarroPosition area = clip;
    if (!repeatX) {
      area.X = tile.X;
      area.Width = tile.Width;
    }
    if (!repeatY) {
      area.Y = tile.Y;
      area.Height = tile.Height;
    }
    Canvas->DrawImageTiled(Image, tile.X, tile.Y, tile.Width, tile.Height, area.X, area.Y,
                           area.Width, area.Height);
  }
  Canvas->RestoreState();
}

void TMarroNativeContainer::DrawSolidColor(TMarroPaintHandle, const TMarroBackgroundLayer& Layer,
                                           const TMarroWebColor& Color) {
  if (!Canvas || Color.Alpha == 0) return;
  Canvas->SaveState();
  Canvas->PushClipRect(Layer.ClipBox, Layer.Radii);
  const TMarroPosition& box = Layer.BorderBox;
  // The fill takes the border box, whose corners the radii round, while the clip box limits how
  // much of it shows.
  Canvas->FillRoundRect(box.X, box.Y, box.Width, box.Height, Layer.Radii, Color);
  Canvas->RestoreState();
}

void TMarroNativeContainer::DrawLinearGradient(TMarroPaintHandle,
                                               const TMarroBackgroundLayer& Layer,
                                               const TMarroLinearGradientLayer& Gradient) {
  if (!Canvas) return;
  Canvas->SaveState();
  Canvas->PushClipRect(Layer.ClipBox, Layer.Radii);
  const TMarroPosition& box = Layer.ImageRect;
  // The gradient is laid out over the image rectangle, not the clip box, so a smaller clip cuts
  // the colours off instead of squeezing them.
  Canvas->FillLinearGradient(box.X, box.Y, box.Width, box.Height, Layer.Radii, &Gradient);
  Canvas->RestoreState();
}

void TMarroNativeContainer::DrawRadialGradient(TMarroPaintHandle,
                                               const TMarroBackgroundLayer& Layer,
                                               const TMarroRadialGradientLayer& Gradient) {
  if (!Canvas) return;
  Canvas->SaveState();
  Canvas->PushClipRect(Layer.ClipBox, Layer.Radii);
  const TMarroPosition& box = Layer.ImageRect;
  Canvas->FillRadialGradient(box.X, box.Y, box.Width, box.Height, Layer.Radii, &Gradient);
  Canvas->RestoreState();
}

void TMarroNativeContainer::DrawConicGradient(TMarroPaintHandle, const TMarroBackgroundLayer& Layer,
                                              const TMarroConicGradientLayer& Gradient) {
  if (!Canvas) return;
  Canvas->SaveState();
  Canvas->PushClipRect(Layer.ClipBox, Layer.Radii);
  const TMarroPosition& box = Layer.ImageRect;
  Canvas->FillConicGradient(box.X, box.Y, box.Width, box.Height, Layer.Radii, &Gradient);
  Canvas->RestoreState();
}

void TMarroNativeContainer::DrawBorders(TMarroPaintHandle, const TMarroBorders& Borders,
                                        const TMarroPosition& Rect, bool IsRoot) {
  if (Canvas) Canvas->DrawBorders(Borders, Rect, IsRoot);
}

void TMarroNativeContainer::BeginOpacity(float Opacity) {
  if (Canvas) Canvas->PushOpacity(Opacity);
}

void TMarroNativeContainer::BeginBoundedOpacity(float Opacity, const TMarroPosition& Bounds) {
  if (Canvas) Canvas->PushOpacityInRect(Opacity, Bounds.X, Bounds.Y, Bounds.Width, Bounds.Height);
}

void TMarroNativeContainer::EndOpacity() {
  if (Canvas) Canvas->PopOpacity();
}

// Saves the state first because DelClip removes the clip by restoring it; each call needs its own
// DelClip.
void TMarroNativeContainer::SetClip(const TMarroPosition& Rect, const TMarroBorderRadii& Radii) {
  if (!Canvas) return;
  Canvas->SaveState();
  Canvas->PushClipRect(Rect, Radii);
}

void TMarroNativeContainer::DelClip() {
  if (Canvas) Canvas->RestoreState();
}

// Uses the same canvas state stack as SetClip and DelClip, so transforms and clips must be closed
// in the reverse order of opening.
void TMarroNativeContainer::SaveTransform() {
  if (Canvas) Canvas->SaveState();
}

void TMarroNativeContainer::RestoreTransform() {
  if (Canvas) Canvas->RestoreState();
}

void TMarroNativeContainer::ApplyTransform(float A, float B, float C, float D, float E, float F) {
  if (Canvas) Canvas->ApplyTransform(A, B, C, D, E, F);
}

bool TMarroNativeContainer::CanTransform() {
  return Canvas && Canvas->CanTransform();
}

void TMarroNativeContainer::FillRect(TMarroPaintHandle, const TMarroPosition& Rect,
                                     const TMarroWebColor& Color) {
  if (Canvas) Canvas->FillRect(Rect.X, Rect.Y, Rect.Width, Rect.Height, Color);
}

void TMarroNativeContainer::DrawLine(TMarroPaintHandle, float X1, float Y1, float X2, float Y2,
                                     const TMarroWebColor& Color, float Width, uint8_t Style) {
  if (Canvas) Canvas->DrawLine(X1, Y1, X2, Y2, Color, Width, Style);
}

// --- Text and media --------------------------------------------------------------------------

namespace {

// GLib's case functions require valid UTF-8, so text that fails validation is returned unchanged.
// The result may differ in length from the input: `ß` in upper case becomes `SS`.
std::string CaseMapped(std::string_view Text, bool Upper) {
  if (!g_utf8_validate(Text.data(), static_cast<gssize>(Text.size()), nullptr)) {
    return std::string(Text);
  }
  gchar* mapped = Upper ? g_utf8_strup(Text.data(), static_cast<gssize>(Text.size()))
                        : g_utf8_strdown(Text.data(), static_cast<gssize>(Text.size()));
  // Reading the result as a C string loses nothing, since validation with an explicit length
  // already refuses text holding a zero byte. The copy must be made before g_free.
  std::string result = mapped ? mapped : std::string(Text);
  g_free(mapped);
  return result;
}

}  // namespace

// Mode 1 capitalises the first character of each word, 2 maps everything to upper case, 3 to lower
// case; any other mode leaves Text as it is.
void TMarroNativeContainer::TransformText(std::string& Text, int32_t Mode) {
  if (Mode == 2 || Mode == 3) {
    Text = CaseMapped(Text, Mode == 2);
    return;
  }
  if (Mode != 1) return;
  bool atWordStart = true;
  size_t pos = 0;
  while (pos < Text.size()) {
    const size_t start = pos;
    const uint32_t code = DecodeUtf8Char(Text, pos);
    if (pos <= start) pos = start + 1;  // never stand still on a bad byte
    if (atWordStart && code > 32) {
      const std::string_view original = std::string_view(Text).substr(start, pos - start);
      const std::string upper = CaseMapped(original, true);
      if (upper != original) {
        // Text may grow or shrink here, so pos is set again from the replacement's length. In `ßa`
        // the two bytes of `ß` become `SS`, and pos 2 points at `a`; keeping the old end could
        // skip or repeat bytes when the lengths differ.
        Text.replace(start, pos - start, upper);
        pos = start + upper.size();
      }
    }
    // Only space, tab, line feed, carriage return and form feed start a new word, so `well-known`
    // becomes `Well-known`. A digit or punctuation mark uses up the word start too: `3d` stays
    // `3d`.
    atWordStart = code == 32 || code == 9 || code == 10 || code == 13 || code == 12;
  }
}

void TMarroNativeContainer::GetViewport(TMarroPosition& Rect) {
  Rect.Init(0, 0, ViewportWidth, ViewportHeight);
}

void TMarroNativeContainer::GetMediaFeatures(TMarroMediaValues& Media) {
  Media.Clear();
  Media.MediaType = MediaType;
  // The device size is reported as the viewport's, so queries on either see the same numbers.
  Media.Width = Media.DeviceWidth = ViewportWidth;
  Media.Height = Media.DeviceHeight = ViewportHeight;
  Media.Color = 8;
  Media.ColorIndex = 0;
  Media.Monochrome = 0;
  Media.Resolution = 96;
  switch (ColorScheme) {
    case mcsLight:
      Media.ColorScheme = 0;
      break;
    case mcsDark:
      Media.ColorScheme = 1;
      break;
    default:
      // The handler is asked on every call and its answer is not kept, so a change of the
      // desktop's colours shows the next time the features are read.
      Media.ColorScheme = OnIsSystemDark && OnIsSystemDark() ? 1 : 0;
      break;
  }
}

void TMarroNativeContainer::GetLanguage(std::string& Language, std::string& Culture) {
  Language = "en";
  Culture.clear();
}

}  // namespace marro
