// The native container's resources: URL resolution, the image pipeline and
// its caches, embedded resources, linked style sheets and the view events.
#include "marro/dom/native_container.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>

#include "base/ascii.h"
#include "marro/base/data_uri.h"
#include "marro/base/url.h"
#include "marro/canvas/svg_renderer.h"
#include "marro/decoders/apng_decode.h"
#include "marro/decoders/gif_decode.h"
#include "marro/decoders/stream_io.h"
#include "marro/decoders/webp_decoder.h"
#include "platform/resources.h"

namespace marro {

namespace {

bool StartsWithResourceMark(std::string_view Url) {
  // A lone "#" or "@" carries no name, so it is treated as an ordinary URL.
  return Url.size() >= 2 && (Url[0] == '#' || Url[0] == '@');
}

bool IsDataUrl(std::string_view Url) {
  return Url.size() >= 6 && Url.substr(0, 5) == "data:";
}

bool IsAnimationStream(std::istream& Stream) {
  return IsGif(&Stream) || IsApng(&Stream) || IsAnimatedWebP(&Stream);
}

std::vector<uint8_t> ReadRest(std::istream& Stream) {
  std::vector<uint8_t> bytes;
  char buffer[65536];
  for (;;) {
    // Reading starts at the stream's current position, so callers rewind first if they need the
    // whole content. An error ends the loop like the end of the stream does, and the bytes read so
    // far are returned.
    const int64_t got = StreamRead(Stream, buffer, sizeof buffer);
    if (got <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  return bytes;
}

// The text with every line (ended by CR LF, LF or CR, or by the end) followed
// by CR LF, as style sheets are stored.
std::string JoinTextLines(std::string_view Bytes) {
  std::string text;
  // The extra sixteenth leaves room for the CRs added to text that has bare LFs; longer growth
  // only costs a reallocation.
  text.reserve(Bytes.size() + Bytes.size() / 16);
  size_t i = 0;
  while (i < Bytes.size()) {
    // Empty lines are kept, and a final line break does not add another line: "a\rb\n\nc" becomes
    // four lines, a, b, an empty one and c, while "a\n" stays one line.
    const size_t end = Bytes.find_first_of("\r\n", i);
    if (end == std::string_view::npos) {
      text.append(Bytes.substr(i));
      text.append("\r\n");
      break;
    }
    text.append(Bytes.substr(i, end - i));
    text.append("\r\n");
    i = end + 1;
    // A CR followed by LF is one line end; without this step each such pair would produce an extra
    // empty line.
    if (Bytes[end] == '\r' && i < Bytes.size() && Bytes[i] == '\n') ++i;
  }
  return text;
}

}  // namespace

// Decides from the leading bytes alone, so neither file extension nor declared type counts. Four
// bytes are enough for every format but WebP, which needs twelve because its name follows the RIFF
// tag and a length. An XML declaration, or a UTF-8 byte order mark followed by "<", is taken for
// SVG.
TMarroImageFormat SniffImageFormat(std::string_view Data) {
  if (Data.size() < 4) return mifUnknown;
  // Plain char may be signed, and then a byte such as 0x89 would compare as a negative number; the
  // cast prevents that.
  const auto u = [&](size_t i) { return static_cast<uint8_t>(Data[i]); };
  if (u(0) == 0x89 && Data.substr(1, 3) == "PNG") return mifPng;
  if (u(0) == 0xFF && u(1) == 0xD8 && u(2) == 0xFF) return mifJpeg;
  if (Data.substr(0, 2) == "BM") return mifBmp;
  if (Data.substr(0, 4) == "GIF8") return mifGif;
  if (Data.substr(0, 4) == "<svg" || Data.substr(0, 4) == "<?xm") return mifSvg;
  if (u(0) == 0xEF && u(1) == 0xBB && u(2) == 0xBF && Data[3] == '<') return mifSvg;
  if (Data.size() >= 12 && Data.substr(0, 4) == "RIFF" && Data.substr(8, 4) == "WEBP") {
    return mifWebP;
  }
  return mifUnknown;
}

bool IsHttpUrl(std::string_view Url) {
  return Url.size() > 7 && (Url.starts_with("http://") || Url.starts_with("https://"));
}

bool IsFetchableUrl(std::string_view Url) {
  TMarroUrl parsed;
  parsed.Parse(Url);
  // A scheme of one letter is refused so that a Windows drive such as "C:" counts as a local path
  // and not as something to fetch.
  return parsed.Scheme.size() >= 2 && !base::SameTextAscii(parsed.Scheme, "data");
}

std::string PercentDecodePath(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    // Decoding is a single pass: "a%20b" becomes "a b", and "%2541" becomes "%41" and is not
    // decoded again. A percent sign without two hex digits after it is copied as it stands.
    if (Text[i] == '%' && i + 2 < Text.size()) {
      const int hi = base::HexDigitValue(Text[i + 1]);
      const int lo = base::HexDigitValue(Text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(Text[i]);
  }
  return out;
}

// --- Life ----------------------------------------------------------------------------------

TMarroNativeContainer::TMarroNativeContainer(TMarroCanvas* ACanvas) : Canvas(ACanvas) {}

// Frees the retired animations even if a cursor still uses them, then the live ones, then the
// still images. A handle stored under an animated key is not put in ImageCache as well, so the two
// loops do not free the same entry twice. The canvas must still exist at this point.
TMarroNativeContainer::~TMarroNativeContainer() {
  ReleaseAnimatedImages(true);
  FailedLoads.clear();
  for (auto& [key, animation] : AnimatedImages) FreeAnimationFrames(*animation);
  AnimatedImages.clear();
  if (Canvas) {
    for (auto& [key, image] : ImageCache) Canvas->FreeImage(image);
  }
  ImageCache.clear();
  MemoryImages.clear();
  CssCache.clear();
}

int64_t TMarroNativeContainer::Now() const {
  // A supplied Clock replaces the steady clock, so its values need only be milliseconds from some
  // fixed start.
  if (Clock) return Clock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// --- URLs ----------------------------------------------------------------------------------

std::string TMarroNativeContainer::ResolveUrl(std::string_view Url, std::string_view Base) const {
  // A URL with a scheme and an authority stands on its own.
  size_t scanned = 0;
  while (scanned < Url.size() &&
         (base::IsAsciiAlpha(Url[scanned]) ||
          (scanned > 0 && (base::IsAsciiDigit(Url[scanned]) || Url[scanned] == '+' ||
                           Url[scanned] == '-' || Url[scanned] == '.')))) {
    ++scanned;
  }
  // The scan above stops at the first character that cannot belong to a scheme, so "a.b/c" stops
  // at the slash and is treated as relative.
  if (scanned > 0 && Url.substr(scanned, 3) == "://") return std::string(Url);

  // An empty Base means the container's own BaseUrl, not the absence of a base.
  const std::string_view base = Base.empty() ? std::string_view(BaseUrl) : Base;
  if (IsHttpUrl(base)) {
    TMarroUrl baseUrl, ref;
    baseUrl.Parse(base);
    ref.Parse(Url);
    // The qualification is needed, since the member function of the same name hides the free one.
    return marro::ResolveUrl(baseUrl, ref).Url;
  }
  if (Url.starts_with("//")) return "https:" + std::string(Url);
  // Rooted paths and drive letters ignore the base. Percent escapes are decoded here because the
  // result names a file, whereas URLs under an HTTP base keep theirs.
  if (Url.starts_with("/") || Url.starts_with("\\") || (Url.size() >= 2 && Url[1] == ':')) {
    return PercentDecodePath(Url);
  }
  if (base.empty()) return PercentDecodePath(Url);
  std::string result(base);
  // The base is treated as a folder, not as a document whose last part is dropped: "pages/" with
  // "a%20b.png" gives "pages/a b.png". A base that names a file would end up as a folder in the
  // path.
  if (!result.ends_with('\\') && !result.ends_with('/')) result.push_back('\\');
  return result + PercentDecodePath(Url);
}

std::string TMarroNativeContainer::ResolveResourceUrl(std::string_view Url,
                                                      std::string_view Base) const {
  // Marked names and data URLs are already complete, and joining them to a base would change the
  // key they are cached under.
  if (StartsWithResourceMark(Url) || IsDataUrl(Url)) return std::string(Url);
  return ResolveUrl(Url, Base);
}

// --- Images --------------------------------------------------------------------------------

uint64_t TMarroNativeContainer::FindCachedImage(const std::string& Key) const {
  if (auto it = AnimatedImages.find(Key); it != AnimatedImages.end()) {
    // For an animation the first frame stands for the image; one without frames falls through to
    // the still images.
    if (it->second->FrameCount() > 0) return it->second->GetFrame(0).Image;
  }
  if (auto it = ImageCache.find(Key); it != ImageCache.end()) return it->second;
  return 0;
}

// The common way in for image lookups. The resolved URL is the cache key; a hit returns at once,
// and a recent failure returns 0 without another attempt. Otherwise the form of the URL selects
// the source: memory, resource, data URL, fetch callback or local file. The handle stays owned by
// the container's caches, so callers must not free it.
uint64_t TMarroNativeContainer::LoadImageByUrl(const std::string& Url, const std::string& Base) {
  if (!Canvas) return 0;
  const std::string key = ResolveResourceUrl(Url, Base);
  if (const uint64_t cached = FindCachedImage(key)) return cached;
  // The absolute difference also ends the wait when a supplied clock has jumped far back; a signed
  // difference would then block the key until the clock caught up.
  if (auto it = FailedLoads.find(key);
      it != FailedLoads.end() && std::llabs(Now() - it->second) < kFailedLoadRetryMs) {
    return 0;
  }

  uint64_t handle = 0;
  if (Url.size() >= 2 && Url[0] == '#') {
    handle = LoadMemoryImage(Url);
  } else if (Url.size() >= 2 && Url[0] == '@') {
    handle = LoadResourceImage(std::string_view(Url).substr(1));
  } else if (IsDataUrl(Url)) {
    std::vector<uint8_t> bytes;
    if (DecodeDataUri(Url, bytes)) handle = LoadImageBytes(bytes, key);
  } else if (IsFetchableUrl(key)) {
    if (OnFetchUrl) {
      std::vector<uint8_t> bytes;
      bool success = false;
      OnFetchUrl(*this, key, bytes, success);
      if (success && !bytes.empty()) handle = LoadImageBytes(bytes, key);
    }
  } else {
    handle = LoadLocalImage(key);
  }

  if (handle != 0) {
    FailedLoads.erase(key);
    // Animated images already keep this handle as their first frame. Storing it here too would
    // make cleanup free it twice.
    if (!AnimatedImages.contains(key)) ImageCache[key] = handle;
  } else {
    // Every kind of failure is noted, including a missing fetch handler, so repeated layout or
    // painting does not retry on each call.
    FailedLoads[key] = Now();
  }
  return handle;
}

namespace {

// A picture file's bytes in a word, to tell them again.
uint64_t BytesFingerprint(std::span<const uint8_t> Bytes) {
  return std::hash<std::string_view>()(
             std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size())) ^
         Bytes.size();
}

}  // namespace

// True only if the last bytes tried under this key had the same fingerprint and did not decode.
// This outlasts the retry delay: the source is read again, but the costly decoding is skipped
// until its content changes.
bool TMarroNativeContainer::UndecodedBefore(uint64_t Fingerprint, const std::string& Key) const {
  const auto it = UndecodedBytes.find(Key);
  return it != UndecodedBytes.end() && it->second == Fingerprint;
}

void TMarroNativeContainer::NoteDecoded(uint64_t Fingerprint, const std::string& Key,
                                        bool Decoded) {
  if (Decoded)
    UndecodedBytes.erase(Key);
  else
    UndecodedBytes[Key] = Fingerprint;
}

uint64_t TMarroNativeContainer::LoadImageBytes(std::span<const uint8_t> Bytes,
                                               const std::string& Key) {
  const uint64_t fingerprint = BytesFingerprint(Bytes);
  if (UndecodedBefore(fingerprint, Key)) return 0;
  TReadOnlyStream stream(Bytes.data(), Bytes.size());
  // The stream reads the caller's bytes in place, so Bytes must stay alive until loading returns.
  const uint64_t handle = LoadImageFromStream(stream, Key);
  NoteDecoded(fingerprint, Key, handle != 0);
  return handle;
}

uint64_t TMarroNativeContainer::LoadLocalImage(const std::string& Key) {
  uint64_t handle = 0;
  // ReadWholeFile takes regular files only and never waits to open one: a
  // page naming a FIFO or a device must not hang the view.
  base::UninitializedVector<uint8_t> bytes;
  // Canvas is used without a check here; LoadImageByUrl has already returned if there is none.
  if (!ReadWholeFile(Key, bytes)) return Canvas->LoadImageFile(Key);
  const uint64_t fingerprint =
      BytesFingerprint(std::span<const uint8_t>(bytes.data(), bytes.size()));
  if (UndecodedBefore(fingerprint, Key)) return 0;
  {
    TReadOnlyStream file(bytes.data(), bytes.size());
    if (IsAnimationStream(file)) {
      StreamSetPosition(file, 0);
      LoadAnimatedFromStream(file, Key, handle);
    } else {
      StreamSetPosition(file, 0);
      char head[12] = {};
      const int64_t got = StreamRead(file, head, sizeof head);
      StreamSetPosition(file, 0);
      // Still WebP goes through LoadImageFromStream because that has a decoder of its own to fall
      // back on when the canvas cannot read the format. Other still formats go straight to the
      // canvas below.
      if (SniffImageFormat(std::string_view(head, size_t(std::max<int64_t>(got, 0)))) == mifWebP) {
        handle = LoadImageFromStream(file, Key);
      }
    }
  }
  // The file is read once: the canvas takes the bytes read here.
  if (handle == 0) handle = Canvas->LoadImageFileData(Key, std::move(bytes));
  NoteDecoded(fingerprint, Key, handle != 0);
  return handle;
}

uint64_t TMarroNativeContainer::LoadMemoryImage(const std::string& Key) {
  auto it = MemoryImages.find(Key);
  if (it == MemoryImages.end()) return 0;
  // Read in place: the bytes go only after loading.
  TReadOnlyStream stream(it->second.data(), it->second.size());
  const uint64_t handle = LoadImageFromStream(stream, Key);
  // Only the decoded form is kept from now on.
  MemoryImages.erase(it);
  return handle;
}

uint64_t TMarroNativeContainer::LoadResourceImage(std::string_view Name) {
  const std::optional<std::span<const uint8_t>> bytes = platform::FindResource(Name);
  if (!bytes) return 0;
  TReadOnlyStream stream(bytes->data(), bytes->size());
  // No key: an animated resource image shows its first frame only.
  return LoadImageFromStream(stream, std::string());
}

// Tries the decoders from the most specific to the most general: SVG, then animation, then the
// canvas, then the separate WebP decoder. Returns 0 if none gives an image. Key matters only for
// animations, which are stored under it.
uint64_t TMarroNativeContainer::LoadImageFromStream(std::istream& Stream, const std::string& Key) {
  if (!Canvas) return 0;
  const int64_t size = StreamSize(Stream);
  if (size == 0) return 0;
  const int64_t start = StreamPosition(Stream);
  char head[12] = {};
  const int64_t got = StreamRead(Stream, head, sizeof head);
  // The probe consumed up to twelve bytes; the decoders need them again.
  StreamSetPosition(Stream, start);
  const TMarroImageFormat format =
      SniffImageFormat(std::string_view(head, size_t(std::max<int64_t>(got, 0))));
  if (got <= 0) return 0;

  if (format == mifSvg) {
    const std::vector<uint8_t> bytes = ReadRest(Stream);
    // The canvas takes the length as a signed 32-bit number, so larger input is refused before the
    // cast.
    if (bytes.empty() || bytes.size() > size_t(INT32_MAX)) return 0;
    return Canvas->LoadSvgImage(reinterpret_cast<const char*>(bytes.data()),
                                static_cast<int32_t>(bytes.size()));
  }
  if (IsAnimationStream(Stream)) {
    uint64_t handle = 0;
    LoadAnimatedFromStream(Stream, Key, handle);
    if (handle != 0) return handle;
  }
  // The animation attempt may have moved the stream, so the still decoder starts from the
  // beginning.
  StreamSetPosition(Stream, 0);
  uint64_t handle = Canvas->LoadImageStream(&Stream);
  if (handle == 0 && format == mifWebP) {
    StreamSetPosition(Stream, 0);
    const std::vector<uint8_t> bytes = ReadRest(Stream);
    int32_t width = 0, height = 0;
    uint8_t* pixels = nullptr;
    if (!bytes.empty() && bytes.size() <= size_t(INT32_MAX) &&
        DecodeWebPPremultiplied(bytes.data(), static_cast<int32_t>(bytes.size()), width, height,
                                pixels)) {
      // Pixels are four bytes each with no padding, so a row of 100 pixels has a stride of 400
      // bytes.
      handle = Canvas->CreateImageFromPixels(width, height, pixels, 4 * width);
    }
    FreeWebPPixels(pixels);
  }
  return handle;
}

// The result says whether an animation was stored under Key, not whether an image was obtained: a
// single-frame picture returns false with a non-zero Handle. Callers should therefore test Handle.
// If nothing loads, the stream goes back to where it was.
bool TMarroNativeContainer::LoadAnimatedFromStream(std::istream& Stream, const std::string& Key,
                                                   uint64_t& Handle) {
  Handle = 0;
  if (!Canvas) return false;
  const int64_t position = StreamPosition(Stream);
  std::unique_ptr<TMarroAnimatedImage> animation = Canvas->LoadAnimatedImage(&Stream);
  if (!animation) {
    StreamSetPosition(Stream, position);
    return false;
  }
  if (animation->FrameCount() > 1 && !Key.empty()) {
    Handle = animation->GetFrame(0).Image;
    TMarroAnimatedImage* image = animation.get();
    // An older animation under this key must go through the in-use check first; assigning over it
    // would destroy an object that a cursor may still point to.
    ReleaseAnimatedImage(Key);
    AnimatedImages[Key] = std::move(animation);
    if (OnAnimatedImageLoaded) OnAnimatedImageLoaded(*this, Key, image);
    return true;
  }
  if (animation->FrameCount() > 0) Handle = animation->GetFrame(0).Image;
  // The first frame now belongs to the caller, so only the others are freed. The frame list is
  // then cleared so the discarded object no longer refers to the handle that was passed on.
  for (int32_t i = 1; i < animation->FrameCount(); ++i) {
    Canvas->FreeImage(animation->GetFrame(i).Image);
  }
  animation->ClearFrames();
  return false;
}

void TMarroNativeContainer::FreeAnimationFrames(TMarroAnimatedImage& Image) {
  if (Canvas) {
    for (const TMarroAnimFrame& frame : Image.Frames) Canvas->FreeImage(frame.Image);
  }
  Image.ClearFrames();
}

// Removes the animation from the lookup in either case. One in use moves to RetiredAnimations,
// which keeps its address valid, and ReleaseAnimatedImages frees it later.
void TMarroNativeContainer::ReleaseAnimatedImage(const std::string& Key) {
  auto it = AnimatedImages.find(Key);
  if (it == AnimatedImages.end()) return;
  if (OnIsAnimationInUse && OnIsAnimationInUse(it->second.get())) {
    // A cursor still shows it: keep it alive until the view lets go.
    RetiredAnimations.push_back(std::move(it->second));
  } else {
    FreeAnimationFrames(*it->second);
  }
  AnimatedImages.erase(it);
}

void TMarroNativeContainer::ReleaseAnimatedImages(bool All) {
  // Going backwards keeps the indexes still to be visited valid, since erasing shifts only the
  // later entries.
  for (size_t i = RetiredAnimations.size(); i-- > 0;) {
    TMarroAnimatedImage* image = RetiredAnimations[i].get();
    if (All || !OnIsAnimationInUse || !OnIsAnimationInUse(image)) {
      FreeAnimationFrames(*image);
      RetiredAnimations.erase(RetiredAnimations.begin() + static_cast<ptrdiff_t>(i));
    }
  }
}

void TMarroNativeContainer::AddImage(const std::string& Name, std::span<const uint8_t> Bytes) {
  const std::string key = "#" + Name;
  // Drops the old picture with its decoded forms; otherwise the cache would go on answering with
  // it.
  RemoveImage(Name);
  MemoryImages[key].assign(Bytes.begin(), Bytes.end());
  // The name may have been asked for before its bytes arrived, and that failure would delay the
  // new image.
  FailedLoads.clear();
}

void TMarroNativeContainer::RemoveImage(const std::string& Name) {
  const std::string key = "#" + Name;
  ReleaseAnimatedImages(false);
  ReleaseAnimatedImage(key);
  if (auto it = ImageCache.find(key); it != ImageCache.end()) {
    if (Canvas) Canvas->FreeImage(it->second);
    ImageCache.erase(it);
  }
  MemoryImages.erase(key);
}

void TMarroNativeContainer::ClearImageCache() {
  FailedLoads.clear();
  UndecodedBytes.clear();
  for (auto it = ImageCache.begin(); it != ImageCache.end();) {
    // Images added from memory survive: their source bytes are dropped after loading, so they
    // could not be loaded again. The rest can be read anew from their URLs.
    if (it->first.empty() || it->first[0] != '#') {
      if (Canvas) Canvas->FreeImage(it->second);
      it = ImageCache.erase(it);
    } else {
      ++it;
    }
  }
  // Releasing erases from AnimatedImages, so the keys are collected first to avoid changing the
  // map while it is being walked.
  std::vector<std::string> keys;
  for (const auto& [key, animation] : AnimatedImages) {
    if (key.empty() || key[0] != '#') keys.push_back(key);
  }
  for (const std::string& key : keys) ReleaseAnimatedImage(key);
  ReleaseAnimatedImages(false);
}

uint64_t TMarroNativeContainer::LoadImage(const std::string& Url, const std::string& BaseUrl) {
  return LoadImageByUrl(Url, BaseUrl);
}

void TMarroNativeContainer::GetImageSize(const std::string& Url, const std::string& BaseUrl,
                                         TMarroSizeF& Size) {
  Size = TMarroSizeF();
  const uint64_t image = LoadImageByUrl(Url, BaseUrl);
  // A non-zero handle implies a canvas, as LoadImageByUrl returns 0 without one. On failure the
  // size stays at its default.
  if (image != 0) Canvas->GetImageSize(image, Size.Width, Size.Height);
}

bool TMarroNativeContainer::GetImageSizeAndRatio(const std::string& Url, const std::string& BaseUrl,
                                                 TMarroSizeF& Size, bool& HasRatio, float& Ratio) {
  Size = TMarroSizeF();
  HasRatio = false;
  Ratio = 0;
  const uint64_t image = LoadImageByUrl(Url, BaseUrl);
  if (image == 0) return false;
  Canvas->GetImageSize(image, Size.Width, Size.Height);
  HasRatio = Canvas->GetImageRatio(image, Ratio);
  // The result reports the ratio, not the load: an image without a ratio returns false though Size
  // has been filled in.
  return HasRatio;
}

TMarroAnimatedImage* TMarroNativeContainer::GetAnimatedImage(const std::string& Url,
                                                             const std::string& BaseUrl) {
  // Only looks up and never loads, so the image must have been requested before; still images give
  // null.
  auto it = AnimatedImages.find(ResolveResourceUrl(Url, BaseUrl));
  return it == AnimatedImages.end() ? nullptr : it->second.get();
}

TMarroAnimationCursorBase* TMarroNativeContainer::StartAnimation(TMarroElement* Owner,
                                                                 TMarroAnimatedImage* Image) {
  if (!Image || !OnStartAnimation) return nullptr;
  return OnStartAnimation(*this, Owner, Image);
}

void TMarroNativeContainer::StopAnimation(TMarroAnimationCursorBase* Cursor) {
  if (Cursor && OnStopAnimation) OnStopAnimation(*this, Cursor);
}

TMarroAnimationCursorBase* TMarroNativeContainer::StartTimedAnimation(TMarroElement* Owner,
                                                                      double BeginSeconds,
                                                                      double EndSeconds) {
  if (!OnStartTimedAnimation) return nullptr;
  return OnStartTimedAnimation(*this, Owner, BeginSeconds, EndSeconds);
}

bool TMarroNativeContainer::GetSvgAnimation(const std::string& Url, const std::string& BaseUrl,
                                            double& BeginSeconds, double& EndSeconds) {
  BeginSeconds = 0;
  EndSeconds = 0;
  // The image is loaded if necessary. Both times stay 0 when the result is false.
  const uint64_t Image = LoadImageByUrl(Url, BaseUrl);
  TMarroSvgRendererBase* Svg = Image != 0 && Canvas ? Canvas->GetImageSvg(Image) : nullptr;
  if (!Svg || !Svg->HasAnimations()) return false;
  BeginSeconds = Svg->GetAnimationStartTime();
  EndSeconds = Svg->GetAnimationEndTime();
  return true;
}

// --- Style sheets and events ------------------------------------------------------------------

bool TMarroNativeContainer::ReadUrlBytes(const std::string& Url, std::vector<uint8_t>& Bytes) {
  Bytes.clear();
  bool success = false;
  if (IsFetchableUrl(Url)) {
    if (!OnFetchUrl) return false;
    OnFetchUrl(*this, Url, Bytes, success);
  } else {
    success = ReadWholeFile(Url, Bytes);
  }
  // A failed read may leave partial data behind, which must not reach the caller. An empty source
  // also counts as failure.
  if (!success) Bytes.clear();
  return success && !Bytes.empty();
}

void TMarroNativeContainer::ImportCss(std::string& Text, const std::string& Url,
                                      std::string& BaseUrl) {
  // BaseUrl goes in as the base for Url and comes out as the folder of the sheet, against which
  // the sheet's own relative URLs resolve. On failure Text is empty, BaseUrl is unchanged and
  // nothing is cached, so a later import tries again.
  Text.clear();
  const std::string key = ResolveUrl(Url, BaseUrl);
  if (auto it = CssCache.find(key); it != CssCache.end()) {
    Text = it->second.Text;
    // The folder is cached with the text, so a hit gives the caller the same base as the first
    // load did.
    BaseUrl = it->second.BaseUrl;
    return;
  }
  std::vector<uint8_t> bytes;
  if (IsFetchableUrl(key)) {
    if (!OnFetchUrl) return;
    bool success = false;
    OnFetchUrl(*this, key, bytes, success);
    if (!success || bytes.empty()) return;
    Text =
        JoinTextLines(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    TMarroUrl parsed, folder;
    parsed.Parse(key);
    folder.Build(parsed.Scheme, parsed.Authority, UrlPathDirectory(parsed.Path), {}, {});
    BaseUrl = folder.Url;
    CssCache[key] = {Text, BaseUrl};
    return;
  }
  if (!ReadWholeFile(key, bytes)) return;
  Text = JoinTextLines(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  const size_t slash = key.find_last_of("/\\");
  // The separator is kept: "themes/main.css" gives "themes/". A bare file name gives an empty
  // base, which ResolveUrl replaces with the container's BaseUrl.
  BaseUrl = slash == std::string::npos ? std::string() : key.substr(0, slash + 1);
  CssCache[key] = {Text, BaseUrl};
}

void TMarroNativeContainer::SetCaption(std::string_view Text) {
  // Stored before the event, so a handler that reads Caption sees the new text.
  Caption = Text;
  if (OnCaptionChanged) OnCaptionChanged(*this);
}

void TMarroNativeContainer::OnAnchorClick(std::string_view Url, TMarroElement* Element) {
  if (OnAnchorClickEvent) OnAnchorClickEvent(*this, Element, Url);
}

bool TMarroNativeContainer::OnElementClick(TMarroElement* Element) {
  // Without a handler the click counts as not handled.
  return OnElementClickEvent ? OnElementClickEvent(*this, Element) : false;
}

}  // namespace marro
