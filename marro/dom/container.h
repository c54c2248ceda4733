// The host through which a document reaches everything outside itself: fonts
// and text measurement, drawing, images and animations, URLs, link and click
// notifications, the cursor, the caption, linked style sheets, media features,
// the language and an optional element factory. A document is created with
// one host and never talks to a canvas or to the operating system directly.
//
// Operations with a body here answer "nothing"; every other one is the host's
// to implement. The host outlives the documents created with it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "marro/base/borders.h"
#include "marro/base/font_description.h"
#include "marro/base/types.h"
#include "marro/base/web_color.h"
#include "marro/css/style_element.h"
#include "marro/dom/html_parser.h"

namespace marro {

class TMarroDocument;
class TMarroElement;
class TMarroAnimatedImage;
class TMarroAnimationCursorBase;
class TMarroFontFaceEntry;

// What DrawListMarker receives.
struct TMarroListMarker {
  std::string ImageUrl;  // list-style-image, empty when none
  std::string BaseUrl;
  uint8_t MarkerType = 0;  // list-style-type index: 0 none, 1 circle, 2 disc, 3 square, 4+ text
  TMarroWebColor Color;
  TMarroPosition Pos;
  int32_t Index = -1;  // the item's number; -1 for shape markers
  uint64_t Font = 0;
};

// Receives the pieces of SplitText in order.
using TMarroSplitTextCallback = std::function<void(std::string_view Piece, bool IsSpace)>;

class TMarroContainer : public TMarroStyleHost {
 public:
  // A font for Description and its metrics; the document caches the handle
  // under FontDescriptionKey.
  virtual uint64_t CreateFont(const TMarroFontDescription& Description, TMarroDocument* Document,
                              TMarroFontMetrics& Metrics) = 0;
  virtual void DeleteFont(uint64_t Font) = 0;
  // Releases a font loaded for a font-face rule.
  virtual void DeleteFontFace(TMarroFontFaceEntry& Face);
  // The advance width of a UTF-8 text, px.
  virtual float TextWidth(std::string_view Text, uint64_t Font) = 0;
  virtual void DrawText(TMarroPaintHandle Handle, std::string_view Text, uint64_t Font,
                        const TMarroWebColor& Color, const TMarroPosition& Rect) = 0;
  // Points to whole px.
  virtual float PtToPx(float Points) = 0;
  // The shape for circle, disc and square, else the index and "." in Pos.
  virtual void DrawListMarker(TMarroPaintHandle Handle, const TMarroListMarker& Marker) = 0;
  // Both 0 when the image cannot be had.
  virtual void GetImageSize(const std::string& Url, const std::string& BaseUrl,
                            TMarroSizeF& Size) = 0;
  // No ratio, then GetImageSize.
  bool GetImageSizeAndRatio(const std::string& Url, const std::string& BaseUrl, TMarroSizeF& Size,
                            bool& HasRatio, float& Ratio) override;
  // The animated image behind Url when it is one; not owned by the caller.
  virtual TMarroAnimatedImage* GetAnimatedImage(const std::string& Url, const std::string& BaseUrl);
  // A frame cursor for Image shown by Owner; none when Image is none. The
  // host keeps the cursor until StopAnimation.
  virtual TMarroAnimationCursorBase* StartAnimation(TMarroElement* Owner,
                                                    TMarroAnimatedImage* Image);
  virtual void StopAnimation(TMarroAnimationCursorBase* Cursor);
  virtual TMarroAnimationCursorBase* StartTimedAnimation(TMarroElement* Owner, double BeginSeconds,
                                                         double EndSeconds);
  // Whether the image is an animated SVG picture, and its time span.
  virtual bool GetSvgAnimation(const std::string& Url, const std::string& BaseUrl,
                               double& BeginSeconds, double& EndSeconds);
  virtual void DrawBorders(TMarroPaintHandle Handle, const TMarroBorders& Borders,
                           const TMarroPosition& Rect, bool IsRoot) = 0;
  // The page title changed.
  virtual void SetCaption(std::string_view Text) = 0;
  virtual void SetBaseUrl(std::string_view Url) = 0;
  // A link element that is not a style sheet.
  virtual void Link(TMarroDocument* Document, TMarroElement* Element) = 0;
  virtual void OnAnchorClick(std::string_view Url, TMarroElement* Element) = 0;
  // True stops the click from bubbling further.
  virtual bool OnElementClick(TMarroElement* Element);
  virtual void OnElementHover(TMarroElement* Element, bool Entering) = 0;
  // A CSS cursor keyword ("auto" when none).
  virtual void SetCursor(std::string_view Name) = 0;
  // text-transform: 1 capitalize, 2 uppercase, 3 lowercase.
  virtual void TransformText(std::string& Text, int32_t Mode) = 0;
  // The text of a linked style sheet (empty when unavailable). BaseUrl comes
  // in as the base Url resolves against (empty: the host's own) and goes out
  // as the base for the sheet's relative references.
  virtual void ImportCss(std::string& Text, const std::string& Url, std::string& BaseUrl) = 0;
  // Every word and every white-space piece of Text, in order (the default
  // splitting below).
  virtual void SplitText(std::string_view Text, const TMarroSplitTextCallback& Callback);
  virtual void BeginOpacity(float Opacity);
  // BeginOpacity for a group that paints nothing outside Bounds (in the
  // coordinates the elements draw in); a container may keep the group's
  // layer to them.
  virtual void BeginBoundedOpacity(float Opacity, const TMarroPosition& Bounds);
  virtual void EndOpacity();
  // SetClip saves the drawing state and clips; DelClip restores it.
  virtual void SetClip(const TMarroPosition& Rect, const TMarroBorderRadii& Radii) = 0;
  virtual void DelClip() = 0;
  virtual void SaveTransform() = 0;
  virtual void RestoreTransform() = 0;
  virtual void ApplyTransform(float A, float B, float C, float D, float E, float F) = 0;
  virtual bool CanTransform() = 0;
  // (0, 0, width, height) of the view, px.
  virtual void GetViewport(TMarroPosition& Rect) = 0;
  // The document language (for :lang and hyphenation).
  virtual void GetLanguage(std::string& Language, std::string& Culture) = 0;
  // The host's own element object for a tag; none lets the document make
  // its own.
  virtual std::unique_ptr<TMarroElement> CreateElement(
      std::string_view TagName, const std::vector<TMarroHtmlAttribute>& Attributes,
      TMarroDocument* Document) = 0;
  virtual void FillRect(TMarroPaintHandle Handle, const TMarroPosition& Rect,
                        const TMarroWebColor& Color);
  // A line in a text-decoration style (0 solid, 2 dotted, 3 dashed ...).
  virtual void DrawLine(TMarroPaintHandle Handle, float X1, float Y1, float X2, float Y2,
                        const TMarroWebColor& Color, float Width, uint8_t Style);
};

// The default splitting: words (a run of non-blank characters of one
// East Asian break class; every ideograph, kana or full-width character a
// word of its own; Hangul pairs kept together) and blank pieces (a space or
// tab run, or one LF, CR or FF alone).
void SplitTextDefault(std::string_view Text, const TMarroSplitTextCallback& Callback);

// The byte length of the prefix of Text whose width is closest to X; ties
// keep the shorter prefix, and a character is never split.
int32_t FindCharIndexAtX(TMarroContainer& Container, std::string_view Text, uint64_t Font, float X);

}  // namespace marro
