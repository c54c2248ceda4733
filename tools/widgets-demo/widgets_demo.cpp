// widgets-demo [--screenshot OUT.png]
// A form with every kind of control of the widget layer, a self-painting
// control that scrolls through its own messages, and a Marro control base
// painting a gradient, a rounded rectangle and text through the Cairo canvas.
// With --screenshot the form is shown, painted, written to OUT.png as the X
// server holds it, and the program ends.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "marro/base/font_description.h"
#include "marro/base/gradient_layer.h"
#include "marro/control/control_base.h"
#include "widgets/ext_ctrls.h"
#include "widgets/forms.h"
#include "widgets/lcl_intf.h"
#include "widgets/spin.h"
#include "widgets/std_ctrls.h"

namespace {

using namespace widgets;

marro::TMarroWebColor Rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  return marro::TMarroWebColor::Create(r, g, b, a);
}

// A Marro control: a gradient, a rounded card and text.
class TCanvasDemo : public marro::TMarroControlBase {
 public:
  using TMarroControlBase::TMarroControlBase;
  bool Painted = false;

 protected:
  void PaintCanvas() override {
    marro::TMarroCanvas* c = RenderCanvas;
    float w = static_cast<float>(ClientWidth()), h = static_cast<float>(ClientHeight());
    c->Resize(ClientWidth(), ClientHeight());
    c->SetScale(1);
    c->BeginPaint(GetPaintDC());
    marro::TMarroLinearGradientLayer g;
    g.StartPoint = marro::MarroPointF(0, 0);
    g.EndPoint = marro::MarroPointF(w, h);
    for (auto [offset, color] :
         {std::pair{0.0f, Rgba(32, 96, 208)}, std::pair{0.55f, Rgba(120, 60, 200)},
          std::pair{1.0f, Rgba(230, 80, 120)}}) {
      marro::TMarroColorPoint p;
      marro::InitColorPoint(p, offset, color);
      g.ColorPoints.push_back(p);
    }
    c->FillLinearGradient(0, 0, w, h, marro::TMarroBorderRadii(), &g);
    c->FillRoundRectUniform(20, 60, w - 40, h - 80, 16, Rgba(255, 255, 255, 225));
    marro::TMarroFontDescription d;
    marro::InitFontDescription(d);
    d.Family = "sans-serif";
    d.Size = 20;
    d.Weight = 700;
    marro::TMarroFontMetrics m;
    uint64_t title = c->GetSharedFont(d, m);
    c->DrawTextAt("Marro on Cairo", title, Rgba(255, 255, 255), 20, 18, false);
    d.Size = 13;
    d.Weight = 400;
    uint64_t body = c->GetSharedFont(d, m);
    c->DrawTextAt("TMarroControlBase paints through", body, Rgba(40, 40, 60), 36, 80, false);
    c->DrawTextAt("its canvas: a gradient, a rounded", body, Rgba(40, 40, 60), 36, 100, false);
    c->DrawTextAt("rectangle and this text.", body, Rgba(40, 40, 60), 36, 120, false);
    c->FillEllipse(w - 80, h - 70, 36, 36, Rgba(230, 80, 120));
    c->EndPaint();
    Painted = true;
  }
};

// A self-painting list that scrolls with its vertical scroll bar: the
// scroll-bar messages arrive through its message table.
class TScrollDemo : public TCustomControl {
  VOL_MESSAGE_MAP(TScrollDemo, TCustomControl)

 public:
  explicit TScrollDemo(TComponent* AOwner) : TCustomControl(AOwner) {
    SetBorderStyle(bsSingle);
    SetColor(clWindow);
    SetTabStop(true);
  }

  void InitializeWnd() override { UpdateScrollBar(); }

 protected:
  void Paint() override {
    TCanvas& c = Canvas();
    int32_t row = RowHeight();
    for (int32_t i = top_; i < kRows && (i - top_) * row < ClientHeight(); ++i) {
      int32_t y = (i - top_) * row;
      c.Brush.Color = i % 2 ? clWindow : RGBToColor(236, 240, 248);
      c.FillRect(Rect(0, y, ClientWidth(), y + row));
      c.Brush.Style = bsClear;
      c.Font().SetColor(clWindowText);
      c.TextOut(6, y + 2, "Self-painted row " + std::to_string(i + 1));
      c.Brush.Style = bsSolid;
    }
  }

  void WMVScroll(TLMessage& M) {
    int32_t page = ClientHeight() / RowHeight();
    switch (LOWORD(M.WParam)) {
      case SB_LINEUP:
        top_ -= 1;
        break;
      case SB_LINEDOWN:
        top_ += 1;
        break;
      case SB_PAGEUP:
        top_ -= page;
        break;
      case SB_PAGEDOWN:
        top_ += page;
        break;
      case SB_THUMBTRACK:
      case SB_THUMBPOSITION: {
        TScrollInfo i;
        i.fMask = SIF_TRACKPOS;
        GetScrollInfo(Handle(), SB_VERT, i);
        top_ = i.nTrackPos;
        break;
      }
      default:
        return;
    }
    UpdateScrollBar();
    Invalidate();
  }

  void WMMouseWheel(TLMessage& M) {
    top_ -= GET_WHEEL_DELTA_WPARAM(M.WParam) / WHEEL_DELTA * 3;
    UpdateScrollBar();
    Invalidate();
    M.Result = 1;
  }

  void WMSize(TLMessage& M) {
    InheritedMessage(M);
    UpdateScrollBar();
  }

 private:
  static constexpr int32_t kRows = 40;
  int32_t RowHeight() { return Canvas().TextHeight("Wg") + 4; }
  void UpdateScrollBar() {
    if (!HandleAllocated()) return;
    TScrollInfo i;
    i.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    i.nMin = 0;
    i.nMax = kRows - 1;
    i.nPage = static_cast<uint32_t>(std::max(ClientHeight() / RowHeight(), 1));
    i.nPos = top_;
    top_ = SetScrollInfo(Handle(), SB_VERT, i, true);
  }

  int32_t top_ = 0;
};

const TMessageMap& TScrollDemo::ClassMessageMap() {
  static const TMessageMap map(&TCustomControl::ClassMessageMap(),
                               {
                                   MessageEntry(WM_VSCROLL, &TScrollDemo::WMVScroll),
                                   MessageEntry(WM_MOUSEWHEEL, &TScrollDemo::WMMouseWheel),
                                   MessageEntry(WM_SIZE, &TScrollDemo::WMSize),
                               });
  return map;
}

class TDemoForm : public TForm {
 public:
  explicit TDemoForm(TComponent* AOwner) : TForm(AOwner) {
    SetCaption("Widgets demo");
    SetBounds(60, 60, 700, 520);
    SetBorderStyle(bsSizeable);

    auto* title = Add<TLabel>(16, 12, 300, 20);
    title->SetCaption("Widget layer on GTK 3");
    title->Font().SetStyle({fsBold});
    title->Font().SetSize(13);
    auto* wrapped = Add<TLabel>(16, 40, 300, 40);
    wrapped->SetWordWrap(true);
    wrapped->SetCaption(
        "Labels wrap at their width and may be bold, aligned or marked with an &accelerator.");
    auto* right = Add<TLabel>(16, 80, 300, 18);
    right->SetAutoSize(false);
    right->SetAlignment(taRightJustify);
    right->SetCaption("right-aligned label");

    Add<TEdit>(16, 106, 145, 25)->SetText("An edit");
    auto* password = Add<TEdit>(171, 106, 145, 25);
    password->SetPasswordChar('*');
    password->SetText("secret");
    auto* hint = Add<TEdit>(16, 140, 300, 25);
    hint->SetTextHint("Text hint of an empty edit");

    auto* list = Add<TComboBox>(16, 174, 145, 25);
    list->SetStyle(csDropDownList);
    for (const char* s : {"NTFS", "FAT32", "exFAT"}) list->Items().Add(s);
    list->SetItemIndex(0);
    auto* editable = Add<TComboBox>(171, 174, 145, 25);
    for (const char* s : {"R:\\", "S:\\"}) editable->Items().Add(s);
    editable->SetText("T:\\Temp");

    auto* spin = Add<TSpinEdit>(16, 208, 140, 25);
    spin->SetMaxValue(1024);
    spin->SetValue(64);
    auto* check = Add<TCheckBox>(171, 210, 140, 20);
    check->SetCaption("&Dynamic memory");
    check->SetChecked(true);
    auto* grayed = Add<TCheckBox>(171, 232, 140, 20);
    grayed->SetCaption("Mixed state");
    grayed->SetAllowGrayed(true);
    grayed->SetState(cbGrayed);

    auto* group = Add<TGroupBox>(16, 258, 300, 80);
    group->SetCaption("File system");
    auto* r1 = Create<TRadioButton>(this);
    r1->SetParent(group);
    r1->SetBounds(10, 4, 120, 22);
    r1->SetCaption("&NTFS");
    auto* r2 = Create<TRadioButton>(this);
    r2->SetParent(group);
    r2->SetBounds(140, 4, 120, 22);
    r2->SetCaption("&FAT32");
    r2->SetChecked(true);

    auto* memo = Add<TMemo>(16, 346, 300, 110);
    memo->Lines().Add("A memo holds lines of text.");
    memo->Lines().Add("It wraps long lines and scrolls.");
    memo->SetScrollBars(ssAutoVertical);

    Canvas = Create<TCanvasDemo>(this);
    Canvas->SetParent(this);
    Canvas->SetBounds(336, 12, 348, 200);

    auto* panel = Add<TPanel>(336, 222, 348, 44);
    panel->SetCaption("TPanel with a raised bevel");

    Scroller = Create<TScrollDemo>(this);
    Scroller->SetParent(this);
    Scroller->SetBounds(336, 276, 348, 180);

    auto* ok = Add<TButton>(504, 470, 85, 30);
    ok->SetCaption("OK");
    ok->SetDefault(true);
    ok->SetAnchors({akRight, akBottom});
    ok->OnClick = [this](TObject*) { Close(); };
    auto* cancel = Add<TButton>(599, 470, 85, 30);
    cancel->SetCaption("Cancel");
    cancel->SetCancel(true);
    cancel->SetAnchors({akRight, akBottom});
    cancel->OnClick = [this](TObject*) { Close(); };
  }

  TCanvasDemo* Canvas = nullptr;
  TScrollDemo* Scroller = nullptr;

 private:
  template <typename T>
  T* Add(int32_t l, int32_t t, int32_t w, int32_t h) {
    T* c = Create<T>(this);
    c->SetParent(this);
    c->SetBounds(l, t, w, h);
    return c;
  }
};

// Waits (through the message loop) until the window has been painted with
// the Marro control in it and GTK has nothing left to do; false on time-out.
bool WaitUntilPainted(TDemoForm* form) {
  bool expired = false;
  guint guard = g_timeout_add(
      15000,
      [](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!form->Canvas->Painted && !expired) Application->HandleMessage();
  // One more frame, so that what was queued while painting is out too.
  bool framed = false;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(form->WindowWidget());
  gulong id = g_signal_connect(
      clock, "after-paint",
      G_CALLBACK(+[](GdkFrameClock*, gpointer p) { *static_cast<bool*>(p) = true; }), &framed);
  gtk_widget_queue_draw(form->WindowWidget());
  while (!framed && !expired) Application->HandleMessage();
  g_signal_handler_disconnect(clock, id);
  Application->ProcessMessages();
  gdk_display_sync(gdk_display_get_default());
  if (!expired) g_source_remove(guard);
  return !expired;
}

int Screenshot(TDemoForm* form, const char* path) {
  form->Show();
  if (!WaitUntilPainted(form)) {
    std::fprintf(stderr, "widgets-demo: the window was not painted in time\n");
    return 1;
  }
  GdkWindow* window = gtk_widget_get_window(form->WindowWidget());
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                               gdk_window_get_height(window));
  if (!shot) {
    std::fprintf(stderr, "widgets-demo: cannot read the window's pixels\n");
    return 1;
  }
  GError* error = nullptr;
  bool saved = gdk_pixbuf_save(shot, path, "png", &error, nullptr);
  g_object_unref(shot);
  if (!saved) {
    std::fprintf(stderr, "widgets-demo: %s\n", error ? error->message : "cannot write the picture");
    if (error) g_error_free(error);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* screenshot = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      screenshot = argv[++i];
    } else {
      std::fprintf(stderr, "usage: widgets-demo [--screenshot OUT.png]\n");
      return 2;
    }
  }
  Application->Initialize(wskGtk);
  if (!Application->UsesGtk()) {
    std::fprintf(stderr, "widgets-demo: no display\n");
    return 1;
  }
  Application->SetTitle("Widgets demo");
  TDemoForm* form = nullptr;
  Application->CreateForm(form);
  int rc = 0;
  if (screenshot)
    rc = Screenshot(form, screenshot);
  else
    Application->Run();
  Application->DestroyComponents();
  return rc;
}
