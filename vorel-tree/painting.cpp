/*
 * Translates widget-layer colours, fonts, rectangles and images into what the Marro canvas draws.
 * The free functions keep no state and work on the canvas or font they are given. TTreeImageCache
 * does keep state: DrawImage turns an image-list entry into a canvas image once and reuses it. It
 * subscribes to each list it draws from, and a change or the end of a list empties the cache. Its
 * images belong to the canvas, which must therefore outlive it.
 */
#include "vorel-tree/painting.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "marro/canvas/canvas.h"

namespace vorel {

using marro::TMarroDrawingCanvas;
using marro::TMarroWebColor;

TMarroWebColor TreeColorToWebColor(widgets::TColor Color, uint8_t Alpha) {
  const widgets::TColor rgb = widgets::ColorToRGB(Color);
  return TMarroWebColor::Create(widgets::Red(rgb), widgets::Green(rgb), widgets::Blue(rgb), Alpha);
}

void FontToCanvas(TMarroDrawingCanvas& Canvas, const widgets::TFont& Font) {
  std::string name = Font.Name();
  // These names stand for "no particular font", so the widget layer's default family is used
  // instead.
  if (name.empty() || name == "default" || name == "default GUI font") {
    name = widgets::DefaultFontFamily();
  }
  // Points to pixels: 9 points at 96 pixels per inch give 9 * 96 / 72 = 12. The sign of the size
  // is dropped.
  float size = float(std::abs(Font.Size())) * float(Font.PixelsPerInch()) / 72.0f;
  // Size 0 means the default size, which is rounded to whole pixels: 10 points at 96 pixels per
  // inch give 13, where an explicit 10 stays 13.33.
  if (size == 0) {
    size = float(std::lround(widgets::DefaultFontPointSize() * Font.PixelsPerInch() / 72.0));
  }
  Canvas.SetFont(name, size, TreeColorToWebColor(Font.Color(), 255), false);
  const widgets::TFontStyles style = Font.Style();
  if (style.Contains(widgets::fsBold)) Canvas.Font.Style |= marro::mfsBold;
  if (style.Contains(widgets::fsItalic)) Canvas.Font.Style |= marro::mfsItalic;
  if (style.Contains(widgets::fsUnderline)) Canvas.Font.Style |= marro::mfsUnderline;
  if (style.Contains(widgets::fsStrikeOut)) Canvas.Font.Style |= marro::mfsStrikeOut;
}

void FontFromCanvas(widgets::TFont& Font, const TMarroDrawingCanvas& Canvas) {
  Font.SetName(Canvas.Font.Name);
  // The canvas size is in pixels, so it goes in as a height, not a point size; negative means the
  // character height without the leading. The fraction is lost: 13.33 becomes -13.
  Font.SetHeight(-int32_t(std::lround(Canvas.Font.Size)));
  widgets::TFontStyles style;
  if (Canvas.Font.Style & marro::mfsBold) style.Include(widgets::fsBold);
  if (Canvas.Font.Style & marro::mfsItalic) style.Include(widgets::fsItalic);
  if (Canvas.Font.Style & marro::mfsUnderline) style.Include(widgets::fsUnderline);
  if (Canvas.Font.Style & marro::mfsStrikeOut) style.Include(widgets::fsStrikeOut);
  Font.SetStyle(style);
  const TMarroWebColor& c = Canvas.Font.Color;
  // The widget colour has no alpha, so the canvas colour's alpha is dropped.
  Font.SetColor(widgets::RGBToColor(c.Red, c.Green, c.Blue));
}

void CanvasFillRect(TMarroDrawingCanvas& Canvas, const widgets::TRect& R) {
  if (!Canvas.Target) return;
  Canvas.Target->FillRect(float(R.Left), float(R.Top), float(R.Width()), float(R.Height()),
                          Canvas.Brush.Color);
}

void CanvasOutlineRect(TMarroDrawingCanvas& Canvas, const widgets::TRect& R,
                       const TMarroWebColor& Color, bool Dotted) {
  const marro::TMarroPen pen = Canvas.Pen;
  const bool brushClear = Canvas.Brush.Clear;
  // Puts pen and brush back when the function ends, even if the stroke throws. It must exist
  // before SetStrokeOnly changes them.
  struct Restore {
    TMarroDrawingCanvas& c;
    marro::TMarroPen pen;
    bool clear;
    ~Restore() {
      c.Pen.Color = pen.Color;
      c.Pen.Width = pen.Width;
      c.Pen.Style = pen.Style;
      c.Brush.Clear = clear;
    }
  } restore{Canvas, pen, brushClear};
  Canvas.SetStrokeOnly(Color, 1.0f, Dotted ? marro::mpsDotted : marro::mpsSolid);
  // The stroke runs through pixel centres, so it is one shorter than the rectangle: Left 10 and
  // Right 20 give a line from 10.5 to 19.5, covering pixels 10 to 19. A width of 0 or 1 gives 0,
  // never a negative length.
  const int32_t w = R.Width() < 2 ? 0 : R.Width() - 1;
  const int32_t h = R.Height() < 2 ? 0 : R.Height() - 1;
  Canvas.StrokeRect(float(R.Left) + 0.5f, float(R.Top) + 0.5f, float(w), float(h));
}

void BuildTextFormat(marro::TMarroTextFormat& Format, widgets::TAlignment Alignment,
                     TBiDiMode BiDiMode, bool WordWrap) {
  Format.Init();
  Format.WordWrap = WordWrap;
  // Every mode but bdLeftToRight reads right to left. The alignment is taken as given; swapping
  // left and right is left to Mirrored.
  Format.RightToLeft = BiDiMode != bdLeftToRight ? 1 : 0;
  switch (Alignment) {
    case widgets::taLeftJustify:
      Format.HAlign = marro::mthLeft;
      break;
    case widgets::taRightJustify:
      Format.HAlign = marro::mthRight;
      break;
    case widgets::taCenter:
      Format.HAlign = marro::mthCenter;
      break;
  }
  Format.VAlign = marro::kMarroTextVAlignCenter;
  Format.Ellipsis = true;
}

widgets::TAlignment Mirrored(widgets::TAlignment A) {
  if (A == widgets::taLeftJustify) return widgets::taRightJustify;
  if (A == widgets::taRightJustify) return widgets::taLeftJustify;
  return A;
}

std::vector<uint8_t> PixelsToPremultipliedBgra(const std::vector<widgets::TFPColor>& Pixels) {
  std::vector<uint8_t> out(Pixels.size() * 4);
  size_t o = 0;
  for (const widgets::TFPColor& p : Pixels) {
    // Each 16-bit channel is cut to its high byte, then multiplied by alpha; adding 127 makes the
    // division round to nearest. Alpha 128 and blue 201 give 100.9, stored as 101. With alpha 255
    // the colour is unchanged.
    const uint32_t a = p.Alpha >> 8;
    out[o++] = uint8_t((a * (p.Blue >> 8) + 127) / 255);
    out[o++] = uint8_t((a * (p.Green >> 8) + 127) / 255);
    out[o++] = uint8_t((a * (p.Red >> 8) + 127) / 255);
    out[o++] = uint8_t(a);
  }
  return out;
}

// --- TTreeImageCache -----------------------------------------------------------------

TTreeImageCache::TTreeImageCache(marro::TMarroCanvas* ACanvas)
    : widgets::TComponent(nullptr), canvas_(ACanvas) {}

TTreeImageCache::~TTreeImageCache() {
  Destroying();
  Clear();
  // The lists may live on, so both registrations are withdrawn; otherwise a later change would
  // call into the destroyed cache.
  for (auto& [list, link] : links_) {
    list->UnRegisterChanges(link.get());
    list->RemoveFreeNotification(this);
  }
  links_.clear();
}

void TTreeImageCache::Clear() {
  if (canvas_) {
    for (auto& [key, entry] : entries_) canvas_->FreeImage(entry.Image);
  }
  entries_.clear();
}

// Empties the whole cache, not just this list's entries. That matters for a dying list: keys
// contain its address, which a new list may get. Erasing the link also destroys it, so it is
// unregistered first while the list is alive.
void TTreeImageCache::Unlink(widgets::TCustomImageList* List, bool ListAlive) {
  auto it = links_.find(List);
  if (it == links_.end()) return;
  Clear();
  if (ListAlive) List->UnRegisterChanges(it->second.get());
  links_.erase(it);
}

void TTreeImageCache::Notification(widgets::TComponent* AComponent, widgets::TOperation Operation) {
  widgets::TComponent::Notification(AComponent, Operation);
  if (Operation != widgets::opRemove) return;
  for (auto& [list, link] : links_) {
    if (static_cast<widgets::TComponent*>(list) == AComponent) {
      // The list is being destroyed: it has already let go of its links, and
      // its members must not be reached any more.
      Unlink(list, false);
      // Unlink has erased the element this loop stands on, so the loop must not go on.
      return;
    }
  }
}

void TTreeImageCache::DrawImage(TMarroDrawingCanvas& Canvas, widgets::TCustomImageList* ImageList,
                                const widgets::TScaledImageListResolution& Resolution,
                                int32_t Index, int32_t X, int32_t Y,
                                widgets::TGraphicsDrawEffect Effect) {
  if (!ImageList || !Resolution.Valid() || Resolution.ImageList != ImageList) return;
  if (Index < 0 || Index >= Resolution.Count() || !canvas_) return;

  // The first draw from a list subscribes to its changes and its destruction; later draws find the
  // link.
  if (links_.find(ImageList) == links_.end()) {
    auto link = std::make_unique<widgets::TChangeLink>();
    link->OnChange = [this](widgets::TObject*) { Clear(); };
    ImageList->RegisterChanges(link.get());
    ImageList->FreeNotification(this);
    links_.emplace(ImageList, std::move(link));
  }

  char key[160];
  // The disabled-image style is part of the key because changing it alters the pixels without the
  // list changing. The text needs at most 77 bytes.
  std::snprintf(key, sizeof key, "%016llX:%d:%d:%d:%d:%d",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(ImageList)),
                Resolution.ResolutionWidth, Resolution.Width, Index, int(Effect),
                widgets::DisabledImageDrawStyle());
  const std::vector<uint8_t> raw = ImageList->RawImageData(Index);

  auto it = entries_.find(key);
  // Compared on every draw, so an image whose raw data changed is rebuilt even without a change
  // notice.
  if (it != entries_.end() && it->second.RawData != raw) {
    canvas_->FreeImage(it->second.Image);
    entries_.erase(it);
    it = entries_.end();
  }
  if (it == entries_.end()) {
    std::vector<widgets::TFPColor> pixels;
    if (!ImageList->GetImage(Index, Resolution.Width, Resolution.Height, Effect, pixels)) return;
    const std::vector<uint8_t> bgra = PixelsToPremultipliedBgra(pixels);
    if (bgra.empty()) return;
    const uint64_t image = canvas_->CreateImageFromPixels(Resolution.Width, Resolution.Height,
                                                          bgra.data(), Resolution.Width * 4);
    // Failures are not cached, so the next draw tries again.
    if (image == 0) return;
    it = entries_.emplace(key, TTreeImageEntry{image, raw}).first;
  }
  Canvas.DrawImage(it->second.Image, float(X), float(Y), float(Resolution.Width),
                   float(Resolution.Height));
}

}  // namespace vorel
