// Loading, painting, zoom, resizing and media changes, animation and the
// busy guard of the HTML view core.
#include "marro/control/html_view_core.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>

#include "marro/dom/document.h"
#include "marro/dom/element.h"
#include "marro/dom/native_container.h"
#include "marro/layout/render_item.h"
#include "marro/svg/svg_canvas_renderer.h"
#include "marro/svg/svg_renderer.h"

namespace marro {

namespace {

constexpr uint32_t kAutoScrollInterval = 50;
constexpr uint32_t kFadeInterval = 50;
constexpr uint32_t kAnimationInterval = 33;

std::unique_ptr<widgets::TTimer> MakeTimer(uint32_t Interval, std::function<void()> Tick) {
  auto timer = std::make_unique<widgets::TTimer>(nullptr);
  timer->SetEnabled(false);
  timer->SetInterval(Interval);
  timer->SetOnTimer([tick = std::move(Tick)](widgets::TObject*) { tick(); });
  return timer;
}

}  // namespace

TMarroHtmlViewCore::TMarroHtmlViewCore(TMarroCanvas* ACanvas) : Canvas(ACanvas) {
  AutoScrollTimer = MakeTimer(kAutoScrollInterval, [this] { AutoScrollTick(); });
  FadeTimer = MakeTimer(kFadeInterval, [this] { FadeTick(); });
  ScrollbarSettings.OnChange = [this] { Invalidate(); };
  Container = std::make_unique<TMarroNativeContainer>(ACanvas);
  Container->OnAnchorClickEvent = [this](TMarroNativeContainer&, TMarroElement* El,
                                         std::string_view Url) {
    AnchorClicked(El, std::string(Url));
  };
  Container->OnElementClickEvent = [this](TMarroNativeContainer&, TMarroElement* El) {
    return OnElementClick ? OnElementClick(Control, El) : false;
  };
  Container->OnFetchUrl = [this](TMarroNativeContainer&, const std::string& Url,
                                 std::vector<uint8_t>& Stream, bool& Success) {
    if (OnFetchUrl) OnFetchUrl(Control, Url, Stream, Success);
  };
  Container->OnStartAnimation = [this](TMarroNativeContainer&, TMarroElement* Owner,
                                       TMarroAnimatedImage* Image) -> TMarroAnimationCursorBase* {
    auto cursor = std::make_unique<TMarroAnimationCursor>(Image, Owner, TickCount());
    TMarroAnimationCursorBase* result = cursor.get();
    AddAnimationCursor(std::move(cursor));
    return result;
  };
  Container->OnStartTimedAnimation = [this](TMarroNativeContainer&, TMarroElement* Owner,
                                            double BeginSeconds,
                                            double EndSeconds) -> TMarroAnimationCursorBase* {
    auto cursor =
        std::make_unique<TMarroTimedAnimationCursor>(Owner, TickCount(), BeginSeconds, EndSeconds);
    TMarroAnimationCursorBase* result = cursor.get();
    AddAnimationCursor(std::move(cursor));
    return result;
  };
  Container->OnStopAnimation = [this](TMarroNativeContainer&, TMarroAnimationCursorBase* Cursor) {
    RemoveAnimationCursor(Cursor);
  };
  Container->OnIsAnimationInUse = [this](TMarroAnimatedImage* Image) {
    return IsAnimationInUse(Image);
  };
  AnimationTimer = MakeTimer(kAnimationInterval, [this] { AnimationTick(); });
}

TMarroHtmlViewCore::~TMarroHtmlViewCore() {
  AutoScrollTimer.reset();
  FadeTimer.reset();
  SvgRenderer.reset();
  SvgCursor = nullptr;
  Document.reset();
  DeferredDocuments.clear();
  DeferredRenderers.clear();
  ClearContainerHooks();
  AnimationTimer.reset();
  AnimationCursors.clear();
  Container.reset();
}

void TMarroHtmlViewCore::ClearContainerHooks() {
  if (!Container) return;
  Container->OnAnchorClickEvent = nullptr;
  Container->OnElementClickEvent = nullptr;
  Container->OnFetchUrl = nullptr;
  Container->OnStartAnimation = nullptr;
  Container->OnStartTimedAnimation = nullptr;
  Container->OnStopAnimation = nullptr;
  Container->OnIsAnimationInUse = nullptr;
}

// --- Host values ---------------------------------------------------------------------

uint64_t TMarroHtmlViewCore::TickCount() const {
  return OnGetTickCount ? OnGetTickCount() : 0;
}

double TMarroHtmlViewCore::EffectiveScale() const {
  return OnGetScale ? Zoom * OnGetScale() : Zoom;
}

// An unassigned size callback reads as an empty client area rather than a
// call through nothing.
float TMarroHtmlViewCore::ClientWidthPx() const {
  return OnGetClientWidth ? OnGetClientWidth() : 0;
}

float TMarroHtmlViewCore::ClientHeightPx() const {
  return OnGetClientHeight ? OnGetClientHeight() : 0;
}

float TMarroHtmlViewCore::ViewWidth() const {
  return static_cast<float>(ClientWidthPx() / EffectiveScale());
}

float TMarroHtmlViewCore::ViewHeight() const {
  return static_cast<float>(ClientHeightPx() / EffectiveScale());
}

void TMarroHtmlViewCore::FireScrollChanged() {
  if (OnScrollChanged) OnScrollChanged(Control);
}

// --- Busy guard ----------------------------------------------------------------------

void TMarroHtmlViewCore::EndUpdate() {
  --BusyCount;
  if (BusyCount > 0 || (DeferredDocuments.empty() && DeferredRenderers.empty())) return;
  DeferredDocuments.clear();
  DeferredRenderers.clear();
  if (Container) Container->ReleaseAnimatedImages(false);
}

// --- Loading -------------------------------------------------------------------------

void TMarroHtmlViewCore::LoadHtml(const std::string& Text, const std::string& ABaseUrl) {
  BaseUrl = ABaseUrl;
  Container->SetBaseUrl(ABaseUrl);
  Container->ClearCssCache();
  Lines.SetText(Text);
  Reload();
}

void TMarroHtmlViewCore::SetLines(const std::vector<std::string>& Value) {
  Lines.Assign(Value);
  Reload();
}

void TMarroHtmlViewCore::SetBaseUrl(const std::string& Value) {
  if (Value == BaseUrl) return;
  BaseUrl = Value;
  Container->SetBaseUrl(Value);
  Reload();
}

void TMarroHtmlViewCore::SetUserCss(const std::string& Value) {
  if (Value == UserCss) return;
  UserCss = Value;
  Reload();
}

void TMarroHtmlViewCore::Loaded() {
  if (Lines.Count() > 0) Reload();
}

void TMarroHtmlViewCore::AddImage(const std::string& Name, const std::vector<uint8_t>& Bytes) {
  Container->AddImage(Name, std::span<const uint8_t>(Bytes));
}

bool TMarroHtmlViewCore::LoadComplete() const {
  return !Document || !LayoutNeeded;
}

void TMarroHtmlViewCore::ClearContent() {
  if (SvgCursor) {
    TMarroAnimationCursorBase* cursor = SvgCursor;
    SvgCursor = nullptr;
    RemoveAnimationCursor(cursor);
  }
  if (BusyCount > 0) {
    if (Document) DeferredDocuments.push_back(std::move(Document));
    if (SvgRenderer) DeferredRenderers.push_back(std::move(SvgRenderer));
  } else {
    Document.reset();
    SvgRenderer.reset();
  }
  Container->ClearImageCache();
}

void TMarroHtmlViewCore::Reload() {
  const int32_t generation = ++LoadGeneration;
  ClearContent();
  if (ScrollY != 0 || DocHeight != 0) {
    ScrollY = 0;
    DocHeight = 0;
    FireScrollChanged();
  }
  LayoutNeeded = true;
  StopAutoScroll();
  MouseCaptured = false;
  WordSelecting = false;
  ThumbDragging = false;
  if (Lines.Count() == 0 || !Canvas) {
    Invalidate();
    return;
  }
  std::string text = Lines.Text();
  if (IsBinaryContent(text)) throw EMarroBinaryContent();
  if (IsSvgContent(text)) {
    LoadSvg(text);
    return;
  }
  if (OnBeforeParse) OnBeforeParse(Control);
  if (LoadGeneration != generation) return;  // the handler loaded something else
  Container->SetBaseUrl(BaseUrl);
  Container->ViewportWidth = std::nearbyint(ViewWidth());
  Container->ViewportHeight = std::nearbyint(ViewHeight());
  std::unique_ptr<TMarroDocument> doc =
      TMarroDocument::CreateFromString(std::move(text), Container.get(), {}, UserCss);
  if (LoadGeneration != generation) return;  // a newer load won; doc is freed
  AdoptDocument(std::move(doc));
}

void TMarroHtmlViewCore::AdoptDocument(std::unique_ptr<TMarroDocument> Doc) {
  Document = std::move(Doc);
  Document->OnChange = [this](TMarroDocument*) { DocumentChanged(); };
  if (OnAfterParse) OnAfterParse(Control);
  Invalidate();
}

void TMarroHtmlViewCore::LoadSvg(const std::string& Text) {
  auto renderer = std::make_unique<TMarroSvgCanvasRenderer>(Canvas);
  float width = 0;
  float height = 0;
  if (renderer->LoadFromText(Text.data(), static_cast<int32_t>(Text.size()), width, height)) {
    SvgRenderer = std::move(renderer);
    if (SvgRenderer->HasAnimations()) {
      auto cursor = std::make_unique<TMarroTimedAnimationCursor>(
          nullptr, TickCount(), SvgRenderer->GetAnimationStartTime(),
          SvgRenderer->GetAnimationEndTime());
      SvgCursor = cursor.get();
      AddAnimationCursor(std::move(cursor));
    }
  }
  Invalidate();
}

// --- Painting ------------------------------------------------------------------------

void TMarroHtmlViewCore::Paint(TMarroDC Handle, const TMarroPosition& ClipRect) {
  TBusyGuard guard(*this);
  if (OnBeforePaint) OnBeforePaint(Control);
  const double scale = EffectiveScale();
  Canvas->SetScale(static_cast<float>(scale));
  Canvas->BeginPaint(Handle);
  struct TEndPaint {
    TMarroCanvas* Canvas;
    ~TEndPaint() { Canvas->EndPaint(); }
  } endPaint{Canvas};

  const float w = ViewWidth();
  const float h = ViewHeight();
  TMarroPosition clip;
  clip.Init(static_cast<float>(ClipRect.X / scale), static_cast<float>(ClipRect.Y / scale),
            static_cast<float>(ClipRect.Width / scale),
            static_cast<float>(ClipRect.Height / scale));
  TMarroWebColor background = TMarroWebColor::Create(255, 255, 255, 255);
  if (OnGetBackgroundColor) OnGetBackgroundColor(background);

  if (SvgRenderer) {
    Canvas->FillRect(0, 0, w, h, background);
    if (SvgCursor) SvgRenderer->SetAnimationTime(SvgCursor->ElapsedSeconds());
    SvgRenderer->DrawInRect(0, 0, w, h);
  } else {
    Canvas->FillRect(clip.X, clip.Y, clip.Width, clip.Height, background);
    if (LayoutNeeded && Document) {
      Container->ViewportWidth = std::nearbyint(w);
      Container->ViewportHeight = std::nearbyint(h);
      const float oldHeight = DocHeight;
      TMarroDocument* laidOut = Document.get();
      laidOut->Render(std::nearbyint(w));
      if (Document.get() == laidOut) {
        DocHeight = Document->GetHeight();
        if (DocHeight != oldHeight) FireScrollChanged();
        LayoutNeeded = false;
        ClampScrollY(h);
      }
    }
    if (Document && !LayoutNeeded) {
      Document->Draw(static_cast<TMarroPaintHandle>(Handle), 0, -ScrollY, clip);
      if (DocHeight > h) PaintScrollbar(w, h, clip);
    }
  }
  if (OnAfterPaint) OnAfterPaint(Control);
}

void TMarroHtmlViewCore::Invalidate() {
  if (OnInvalidate) OnInvalidate();
}

void TMarroHtmlViewCore::InvalidateViewRect(const TMarroPosition& Rect) {
  if (!OnInvalidateRect) {
    Invalidate();
    return;
  }
  const double s = EffectiveScale();
  TMarroPosition device;
  device.Init(static_cast<float>(Rect.X * s), static_cast<float>(Rect.Y * s),
              static_cast<float>(Rect.Width * s), static_cast<float>(Rect.Height * s));
  OnInvalidateRect(device);
}

void TMarroHtmlViewCore::InvalidateDocRect(const TMarroPosition& Rect) {
  TMarroPosition view = Rect;
  view.Y -= ScrollY;
  InvalidateViewRect(view);
}

void TMarroHtmlViewCore::ShowCaret() {
  Container->CaretVisible = true;
  if (OnRestartCaretBlink) OnRestartCaretBlink();
}

bool TMarroHtmlViewCore::FocusedIsFocusable() const {
  return Document && Document->Focused && Document->Focused->IsFocusable();
}

void TMarroHtmlViewCore::BlinkCaret() {
  if (!Container) return;
  Container->CaretVisible = !Container->CaretVisible;
  if (FocusedIsFocusable() && (!OnHasFocus || OnHasFocus())) Invalidate();
}

// --- Zoom, size and media --------------------------------------------------------------

void TMarroHtmlViewCore::SetZoom(double Z) {
  Z = std::clamp(Z, 0.25, 4.0);
  if (Z == Zoom) return;
  Zoom = Z;
  Canvas->SetScale(static_cast<float>(EffectiveScale()));
  LayoutNeeded = true;
  Invalidate();
}

TMarroColorScheme TMarroHtmlViewCore::GetColorScheme() const {
  return Container ? Container->ColorScheme : mcsAuto;
}

void TMarroHtmlViewCore::SetColorScheme(TMarroColorScheme Value) {
  if (!Container || Container->ColorScheme == Value) return;
  Container->ColorScheme = Value;
  ApplyMediaChange();
}

void TMarroHtmlViewCore::Resize() {
  const double scale = EffectiveScale();
  const auto w = static_cast<int32_t>(std::nearbyint(ClientWidthPx() / scale));
  const auto h = static_cast<int32_t>(std::nearbyint(ClientHeightPx() / scale));
  Container->ViewportWidth = static_cast<float>(w);
  Container->ViewportHeight = static_cast<float>(h);
  if (w == LastClientWidth && h == LastClientHeight && scale == LastScale) {
    if (!LayoutNeeded) ClampScrollY(ViewHeight());
    return;
  }
  LastClientWidth = w;
  LastClientHeight = h;
  LastScale = scale;
  ApplyMediaChange();
}

void TMarroHtmlViewCore::ApplyMediaChange() {
  if (Document && Document->MediaChanged()) Document->Restyle();
  LayoutNeeded = true;
  Invalidate();
}

void TMarroHtmlViewCore::DocumentChanged() {
  LayoutNeeded = true;
  Invalidate();
}

// --- Animation -----------------------------------------------------------------------

void TMarroHtmlViewCore::AddAnimationCursor(std::unique_ptr<TMarroAnimationCursorBase> Cursor) {
  AnimationCursors.push_back(std::move(Cursor));
  if (!AnimationTimer->Enabled()) AnimationTimer->SetEnabled(true);
}

void TMarroHtmlViewCore::RemoveAnimationCursor(TMarroAnimationCursorBase* Cursor) {
  std::erase_if(AnimationCursors, [Cursor](const auto& c) { return c.get() == Cursor; });
  if (Cursor == SvgCursor) SvgCursor = nullptr;
  if (AnimationCursors.empty()) AnimationTimer->SetEnabled(false);
}

bool TMarroHtmlViewCore::IsAnimationInUse(const TMarroAnimatedImage* Image) const {
  return std::any_of(AnimationCursors.begin(), AnimationCursors.end(), [Image](const auto& c) {
    const auto* cursor = dynamic_cast<const TMarroAnimationCursor*>(c.get());
    return cursor && cursor->Image == Image;
  });
}

void TMarroHtmlViewCore::AnimationTick() {
  TBusyGuard guard(*this);
  if (AnimationCursors.empty()) {
    AnimationTimer->SetEnabled(false);
    return;
  }
  TMarroPosition visible;
  visible.Init(0, ScrollY, std::nearbyint(ViewWidth()), std::nearbyint(ViewHeight()));
  const uint64_t now = TickCount();
  bool anyRunning = false;
  // Invalidation may reach the host, which must not change the list under
  // the loop; index access keeps it safe if it does.
  for (size_t i = 0; i < AnimationCursors.size(); ++i) {
    TMarroAnimationCursorBase* cursor = AnimationCursors[i].get();
    if (cursor->Finished) continue;
    anyRunning = true;
    if (!cursor->Advance(now)) continue;
    if (!cursor->Target) {
      Invalidate();
      continue;
    }
    // An element in a display:none subtree or a closed details element has
    // no box to repaint.
    const auto* el = static_cast<const TMarroElement*>(cursor->Target);
    const TMarroRenderItem* item = el->GetRenderItem();
    if (!item) continue;
    TMarroPosition box;
    item->GetPlacement(box);
    if (box.Width > 0 && box.Height > 0 && box.Intersects(visible)) InvalidateDocRect(box);
  }
  if (!anyRunning) AnimationTimer->SetEnabled(false);
}

void TMarroHtmlViewCore::PauseAnimations() {
  if (!AnimationTimer->Enabled()) return;
  const uint64_t now = TickCount();
  for (auto& cursor : AnimationCursors) cursor->Pause(now);
  AnimationTimer->SetEnabled(false);
}

void TMarroHtmlViewCore::ResumeAnimations() {
  const uint64_t now = TickCount();
  bool anyRunning = false;
  for (auto& cursor : AnimationCursors) {
    cursor->Resume(now);
    anyRunning = anyRunning || !cursor->Finished;
  }
  if (anyRunning) AnimationTimer->SetEnabled(true);
}

}  // namespace marro
