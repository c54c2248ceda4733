#include "gui/main_view.h"

#include <cstdio>

#include "widgets/classes.h"

namespace gui {

TfmMainView::TfmMainView(widgets::TComponent* AOwner) : widgets::TForm(AOwner) {
  SetCaption("Quorlyn RAM Disk");
  SetPosition(widgets::poScreenCenter);
  SetBounds(0, 0, 640, 420);
}

void TfmMainView::SecondInstanceHandler(platform::TAppInstance* /*Sender*/,
                                        const std::vector<std::string>& Params) {
  if (WindowState() == widgets::wsMinimized) SetWindowState(widgets::wsNormal);
  Show();
  BringToFront();
  // One line a later start can be traced by: where it was handled and what
  // it carried, each item after a tab.
  std::string line = widgets::TThread::IsMainThread() ? "second instance on the main thread:"
                                                      : "second instance off the main thread:";
  for (const std::string& item : Params) line += "\t" + item;
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace gui
