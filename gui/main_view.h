// The main window of voldesk. For now a plain window that stands in for the
// disk view: it shows itself when a later instance asks, and reports what it
// is told on its standard output.
#pragma once

#include <string>
#include <vector>

#include "platform/app_instance.h"
#include "widgets/forms.h"

namespace gui {

class TfmMainView : public widgets::TForm {
 public:
  explicit TfmMainView(widgets::TComponent* AOwner);

  // A later instance of the session was started: shows the window and
  // brings it to the front. Params is not examined beyond the report line.
  void SecondInstanceHandler(platform::TAppInstance* Sender,
                             const std::vector<std::string>& Params);
};

}  // namespace gui
