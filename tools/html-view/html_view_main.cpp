// html-view FILE.html [--screenshot OUT.png]
// A window with the HTML view control showing FILE: scroll with the wheel,
// the keys and the overlay scroll bar, zoom with Ctrl and the wheel (Ctrl+0
// resets), follow in-page links, select text with the mouse and copy it with
// Ctrl+C. Links to other pages are printed, not followed. With --screenshot
// the window is shown, painted, written to OUT.png as the X server holds it,
// and the program ends.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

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

int Screenshot(TViewForm* Form, const char* Path) {
  Form->Show();
  if (!RunUntil([&] { return Form->Painted; }) || !WaitForFrame(Form->WindowWidget())) {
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
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      screenshot = argv[++i];
    } else if (!file && argv[i][0] != '-') {
      file = argv[i];
    } else {
      file = nullptr;
      break;
    }
  }
  if (!file) {
    std::fprintf(stderr, "usage: html-view FILE.html [--screenshot OUT.png]\n");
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
  int rc = 0;
  try {
    form->View->LoadHtml(text, path.parent_path().string());
  } catch (const marro::EMarroBinaryContent& e) {
    std::fprintf(stderr, "html-view: %s: %s\n", file, e.Message.c_str());
    rc = 1;
  }
  if (rc == 0) {
    if (screenshot)
      rc = Screenshot(form, screenshot);
    else
      Application->Run();
  }
  Application->DestroyComponents();
  return rc;
}
