// The About dialog: the program's icon, name and version, links to the
// maker's website and support page, and the engine's lifetime statistics,
// as one HTML page.
#pragma once

#include <string>
#include <string_view>

#include "gui/form_html_view.h"
#include "widgets/forms.h"
#include "widgets/std_ctrls.h"

namespace gui {

// The processor architecture of this build: "x86_64" or "arm64".
std::string_view BuildArchitecture();
// The About page's body for a product version and a statistics block.
std::string BuildAboutBody(const std::string& Version, const std::string& StatsHtml);
// The About page's style sheet.
std::string AboutStyleSheet();

class TfmAbout : public widgets::TForm {
 public:
  explicit TfmAbout(widgets::TComponent* AOwner);

  std::string BuildBody() const;
  void hvAboutAnchorClick(widgets::TObject* Sender, marro::TMarroElement* El,
                          const std::string& Url);

  TMarroHtmlView* hvAbout;
  widgets::TButton* btOk;
};

}  // namespace gui
