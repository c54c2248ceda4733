#include "widgets/clipbrd.h"

#include <gtk/gtk.h>

#include "widgets/gtk_ptr.h"
#include "widgets/widgetset.h"

namespace widgets {

namespace {

std::string& LocalText() {
  static auto* s = new std::string;
  return *s;
}

GtkClipboard* Desktop() {
  return detail::UsingGtk() ? gtk_clipboard_get(GDK_SELECTION_CLIPBOARD) : nullptr;
}

}  // namespace

std::string TClipboard::AsText() const {
  if (GtkClipboard* c = Desktop()) {
    return TakeGString(gtk_clipboard_wait_for_text(c));
  }
  return LocalText();
}

void TClipboard::SetAsText(const std::string& Value) {
  if (GtkClipboard* c = Desktop()) {
    gtk_clipboard_set_text(c, Value.c_str(), static_cast<gint>(Value.size()));
    gtk_clipboard_store(c);
    return;
  }
  LocalText() = Value;
}

bool TClipboard::HasText() const {
  if (GtkClipboard* c = Desktop()) return gtk_clipboard_wait_is_text_available(c);
  return !LocalText().empty();
}

void TClipboard::Clear() {
  if (GtkClipboard* c = Desktop()) {
    gtk_clipboard_clear(c);
    return;
  }
  LocalText().clear();
}

TClipboard& Clipboard() {
  static TClipboard clipboard;
  return clipboard;
}

}  // namespace widgets
