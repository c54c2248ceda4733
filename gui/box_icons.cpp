// The message box's built-in icons: one 512 x 512 SVG per kind, each a
// shape in a two-stop gradient with a white (or dark) symbol on it.
#include <array>
#include <string>

#include "gui/box_form.h"

namespace gui {
namespace {

// A shape added here needs its own case in MakeSvg. Without one the switch leaves the shape text
// empty and the symbol is drawn with nothing behind it.
enum TIconShape { isDisc, isTriangle, isRoundedSquare };

// The pointers refer to string literals, so an entry owns nothing and stays valid for the whole
// run. None of them may be null: MakeSvg and BoxIconName both build strings from them unchecked.
struct TIconArt {
  const char* Name;
  TIconShape Shape;
  const char* From;    // gradient, top
  const char* To;      // gradient, bottom
  const char* Symbol;  // SVG elements drawn over the shape
};

// The symbols are drawn in a 512 x 512 box; "S" marks the symbol colour.
constexpr const char* kStroke =
    "fill=\"none\" stroke=\"#fff\" stroke-width=\"44\" stroke-linecap=\"round\" "
    "stroke-linejoin=\"round\"";

// An entry's position is the numeric value of its TBoxKind, so the order must follow that enum.
// The table is one shorter than the number of kinds: the last kind has no art and ends up with an
// empty name and an empty SVG. An entry too many does not compile, but one too few leaves null
// pointers at the end.
const std::array<TIconArt, core::kBoxKindCount - 1> kIcons{{
    {"msgbox-information", isDisc, "#4eb6f2", "#129eee",
     "<circle cx=\"256\" cy=\"148\" r=\"34\" fill=\"#fff\"/>"
     "<rect x=\"222\" y=\"216\" width=\"68\" height=\"172\" rx=\"30\" fill=\"#fff\"/>"},
    {"msgbox-warning", isTriangle, "#ffd041", "#ffc105",
     "<rect x=\"228\" y=\"170\" width=\"56\" height=\"160\" rx=\"28\" fill=\"#3a2f05\"/>"
     "<circle cx=\"256\" cy=\"384\" r=\"32\" fill=\"#3a2f05\"/>"},
    {"msgbox-error", isDisc, "#ef5c51", "#c22f24",
     "<path d=\"M176 176 L336 336 M336 176 L176 336\" S/>"},
    {"msgbox-question", isDisc, "#8d9bab", "#717f8f",
     "<path d=\"M190 200 C190 120 322 120 322 200 C322 250 256 250 256 300\" S/>"
     "<circle cx=\"256\" cy=\"382\" r=\"30\" fill=\"#fff\"/>"},
    {"msgbox-success", isRoundedSquare, "#77da26", "#5aa51d",
     "<path d=\"M150 262 L226 338 L366 182\" S/>"},
    {"msgbox-security", isRoundedSquare, "#5b8def", "#2f5fc4",
     "<path d=\"M256 120 L360 160 V250 C360 320 310 370 256 392 C202 370 152 320 152 250 V160 Z\" "
     "fill=\"#fff\"/>"},
    {"msgbox-password", isRoundedSquare, "#a77bea", "#7a4fc4",
     "<circle cx=\"196\" cy=\"256\" r=\"64\" S/><path d=\"M260 256 H380 M340 256 V316\" S/>"},
    {"msgbox-delete", isDisc, "#ef5c51", "#c22f24",
     "<path d=\"M176 180 H336 M206 180 L222 372 H290 L306 180 M226 180 V146 H286 V180\" S/>"},
    {"msgbox-update", isDisc, "#4eb6f2", "#129eee",
     "<path d=\"M352 232 A100 100 0 1 0 340 318 M352 150 V232 H270\" S/>"},
    {"msgbox-stop", isDisc, "#ef5c51", "#c22f24",
     "<rect x=\"166\" y=\"226\" width=\"180\" height=\"60\" rx=\"20\" fill=\"#fff\"/>"},
    {"msgbox-tip", isDisc, "#ffd041", "#f5a623",
     "<path d=\"M206 320 C170 290 166 250 176 220 C196 160 316 160 336 220 C346 250 342 290 306 "
     "320 "
     "Z M216 366 H296\" S/>"},
    {"msgbox-notification", isDisc, "#4eb6f2", "#129eee",
     "<path d=\"M166 330 H346 C320 300 320 270 320 230 C320 190 290 160 256 160 C222 160 192 190 "
     "192 230 C192 270 192 300 166 330 Z\" fill=\"#fff\"/>"
     "<circle cx=\"256\" cy=\"362\" r=\"26\" fill=\"#fff\"/>"},
    {"msgbox-save", isRoundedSquare, "#4eb6f2", "#1976d2",
     "<path d=\"M256 150 V310 M186 246 L256 316 L326 246 M170 366 H342\" S/>"},
    {"msgbox-settings", isDisc, "#8d9bab", "#717f8f",
     "<circle cx=\"256\" cy=\"256\" r=\"62\" S/>"
     "<path d=\"M256 126 V168 M256 344 V386 M126 256 H168 M344 256 H386 M164 164 L194 194 M318 318 "
     "L348 348 M164 348 L194 318 M318 194 L348 164\" S/>"},
    {"msgbox-add", isDisc, "#77da26", "#5aa51d", "<path d=\"M256 160 V352 M160 256 H352\" S/>"},
}};

// Puts the gradient first, then the shape, then the symbol, because SVG paints later elements over
// earlier ones. The shapes refer to the gradient by the id g, which has to match the id in the
// definition below.
std::string MakeSvg(const TIconArt& art) {
  std::string shape;
  switch (art.Shape) {
    case isDisc:
      // Centre 256 and radius 240 span 16 to 496, the same extent as the rounded square's 16 plus
      // 480.
      shape = "<circle cx=\"256\" cy=\"256\" r=\"240\" fill=\"url(#g)\"/>";
      break;
    case isTriangle:
      shape =
          "<path d=\"M256 28 C274 28 288 38 298 54 L490 410 C508 444 486 480 448 480 H64 C26 480 4 "
          "444 22 410 L214 54 C224 38 238 28 256 28 Z\" fill=\"url(#g)\"/>";
      break;
    case isRoundedSquare:
      shape = "<rect x=\"16\" y=\"16\" width=\"480\" height=\"480\" rx=\"96\" fill=\"url(#g)\"/>";
      break;
  }
  std::string symbol = art.Symbol;
  // Swaps each S mark for the full kStroke attributes, which set a white outline without a fill.
  // The loop is needed because a symbol can hold several marks: msgbox-settings has one on its
  // circle and one on its path. It ends because kStroke does not contain the mark itself. S must
  // be the last attribute before the closing slash to be found.
  for (size_t at; (at = symbol.find(" S/>")) != std::string::npos;)
    symbol.replace(at, 4, std::string(" ") + kStroke + "/>");
  return std::string(
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"512\" height=\"512\" "
             "viewBox=\"0 0 512 512\"><defs><linearGradient id=\"g\" x1=\"0\" y1=\"0\" x2=\"0\" "
             "y2=\"1\"><stop offset=\"0\" stop-color=\"") +
         art.From + "\"/><stop offset=\"1\" stop-color=\"" + art.To +
         "\"/></linearGradient></defs>" + shape + symbol + "</svg>";
}

}  // namespace

// The view points at a literal in kIcons, so it may be kept. The last kind and values out of range
// give an empty view.
std::string_view BoxIconName(TBoxKind Kind) {
  if (Kind < 0 || static_cast<size_t>(Kind) >= kIcons.size()) return {};
  return kIcons[Kind].Name;
}

const std::string& BuiltInBoxIcon(TBoxKind Kind) {
  // All the SVGs are built together on the first call and kept until the program ends, so the
  // returned references stay valid. The array has a slot for every kind, and the loop leaves the
  // last one empty.
  static const std::array<std::string, core::kBoxKindCount> svgs = [] {
    std::array<std::string, core::kBoxKindCount> out;
    for (size_t i = 0; i < kIcons.size(); ++i) out[i] = MakeSvg(kIcons[i]);
    return out;
  }();
  static const std::string none;
  if (Kind < 0 || static_cast<size_t>(Kind) >= svgs.size()) return none;
  return svgs[Kind];
}

}  // namespace gui
