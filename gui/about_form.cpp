/*
 * Shows an About box whose content is one HTML page in a view, with an OK button below it. The
 * constructor creates both controls, then hands the page the body from BuildBody and the shared
 * card style sheet. Links in the body use the private ramdisk: scheme, so a click comes back to
 * hvAboutAnchorClick, which opens the matching web page through the platform layer.
 */
#include "gui/about_form.h"

#include "base/format.h"
#include "core/gui_common.h"
#include "core/lang.h"
#include "core/message_box.h"
#include "gui/wait_dialog.h"
#include "platform/os_util.h"

namespace gui {

using namespace widgets;

namespace {

const char* const kProductName = "Quorlyn RAM Disk";
const char* const kWebsiteUrl = "https://www.quorlyn.com/ramdisk/";
const char* const kContactUrl = "https://www.quorlyn.com/ramdisk/support/";

}  // namespace

// The choice is made at compile time, and a build for another processor stops at the #error
// instead of leaving the function without a return value.
std::string_view BuildArchitecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "arm64";
#else
#error "Unsupported processor architecture"
#endif
}

// The name, version line and link captions are escaped here, but StatsHtml goes in as it is and
// must already be valid HTML. Version "1.2" on arm64 gives "Version 1.2 [arm64]", with the first
// part translated.
std::string BuildAboutBody(const std::string& Version, const std::string& StatsHtml) {
  const std::string versionLine = base::Format(core::Translate("Version %s"), {Version}) + " [" +
                                  std::string(BuildArchitecture()) + "]";
  return "<div class=\"head\"><img src=\"@ICON_COLOR_SVG\" alt=\"\"><div><div class=\"name\">" +
         core::HtmlEscape(kProductName) + "</div><div class=\"dim\">" +
         core::HtmlEscape(versionLine) + "</div>" +
         "<div class=\"links\"><a href=\"ramdisk:website\">" +
         core::HtmlEscape(core::Translate("Website")) + "</a><a href=\"ramdisk:contact\">" +
         core::HtmlEscape(core::Translate("Contact us")) + "</a></div></div></div>" + StatsHtml;
}

std::string AboutStyleSheet() {
  return CardStyleSheet;
}

TfmAbout::TfmAbout(TComponent* AOwner) : TForm(AOwner) {
  SetName("fmAbout");
  SetBorderStyle(bsDialog);
  SetBorderIcons({biSystemMenu});
  SetBorderWidth(16);
  SetPosition(poOwnerFormCenter);

  hvAbout = Create<TMarroHtmlView>(this);
  hvAbout->SetName("hvAbout");
  hvAbout->SetParent(this);
  // The widget layer keeps a control's own position inside the border width.
  hvAbout->SetBounds(16, 16, 460, 100);
  hvAbout->SetOnAnchorClick(
      [this](TObject* Sender, marro::TMarroElement* El, const std::string& Url) {
        hvAboutAnchorClick(Sender, El, Url);
      });

  btOk = Create<TButton>(this);
  btOk->SetName("btOk");
  btOk->SetParent(this);
  btOk->SetCaption(core::Translate("OK"));
  // Being both the default and the cancel button, it answers Enter as well as Escape, and either
  // way the result is mrOk.
  btOk->SetDefault(true);
  btOk->SetCancel(true);
  btOk->SetModalResult(mrOk);
  btOk->SetAutoSize(true);
  btOk->Constraints().SetMinWidth(88);
  // The button hangs from the view's bottom and right edges, so it moves along when the view
  // changes size.
  btOk->AnchorToNeighbour(akTop, hvAbout, asrBottom);
  btOk->BorderSpacing().SetTop(16);
  btOk->AnchorToNeighbour(akRight, hvAbout, asrRight);
  btOk->SetAnchors({akTop, akRight});

  SetCaption(base::Format(core::Translate("About %s"), {"RAM Disk"}));
  ShowHtmlPage(*hvAbout, BuildBody(), AboutStyleSheet());
  SetAutoSize(true);
}

std::string TfmAbout::BuildBody() const {
  return BuildAboutBody(platform::GetProductVersion(), core::BuildLifetimeStatsHtml());
}

void TfmAbout::hvAboutAnchorClick(TObject*, marro::TMarroElement*, const std::string& Url) {
  // The link is searched for anywhere in the address, so text around it does no harm. A link that
  // matches neither does nothing.
  if (Url.find("ramdisk:website") != std::string::npos)
    platform::OSUtilInstance()->OpenDocument(kWebsiteUrl);
  else if (Url.find("ramdisk:contact") != std::string::npos)
    platform::OSUtilInstance()->OpenDocument(kContactUrl);
}

}  // namespace gui
