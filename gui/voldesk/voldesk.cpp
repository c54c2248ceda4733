// voldesk, the graphical RAM-disk manager.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "gui/voldesk_main.h"
#include "system/folders.h"
#include "widgets/dialogs.h"

int main(int argc, char** argv) {
  // Parameter 0 is the program's full path, however it was started.
  std::vector<std::string> params(argv, argv + argc);
  if (params.empty()) params.emplace_back();
  const std::string exe = sys::GetExecutablePath();
  if (!exe.empty()) params[0] = exe;
  try {
    return gui::RunVoldesk(params);
  } catch (const std::exception& e) {
    // Start-up could not finish (the language table, the session's
    // channel, ...): say why in the plain box, which needs no set-up.
    widgets::MessageBox(0, e.what(), "", widgets::MB_ICONERROR);
    return 1;
  }
}
