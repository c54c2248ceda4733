#include "widgets/dialogs.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "widgets/forms.h"
#include "widgets/frame_wait.h"
#include "widgets/gtk_ptr.h"
#include "widgets/widgetset.h"

namespace widgets {

std::function<int(GtkFileChooser* Chooser)> TOpenDialog::ChooserHook;
std::function<std::string(const std::string& Text)> TOpenDialog::TranslateTitle;
std::function<int32_t(const TMessageBoxRequest& Request)> MessageBoxHook;

namespace {

std::vector<std::string> Split(const std::string& s, char delimiter) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(delimiter, start);
    parts.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The window a dialog belongs to: the active form, else the main form.
GtkWindow* DialogParent() {
  TCustomForm* form = Screen->ActiveForm() ? Screen->ActiveForm() : Application->MainForm();
  if (!form || !form->WindowWidget()) return nullptr;
  return GTK_WINDOW(form->WindowWidget());
}

// Without a compositor the part of a window that a closed dialog uncovered
// stays blank until that window draws again, and the dialog's caller may go
// on with long work (an import, say) before the message loop runs: the
// window draws its next frame now. Bounded, so that a window that does not
// draw holds nothing up.
void RepaintUncovered(GtkWindow* Window) {
  GtkWidget* w = GTK_WIDGET(Window);
  if (!Window || !gtk_widget_get_mapped(w)) return;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(w);
  if (!clock) return;
  // The display has taken the dialog away: what it uncovered is known.
  gdk_display_sync(gtk_widget_get_display(w));
  bool painted = false;
  const gulong id = g_signal_connect(
      clock, "after-paint",
      G_CALLBACK(+[](GdkFrameClock*, gpointer p) { *static_cast<bool*>(p) = true; }), &painted);
  gtk_widget_queue_draw(w);
  RunUntil([&] { return painted; }, 500);
  g_signal_handler_disconnect(clock, id);
}

// GTK sizes a file chooser for a large screen (it grows it to its default
// size when its files show, after it is realised) and, without a window to
// centre on, opens it at the screen's top left: on a small screen at a high
// scale its buttons are then off screen. The chooser is kept inside the
// work area of its window's monitor, less the window manager's frame, and
// centred on its window; where even its smallest size is larger, its files
// scroll above the buttons, which stay in view.
// What a window manager's frame takes around the window, as for forms.
constexpr int kFrameWidth = 8, kFrameHeight = 40;

GdkRectangle ChooserRoom(GtkWidget* w, GtkWindow* parent) {
  GdkDisplay* display = gtk_widget_get_display(w);
  GdkWindow* near = parent ? gtk_widget_get_window(GTK_WIDGET(parent)) : nullptr;
  GdkMonitor* monitor = near ? gdk_display_get_monitor_at_window(display, near)
                             : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle work{0, 0, 0, 0};
  if (monitor) gdk_monitor_get_workarea(monitor, &work);
  return {work.x, work.y, std::max(work.width - kFrameWidth, 100),
          std::max(work.height - kFrameHeight, 100)};
}

// The chooser goes into a scrolled window when its smallest size is larger
// than the room: only the direction that does not fit scrolls.
void ScrollChooserWhereLarger(GtkWidget* w, const GdkRectangle& room) {
  GtkRequisition least;
  gtk_widget_get_preferred_size(w, &least, nullptr);
  const bool across = least.width > room.width, down = least.height > room.height;
  if (!across && !down) return;
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(w));
  GList* children = gtk_container_get_children(GTK_CONTAINER(content));
  GtkWidget* chooser = nullptr;
  for (GList* c = children; c && !chooser; c = c->next)
    if (GTK_IS_FILE_CHOOSER(c->data)) chooser = GTK_WIDGET(c->data);
  g_list_free(children);
  if (!chooser) return;
  GtkRequisition chooserLeast;
  gtk_widget_get_preferred_size(chooser, &chooserLeast, nullptr);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  GtkScrolledWindow* sw = GTK_SCROLLED_WINDOW(scroller);
  gtk_scrolled_window_set_policy(sw, across ? GTK_POLICY_AUTOMATIC : GTK_POLICY_NEVER,
                                 down ? GTK_POLICY_AUTOMATIC : GTK_POLICY_NEVER);
  // Scroll bars that always show: the files below are not out of mind.
  gtk_scrolled_window_set_overlay_scrolling(sw, FALSE);
  gtk_widget_set_vexpand(scroller, TRUE);
  gtk_widget_set_hexpand(scroller, TRUE);
  gtk_widget_set_size_request(
      scroller, across ? std::max(chooserLeast.width - (least.width - room.width), 50) : -1,
      down ? std::max(chooserLeast.height - (least.height - room.height), 50) : -1);
  {
    // Held while it moves: the box's reference goes with the removal.
    GObjectPtr<GtkWidget> hold(GTK_WIDGET(g_object_ref(chooser)));
    gtk_container_remove(GTK_CONTAINER(content), chooser);
    gtk_container_add(GTK_CONTAINER(scroller), chooser);
  }
  gtk_box_pack_start(GTK_BOX(content), scroller, TRUE, TRUE, 0);
  gtk_box_reorder_child(GTK_BOX(content), scroller, 0);
  gtk_widget_show(scroller);
}

void FitChooserOnRealize(GtkWidget* w, gpointer data) {
  const GdkRectangle room = ChooserRoom(w, static_cast<GtkWindow*>(data));
  ScrollChooserWhereLarger(w, room);
  // GTK keeps every size it gives the window (its default size comes late)
  // within these bounds, and so do window managers.
  GdkGeometry bounds{};
  bounds.max_width = room.width;
  bounds.max_height = room.height;
  gtk_window_set_geometry_hints(GTK_WINDOW(w), nullptr, &bounds, GDK_HINT_MAX_SIZE);
}

void FitChooserToWorkArea(GtkWidget* dialog, GtkWindow* parent) {
  gtk_window_set_position(GTK_WINDOW(dialog),
                          parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  g_signal_connect_after(dialog, "realize", G_CALLBACK(FitChooserOnRealize), parent);
}

// A top-level GTK dialog, destroyed when the holder goes.
struct TDialogHolder {
  GtkWidget* Widget;
  ~TDialogHolder() { gtk_widget_destroy(Widget); }
};

}  // namespace

std::vector<TFileFilter> ParseFileFilter(const std::string& filter) {
  std::vector<TFileFilter> filters;
  if (filter.empty()) return filters;
  std::vector<std::string> parts = Split(filter, '|');
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    TFileFilter f;
    f.Name = parts[i];
    for (const std::string& p : Split(parts[i + 1], ';'))
      if (std::string t = Trim(p); !t.empty()) f.Patterns.push_back(t);
    if (!f.Patterns.empty()) filters.push_back(std::move(f));
  }
  return filters;
}

std::string TOpenDialog::WithDefaultExt(const std::string& name) const {
  std::string ext = DefaultExt;
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  if (ext.empty() || name.empty()) return name;
  size_t slash = name.rfind('/');
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (base.empty() || base.find('.') != std::string::npos) return name;
  return name + "." + ext;
}

bool TOpenDialog::Execute() {
  if (!detail::UsingGtk()) return false;
  bool save = IsSaveDialog();
  std::string title = !Title.empty() ? Title : save ? "Save As" : "Open";
  if (Title.empty() && TranslateTitle) title = TranslateTitle(title);
  GtkWindow* parent = DialogParent();
  TDialogHolder dialog{gtk_file_chooser_dialog_new(
      title.c_str(), parent, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Cancel", GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr)};
  FitChooserToWorkArea(dialog.Widget, parent);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.Widget);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog.Widget), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_select_multiple(chooser, !save && Options.Contains(ofAllowMultiSelect));
  gtk_file_chooser_set_local_only(chooser, TRUE);

  std::vector<GtkFileFilter*> filters;
  for (const TFileFilter& f : ParseFileFilter(Filter)) {
    GtkFileFilter* g = gtk_file_filter_new();
    gtk_file_filter_set_name(g, f.Name.c_str());
    for (const std::string& p : f.Patterns) gtk_file_filter_add_pattern(g, p.c_str());
    gtk_file_chooser_add_filter(chooser, g);  // the chooser takes the floating reference
    filters.push_back(g);
  }
  if (!filters.empty())
    gtk_file_chooser_set_filter(
        chooser, filters[FilterIndex >= 1 && FilterIndex <= static_cast<int32_t>(filters.size())
                             ? FilterIndex - 1
                             : 0]);

  // The chooser reads a folder in the background: until it has, it reports
  // none, and the folder asked for stands in.
  std::string folder = InitialDir;
  if (!FileName.empty()) {
    size_t slash = FileName.rfind('/');
    if (slash != std::string::npos && InitialDir.empty()) folder = FileName.substr(0, slash);
  }
  if (!folder.empty()) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  if (!FileName.empty()) {
    size_t slash = FileName.rfind('/');
    std::string base = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
    if (save)
      gtk_file_chooser_set_current_name(chooser, base.c_str());
    else if (slash != std::string::npos)
      gtk_file_chooser_set_filename(chooser, FileName.c_str());
  }

  for (;;) {
    int response;
    if (ChooserHook) {
      gtk_widget_show(dialog.Widget);
      response = ChooserHook(chooser);
      gtk_widget_hide(dialog.Widget);
    } else {
      response = gtk_dialog_run(GTK_DIALOG(dialog.Widget));
      gtk_widget_hide(dialog.Widget);
    }
    RepaintUncovered(parent);
    if (response != GTK_RESPONSE_ACCEPT) return false;
    std::vector<std::string> names;
    GSList* list = gtk_file_chooser_get_filenames(chooser);
    for (GSList* l = list; l; l = l->next)
      names.push_back(TakeGString(static_cast<gchar*>(l->data)));
    g_slist_free(list);
    if (names.empty() && save) {
      // The typed name, before the chooser has caught up with its folder.
      std::string typed = TakeGString(gtk_file_chooser_get_current_name(chooser));
      std::string in = TakeGString(gtk_file_chooser_get_current_folder(chooser));
      if (in.empty()) in = folder;
      if (!typed.empty() && typed.find('/') == std::string::npos && !in.empty())
        names.push_back(in + (in.back() == '/' ? "" : "/") + typed);
      else if (!typed.empty() && typed[0] == '/')
        names.push_back(typed);
    }
    if (names.empty()) {
      // A script that accepted without choosing would be asked forever.
      if (ChooserHook) return false;
      continue;
    }
    for (std::string& n : names) n = WithDefaultExt(n);
    if (save && Options.Contains(ofOverwritePrompt) && FileExists(names[0])) {
      int32_t answer = MessageBox(0, names[0] + " already exists.\nDo you want to replace it?",
                                  title, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
      if (answer != IDYES) continue;
    }
    if (!save && Options.Contains(ofFileMustExist) && !FileExists(names[0])) {
      MessageBox(0, names[0] + "\nFile not found.\nCheck the file name and try again.", title,
                 MB_OK | MB_ICONWARNING);
      continue;
    }
    FileName = names[0];
    Files = names;
    if (GtkFileFilter* chosen = gtk_file_chooser_get_filter(chooser))
      for (size_t i = 0; i < filters.size(); ++i)
        if (filters[i] == chosen) FilterIndex = static_cast<int32_t>(i) + 1;
    return true;
  }
}

// --- message box ---

TMessageBoxRequest MakeMessageBoxRequest(const std::string& text, const std::string& caption,
                                         uint32_t type) {
  TMessageBoxRequest r;
  r.Text = text;
  r.Caption = caption.empty() ? "Error" : caption;
  switch (type & 0xF0) {
    case MB_ICONERROR:
      r.Icon = mbiError;
      break;
    case MB_ICONQUESTION:
      r.Icon = mbiQuestion;
      break;
    case MB_ICONWARNING:
      r.Icon = mbiWarning;
      break;
    case MB_ICONINFORMATION:
      r.Icon = mbiInformation;
      break;
    default:
      r.Icon = mbiNone;
  }
  switch (type & 0xF) {
    case MB_OKCANCEL:
      r.Buttons = {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
      break;
    case MB_ABORTRETRYIGNORE:
      r.Buttons = {{IDABORT, "Abort"}, {IDRETRY, "Retry"}, {IDIGNORE, "Ignore"}};
      break;
    case MB_YESNOCANCEL:
      r.Buttons = {{IDYES, "Yes"}, {IDNO, "No"}, {IDCANCEL, "Cancel"}};
      break;
    case MB_YESNO:
      r.Buttons = {{IDYES, "Yes"}, {IDNO, "No"}};
      break;
    case MB_RETRYCANCEL:
      r.Buttons = {{IDRETRY, "Retry"}, {IDCANCEL, "Cancel"}};
      break;
    default:
      r.Buttons = {{IDOK, "OK"}};
  }
  size_t defaultIndex = (type & 0xF00) >> 8;
  if (defaultIndex >= r.Buttons.size()) defaultIndex = 0;
  r.DefaultButton = r.Buttons[defaultIndex].first;
  r.TopMost = (type & MB_TOPMOST) != 0;
  r.SetForeground = (type & MB_SETFOREGROUND) != 0;
  return r;
}

int32_t MessageBox(HWND wnd, const std::string& text, const std::string& caption, uint32_t type) {
  TMessageBoxRequest r = MakeMessageBoxRequest(text, caption, type);
  if (MessageBoxHook) return MessageBoxHook(r);
  // Escape and the window's close button give what the system's box gives.
  int32_t escape = r.Buttons.back().first;
  for (const auto& [id, caption] : r.Buttons)
    if (id == IDCANCEL || (id == IDNO && escape != IDCANCEL)) escape = id;
  if (!detail::UsingGtk()) {
    std::fprintf(stderr, "%s: %s\n", r.Caption.c_str(), r.Text.c_str());
    return r.DefaultButton;
  }
  GtkWindow* parent = nullptr;
  if (TWinControl* owner = TWinControl::FindControl(wnd); owner && owner->Widget())
    parent = GTK_WINDOW(gtk_widget_get_toplevel(owner->Widget()));
  static constexpr GtkMessageType kTypes[] = {GTK_MESSAGE_OTHER, GTK_MESSAGE_ERROR,
                                              GTK_MESSAGE_QUESTION, GTK_MESSAGE_WARNING,
                                              GTK_MESSAGE_INFO};
  TDialogHolder dialog{gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, kTypes[r.Icon],
                                              GTK_BUTTONS_NONE, "%s", r.Text.c_str())};
  GtkWindow* window = GTK_WINDOW(dialog.Widget);
  gtk_window_set_title(window, r.Caption.c_str());
  for (const auto& [id, caption] : r.Buttons)
    gtk_dialog_add_button(GTK_DIALOG(dialog.Widget), caption.c_str(), id);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog.Widget), r.DefaultButton);
  gtk_window_set_keep_above(window, r.TopMost);
  if (r.SetForeground) gtk_window_present(window);
  int response = gtk_dialog_run(GTK_DIALOG(dialog.Widget));
  return response > 0 ? response : escape;
}

}  // namespace widgets
