// The Cairo canvas: fonts from CSS font descriptions through fontconfig,
// metrics from the font file through FreeType, text measured, drawn and
// wrapped with Pango, glyph outlines, and fonts held in memory.
#include <cairo-ft.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "marro/base/css_strings.h"
#include "marro/canvas/cairo_canvas.h"
#include "marro/canvas/cairo_canvas_internal.h"

namespace marro {

using namespace cairo_canvas_internal;

namespace {

// --- Fonts held in memory ---------------------------------------------------------
//
// Pango finds fonts through fontconfig, and fontconfig (like HarfBuzz, which
// shapes for Pango) reads fonts from files: a font loaded from memory is
// written to a file of a private folder and added to fontconfig as an
// application font. Fontconfig cannot take one application font back, so
// every change builds a new configuration with the fonts still loaded and
// makes it the current one; canvases notice the new generation and hand the
// new configuration to their font maps. Configurations in use elsewhere stay
// valid until their users let them go.

class TMemoryFonts {
 public:
  ~TMemoryFonts() {
    for (const auto& entry : files_) unlink(entry.second.c_str());
    if (!folder_.empty()) rmdir(folder_.c_str());
  }

  bool Load(const void* Data, uint32_t Size, uint64_t& Handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!EnsureFolder()) return false;
    const std::string path = folder_ + "/font-" + std::to_string(next_);
    if (!WriteFile(path, Data, Size)) return false;
    int count = 0;
    const FcPatternPtr probe(
        FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(path.c_str()), 0, nullptr, &count));
    if (!probe) {
      unlink(path.c_str());
      return false;
    }
    files_[next_] = path;
    if (!Install()) {
      files_.erase(next_);
      unlink(path.c_str());
      return false;
    }
    Handle = next_++;
    return true;
  }

  void Free(uint64_t Handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = files_.find(Handle);
    if (it == files_.end()) return;
    const std::string path = it->second;
    files_.erase(it);
    Install();
    unlink(path.c_str());
  }

  uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }

  // A reference to the current configuration, for a font map.
  FcConfig* CurrentConfig() {
    std::lock_guard<std::mutex> lock(mutex_);
    return FcConfigReference(nullptr);
  }

 private:
  bool EnsureFolder() {
    if (!folder_.empty()) return true;
    const char* base = std::getenv("XDG_RUNTIME_DIR");
    if (!base || !*base || access(base, W_OK) != 0) base = std::getenv("TMPDIR");
    if (!base || !*base || access(base, W_OK) != 0) base = "/tmp";
    std::string pattern = std::string(base) + "/marro-fonts-XXXXXX";
    if (!mkdtemp(pattern.data())) return false;
    folder_ = pattern;
    return true;
  }

  static bool WriteFile(const std::string& Path, const void* Data, uint32_t Size) {
    const int fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const auto* p = static_cast<const uint8_t*>(Data);
    size_t done = 0;
    bool ok = true;
    while (ok && done < Size) {
      const ssize_t n = write(fd, p + done, Size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
      } else {
        done += size_t(n);
      }
    }
    if (close(fd) != 0) ok = false;
    if (!ok) unlink(Path.c_str());
    return ok;
  }

  // A new configuration with every loaded font becomes the current one.
  bool Install() {
    // The current configuration holds its own reference.
    const FcConfigPtr config(FcInitLoadConfigAndFonts());
    if (!config) return false;
    for (const auto& entry : files_) {
      FcConfigAppFontAddFile(config.get(), reinterpret_cast<const FcChar8*>(entry.second.c_str()));
    }
    const bool ok = FcConfigSetCurrent(config.get());
    if (ok) generation_.fetch_add(1, std::memory_order_acq_rel);
    return ok;
  }

  std::mutex mutex_;
  std::string folder_;
  std::map<uint64_t, std::string> files_;
  uint64_t next_ = 1;
  std::atomic<uint64_t> generation_{0};
};

TMemoryFonts& MemoryFonts() {
  static TMemoryFonts fonts;
  return fonts;
}

// --- Font maps ------------------------------------------------------------------------

// Pango answers a font map's font lookups on a fontconfig thread of the
// map's own, which still takes the map's caches in hand after it has
// answered (as it lets go of the lookup). Clearing those caches (a new
// configuration, a shutdown) or ending the map meanwhile races with that
// thread inside Pango: a program crashed (a division by zero in a hash
// table being destroyed) when a view's canvas went right after a lookup on
// a loaded machine. So the canvases of the main thread, which come and go
// with its views, share one font map that lives as long as the program and
// is cleared only when the memory fonts change. A canvas of another thread
// keeps a map of its own, which ends with it.
std::atomic<PangoFontMap*> gMainThreadFontMap{nullptr};

bool OnMainThread() {
  return ::getpid() == static_cast<pid_t>(::syscall(SYS_gettid));
}

// A new reference to the font map for a canvas of the calling thread.
PangoFontMap* FontMapForThisThread() {
  if (!OnMainThread()) return pango_cairo_font_map_new();
  static PangoFontMap* const shared = [] {
    PangoFontMap* map = pango_cairo_font_map_new();
    gMainThreadFontMap.store(map, std::memory_order_release);
    return map;
  }();
  return shared ? PANGO_FONT_MAP(g_object_ref(shared)) : nullptr;
}

// Gives the map the memory fonts' current configuration, unless it has it
// already (a new configuration clears the map's caches).
void GiveCurrentConfig(PangoFontMap* Map) {
  if (!PANGO_IS_FC_FONT_MAP(Map)) return;
  const FcConfigPtr config(MemoryFonts().CurrentConfig());
  PangoFcFontMap* map = PANGO_FC_FONT_MAP(Map);
  if (pango_fc_font_map_get_config(map) != config.get()) {
    pango_fc_font_map_set_config(map, config.get());
  }
}

// --- Families --------------------------------------------------------------------------

bool FamilyInstalled(FcConfig* Config, const std::string& Family) {
  if (Family.empty()) return false;
  const FcPatternPtr pattern(FcPatternCreate());
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(Family.c_str()));
  const FcObjectSetPtr objects(FcObjectSetBuild(FC_FAMILY, nullptr));
  const FcFontSetPtr fonts(FcFontList(Config, pattern.get(), objects.get()));
  return fonts && fonts->nfont > 0;
}

// The generic family whose fontconfig substitute stands in for a Windows
// family that the family resolution names (the concrete families it maps the
// CSS generic names and legacy names to, and its final fallbacks).
std::string GenericForWindowsFamily(std::string_view Family) {
  const std::string lower = LowerCaseAscii(Family);
  if (lower == "segoe ui" || lower == "arial" || lower == "microsoft sans serif") {
    return "sans-serif";
  }
  if (lower == "consolas" || lower == "courier new") return "monospace";
  if (lower == "times new roman") return "serif";
  if (lower == "comic sans ms") return "cursive";
  if (lower == "impact") return "fantasy";
  return {};
}

// The family to ask Pango for. An installed family of the list wins; when
// none is installed, the first name that a generic family stands in for
// (a CSS generic name, a legacy name, or the final fallback) is replaced by
// that generic family, which fontconfig's own substitution resolves.
std::string ResolveCairoFamily(FcConfig* Config, std::string_view FamilyList) {
  auto installed = [Config](const std::string& Family) { return FamilyInstalled(Config, Family); };
  std::string family = ResolveFontFamily(FamilyList, installed);
  if (installed(family)) return family;
  family = ResolveFontFamily(FamilyList, [&](const std::string& Family) {
    return installed(Family) || !GenericForWindowsFamily(Family).empty();
  });
  if (installed(family)) return family;
  const std::string generic = GenericForWindowsFamily(family);
  return generic.empty() ? family : generic;
}

// --- Text --------------------------------------------------------------------------------

// Pango wants valid UTF-8 without NUL: other bytes become "?", one for one,
// so byte positions stay those of the caller's text.
std::string PangoText(std::string_view Text) {
  std::string text(Text);
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* bad = nullptr;
    if (g_utf8_validate(p, end - p, &bad)) break;
    text[size_t(bad - text.data())] = '?';
    p = bad + 1;
  }
  return text;
}

int PangoUnitsOf(double Px) {
  const double units = std::nearbyint(Px * PANGO_SCALE);
  if (!(units > 0)) return 0;
  return units >= INT_MAX ? INT_MAX : int(units);
}

// The largest font size a Pango size in units holds comfortably.
constexpr float kMaxFontSize = 100000;

}  // namespace

void TMarroCairoCanvas::InitText() {
  FontMap.reset(FontMapForThisThread());
  if (!FontMap) return;
  FontGeneration = MemoryFonts().Generation();
  GiveCurrentConfig(FontMap.get());
  // Unhinted outlines and fractional positions: a text measures the same
  // whatever the scale it is drawn at.
  const CairoFontOptionsPtr options(cairo_font_options_create());
  cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  for (GObjectPtr<PangoContext>* slot : {&TextContext, &RtlTextContext}) {
    GObjectPtr<PangoContext> context(pango_font_map_create_context(FontMap.get()));
    pango_cairo_context_set_font_options(context.get(), options.get());
    pango_context_set_round_glyph_positions(context.get(), FALSE);
    pango_context_set_base_dir(context.get(),
                               slot == &TextContext ? PANGO_DIRECTION_LTR : PANGO_DIRECTION_RTL);
    *slot = std::move(context);
  }
}

void TMarroCairoCanvas::ReleaseText() {
  KeptLayouts.clear();
  TextContext.reset();
  RtlTextContext.reset();
  if (FontMap && FontMap.get() != gMainThreadFontMap.load(std::memory_order_acquire)) {
    // Fonts still cached by the map (the map may outlive this canvas through
    // them) let go of their patterns now.
    if (PANGO_IS_FC_FONT_MAP(FontMap.get())) {
      pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(FontMap.get()), nullptr);
      pango_fc_font_map_shutdown(PANGO_FC_FONT_MAP(FontMap.get()));
    }
  }
  FontMap.reset();
}

void TMarroCairoCanvas::RefreshFontMap() {
  const uint64_t generation = MemoryFonts().Generation();
  if (!FontMap || generation == FontGeneration) return;
  FontGeneration = generation;
  // Fonts may resolve otherwise now: shape again.
  KeptLayouts.clear();
  if (!PANGO_IS_FC_FONT_MAP(FontMap.get())) return;
  GiveCurrentConfig(FontMap.get());
  pango_context_changed(TextContext.get());
  pango_context_changed(RtlTextContext.get());
}

bool TMarroCairoCanvas::LoadMemoryFont(const void* Data, uint32_t Size, uint64_t& Handle) {
  Handle = 0;
  if (!Data || Size == 0) return false;
  return MemoryFonts().Load(Data, Size, Handle);
}

void TMarroCairoCanvas::FreeMemoryFont(uint64_t Handle) {
  if (Handle != 0) MemoryFonts().Free(Handle);
}

float TMarroCairoCanvas::PtToPx(float Pt) {
  return std::trunc(Pt * 96 / 72);
}

// --- Fonts ---------------------------------------------------------------------------------

uint64_t TMarroCairoCanvas::CreateFont(const TMarroFontDescription& Description,
                                       TMarroFontMetrics& Metrics) {
  Metrics = TMarroFontMetrics();
  const float size = Description.Size;
  if (!FontMap) InitText();
  if (!FontMap || !(size > 0) || size > kMaxFontSize) return 0;
  RefreshFontMap();
  const int32_t weight = std::clamp<int32_t>(Description.Weight, 1, 950);
  const bool italic = Description.Style == 1;
  FcConfig* config = PANGO_IS_FC_FONT_MAP(FontMap.get())
                         ? pango_fc_font_map_get_config(PANGO_FC_FONT_MAP(FontMap.get()))
                         : nullptr;
  const std::string family = ResolveCairoFamily(config, Description.Family);

  auto font = std::make_unique<TMarroCairoFont>();
  font->Description.reset(pango_font_description_new());
  pango_font_description_set_family(font->Description.get(), family.c_str());
  pango_font_description_set_weight(font->Description.get(), PangoWeight(weight));
  pango_font_description_set_style(font->Description.get(),
                                   italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_font_description_set_stretch(font->Description.get(), PANGO_STRETCH_NORMAL);
  pango_font_description_set_absolute_size(font->Description.get(), PangoUnitsOf(size));
  font->Decoration = Description.DecorationLine;
  font->SmallCaps = Description.Variant == 1;

  // Design metrics of the face Pango chose, read from the font file.
  double unitsPerEm = 0, ascent = 0, descent = 0, lineGap = 0, xHeight = 0;
  if (const GObjectPtr<PangoFont> pangoFont(
          pango_font_map_load_font(FontMap.get(), TextContext.get(), font->Description.get()));
      pangoFont) {
    cairo_scaled_font_t* scaled =
        pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(pangoFont.get()));
    if (scaled && cairo_scaled_font_get_type(scaled) == CAIRO_FONT_TYPE_FT) {
      if (FT_Face face = cairo_ft_scaled_font_lock_face(scaled)) {
        unitsPerEm = face->units_per_EM;
        ascent = face->ascender;
        descent = -double(face->descender);
        lineGap = double(face->height) - (ascent + descent);
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        if (os2 && os2->version >= 2 && os2->sxHeight > 0) {
          xHeight = os2->sxHeight;
        } else if (FT_Load_Char(face, 'x', FT_LOAD_NO_SCALE) == 0) {
          xHeight = face->glyph->metrics.horiBearingY;
        }
        cairo_ft_scaled_font_unlock_face(scaled);
      }
    }
  }
  TMarroFontMetrics& m = font->Metrics;
  if (unitsPerEm != 0) {
    const double k = size / unitsPerEm;
    m.Ascent = float(ascent * k);
    m.Descent = float(descent * k);
    m.Height = float((ascent + descent + lineGap) * k);
    m.XHeight = float(xHeight * k);
  } else {
    m.Height = 1.2f * size;
    m.Ascent = 0.8f * size;
    m.Descent = m.Height - m.Ascent;
    m.XHeight = 0.5f * size;
  }
  m.FontSize = size;
  m.ChWidth = 0.6f * size;
  m.Valid = true;
  m.SetScriptShifts();
  Metrics = m;
  const uint64_t handle = reinterpret_cast<uint64_t>(font.get());
  Fonts.emplace(handle, std::move(font));
  return handle;
}

void TMarroCairoCanvas::DestroyFont(uint64_t Font) {
  const auto it = Fonts.find(Font);
  if (Font == 0 || it == Fonts.end()) return;
  std::unique_ptr<TMarroCairoFont> font = std::move(it->second);
  Fonts.erase(it);
  // A font made later may take the same handle.
  std::erase_if(KeptLayouts, [Font](const TKeptLayout& Kept) { return Kept.Font == Font; });
}

// --- Layouts -------------------------------------------------------------------------------

PangoLayout* TMarroCairoCanvas::MakeLayout(std::string_view Text, const TMarroCairoFont& Font,
                                           bool RightToLeft, bool SmallCaps) {
  PangoContext* context = RightToLeft ? RtlTextContext.get() : TextContext.get();
  if (!context) return nullptr;
  PangoLayout* layout = pango_layout_new(context);
  // The paragraph direction is the caller's, never guessed from the text.
  pango_layout_set_auto_dir(layout, FALSE);
  pango_layout_set_font_description(layout, Font.Description.get());
  std::string text = PangoText(Text);
  if (SmallCaps) {
    // Small capitals: the text upper-cased letter for letter, the letters
    // that were lower case at 80 % of the size.
    std::string upper;
    upper.reserve(text.size());
    PangoAttrList* attributes = pango_attr_list_new();
    const int smallSize = PangoUnitsOf(0.8 * Font.Metrics.FontSize);
    size_t runStart = std::string::npos;
    auto endRun = [&] {
      if (runStart == std::string::npos) return;
      PangoAttribute* attribute = pango_attr_size_new_absolute(smallSize);
      attribute->start_index = guint(runStart);
      attribute->end_index = guint(upper.size());
      pango_attr_list_insert(attributes, attribute);
      runStart = std::string::npos;
    };
    for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
      const gunichar c = g_utf8_get_char(p);
      const gunichar u = g_unichar_toupper(c);
      if (u != c) {
        if (runStart == std::string::npos) runStart = upper.size();
      } else {
        endRun();
      }
      char buffer[8];
      upper.append(buffer, size_t(g_unichar_to_utf8(u, buffer)));
    }
    endRun();
    pango_layout_set_text(layout, upper.data(), int(upper.size()));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
  } else {
    pango_layout_set_text(layout, text.data(), int(text.size()));
  }
  return layout;
}

PangoLayout* TMarroCairoCanvas::BaselineLayout(std::string_view Text, uint64_t FontHandle,
                                               const TMarroCairoFont& Font) {
  const size_t hash = std::hash<std::string_view>()(Text);
  for (TKeptLayout& kept : KeptLayouts) {
    if (kept.Font == FontHandle && kept.Hash == hash && kept.Text == Text) {
      kept.LastUsed = ++KeptLayoutClock;
      return kept.Layout.get();
    }
  }
  PangoLayoutPtr layout(MakeLayout(Text, Font, false, false));
  if (!layout) return nullptr;
  if (KeptLayouts.size() >= kKeptLayouts) {
    KeptLayouts.erase(std::min_element(
        KeptLayouts.begin(), KeptLayouts.end(),
        [](const TKeptLayout& A, const TKeptLayout& B) { return A.LastUsed < B.LastUsed; }));
  }
  KeptLayouts.push_back({FontHandle, hash, std::string(Text), std::move(layout), ++KeptLayoutClock});
  return KeptLayouts.back().Layout.get();
}

void TMarroCairoCanvas::ShowLayout(PangoLayout* Layout, const TMarroWebColor& Color, double X,
                                   double Y, std::string_view Text) {
  SetBrush(Color);
  cairo_new_path(Target);
  cairo_move_to(Target, X, Y);
  pango_cairo_show_layout(Target, Layout);
  cairo_new_path(Target);
  TMarroCairoTraceEntry entry;
  entry.Op = "DrawTextLayout";
  entry.Color = Color;
  entry.Points = {float(X), float(Y)};
  entry.Text = std::string(Text);
  Record(std::move(entry));
}

float TMarroCairoCanvas::MeasureTextWidth(std::string_view Text, uint64_t Font) {
  TMarroCairoFont* font = FindFont(Font);
  if (!font) return 0;
  RefreshFontMap();
  const PangoLayoutPtr layout(MakeLayout(Text, *font, false, font->SmallCaps));
  if (!layout) return float(Text.size()) * font->Metrics.ChWidth;
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  return float(logical.width) / PANGO_SCALE;
}

void TMarroCairoCanvas::DrawText(std::string_view Text, uint64_t Font, const TMarroWebColor& Color,
                                 float X, float Y, float, float) {
  TMarroCairoFont* font = FindFont(Font);
  if (!CanDraw() || !font || !AllFinite({X, Y})) return;
  RefreshFontMap();
  const PangoLayoutPtr layout(MakeLayout(Text, *font, false, font->SmallCaps));
  if (!layout) return;
  double y = Y;
  // Small capitals keep the font's own line: the baseline at its ascent.
  if (font->SmallCaps) {
    y += font->Metrics.Ascent - double(pango_layout_get_baseline(layout.get())) / PANGO_SCALE;
  }
  ShowLayout(layout.get(), Color, X, y, Text);
}

void TMarroCairoCanvas::DrawTextAt(std::string_view Text, uint64_t Font,
                                   const TMarroWebColor& Color, float X, float Y,
                                   bool RightToLeft) {
  TMarroCairoFont* font = FindFont(Font);
  if (!Target || !font) return;
  if (font->SmallCaps) {
    TMarroCanvas::DrawTextAt(Text, Font, Color, X, Y, RightToLeft);
    return;
  }
  if (!CanDraw() || !AllFinite({X, Y})) return;
  RefreshFontMap();
  // Right to left, the line still starts at X: its left end is there.
  const PangoLayoutPtr layout(MakeLayout(Text, *font, RightToLeft, false));
  if (!layout) return;
  ShowLayout(layout.get(), Color, X, Y, Text);
}

void TMarroCairoCanvas::DrawTextBaseline(std::string_view Text, uint64_t Font,
                                         const TMarroFontMetrics&, const TMarroWebColor& Color,
                                         float X, float Y) {
  TMarroCairoFont* font = FindFont(Font);
  if (!CanDraw() || !font || !AllFinite({X, Y})) return;
  RefreshFontMap();
  PangoLayout* layout = BaselineLayout(Text, Font, *font);
  if (!layout) return;
  // Uniform line spacing puts the baseline exactly at Y, whatever fallback
  // fonts the line holds.
  ShowLayout(layout, Color, X, Y - double(pango_layout_get_baseline(layout)) / PANGO_SCALE, Text);
}

void TMarroCairoCanvas::DrawTextOutlined(std::string_view Text, uint64_t Font,
                                         const TMarroFontMetrics&, const TMarroWebColor& Color,
                                         float StrokeWidth, float X, float Y) {
  TMarroCairoFont* font = FindFont(Font);
  if (!CanDraw() || !font || !(StrokeWidth > 0) || Text.empty() || !AllFinite({X, Y})) return;
  RefreshFontMap();
  // The same layout as DrawTextBaseline, so the outline lies exactly on the
  // filled glyphs: same shaping, kerning, fallback fonts and baseline.
  PangoLayout* layout = BaselineLayout(Text, Font, *font);
  if (!layout) return;
  cairo_new_path(Target);
  cairo_move_to(Target, X, Y - double(pango_layout_get_baseline(layout)) / PANGO_SCALE);
  pango_cairo_layout_path(Target, layout);
  SetBrush(Color);
  TStrokeStyle style;
  style.MiterLimit = 10;
  StrokeBuilt("DrawGeometry", "solid", Color, StrokeWidth, style);
}

bool TMarroCairoCanvas::MeasureTextInk(std::string_view Text, uint64_t Font, TMarroTextInk& Ink) {
  TMarroCairoFont* font = FindFont(Font);
  if (!Target || !font) return false;
  RefreshFontMap();
  // The layout DrawTextBaseline and DrawTextOutlined draw, kept for them.
  PangoLayout* layout = BaselineLayout(Text, Font, *font);
  if (!layout) return false;
  PangoRectangle ink;
  pango_layout_get_extents(layout, &ink, nullptr);
  const double baseline = double(pango_layout_get_baseline(layout)) / PANGO_SCALE;
  if (ink.width <= 0 || ink.height <= 0) {
    Ink = {0, 0, -1, -1};
    return true;
  }
  Ink.Left = float(double(ink.x) / PANGO_SCALE);
  Ink.Top = float(double(ink.y) / PANGO_SCALE - baseline);
  Ink.Right = float(double(ink.x + ink.width) / PANGO_SCALE);
  Ink.Bottom = float(double(ink.y + ink.height) / PANGO_SCALE - baseline);
  return true;
}

bool TMarroCairoCanvas::WrapTextLines(std::string_view Text, uint64_t Font, float Width,
                                      bool RightToLeft, TMarroTextEnds& LineEnds) {
  LineEnds.clear();
  TMarroCairoFont* font = FindFont(Font);
  // Small capitals change the text's letters: the caller wraps by itself.
  if (!font || font->SmallCaps || Text.size() > size_t(INT_MAX)) return false;
  RefreshFontMap();
  const PangoLayoutPtr layout(MakeLayout(Text, *font, RightToLeft, false));
  if (!layout) return false;
  pango_layout_set_width(layout.get(), std::isfinite(Width) ? PangoUnitsOf(Width) : INT_MAX);
  // Words longer than the line break anywhere, without a hyphen.
  pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  PangoAttrList* attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
  pango_layout_set_attributes(layout.get(), attributes);
  pango_attr_list_unref(attributes);
  // Each line ends where the next begins, so its trailing blanks and line
  // break belong to it.
  GSList* lines = pango_layout_get_lines_readonly(layout.get());
  const bool any = lines != nullptr;
  for (GSList* l = lines ? lines->next : nullptr; l; l = l->next) {
    LineEnds.push_back(int32_t(static_cast<PangoLayoutLine*>(l->data)->start_index));
  }
  if (any) LineEnds.push_back(int32_t(Text.size()));
  return any;
}

}  // namespace marro
