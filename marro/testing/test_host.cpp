/*
 * Stands in for a real host: layout queries get answers computed from the font size and the code
 * point count, while most paint and notification calls append one text line to Log in call order.
 * CreateFont stores the size and returns a handle, and TextWidth turns that handle back into a
 * size through FontSizeOf. GetViewport and GetMediaFeatures read the same two viewport fields, so
 * a test that changes them must do so before layout asks.
 */
#include "marro/testing/test_host.h"

#include <cstdio>

#include "marro/base/utf8.h"
#include "marro/dom/element.h"

namespace marro {
namespace {

// %g drops trailing zeros and keeps six significant digits, so a rectangle of 0, 0, 32, 16.5 gives
// "DrawText 0 0 32 16.5". Expected log lines have to be written in that form.
std::string Fmt(const char* Op, const TMarroPosition& R) {
  char Buffer[128];
  std::snprintf(Buffer, sizeof Buffer, "%s %g %g %g %g", Op, R.X, R.Y, R.Width, R.Height);
  return Buffer;
}

}  // namespace

TMarroTestHost::TMarroTestHost() = default;

TMarroTestHost::~TMarroTestHost() = default;

// The handle is the list size after the push, so the first font gets 1 and 0 is left to mean no
// font. Equal descriptions still get separate handles. For size 20 the ascent is 16, the descent 4
// and the height 20.
uint64_t TMarroTestHost::CreateFont(const TMarroFontDescription& Description, TMarroDocument*,
                                    TMarroFontMetrics& Metrics) {
  const float Size = Description.Size;
  FontSizes_.push_back(Size);
  ++LiveFonts;
  Metrics = {};
  Metrics.FontSize = Size;
  Metrics.Ascent = 0.8f * Size;
  Metrics.Descent = 0.2f * Size;
  Metrics.Height = Metrics.Ascent + Metrics.Descent;
  Metrics.XHeight = 0.8f * Size;
  Metrics.ChWidth = Size;
  Metrics.SetScriptShifts();
  Metrics.Valid = true;
  return FontSizes_.size();
}

// The size stays in FontSizes_, because erasing it would shift the index behind every later
// handle. Only the live count drops, which lets a test compare creations with deletions.
void TMarroTestHost::DeleteFont(uint64_t Font) {
  if (Font != 0) --LiveFonts;
}

float TMarroTestHost::FontSizeOf(uint64_t Font) const {
  // Testing for at least 1 first keeps handle 0 from wrapping around in Font - 1.
  return Font >= 1 && Font <= FontSizes_.size() ? FontSizes_[Font - 1] : 0;
}

// Counts code points, not bytes, so a two-byte character advances once. The loop relies on
// DecodeUtf8Char moving Pos forward. Four characters at size 16 measure 64, and an unknown font
// makes the width 0.
float TMarroTestHost::TextWidth(std::string_view Text, uint64_t Font) {
  size_t Pos = 0;
  size_t Count = 0;
  while (Pos < Text.size()) {
    DecodeUtf8Char(Text, Pos);
    ++Count;
  }
  return static_cast<float>(Count) * FontSizeOf(Font);
}

void TMarroTestHost::DrawText(TMarroPaintHandle, std::string_view Text, uint64_t,
                              const TMarroWebColor&, const TMarroPosition& Rect) {
  Log.push_back(Fmt("DrawText", Rect) + " \"" + std::string(Text) + "\"");
}

float TMarroTestHost::PtToPx(float Points) {
  // The integer cast cuts the fraction: 12 pt gives 16, and 10 pt gives 13 rather than 13.33.
  return static_cast<float>(static_cast<int32_t>(Points * 96 / 72));
}

void TMarroTestHost::DrawListMarker(TMarroPaintHandle, const TMarroListMarker& Marker) {
  Log.push_back(Fmt("DrawListMarker", Marker.Pos) + " " + std::to_string(Marker.Index));
}

uint64_t TMarroTestHost::LoadImage(const std::string&, const std::string&) {
  return 0;
}

void TMarroTestHost::GetImageSize(const std::string&, const std::string&, TMarroSizeF& Size) {
  Size = {};
}

void TMarroTestHost::DrawBackgroundImage(TMarroPaintHandle, const TMarroBackgroundLayer&,
                                         const std::string& Url, const std::string&, uint64_t,
                                         double) {
  Log.push_back("DrawBackgroundImage " + Url);
}

// The colour is left out of the line, so fills that differ only in colour log the same text. The
// gradient calls likewise log just the clip box.
void TMarroTestHost::DrawSolidColor(TMarroPaintHandle, const TMarroBackgroundLayer& Layer,
                                    const TMarroWebColor&) {
  Log.push_back(Fmt("DrawSolidColor", Layer.ClipBox));
}

void TMarroTestHost::DrawLinearGradient(TMarroPaintHandle, const TMarroBackgroundLayer& Layer,
                                        const TMarroLinearGradientLayer&) {
  Log.push_back(Fmt("DrawLinearGradient", Layer.ClipBox));
}

void TMarroTestHost::DrawRadialGradient(TMarroPaintHandle, const TMarroBackgroundLayer& Layer,
                                        const TMarroRadialGradientLayer&) {
  Log.push_back(Fmt("DrawRadialGradient", Layer.ClipBox));
}

void TMarroTestHost::DrawConicGradient(TMarroPaintHandle, const TMarroBackgroundLayer& Layer,
                                       const TMarroConicGradientLayer&) {
  Log.push_back(Fmt("DrawConicGradient", Layer.ClipBox));
}

void TMarroTestHost::DrawBorders(TMarroPaintHandle, const TMarroBorders&,
                                 const TMarroPosition& Rect, bool) {
  Log.push_back(Fmt("DrawBorders", Rect));
}

void TMarroTestHost::SetCaption(std::string_view Text) {
  Caption = Text;
  Log.push_back("SetCaption " + Caption);
}

void TMarroTestHost::SetBaseUrl(std::string_view Url) {
  Log.push_back("SetBaseUrl " + std::string(Url));
}

void TMarroTestHost::Link(TMarroDocument*, TMarroElement* Element) {
  Log.push_back("Link " + Element->GetAttr("href"));
}

void TMarroTestHost::OnAnchorClick(std::string_view Url, TMarroElement*) {
  Log.push_back("OnAnchorClick " + std::string(Url));
}

// The click is logged whether or not StopClicks is set.
bool TMarroTestHost::OnElementClick(TMarroElement* Element) {
  Log.push_back("OnElementClick " + Element->GetTagName());
  return StopClicks;
}

void TMarroTestHost::OnElementHover(TMarroElement* Element, bool Entering) {
  Log.push_back("OnElementHover " + Element->GetTagName() + (Entering ? " entering" : " leaving"));
}

void TMarroTestHost::SetCursor(std::string_view Name) {
  Log.push_back("SetCursor " + std::string(Name));
}

// Mode 1 raises the first letter of each word, 2 raises all letters, 3 lowers them, and other
// values change nothing. Only ASCII letters count as letters, so any other byte starts a new word:
// "ab-cd" becomes "Ab-Cd" in mode 1.
void TMarroTestHost::TransformText(std::string& Text, int32_t Mode) {
  bool WordStart = true;
  for (char& C : Text) {
    const bool Letter = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
    if (Mode == 2 || (Mode == 1 && WordStart)) {
      if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
    } else if (Mode == 3) {
      if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
    }
    WordStart = !Letter;
  }
}

void TMarroTestHost::ImportCss(std::string& Text, const std::string& Url, std::string& BaseUrl) {
  // Uses find because operator[] would add an empty sheet for each unknown URL. Such a URL yields
  // empty text but still gets its base URL.
  const auto It = Sheets.find(Url);
  Text = It == Sheets.end() ? std::string() : It->second;
  BaseUrl = "base:" + Url;
}

void TMarroTestHost::SetClip(const TMarroPosition& Rect, const TMarroBorderRadii&) {
  Log.push_back(Fmt("SetClip", Rect));
}

void TMarroTestHost::DelClip() {
  Log.push_back("DelClip");
}

void TMarroTestHost::GetViewport(TMarroPosition& Rect) {
  Rect.Init(0, 0, ViewportWidth, ViewportHeight);
}

void TMarroTestHost::GetMediaFeatures(TMarroMediaValues& Media) {
  Media.Clear();
  Media.MediaType = 3;  // screen
  Media.Width = ViewportWidth;
  Media.Height = ViewportHeight;
  Media.DeviceWidth = ViewportWidth;
  Media.DeviceHeight = ViewportHeight;
  Media.Color = 8;
  Media.Resolution = 96;
}

void TMarroTestHost::GetLanguage(std::string& Language, std::string& Culture) {
  Language = "en";
  Culture.clear();
}

std::unique_ptr<TMarroElement> TMarroTestHost::CreateElement(
    std::string_view TagName, const std::vector<TMarroHtmlAttribute>&, TMarroDocument* Document) {
  // The hook is tested first because calling an empty std::function throws.
  return ElementHook ? ElementHook(TagName, Document) : nullptr;
}

void TMarroTestHost::FillRect(TMarroPaintHandle, const TMarroPosition& Rect,
                              const TMarroWebColor&) {
  Log.push_back(Fmt("FillRect", Rect));
}

void TMarroTestHost::DrawLine(TMarroPaintHandle, float X1, float Y1, float X2, float Y2,
                              const TMarroWebColor&, float, uint8_t Style) {
  char Buffer[128];
  // Style is a uint8_t that is promoted to int here, so %d prints it as a number, not as a
  // character.
  std::snprintf(Buffer, sizeof Buffer, "DrawLine %g %g %g %g %d", X1, Y1, X2, Y2, Style);
  Log.push_back(Buffer);
}

}  // namespace marro
