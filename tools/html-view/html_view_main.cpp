// html-view FILE.html [--screenshot OUT.png | --first-frame] [--at-once]
// A window with the HTML view control showing FILE: scroll with the wheel,
// the keys and the overlay scroll bar, zoom with Ctrl and the wheel (Ctrl+0
// resets), follow in-page links, select text with the mouse and copy it with
// Ctrl+C. Links to other pages are printed, not followed. With --screenshot
// the window is shown, painted, written to OUT.png as the X server holds it,
// and the program ends. With --first-frame the window is shown and the
// wall-clock times (seconds since the epoch) at which the display holds its
// first painted frame and its first frame of the whole document are
// printed, and the program ends: what bench/pages/first-frame-vs-chromium
// reads. A long page is shown first from a preview of its beginning, which
// the whole page then replaces, so that the first screen does not wait for
// the whole text; --at-once loads it in one step, for comparison.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "marro/base/types.h"
#include "marro/control/html_view.h"
#include "widgets/forms.h"
#include "widgets/frame_wait.h"
#include "widgets/gtk_ptr.h"

namespace {

using namespace widgets;
using marro::TMarroHtmlView;

class TViewForm : public TForm {
 public:
  explicit TViewForm(TComponent* AOwner) : TForm(AOwner) {
    SetBounds(80, 80, 640, 480);
    View = Create<TMarroHtmlView>(this);
    View->SetParent(this);
    View->SetAlign(alClient);
    View->SetBorderStyle(bsNone);
    View->SetOnAfterPaint([this](TObject*) { Painted = true; });
    View->SetOnAnchorClick([](TObject*, marro::TMarroElement*, const std::string& Url) {
      std::printf("link: %s\n", Url.c_str());
      std::fflush(stdout);
    });
  }

  TMarroHtmlView* View = nullptr;
  bool Painted = false;
};

using widgets::RunUntil;

using widgets::WaitForFrame;

// The moment the display has taken everything drawn so far: the end of a
// paint hands its pixels to the X server, the round trip waits until it has
// dealt with them.
double DisplayedAt(GtkWidget* Widget) {
  gdk_display_sync(gtk_widget_get_display(Widget));
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count();
}

// Text longer than twice this is shown first from a preview of about this
// many bytes.
constexpr size_t kPreviewBytes = 64 * 1024;

// The beginning of a long page, cut before a tag so that no word, character
// reference or UTF-8 sequence is split; failing that, at a character
// boundary. Empty when the page is short enough to load at once.
std::string PreviewOf(const std::string& Text) {
  if (Text.size() / 2 <= kPreviewBytes) return {};
  size_t cut = Text.rfind('<', kPreviewBytes);
  if (cut == std::string::npos || cut < kPreviewBytes / 2) {
    cut = kPreviewBytes;
    while (cut > 0 && (static_cast<uint8_t>(Text[cut]) & 0xC0) == 0x80) --cut;
  }
  return Text.substr(0, cut);
}

// Stamps the first frame that has the view painted in it, and the first
// that has the whole document, at the end of that frame.
struct TFrameStamps {
  TViewForm* Form;
  bool Whole = false;  // the whole page is loaded (not just its preview)
  double First = 0;
  double Complete = 0;
};

void StampFrame(GdkFrameClock*, gpointer Data) {
  auto* s = static_cast<TFrameStamps*>(Data);
  if (!s->Form->Painted) return;
  if (s->First == 0) s->First = DisplayedAt(s->Form->WindowWidget());
  if (s->Complete == 0 && s->Whole && s->Form->View->Core->LoadComplete())
    s->Complete = DisplayedAt(s->Form->WindowWidget());
}

// Loads Text, a long page in two steps: its preview is painted and on the
// display before the whole text is parsed.
bool LoadPage(TViewForm* Form, const std::string& Text, const std::string& BaseUrl, bool AtOnce,
              TFrameStamps* Stamps) {
  const std::string preview = AtOnce ? std::string() : PreviewOf(Text);
  if (!preview.empty()) {
    Form->View->LoadHtml(preview, BaseUrl);
    if (!RunUntil([&] { return Form->Painted; })) return false;
    // The preview's pixels go to the display before the long parse.
    gdk_display_flush(gtk_widget_get_display(Form->WindowWidget()));
  }
  Form->View->LoadHtml(Text, BaseUrl);
  if (Stamps) Stamps->Whole = true;
  return true;
}

int Screenshot(TViewForm* Form, const char* Path) {
  if (!RunUntil([&] { return Form->Painted && Form->View->Core->LoadComplete(); }) ||
      !WaitForFrame(Form->WindowWidget())) {
    std::fprintf(stderr, "html-view: the window was not painted in time\n");
    return 1;
  }
  const std::string error = widgets::SaveWindowPng(Form->WindowWidget(), Path);
  if (!error.empty()) {
    std::fprintf(stderr, "html-view: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

bool ReadFile(const char* Path, std::string& Text) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  Text = bytes.str();
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  const char* file = nullptr;
  const char* screenshot = nullptr;
  bool firstFrame = false;
  bool atOnce = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      screenshot = argv[++i];
    } else if (std::strcmp(argv[i], "--first-frame") == 0) {
      firstFrame = true;
    } else if (std::strcmp(argv[i], "--at-once") == 0) {
      atOnce = true;
    } else if (!file && argv[i][0] != '-') {
      file = argv[i];
    } else {
      file = nullptr;
      break;
    }
  }
  if (!file || (firstFrame && screenshot)) {
    std::fprintf(stderr, "usage: html-view FILE.html [--screenshot OUT.png | --first-frame] [--at-once]\n");
    return 2;
  }
  std::string text;
  if (!ReadFile(file, text)) {
    std::fprintf(stderr, "html-view: cannot read %s\n", file);
    return 1;
  }
  Application->Initialize(wskGtk);
  if (!Application->UsesGtk()) {
    std::fprintf(stderr, "html-view: no display\n");
    return 1;
  }
  const std::filesystem::path path = std::filesystem::absolute(file);
  Application->SetTitle("HTML view");
  TViewForm* form = nullptr;
  Application->CreateForm(form);
  form->SetCaption(path.filename().string() + " - HTML view");
  // Shown before the page is loaded, so that a long page's first screen is
  // painted while the rest of it is still being read.
  form->Show();
  TFrameStamps stamps{form};
  GdkFrameClock* clock = nullptr;
  gulong stampId = 0;
  if (firstFrame) {
    GtkWidget* top = gtk_widget_get_toplevel(form->WindowWidget());
    if (RunUntil([&] { return gtk_widget_get_realized(top) != 0; })) {
      clock = gtk_widget_get_frame_clock(top);
      stampId = g_signal_connect(clock, "after-paint", G_CALLBACK(StampFrame), &stamps);
    }
  }
  int rc = 0;
  try {
    if (!LoadPage(form, text, path.parent_path().string(), atOnce, firstFrame ? &stamps : nullptr)) {
      std::fprintf(stderr, "html-view: the preview was not painted in time\n");
      rc = 1;
    }
  } catch (const marro::EMarroBinaryContent& e) {
    std::fprintf(stderr, "html-view: %s: %s\n", file, e.Message.c_str());
    rc = 1;
  }
  if (rc == 0) {
    if (screenshot) {
      rc = Screenshot(form, screenshot);
    } else if (firstFrame) {
      if (!clock || !RunUntil([&] { return stamps.Complete != 0; })) {
        std::fprintf(stderr, "html-view: the document was not painted in time\n");
        rc = 1;
      } else {
        std::printf("first-frame %.6f\ncomplete %.6f\n", stamps.First, stamps.Complete);
      }
    } else {
      Application->Run();
    }
  }
  if (stampId != 0) g_signal_handler_disconnect(clock, stampId);
  Application->DestroyComponents();
  return rc;
}
