/*
 * Implements buttons, labels, edits, memos, check boxes, radio buttons, combo boxes and group
 * boxes on top of GTK widgets. The controls hold their own state, so properties can be set and
 * sizes estimated before a widget exists; once there is one, setters push the state into it and
 * GTK signals carry user input back. Writing to a GTK widget can emit those same signals, so flags
 * such as settingWidget_ and updatingWidget_ mark the control's own writes. Captions mark access
 * keys with "&", which is translated to GTK's "_" on the way to a widget. Text is UTF-8, while
 * selections and length limits count characters.
 */
#include "widgets/std_ctrls.h"

#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "widgets/forms.h"
#include "widgets/gtk_ptr.h"
#include "widgets/widgetset.h"

namespace widgets {

// Lays the text out with Pango on a throwaway 1x1 surface, so no widget or window is needed. The
// result is in pixels at the font's PixelsPerInch. A wrapWidth of 0 or less means no wrapping.
TSize MeasureText(const TFont& font, const std::string& text, int32_t wrapWidth) {
  CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
  CairoPtr cr(cairo_create(surface.get()));
  GObjectPtr<PangoLayout> layoutOwner(pango_cairo_create_layout(cr.get()));
  PangoLayout* layout = layoutOwner.get();
  pango_cairo_context_set_resolution(pango_layout_get_context(layout), font.PixelsPerInch());
  // Pango caches layout results, so the layout must be told that the resolution of its context has
  // changed.
  pango_layout_context_changed(layout);
  PangoFontDescriptionPtr d(font.CreateDescription());
  pango_layout_set_font_description(layout, d.get());
  // A space stands in for empty text so that the result still has the height of one line; the
  // width is reported as 0 at the end.
  std::string t = text.empty() ? std::string(" ") : text;
  pango_layout_set_text(layout, t.c_str(), static_cast<int>(t.size()));
  if (wrapWidth > 0) {
    // Pango widths are in units of 1/PANGO_SCALE, so the pixel width is scaled up. WORD_CHAR then
    // breaks between words and splits a word that is wider than the line by itself.
    pango_layout_set_width(layout, wrapWidth * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  return {text.empty() ? 0 : w, h};
}

namespace {

TSize NaturalSize(GtkWidget* w) {
  GtkRequisition natural{0, 0};
  gtk_widget_get_preferred_size(w, nullptr, &natural);
  return {natural.width, natural.height};
}

// The number of characters (code points) of UTF-8 text.
int32_t CharCount(const std::string& s) {
  return static_cast<int32_t>(g_utf8_strlen(s.c_str(), static_cast<gssize>(s.size())));
}

// The byte offset of character Index (clamped to the text).
size_t ByteOffset(const std::string& s, int32_t index) {
  // Worked example: in "éa" the first character takes two bytes, so index 1 gives offset 2, while
  // an index of 2 or more gives the size, 3.
  if (index <= 0) return 0;
  int32_t n = CharCount(s);
  if (index >= n) return s.size();
  const char* p = g_utf8_offset_to_pointer(s.c_str(), index);
  return static_cast<size_t>(p - s.c_str());
}

}  // namespace

// Turns "&" markup into GTK mnemonic markup: "Save && E&xit_1" becomes "Save & E_xit__1". Literal
// underscores are doubled, since GTK would otherwise take them for mnemonics. Going byte by byte
// is fine for UTF-8, because "&" and "_" do not occur inside multi-byte characters.
std::string AccelToMnemonic(const std::string& Caption) {
  std::string out;
  for (size_t i = 0; i < Caption.size(); ++i) {
    char c = Caption[i];
    if (c == '_') {
      out += "__";
    } else if (c == '&') {
      // A pair yields one literal "&", and the extra step keeps its second half from being read as
      // a marker. An "&" at the very end has no character to mark and is dropped.
      if (i + 1 < Caption.size() && Caption[i + 1] == '&') {
        out += '&';
        ++i;
      } else if (i + 1 < Caption.size()) {
        out += '_';
      }
    } else {
      out += c;
    }
  }
  return out;
}

// Gives the text as the user sees it, without markers: "A && &B&" becomes "A & B". It is used for
// measuring and for places that show no mnemonic, such as the group box label.
std::string StripAccelChars(const std::string& Caption) {
  std::string out;
  for (size_t i = 0; i < Caption.size(); ++i) {
    if (Caption[i] == '&') {
      if (i + 1 < Caption.size() && Caption[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    out += Caption[i];
  }
  return out;
}

namespace {

// The byte offset of Caption's own access key (the character after a single
// "&"), or npos.
size_t OwnAccessKey(const std::string& caption) {
  // The bound leaves out a trailing "&", which marks nothing, and makes an empty caption fall
  // straight through to npos. In "&&&x" the first two form a literal pair, so the key is at offset
  // 3.
  for (size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != '&') continue;
    if (caption[i + 1] == '&') {
      ++i;
      continue;
    }
    return i + 1;
  }
  return std::string::npos;
}

// Keys are compared in lower case, so "&Save" and "&stop" count as the same key. The length of -1
// tells GLib that the text ends at its terminating zero.
gunichar KeyCharAt(const std::string& caption, size_t at) {
  return g_unichar_tolower(g_utf8_get_char_validated(caption.c_str() + at, -1));
}

}  // namespace

// Returns the captions in the same order, adding an "&" to those that have no key of their own.
// {"Open", "OK", "Cancel"} gives {"&Open", "O&K", "&Cancel"}, because "o" is gone by the time "OK"
// is looked at. Captions with their own key come back unchanged, even if two of them share it.
std::vector<std::string> CaptionsWithAccessKeys(const std::vector<std::string>& Captions) {
  std::set<gunichar> taken;
  // Explicit keys are reserved in a pass of their own, so that an earlier caption cannot take a
  // key that a later one asks for: in {"Save", "&Stop"} the first becomes "S&ave".
  for (const std::string& caption : Captions)
    if (size_t at = OwnAccessKey(caption); at != std::string::npos)
      taken.insert(KeyCharAt(caption, at));
  std::vector<std::string> out;
  out.reserve(Captions.size());
  for (const std::string& caption : Captions) {
    out.push_back(caption);
    // g_utf8_next_char and g_utf8_get_char below need valid UTF-8, so a caption that fails the
    // check is passed through without a key.
    if (OwnAccessKey(caption) != std::string::npos ||
        !g_utf8_validate(caption.c_str(), static_cast<gssize>(caption.size()), nullptr))
      continue;
    // The first letter or digit that is still free wins. If there is none, the loop runs out and
    // the caption stays as it was pushed.
    for (const char* p = caption.c_str(); *p; p = g_utf8_next_char(p)) {
      const gunichar c = g_utf8_get_char(p);
      if (c == '&' || !g_unichar_isalnum(c) || taken.count(g_unichar_tolower(c))) continue;
      taken.insert(g_unichar_tolower(c));
      const size_t at = static_cast<size_t>(p - caption.c_str());
      // The "&" goes in at a byte offset that lies on a character boundary, since p moves by whole
      // characters.
      out.back() = caption.substr(0, at) + "&" + caption.substr(at);
      break;
    }
  }
  return out;
}

namespace {

// Walks the control tree in child order and does not descend into the buttons and check boxes it
// collects. Radio buttons land in checks, because TRadioButton derives from TCustomCheckBox.
void CollectAccessKeyControls(TWinControl& parent, std::vector<TButtonControl*>& buttons,
                              std::vector<TButtonControl*>& checks) {
  for (int32_t i = 0; i < parent.ControlCount(); ++i) {
    TControl* c = parent.Controls(i);
    if (auto* button = dynamic_cast<TCustomButton*>(c))
      buttons.push_back(button);
    else if (auto* check = dynamic_cast<TCustomCheckBox*>(c))
      checks.push_back(check);
    else if (auto* w = dynamic_cast<TWinControl*>(c))
      CollectAccessKeyControls(*w, buttons, checks);
  }
}

}  // namespace

void AssignAccessKeys(TWinControl& Root) {
  // The buttons come first: "Advanced", "OK" and "Cancel" keep their first
  // letters whatever check boxes the window holds.
  std::vector<TButtonControl*> controls, checks;
  CollectAccessKeyControls(Root, controls, checks);
  controls.insert(controls.end(), checks.begin(), checks.end());
  std::vector<std::string> captions;
  for (TButtonControl* c : controls) captions.push_back(c->Caption());
  // The choice starts from the plain Caption() values, not from earlier choices, so running this
  // again on unchanged captions gives the same keys.
  const std::vector<std::string> keyed = CaptionsWithAccessKeys(captions);
  for (size_t i = 0; i < controls.size(); ++i) {
    TButtonControl& c = *controls[i];
    // An empty accessKeyCaption_ means that the caption is used as it is, either because it has
    // its own key or because no free character was found.
    const std::string chosen = keyed[i] == c.Caption() ? std::string() : keyed[i];
    // Labels are rewritten just where the choice has changed.
    if (chosen == c.accessKeyCaption_) continue;
    c.accessKeyCaption_ = chosen;
    c.UpdateWidgetText();
  }
}

// --- TButtonControl ---

TButtonControl::TButtonControl(TComponent* AOwner) : TWinControl(AOwner) {
  // The widget reports its own clicks; mouse messages do not make one.
  ExcludeStyle(csClickEvents);
  ExcludeStyle(csCaptureMouse);
  SetTabStop(true);
}

void TButtonControl::Click() {
  TWinControl::Click();
}

void TButtonControl::InitializeWidget() {
  TWinControl::InitializeWidget();
  detail::ConnectNativeControl(this, Widget());
}

// The single source for the label text: the caption with the chosen key if there is one, otherwise
// the caption itself. Caption() stays free of the added "&".
const std::string& TButtonControl::CaptionWithAccessKey() const {
  return accessKeyCaption_.empty() ? Caption() : accessKeyCaption_;
}

void TButtonControl::UpdateWidgetText() {
  if (GtkWidget* w = Widget())
    gtk_button_set_label(GTK_BUTTON(w), AccelToMnemonic(CaptionWithAccessKey()).c_str());
}

void TButtonControl::TextChanged() {
  // The chosen key belonged to the old caption; a visible window chooses
  // again (other controls' keys may move), a hidden one when it shows.
  accessKeyCaption_.clear();
  TCustomForm* form = GetParentForm(this);
  if (form && form->Visible()) AssignAccessKeys(*form);
  // The inherited handling comes last, when accessKeyCaption_ already fits the new caption.
  TWinControl::TextChanged();
}

// --- TCustomButton ---

const TMessageMap& TCustomButton::ClassMessageMap() {
  // Built once, at the first call. The parent's map is itself a function-local static, so its
  // address stays valid for the rest of the run.
  static const TMessageMap map(&TButtonControl::ClassMessageMap(),
                               {
                                   MessageEntry(WM_GETDLGCODE, &TCustomButton::WMGetDlgCode),
                               });
  return map;
}

TCustomButton::TCustomButton(TComponent* AOwner) : TButtonControl(AOwner) {
  SetBounds(0, 0, 75, 25);
}

// Keeps three places in step: the flag, the form's default control and GTK's own default widget.
// Without a form or a widget just the flag is stored, and InitializeWidget applies it later.
void TCustomButton::SetDefault(bool Value) {
  if (default_ == Value) return;
  default_ = Value;
  if (TCustomForm* form = GetParentForm(this)) {
    if (Value)
      form->SetDefaultControl(this);
    else if (form->DefaultControl() == this)
      form->SetDefaultControl(nullptr);
  }
  if (GtkWidget* w = Widget()) {
    // The can-default flag has to be set before grabbing, since GTK requires it of a widget that
    // becomes the default.
    gtk_widget_set_can_default(w, Value);
    // gtk_widget_get_toplevel returns the topmost ancestor, which for a widget not yet placed in a
    // window is no window at all, so the result is tested before the grab.
    if (Value && gtk_widget_get_toplevel(w) && gtk_widget_is_toplevel(gtk_widget_get_toplevel(w)))
      gtk_widget_grab_default(w);
  }
}

// Works like SetDefault, but GTK has no counterpart for a cancel button, so the form alone is
// told.
void TCustomButton::SetCancel(bool Value) {
  if (cancel_ == Value) return;
  cancel_ = Value;
  if (TCustomForm* form = GetParentForm(this)) {
    if (Value)
      form->SetCancelControl(this);
    else if (form->CancelControl() == this)
      form->SetCancelControl(nullptr);
  }
}

void TCustomButton::Click() {
  TCustomForm* form = GetParentForm(this);
  // A button pressed without taking the focus (Enter, an access key) ends
  // the editing in the focused control first, so the form's handlers and
  // the user see the same value.
  if (form && form->ActiveControl() && form->ActiveControl() != this)
    form->ActiveControl()->EditingDone();
  // The form gets its modal result before the inherited Click runs, so code called from there
  // finds it already set. A button with mrNone leaves the form's value alone.
  if (modalResult_ != mrNone && form) form->SetModalResult(modalResult_);
  TButtonControl::Click();
}

namespace {

void OnButtonClicked(GtkButton*, gpointer data) {
  detail::GuardedCallback([&] { static_cast<TCustomButton*>(data)->Click(); });
}

}  // namespace

GtkWidget* TCustomButton::CreateWidget() {
  GtkWidget* b = gtk_button_new_with_mnemonic("");
  ConnectSignal(b, "clicked", G_CALLBACK(OnButtonClicked));
  return b;
}

// Repeats the registration done by SetDefault and SetCancel, because either flag may have been set
// before the button had a form or a widget.
void TCustomButton::InitializeWidget() {
  TButtonControl::InitializeWidget();
  if (default_) {
    gtk_widget_set_can_default(Widget(), TRUE);
    if (TCustomForm* form = GetParentForm(this)) {
      form->SetDefaultControl(this);
      if (GtkWidget* top = gtk_widget_get_toplevel(Widget()); top && gtk_widget_is_toplevel(top))
        gtk_widget_grab_default(Widget());
    }
  }
  if (cancel_)
    if (TCustomForm* form = GetParentForm(this)) form->SetCancelControl(this);
}

// A live widget is asked for its natural size, which includes the theme's padding. Before that the
// size is estimated from the text plus fixed margins: a caption measuring 40 by 17 gives 64 by 27.
void TCustomButton::CalculatePreferredSize(int32_t& PreferredWidth, int32_t& PreferredHeight) {
  if (GtkWidget* w = Widget()) {
    TSize s = NaturalSize(w);
    PreferredWidth = s.cx;
    PreferredHeight = s.cy;
    return;
  }
  TSize t = MeasureText(Font(), StripAccelChars(Caption()));
  PreferredWidth = t.cx + 24;
  PreferredHeight = t.cy + 10;
}

void TCustomButton::WMGetDlgCode(TLMessage& M) {
  // Tells whoever asks that this is a push button and whether it is at present the default one.
  M.Result = DLGC_BUTTON | (default_ ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
}

// --- TCustomLabel ---

TCustomLabel::TCustomLabel(TComponent* AOwner) : TGraphicControl(AOwner) {
  SetBounds(0, 0, 65, 17);
  SetAutoSize(true);
}

// With showAccelChar_ set, "&" is markup and is removed; otherwise it is ordinary text. Measuring
// has to use the same reading as UpdateWidgetText, or the size would not fit what is shown.
std::string TCustomLabel::DisplayText() const {
  return showAccelChar_ ? StripAccelChars(Caption()) : Caption();
}

void TCustomLabel::SetWordWrap(bool Value) {
  if (wordWrap_ == Value) return;
  wordWrap_ = Value;
  // The wrap mode must reach the widget before AdjustSize, as CalculatePreferredSize measures the
  // widget in its current state.
  UpdateLabelLayout();
  AdjustSize();
}

void TCustomLabel::SetAlignment(TAlignment Value) {
  alignment_ = Value;
  UpdateLabelLayout();
}

void TCustomLabel::SetLayout(TTextLayout Value) {
  layout_ = Value;
  UpdateLabelLayout();
}

void TCustomLabel::SetShowAccelChar(bool Value) {
  if (showAccelChar_ == Value) return;
  showAccelChar_ = Value;
  // The text is set again because the same caption now reads differently: with the flag off, "&"
  // appears literally. The size is adjusted afterwards, from the new text.
  UpdateWidgetText();
  AdjustSize();
}

void TCustomLabel::SetTransparent(bool Value) {
  transparent_ = Value;
  UpdateWidgetStyle();
}

GtkWidget* TCustomLabel::CreateWidget() {
  GtkWidget* l = gtk_label_new(nullptr);
  return l;
}

void TCustomLabel::UpdateLabelLayout() {
  GtkWidget* w = Widget();
  if (!w) return;
  GtkLabel* l = GTK_LABEL(w);
  gtk_label_set_line_wrap(l, wordWrap_);
  gtk_label_set_line_wrap_mode(l, PANGO_WRAP_WORD_CHAR);
  // Justification lines up the lines of a multi-line text with each other, while xalign below
  // places the whole block within the label. Both follow alignment_, so one-line and wrapped
  // labels end up on the same side.
  gtk_label_set_justify(l, alignment_ == taCenter         ? GTK_JUSTIFY_CENTER
                           : alignment_ == taRightJustify ? GTK_JUSTIFY_RIGHT
                                                          : GTK_JUSTIFY_LEFT);
  gtk_label_set_xalign(l, alignment_ == taCenter         ? 0.5f
                          : alignment_ == taRightJustify ? 1.0f
                                                         : 0.0f);
  gtk_label_set_yalign(l, layout_ == tlCenter ? 0.5f : layout_ == tlBottom ? 1.0f : 0.0f);
}

void TCustomLabel::UpdateWidgetText() {
  GtkWidget* w = Widget();
  if (!w) return;
  // The mnemonic call needs "_" markup, hence the conversion; the plain call shows the caption
  // character for character, underscores included.
  if (showAccelChar_)
    gtk_label_set_text_with_mnemonic(GTK_LABEL(w), AccelToMnemonic(Caption()).c_str());
  else
    gtk_label_set_text(GTK_LABEL(w), Caption().c_str());
  UpdateLabelLayout();
}

void TCustomLabel::UpdateWidgetStyle() {
  GtkWidget* w = Widget();
  if (!w) return;
  // A transparent label passes clDefault in place of its own Color() as the background.
  detail::ApplyWidgetStyle(w, Font(), Font().Color(), transparent_ ? clDefault : Color());
  UpdateWidgetTooltip(w);
}

// With word wrap the width is an input and just the height is computed; without it both come from
// the text. The outputs arrive holding the caller's values, so whatever is not assigned here stays
// as it was.
void TCustomLabel::CalculatePreferredSize(int32_t& PreferredWidth, int32_t& PreferredHeight) {
  // Without text the label keeps its size: a caption set later then wraps
  // (or aligns) within the width it was given, not within nothing.
  if (Caption().empty()) return;
  if (GtkWidget* w = Widget()) {
    if (wordWrap_) {
      gint minimum = 0, natural = 0;
      // The width is raised to at least 1, so that a label of zero width still gives GTK a usable
      // width.
      gtk_widget_get_preferred_height_for_width(w, std::max(Width(), 1), &minimum, &natural);
      PreferredHeight = natural;
    } else {
      TSize s = NaturalSize(w);
      PreferredWidth = s.cx;
      PreferredHeight = s.cy;
    }
    return;
  }
  // For MeasureText a width of 0 means no wrapping, so a wrapping label passes at least 1.
  TSize s = MeasureText(Font(), DisplayText(), wordWrap_ ? std::max(Width(), 1) : 0);
  if (!wordWrap_) PreferredWidth = s.cx;
  PreferredHeight = s.cy;
}

// --- TCustomEdit ---

struct EditAccess {
  // Gives the GTK callbacks, which are free functions, a way to WidgetTextChanged.
  static void Changed(TCustomEdit* e, const std::string& text) { e->WidgetTextChanged(text); }
};

const TMessageMap& TCustomEdit::ClassMessageMap() {
  static const TMessageMap map(&TWinControl::ClassMessageMap(),
                               {
                                   MessageEntry(WM_GETDLGCODE, &TCustomEdit::WMGetDlgCode),
                               });
  return map;
}

TCustomEdit::TCustomEdit(TComponent* AOwner) : TWinControl(AOwner) {
  ExcludeStyle(csClickEvents);
  SetTabStop(true);
  SetBounds(0, 0, 80, 23);
  SetAutoSize(true);
}

void TCustomEdit::SetPasswordChar(char Value) {
  passwordChar_ = Value;
  ApplyEditProperties();
}

void TCustomEdit::SetEchoMode(TEchoMode Value) {
  echoMode_ = Value;
  ApplyEditProperties();
}

void TCustomEdit::SetTextHint(const std::string& Value) {
  textHint_ = Value;
  ApplyEditProperties();
}

void TCustomEdit::SetReadOnly(bool Value) {
  readOnly_ = Value;
  ApplyEditProperties();
}

// The limit counts characters, and 0 means no limit; negative values become 0. Text that is too
// long is cut on a character boundary: "naïve" with a limit of 3 becomes "naï", which is 4 bytes.
void TCustomEdit::SetMaxLength(int32_t Value) {
  maxLength_ = std::max(Value, 0);
  if (maxLength_ > 0 && CharCount(Text()) > maxLength_)
    SetText(Text().substr(0, ByteOffset(Text(), maxLength_)));
  ApplyEditProperties();
}

GtkWidget* TCustomEdit::EntryWidget() const {
  return Widget();
}

// Writes the stored properties to the entry in one go. The setters call it after storing their
// value and InitializeWidget calls it for a new widget, so a property set before the widget exists
// is not lost.
void TCustomEdit::ApplyEditProperties() {
  GtkWidget* w = EntryWidget();
  if (!w) return;
  GtkEntry* e = GTK_ENTRY(w);
  // Either a password character or an echo mode other than emNormal hides the text.
  bool hidden = passwordChar_ != '\0' || echoMode_ != emNormal;
  gtk_entry_set_visibility(e, !hidden);
  // emNone takes precedence over passwordChar_ and draws a blank for each character. A "*" is
  // treated as a request for the usual look, so GTK's default invisible character is used for it.
  if (echoMode_ == emNone)
    gtk_entry_set_invisible_char(e, ' ');
  else if (passwordChar_ != '\0' && passwordChar_ != '*')
    gtk_entry_set_invisible_char(e,
                                 static_cast<gunichar>(static_cast<unsigned char>(passwordChar_)));
  else
    gtk_entry_unset_invisible_char(e);
  gtk_entry_set_placeholder_text(e, textHint_.empty() ? nullptr : textHint_.c_str());
  gtk_editable_set_editable(GTK_EDITABLE(e), !readOnly_);
  gtk_entry_set_max_length(e, maxLength_);
}

namespace {

// Reads the whole text after an edit, not the difference; WidgetTextChanged then decides whether
// anything is new.
void OnEntryChanged(GtkEditable* editable, gpointer data) {
  detail::GuardedCallback([&] {
    std::string s = TakeGString(gtk_editable_get_chars(editable, 0, -1));
    EditAccess::Changed(static_cast<TCustomEdit*>(data), s);
  });
}

}  // namespace

GtkWidget* TCustomEdit::CreateWidget() {
  GtkWidget* e = gtk_entry_new();
  // The control's width decides, not a default number of characters.
  gtk_entry_set_width_chars(GTK_ENTRY(e), 1);
  ConnectSignal(e, "changed", G_CALLBACK(OnEntryChanged));
  return e;
}

void TCustomEdit::InitializeWidget() {
  TWinControl::InitializeWidget();
  ApplyEditProperties();
  if (GtkWidget* f = FocusWidget()) detail::ConnectNativeControl(this, f);
  // Replays the selection stored while there was no widget; SetSelection clamps it to the current
  // text again.
  SetSelection(selStart_, selLength_);
}

void TCustomEdit::UpdateWidgetText() {
  GtkWidget* w = EntryWidget();
  if (!w) return;
  GCharPtr current(gtk_editable_get_chars(GTK_EDITABLE(w), 0, -1));
  // When the user types, the new text goes from the entry to SetText, and the entry already
  // matches by the time it is compared here. Setting it anyway would move the cursor away from
  // where the user is typing.
  if (current && Text() == current.get()) return;
  // gtk_entry_set_text emits "changed"; the flag makes WidgetTextChanged ignore it.
  settingWidget_ = true;
  gtk_entry_set_text(GTK_ENTRY(w), Text().c_str());
  settingWidget_ = false;
}

// Shrinks the stored selection to the new length before anyone is notified. With selStart_ 2,
// selLength_ 4 and a new text of 3 characters, the length becomes 1. Change runs for text set by
// the program as well as for typed text.
void TCustomEdit::TextChanged() {
  int32_t n = CharCount(Text());
  if (selStart_ > n) selStart_ = n;
  if (selStart_ + selLength_ > n) selLength_ = n - selStart_;
  TWinControl::TextChanged();
  Change();
}

// Entry point for text coming from the widget. It drops echoes of the control's own writes and
// text that is already known, so OnChange does not fire for them.
void TCustomEdit::WidgetTextChanged(const std::string& Value) {
  if (settingWidget_ || Value == Text()) return;
  SetText(Value);
}

void TCustomEdit::Change() {
  if (OnChange) OnChange(this);
}

// The height alone is computed; the width stays whatever the control was given. Without a widget,
// "Wg" serves as a sample with tall and descending letters, so the height does not depend on the
// content.
void TCustomEdit::CalculatePreferredSize(int32_t&, int32_t& PreferredHeight) {
  if (GtkWidget* w = Widget()) {
    PreferredHeight = NaturalSize(w).cy;
    return;
  }
  PreferredHeight = MeasureText(Font(), "Wg").cy + 8;
}

void TCustomEdit::WMGetDlgCode(TLMessage& M) {
  M.Result = DLGC_WANTCHARS | DLGC_WANTARROWS | DLGC_HASSETSEL;
}

// Start and Length are in characters and are clamped in that order, because the room for Length
// depends on Start: with 5 characters, Start 3 and Length 10 select the last 2. The values are
// stored even when a widget takes them too.
void TCustomEdit::SetSelection(int32_t Start, int32_t Length) {
  int32_t n = CharCount(Text());
  Start = std::clamp(Start, 0, n);
  Length = std::clamp(Length, 0, n - Start);
  selStart_ = Start;
  selLength_ = Length;
  if (GtkWidget* w = EntryWidget())
    gtk_editable_select_region(GTK_EDITABLE(w), Start, Start + Length);
}

// The widget's selection is preferred, since the user can move it without the stored fields
// changing. When nothing is selected, the cursor position is the start.
int32_t TCustomEdit::SelStart() const {
  if (GtkWidget* w = EntryWidget()) {
    gint start = 0, end = 0;
    if (gtk_editable_get_selection_bounds(GTK_EDITABLE(w), &start, &end))
      return std::min(start, end);
    return gtk_editable_get_position(GTK_EDITABLE(w));
  }
  return selStart_;
}

int32_t TCustomEdit::SelLength() const {
  if (GtkWidget* w = EntryWidget()) {
    gint start = 0, end = 0;
    if (gtk_editable_get_selection_bounds(GTK_EDITABLE(w), &start, &end))
      return std::abs(end - start);
    return 0;
  }
  return selLength_;
}

// Setting the start collapses the selection, so the start has to be set before the length:
// SetSelStart(2) followed by SetSelLength(3) selects characters 2 to 4.
void TCustomEdit::SetSelStart(int32_t Value) {
  SetSelection(Value, 0);
}
void TCustomEdit::SetSelLength(int32_t Value) {
  SetSelection(SelStart(), Value);
}

std::string TCustomEdit::SelText() const {
  const std::string& t = Text();
  int32_t start = SelStart(), len = SelLength();
  // Selection positions count characters while substr counts bytes, hence the conversion of both
  // ends.
  size_t a = ByteOffset(t, start), b = ByteOffset(t, start + len);
  return t.substr(a, b - a);
}

void TCustomEdit::SetSelText(const std::string& Value) {
  std::string t = Text();
  // The selection is read before SetText, which may move it. Example: in "hello" with start 1 and
  // length 3, the value "ipp" gives "hippo" and leaves the cursor at 4.
  int32_t start = SelStart(), len = SelLength();
  size_t a = ByteOffset(t, start), b = ByteOffset(t, start + len);
  t.replace(a, b - a, Value);
  SetText(t);
  SetSelection(start + CharCount(Value), 0);
}

void TCustomEdit::SelectAll() {
  SetSelection(0, CharCount(Text()));
}
// Deletes the selected text; it does not merely drop the highlight.
void TCustomEdit::ClearSelection() {
  SetSelText("");
}

// --- TCustomMemo ---

const TMessageMap& TCustomMemo::ClassMessageMap() {
  static const TMessageMap map(&TCustomEdit::ClassMessageMap(),
                               {
                                   MessageEntry(WM_GETDLGCODE, &TCustomMemo::WMGetDlgCode),
                               });
  return map;
}

TCustomMemo::TCustomMemo(TComponent* AOwner)
    : TCustomEdit(AOwner), lines_(std::make_unique<TStrings>()) {
  // lines_ and Text() hold the same content. This handler carries changes of the lines into the
  // text, and TextChanged goes the other way; syncing_ keeps one from setting off the other.
  lines_->OnChange = [this](TObject*) { LinesChanged(); };
  // Undoes the automatic height that the TCustomEdit constructor turns on; a memo keeps the size
  // it is given.
  SetAutoSize(false);
  SetBounds(0, 0, 150, 90);
}

TCustomMemo::~TCustomMemo() {
  // Cut off first, so that no late notification runs LinesChanged on an object being destroyed.
  // The handle goes here and not in a base destructor because by then lines_ would be gone and
  // virtual calls would no longer reach this class.
  lines_->OnChange = nullptr;
  DestroyHandle();
}

// Joins the lines with "\n" between them and none at the end: the lines "a" and "b" give "a\nb".
void TCustomMemo::LinesChanged() {
  if (syncing_) return;
  std::string joined;
  for (int32_t i = 0; i < lines_->Count(); ++i) {
    if (i > 0) joined += '\n';
    joined += (*lines_)[i];
  }
  syncing_ = true;
  // SetText runs user handlers through Change, and these may throw. The flag must be cleared on
  // that path too, or later changes to the lines would be ignored.
  try {
    SetText(joined);
  } catch (...) {
    syncing_ = false;
    throw;
  }
  syncing_ = false;
}

void TCustomMemo::TextChanged() {
  // Skipped when the change came from the lines themselves, which already hold this text.
  if (!syncing_) {
    syncing_ = true;
    lines_->SetText(Text());
    syncing_ = false;
  }
  TCustomEdit::TextChanged();
}

void TCustomMemo::SetWordWrap(bool Value) {
  wordWrap_ = Value;
  ApplyEditProperties();
}

void TCustomMemo::SetScrollBars(TScrollStyle Value) {
  scrollBars_ = Value;
  ApplyEditProperties();
}

namespace {

void OnBufferChanged(GtkTextBuffer* buffer, gpointer data) {
  detail::GuardedCallback([&] {
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    std::string s = TakeGString(gtk_text_buffer_get_text(buffer, &start, &end, FALSE));
    EditAccess::Changed(static_cast<TCustomMemo*>(data), s);
  });
}

}  // namespace

// The control's widget is the scroller, and the text view sits inside it. Calls about size and
// scroll bars therefore go to Widget(), and those about text and focus to textView_. The change
// signal belongs to the buffer, not to the view.
GtkWidget* TCustomMemo::CreateWidget() {
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
  textView_ = gtk_text_view_new();
  gtk_container_add(GTK_CONTAINER(scroller), textView_);
  gtk_widget_show(textView_);
  ConnectSignal(gtk_text_view_get_buffer(GTK_TEXT_VIEW(textView_)), "changed",
                G_CALLBACK(OnBufferChanged));
  return scroller;
}

GtkWidget* TCustomMemo::FocusWidget() const {
  // textView_ is a child of the scroller, so it counts just as long as Widget() exists.
  return Widget() ? textView_ : nullptr;
}

void TCustomMemo::ApplyEditProperties() {
  if (!textView_ || !Widget()) return;
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(textView_),
                              wordWrap_ ? GTK_WRAP_WORD_CHAR : GTK_WRAP_NONE);
  gtk_text_view_set_editable(GTK_TEXT_VIEW(textView_), !ReadOnly());
  // Otherwise Tab is the toolkit's focus key.
  gtk_text_view_set_accepts_tab(GTK_TEXT_VIEW(textView_), wantTabs_);
  // Maps a scroll style to one GTK policy per axis: ssHorizontal, for instance, gives ALWAYS for
  // the horizontal bar and NEVER for the vertical one, before the adjustments below.
  auto policy = [](bool always, bool automatic) {
    return always ? GTK_POLICY_ALWAYS : automatic ? GTK_POLICY_AUTOMATIC : GTK_POLICY_NEVER;
  };
  TScrollStyle s = scrollBars_;
  GtkPolicyType h =
      policy(s == ssHorizontal || s == ssBoth, s == ssAutoHorizontal || s == ssAutoBoth);
  GtkPolicyType v = policy(s == ssVertical || s == ssBoth, s == ssAutoVertical || s == ssAutoBoth);
  // Without a horizontal bar a long line must still be reachable: it wraps or the view scrolls.
  if (h == GTK_POLICY_NEVER && !wordWrap_) h = GTK_POLICY_AUTOMATIC;
  // With NEVER, GTK would ask for the full height of the text instead of scrolling it, so a memo
  // without a vertical bar gets one when the text needs it.
  if (v == GTK_POLICY_NEVER) v = GTK_POLICY_AUTOMATIC;
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(Widget()), h, v);
}

void TCustomMemo::UpdateWidgetText() {
  if (!textView_ || !Widget()) return;
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(textView_));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  GCharPtr current(gtk_text_buffer_get_text(buffer, &start, &end, FALSE));
  // After typing, the buffer already holds Text(), so it is left alone and the cursor stays in
  // place.
  if (current && Text() == current.get()) return;
  gtk_text_buffer_set_text(buffer, Text().c_str(), static_cast<gint>(Text().size()));
}

void TCustomMemo::UpdateWidgetStyle() {
  TCustomEdit::UpdateWidgetStyle();
  if (textView_ && Widget()) detail::ApplyWidgetStyle(textView_, Font(), Font().Color(), Color());
}

// Assigns nothing, so the caller's width and height stand; the content does not decide a memo's
// size.
void TCustomMemo::CalculatePreferredSize(int32_t&, int32_t&) {}

void TCustomMemo::SetWantTabs(bool Value) {
  wantTabs_ = Value;
  ApplyEditProperties();
}

void TCustomMemo::WMGetDlgCode(TLMessage& M) {
  M.Result = DLGC_WANTCHARS | DLGC_WANTARROWS | DLGC_HASSETSEL;
  // Escape still reaches the dialog (its cancel button), as in a multi-line
  // edit of a dialog box.
  if (wantReturns_ && M.WParam != VK_ESCAPE) M.Result |= DLGC_WANTALLKEYS;
  if (wantTabs_) M.Result |= DLGC_WANTTAB;
}

// --- TCustomCheckBox ---

struct CheckAccess {
  // Called for each "toggled" signal. Those caused by UpdateWidgetState are ignored; the rest are
  // user clicks, where GTK has already flipped its own state, and Toggle works out the control's
  // next one.
  static void Toggled(TCustomCheckBox* c) {
    if (c->updatingWidget_) return;
    c->Toggle();
  }
};

TCustomCheckBox::TCustomCheckBox(TComponent* AOwner) : TButtonControl(AOwner) {
  SetBounds(0, 0, 90, 19);
  SetAutoSize(true);
}

void TCustomCheckBox::SetState(TCheckBoxState Value) {
  if (state_ == Value) {
    // The widget is refreshed even when the state is the same, because the native button may have
    // flipped by itself and must be brought back in line. OnChange and Click do not run in that
    // case.
    UpdateWidgetState();
    return;
  }
  state_ = Value;
  UpdateWidgetState();
  StateChanged();
}

// The cycle is unchecked, checked, then grayed if allowGrayed_ is set, and back to unchecked. The
// next state comes from state_ and not from the widget, which knows just on and off plus a
// separate inconsistent mark.
void TCustomCheckBox::Toggle() {
  switch (state_) {
    case cbUnchecked:
      SetState(cbChecked);
      break;
    case cbChecked:
      SetState(allowGrayed_ ? cbGrayed : cbUnchecked);
      break;
    case cbGrayed:
      SetState(cbUnchecked);
      break;
  }
}

// A new state also counts as a click, whether it came from the user or from code that called
// SetState.
void TCustomCheckBox::StateChanged() {
  if (OnChange) OnChange(this);
  Click();
}

namespace {

void OnToggled(GtkToggleButton*, gpointer data) {
  detail::GuardedCallback([&] { CheckAccess::Toggled(static_cast<TCustomCheckBox*>(data)); });
}

}  // namespace

GtkWidget* TCustomCheckBox::CreateWidget() {
  GtkWidget* b = gtk_check_button_new_with_mnemonic("");
  ConnectSignal(b, "toggled", G_CALLBACK(OnToggled));
  return b;
}

void TCustomCheckBox::InitializeWidget() {
  TButtonControl::InitializeWidget();
  UpdateWidgetState();
}

void TCustomCheckBox::UpdateWidgetState() {
  GtkWidget* w = Widget();
  if (!w) return;
  updatingWidget_ = true;
  // Grayed is shown as inconsistent and inactive. The flag covers both calls, since set_active
  // emits "toggled" when it changes the button.
  gtk_toggle_button_set_inconsistent(GTK_TOGGLE_BUTTON(w), state_ == cbGrayed);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), state_ == cbChecked);
  updatingWidget_ = false;
}

void TCustomCheckBox::CalculatePreferredSize(int32_t& PreferredWidth, int32_t& PreferredHeight) {
  if (GtkWidget* w = Widget()) {
    TSize s = NaturalSize(w);
    PreferredWidth = s.cx;
    PreferredHeight = s.cy;
    return;
  }
  TSize t = MeasureText(Font(), StripAccelChars(Caption()));
  // Estimated room for the box beside the text, with a minimum height of 17: a caption of 50 by 15
  // gives 72 by 17.
  PreferredWidth = t.cx + 22;
  PreferredHeight = std::max(t.cy, 17);
}

// --- TRadioButton ---

TRadioButton::TRadioButton(TComponent* AOwner) : TCustomCheckBox(AOwner) {}

void TRadioButton::Toggle() {
  // A click on a radio button only ever checks it.
  if (!Checked())
    SetChecked(true);
  else
    UpdateWidgetState();
}

// The button that becomes checked unchecks its sibling radio buttons under the same parent before
// its own notification runs. The siblings are no longer checked when they get here, so they skip
// the loop and the recursion ends there.
void TRadioButton::StateChanged() {
  if (Checked() && Parent())
    for (int32_t i = 0; i < Parent()->ControlCount(); ++i)
      if (auto* r = dynamic_cast<TRadioButton*>(Parent()->Controls(i)); r && r != this)
        r->SetChecked(false);
  TCustomCheckBox::StateChanged();
}

GtkWidget* TRadioButton::CreateWidget() {
  // Radio buttons of one parent share a group led by a hidden button, which is
  // active when none of them is checked.
  GtkWidget* leader = nullptr;
  // The leader lives in the parent's handle data and is created by the first radio button that
  // needs it. A button whose parent has no handle data starts a group of its own.
  if (TWinControlHandle* pd = Parent() ? Parent()->HandleData() : nullptr) {
    if (!pd->RadioGroupLeader) {
      pd->RadioGroupLeader.reset(gtk_radio_button_new(nullptr));
      // A new GTK widget has a floating reference. The leader is not put into a container that
      // would take it over, so it is claimed here for RadioGroupLeader.
      g_object_ref_sink(pd->RadioGroupLeader.get());
    }
    leader = pd->RadioGroupLeader.get();
  }
  GtkWidget* b = leader
                     ? gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(leader), "")
                     : gtk_radio_button_new_with_mnemonic(nullptr, "");
  ConnectSignal(b, "toggled", G_CALLBACK(OnToggled));
  return b;
}

void TRadioButton::UpdateWidgetState() {
  GtkWidget* w = Widget();
  if (!w) return;
  updatingWidget_ = true;
  if (Checked()) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), TRUE);
  } else if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w))) {
    if (TWinControlHandle* pd = Parent() ? Parent()->HandleData() : nullptr;
        pd && pd->RadioGroupLeader)
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(pd->RadioGroupLeader.get()), TRUE);
  }
  updatingWidget_ = false;
}

// --- TCustomComboBox ---

struct ComboAccess {
  // Handles the GTK "changed" signal, which covers both typing and picking from the list. For a
  // box with an entry, GTK reports an active index below 0 while the user types; other cases go to
  // SelectItem.
  static void Changed(TCustomComboBox* c, GtkComboBox* box) {
    if (c->updatingWidget_) return;
    int32_t index = gtk_combo_box_get_active(box);
    if (c->style_ != csDropDownList && index < 0) {
      // Typing in the entry.
      GtkWidget* entry = gtk_bin_get_child(GTK_BIN(box));
      std::string text = entry ? gtk_entry_get_text(GTK_ENTRY(entry)) : "";
      if (text == c->Text()) return;
      c->itemIndex_ = c->items_->IndexOf(text);
      // With the flag set, TextChanged skips its own lookup and does not set the active item,
      // which would interfere with the typing. itemIndex_ has already been worked out from the
      // typed text.
      c->updatingWidget_ = true;
      c->SetText(text);
      c->updatingWidget_ = false;
      c->Change();
      return;
    }
    c->SelectItem(index);
  }
};

TCustomComboBox::TCustomComboBox(TComponent* AOwner)
    : TWinControl(AOwner), items_(std::make_unique<TStrings>()) {
  items_->OnChange = [this](TObject*) { ItemsChanged(); };
  ExcludeStyle(csClickEvents);
  SetTabStop(true);
  SetBounds(0, 0, 100, 23);
  SetAutoSize(true);
}

TCustomComboBox::~TCustomComboBox() {
  // As in the memo, the list is silenced and the widget destroyed while items_ and this class's
  // overrides still exist.
  items_->OnChange = nullptr;
  DestroyHandle();
}

void TCustomComboBox::ItemsChanged() {
  // With 3 items and index 2, removing one leaves a count of 2, so the index is out of range and
  // becomes -1.
  if (itemIndex_ >= items_->Count()) itemIndex_ = -1;
  RebuildWidgetItems();
}

void TCustomComboBox::RebuildWidgetItems() {
  GtkWidget* w = Widget();
  if (!w) return;
  // Clearing, filling and selecting would otherwise reach ComboAccess::Changed as if the user had
  // picked something.
  updatingWidget_ = true;
  GtkComboBoxText* box = GTK_COMBO_BOX_TEXT(w);
  gtk_combo_box_text_remove_all(box);
  for (int32_t i = 0; i < items_->Count(); ++i)
    gtk_combo_box_text_append_text(box, (*items_)[i].c_str());
  gtk_combo_box_set_active(GTK_COMBO_BOX(w), itemIndex_);
  updatingWidget_ = false;
  // Activating an item makes GTK copy its text into the entry, so Text() is written back
  // afterwards in case the two differ.
  UpdateWidgetText();
}

// Any index out of range becomes -1, meaning no item. A list-only box then shows no text, while a
// box with an entry keeps what it had. Neither OnSelect nor OnChange is called from here.
void TCustomComboBox::SetItemIndex(int32_t Value) {
  if (Value < -1 || Value >= items_->Count()) Value = -1;
  itemIndex_ = Value;
  if (GtkWidget* w = Widget()) {
    updatingWidget_ = true;
    gtk_combo_box_set_active(GTK_COMBO_BOX(w), Value);
    updatingWidget_ = false;
  }
  // The flag stops TextChanged from finding the index again by text. With the items "a", "b", "a",
  // a lookup could not tell item 2 from item 0.
  updatingWidget_ = true;
  SetText(Value >= 0 ? (*items_)[Value] : (style_ == csDropDownList ? std::string() : Text()));
  updatingWidget_ = false;
}

void TCustomComboBox::SelectItem(int32_t Index) {
  if (Index < 0 || Index >= items_->Count()) return;
  // Worked out before SetItemIndex overwrites both values. OnSelect follows every valid pick,
  // OnChange just those that change the index or the text.
  bool changed = Index != itemIndex_ || Text() != (*items_)[Index];
  SetItemIndex(Index);
  Select();
  if (changed) Change();
}

void TCustomComboBox::SetStyle(TComboBoxStyle Value) {
  if (style_ == Value) return;
  style_ = Value;
  if (HandleAllocated() && Widget()) {
    // The GTK widget differs with and without an entry: make it again.
    DestroyControlWidget();
    CreateControlWidget();
  }
}

void TCustomComboBox::TextChanged() {
  TWinControl::TextChanged();
  // Reached with the flag clear when the text was set from outside the box's own code; the item is
  // then looked up to match. The Change method is not called here, unlike in
  // TCustomEdit::TextChanged.
  if (!updatingWidget_) {
    int32_t index = items_->IndexOf(Text());
    if (style_ == csDropDownList && index < 0 && !Text().empty()) {
      // A list-only box cannot show text that is not an item.
      updatingWidget_ = true;
      // Goes back to the current item's text, or to none. The nested TextChanged sees the flag and
      // skips the lookup.
      SetText(itemIndex_ >= 0 ? (*items_)[itemIndex_] : std::string());
      updatingWidget_ = false;
      return;
    }
    itemIndex_ = index;
    if (GtkWidget* w = Widget(); w && index >= 0) {
      updatingWidget_ = true;
      gtk_combo_box_set_active(GTK_COMBO_BOX(w), index);
      updatingWidget_ = false;
    }
  }
}

void TCustomComboBox::Change() {
  if (OnChange) OnChange(this);
}

void TCustomComboBox::Select() {
  if (OnSelect) OnSelect(this);
}

namespace {

void OnComboChanged(GtkComboBox* box, gpointer data) {
  detail::GuardedCallback([&] { ComboAccess::Changed(static_cast<TCustomComboBox*>(data), box); });
}

}  // namespace

GtkWidget* TCustomComboBox::CreateWidget() {
  GtkWidget* box =
      style_ == csDropDownList ? gtk_combo_box_text_new() : gtk_combo_box_text_new_with_entry();
  if (style_ != csDropDownList)
    gtk_entry_set_width_chars(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(box))), 1);
  ConnectSignal(box, "changed", G_CALLBACK(OnComboChanged));
  return box;
}

GtkWidget* TCustomComboBox::FocusWidget() const {
  GtkWidget* w = Widget();
  // In a box with an entry, the inner entry takes the keyboard focus, not the box around it.
  if (w && style_ != csDropDownList) return gtk_bin_get_child(GTK_BIN(w));
  return w;
}

void TCustomComboBox::InitializeWidget() {
  TWinControl::InitializeWidget();
  RebuildWidgetItems();
  if (GtkWidget* f = FocusWidget()) detail::ConnectNativeControl(this, f);
}

void TCustomComboBox::UpdateWidgetText() {
  GtkWidget* w = Widget();
  if (!w || style_ == csDropDownList) return;
  GtkWidget* entry = gtk_bin_get_child(GTK_BIN(w));
  if (!entry || Text() == gtk_entry_get_text(GTK_ENTRY(entry))) return;
  // This may run while a caller already has the flag set, so the former value is restored instead
  // of false; clearing it would end the caller's protection early.
  bool was = updatingWidget_;
  updatingWidget_ = true;
  gtk_entry_set_text(GTK_ENTRY(entry), Text().c_str());
  updatingWidget_ = was;
}

void TCustomComboBox::CalculatePreferredSize(int32_t&, int32_t& PreferredHeight) {
  if (GtkWidget* w = Widget()) {
    PreferredHeight = NaturalSize(w).cy;
    return;
  }
  PreferredHeight = MeasureText(Font(), "Wg").cy + 8;
}

// --- TCustomGroupBox ---

TCustomGroupBox::TCustomGroupBox(TComponent* AOwner) : TWinControl(AOwner) {
  IncludeStyle(csAcceptsControls);
  SetBounds(0, 0, 185, 105);
}

GtkWidget* TCustomGroupBox::CreateWidget() {
  // The frame is a child of an outer container and not the control's widget itself, so
  // LayoutInnerWidgets has to resize it along with the control.
  GtkWidget* outer = detail::ContainerNew();
  frame_ = gtk_frame_new(nullptr);
  detail::ContainerPlace(outer, frame_, Bounds(0, 0, Width(), Height()));
  gtk_widget_show(frame_);
  return outer;
}

void TCustomGroupBox::UpdateWidgetText() {
  if (!frame_ || !Widget()) return;
  // A null label removes the label altogether. The caption is stripped of "&" because this call
  // does not interpret mnemonics.
  gtk_frame_set_label(GTK_FRAME(frame_),
                      Caption().empty() ? nullptr : StripAccelChars(Caption()).c_str());
}

void TCustomGroupBox::LayoutInnerWidgets() {
  if (frame_ && Widget()) detail::ContainerPlace(Widget(), frame_, Bounds(0, 0, Width(), Height()));
}

// The area left for child controls: 6 pixels in from the left, right and bottom, and below the
// caption line at the top. At 185 by 105 with a line height of 17 it runs from (6, 21) to (179,
// 99). The top is the same with an empty caption, as "Wg" is measured instead.
TRect TCustomGroupBox::GetClientBoundsInControl() const {
  int32_t captionHeight = MeasureText(Font(), "Wg").cy;
  TRect r{6, captionHeight + 4, Width() - 6, Height() - 6};
  // In a very small box the insets would cross; at a width of 10 the right edge would be 4, left
  // of 6. Clamping gives an empty area instead of a negative size.
  r.Right = std::max(r.Right, r.Left);
  r.Bottom = std::max(r.Bottom, r.Top);
  return r;
}

}  // namespace widgets
