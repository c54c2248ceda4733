// The host container the program uses: it resolves URLs, loads and caches
// images (in-memory images added by the program, the program's embedded
// resources, data: URIs, fetched URLs and local files), imports linked style
// sheets, loads @font-face fonts and paints through the view's canvas.
//
// Resource names a document may use:
//   "#name"   an image added with AddImage;
//   "@name"   an embedded resource of the program (platform::FindResource);
//   "data:"   a data URI;
//   a URL with a scheme of two or more letters, fetched through OnFetchUrl
//             (the container has no network access of its own);
//   anything else, a local file path.
//
// Everything runs on the view's thread; the caches have no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "marro/canvas/canvas.h"
#include "marro/dom/container.h"
#include "marro/dom/element.h"

namespace marro {

// What SniffImageFormat recognises.
enum TMarroImageFormat : uint8_t {
  mifUnknown = 0,
  mifPng = 1,
  mifJpeg = 2,
  mifBmp = 3,
  mifGif = 4,
  mifSvg = 5,
  mifWebP = 6,
};

// The format the first bytes of Data announce.
TMarroImageFormat SniffImageFormat(std::string_view Data);

// "http://" or "https://" (lower case) and something after it.
bool IsHttpUrl(std::string_view Url);
// A scheme of at least two characters that is not "data": so "C:\x" is a
// local path while "file:" and "ftp:" URLs are fetchable.
bool IsFetchableUrl(std::string_view Url);
// "%" followed by two hexadecimal digits becomes that byte; any other "%"
// stays as it is.
std::string PercentDecodePath(std::string_view Text);

struct TMarroCssCacheEntry {
  std::string Text;
  std::string BaseUrl;
};

class TMarroNativeContainer : public TMarroContainer {
 public:
  // Url is the resolved URL; the handler fills Stream and sets Success.
  using TMarroFetchUrlEvent =
      std::function<void(TMarroNativeContainer& Sender, const std::string& Url,
                         std::vector<uint8_t>& Stream, bool& Success)>;
  using TMarroAnchorClickEvent =
      std::function<void(TMarroNativeContainer& Sender, TMarroElement* El, std::string_view Url)>;
  using TMarroElementClickEvent =
      std::function<bool(TMarroNativeContainer& Sender, TMarroElement* El)>;
  // Milliseconds of a monotonic clock; tests inject their own.
  using TMarroClock = std::function<int64_t()>;

  // Canvas is not owned and must outlive the container.
  explicit TMarroNativeContainer(TMarroCanvas* ACanvas);
  ~TMarroNativeContainer() override;
  TMarroNativeContainer(const TMarroNativeContainer&) = delete;
  TMarroNativeContainer& operator=(const TMarroNativeContainer&) = delete;

  // --- Own operations ----------------------------------------------------------

  // Registers Bytes as the image documents reach as "#" + Name and forgets
  // every failed load, so a paint that missed the image finds it now.
  void AddImage(const std::string& Name, std::span<const uint8_t> Bytes);
  void RemoveImage(const std::string& Name);
  // Drops everything loaded for a document; in-memory images survive.
  void ClearImageCache();
  // Frees retired animations: all of them, or those no cursor shows.
  void ReleaseAnimatedImages(bool All);
  void ClearCssCache() { CssCache.clear(); }
  // Url against Base (empty: BaseUrl). Http(s) bases resolve by RFC 3986;
  // other bases are folders a relative path is appended to.
  std::string ResolveUrl(std::string_view Url, std::string_view Base) const;
  // "#", "@" and data: URLs as written, anything else through ResolveUrl.
  std::string ResolveResourceUrl(std::string_view Url, std::string_view Base) const;

  // --- Host operations -----------------------------------------------------------

  float GetDefaultFontSize() override { return DefaultFontSize; }
  void GetDefaultFontName(std::string& Name) override { Name = DefaultFontName; }
  uint64_t LoadImage(const std::string& Url, const std::string& BaseUrl) override;
  bool GetImageSizeAndRatio(const std::string& Url, const std::string& BaseUrl, TMarroSizeF& Size,
                            bool& HasRatio, float& Ratio) override;
  void DrawBackgroundImage(TMarroPaintHandle Handle, const TMarroBackgroundLayer& Layer,
                           const std::string& Url, const std::string& BaseUrl, uint64_t Image,
                           double Time) override;
  void DrawSolidColor(TMarroPaintHandle Handle, const TMarroBackgroundLayer& Layer,
                      const TMarroWebColor& Color) override;
  void DrawLinearGradient(TMarroPaintHandle Handle, const TMarroBackgroundLayer& Layer,
                          const TMarroLinearGradientLayer& Gradient) override;
  void DrawRadialGradient(TMarroPaintHandle Handle, const TMarroBackgroundLayer& Layer,
                          const TMarroRadialGradientLayer& Gradient) override;
  void DrawConicGradient(TMarroPaintHandle Handle, const TMarroBackgroundLayer& Layer,
                         const TMarroConicGradientLayer& Gradient) override;
  void GetMediaFeatures(TMarroMediaValues& Media) override;

  uint64_t CreateFont(const TMarroFontDescription& Description, TMarroDocument* Document,
                      TMarroFontMetrics& Metrics) override;
  void DeleteFont(uint64_t Font) override;
  void DeleteFontFace(TMarroFontFaceEntry& Face) override;
  float TextWidth(std::string_view Text, uint64_t Font) override;
  void DrawText(TMarroPaintHandle Handle, std::string_view Text, uint64_t Font,
                const TMarroWebColor& Color, const TMarroPosition& Rect) override;
  float PtToPx(float Points) override;
  void DrawListMarker(TMarroPaintHandle Handle, const TMarroListMarker& Marker) override;
  void GetImageSize(const std::string& Url, const std::string& BaseUrl, TMarroSizeF& Size) override;
  TMarroAnimatedImage* GetAnimatedImage(const std::string& Url,
                                        const std::string& BaseUrl) override;
  TMarroAnimationCursorBase* StartAnimation(TMarroElement* Owner,
                                            TMarroAnimatedImage* Image) override;
  void StopAnimation(TMarroAnimationCursorBase* Cursor) override;
  TMarroAnimationCursorBase* StartTimedAnimation(TMarroElement* Owner, double BeginSeconds,
                                                 double EndSeconds) override;
  bool GetSvgAnimation(const std::string& Url, const std::string& BaseUrl, double& BeginSeconds,
                       double& EndSeconds) override;
  void DrawBorders(TMarroPaintHandle Handle, const TMarroBorders& Borders,
                   const TMarroPosition& Rect, bool IsRoot) override;
  void SetCaption(std::string_view Text) override;
  void SetBaseUrl(std::string_view Url) override { BaseUrl = Url; }
  void Link(TMarroDocument*, TMarroElement*) override {}
  void OnAnchorClick(std::string_view Url, TMarroElement* Element) override;
  bool OnElementClick(TMarroElement* Element) override;
  void OnElementHover(TMarroElement*, bool) override {}
  void SetCursor(std::string_view Name) override { Cursor = Name; }
  void TransformText(std::string& Text, int32_t Mode) override;
  void ImportCss(std::string& Text, const std::string& Url, std::string& BaseUrl) override;
  void BeginOpacity(float Opacity) override;
  void BeginBoundedOpacity(float Opacity, const TMarroPosition& Bounds) override;
  void EndOpacity() override;
  void SetClip(const TMarroPosition& Rect, const TMarroBorderRadii& Radii) override;
  void DelClip() override;
  void SaveTransform() override;
  void RestoreTransform() override;
  void ApplyTransform(float A, float B, float C, float D, float E, float F) override;
  bool CanTransform() override;
  void GetViewport(TMarroPosition& Rect) override;
  void GetLanguage(std::string& Language, std::string& Culture) override;
  std::unique_ptr<TMarroElement> CreateElement(std::string_view,
                                               const std::vector<TMarroHtmlAttribute>&,
                                               TMarroDocument*) override {
    return nullptr;
  }
  void FillRect(TMarroPaintHandle Handle, const TMarroPosition& Rect,
                const TMarroWebColor& Color) override;
  void DrawLine(TMarroPaintHandle Handle, float X1, float Y1, float X2, float Y2,
                const TMarroWebColor& Color, float Width, uint8_t Style) override;

  // Loads a face's first usable source (empty or "truetype" format) into the
  // canvas; a face none of whose sources loads is marked as tried.
  void LoadFontFace(TMarroFontFaceEntry& Entry);

  // --- State -------------------------------------------------------------------

  TMarroCanvas* Canvas;  // not owned
  std::map<std::string, uint64_t> ImageCache;
  std::map<std::string, std::unique_ptr<TMarroAnimatedImage>> AnimatedImages;
  std::map<std::string, std::vector<uint8_t>> MemoryImages;  // "#" + name
  std::map<std::string, int64_t> FailedLoads;                // key -> clock ms
  // The bytes read for a key that did not decode, by their fingerprint: a
  // picture's damage is found only by decoding it, which the same bytes are
  // not given again when the key is tried after FailedLoads' back-off.
  std::map<std::string, uint64_t> UndecodedBytes;
  std::vector<std::unique_ptr<TMarroAnimatedImage>> RetiredAnimations;
  std::function<bool(TMarroAnimatedImage* Image)> OnIsAnimationInUse;
  std::map<std::string, TMarroCssCacheEntry> CssCache;
  std::string BaseUrl;
  float DefaultFontSize = 16;
  std::string DefaultFontName = "serif";
  float ViewportWidth = 1024;
  float ViewportHeight = 768;
  TMarroAnchorClickEvent OnAnchorClickEvent;
  TMarroElementClickEvent OnElementClickEvent;
  TMarroFetchUrlEvent OnFetchUrl;
  std::function<void(TMarroNativeContainer& Sender, const std::string& Key,
                     TMarroAnimatedImage* Image)>
      OnAnimatedImageLoaded;
  std::function<TMarroAnimationCursorBase*(TMarroNativeContainer& Sender, TMarroElement* Owner,
                                           TMarroAnimatedImage* Image)>
      OnStartAnimation;
  std::function<void(TMarroNativeContainer& Sender, TMarroAnimationCursorBase* Cursor)>
      OnStopAnimation;
  std::function<TMarroAnimationCursorBase*(TMarroNativeContainer& Sender, TMarroElement* Owner,
                                           double BeginSeconds, double EndSeconds)>
      OnStartTimedAnimation;
  std::function<void(TMarroNativeContainer& Sender)> OnCaptionChanged;
  // Whether the desktop's window colour is dark (for mcsAuto); unset counts
  // as light.
  std::function<bool()> OnIsSystemDark;
  std::string Caption;
  std::string Cursor;
  bool CaretVisible = false;
  uint8_t MediaType = 3;
  TMarroColorScheme ColorScheme = mcsAuto;
  TMarroClock Clock;

  // How long a failed image key is not tried again, ms.
  static constexpr int64_t kFailedLoadRetryMs = 5000;

 private:
  uint64_t LoadImageByUrl(const std::string& Url, const std::string& Base);
  uint64_t FindCachedImage(const std::string& Key) const;
  uint64_t LoadMemoryImage(const std::string& Key);
  uint64_t LoadResourceImage(std::string_view Name);
  uint64_t LoadLocalImage(const std::string& Key);
  // Decodes Stream from its current position: SVG through the canvas's SVG
  // renderer, animations, then the canvas's decoders, then WebP.
  uint64_t LoadImageFromStream(std::istream& Stream, const std::string& Key);
  // LoadImageFromStream over Bytes, unless they are the bytes that did not
  // decode for Key before.
  uint64_t LoadImageBytes(std::span<const uint8_t> Bytes, const std::string& Key);
  // Whether the bytes of this fingerprint did not decode for Key before;
  // NoteDecoded records how they fared.
  bool UndecodedBefore(uint64_t Fingerprint, const std::string& Key) const;
  void NoteDecoded(uint64_t Fingerprint, const std::string& Key, bool Decoded);
  // True when an animation of several frames was registered under Key;
  // Handle is the first frame's image either way (0 when none).
  bool LoadAnimatedFromStream(std::istream& Stream, const std::string& Key, uint64_t& Handle);
  void FreeAnimationFrames(TMarroAnimatedImage& Image);
  void ReleaseAnimatedImage(const std::string& Key);
  // The bytes of a fetchable URL through OnFetchUrl, or of a local file.
  bool ReadUrlBytes(const std::string& Url, std::vector<uint8_t>& Bytes);
  int64_t Now() const;
};

}  // namespace marro
