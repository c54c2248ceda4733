#include "gui/voldesk_main.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "base/format.h"
#include "base/utf.h"
#include "core/gui_common.h"
#include "core/lang.h"
#include "core/legacy_migration.h"
#include "engine/include/zeplo.h"
#include "gui/box_form.h"
#include "gui/main_view.h"
#include "platform/app_instance.h"
#include "platform/auto_start.h"
#include "platform/os_util.h"
#include "platform/system_texts.h"
#include "system/folders.h"
#include "widgets/classes.h"
#include "widgets/dialogs.h"
#include "widgets/forms.h"

namespace gui {

const char* const DriverSetupFileName = "lindqar.inf";

namespace {

const char* const kApplicationTitle = "Quorlyn RAM Disk";

// The services every later step relies on, in their order: platform
// services, language table, message-box setup, autostart object.
void InitializeModules() {
  platform::OSUtilInstance();
  core::Language();
  core::InitializeGuiCommon();
  platform::AutoStart();
}

// What the user is told when the program cannot open a window at all (no
// display: started over ssh, or from a console).
std::string NoDisplayMessage() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland))
    return "voldesk: cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set";
  std::string names;
  for (const char* name : {wayland, display})
    if (name && *name) names += std::string(names.empty() ? "" : ", ") + name;
  return "voldesk: cannot open display " + names;
}

void RunMainWindow(platform::TAppInstance& instance, bool hide) {
  widgets::TApplication& app = *widgets::Application;
  // The main window needs the desktop: without one the program says so and
  // ends rather than running a message loop nobody can see.
  app.Initialize(widgets::wskGtk);
  if (!app.UsesGtk()) {
    std::fprintf(stderr, "%s\n", NoDisplayMessage().c_str());
    return;
  }
  // The toolkit scales forms by the screen's density and shows button
  // glyphs as the desktop's style does: nothing to switch on for either.
  app.MainFormOnTaskBar = true;
  app.ShowMainForm = !hide;
  app.SetTitle(kApplicationTitle);
  // Every box the program asks, warns or reports with is the HTML message box.
  static gui::TGuiMessageBox messageBox;
  core::SetMessageBox(&messageBox);
  TfmMainView* mainView = nullptr;
  app.CreateForm(mainView);
  if (hide) mainView->StartHidden();
  instance.OnSecondInstance = [mainView](platform::TAppInstance* sender,
                                         const std::vector<std::string>& params) {
    mainView->SecondInstanceHandler(sender, params);
  };
  app.Run();
  instance.OnSecondInstance = nullptr;
  // The window goes before the program ends, as its owner, the
  // application, would take it: its notification-area icon leaves the tray
  // and takes its picture folder along.
  app.SetMainForm(nullptr);
  mainView->Free();
}

}  // namespace

void ActivateMainForm() {
  widgets::TCustomForm* form = widgets::Application->MainForm();
  if (!form) return;
  if (form->WindowState() == widgets::wsMinimized) form->SetWindowState(widgets::wsNormal);
  form->Show();
  form->BringToFront();
}

bool InstallDriver(bool Install) {
  const std::string exe = sys::GetExecutablePath();
  const std::string folder = exe.substr(0, exe.find_last_of('/') + 1);
  const std::u16string path = base::Utf8ToUtf16Lossy(folder + DriverSetupFileName);
  if (Install) {
    uint32_t rebootNeeded = 0;
    return ZeploInstallEngine(path.c_str(), 1, &rebootNeeded) != 0;
  }
  return ZeploUninstallEngine(path.c_str()) != 0;
}

std::string DriverResultText(uint32_t code) {
  std::string message = platform::SysErrorMessage(code);
  if (message.size() >= 2 && message.compare(message.size() - 2, 2, "\r\n") == 0)
    message.resize(message.size() - 2);
  return base::Format("Unable to install/uninstall disk driver: %8x %s", {code, message});
}

void ReportDriverResult(bool Ok) {
  if (Ok) return;
  const uint32_t code = ZeploGetErrorCode();
  widgets::MessageBox(0, DriverResultText(code), "",
                      widgets::MB_ICONERROR | widgets::MB_SETFOREGROUND | widgets::MB_TOPMOST);
}

int RunVoldesk(const std::vector<std::string>& params) {
  InitializeModules();
  // A list received from a later instance reaches the main window through
  // the widget layer's queue.
  platform::SetMainThreadQueue(
      [](std::function<void()> call) { widgets::TThread::Queue(nullptr, std::move(call)); });
  platform::SetMainWindowActivator(ActivateMainForm);
  std::unique_ptr<platform::TAppInstance> instance = platform::StartAppInstance(params);

  if (platform::FindCmdLineSwitch(params, "install")) {
    core::MigrateLegacySettings();
    ReportDriverResult(InstallDriver(true));
  } else if (platform::FindCmdLineSwitch(params, "uninstall")) {
    ReportDriverResult(InstallDriver(false));
  } else if (instance->Locked()) {
    RunMainWindow(*instance, platform::FindCmdLineSwitch(params, "hide"));
  }
  instance.reset();
  platform::SetMainThreadQueue(nullptr);
  platform::SetMainWindowActivator(nullptr);
  return 0;
}

}  // namespace gui
