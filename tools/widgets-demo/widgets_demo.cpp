// widgets-demo [--screenshot OUT.png]
// A form with every kind of control of the widget layer, a main menu and a
// tool bar driven by one action list, a pop-up menu, a status line, a
// self-painting control that scrolls through its own messages, and a Marro
// control base painting a gradient, a rounded rectangle and text through the
// Cairo canvas. With --screenshot the form is shown with its pop-up menu
// open, painted, written to OUT.png as the X server holds it, and the
// program ends.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "marro/base/font_description.h"
#include "marro/base/gradient_layer.h"
#include "marro/control/control_base.h"
#include "widgets/actn_list.h"
#include "widgets/com_ctrls.h"
#include "widgets/edit_btn.h"
#include "widgets/ext_ctrls.h"
#include "widgets/forms.h"
#include "widgets/frame_wait.h"
#include "widgets/gtk_ptr.h"
#include "widgets/img_list.h"
#include "widgets/lcl_intf.h"
#include "widgets/menus.h"
#include "widgets/spin.h"
#include "widgets/std_ctrls.h"

namespace {

using namespace widgets;

// Builds one form whose constructor lays out the controls, then either runs the message loop or
// takes one picture, with exit code 2 for bad arguments and 1 for a failure. The constructor calls
// BuildCommands before anything else, because later lines need the pop-up menu and the status
// panel it creates. Most user actions end in SetStatus, which writes to that panel, or in Close.
// The canvas control raises a flag at the end of its painting, and the screenshot path waits for
// that flag before it opens the menu and saves.
marro::TMarroWebColor Rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  return marro::TMarroWebColor::Create(r, g, b, a);
}

// A Marro control: a gradient, a rounded card and text.
class TCanvasDemo : public marro::TMarroControlBase {
 public:
  using TMarroControlBase::TMarroControlBase;
  // Goes true at the end of the first PaintCanvas and stays true; Screenshot polls it to learn
  // that the control has drawn.
  bool Painted = false;

 protected:
  void PaintCanvas() override {
    marro::TMarroCanvas* c = RenderCanvas;
    float w = static_cast<float>(ClientWidth()), h = static_cast<float>(ClientHeight());
    // The canvas takes the current client size before BeginPaint, so the coordinates below are in
    // client pixels at scale 1.
    c->Resize(ClientWidth(), ClientHeight());
    c->SetScale(1);
    c->BeginPaint(GetPaintDC());
    marro::TMarroLinearGradientLayer g;
    g.StartPoint = marro::MarroPointF(0, 0);
    g.EndPoint = marro::MarroPointF(w, h);
    // The stops run along the diagonal from the top left to the bottom right corner, with the
    // middle colour slightly past half way at 0.55.
    for (auto [offset, color] :
         {std::pair{0.0f, Rgba(32, 96, 208)}, std::pair{0.55f, Rgba(120, 60, 200)},
          std::pair{1.0f, Rgba(230, 80, 120)}}) {
      marro::TMarroColorPoint p;
      marro::InitColorPoint(p, offset, color);
      g.ColorPoints.push_back(p);
    }
    c->FillLinearGradient(0, 0, w, h, marro::TMarroBorderRadii(), &g);
    // An alpha of 225 out of 255 lets a little of the gradient show through the card.
    c->FillRoundRectUniform(20, 60, w - 40, h - 80, 16, Rgba(255, 255, 255, 225));
    marro::TMarroFontDescription d;
    marro::InitFontDescription(d);
    d.Family = "sans-serif";
    d.Size = 20;
    d.Weight = 700;
    marro::TMarroFontMetrics m;
    uint64_t title = c->GetSharedFont(d, m);
    c->DrawTextAt("Marro on Cairo", title, Rgba(255, 255, 255), 20, 18, false);
    // The description is reused for the second font: the family stays, and size and weight change
    // before GetSharedFont is asked again.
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

  // UpdateScrollBar returns early while there is no handle, so the range and position are handed
  // over here, once the window exists.
  void InitializeWnd() override { UpdateScrollBar(); }

 protected:
  void Paint() override {
    TCanvas& c = Canvas();
    int32_t row = RowHeight();
    // Stops at the first row that would start at or below the client bottom, so a partly visible
    // last row is still painted. With rows of 20 pixels, a height of 178 and top_ at 5, i runs
    // from 5 to 13 and the last row starts at 160.
    for (int32_t i = top_; i < kRows && (i - top_) * row < ClientHeight(); ++i) {
      int32_t y = (i - top_) * row;
      // The stripe depends on the row number and not on the screen position, so a row keeps its
      // colour while it scrolls.
      c.Brush.Color = i % 2 ? clWindow : RGBToColor(236, 240, 248);
      c.FillRect(Rect(0, y, ClientWidth(), y + row));
      // A clear brush keeps the text from painting a background over the stripe; the style returns
      // to solid for the next FillRect.
      c.Brush.Style = bsClear;
      c.Font().SetColor(clWindowText);
      c.TextOut(6, y + 2, "Self-painted row " + std::to_string(i + 1));
      c.Brush.Style = bsSolid;
    }
  }

  // Moves top_ by a row, a page or to the dragged position. The result may lie outside the range
  // for a moment: UpdateScrollBar then replaces it with the position the scroll bar reports.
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
        // During a drag the position is read from the scroll bar itself, since nTrackPos is filled
        // in when SIF_TRACKPOS is asked for.
        TScrollInfo i;
        i.fMask = SIF_TRACKPOS;
        GetScrollInfo(Handle(), SB_VERT, i);
        top_ = i.nTrackPos;
        break;
      }
      // Other scroll codes leave top_ alone, so they skip the update and the repaint as well.
      default:
        return;
    }
    UpdateScrollBar();
    Invalidate();
  }

  void WMMouseWheel(TLMessage& M) {
    // One wheel step moves three rows, and a positive delta moves towards the first row: twice
    // WHEEL_DELTA takes 6 off top_.
    top_ -= GET_WHEEL_DELTA_WPARAM(M.WParam) / WHEEL_DELTA * 3;
    UpdateScrollBar();
    Invalidate();
    M.Result = 1;
  }

  void WMSize(TLMessage& M) {
    // The inherited handler deals with the new size first; the page size is then worked out from
    // the client height.
    InheritedMessage(M);
    UpdateScrollBar();
  }

 private:
  static constexpr int32_t kRows = 40;
  // Measured at each call, so it follows the font. "Wg" covers a tall letter and a descender, and
  // the 4 extra pixels leave room around the text, which Paint starts 2 pixels down.
  int32_t RowHeight() { return Canvas().TextHeight("Wg") + 4; }
  void UpdateScrollBar() {
    if (!HandleAllocated()) return;
    TScrollInfo i;
    i.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    i.nMin = 0;
    // nMax is inclusive, so 40 rows give 0 to 39. By the Win32 scroll rule a page of 9 then makes
    // 31 the highest position, which shows rows 32 to 40.
    i.nMax = kRows - 1;
    // A window lower than one row would give a page of 0, so at least 1 is passed.
    i.nPage = static_cast<uint32_t>(std::max(ClientHeight() / RowHeight(), 1));
    i.nPos = top_;
    // Storing the returned position keeps top_ and the scroll bar in step after a step past either
    // end or a change of page size.
    top_ = SetScrollInfo(Handle(), SB_VERT, i, true);
  }

  // Zero-based index of the row drawn at the top of the client area.
  int32_t top_ = 0;
};

const TMessageMap& TScrollDemo::ClassMessageMap() {
  // Built once, at the first call, and linked to the parent's table, so the three entries add to
  // its handlers.
  static const TMessageMap map(&TCustomControl::ClassMessageMap(),
                               {
                                   MessageEntry(WM_VSCROLL, &TScrollDemo::WMVScroll),
                                   MessageEntry(WM_MOUSEWHEEL, &TScrollDemo::WMMouseWheel),
                                   MessageEntry(WM_SIZE, &TScrollDemo::WMSize),
                               });
  return map;
}

// A tool-bar picture drawn at one size: a rounded tile with a sign on it.
std::vector<uint8_t> IconPng(int size, double r, double g, double b, char sign) {
  CairoSurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
  CairoPtr cr(cairo_create(s.get()));
  // Lengths are multiples of a sixteenth of the side, so the sign keeps its proportions: at 16
  // pixels the radius is 3 and the arm 4, at 32 they are 6 and 8.
  double u = size / 16.0, radius = 3 * u;
  cairo_new_sub_path(cr.get());
  // Four quarter arcs go clockwise from the top right corner. Cairo joins the end of one arc to
  // the start of the next with a straight line, so the edges need no calls of their own.
  cairo_arc(cr.get(), size - radius - u, radius + u, radius, -M_PI / 2, 0);
  cairo_arc(cr.get(), size - radius - u, size - radius - u, radius, 0, M_PI / 2);
  cairo_arc(cr.get(), radius + u, size - radius - u, radius, M_PI / 2, M_PI);
  cairo_arc(cr.get(), radius + u, radius + u, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr.get());
  cairo_set_source_rgb(cr.get(), r, g, b);
  cairo_fill(cr.get());
  cairo_set_source_rgb(cr.get(), 1, 1, 1);
  cairo_set_line_width(cr.get(), 2 * u);
  cairo_set_line_cap(cr.get(), CAIRO_LINE_CAP_ROUND);
  double c = size / 2.0, arm = 4 * u;
  // The minus is the horizontal bar of the plus, so both signs share this step.
  if (sign == '+' || sign == '-') {
    cairo_move_to(cr.get(), c - arm, c);
    cairo_line_to(cr.get(), c + arm, c);
  }
  if (sign == '+') {
    cairo_move_to(cr.get(), c, c - arm);
    cairo_line_to(cr.get(), c, c + arm);
  }
  // Leaves a gap of 0.6 radians at the right, which turns the circle into an open ring.
  if (sign == 'o') cairo_arc(cr.get(), c, c, arm, 0.3, 2 * M_PI - 0.3);
  if (sign == '?') {
    // The hook sweeps three quarters of a circle, from the left over the top and right to the
    // bottom. The dot is a very short line that the round caps widen into a disc.
    cairo_arc(cr.get(), c, c - 1.5 * u, 2.5 * u, M_PI, M_PI / 2 + 2 * M_PI);
    cairo_move_to(cr.get(), c, c + 4 * u);
    cairo_line_to(cr.get(), c, c + 4.2 * u);
  }
  cairo_stroke(cr.get());
  return SavePngSurface(s.get());
}

// Controls are created with the form as owner and kept as plain pointers, which the class does not
// delete itself.
class TDemoForm : public TForm {
 public:
  explicit TDemoForm(TComponent* AOwner) : TForm(AOwner) {
    SetCaption("Widgets demo");
    SetBounds(60, 60, 700, 630);
    SetBorderStyle(bsSizeable);
    // Must come before the rest: it sets Popup, which the scrolling list uses, and status_, which
    // SetStatus writes to. The client-aligned body_ then takes the space left by the tool bar and
    // the status panel.
    BuildCommands();
    body_ = Create<TPanel>(this);
    body_->SetParent(this);
    body_->SetBevelOuter(bvNone);
    body_->SetAlign(alClient);

    auto* title = Add<TLabel>(16, 12, 300, 20);
    title->SetCaption("Widget layer on GTK 3");
    title->Font().SetStyle({fsBold});
    title->Font().SetSize(13);
    auto* wrapped = Add<TLabel>(16, 40, 300, 40);
    wrapped->SetWordWrap(true);
    wrapped->SetCaption(
        "Labels wrap at their width and may be bold, aligned or marked with an &accelerator.");
    auto* right = Add<TLabel>(16, 80, 300, 18);
    // With automatic sizing the label would shrink to its text and right alignment would have
    // nothing to show.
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
    // Shows "NTFS" from the start, as this style takes its text from the items; the second box can
    // hold text that is not in its list.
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
    // The radio buttons get the group box as parent, so Add does not fit here. Sharing that parent
    // makes them exclude each other, and their bounds count from the group's own area.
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

    auto* image = Add<TFileNameEdit>(16, 462, 300, 34);
    image->Filter = "Volume images|*.img|All files|*";
    image->DefaultExt = ".img";
    image->SetFileName("/var/tmp/ramdisk.img");
    // Attached after the first file name is set, so that name cannot replace the ready text in the
    // status line.
    image->OnChange = [this, image](TObject*) { SetStatus("Image file: " + image->FileName()); };

    Canvas = Create<TCanvasDemo>(this);
    Canvas->SetParent(body_);
    Canvas->SetBounds(336, 12, 348, 200);

    auto* panel = Add<TPanel>(336, 222, 348, 44);
    panel->SetCaption("TPanel with a raised bevel");

    Scroller = Create<TScrollDemo>(this);
    Scroller->SetParent(body_);
    Scroller->SetPopupMenu(Popup);
    Scroller->SetBounds(336, 276, 348, 180);

    auto* ok = Add<TButton>(504, 470, 85, 30);
    ok->SetCaption("OK");
    ok->SetDefault(true);
    // Anchoring to the right and bottom lets the buttons move with the lower right corner when the
    // form is resized.
    ok->SetAnchors({akRight, akBottom});
    ok->OnClick = [this](TObject*) { Close(); };
    auto* cancel = Add<TButton>(599, 470, 85, 30);
    cancel->SetCaption("Cancel");
    cancel->SetCancel(true);
    cancel->SetAnchors({akRight, akBottom});
    cancel->OnClick = [this](TObject*) { Close(); };
  }

  // Public because Screenshot reaches these controls from outside the form.
  TCanvasDemo* Canvas = nullptr;
  TScrollDemo* Scroller = nullptr;
  TPopupMenu* Popup = nullptr;

 private:
  // One action list feeds the main menu, the tool bar and the pop-up menu.
  void BuildCommands() {
    images_ = Create<TImageList>(this);
    images_->SetSize(16, 16);
    struct TIcon {
      double R, G, B;
      char Sign;
    };
    // The order fixes the image indexes the actions use: plus is 0, minus 1, ring 2 and question
    // mark 3. Each picture is drawn at 16 and at 32 pixels, so neither size is scaled from the
    // other.
    for (TIcon i : {TIcon{0.16, 0.51, 0.25, '+'}, TIcon{0.63, 0.16, 0.16, '-'},
                    TIcon{0.20, 0.39, 0.63, 'o'}, TIcon{0.45, 0.30, 0.65, '?'}})
      images_->AddPngVariants(
          {IconPng(16, i.R, i.G, i.B, i.Sign), IconPng(32, i.R, i.G, i.B, i.Sign)});
    actions_ = Create<TActionList>(this);
    actions_->SetImages(images_);
    auto action = [this](const char* category, const char* caption, const char* hint, int32_t image,
                         TShortCut key) {
      TAction* a = NewAction(actions_, category, caption, hint);
      a->SetImageIndex(image);
      a->SetShortCut(key);
      // The default handler reports the choice: "&Refresh" puts "Refresh chosen" into the status
      // line. The pointer a is captured by value because the local variable ends with the lambda
      // call.
      a->OnExecute = [this, a](TObject*) { SetStatus(StripAccelChars(a->Caption()) + " chosen"); };
      return a;
    };
    TAction* add = action("Disk", "&Add...", "Add a New Disk", 0, 0);
    TAction* del = action("Disk", "&Delete", "Delete Disk", 1, ShortCut(VK_DELETE, {ssCtrl}));
    TAction* refresh = action("Disk", "&Refresh", "Refresh Disk Display", 2, 0);
    TAction* manual = action("Help", "User &Manual", "Show User Manual", 3, ShortCut(VK_F1, {}));
    // An image index of -1 and a shortcut of 0 stand for none. The handler set by the helper is
    // then replaced with one that closes the form.
    TAction* exit = action("Application", "E&xit", "", -1, 0);
    exit->OnExecute = [this](TObject*) { Close(); };

    auto item = [this](TMenuItem* parent, const std::string& caption, TAction* a = nullptr) {
      auto* i = Create<TMenuItem>(this);
      // With an action the item takes its caption from there and the caption argument is ignored,
      // which is why such calls pass an empty string.
      if (a)
        i->SetAction(a);
      else
        i->SetCaption(caption);
      parent->Add(i);
      return i;
    };
    auto* menu = Create<TMainMenu>(this);
    menu->SetImages(images_);
    TMenuItem* file = item(menu->Items(), "&File");
    item(file, "", exit);
    TMenuItem* disk = item(menu->Items(), "&Disk");
    item(disk, "", add);
    item(disk, "", del);
    item(disk, "-");
    item(disk, "", refresh);
    TMenuItem* view = item(menu->Items(), "&View");
    for (const char* mode : {"&Speed", "&Totals"}) {
      TMenuItem* m = item(view, mode);
      m->SetRadioItem(true);
      m->SetAutoCheck(true);
      // The item is already in the menu at this point, so the count is 1 for the first mode alone
      // and "Speed" starts checked.
      m->SetChecked(view->Count() == 1);
    }
    TMenuItem* help = item(menu->Items(), "&Help");
    item(help, "", manual);
    SetMenu(menu);

    auto* bar = Create<TToolBar>(this);
    bar->SetParent(this);
    bar->SetImages(images_);
    // Asks for the 32-pixel drawings, while the menus share the same list at its base size of 16.
    bar->SetImagesWidth(32);
    bar->SetShowCaptions(true);
    bar->SetButtonWidth(62);
    bar->SetButtonHeight(50);
    bar->AddButton(add);
    bar->AddButton(del);
    bar->AddButton(refresh);
    bar->AddButton(nullptr, tbsSeparator);
    bar->AddButton(manual);

    Popup = Create<TPopupMenu>(this);
    TMenuItem* browse = item(Popup->Items(), "&Browse");
    browse->SetDefault(true);
    item(Popup->Items(), "", del);
    item(Popup->Items(), "-");
    item(Popup->Items(), "", refresh);

    auto* status = Create<TPanel>(this);
    status->SetParent(this);
    status->SetAlign(alBottom);
    status->SetHeight(24);
    status->SetBevelOuter(bvLowered);
    status->SetAlignment(taLeftJustify);
    // Has to be set before SetStatus, which uses the pointer without a check.
    status_ = status;
    SetStatus("Ready: the menu, the tool bar and the pop-up menu share one action list");
  }

  void SetStatus(const std::string& text) { status_->SetCaption("  " + text); }

  // Places a control on body_, so it can be used only after the constructor has created that
  // panel.
  template <typename T>
  T* Add(int32_t l, int32_t t, int32_t w, int32_t h) {
    T* c = Create<T>(this);
    c->SetParent(body_);
    c->SetBounds(l, t, w, h);
    return c;
  }

  TImageList* images_ = nullptr;
  TActionList* actions_ = nullptr;
  TPanel* body_ = nullptr;
  TPanel* status_ = nullptr;
};

using widgets::RunUntil;

using widgets::WaitForFrame;

int Screenshot(TDemoForm* form, const char* path) {
  form->Show();
  // The flag shows that PaintCanvas has run; the wait for a frame follows because drawing alone
  // does not put the picture on the screen.
  if (!RunUntil([&] { return form->Canvas->Painted; }) || !WaitForFrame(form->WindowWidget())) {
    std::fprintf(stderr, "widgets-demo: the window was not painted in time\n");
    return 1;
  }
  // The pop-up menu opens over the self-painting list, as a right click there opens it.
  TPoint at = form->Scroller->ClientToScreen({40, 30});
  form->Popup->PopUp(at.X, at.Y);
  // The menu widget is tested for null first, as there is no frame to wait for when the menu did
  // not open.
  if (!form->Popup->MenuWidget() || !WaitForFrame(form->Popup->MenuWidget())) {
    std::fprintf(stderr, "widgets-demo: the pop-up menu did not open\n");
    return 1;
  }
  // The menu is a window of its own: the picture is taken from the screen.
  const std::string error = widgets::SaveWindowPng(form->WindowWidget(), path, true);
  // Closed before the error is looked at, so the menu goes away whether or not saving worked.
  form->Popup->Close();
  if (!error.empty()) {
    std::fprintf(stderr, "widgets-demo: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* screenshot = nullptr;
  for (int i = 1; i < argc; ++i) {
    // An option without a path fails the second test and ends in the usage text; when the option
    // is repeated, the last path counts.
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
  // CreateForm fills the pointer passed to it, so the form exists before either path below uses
  // it.
  Application->CreateForm(form);
  int rc = 0;
  if (screenshot)
    rc = Screenshot(form, screenshot);
  else
    Application->Run();
  // Runs after both paths, when nothing needs the form pointer any more.
  Application->DestroyComponents();
  return rc;
}
