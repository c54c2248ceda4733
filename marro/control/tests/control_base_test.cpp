// The canvas-hosting control base on the headless widget set.
#include "marro/control/control_base.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <memory>

#include "base/gtk_handles.h"
#include "marro/canvas/cairo_canvas.h"
#include "widgets/ext_ctrls.h"
#include "widgets/forms.h"
#include "widgets/lcl_intf.h"

namespace {

using namespace widgets;
using marro::TMarroControlBase;

class HeadlessEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { Application->Initialize(wskHeadless); }
};

const auto* gEnvironment = ::testing::AddGlobalTestEnvironment(new HeadlessEnvironment);

// Paints a red square through the control's Marro canvas.
class TSquare : public TMarroControlBase {
 public:
  using TMarroControlBase::TMarroControlBase;
  int Painted = 0;
  using TMarroControlBase::GetPaintDC;

 protected:
  void PaintCanvas() override {
    ++Painted;
    RenderCanvas->Resize(ClientWidth(), ClientHeight());
    RenderCanvas->SetScale(1);
    RenderCanvas->BeginPaint(GetPaintDC());
    RenderCanvas->FillRect(2, 2, 4, 4, marro::TMarroWebColor::Create(255, 0, 0, 255));
    RenderCanvas->EndPaint();
  }
};

// The RGB (0xRRGGBB) at (x, y) of a Cairo image surface.
uint32_t At(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  return *reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) +
                                      y * cairo_image_surface_get_stride(s) + 4 * x) &
         0xFFFFFF;
}

// Paints the control into a fresh surface filled with green first.
base::CairoSurfacePtr PaintOnGreen(TWinControl* c) {
  base::CairoSurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, c->Width(), c->Height()));
  const base::CairoPtr cr(cairo_create(s.get()));
  cairo_set_source_rgb(cr.get(), 0, 1, 0);
  cairo_paint(cr.get());
  PaintControlTo(c, cr.get());
  return s;
}

TEST(MarroControlBase, DefaultColourComesFromTheParentsOrTheFormColour) {
  auto form = MakeForm<TForm>();
  auto* panel = Create<TPanel>(form.get());
  panel->SetParent(form.get());
  auto* c = Create<TSquare>(form.get(), nullptr);  // no canvas: it fills
  c->SetParent(panel);
  c->SetBounds(0, 0, 10, 10);
  EXPECT_EQ(c->EffectiveColor(), GetSysColor(COLOR_FORM));
  panel->SetColor(clRed);
  EXPECT_EQ(c->EffectiveColor(), clRed);
  auto web = c->BackgroundWebColor();
  EXPECT_EQ(web.Red, 255);
  EXPECT_EQ(web.Green, 0);
  EXPECT_EQ(web.Blue, 0);
  EXPECT_EQ(web.Alpha, 255);
  EXPECT_EQ(At(PaintOnGreen(c).get(), 5, 5), 0xFF0000u);  // filled with the effective colour
  c->SetColor(clNone);
  EXPECT_EQ(c->EffectiveColor(), clRed);
  c->SetColor(RGBToColor(1, 2, 3));
  EXPECT_EQ(c->EffectiveColor(), RGBToColor(1, 2, 3));
  // A system colour comes out as RGB.
  c->SetColor(clBtnFace);
  EXPECT_EQ(c->EffectiveColor(), GetSysColor(COLOR_BTNFACE));
}

TEST(MarroControlBase, ParentColourChangeInvalidatesADefaultColouredControl) {
  auto form = MakeForm<TForm>();
  auto* outer = Create<TPanel>(form.get());
  outer->SetParent(form.get());
  auto* inner = Create<TPanel>(form.get());
  inner->SetParent(outer);
  auto* c = Create<TSquare>(form.get(), nullptr);
  c->SetParent(inner);
  c->SetBounds(0, 0, 10, 10);
  HWND wnd = c->Handle();
  PaintOnGreen(c);
  TRect r;
  ASSERT_FALSE(GetUpdateRect(wnd, &r, false));
  outer->SetColor(clBlue);  // through a default-coloured panel
  EXPECT_TRUE(GetUpdateRect(wnd, &r, false));
  PaintOnGreen(c);
  c->SetColor(clYellow);
  PaintOnGreen(c);
  outer->SetColor(clRed);  // its own colour: nothing to repaint
  EXPECT_FALSE(GetUpdateRect(wnd, &r, false));
}

TEST(MarroControlBase, EraseDrawsNothingAndPaintGoesThroughTheCanvas) {
  TSquare c(nullptr);
  c.SetBounds(0, 0, 10, 10);
  EXPECT_TRUE(c.ControlStyle().Contains(csOpaque));
  ASSERT_NE(c.RenderCanvas, nullptr);
  EXPECT_TRUE(c.OwnsRenderCanvas);
  const base::CairoSurfacePtr sOwner(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 10, 10));
  cairo_surface_t* s = sOwner.get();
  const base::CairoPtr crOwner(cairo_create(s));
  cairo_t* cr = crOwner.get();
  cairo_set_source_rgb(cr, 0, 1, 0);
  cairo_paint(cr);
  EXPECT_EQ(c.Perform(WM_ERASEBKGND, reinterpret_cast<WPARAM>(cr), 0), 1);
  EXPECT_EQ(At(s, 0, 0), 0x00FF00u);
  PaintControlTo(&c, cr);
  EXPECT_EQ(c.Painted, 1);
  EXPECT_EQ(At(s, 3, 3), 0xFF0000u);   // the canvas painted onto the paint's context
  EXPECT_EQ(At(s, 8, 8), 0x00FF00u);   // and left the rest alone
  EXPECT_EQ(c.GetPaintDC(), nullptr);  // outside a paint there is no device context
}

TEST(MarroControlBase, AHandedInCanvasIsNotFreed) {
  auto canvas = marro::CreateCairoCanvas();
  {
    TSquare c(nullptr, canvas.get());
    EXPECT_EQ(c.RenderCanvas, canvas.get());
    EXPECT_FALSE(c.OwnsRenderCanvas);
  }
  // Still usable.
  EXPECT_GT(canvas->PtToPx(12), 0);
}

TEST(MarroControlBase, ScaleFactorFollowsTheFormsResolution) {
  auto form = MakeForm<TForm>();
  auto* c = Create<TSquare>(form.get(), nullptr);
  EXPECT_FLOAT_EQ(c->ScaleFactor(), 1.0f);  // no parent: the screen's
  c->SetParent(form.get());
  form->SetPixelsPerInch(144);
  EXPECT_FLOAT_EQ(c->ScaleFactor(), 1.5f);
}

TEST(MarroControlBase, ClipboardText) {
  marro::SetClipboardText("from a text field");
  std::string text;
  marro::GetClipboardText(text);
  EXPECT_EQ(text, "from a text field");
}

}  // namespace
