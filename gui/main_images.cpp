/*
 * Composes each picture as SVG text from shared fragments and turns it into PNG bytes.
 * LoadMainImages walks the picture indexes in order, asks MainImageSvg for the text and passes it
 * to RenderSvgPng once for each size in kMainImageSizes. The notification-area functions only work
 * out a size and a resource name; the window loads that resource and draws it through RenderSvgPng
 * too. Nothing is kept between calls.
 */
#include "gui/main_images.h"

#include <algorithm>
#include <memory>
#include <span>
#include <sstream>

#include "core/gui_common.h"
#include "marro/canvas/cairo_canvas.h"
#include "marro/svg/svg_canvas_renderer.h"

namespace gui {

namespace {

// The pictures are drawn in a 32 x 32 box. A disk is a rounded slab with a
// light on its right; a badge sits on its lower right corner.
constexpr const char* kDisk =
    "<rect x='2' y='8' width='24' height='14' rx='3' fill='url(#slab)' stroke='#2c4a6e' "
    "stroke-width='1'/><rect x='5' y='12' width='4' height='6' rx='1' fill='#1b2027'/>"
    "<rect x='11' y='12' width='4' height='6' rx='1' fill='#1b2027'/>";
// kDisk fills its slab with url(#slab), so a picture that uses it must also define a gradient with
// the id slab. This is the blue one; the unmounted disk brings a grey one under the same id and so
// reuses the shape unchanged.
constexpr const char* kSlab =
    "<linearGradient id='slab' x1='0' y1='0' x2='0' y2='1'><stop offset='0' "
    "stop-color='#5aa9f2'/><stop offset='1' stop-color='#1f6fc6'/></linearGradient>";

std::string Svg(const std::string& defs, const std::string& body) {
  return "<svg xmlns='http://www.w3.org/2000/svg' width='32' height='32' viewBox='0 0 32 32'>"
         "<defs>" +
         defs + "</defs>" + body + "</svg>";
}

// A disc badge at the lower right with a symbol in white.
std::string Badge(const char* color, const std::string& symbol) {
  // With centre 23 and radius 8 the disc spans 15 to 31, and half the 1.5 stroke takes it to
  // 31.75, just inside the 32 box. The symbol follows the circle because SVG paints in document
  // order.
  return std::string("<circle cx='23' cy='23' r='8' fill='") + color +
         "' stroke='#fff' stroke-width='1.5'/>" + symbol;
}

constexpr const char* kWhiteStroke =
    "fill='none' stroke='#fff' stroke-width='2.4' stroke-linecap='round' "
    "stroke-linejoin='round'";

}  // namespace

std::string MainImageSvg(TMainImage image) {
  // A std::string, because the literals below could not be joined to a plain character pointer
  // with +.
  const std::string stroke = kWhiteStroke;
  switch (image) {
    case miAdd:
      return Svg(kSlab, std::string(kDisk) +
                            Badge("#3fa52a", "<path d='M23 19 V27 M19 23 H27' " + stroke + "/>"));
    case miDelete:
      return Svg(kSlab,
                 std::string(kDisk) +
                     Badge("#d23a2e", "<path d='M20 20 L26 26 M26 20 L20 26' " + stroke + "/>"));
    case miMount:
      // A disk in use: its light is on.
      return Svg(kSlab, std::string(kDisk) +
                            "<circle cx='21.5' cy='15' r='2.6' fill='#6ee05a' stroke='#1d5c12' "
                            "stroke-width='0.8'/>");
    case miUnmount:
      // A disk at rest: grey, its light off.
      return Svg(
          "<linearGradient id='slab' x1='0' y1='0' x2='0' y2='1'><stop offset='0' "
          "stop-color='#b9c0c8'/><stop offset='1' stop-color='#7d8793'/></linearGradient>",
          std::string(kDisk) +
              "<circle cx='21.5' cy='15' r='2.6' fill='#4a4f55' stroke='#2b2f33' "
              "stroke-width='0.8'/>");
    case miRefresh:
      return Svg("",
                 "<path d='M25 11 A10 10 0 1 0 26 19' fill='none' stroke='#1f7ad6' "
                 "stroke-width='3.2' stroke-linecap='round'/>"
                 "<path d='M27.5 4.5 L26.5 13.5 L18 11 Z' fill='#1f7ad6'/>");
    case miUserManual:
      return Svg("",
                 "<path d='M4 6 Q10 4 16 7 Q22 4 28 6 V26 Q22 24 16 27 Q10 24 4 26 Z' "
                 "fill='#fff' stroke='#5b6774' stroke-width='1.4' stroke-linejoin='round'/>"
                 "<path d='M16 7 V27' stroke='#5b6774' stroke-width='1.4'/>"
                 "<circle cx='23' cy='21' r='7' fill='#1f7ad6'/>"
                 "<path d='M20.6 19 Q20.6 16.4 23 16.4 Q25.4 16.4 25.4 18.6 Q25.4 20.2 23 21 V22' "
                 "fill='none' stroke='#fff' stroke-width='1.8' stroke-linecap='round'/>"
                 "<circle cx='23' cy='24.8' r='1.1' fill='#fff'/>");
    case miSaveToImage:
      // Into a file: an arrow down onto a document.
      return Svg("",
                 "<path d='M7 3 H19 L25 9 V29 H7 Z' fill='#fff' stroke='#5b6774' "
                 "stroke-width='1.4' stroke-linejoin='round'/>"
                 "<path d='M19 3 V9 H25' fill='none' stroke='#5b6774' stroke-width='1.4' "
                 "stroke-linejoin='round'/>" +
                     Badge("#1f7ad6",
                           "<path d='M23 18.5 V27 M19.5 23.5 L23 27 L26.5 23.5' " + stroke + "/>"));
    case miProperties:
      return Svg(kSlab,
                 std::string(kDisk) +
                     Badge("#5b6774", "<path d='M23 19.5 V20.5 M23 22.5 V27' " + stroke + "/>"));
    // The one picture read from a resource; it is the name TrayIconResourceName gives for style 0.
    case miShowApp:
      return core::LoadResourceText("ICON_COLOR_SVG");
    case miCount:
      break;
  }
  return "";
}

// Each call uses a canvas of its own. The renderer holds a raw pointer to it, so the canvas is
// declared first and destroyed last.
std::vector<uint8_t> RenderSvgPng(const std::string& svg, int32_t size) {
  std::unique_ptr<marro::TMarroCairoCanvas> canvas = marro::CreateCairoCanvas();
  marro::TMarroSvgCanvasRenderer renderer(canvas.get());
  float w = 0, h = 0;
  // The call needs w and h, but they are not used afterwards: the picture is stretched to the
  // whole size x size square whatever its own dimensions.
  if (!renderer.LoadFromText(svg.data(), static_cast<int32_t>(svg.size()), w, h)) return {};
  marro::RegisterSvgCanvasRenderer();
  canvas->BeginCapture(size, size, marro::TMarroWebColor::Transparent());
  renderer.DrawInRect(0, 0, static_cast<float>(size), static_cast<float>(size));
  renderer.ClearImages();
  std::ostringstream png;
  // The result is kept rather than tested at once, so that EndCapture runs whether or not the PNG
  // could be written.
  const bool saved = canvas->SaveCapturePng(png);
  canvas->EndCapture();
  if (!saved) return {};
  const std::string bytes = png.str();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void LoadMainImages(widgets::TCustomImageList& images) {
  images.BeginUpdate();
  images.Clear();
  // The loop order makes a picture's position in the list equal its TMainImage value, which
  // actions and rows use as image index. A new picture therefore goes before miCount and needs a
  // case in MainImageSvg.
  for (int32_t i = 0; i < miCount; ++i) {
    const std::string svg = MainImageSvg(static_cast<TMainImage>(i));
    std::vector<std::vector<uint8_t>> files;
    // A picture that fails to render still adds an empty entry, so the entries stay in step with
    // kMainImageSizes.
    for (int32_t size : kMainImageSizes) files.push_back(RenderSvgPng(svg, size));
    // The spans only point into `files`, which must stay alive and unchanged until AddPngVariants
    // returns.
    std::vector<std::span<const uint8_t>> variants(files.begin(), files.end());
    images.AddPngVariants(variants);
  }
  images.EndUpdate();
}

int32_t TrayIconSize(int32_t systemSize) {
  // Rounds up to a multiple of 4, then clamps: 22 gives 25 / 4 * 4 = 24, 24 stays 24, 0 becomes 16
  // and 100 becomes 64. Both bounds are multiples of 4, so clamping keeps the rule.
  return std::clamp((systemSize + 3) / 4 * 4, 16, 64);
}

std::string TrayIconResourceName(uint8_t style) {
  const char* const prefixes[] = {"ICON_COLOR_", "ICON_WHITE_", "ICON_BLACK_"};
  // The range test comes before the array is indexed. Style 1 gives "ICON_WHITE_SVG"; style 7
  // gives just "SVG".
  return std::string(style < 3 ? prefixes[style] : "") + "SVG";
}

}  // namespace gui
