// The GTK side of the widget layer: starting GTK, the theme's colours and
// fonts, the container widget, styles and cursors, and the translation of GTK
// events into messages for self-painting controls.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "base/utf.h"
#include "widgets/application_hints.h"
#include "widgets/controls.h"
#include "widgets/gtk_ptr.h"
#include "widgets/lcl_intf.h"
#include "widgets/main_queue.h"
#include "widgets/widgetset.h"

// --- the container widget ---

namespace {

// A child and the rectangle ContainerPlace gave it, in the coordinates of the container's own
// window. Rect keeps the size as it was asked for: FixedSizeAllocate enlarges a copy, so a child
// whose minimum shrinks later gets the asked size back.
struct VolFixedChild {
  GtkWidget* Widget;
  GdkRectangle Rect;
};

}  // namespace

extern "C" {

// The instance behind ContainerNew. GObject hands it out filled with zeros, so the fields
// vol_fixed_init leaves alone start as no background, no frame, no paint hook and no minimum size.
struct VolFixed {
  // Has to stay the first member: GObject's casts take a pointer to the instance as a pointer to
  // its parent type.
  GtkContainer Parent;
  // The records are allocated in FixedAdd and freed in FixedRemove. The widgets in them are held
  // by the reference gtk_widget_set_parent takes.
  GList* Children;  // of VolFixedChild*
  // The size reported to GTK, set by ContainerSetNaturalSize. The children's sizes do not enter
  // into it, so moving a child needs a new allocation but no new size negotiation.
  gint NaturalWidth;
  gint NaturalHeight;
  // TRUE makes the natural size the minimum too; FALSE lets the container shrink to one pixel.
  gboolean NaturalIsMinimum;
  gboolean HasBackground;
  GdkRGBA Background;
  // Width of the frame line in pixels; 0 draws none.
  gint Frame;
  GdkRGBA FrameColor;
  // Called by FixedDraw with the origin moved to PaintRect and the drawing clipped to it; null for
  // no hook. PaintData is handed back as it came, so it must stay valid as long as the hook is
  // set.
  widgets::detail::TPaintHook Paint;
  gpointer PaintData;
  // In the container's coordinates. With a width or height of zero or less the hook is not called.
  GdkRectangle PaintRect;
};

struct VolFixedClass {
  GtkContainerClass ParentClass;
};

GType vol_fixed_get_type();

}  // extern "C"

// Generates vol_fixed_get_type and vol_fixed_parent_class, through which FixedDraw reaches
// GtkContainer's own drawing. It expects static functions named vol_fixed_class_init and
// vol_fixed_init in the same source.
G_DEFINE_TYPE(VolFixed, vol_fixed, GTK_TYPE_CONTAINER)

#define VOL_FIXED(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), vol_fixed_get_type(), VolFixed))
#define VOL_IS_FIXED(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), vol_fixed_get_type()))

namespace {

// Null for a widget that is not a direct child. The record found stays valid until FixedRemove
// frees it.
VolFixedChild* FindChild(VolFixed* f, GtkWidget* w) {
  for (GList* l = f->Children; l; l = l->next) {
    auto* c = static_cast<VolFixedChild*>(l->data);
    if (c->Widget == w) return c;
  }
  return nullptr;
}

// Replaces GtkWidget's default, so it has to mark the widget as realized itself. Events asked for
// before this point, such as those ConnectPaintedControl adds, reach the new window through
// gtk_widget_get_events.
void FixedRealize(GtkWidget* widget) {
  gtk_widget_set_realized(widget, TRUE);
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  GdkWindowAttr attr{};
  attr.window_type = GDK_WINDOW_CHILD;
  attr.x = a.x;
  attr.y = a.y;
  attr.width = a.width;
  attr.height = a.height;
  attr.wclass = GDK_INPUT_OUTPUT;
  attr.visual = gtk_widget_get_visual(widget);
  attr.event_mask = gtk_widget_get_events(widget) | GDK_EXPOSURE_MASK;
  GdkWindow* window = gdk_window_new(gtk_widget_get_parent_window(widget), &attr,
                                     GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL);
  gtk_widget_set_window(widget, window);
  // Ties the window to the widget; without this GDK's events for the window would find no widget
  // to go to.
  gtk_widget_register_window(widget, window);
}

// Gives each visible child its rectangle. The container's position moves its window and is not
// added to the children, whose coordinates start at that window's top left corner.
void FixedSizeAllocate(GtkWidget* widget, GtkAllocation* a) {
  gtk_widget_set_allocation(widget, a);
  // Before realization there is no window to move; FixedRealize later creates it from the
  // allocation stored above.
  if (gtk_widget_get_realized(widget))
    gdk_window_move_resize(gtk_widget_get_window(widget), a->x, a->y, a->width, a->height);
  VolFixed* f = VOL_FIXED(widget);
  for (GList* l = f->Children; l; l = l->next) {
    auto* c = static_cast<VolFixedChild*>(l->data);
    if (!gtk_widget_get_visible(c->Widget)) continue;
    // GTK widgets cannot draw below their minimum size (the height taken at
    // the width they get); the excess is clipped by this container's window.
    GtkAllocation ca = c->Rect;
    // Width comes first and the height is measured at that width, because wrapped text grows
    // taller as it gets narrower. A child asked to be 100 by 10 whose minimum height at width 100
    // is 34 gets 100 by 34; one with an empty rectangle and no minimum gets 1 by 1.
    gint minimumWidth = 0, minimumHeight = 0;
    gtk_widget_get_preferred_width(c->Widget, &minimumWidth, nullptr);
    ca.width = std::max({ca.width, minimumWidth, 1});
    gtk_widget_get_preferred_height_for_width(c->Widget, ca.width, &minimumHeight, nullptr);
    ca.height = std::max({ca.height, minimumHeight, 1});
    gtk_widget_size_allocate(c->Widget, &ca);
  }
  // The children live in this widget's own window, which clips them: the
  // drawing area is the allocation (GTK would otherwise add the children's
  // areas, which are in the window's coordinates, as if they were in the
  // parent's).
  gtk_widget_set_clip(widget, a);
}

// A natural width of zero or less is reported as 1. With NaturalWidth 300 the minimum is 300 when
// NaturalIsMinimum is set and 1 otherwise, which lets a window become smaller than its contents.
void FixedPreferredWidth(GtkWidget* widget, gint* minimum, gint* natural) {
  VolFixed* f = VOL_FIXED(widget);
  *natural = std::max(f->NaturalWidth, 1);
  *minimum = f->NaturalIsMinimum ? *natural : 1;
}

// The same rule as for the width; the height does not depend on the width the container gets.
void FixedPreferredHeight(GtkWidget* widget, gint* minimum, gint* natural) {
  VolFixed* f = VOL_FIXED(widget);
  *natural = std::max(f->NaturalHeight, 1);
  *minimum = f->NaturalIsMinimum ? *natural : 1;
}

// Paints from back to front: background, hook, frame, then the children through the parent class.
// The frame therefore covers the hook's output where they overlap, and the children cover both.
gboolean FixedDraw(GtkWidget* widget, cairo_t* cr) {
  VolFixed* f = VOL_FIXED(widget);
  // Holds when cr is meant for this container's window. The parent class is called in either case,
  // since the children have drawing of their own to do.
  if (gtk_cairo_should_draw_window(cr, gtk_widget_get_window(widget))) {
    int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_clip(cr);
    if (f->HasBackground) {
      gdk_cairo_set_source_rgba(cr, &f->Background);
      cairo_paint(cr);
    }
    if (f->Paint && f->PaintRect.width > 0 && f->PaintRect.height > 0) {
      // The inner save and restore undo the clip, the moved origin and whatever the hook changed
      // in cr, so the frame is drawn in the container's coordinates again.
      cairo_save(cr);
      cairo_rectangle(cr, f->PaintRect.x, f->PaintRect.y, f->PaintRect.width, f->PaintRect.height);
      cairo_clip(cr);
      cairo_translate(cr, f->PaintRect.x, f->PaintRect.y);
      f->Paint(cr, f->PaintData);
      cairo_restore(cr);
    }
    if (f->Frame > 0) {
      cairo_save(cr);
      gdk_cairo_set_source_rgba(cr, &f->FrameColor);
      cairo_set_line_width(cr, f->Frame);
      // Cairo centres a line on its path, so the path lies half a line width inside the edge. With
      // Frame 1 and w 100 it runs from 0.5 to 99.5 and fills columns 0 and 99 exactly, instead of
      // smearing over two columns each.
      cairo_rectangle(cr, f->Frame / 2.0, f->Frame / 2.0, w - f->Frame, h - f->Frame);
      cairo_stroke(cr);
      cairo_restore(cr);
    }
    cairo_restore(cr);
  }
  return GTK_WIDGET_CLASS(vol_fixed_parent_class)->draw(widget, cr);
}

// The record starts with an empty rectangle, which ContainerPlace then fills in.
// gtk_widget_set_parent sinks a floating reference, so a freshly made child belongs to the
// container afterwards.
void FixedAdd(GtkContainer* container, GtkWidget* child) {
  VolFixed* f = VOL_FIXED(container);
  auto* c = g_new0(VolFixedChild, 1);
  c->Widget = child;
  f->Children = g_list_append(f->Children, c);
  gtk_widget_set_parent(child, GTK_WIDGET(container));
}

void FixedRemove(GtkContainer* container, GtkWidget* child) {
  VolFixed* f = VOL_FIXED(container);
  VolFixedChild* c = FindChild(f, child);
  if (!c) return;
  // Read before the unparenting, which may drop the last reference to the child; from there on the
  // child must not be touched. A hidden child took no space, so its removal needs no new layout.
  bool wasVisible = gtk_widget_get_visible(child);
  gtk_widget_unparent(child);
  f->Children = g_list_remove(f->Children, c);
  g_free(c);
  if (wasVisible) gtk_widget_queue_resize(GTK_WIDGET(container));
}

// GtkContainer reaches the children through this function when it draws, shows or destroys them,
// so a widget missing from the list does not exist for it. The unnamed flag asks for internal
// children too; this container makes no such distinction.
void FixedForall(GtkContainer* container, gboolean, GtkCallback callback, gpointer data) {
  VolFixed* f = VOL_FIXED(container);
  // The callback may remove the child it is given.
  GList* l = f->Children;
  while (l) {
    auto* c = static_cast<VolFixedChild*>(l->data);
    l = l->next;
    callback(c->Widget, data);
  }
}

}  // namespace

static void vol_fixed_class_init(VolFixedClass* klass) {
  GtkWidgetClass* w = GTK_WIDGET_CLASS(klass);
  GtkContainerClass* c = GTK_CONTAINER_CLASS(klass);
  w->realize = FixedRealize;
  w->size_allocate = FixedSizeAllocate;
  w->get_preferred_width = FixedPreferredWidth;
  w->get_preferred_height = FixedPreferredHeight;
  w->draw = FixedDraw;
  c->add = FixedAdd;
  c->remove = FixedRemove;
  c->forall = FixedForall;
  // Lets GtkContainer add the border width to the size requests and take it off the allocation, so
  // the functions above need not deal with it.
  gtk_container_class_handle_border_width(c);
}

static void vol_fixed_init(VolFixed* f) {
  // FixedRealize creates that window. ApplyWidgetCursor also relies on this flag, as it passes
  // over widgets without a window of their own.
  gtk_widget_set_has_window(GTK_WIDGET(f), TRUE);
  f->Children = nullptr;
  f->NaturalWidth = 1;
  f->NaturalHeight = 1;
}

namespace widgets::detail {

namespace {

// Set by the first StartWidgetSet, whatever comes of it; gGtk tells whether GTK came up.
bool gStarted = false;
// Stays false when headless. The functions below test it before touching GTK and answer with fixed
// values instead.
bool gGtk = false;

// System colours are resolved to plain RGB first; the result is opaque.
GdkRGBA ToRgba(TColor c) {
  TColor rgb = ColorToRGB(c);
  return GdkRGBA{Red(rgb) / 255.0, Green(rgb) / 255.0, Blue(rgb) / 255.0, 1.0};
}

// Flattens a translucent theme colour onto the one under it, since a TColor made by RGBToColor
// carries no alpha. Black with alpha 0.5 over white gives 0 * 0.5 + 1 * 0.5 = 0.5 in each channel,
// times 255 is 127.5, rounded to 128.
TColor FromRgba(const GdkRGBA& c, const GdkRGBA& under) {
  double a = std::clamp(c.alpha, 0.0, 1.0);
  auto ch = [&](double v, double u) {
    return static_cast<uint8_t>(std::lround(std::clamp(v * a + u * (1 - a), 0.0, 1.0) * 255));
  };
  return RGBToColor(ch(c.red, under.red), ch(c.green, under.green), ch(c.blue, under.blue));
}

// Goes the part t of the way from a to b, channel by channel: from 200 to 0 with t 0.15 gives 200
// - 30 = 170. The difference is computed as int, so it may be negative.
TColor Mix(TColor a, TColor b, double t) {
  auto ch = [&](uint8_t x, uint8_t y) {
    return static_cast<uint8_t>(std::lround(x + (y - x) * t));
  };
  return RGBToColor(ch(Red(a), Red(b)), ch(Green(a), Green(b)), ch(Blue(a), Blue(b)));
}

}  // namespace

void StartWidgetSet(TWidgetSetKind Kind) {
  if (gStarted) return;
  // Set before the attempt, so a failed start is not tried again and the program stays headless.
  gStarted = true;
  // gtk_init_check returns FALSE when no display answers, where gtk_init would end the program.
  // GTK belongs to the thread that starts it, so a first call from another thread settles on
  // headless.
  if (Kind != wskHeadless && IsMainThread()) gGtk = gtk_init_check(nullptr, nullptr);
  if (gGtk) LoadThemeColors();
}

void EnsureWidgetSet() {
  if (!gStarted) StartWidgetSet(wskAuto);
}

bool WidgetSetStarted() {
  return gStarted;
}
bool UsingGtk() {
  return gGtk;
}

namespace {

// Fills in the headless answers first, so that each early return leaves usable values, then takes
// over what the theme's setting names. "Cantarell 11" gives that family and a Pango size of 11 *
// 1024 = 11264, which PANGO_SCALE turns back into 11; a setting without a size leaves 10.
void FontSetting(std::string& family, double& size) {
  family = "Sans";
  size = 10;
  if (!gGtk) return;
  gchar* rawName = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-font-name", &rawName, nullptr);
  // g_object_get returns a copy of the string, which the caller has to free.
  GCharPtr name(rawName);
  if (!name) return;
  PangoFontDescriptionPtr d(pango_font_description_from_string(name.get()));
  if (const char* f = pango_font_description_get_family(d.get())) family = f;
  if (int s = pango_font_description_get_size(d.get()); s > 0)
    size = static_cast<double>(s) / PANGO_SCALE;
}

}  // namespace

std::string DefaultFontFamily() {
  std::string family;
  double size;
  FontSetting(family, size);
  return family;
}

double DefaultFontPointSize() {
  std::string family;
  double size;
  FontSetting(family, size);
  return size;
}

// The first answer is kept for the rest of the run, so the widget set has to be started before the
// first call, and a later change of theme does not alter the size.
int32_t ScrollBarSize() {
  static int32_t size = 0;
  if (size > 0) return size;
  if (!gGtk) return size = 17;
  // Inside a window, so that the theme's style for scroll bars applies.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* bar = gtk_scrollbar_new(GTK_ORIENTATION_VERTICAL, nullptr);
  gtk_container_add(GTK_CONTAINER(window), bar);
  gtk_widget_show(bar);  // hidden widgets measure 0
  GtkRequisition minimum{0, 0}, natural{0, 0};
  gtk_widget_get_preferred_size(bar, &minimum, &natural);
  gtk_widget_destroy(window);
  // The larger of the minimum and natural width, but no less than 8. A theme that reports 6 and 6
  // thus gives 8; one that reports 10 and 14 gives 14.
  size = std::max({minimum.width, natural.width, 8});
  return size;
}

// The size of one monitor, not of the whole desktop, in GDK's application pixels. Some displays
// name no primary monitor; the first one serves then. Without GTK or a monitor the answer is 1024
// by 768.
TSize ScreenSize() {
  if (gGtk) {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
      monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
      GdkRectangle r;
      gdk_monitor_get_geometry(monitor, &r);
      return {r.width, r.height};
    }
  }
  return {1024, 768};
}

int32_t ScreenPixelsPerInch() {
  if (gGtk) {
    // GDK answers -1 when no resolution has been set; 96 is returned then.
    double r = gdk_screen_get_resolution(gdk_screen_get_default());
    if (r > 0) return static_cast<int32_t>(std::lround(r));
  }
  return 96;
}

// In milliseconds. A setting of zero or less counts as missing, as it does for the distance below.
uint32_t DoubleClickTime() {
  if (gGtk) {
    gint t = 0;
    g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &t, nullptr);
    if (t > 0) return static_cast<uint32_t>(t);
  }
  return 500;
}

// In pixels, tested by OnButtonPress for each axis separately.
int32_t DoubleClickDistance() {
  if (gGtk) {
    gint d = 0;
    g_object_get(gtk_settings_get_default(), "gtk-double-click-distance", &d, nullptr);
    if (d > 0) return d;
  }
  return 4;
}

// Builds sample widgets that are not shown, asks their style contexts for colours and hands the
// result to SetSysColors. Each colour is flattened onto the one it lies on, so the order matters:
// the window's face first, then the entry on it, then the texts on either.
void LoadThemeColors() {
  if (!gGtk) return;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* entry = gtk_entry_new();
  GtkWidget* label = gtk_label_new("x");
  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_container_add(GTK_CONTAINER(box), entry);
  gtk_container_add(GTK_CONTAINER(box), label);
  gtk_container_add(GTK_CONTAINER(box), frame);
  GtkWidget* tip = gtk_window_new(GTK_WINDOW_POPUP);
  // With the style classes of a real tooltip, the theme's tooltip rules match this window and the
  // label in it.
  gtk_style_context_add_class(gtk_widget_get_style_context(tip), "tooltip");
  gtk_style_context_add_class(gtk_widget_get_style_context(tip), "background");
  GtkWidget* tipLabel = gtk_label_new("x");
  gtk_container_add(GTK_CONTAINER(tip), tipLabel);

  // The state is set between save and restore so that asking for it leaves the widget's own state
  // alone. The colour comes as a copy to be freed; a missing one becomes fully transparent, which
  // FromRgba turns into the colour underneath.
  auto background = [](GtkWidget* w, GtkStateFlags state) {
    GdkRGBA* c = nullptr;
    GtkStyleContext* ctx = gtk_widget_get_style_context(w);
    gtk_style_context_save(ctx);
    gtk_style_context_set_state(ctx, state);
    gtk_style_context_get(ctx, state, "background-color", &c, nullptr);
    gtk_style_context_restore(ctx);
    GdkRGBA r = c ? *c : GdkRGBA{1, 1, 1, 0};
    if (c) gdk_rgba_free(c);
    return r;
  };
  auto foreground = [](GtkWidget* w, GtkStateFlags state) {
    GdkRGBA c;
    GtkStyleContext* ctx = gtk_widget_get_style_context(w);
    gtk_style_context_save(ctx);
    gtk_style_context_set_state(ctx, state);
    gtk_style_context_get_color(ctx, state, &c);
    gtk_style_context_restore(ctx);
    return c;
  };

  // Nothing lies under a window, so white stands in as the ground for a translucent window
  // background.
  GdkRGBA white{1, 1, 1, 1};
  GdkRGBA windowBg = background(window, GTK_STATE_FLAG_NORMAL);
  TColor face = FromRgba(windowBg, white);
  GdkRGBA faceRgba = ToRgba(face);
  TColor text = FromRgba(foreground(window, GTK_STATE_FLAG_NORMAL), faceRgba);
  TColor view = FromRgba(background(entry, GTK_STATE_FLAG_NORMAL), faceRgba);
  GdkRGBA viewRgba = ToRgba(view);
  TColor viewText = FromRgba(foreground(entry, GTK_STATE_FLAG_NORMAL), viewRgba);
  // The theme's selection colours by their names, which themes define; an
  // entry node has no selected background of its own in most themes (the
  // selection is a child node), so it only serves when a name is missing.
  auto named = [entry](const char* name, GdkRGBA fallback) {
    GdkRGBA c;
    return gtk_style_context_lookup_color(gtk_widget_get_style_context(entry), name, &c) ? c
                                                                                         : fallback;
  };
  TColor selected = FromRgba(
      named("theme_selected_bg_color", background(entry, GTK_STATE_FLAG_SELECTED)), viewRgba);
  TColor selectedText =
      FromRgba(named("theme_selected_fg_color", foreground(entry, GTK_STATE_FLAG_SELECTED)),
               ToRgba(selected));
  TColor gray = FromRgba(foreground(label, GTK_STATE_FLAG_INSENSITIVE), faceRgba);
  TColor infoBk = FromRgba(background(tip, GTK_STATE_FLAG_NORMAL), faceRgba);
  TColor infoText = FromRgba(foreground(tipLabel, GTK_STATE_FLAG_NORMAL), ToRgba(infoBk));
  // GTK itself holds top-level windows until they are destroyed, and their children go with them.
  // This has to follow the last colour read, because the lambdas still look at these widgets.
  gtk_widget_destroy(tip);
  gtk_widget_destroy(window);

  const TColor black = RGBToColor(0, 0, 0), whiteColor = RGBToColor(255, 255, 255);
  // Entry n here takes entry n of val. Both have 24 entries, and the count passed on is this
  // array's, so a colour added or moved here must be added or moved at the same place there.
  const int32_t idx[] = {
      COLOR_BTNFACE,       COLOR_FORM,         COLOR_MENU,           COLOR_MENUBAR,
      COLOR_SCROLLBAR,     COLOR_WINDOW,       COLOR_WINDOWTEXT,     COLOR_BTNTEXT,
      COLOR_MENUTEXT,      COLOR_CAPTIONTEXT,  COLOR_HIGHLIGHT,      COLOR_MENUHILIGHT,
      COLOR_HIGHLIGHTTEXT, COLOR_GRAYTEXT,     COLOR_INFOBK,         COLOR_INFOTEXT,
      COLOR_BTNSHADOW,     COLOR_3DDKSHADOW,   COLOR_BTNHIGHLIGHT,   COLOR_3DLIGHT,
      COLOR_WINDOWFRAME,   COLOR_ACTIVEBORDER, COLOR_INACTIVEBORDER, COLOR_APPWORKSPACE};
  // Shades without a sample widget are mixed. The scroll bar's colour lies 15 percent of the way
  // from the face to the text, so it comes out darker than the face in a light theme and lighter
  // in a dark one.
  const TColor val[] = {face,
                        face,
                        face,
                        face,
                        Mix(face, text, 0.15),
                        view,
                        viewText,
                        text,
                        text,
                        text,
                        selected,
                        selected,
                        selectedText,
                        gray,
                        infoBk,
                        infoText,
                        Mix(face, text, 0.35),
                        Mix(face, black, 0.55),
                        Mix(face, whiteColor, 0.7),
                        Mix(face, whiteColor, 0.35),
                        Mix(face, text, 0.6),
                        Mix(face, text, 0.25),
                        Mix(face, text, 0.15),
                        Mix(face, text, 0.3)};
  SetSysColors(static_cast<int32_t>(std::size(idx)), idx, val);
}

// --- container ---

GtkWidget* ContainerNew() {
  // The new widget carries a floating reference, which the first container that takes it sinks.
  return GTK_WIDGET(g_object_new(vol_fixed_get_type(), nullptr));
}

// The first call for a child adds it, later ones only move it. A container that is null or of
// another type is ignored. GTK allows one parent, so the child is taken out of an old one first;
// as that drops the old parent's reference, the caller needs one of its own to move a child
// between containers.
void ContainerPlace(GtkWidget* container, GtkWidget* child, const TRect& r) {
  if (!container || !child || !VOL_IS_FIXED(container)) return;
  VolFixed* f = VOL_FIXED(container);
  VolFixedChild* c = FindChild(f, child);
  if (!c) {
    if (GtkWidget* old = gtk_widget_get_parent(child))
      gtk_container_remove(GTK_CONTAINER(old), child);
    gtk_container_add(GTK_CONTAINER(container), child);
    c = FindChild(f, child);
    if (!c) return;
  }
  GdkRectangle nr{r.Left, r.Top, r.Width(), r.Height()};
  // The same rectangle again queues nothing, so a layout pass that repeats its placements comes to
  // rest instead of causing the next pass.
  if (nr.x == c->Rect.x && nr.y == c->Rect.y && nr.width == c->Rect.width &&
      nr.height == c->Rect.height)
    return;
  c->Rect = nr;
  // A new allocation is enough: the container's own size request does not depend on where its
  // children are.
  gtk_widget_queue_allocate(container);
}

void ContainerSetBackground(GtkWidget* container, bool enabled, TColor color) {
  if (!container || !VOL_IS_FIXED(container)) return;
  VolFixed* f = VOL_FIXED(container);
  f->HasBackground = enabled;
  // Turning the background off leaves the old colour stored, but FixedDraw does not use it until
  // the background is enabled again.
  if (enabled) f->Background = ToRgba(color);
  gtk_widget_queue_draw(container);
}

void ContainerSetFrame(GtkWidget* container, int32_t width, TColor color) {
  if (!container || !VOL_IS_FIXED(container)) return;
  VolFixed* f = VOL_FIXED(container);
  f->Frame = width;
  f->FrameColor = ToRgba(color);
  gtk_widget_queue_draw(container);
}

// Replaces the hook, its data and its rectangle together. LayoutInnerWidgets calls this on each
// layout, because FixedDraw learns of a changed client area only from here.
void ContainerSetPaint(GtkWidget* container, TPaintHook hook, void* data, const TRect& clientRect) {
  if (!container || !VOL_IS_FIXED(container)) return;
  VolFixed* f = VOL_FIXED(container);
  f->Paint = hook;
  f->PaintData = data;
  f->PaintRect = {clientRect.Left, clientRect.Top, clientRect.Width(), clientRect.Height()};
  gtk_widget_queue_draw(container);
}

void ContainerSetNaturalSize(GtkWidget* container, int32_t w, int32_t h, bool asMinimum) {
  if (!container || !VOL_IS_FIXED(container)) return;
  VolFixed* f = VOL_FIXED(container);
  // An unchanged size must not queue a resize, or a caller that reacts to resizing by setting the
  // size again would keep the layout busy.
  if (f->NaturalWidth == w && f->NaturalHeight == h && f->NaturalIsMinimum == asMinimum) return;
  f->NaturalWidth = w;
  f->NaturalHeight = h;
  f->NaturalIsMinimum = asMinimum;
  // Unlike a moved child, a changed request concerns the parents too, so this asks for a whole new
  // size negotiation.
  gtk_widget_queue_resize(container);
}

// --- style and cursor ---

std::string CssColor(TColor c) {
  // Turns a system colour into plain RGB, since a style sheet has no use for the system's colour
  // numbers.
  TColor rgb = ColorToRGB(c);
  char buf[16];
  // Seven characters and the terminator fit well within the buffer: red 255, green 128 and blue 0
  // give "#ff8000".
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", Red(rgb), Green(rgb), Blue(rgb));
  return buf;
}

// Each call states the whole style, not a change to the last one: whatever is left at its default
// here goes back to the theme. clNone is treated like clDefault for both colours.
void ApplyWidgetStyle(GtkWidget* w, const TFont& font, TColor textColor, TColor background) {
  if (!w) return;
  std::string css;
  const std::string& name = font.Name();
  if (!name.empty() && g_ascii_strcasecmp(name.c_str(), "default") != 0) {
    std::string quoted;
    // A quote or backslash in the name would end or distort the quoted CSS string, and with it the
    // rest of the rule, so both are dropped.
    for (char ch : name)
      if (ch != '"' && ch != '\\') quoted += ch;
    css += "font-family: \"" + quoted + "\";";
  }
  // The sign does not matter here: 12 and -12 both give "12pt". Zero keeps the theme's size.
  if (font.Size() != 0) css += "font-size: " + std::to_string(std::abs(font.Size())) + "pt;";
  if (font.Style().Contains(fsBold)) css += "font-weight: bold;";
  if (font.Style().Contains(fsItalic)) css += "font-style: italic;";
  if (font.Style().Contains(fsUnderline) || font.Style().Contains(fsStrikeOut))
    css += std::string("text-decoration-line:") +
           (font.Style().Contains(fsUnderline) ? " underline" : "") +
           (font.Style().Contains(fsStrikeOut) ? " line-through" : "") + ";";
  if (textColor != clDefault && textColor != clNone) css += "color: " + CssColor(textColor) + ";";
  // Many themes draw the background as an image, such as a gradient, on top of the colour. Without
  // switching that off the colour would stay hidden.
  if (background != clDefault && background != clNone)
    css += "background-color: " + CssColor(background) + "; background-image: none;";

  // One provider per widget, kept as object data. Later calls load new text into it, which
  // replaces the old text; adding a provider each time would pile up old rules.
  auto* provider = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(w), "vol-style"));
  GtkStyleContext* ctx = gtk_widget_get_style_context(w);
  // Nothing to set, so the widget returns to the plain theme. The provider leaves the style
  // context first; clearing the data then drops the widget's reference through g_object_unref.
  if (css.empty()) {
    if (provider) {
      gtk_style_context_remove_provider(ctx, GTK_STYLE_PROVIDER(provider));
      g_object_set_data(G_OBJECT(w), "vol-style", nullptr);
    }
    return;
  }
  if (!provider) {
    provider = gtk_css_provider_new();
    gtk_style_context_add_provider(ctx, GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The data takes over the reference from gtk_css_provider_new, so the provider lives as long
    // as the widget or until an empty style removes it.
    g_object_set_data_full(G_OBJECT(w), "vol-style", provider, g_object_unref);
  }
  // The star matches whatever CSS node the widget has. Child widgets are not affected, because the
  // provider is attached to this widget's context alone.
  css = "* {" + css + "}";
  gtk_css_provider_load_from_data(provider, css.c_str(), static_cast<gssize>(css.size()), nullptr);
}

namespace {

// The CSS name GDK looks a cursor up by. Null, for values not listed, makes the window show its
// parent's cursor. crUpArrow shares the ordinary arrow, as CSS has no name for an upward one.
const char* CursorName(TCursor c) {
  switch (c) {
    case crNone:
      return "none";
    case crCross:
      return "crosshair";
    case crIBeam:
      return "text";
    case crSizeNESW:
      return "nesw-resize";
    case crSizeNS:
      return "ns-resize";
    case crSizeNWSE:
      return "nwse-resize";
    case crSizeWE:
      return "ew-resize";
    case crUpArrow:
      return "default";
    case crHourGlass:
    case crSQLWait:
      return "wait";
    case crDrag:
    case crMultiDrag:
      return "copy";
    case crNoDrop:
    case crNo:
      return "not-allowed";
    case crHSplit:
      return "col-resize";
    case crVSplit:
      return "row-resize";
    case crAppStart:
      return "progress";
    case crHelp:
      return "help";
    case crHandPoint:
      return "pointer";
    case crSizeAll:
      return "move";
    default:
      return nullptr;
  }
}

// Does nothing before the widget is realized; ApplyCursorOnRealize repeats the call then.
void SetCursorOnWindow(GtkWidget* w, TCursor cursor) {
  GdkWindow* gw = gtk_widget_get_window(w);
  if (!gw) return;
  const char* name = CursorName(cursor);
  // The GDK window takes a reference of its own, so this one may go at the end of the function. A
  // name the cursor theme lacks gives null as well, which means the parent's cursor.
  GObjectPtr<GdkCursor> c(name ? gdk_cursor_new_from_name(gtk_widget_get_display(w), name)
                               : nullptr);
  gdk_window_set_cursor(gw, c.get());
}

// Runs on each realization, because a widget that is unrealized loses its GDK window and the
// cursor with it. GTK's own realize handler runs first, so the window exists by now.
void ApplyCursorOnRealize(GtkWidget* w, gpointer) {
  SetCursorOnWindow(
      w, static_cast<TCursor>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), "vol-cursor"))));
}

}  // namespace

void ApplyWidgetCursor(GtkWidget* w, TCursor cursor) {
  // A widget without a window of its own reports its parent's, and the cursor would change there
  // instead.
  if (!w || !gtk_widget_get_has_window(w)) return;
  g_object_set_data(G_OBJECT(w), "vol-cursor", GINT_TO_POINTER(static_cast<int>(cursor)));
  // The handler is connected once per widget. Later calls only change the stored value, which the
  // handler reads when it runs.
  if (!g_object_get_data(G_OBJECT(w), "vol-cursor-hooked")) {
    g_signal_connect(w, "realize", G_CALLBACK(ApplyCursorOnRealize), nullptr);
    g_object_set_data(G_OBJECT(w), "vol-cursor-hooked", GINT_TO_POINTER(1));
  }
  if (gtk_widget_get_realized(w)) SetCursorOnWindow(w, cursor);
}

// To be called while an exception is being handled, as GuardedCallback does from its catch block;
// elsewhere std::current_exception returns null.
void ReportCallbackException() {
  ReportException(std::current_exception());
}

// --- keys ---

namespace {

// Several GDK keys share a virtual key, and Extended tells them apart as the Win32 flag does: the
// arrow key and the keypad's arrow are both VK_LEFT, but only the arrow key is extended.
struct TKeyMap {
  guint KeyVal;
  uint16_t Vk;
  bool Extended;
};

// Read from the top in both directions, by KeyVal in VirtualKey and by Vk in KeyvalOfVirtualKey.
// Where rows share a Vk their order decides which key is found, so a new row belongs after the one
// that should win.
const TKeyMap kKeys[] = {
    {GDK_KEY_BackSpace, VK_BACK, false},
    {GDK_KEY_Tab, VK_TAB, false},
    {GDK_KEY_ISO_Left_Tab, VK_TAB, false},
    {GDK_KEY_Clear, VK_CLEAR, false},
    {GDK_KEY_Return, VK_RETURN, false},
    {GDK_KEY_KP_Enter, VK_RETURN, true},
    {GDK_KEY_Shift_L, VK_SHIFT, false},
    {GDK_KEY_Shift_R, VK_SHIFT, false},
    {GDK_KEY_Control_L, VK_CONTROL, false},
    {GDK_KEY_Control_R, VK_CONTROL, true},
    {GDK_KEY_Alt_L, VK_MENU, false},
    {GDK_KEY_Alt_R, VK_MENU, true},
    {GDK_KEY_Meta_L, VK_MENU, false},
    {GDK_KEY_Meta_R, VK_MENU, true},
    {GDK_KEY_ISO_Level3_Shift, VK_MENU, true},
    {GDK_KEY_Pause, VK_PAUSE, false},
    {GDK_KEY_Caps_Lock, VK_CAPITAL, false},
    {GDK_KEY_Escape, VK_ESCAPE, false},
    {GDK_KEY_space, VK_SPACE, false},
    {GDK_KEY_KP_Space, VK_SPACE, false},
    {GDK_KEY_Page_Up, VK_PRIOR, true},
    {GDK_KEY_KP_Page_Up, VK_PRIOR, false},
    {GDK_KEY_Page_Down, VK_NEXT, true},
    {GDK_KEY_KP_Page_Down, VK_NEXT, false},
    {GDK_KEY_End, VK_END, true},
    {GDK_KEY_KP_End, VK_END, false},
    {GDK_KEY_Home, VK_HOME, true},
    {GDK_KEY_KP_Home, VK_HOME, false},
    {GDK_KEY_Left, VK_LEFT, true},
    {GDK_KEY_KP_Left, VK_LEFT, false},
    {GDK_KEY_Up, VK_UP, true},
    {GDK_KEY_KP_Up, VK_UP, false},
    {GDK_KEY_Right, VK_RIGHT, true},
    {GDK_KEY_KP_Right, VK_RIGHT, false},
    {GDK_KEY_Down, VK_DOWN, true},
    {GDK_KEY_KP_Down, VK_DOWN, false},
    {GDK_KEY_Select, VK_SELECT, false},
    {GDK_KEY_Print, VK_SNAPSHOT, true},
    {GDK_KEY_Execute, VK_EXECUTE, false},
    {GDK_KEY_Insert, VK_INSERT, true},
    {GDK_KEY_KP_Insert, VK_INSERT, false},
    {GDK_KEY_Delete, VK_DELETE, true},
    {GDK_KEY_KP_Delete, VK_DELETE, false},
    {GDK_KEY_Help, VK_HELP, false},
    {GDK_KEY_Super_L, VK_LWIN, true},
    {GDK_KEY_Super_R, VK_RWIN, true},
    {GDK_KEY_Menu, VK_APPS, true},
    {GDK_KEY_KP_0, VK_NUMPAD0, false},
    {GDK_KEY_KP_1, VK_NUMPAD0 + 1, false},
    {GDK_KEY_KP_2, VK_NUMPAD0 + 2, false},
    {GDK_KEY_KP_3, VK_NUMPAD0 + 3, false},
    {GDK_KEY_KP_4, VK_NUMPAD0 + 4, false},
    {GDK_KEY_KP_5, VK_NUMPAD0 + 5, false},
    {GDK_KEY_KP_6, VK_NUMPAD0 + 6, false},
    {GDK_KEY_KP_7, VK_NUMPAD0 + 7, false},
    {GDK_KEY_KP_8, VK_NUMPAD0 + 8, false},
    {GDK_KEY_KP_9, VK_NUMPAD0 + 9, false},
    {GDK_KEY_KP_Begin, VK_CLEAR, false},
    {GDK_KEY_KP_Multiply, VK_MULTIPLY, false},
    {GDK_KEY_KP_Add, VK_ADD, false},
    {GDK_KEY_KP_Separator, VK_SEPARATOR, false},
    {GDK_KEY_KP_Subtract, VK_SUBTRACT, false},
    {GDK_KEY_KP_Decimal, VK_DECIMAL, false},
    {GDK_KEY_KP_Divide, VK_DIVIDE, true},
    {GDK_KEY_Num_Lock, VK_NUMLOCK, true},
    {GDK_KEY_Scroll_Lock, VK_SCROLL, false},
};

// Win32 numbers letters and digits by their upper-case ASCII code, so 'q' (0x71) becomes 0x51. The
// punctuation pairs are the two characters of one key on a US keyboard. Other characters, such as
// an accented letter, give VK_UNKNOWN.
uint16_t VkFromCharacter(guint keyval) {
  gunichar ch = gdk_keyval_to_unicode(keyval);
  if (ch >= 'a' && ch <= 'z') return static_cast<uint16_t>(ch - 'a' + 'A');
  if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) return static_cast<uint16_t>(ch);
  switch (ch) {
    case ';':
    case ':':
      return VK_OEM_1;
    case '=':
    case '+':
      return VK_OEM_PLUS;
    case ',':
    case '<':
      return VK_OEM_COMMA;
    case '-':
    case '_':
      return VK_OEM_MINUS;
    case '.':
    case '>':
      return VK_OEM_PERIOD;
    case '/':
    case '?':
      return VK_OEM_2;
    case '`':
    case '~':
      return VK_OEM_3;
    case '[':
    case '{':
      return VK_OEM_4;
    case '\\':
    case '|':
      return VK_OEM_5;
    case ']':
    case '}':
      return VK_OEM_6;
    case '\'':
    case '"':
      return VK_OEM_7;
    default:
      return VK_UNKNOWN;
  }
}

// The virtual key of a key event, and whether it is an "extended" key.
uint16_t VirtualKey(GdkEventKey* e, bool& extended) {
  extended = false;
  // The table comes before the characters: the keypad's 5 also translates to the character '5' and
  // would otherwise pass for the key in the top row instead of VK_NUMPAD0 + 5.
  for (const TKeyMap& k : kKeys)
    if (k.KeyVal == e->keyval) {
      extended = k.Extended;
      return k.Vk;
    }
  if (e->keyval >= GDK_KEY_F1 && e->keyval <= GDK_KEY_F24)
    return static_cast<uint16_t>(VK_F1 + (e->keyval - GDK_KEY_F1));
  // Letters, digits and punctuation by the key's unshifted meaning, so that
  // Shift+1 is still the key "1".
  guint unshifted = e->keyval;
  // Translates the hardware key again with no modifiers, but in the event's layout group, so that
  // the layout the user has switched to still counts.
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(e->window));
  gdk_keymap_translate_keyboard_state(keymap, e->hardware_keycode, static_cast<GdkModifierType>(0),
                                      e->group, &unshifted, nullptr, nullptr, nullptr);
  // The typed character is the second choice. On a French layout the key that types 1 with Shift
  // gives '&' without it, which has no virtual key here, so the '1' decides.
  uint16_t vk = VkFromCharacter(unshifted);
  return vk != VK_UNKNOWN ? vk : VkFromCharacter(e->keyval);
}

// Makes the keyboard state agree with the modifiers of an event.
void SyncModifiers(guint state) {
  // GetKeyState is negative while a key is down. Modifiers may be pressed or released while
  // another program has the focus, and no key event tells of it; the next event's state does.
  auto sync = [](int32_t vk, bool down) {
    if ((GetKeyState(vk) < 0) != down) UpdateKeyState(vk, down);
  };
  sync(VK_SHIFT, state & GDK_SHIFT_MASK);
  sync(VK_CONTROL, state & GDK_CONTROL_MASK);
  sync(VK_MENU, state & GDK_MOD1_MASK);
}

// Builds the lParam of a Win32 key message with a repeat count of 1. It reads the key's state from
// before the event, so it has to run before UpdateKeyState records the event.
LPARAM KeyData(GdkEventKey* e, uint16_t vk, bool extended, bool up) {
  // X key codes are the kernel's key codes plus 8. The A key has code 38, so scan is 30 or 0x1E,
  // and a first press without flags gives 0x1E0001.
  uint32_t scan =
      e->hardware_keycode >= 8 ? (e->hardware_keycode - 8) & 0xFF : e->hardware_keycode & 0xFF;
  uint32_t data = 1 | (scan << 16);
  if (extended) data |= KF_EXTENDED_BIT;
  if (e->state & GDK_MOD1_MASK) data |= KF_ALTDOWN_BIT;
  // Tells whether the key was down before this message: true for a release, and for the repeated
  // presses of a key that is held.
  if (up || GetKeyState(vk) < 0) data |= KF_REPEAT_BIT;
  if (up) data |= KF_UP_BIT;
  return static_cast<LPARAM>(data);
}

// Win32 treats Ctrl+Alt as AltGr, which types characters, so that pair keeps the ordinary key
// messages.
bool AltWithoutCtrl(guint state) {
  return (state & GDK_MOD1_MASK) && !(state & GDK_CONTROL_MASK);
}

// Delivers typed text: UTF8KeyPress, then WM_CHAR per UTF-16 code unit.
void DeliverText(TWinControl* c, const std::string& text, LPARAM keyData) {
  // Taken before any handler runs, to have something to test once a handler may have destroyed the
  // window.
  HWND wnd = c->HandleIfAllocated();
  std::string s = text;
  // The handler gets the text by reference and may change it; returning false ends the delivery
  // before any WM_CHAR.
  if (!c->IntfUTF8KeyPress(s)) return;
  std::optional<std::u16string> units = base::Utf8ToUtf16(s);
  if (!units) return;
  // A character beyond the basic plane takes two messages: U+1F600 arrives as 0xD83D, then 0xDE00.
  // Text that does not convert to UTF-16 sends none.
  for (char16_t u : *units) {
    if (!IsWindow(wnd)) return;  // a handler may have closed the window
    c->Perform(WM_CHAR, u, keyData);
  }
}

// The text the key would type when no input method takes it: the
// characters Win32 translates as well (Backspace, Tab, Enter, Escape and
// Ctrl+letter control characters).
std::string FallbackText(GdkEventKey* e, uint16_t vk) {
  switch (vk) {
    case VK_BACK:
      return "\b";
    case VK_TAB:
      return "\t";
    case VK_RETURN:
      return "\r";
    case VK_ESCAPE:
      return "\x1b";
    default:
      break;
  }
  // Ctrl+C has vk 'C' and gives 'C' - 'A' + 1 = 3.
  if ((e->state & GDK_CONTROL_MASK) && vk >= 'A' && vk <= 'Z')
    return std::string(1, static_cast<char>(vk - 'A' + 1));
  return {};
}

// Links a key event to the text the input method commits for it. It lives on OnPaintedKey's stack
// and hangs on the input method as "vol-key" while the key is filtered: OnImCommit takes KeyData
// from it and sets Committed.
struct TKeyContext {
  TWinControl* Control;
  bool Committed;
  LPARAM KeyData;
};

}  // namespace

// --- painted controls ---

namespace {

TWinControl* AsWin(gpointer data) {
  return static_cast<TWinControl*>(data);
}

// GDK reports the state from just before the event, so the button being pressed is missing and the
// one being released is still there; the press and release handlers correct that with ButtonKey.
// GDK's button 2 is the middle one and 3 the right one.
uint32_t MouseKeys(guint state) {
  uint32_t k = 0;
  if (state & GDK_BUTTON1_MASK) k |= MK_LBUTTON;
  if (state & GDK_BUTTON2_MASK) k |= MK_MBUTTON;
  if (state & GDK_BUTTON3_MASK) k |= MK_RBUTTON;
  if (state & GDK_SHIFT_MASK) k |= MK_SHIFT;
  if (state & GDK_CONTROL_MASK) k |= MK_CONTROL;
  return k;
}

uint32_t ButtonKey(guint button) {
  switch (button) {
    case 1:
      return MK_LBUTTON;
    case 2:
      return MK_MBUTTON;
    case 3:
      return MK_RBUTTON;
    default:
      return 0;
  }
}

int32_t ButtonVk(guint button) {
  switch (button) {
    case 1:
      return VK_LBUTTON;
    case 2:
      return VK_MBUTTON;
    case 3:
      return VK_RBUTTON;
    default:
      return 0;
  }
}

// The control a mouse event goes to (the capture window when there is one)
// and the point in its client area.
TWinControl* MouseTarget(TWinControl* c, double x, double y, double xRoot, double yRoot,
                         TPoint& p) {
  // x and y are relative to c's window, so for a capture in another control the point is worked
  // out from the screen position instead. A capture handle that belongs to no control is ignored
  // and c gets the event.
  if (HWND cap = GetCapture(); cap && cap != c->HandleIfAllocated()) {
    if (TWinControl* t = TWinControl::FindControl(cap)) {
      p = t->ScreenToClient(
          {static_cast<int32_t>(std::floor(xRoot)), static_cast<int32_t>(std::floor(yRoot))});
      return t;
    }
  }
  TPoint off = ControlAccess::ContainerOffset(c);
  // Rounds down rather than towards zero: -0.5 becomes -1 and stays outside the client area, where
  // a plain cast would make it 0.
  p = {static_cast<int32_t>(std::floor(x)) - off.X, static_cast<int32_t>(std::floor(y)) - off.Y};
  return c;
}

gboolean OnButtonPress(GtkWidget* w, GdkEventButton* e, gpointer data) {
  if (e->type != GDK_BUTTON_PRESS)
    return TRUE;  // double presses are recognised below, as Win32 does
  GuardedCallback([&] {
    TWinControl* c = AsWin(data);
    TWinControlHandle* d = c->HandleData();
    // Buttons above 3 get no message, and the message tables below have no entry for them.
    if (!d || e->button < 1 || e->button > 3) return;
    // The focus moves before the message goes out, so the control's handler already finds itself
    // focused.
    if (gtk_widget_get_can_focus(w) && !gtk_widget_has_focus(w) && c->TabStop())
      gtk_widget_grab_focus(w);
    SyncModifiers(e->state);
    TPoint p;
    TWinControl* target = MouseTarget(c, e->x, e->y, e->x_root, e->y_root, p);
    int32_t distance = DoubleClickDistance();
    // The second press counts as double when it is the same button, soon enough and near enough. A
    // press right after a double one does not, so four quick clicks arrive as down, double, down,
    // double. The unsigned time difference stays right when the event clock wraps around.
    bool dbl = !d->LastPressWasDouble && d->LastPressButton == static_cast<int32_t>(e->button) &&
               e->time - d->LastPressTime <= DoubleClickTime() &&
               std::abs(p.X - d->LastPressPos.X) <= distance &&
               std::abs(p.Y - d->LastPressPos.Y) <= distance;
    // The history is stored before the message is sent, because a handler may close the window and
    // take d with it.
    d->LastPressWasDouble = dbl;
    d->LastPressButton = static_cast<int32_t>(e->button);
    d->LastPressTime = e->time;
    d->LastPressPos = p;
    UpdateKeyState(ButtonVk(e->button), true);
    uint32_t keys = MouseKeys(e->state) | ButtonKey(e->button);
    // Indexed by GDK's button number; slot 0 only fills the place.
    static const uint32_t down[] = {0, WM_LBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN};
    static const uint32_t dblclk[] = {0, WM_LBUTTONDBLCLK, WM_MBUTTONDBLCLK, WM_RBUTTONDBLCLK};
    target->Perform(dbl ? dblclk[e->button] : down[e->button], keys, MAKELPARAM(p.X, p.Y));
  });
  // Ends GTK's propagation. Otherwise the press would also go to the parent's container, whose
  // handler would send it as a second message.
  return TRUE;
}

gboolean OnButtonRelease(GtkWidget*, GdkEventButton* e, gpointer data) {
  GuardedCallback([&] {
    TWinControl* c = AsWin(data);
    if (!c->HandleData() || e->button < 1 || e->button > 3) return;
    SyncModifiers(e->state);
    TPoint p;
    TWinControl* target = MouseTarget(c, e->x, e->y, e->x_root, e->y_root, p);
    UpdateKeyState(ButtonVk(e->button), false);
    // The state still contains the button being released, and Win32 leaves it out: releasing the
    // left button with Shift held gives MK_SHIFT alone.
    uint32_t keys = MouseKeys(e->state) & ~ButtonKey(e->button);
    static const uint32_t up[] = {0, WM_LBUTTONUP, WM_MBUTTONUP, WM_RBUTTONUP};
    target->Perform(up[e->button], keys, MAKELPARAM(p.X, p.Y));
  });
  return TRUE;
}

gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer data) {
  GuardedCallback([&] {
    TWinControl* c = AsWin(data);
    if (!c->HandleData()) return;
    SyncModifiers(e->state);
    TPoint p;
    TWinControl* target = MouseTarget(c, e->x, e->y, e->x_root, e->y_root, p);
    // Told before the message, since a handler of WM_MOUSEMOVE may close the target.
    ApplicationHints().MouseMoved(target, p);
    target->Perform(WM_MOUSEMOVE, MouseKeys(e->state), MAKELPARAM(p.X, p.Y));
  });
  return TRUE;
}

gboolean OnScroll(GtkWidget*, GdkEventScroll* e, gpointer data) {
  bool handled = false;
  GuardedCallback([&] {
    TWinControl* c = AsWin(data);
    if (!c->HandleData()) return;
    SyncModifiers(e->state);
    int32_t delta = 0;
    uint32_t msg = WM_MOUSEWHEEL;
    switch (e->direction) {
      case GDK_SCROLL_UP:
        delta = WHEEL_DELTA;
        break;
      case GDK_SCROLL_DOWN:
        delta = -WHEEL_DELTA;
        break;
      case GDK_SCROLL_LEFT:
        delta = -WHEEL_DELTA;
        msg = WM_MOUSEHWHEEL;
        break;
      case GDK_SCROLL_RIGHT:
        delta = WHEEL_DELTA;
        msg = WM_MOUSEHWHEEL;
        break;
      case GDK_SCROLL_SMOOTH:
        if (e->delta_y != 0) {
          // GDK counts turning down as positive and Win32 turning up, hence the sign: a delta_y of
          // 0.5 gives half a WHEEL_DELTA, negative. Sideways both count right as positive. When
          // both axes move, the vertical one is used.
          delta = static_cast<int32_t>(std::lround(-e->delta_y * WHEEL_DELTA));
        } else {
          delta = static_cast<int32_t>(std::lround(e->delta_x * WHEEL_DELTA));
          msg = WM_MOUSEHWHEEL;
        }
        break;
    }
    // A smooth step too small to round to one unit sends no message and goes on to the parent as
    // unhandled.
    if (delta == 0) return;
    TPoint p;
    TWinControl* target = MouseTarget(c, e->x, e->y, e->x_root, e->y_root, p);
    // Wheel messages carry the point in screen coordinates, unlike the other mouse messages.
    TPoint s = target->ClientToScreen(p);
    handled = target->Perform(msg, MAKEWPARAM(static_cast<int32_t>(MouseKeys(e->state)), delta),
                              MAKELPARAM(s.X, s.Y)) != 0;
  });
  return handled ? TRUE : FALSE;  // unhandled turns go on to the parent, as Win32 does
}

gboolean OnCrossing(GtkWidget*, GdkEventCrossing* e, gpointer data) {
  // Grabs also produce crossing events, though the pointer has not moved. The end of a grab is let
  // through, because the pointer may by then be over another widget.
  if (e->mode != GDK_CROSSING_NORMAL && e->mode != GDK_CROSSING_UNGRAB) return FALSE;
  GuardedCallback([&] {
    auto* c = static_cast<TControl*>(data);
    if (e->type == GDK_LEAVE_NOTIFY) ApplicationHints().MouseLeft(c);
    c->Perform(e->type == GDK_ENTER_NOTIFY ? CM_MOUSEENTER : CM_MOUSELEAVE, 0, 0);
  });
  return FALSE;
}

gboolean OnFocusIn(GtkWidget*, GdkEventFocus*, gpointer data) {
  GuardedCallback([&] {
    TWinControl* c = AsWin(data);
    // When the focus was moved through SetFocusedControl, the control may already be the focused
    // one; without the test it would be told twice.
    if (ControlAccess::Focused() != c) ControlAccess::SetFocusedControl(c);
    // The handle is fetched after the focus handlers have run, as they may have closed the window.
    // ConnectNativeControl uses this handler too and creates no input method, hence the test of
    // IM.
    if (TWinControlHandle* d = c->HandleData(); d && d->IM) gtk_im_context_focus_in(d->IM.get());
  });
  return FALSE;
}

gboolean OnFocusOut(GtkWidget*, GdkEventFocus*, gpointer data) {
  GuardedCallback([&] {
    TWinControl* c = AsWin(data);
    if (TWinControlHandle* d = c->HandleData(); d && d->IM) gtk_im_context_focus_out(d->IM.get());
    // Clears the focus only if it is still here; another control may have taken it already.
    if (ControlAccess::Focused() == c) ControlAccess::SetFocusedControl(nullptr);
  });
  return FALSE;
}

void OnImCommit(GtkIMContext* im, gchar* text, gpointer data) {
  // Null when the input method commits outside a key event, for instance after a choice in its own
  // window. The characters then carry a plain repeat count of 1 as key data.
  auto* k = static_cast<TKeyContext*>(g_object_get_data(G_OBJECT(im), "vol-key"));
  GuardedCallback([&] {
    TWinControl* c = AsWin(data);
    // Set before the delivery: if a handler throws, GuardedCallback swallows the exception and
    // OnPaintedKey goes on, and without the flag it would type the text a second time.
    if (k) k->Committed = true;
    DeliverText(c, text, k ? k->KeyData : 1);
  });
}

// The two preedit handlers find the control through the "vol-control" data that
// ConnectPaintedControl puts on the input method.
void OnPreeditStart(GtkIMContext* im, gpointer) {
  GuardedCallback([&] {
    if (auto* c = AsWin(g_object_get_data(G_OBJECT(im), "vol-control")))
      c->Perform(WM_IME_STARTCOMPOSITION, 0, 0);
  });
}

void OnPreeditEnd(GtkIMContext* im, gpointer) {
  GuardedCallback([&] {
    if (auto* c = AsWin(g_object_get_data(G_OBJECT(im), "vol-control")))
      c->Perform(WM_IME_ENDCOMPOSITION, 0, 0);
  });
}

gboolean OnPaintedKey(GtkWidget* w, GdkEventKey* e, gpointer data) {
  // A control that holds others never has the focus: a key that reaches it
  // is one its focused child left alone, on its way to the window (which
  // presses a focused button with Space or Enter).
  if (!gtk_widget_get_can_focus(w)) return FALSE;
  // Keys end here by default, even when a handler throws; only a Tab left for moving the focus
  // clears this.
  bool stop = true;
  GuardedCallback([&] {
    TWinControl* c = AsWin(data);
    TWinControlHandle* d = c->HandleData();
    if (!d) return;
    HWND wnd = c->HandleIfAllocated();
    bool up = e->type == GDK_KEY_RELEASE;
    SyncModifiers(e->state);
    bool extended = false;
    uint16_t vk = VirtualKey(e, extended);
    LPARAM keyData = KeyData(e, vk, extended, up);
    if (vk == VK_TAB && !up) {
      // Tab moves the focus unless the control asks for it.
      LRESULT code = c->Perform(WM_GETDLGCODE, vk, 0);
      // The press then goes on to GTK's own focus movement: the control gets no key message and
      // VK_TAB is not marked as down.
      if (!(code & (DLGC_WANTTAB | DLGC_WANTALLKEYS))) {
        stop = false;
        return;
      }
    }
    // After SyncModifiers and KeyData on purpose. The event's state does not yet contain a Shift
    // that is just being pressed, so syncing later would release it again, and KeyData needs the
    // state from before.
    if (vk != VK_UNKNOWN) UpdateKeyState(vk, !up);
    // Win32 sends F10 as a system key even without Alt.
    bool sys = AltWithoutCtrl(e->state) || vk == VK_F10;
    uint32_t msg = up ? (sys ? WM_SYSKEYUP : WM_KEYUP) : (sys ? WM_SYSKEYDOWN : WM_KEYDOWN);
    bool handled = vk != VK_UNKNOWN && c->Perform(msg, vk, keyData) != 0;
    // The handler may have closed the window, and d would point to freed memory.
    if (!IsWindow(wnd)) return;
    if (handled) {
      // A handled press is kept from the input method and types nothing. A release still goes
      // there, since the input method may have seen the press.
      if (d->IM && up) gtk_im_context_filter_keypress(d->IM.get(), e);
      return;
    }
    TKeyContext k{c, false, keyData};
    bool filtered = false;
    if (d->IM) {
      // k is a local variable, so the pointer to it must not stay on the input method after this
      // call; it is cleared below.
      g_object_set_data(G_OBJECT(d->IM.get()), "vol-key", &k);
      filtered = gtk_im_context_filter_keypress(d->IM.get(), e);
      // Fetched anew instead of through d, because text committed during the filtering runs
      // handlers that may close the window.
      if (IsWindow(wnd) && c->HandleData() && c->HandleData()->IM)
        g_object_set_data(G_OBJECT(c->HandleData()->IM.get()), "vol-key", nullptr);
    }
    // Types the character itself when the input method neither took the key nor committed
    // anything. Ctrl and Alt combinations type nothing here except the control characters of
    // FallbackText.
    if (!up && !filtered && !k.Committed && IsWindow(wnd)) {
      std::string text = FallbackText(e, vk);
      if (text.empty() && !(e->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK))) {
        gunichar ch = gdk_keyval_to_unicode(e->keyval);
        if (ch >= 32 && ch != 127) {
          char buf[8];
          // g_unichar_to_utf8 returns the length, at most 6, and writes no terminator; this adds
          // it.
          buf[g_unichar_to_utf8(ch, buf)] = 0;
          text = buf;
        }
      }
      if (!text.empty()) DeliverText(c, text, keyData);
    }
  });
  return stop ? TRUE : FALSE;
}

// The painted control's client area, drawn by its messages.
void PaintHook(cairo_t* cr, void* data) {
  // LayoutInnerWidgets passes the TCustomControl itself as data, and the cast back relies on that
  // exact type.
  GuardedCallback([&] { ControlAccess::Paint(static_cast<TCustomControl*>(data), cr); });
}

}  // namespace

// Adds the event masks while the widget is still unrealized, as in CreateWidget, so that
// FixedRealize puts them on the new GDK window. Keys go through one handler for press and release,
// which tells them apart by the event's type.
void ConnectPaintedControl(TWinControl* control, GtkWidget* w) {
  gtk_widget_add_events(w, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                               GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK |
                               GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_KEY_PRESS_MASK |
                               GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK);
  control->ConnectSignal(w, "button-press-event", G_CALLBACK(OnButtonPress));
  control->ConnectSignal(w, "button-release-event", G_CALLBACK(OnButtonRelease));
  control->ConnectSignal(w, "motion-notify-event", G_CALLBACK(OnMotion));
  control->ConnectSignal(w, "scroll-event", G_CALLBACK(OnScroll));
  control->ConnectSignal(w, "enter-notify-event", G_CALLBACK(OnCrossing));
  control->ConnectSignal(w, "leave-notify-event", G_CALLBACK(OnCrossing));
  control->ConnectSignal(w, "key-press-event", G_CALLBACK(OnPaintedKey));
  control->ConnectSignal(w, "key-release-event", G_CALLBACK(OnPaintedKey));
  control->ConnectSignal(w, "focus-in-event", G_CALLBACK(OnFocusIn));
  control->ConnectSignal(w, "focus-out-event", G_CALLBACK(OnFocusOut));
  // The input method belongs to the handle, so the handle's data must exist before the widget is
  // connected; without it the control takes keys but has no input method.
  if (TWinControlHandle* d = control->HandleData()) {
    d->IM.reset(gtk_im_multicontext_new());
    g_object_set_data(G_OBJECT(d->IM.get()), "vol-control", control);
    control->ConnectSignal(d->IM.get(), "commit", G_CALLBACK(OnImCommit));
    control->ConnectSignal(d->IM.get(), "preedit-start", G_CALLBACK(OnPreeditStart));
    control->ConnectSignal(d->IM.get(), "preedit-end", G_CALLBACK(OnPreeditEnd));
    // The input method needs the GDK window, for instance to place its own windows. That window
    // exists only between realize and unrealize, so it is set and taken back with them.
    g_signal_connect_swapped(w, "realize", G_CALLBACK(+[](GtkIMContext* im, GtkWidget* widget) {
                               gtk_im_context_set_client_window(im, gtk_widget_get_window(widget));
                             }),
                             d->IM.get());
    g_signal_connect_swapped(w, "unrealize", G_CALLBACK(+[](GtkIMContext* im, GtkWidget*) {
                               gtk_im_context_set_client_window(im, nullptr);
                             }),
                             d->IM.get());
  }
}

// --- native controls ---

namespace {

// Runs before the native widget's own key handling. A handled message stops the key there;
// otherwise the widget goes on to treat it as usual.
gboolean OnNativeKey(GtkWidget*, GdkEventKey* e, gpointer data) {
  bool stop = false;
  GuardedCallback([&] {
    auto* c = dynamic_cast<TWinControl*>(static_cast<TControl*>(data));
    if (!c || !c->HandleAllocated()) return;
    HWND wnd = c->HandleIfAllocated();
    bool up = e->type == GDK_KEY_RELEASE;
    SyncModifiers(e->state);
    bool extended = false;
    uint16_t vk = VirtualKey(e, extended);
    if (vk == VK_UNKNOWN) return;
    LPARAM keyData = KeyData(e, vk, extended, up);
    UpdateKeyState(vk, !up);
    bool sys = AltWithoutCtrl(e->state) || vk == VK_F10;
    uint32_t msg = up ? (sys ? WM_SYSKEYUP : WM_KEYUP) : (sys ? WM_SYSKEYDOWN : WM_KEYDOWN);
    if (c->Perform(msg, vk, keyData) != 0) {
      stop = true;
      return;
    }
    // Releases and shortcuts with Ctrl or Alt type nothing, and a closed window must not be
    // called. Control characters such as Enter and Backspace are left to the widget in the test
    // below.
    if (up || !IsWindow(wnd) || (e->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK))) return;
    gunichar ch = gdk_keyval_to_unicode(e->keyval);
    if (ch < 32 || ch == 127) return;
    char buf[8];
    buf[g_unichar_to_utf8(ch, buf)] = 0;
    std::string s = buf;
    if (!c->IntfUTF8KeyPress(s)) {
      stop = true;
      return;
    }
    // The widget types the character itself; only a changed or swallowed
    // character stops it.
    if (s != buf) stop = true;
    if (ch < 128 && IsWindow(wnd) && c->Perform(WM_CHAR, ch, keyData) != 0) stop = true;
  });
  return stop ? TRUE : FALSE;
}

}  // namespace

void ConnectNativeControl(TControl* control, GtkWidget* w) {
  gtk_widget_add_events(w, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_KEY_PRESS_MASK |
                               GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK);
  control->ConnectSignal(w, "enter-notify-event", G_CALLBACK(OnCrossing));
  control->ConnectSignal(w, "leave-notify-event", G_CALLBACK(OnCrossing));
  // A control without a window handle gets only the crossings, as it takes neither keys nor focus.
  // Mouse buttons are not connected here; the native widget handles them.
  if (dynamic_cast<TWinControl*>(control)) {
    control->ConnectSignal(w, "key-press-event", G_CALLBACK(OnNativeKey));
    control->ConnectSignal(w, "key-release-event", G_CALLBACK(OnNativeKey));
    control->ConnectSignal(w, "focus-in-event", G_CALLBACK(OnFocusIn));
    control->ConnectSignal(w, "focus-out-event", G_CALLBACK(OnFocusOut));
  }
}

}  // namespace widgets::detail

// --- the GTK side of TCustomControl ---

namespace widgets {

namespace {

gboolean OnBarChange(GtkRange* range, GtkScrollType type, gdouble value, gpointer data) {
  detail::GuardedCallback([&] {
    auto* c = static_cast<TWinControl*>(data);
    TWinControlHandle* d = c->HandleData();
    if (!d) return;
    // Both bars share this handler; whichever is not the vertical one is the horizontal one.
    int32_t bar = GTK_WIDGET(range) == d->Bars[SB_VERT].Widget.get() ? SB_VERT : SB_HORZ;
    TScrollBarData& b = d->Bars[bar];
    uint32_t msg = bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL;
    HWND wnd = c->HandleIfAllocated();
    // Most cases send two messages, and the handler of the first may close the window, so each
    // send tests it again.
    auto send = [&](uint32_t code, int32_t pos) {
      if (IsWindow(wnd)) c->Perform(msg, MAKEWPARAM(static_cast<int32_t>(code), pos), 0);
    };
    switch (type) {
      case GTK_SCROLL_JUMP: {
        // The highest position leaves the last page in view: nMax 99 with nPage 10 gives 99 - 10 +
        // 1 = 90. A page of 0 counts as 1 and gives 99.
        int32_t maxPos = b.Info.nMax - std::max<int32_t>(static_cast<int32_t>(b.Info.nPage), 1) + 1;
        // When the page is larger than the range, maxPos falls below nMin; the inner max keeps the
        // bounds of std::clamp in order, which it requires.
        int32_t pos = std::clamp(static_cast<int32_t>(std::lround(value)), b.Info.nMin,
                                 std::max(maxPos, b.Info.nMin));
        // Set before the message: if the control lays itself out in its handler,
        // LayoutInnerWidgets shows the thumb at nTrackPos rather than at nPos. OnBarRelease ends
        // the tracking.
        b.Tracking = true;
        b.Info.nTrackPos = pos;
        send(SB_THUMBTRACK, pos);
        break;
      }
      case GTK_SCROLL_STEP_BACKWARD:
      // Left and up share one code, as Win32 gives SB_LINELEFT and SB_LINEUP the same value; the
      // message tells the direction.
      case GTK_SCROLL_STEP_UP:
      case GTK_SCROLL_STEP_LEFT:
        send(SB_LINEUP, 0);
        send(SB_ENDSCROLL, 0);
        break;
      case GTK_SCROLL_STEP_FORWARD:
      case GTK_SCROLL_STEP_DOWN:
      case GTK_SCROLL_STEP_RIGHT:
        send(SB_LINEDOWN, 0);
        send(SB_ENDSCROLL, 0);
        break;
      case GTK_SCROLL_PAGE_BACKWARD:
      case GTK_SCROLL_PAGE_UP:
      case GTK_SCROLL_PAGE_LEFT:
        send(SB_PAGEUP, 0);
        send(SB_ENDSCROLL, 0);
        break;
      case GTK_SCROLL_PAGE_FORWARD:
      case GTK_SCROLL_PAGE_DOWN:
      case GTK_SCROLL_PAGE_RIGHT:
        send(SB_PAGEDOWN, 0);
        send(SB_ENDSCROLL, 0);
        break;
      case GTK_SCROLL_START:
        send(SB_TOP, 0);
        send(SB_ENDSCROLL, 0);
        break;
      case GTK_SCROLL_END:
        send(SB_BOTTOM, 0);
        send(SB_ENDSCROLL, 0);
        break;
      default:
        break;
    }
  });
  return TRUE;  // the control moves the bar through SetScrollInfo
}

gboolean OnBarRelease(GtkWidget* w, GdkEventButton*, gpointer data) {
  detail::GuardedCallback([&] {
    auto* c = static_cast<TWinControl*>(data);
    TWinControlHandle* d = c->HandleData();
    if (!d) return;
    int32_t bar = w == d->Bars[SB_VERT].Widget.get() ? SB_VERT : SB_HORZ;
    TScrollBarData& b = d->Bars[bar];
    // A release that ends no drag, such as one on an arrow, has had its SB_ENDSCROLL from
    // OnBarChange already.
    if (!b.Tracking) return;
    uint32_t msg = bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL;
    HWND wnd = c->HandleIfAllocated();
    int32_t pos = b.Info.nTrackPos;
    // Sent while Tracking is still set, so a layout in the handler keeps the thumb where it was
    // dropped. Tracking ends before SB_ENDSCROLL, and from then on the bar shows nPos.
    c->Perform(msg, MAKEWPARAM(SB_THUMBPOSITION, pos), 0);
    // b and d may point to freed memory after the handler, so the handle is tested and fetched
    // again.
    if (!IsWindow(wnd) || !c->HandleData()) return;
    c->HandleData()->Bars[bar].Tracking = false;
    c->Perform(msg, MAKEWPARAM(SB_ENDSCROLL, 0), 0);
  });
  // GtkRange has to see the release as well, or its own drag would not end.
  return FALSE;
}

}  // namespace

GtkWidget* TCustomControl::CreateWidget() {
  GtkWidget* w = detail::ContainerNew();
  // Controls that hold other controls are not focus targets themselves.
  gtk_widget_set_can_focus(w, !ControlStyle().Contains(csAcceptsControls));
  detail::ConnectPaintedControl(this, w);
  return w;
}

// Brings the container and the scroll bars in line with the control's current colour, border,
// client area and scroll settings. It can be repeated at any time: bars are created when first
// shown and only hidden afterwards.
void TCustomControl::LayoutInnerWidgets() {
  TWinControlHandle* d = HandleData();
  if (!d || !d->Outer) return;
  TRect cb = GetClientBoundsInControl();
  detail::ContainerSetBackground(d->Outer, true, GetColorResolvingParent());
  detail::ContainerSetPaint(d->Outer, &detail::PaintHook, this, cb);
  detail::ContainerSetFrame(d->Outer, BorderStyle() == bsNone ? 0 : 1, clBtnShadow);
  int32_t size = detail::ScrollBarSize();
  for (int32_t bar = SB_HORZ; bar <= SB_VERT; ++bar) {
    TScrollBarData& b = d->Bars[bar];
    if (!b.Visible && !b.Widget) continue;
    if (!b.Widget) {
      b.Widget.reset(gtk_scrollbar_new(
          bar == SB_VERT ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL, nullptr));
      // A new widget has a floating reference. Sinking it makes it the handle's own, so that the
      // container adds a second one instead of taking this one over.
      g_object_ref_sink(b.Widget.get());
      gtk_widget_add_events(b.Widget.get(), GDK_BUTTON_RELEASE_MASK);
      ConnectSignal(b.Widget.get(), "change-value", G_CALLBACK(OnBarChange));
      ConnectSignal(b.Widget.get(), "button-release-event", G_CALLBACK(OnBarRelease));
    }
    if (b.Visible) {
      // The bars lie just outside the client area: with cb.Right 183 and size 17 the vertical bar
      // covers 183 to 200.
      TRect r = bar == SB_VERT ? Bounds(cb.Right, cb.Top, size, cb.Height())
                               : Bounds(cb.Left, cb.Bottom, cb.Width(), size);
      detail::ContainerPlace(d->Outer, b.Widget.get(), r);
      GtkAdjustment* adj = gtk_range_get_adjustment(GTK_RANGE(b.Widget.get()));
      const TScrollInfo& i = b.Info;
      double page = std::max<double>(i.nPage, 1);
      // GTK's highest value is the upper end less the page: nMax 99 and nPage 10 give 100 - 10 =
      // 90, the same limit OnBarChange computes. Setting the value from here does not emit
      // "change-value", so no scroll message comes back.
      gtk_adjustment_configure(adj, b.Tracking ? i.nTrackPos : i.nPos, i.nMin,
                               static_cast<double>(i.nMax) + 1, 1, page, page);
      gtk_widget_set_sensitive(b.Widget.get(), b.Enabled);
      gtk_widget_show(b.Widget.get());
    } else {
      gtk_widget_hide(b.Widget.get());
    }
  }
}

}  // namespace widgets

namespace widgets::detail {

// The reverse of VirtualKey. Letters and digits go by their character, function keys by their
// distance from F1, so VK_F1 + 4 gives F5.
unsigned KeyvalOfVirtualKey(uint16_t Vk) {
  if ((Vk >= 'A' && Vk <= 'Z') || (Vk >= '0' && Vk <= '9')) return gdk_unicode_to_keyval(Vk);
  if (Vk >= VK_F1 && Vk < VK_F1 + 24) return GDK_KEY_F1 + (Vk - VK_F1);
  // Two passes over the table: an extended row wins, so VK_LEFT gives the arrow key and not the
  // keypad's, and a key without an extended row, such as VK_ESCAPE, is found in the second pass.
  for (const TKeyMap& k : kKeys)
    if (k.Vk == Vk && k.Extended) return k.KeyVal;
  for (const TKeyMap& k : kKeys)
    if (k.Vk == Vk) return k.KeyVal;
  return 0;
}

}  // namespace widgets::detail

namespace widgets {

TWinControlHandle::~TWinControlHandle() {
  // In the order they always went: the scroll bars, the input method, then the
  // radio group leader, destroyed before its reference goes.
  for (auto& bar : Bars) bar.Widget.reset();
  IM.reset();
  if (RadioGroupLeader) gtk_widget_destroy(RadioGroupLeader.get());
  RadioGroupLeader.reset();
}

}  // namespace widgets
