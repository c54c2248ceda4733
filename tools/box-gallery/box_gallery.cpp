// box-gallery --screenshot DIR [--theme light|dark] [--dialogs]
// box-gallery --icons DIR
//
// Shows every kind of message box, one with a long path, a box whose
// validation refused the input, a long message that scrolls, the wait
// dialog at two moments of its animation, the About dialog and the settings
// form, and writes each window as DIR/<theme>-<name>.png. Without --theme it
// takes the light pictures and then runs itself again for the dark ones
// (GTK's prefer-dark setting is read when the widget set starts, so each
// theme needs a process of its own).
// With --dialogs it shows the disk and image dialogs instead (add/edit disk,
// its advanced properties, resize, create image, mount image, mounted
// images, TEMP folder).
// With --icons it writes the message box's built-in icons as DIR/<name>.svg,
// for svg2png and the eye.
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/gui_common.h"
#include "core/lang.h"
#include "core/message_box.h"
#include "gui/about_form.h"
#include "gui/add_disk.h"
#include "gui/add_disk_more_settings.h"
#include "gui/box_form.h"
#include "gui/create_image.h"
#include "gui/dark_mode.h"
#include "gui/mount_image.h"
#include "gui/mounted_images.h"
#include "gui/resize_volume.h"
#include "gui/settings_form.h"
#include "gui/temp_folder.h"
#include "gui/wait_dialog.h"
#include "system/folders.h"
#include "system/process.h"
#include "widgets/forms.h"
#include "widgets/frame_wait.h"
#include "widgets/gtk_ptr.h"

namespace {

using namespace widgets;

// Lets the message loop run for `ms` (the wait animation moves meanwhile).
void RunFor(unsigned ms) {
  bool elapsed = false;
  g_timeout_add(
      ms,
      [](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &elapsed);
  RunUntil([&] { return elapsed; });
}

class TGallery {
 public:
  TGallery(std::string dir, std::string theme) : dir_(std::move(dir)), theme_(std::move(theme)) {}

  // Shows the form (when hidden), and saves its window as <theme>-<name>.png.
  void Shoot(TCustomForm& form, const std::string& name) {
    if (!form.Visible()) form.Show();
    GtkWidget* w = form.WindowWidget();
    if (!w || !WaitForFrame(w)) return Fail(name, "the window was not painted in time");
    const std::string path = dir_ + "/" + theme_ + "-" + name + ".png";
    const std::string error = SaveWindowPng(w, path);
    if (!error.empty()) return Fail(name, error.c_str());
    std::printf("%s\n", path.c_str());
  }

  int Result() const { return failed_ ? 1 : 0; }

 private:
  void Fail(const std::string& name, const char* why) {
    std::fprintf(stderr, "box-gallery: %s: %s\n", name.c_str(), why);
    failed_ = true;
  }

  std::string dir_;
  std::string theme_;
  bool failed_ = false;
};

struct TKindShot {
  core::TBoxKind Kind;
  const char* Name;
  const char* Message;
  std::vector<std::string> Buttons;
};

void ShootBox(TGallery& gallery, const gui::TBoxSpec& spec, const std::string& name,
              gui::TBoxValidateEvent validate = nullptr,
              const std::function<void(gui::TfmBox&)>& act = nullptr) {
  auto box = MakeForm<gui::TfmBox>(spec, std::move(validate), nullptr);
  box->Layout();
  box->Show();
  if (act) act(*box);
  gallery.Shoot(*box, name);
}

void ShootAll(TGallery& gallery) {
  const std::vector<TKindShot> kinds = {
      {core::bkInformation,
       "information",
       "<div class=\"title\">RAM disk created</div>Disk <b>R:</b> is ready to use.",
       {}},
      {core::bkWarning,
       "warning",
       "Unmounting disk <b>R:</b> discards its contents.<br>Do you want to go on?",
       {"Unmount", "Cancel"}},
      {core::bkError,
       "error",
       "Disk image mounting failed.<div class=\"detail\">The file is in use by another "
       "process.</div>",
       {}},
      {core::bkQuestion,
       "question",
       "Save the disk's contents to <code>/home/user/ram.img</code>?",
       {"&Save", "Do&n't save", "Cancel"}},
      {core::bkSuccess, "success", "The image <b>disk.vhdx</b> was created.", {}},
      {core::bkSecurity, "security", "Only administrators can change this setting.", {}},
      {core::bkPassword, "password", "The image is protected.", {}},
      {core::bkDelete, "delete", "Delete disk <b>R:</b> from the list?", {"Delete", "Cancel"}},
      {core::bkUpdate, "update", "A newer version is available.", {}},
      {core::bkStop, "stop", "The engine stopped.", {}},
      {core::bkTip, "tip", "Hold Ctrl to select several disks.", {}},
      {core::bkNotification, "notification", "Disk <b>R:</b> is almost full.", {}},
      {core::bkSave, "save", "Saving disk <b>R:</b> finished.", {}},
      {core::bkSettings, "settings", "The settings were reset.", {}},
      {core::bkAdd, "add", "Add another disk?", {"Add", "Close"}},
      {core::bkPlain,
       "plain",
       "A plain box without an icon. <a href=\"https://example.org\">A "
       "link</a> opens in the browser.",
       {}},
  };
  for (const TKindShot& k : kinds) {
    gui::TBoxSpec spec;
    gui::InitBoxSpec(spec, k.Kind, "", k.Message);
    spec.Buttons = k.Buttons;
    ShootBox(gallery, spec, std::string("box-") + k.Name);
  }

  // A path longer than a line breaks inside itself and shows whole.
  gui::TBoxSpec path;
  gui::InitBoxSpec(path, core::bkSuccess, "",
                   "Image file created in '/home/user/documents/projects/ramdisk-images/"
                   "backups/2026/december/nightly-snapshots/"
                   "volume-r-before-the-upgrade-of-the-build-machine.img'.");
  ShootBox(gallery, path, "box-long-path");

  // Radios, inputs and a check box; the validation refuses the first press.
  gui::TBoxSpec form;
  gui::InitBoxSpec(form, core::bkQuestion, "New disk", "How should the disk be set up?");
  form.Radios = {"Empty disk", "From an image file"};
  form.Inputs = {{"Volume label", "RAMDISK", false}, {"Password", "secret", true}};
  form.CheckBox = "Mount at start-up";
  form.Checked = true;
  ShootBox(gallery, form, "box-options");
  ShootBox(
      gallery, form, "box-validation-refused",
      [](const gui::TBoxResult&, std::string& error, int32_t& focus) {
        error = "The label \"RAMDISK\" is in use by disk <S:>.";
        focus = 0;
        return false;
      },
      [](gui::TfmBox& box) { box.ButtonControls[box.DefaultIndex]->Click(); });

  std::string longText;
  for (int i = 1; i <= 80; ++i)
    longText += "Line " + std::to_string(i) + " of a long report that scrolls inside the box.\n";
  gui::TBoxSpec longSpec;
  gui::InitBoxSpec(longSpec, core::bkInformation, "", core::TextToHtml(longText));
  ShootBox(gallery, longSpec, "box-long-scrolling");

  // The wait window as it shows while a job runs, at two moments of its animation.
  {
    gui::TWaitDialog wait(core::Translate("Mounting disk R:, please wait..."), [] {});
    wait.Form->Show();
    gallery.Shoot(*wait.Form, "wait-1");
    RunFor(350);
    gallery.Shoot(*wait.Form, "wait-2");
    wait.Form->Hide();
    wait.Done = true;
  }

  auto about = MakeForm<gui::TfmAbout>();
  gallery.Shoot(*about, "about");
  about->Hide();
  auto settings = MakeForm<gui::TfmSettings>();
  settings->cbLoadWithWindows->SetChecked(true);
  gallery.Shoot(*settings, "settings");
  settings->Hide();
}

// The disk and image dialogs, filled as a user would have them, over sample
// files and a sample environment file in a fresh temporary folder.
void ShootDialogs(TGallery& gallery) {
  char folderTemplate[] = "/tmp/box-gallery-XXXXXX";
  if (!mkdtemp(folderTemplate)) return;
  const std::string folder = folderTemplate;
  const std::string image = folder + "/data.img";
  if (std::FILE* f = std::fopen(image.c_str(), "wb")) {
    std::fclose(f);
    if (truncate(image.c_str(), (int64_t{512} << 20) + 4096) != 0) std::perror(image.c_str());
  }
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  mkdir((folder + "/environment.d").c_str(), 0700);
  if (std::FILE* f = std::fopen((folder + "/environment.d/60-voldesk-temp.conf").c_str(), "wb")) {
    std::fputs("TEMP=\"R:\\\\Temp\"\nTMP=\"R:\\\\Temp\"\n", f);
    std::fclose(f);
  }

  auto addDisk = MakeForm<gui::TfmAddDisk>(uint64_t{0});
  addDisk->SetSize(uint64_t{4} << 30);
  addDisk->SetDynamic(true);
  addDisk->UpdateState();
  addDisk->mmCreateFolders->Lines().Assign({"Temp", "Downloads"});
  gallery.Shoot(*addDisk, "add-disk");
  addDisk->SetImageFile(image);
  addDisk->SetSaveToImage(true);
  gallery.Shoot(*addDisk, "add-disk-image");
  addDisk->Hide();

  auto more = MakeForm<gui::TfmAddDiskMoreSettings>();
  more->FormatOptionsEnabled = true;
  more->CompressionEnabled = true;
  more->SetVolumeLabel("RAM Disk");
  more->SetClusterSize(4096);
  gallery.Shoot(*more, "add-disk-advanced");
  more->Hide();

  auto resize = MakeForm<gui::TfmResizeVolume>();
  resize->Setup("R:", uint64_t{2} << 30, core::fsNTFS);
  gallery.Shoot(*resize, "resize");
  resize->Hide();
  auto resizeFat = MakeForm<gui::TfmResizeVolume>();
  resizeFat->Setup("S:", uint64_t{3} << 29, core::fsFAT32);
  gallery.Shoot(*resizeFat, "resize-fat32");
  resizeFat->Hide();
  // Typing a size judges it at once, with the focus still in the field: the
  // old number erased and "2" typed, as the keyboard would.
  resize->Show();
  resize->Setup("R:", uint64_t{2} << 30, core::fsNTFS);
  resize->seNewSize->SetFocus();
  GtkEditable* field = GTK_EDITABLE(resize->seNewSize->Widget());
  gtk_editable_delete_text(field, 0, -1);
  gint at = 0;
  gtk_editable_insert_text(field, "2", 1, &at);
  gallery.Shoot(*resize, "resize-too-small");
  resize->Hide();

  auto create = MakeForm<gui::TfmCreateImage>();
  create->feFileName->SetFileName(folder + "/new.img");
  create->seSize->SetValue(8);
  create->leLabel->SetText("Scratch");
  gallery.Shoot(*create, "create-image");
  create->Hide();

  auto mount = MakeForm<gui::TfmMountImage>();
  mount->feFileName->SetFileName(image);
  gallery.Shoot(*mount, "mount-image");
  mount->Hide();

  // The list shows whatever images the engine serves now (usually none).
  try {
    auto mounted = MakeForm<gui::TfmMountedImages>();
    gallery.Shoot(*mounted, "mounted-images");
    mounted->Hide();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "box-gallery: mounted images: %s\n", e.what());
  }

  auto temp = MakeForm<gui::TfmTempFolder>("C:\\Users\\u\\AppData\\Local\\Temp");
  gallery.Shoot(*temp, "temp-folder");
  temp->Hide();

  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace

// Writes each built-in icon as an SVG file.
int WriteIcons(const std::string& dir) {
  for (size_t kind = 0; kind < core::bkPlain; ++kind) {
    const auto k = static_cast<core::TBoxKind>(kind);
    const std::string path = dir + "/" + std::string(gui::BoxIconName(k)) + ".svg";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
      std::fprintf(stderr, "box-gallery: cannot write %s\n", path.c_str());
      return 1;
    }
    const std::string& svg = gui::BuiltInBoxIcon(k);
    const bool ok = std::fwrite(svg.data(), 1, svg.size(), f) == svg.size();
    if (std::fclose(f) != 0 || !ok) {
      std::fprintf(stderr, "box-gallery: cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s\n", path.c_str());
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--icons") == 0) {
    mkdir(argv[2], 0755);
    return WriteIcons(argv[2]);
  }
  std::string dir, theme;
  bool dialogs = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      dir = argv[++i];
    } else if (std::strcmp(argv[i], "--theme") == 0 && i + 1 < argc) {
      theme = argv[++i];
    } else if (std::strcmp(argv[i], "--dialogs") == 0) {
      dialogs = true;
    } else {
      dir.clear();
      break;
    }
  }
  if (dir.empty() || (!theme.empty() && theme != "light" && theme != "dark")) {
    std::fprintf(stderr,
                 "usage: box-gallery --screenshot DIR [--theme light|dark] [--dialogs]\n"
                 "       box-gallery --icons DIR\n");
    return 2;
  }
  mkdir(dir.c_str(), 0755);
  if (theme.empty()) {
    const std::string self = sys::GetExecutablePath();
    for (const char* t : {"light", "dark"})
      if (sys::RunProcess(
              self, dialogs
                        ? std::vector<std::string>{"--screenshot", dir, "--theme", t, "--dialogs"}
                        : std::vector<std::string>{"--screenshot", dir, "--theme", t}) != 0)
        return 1;
    return 0;
  }

  // The theme is chosen before the widget set reads its colours.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "box-gallery: no display\n");
    return 1;
  }
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
               theme == "dark" ? TRUE : FALSE, nullptr);
  Application->Initialize(wskGtk);
  if (!Application->UsesGtk()) {
    std::fprintf(stderr, "box-gallery: no display\n");
    return 1;
  }
  // Dark as voldesk runs it: the widget layer's dark classes, painters and
  // palette, switched on before any window is made.
  std::unique_ptr<gui::TDarkMode> darkMode;
  if (theme == "dark") {
    darkMode = std::make_unique<gui::TDarkMode>(nullptr);
    darkMode->Apply();
  }
  Application->SetTitle("Quorlyn RAM Disk");
  core::Language();
  core::InitializeGuiCommon();

  TGallery gallery(dir, theme);
  if (dialogs)
    ShootDialogs(gallery);
  else
    ShootAll(gallery);
  Application->DestroyComponents();
  return gallery.Result();
}
