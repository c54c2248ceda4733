#include "gui/main_view.h"

#include "gui/common_tree.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "base/ascii.h"
#include "base/format.h"
#include "core/gui_common.h"
#include "core/lang.h"
#include "core/linux/unanswered_calls.h"
#include "engine/include/zeplo.h"
#include "gui/about_form.h"
#include "gui/add_disk.h"
#include "gui/common_tree.h"
#include "gui/create_image.h"
#include "gui/main_export.h"
#include "gui/main_images.h"
#include "gui/mount_image.h"
#include "gui/mounted_images.h"
#include "gui/resize_volume.h"
#include "gui/settings_form.h"
#include "gui/temp_folder.h"
#include "gui/wait_dialog.h"
#include "platform/auto_start.h"
#include "platform/drives.h"
#include "platform/engine_texts.h"
#include "platform/os_util.h"
#include "system/registry.h"
#include "widgets/classes.h"
#include "widgets/dialogs.h"
#include "widgets/lcl_intf.h"
#include "widgets/lmessages.h"
#include "widgets/std_ctrls.h"

namespace gui {

using namespace widgets;

namespace {

const char* const kApplicationTitle = "Quorlyn RAM Disk";
const char* const kUserManualUrl = "https://quorlyn.com/ramdisk/manual";
const char* const kWebSiteUrl = "https://quorlyn.com/ramdisk";

platform::TDateTime SystemNow() {
  using namespace std::chrono;
  const double seconds =
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() / 1000.0;
  // Days since 1899-12-30, as date-times count them.
  return 25569.0 + seconds / 86400.0;
}

// "&File" -> "File", "&&" -> "&".
std::string StripHotKeys(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    out += text[i];
  }
  return out;
}

std::string Trim(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && base::IsAsciiWhitespace(text[b])) ++b;
  while (e > b && base::IsAsciiWhitespace(text[e - 1])) --e;
  return text.substr(b, e - b);
}

// The drive part of a path: "X:" of a drive path, "\\server\share" of a
// network path, else empty.
std::string DrivePart(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':' && base::IsAsciiAlpha(path[0])) return path.substr(0, 2);
  if (path.size() > 2 && path[0] == '\\' && path[1] == '\\') {
    const size_t server = path.find('\\', 2);
    if (server == std::string::npos) return path;
    const size_t share = path.find('\\', server + 1);
    return path.substr(0, share);
  }
  return "";
}

// A column's caption, by index.
const char* const kColumnCaptions[] = {"Letter",      "Size",  "Disk Usage",
                                       "File System", "Flags", "Image File"};
const int32_t kColumnWidths[] = {0, 100, 125, 100, 75, 150};

// How long the list keeps what it learned of the disks before it asks
// again, and how long a question may go unanswered before the row says so.
constexpr double kFactsKeptMs = 900;
constexpr double kUnansweredMs = 2000;
// After a call the engine left unanswered, how long what it may still
// change is read again once the engine answers: a call it carries out late
// lands within its own bounds, well inside this.
constexpr double kFollowUpMs = 60000;

// The folder of a drive's root path, the engine's to tell: off the GUI
// thread. A path the engine did not map is never handed on, to be asked
// about again where the answer is awaited.
std::string LetterFolderOf(const std::string& rootPath) {
  std::string folder;
  if (!platform::MapDrivePath(rootPath, folder))
    throw core::EVolumeError::CreateRead("Error reading volume info by letter");
  return folder;
}

// Whether the row shows the disk mounted: held by the engine with its file
// system on its letter. One whose mount failed has an empty folder there.
bool ShowsMounted(core::TUserVolume& disk) {
  return disk.GetMounted() && !disk.AwaitsMount;
}

}  // namespace

// ---- handle list ----------------------------------------------------------

bool TVolumeHandleList::Contains(uint64_t handle) const {
  return std::find(items_.begin(), items_.end(), handle) != items_.end();
}

void TVolumeHandleList::RemoveFirst(uint64_t handle) {
  auto it = std::find(items_.begin(), items_.end(), handle);
  if (it != items_.end()) items_.erase(it);
}

void WaitForVolumeHandle(TVolumeHandleList& list, uint64_t handle,
                         const std::function<void(uint32_t)>& sleepMs) {
  uint32_t elapsed = 0;
  bool found = false;
  do {
    sleepMs(100);
    list.Lock();
    found = list.Contains(handle);
    list.Unlock();
    elapsed += 100;
  } while (!found && elapsed <= 60000);
  if (found) {
    list.Lock();
    list.RemoveFirst(handle);
    list.Unlock();
  }
}

// ---- life cycle ------------------------------------------------------------

TfmMainView::TfmMainView(TComponent* AOwner) : TForm(AOwner) {
  Now = SystemNow;
  SleepMs = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  ShowDialog = [](TForm& form) { return form.ShowModal(); };
  EndNow = [this] {
    // The icon's picture folder goes as on any other way out.
    if (TrayIcon) TrayIcon->Free();
    TrayIcon = nullptr;
    std::fflush(nullptr);
    std::_Exit(0);
  };
  TickMs = [] {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  };
  SetName("fmMainView");
  SetCaption(kApplicationTitle);
  SetPosition(poScreenCenter);
  SetClientWidth(800);
  SetClientHeight(425);
  SetShowHint(true);
  CreateComponents();
  OnCreate = [this](TObject* sender) { FormCreate(sender); };
  OnShow = [this](TObject* sender) { FormShow(sender); };
  OnClose = [this](TObject* sender, TCloseAction& action) { FormClose(sender, action); };
}

TfmMainView::~TfmMainView() {
  FormDestroy(this);
}

void TfmMainView::CreateComponents() {
  ilImages = Create<TImageList>(this);
  ilImages->SetName("ilImages");
  LoadMainImages(*ilImages);
  alMain = Create<TActionList>(this);
  alMain->SetName("alMain");
  alMain->SetImages(ilImages);
  CreateActions();

  tbMain = Create<TToolBar>(this);
  tbMain->SetName("tbMain");
  tbMain->SetParent(this);
  tbMain->SetAlign(alTop);
  tbMain->SetShowCaptions(true);
  tbMain->SetImages(ilImages);
  tbMain->SetImagesWidth(32);
  tbMain->SetButtonWidth(62);
  tbMain->SetButtonHeight(50);
  tbMain->SetHeight(54);
  for (TAction* action : {acAdd, acDelete, acRefresh, static_cast<TAction*>(nullptr), acMount,
                          acUnmount, acSaveToImage, static_cast<TAction*>(nullptr), acUserManual})
    tbMain->AddButton(action, action ? tbsButton : tbsSeparator);

  hvStatus = Create<TMarroHtmlView>(this);
  hvStatus->SetName("hvStatus");
  hvStatus->SetParent(this);
  hvStatus->SetAlign(alBottom);
  hvStatus->SetHeight(60);
  hvStatus->SetHint("Click to switch between session totals and current speed");
  hvStatus->SetOnAnchorClick([this](TObject*, marro::TMarroElement*, const std::string& url) {
    hvStatusAnchorClick(url);
  });
  hvStatus->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int32_t, int32_t) {
    StatusMouseDownTick = TickMs();
  };
  hvStatus->OnMouseUp = [this](TObject*, TMouseButton, TShiftState, int32_t, int32_t) {
    StatusMouseDownTick = 0;
  };
  // The status strip is a Tab stop: while it has the keyboard it shows a
  // focus frame.
  hvStatus->OnEnter = [this](TObject*) { hvStatus->Invalidate(); };
  hvStatus->OnExit = [this](TObject*) { hvStatus->Invalidate(); };
  hvStatus->SetOnAfterPaint([this](TObject*) {
    marro::TMarroCanvas* canvas = hvStatus->Core->Canvas;
    if (!hvStatus->Focused() || !canvas) return;
    // In the canvas's own units: the view paints at its scale.
    const float w = hvStatus->Core->ViewWidth(), h = hvStatus->Core->ViewHeight();
    const widgets::TColor c = ColorToRGB(clHighlight);
    const marro::TMarroWebColor color =
        marro::TMarroWebColor::Create(Red(c), Green(c), Blue(c), 255);
    canvas->FillRect(1, 1, w - 2, 1, color);
    canvas->FillRect(1, h - 2, w - 2, 1, color);
    canvas->FillRect(1, 1, 1, h - 2, color);
    canvas->FillRect(w - 2, 1, 1, h - 2, color);
  });

  stMainView = Create<vorel::TVorelStringTree>(this);
  stMainView->SetName("stMainView");
  stMainView->SetParent(this);
  stMainView->SetAlign(alClient);
  stMainView->SetNodeDataSize(sizeof(void*));
  stMainView->SetImages(ilImages);
  {
    vorel::TVRHeader& header = stMainView->Header();
    for (int32_t i = 0; i < 6; ++i) {
      vorel::TVorelTreeColumn* column = header.Columns().Add();
      column->SetText(kColumnCaptions[i]);
      if (kColumnWidths[i] > 0) column->SetWidth(kColumnWidths[i]);
    }
    header.SetAutoSizeIndex(mcImage);
    vorel::TVRHeaderOptions options = header.Options();
    options.Include(vorel::hoAutoResize);
    options.Include(vorel::hoVisible);
    header.SetOptions(options);
    UseDarkHeaderPainter(*stMainView);
    vorel::TVRPaintOptions paint = stMainView->TreeOptions().PaintOptions();
    paint.Exclude(vorel::toShowRoot);
    stMainView->TreeOptions().SetPaintOptions(paint);
  }
  stMainView->OnGetText = [this](vorel::TBaseVorelTree*, vorel::PVorelNode node,
                                 vorel::TColumnIndex column, vorel::TVSTTextType,
                                 std::string& text) {
    if (core::TUserVolume* disk = GetNodeDisk(node)) text = CellText(disk, column);
  };
  stMainView->OnGetImageIndex = [this](vorel::TBaseVorelTree*, vorel::PVorelNode node,
                                       vorel::TVRImageKind kind, vorel::TColumnIndex column, bool&,
                                       int32_t& index) {
    if (column != mcLetter || (kind != vorel::ikNormal && kind != vorel::ikSelected)) return;
    if (core::TUserVolume* disk = GetNodeDisk(node))
      index = ShowsMounted(*disk) ? miMount : miUnmount;
  };
  stMainView->OnAfterCellPaint = [this](vorel::TBaseVorelTree*, marro::TMarroDrawingCanvas* canvas,
                                        vorel::PVorelNode node, vorel::TColumnIndex column,
                                        const TRect& cellRect) {
    if (column != mcUsage) return;
    if (core::TUserVolume* disk = GetNodeDisk(node)) PaintUsageBar(canvas, disk, cellRect);
  };
  stMainView->OnNodeDblClick = [this](vorel::TBaseVorelTree*, const vorel::THitInfo&) {
    acProperties->Execute();
  };
  // The vertical scroll bar comes with more disks than the list shows and
  // takes its room from the last column: the window grows to keep the
  // captions whole, once the list is done with its own layout.
  stMainView->OnShowScrollBar = [this](vorel::TBaseVorelTree*, int32_t bar, bool show) {
    if (bar == SB_VERT && show)
      Application->QueueAsyncCall([this](PtrInt) { GrowToCaptions(); }, 0, this);
  };

  CreateMenus();
  stMainView->SetPopupMenu(pmView);

  tmMain = Create<TTimer>(this);
  tmMain->SetName("tmMain");
  tmMain->SetEnabled(false);
  tmMain->SetInterval(1000);
  tmMain->SetOnTimer([this](TObject* sender) { tmMainTimer(sender); });
}

TAction* TfmMainView::NewRuleAction(const std::string& category, const std::string& caption,
                                    const std::string& hint, TActionRule rule) {
  TAction* action = NewAction(alMain, category, caption, hint);
  action->OnUpdate = [this, action, rule](TObject*) {
    action->SetEnabled(RuleEnabled(rule, CurrentActionState()));
  };
  return action;
}

void TfmMainView::CreateActions() {
  acAdd = NewRuleAction("Disk", "Add...", "Add a New Disk", arAlways);
  acDelete = NewRuleAction("Disk", "Delete", "Delete Disk", arIfSelected);
  acDelete->SetShortCut(ShortCut(VK_DELETE, {ssCtrl}));
  acRefresh = NewRuleAction("Disk", "Refresh", "Refresh Disk Display", arAlways);
  acMount = NewRuleAction("Disk", "Mount", "Mount Selected Disk", arIfSelectedAndUnmounted);
  acUnmount = NewRuleAction("Disk", "Unmount", "Unmount Selected Disk", arIfSelectedAndMounted);
  acMountAll = NewRuleAction("Disk", "Mount All", "Mount All Disks", arIfNotEmpty);
  acUnmountAll = NewRuleAction("Disk", "Unmount All", "Unmount All Disks", arIfNotEmpty);
  acSaveToImage =
      NewRuleAction("Disk", "Save to Image", "Save Disk Contents to Image", arSaveToImage);
  acSaveAs =
      NewRuleAction("Disk", "Save As...", "Save Disk Contents to a New Image", arSaveToImage);
  acResize = NewRuleAction("Disk", "Resize...", "", arResize);
  acProperties = NewRuleAction("Disk", "Properties", "Disk Properties", arIfSelected);
  acBrowse = NewRuleAction("Disk", "Browse", "", arIfSelectedAndMounted);
  acCreateImage = NewRuleAction("Image", "Create Image...", "Create Image File", arAlways);
  acMountImage = NewRuleAction("Image", "Mount Image...", "Mount Image File", arAlways);
  acMountedImages = NewRuleAction("Image", "Mounted Images", "Manage Mounted Images", arAlways);
  acExportDisks = NewRuleAction("File", "Export Disks", "Export disks to a file", arIfNotEmpty);
  acImportDisks = NewRuleAction("File", "Import Disks", "Import disks from a file", arAlways);
  acSettings = NewRuleAction("Tools", "Settings...", "", arAlways);
  acSetTempFolder = NewRuleAction("Tools", "Set Windows TEMP folder...", "", arAlways);
  acShowApp = NewRuleAction("Application", "RAM Disk Manager", "", arEvenIfInitFails);
  acExit = NewRuleAction("Application", "Exit", "", arEvenIfInitFails);
  acAbout = NewRuleAction("Help", "About", "", arEvenIfInitFails);
  acUserManual = NewRuleAction("Help", "User Manual", "Show User Manual", arEvenIfInitFails);
  acUserManual->SetShortCut(ShortCut(VK_F1, {}));
  acWebSite = NewRuleAction("Help", "Website", "", arEvenIfInitFails);
  const std::pair<TAction*, TMainImage> images[] = {
      {acAdd, miAdd},         {acDelete, miDelete},        {acRefresh, miRefresh},
      {acMount, miMount},     {acUnmount, miUnmount},      {acSaveToImage, miSaveToImage},
      {acShowApp, miShowApp}, {acUserManual, miUserManual}};
  for (const auto& [action, image] : images) action->SetImageIndex(image);

  acRefresh->OnExecute = [this](TObject*) {
    AskDiskFacts(true);
    AskDiskList();
    RefreshView();
  };
  acDelete->OnExecute = [this](TObject*) {
    // The selection is taken first: deleting removes the row it came from.
    for (core::TUserVolume* disk : SelectedDisks()) UnmountOrDeleteDisk(disk, true);
  };
  acMount->OnExecute = [this](TObject*) {
    for (core::TUserVolume* disk : SelectedDisks()) MountDisk(disk);
  };
  acUnmount->OnExecute = [this](TObject*) {
    for (core::TUserVolume* disk : SelectedDisks()) UnmountOrDeleteDisk(disk, false);
  };
  acMountAll->OnExecute = [this](TObject*) { MountAllDisks(); };
  acUnmountAll->OnExecute = [this](TObject*) { UnmountAllDisks(); };
  acSaveToImage->OnExecute = [this](TObject*) {
    for (core::TUserVolume* disk : SelectedDisks()) SaveDiskToImage(disk, false);
  };
  acSaveAs->OnExecute = [this](TObject*) {
    for (core::TUserVolume* disk : SelectedDisks()) SaveDiskToImage(disk, true);
  };
  acBrowse->OnExecute = [this](TObject*) {
    for (core::TUserVolume* disk : SelectedDisks()) {
      const std::string folder = LetterFolder(disk->GetRootPath());
      platform::OSUtilInstance()->OpenDocument(folder);
    }
  };
  acExportDisks->OnExecute = [this](TObject*) { acExportDisksExecute(); };
  acImportDisks->OnExecute = [this](TObject*) { acImportDisksExecute(); };
  acSettings->OnExecute = [this](TObject*) { acSettingsExecute(); };
  acAdd->OnExecute = [this](TObject*) { acAddExecute(); };
  acProperties->OnExecute = [this](TObject*) {
    for (core::TUserVolume* disk : SelectedDisks()) EditDiskProperties(disk);
  };
  acResize->OnExecute = [this](TObject*) {
    std::vector<core::TUserVolume*> disks = SelectedDisks();
    if (!disks.empty()) ResizeDisk(disks.front());
  };
  acCreateImage->OnExecute = [this](TObject*) { acCreateImageExecute(); };
  acMountImage->OnExecute = [this](TObject*) { acMountImageExecute(); };
  acMountedImages->OnExecute = [this](TObject*) {
    TMountedImagesRead images;
    RunEngineJob([&images] { images = ReadMountedImages(); });
    std::unique_ptr<TfmMountedImages> form(CreateForm<TfmMountedImages>(this));
    form->stImages->SetImages(ilImages);
    form->SetImages(std::move(images));
    ShowDialog(*form);
  };
  acSetTempFolder->OnExecute = [this](TObject*) { acSetTempFolderExecute(); };
  acAbout->OnExecute = [](TObject*) {
    std::unique_ptr<TfmAbout> about(Create<TfmAbout>(nullptr));
    about->AfterConstruction();
    about->ShowModal();
  };
  acShowApp->OnExecute = [this](TObject*) { ShowApp(); };
  acExit->OnExecute = [this](TObject*) { ExitApplication(); };
  acUserManual->OnExecute = [](TObject*) {
    platform::OSUtilInstance()->OpenDocument(kUserManualUrl);
  };
  acWebSite->OnExecute = [](TObject*) { platform::OSUtilInstance()->OpenDocument(kWebSiteUrl); };

  // An action may hold a disk across a dialog's loop, where a list read
  // meanwhile would replace it: such a list waits until the action is over.
  for (int32_t i = 0; i < alMain->ActionCount(); ++i) {
    auto* action = dynamic_cast<TAction*>(alMain->Actions(i));
    if (!action || !action->OnExecute) continue;
    action->OnExecute = [this, run = action->OnExecute](TObject* sender) {
      ++ActionsRunning;
      try {
        run(sender);
      } catch (...) {
        --ActionsRunning;
        throw;
      }
      --ActionsRunning;
    };
  }
}

TMenuItem* TfmMainView::AddMenuItem(TMenuItem* parent, TAction* action) {
  TMenuItem* item = Create<TMenuItem>(this);
  if (action) {
    item->SetAction(action);
  } else {
    item->SetCaption("-");
  }
  parent->Add(item);
  return item;
}

void TfmMainView::CreateMenus() {
  mmMainMenu = Create<TMainMenu>(this);
  mmMainMenu->SetName("mmMainMenu");
  mmMainMenu->SetImages(ilImages);
  auto submenu = [this](const std::string& caption) {
    TMenuItem* item = Create<TMenuItem>(this);
    item->SetCaption(caption);
    mmMainMenu->Items()->Add(item);
    return item;
  };
  TMenuItem* file = submenu("&File");
  for (TAction* a : {acExportDisks, acImportDisks, static_cast<TAction*>(nullptr), acExit})
    AddMenuItem(file, a);
  mmiDisk = submenu("&Disk");
  mmiDisk->SetName("mmiDisk");
  mmiAdd = AddMenuItem(mmiDisk, acAdd);
  mmiAdd->SetName("mmiAdd");
  for (TAction* a : {acDelete, acRefresh, static_cast<TAction*>(nullptr), acMount, acUnmount,
                     static_cast<TAction*>(nullptr), acMountAll, acUnmountAll,
                     static_cast<TAction*>(nullptr), acProperties})
    AddMenuItem(mmiDisk, a);
  TMenuItem* image = submenu("&Image");
  for (TAction* a : {acCreateImage, acMountImage, acMountedImages}) AddMenuItem(image, a);
  TMenuItem* tools = submenu("&Tools");
  for (TAction* a : {acSettings, acSetTempFolder}) AddMenuItem(tools, a);
  TMenuItem* help = submenu("&Help");
  for (TAction* a : {acAbout, acWebSite, acUserManual, static_cast<TAction*>(nullptr)})
    AddMenuItem(help, a);
  mmiLanguage = Create<TMenuItem>(this);
  mmiLanguage->SetName("mmiLanguage");
  mmiLanguage->SetCaption("Language");
  help->Add(mmiLanguage);
  SetMenu(mmMainMenu);

  pmView = Create<TPopupMenu>(this);
  pmView->SetName("pmView");
  pmView->SetImages(ilImages);
  for (TAction* a :
       {acBrowse, acDelete, static_cast<TAction*>(nullptr), acMount, acUnmount, acSaveToImage,
        acSaveAs, static_cast<TAction*>(nullptr), acProperties, acResize})
    AddMenuItem(pmView->Items(), a);

  pmTray = Create<TPopupMenu>(this);
  pmTray->SetName("pmTray");
  AddMenuItem(pmTray->Items(), acShowApp)->SetDefault(true);
  AddMenuItem(pmTray->Items(), acExit);
}

void TfmMainView::FormCreate(TObject* /*Sender*/) {
  SetCaption(kApplicationTitle);
  SpeedIconSvg = core::LoadResourceText("STATUS_SPEED_SVG");
  TotalsIconSvg = core::LoadResourceText("STATUS_TOTALS_SVG");
  DarkMode = Create<TDarkMode>(this);
  if (DesktopPrefersDark()) DarkMode->Apply();
  // The file choosers' own titles ("Save As") in the user's language.
  TOpenDialog::TranslateTitle = [](const std::string& text) { return core::Translate(text); };
  UseVisibleUnfocusedSelection(*stMainView);
  EngineInitialised = true;
  StandardUsersAllowed = false;
  Volumes = std::make_unique<core::TUserVolumeList>();
  Volumes->OnNotify = [this](core::TCommonUserVolume* item, core::TListNotification action) {
    VolumesNotify(item, action);
  };
  LearnedFacts.clear();
  FactsAskedAt = 0;
  FactsReader = std::make_unique<TDiskFactsReader>(
      ReadDiskFacts, [this](const TDiskQuestion& question, const TDiskFacts& facts) {
        DiskFactsAnswered(question, facts);
      });
  EngineStart = std::make_unique<TEngineQuestion>();
  SettingsQuestion = std::make_unique<TEngineQuestion>();
  ListReader = std::make_unique<TDiskListReader>(
      ReadDiskList,
      [this](const std::shared_ptr<TDiskListAnswer>& answer) { DiskListAnswered(answer); });
  uncertainCallsSeen_ = core::UncertainEngineCalls();
  Application->OnException = [](TObject*, const std::exception& e) { core::ShowException(e); };
  Application->OnEndSession = [this](TObject*) { EndSession(); };
  Screen->AddHandlerFormAdded(
      [this](TCustomForm* form) {
        if (form == this) return;
        TNotifyEvent shown = form->OnShow;
        form->OnShow = [this, form, shown](TObject* sender) {
          TranslateComponentTree(form);
          if (shown) shown(sender);
        };
      },
      this);

  const std::string folder = platform::OSUtilInstance()->GetConfigFolder("Quorlyn", "RAM Disk");
  std::error_code ec;
  if (folder.empty() || (!std::filesystem::is_directory(folder, ec) &&
                         !std::filesystem::create_directories(folder, ec))) {
    // Nothing below runs, the engine included: the window must not offer
    // the actions that need it.
    const std::string message = base::Format("Path not found: %s", {folder});
    EngineInitialised = false;
    SetStatusNotice(message);
    core::ShowError(message);
    return;
  }

  try {
    LoadSettings();
  } catch (const std::exception& e) {
    core::ShowErrorFmt(core::Translate("The configuration file could not be read."), {}, e.what());
  }

  BuildLanguageMenu();

  try {
    CreateTrayIcon();
    TrayIcon->SetVisible(true);
  } catch (const std::exception& e) {
    EngineInitialised = false;
    core::ShowException(e);
    SetStatusNotice(e.what());
    return;
  }
  TranslateComponentTree(this);
  // The engine is started, and the disks read, on a thread of their own:
  // the window shows at once and fills in once the engine has answered.
  EngineStarting = true;
  EngineAskedAt = Now();
  SetStatusNotice(core::Translate("Please wait"));
  core::SetEngineHandler(this);
  AskEngineStart();
  tmMain->SetEnabled(true);
}

// What the engine told at the window's start.
struct TEngineStartAnswer {
  bool Connected = false;
  // Of the start, or of the settings' read, when it failed.
  uint32_t ErrorCode = 0;
  bool SettingsKnown = false;
  bool AllowStandardUsers = false;
  TDiskListAnswer List;
  // Of the letters asked about, those of the engine's memory volumes.
  std::set<char> MemoryLetters;
};

namespace {

// The letters of the drive roots TMP and TEMP name, the engine's to tell
// whether they are RAM disks.
std::set<char> TempLetters() {
  std::set<char> letters;
  for (const char* name : {"TMP", "TEMP"}) {
    const char* value = std::getenv(name);
    if (!value) continue;
    TempIsRamDiskRoot(value, [&letters](char letter) {
      letters.insert(letter);
      return false;
    });
  }
  return letters;
}

}  // namespace

void TfmMainView::AskEngineStart() {
  EngineStart->Ask([this, temps = TempLetters()]() -> std::function<void()> {
    auto start = std::make_shared<TEngineStartAnswer>();
    start->Connected = ZeploInitialize(core::EngineNotify) != 0;
    if (!start->Connected) {
      start->ErrorCode = ZeploGetErrorCode();
    } else {
      EngineSettings settings{};
      if (ZeploGetSettings(&settings)) {
        start->SettingsKnown = true;
        start->AllowStandardUsers = settings.AllowStandardUsers != 0;
      } else {
        start->ErrorCode = ZeploGetErrorCode();
      }
      start->List = ReadDiskList();
      const core::TUserVolumeList probe;
      for (char letter : temps)
        if (probe.IsMemoryVolumeLetter(letter)) start->MemoryLetters.insert(letter);
    }
    return [this, start] { EngineStarted(*start); };
  });
}

void TfmMainView::EngineStarted(TEngineStartAnswer& Start) {
  // A service that is there but does not answer, or that refuses this
  // user's connections for now (its own or other users' fill what it
  // takes), is asked again at the timer's next tick: the window takes no
  // refusal for the engine's absence. A refusal is told in the engine's
  // words, which say whose connections fill it: once in a box, whole, and
  // in the status strip for as long as it refuses.
  if ((!Start.Connected || !Start.SettingsKnown) &&
      core::EngineRefusedConnection(Start.ErrorCode)) {
    const bool told = EngineRefusal != 0;
    EngineRefusal = Start.ErrorCode;
    const core::EVolumeError refused("Cannot connect to the RAM Disk service.", Start.ErrorCode);
    // The strip has room for one line: the engine's words alone, which
    // say what the box said first.
    SetStatusNotice(core::Translate(platform::EngineErrorText(Start.ErrorCode)));
    // The box's loop may hear the engine take the window meanwhile: nothing
    // here follows it.
    if (!told) core::ShowException(refused);
    return;
  }
  if (!Start.Connected) {
    // One that is not there is not asked again.
    if (core::EngineMayStillCarryOut(Start.ErrorCode)) return;
    EngineStarting = false;
    EngineInitialised = false;
    tmMain->SetEnabled(false);
    const base::Exception e(core::Translate("Cannot connect to the RAM Disk service."));
    core::ShowException(e);
    SetStatusNotice(e.what());
    return;
  }
  // Nor is a setting it left unanswered taken for one it refused.
  if (!Start.SettingsKnown && core::EngineMayStillCarryOut(Start.ErrorCode)) return;
  EngineStarting = false;
  EngineRefusal = 0;
  if (Start.SettingsKnown) StandardUsersAllowed = Start.AllowStandardUsers;
  StatusNotice.clear();
  UpdateIoStatistics();
  if (Start.List.Answered) {
    PendingDiskList = std::make_shared<TDiskListAnswer>(std::move(Start.List));
  } else {
    DiskListWanted = true;
  }
  FollowDiskList();
  CheckTempVariables(Start.MemoryLetters);
  if (Visible()) TellRegularUser();
}

void TfmMainView::TellRegularUser() {
  if (!core::RunningAsAdmin && EngineInitialised && !StandardUsersAllowed) {
    core::ShowInformation(core::Translate(
        "You are running this application as a regular user and cannot change settings. To "
        "manage the application, please launch it as administrator."));
  }
}

void TfmMainView::FormShow(TObject* /*Sender*/) {
  // Until the engine has told the setting, its answer tells the user.
  if (!EngineStarting) TellRegularUser();
  if (!LayoutApplied) ApplyWindowLayout();
  UpdateIoStatistics();
}

void TfmMainView::FormClose(TObject* /*Sender*/, TCloseAction& CloseAction) {
  SaveWindowLayout();
  if (ReallyClosing || !platform::AutoStart().GetEnabled()) return;
  // Hidden, the window comes back only through the tray icon: where nothing
  // shows the icon, it is minimised instead.
  hiddenToTray_ = CanHideToTray();
  CloseAction = hiddenToTray_ ? caHide : caMinimize;
}

void TfmMainView::FormDestroy(TObject* /*Sender*/) {
  // The handler goes first and waits for a running callback, so nothing is
  // queued for this window after its queued calls are dropped.
  core::ResetEngineHandler();
  Application->RemoveAsyncCalls(this);
  if (Screen) Screen->RemoveHandlerFormAdded(this);
  // A question the engine has not answered yet is left to the reader's
  // thread: the window does not wait for it.
  FactsReader.reset();
  EngineStart.reset();
  SettingsQuestion.reset();
  ListReader.reset();
  PendingDiskList.reset();
  if (Volumes) Volumes->OnNotify = nullptr;
  Volumes.reset();
  LearnedFacts.clear();
}

void TfmMainView::SecondInstanceHandler(platform::TAppInstance* /*Sender*/,
                                        const std::vector<std::string>& Params) {
  ShowApp();
  // One line a later start can be traced by: where it was handled and what
  // it carried, each item after a tab.
  std::string line = TThread::IsMainThread() ? "second instance on the main thread:"
                                             : "second instance off the main thread:";
  for (const std::string& item : Params) line += "\t" + item;
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void TfmMainView::ShowApp() {
  // Showing raises a window that was hidden; one that was minimised is
  // restored by being brought to the front.
  Show();
  BringToFront();
  RefreshView();
}

void TfmMainView::EndSession() {
  ReallyClosing = true;
  // Stored at once: a desktop ends a program that is slow to go, and
  // nothing after this may hold the layout back.
  SaveWindowLayout();
  // An engine call under way is not waited for: its answer has nobody left
  // to tell, and the engine gives up a call whose caller went.
  if (IsWaitDialogOpen()) EndNow();
}

void TfmMainView::ExitApplication() {
  ReallyClosing = true;
  Close();
}

void TfmMainView::StartHidden() {
  hiddenToTray_ = true;
  // Once the message loop runs: by then creation's boxes are answered, and
  // the icon may have heard whether a tray takes it.
  Application->QueueAsyncCall([this](PtrInt) { KeepReachable(); }, 0, this);
}

// ---- settings and layout ---------------------------------------------------

void TfmMainView::LoadSettings() {
  Settings.Load(stMainView->Header().Columns().Count(), core::Language().LanguageName());
  core::Language().SetLanguage(Settings.Language);
  SettingsLoaded = true;
}

void TfmMainView::SaveSettings() {
  if (!SettingsLoaded) return;
  Settings.Language = core::Language().LanguageName();
  Settings.Save();
}

void TfmMainView::ApplyWindowLayout() {
  LayoutApplied = true;
  const int32_t ppi = PixelsPerInch();
  const TRect work = Screen->WorkAreaRect();
  const bool firstStart = Settings.ViewWidth < 480 || Settings.ViewHeight < 240;
  if (!firstStart) {
    SetWidth(std::min(work.Width(), Settings.ViewWidth * ppi / 96));
    SetHeight(std::min(work.Height(), Settings.ViewHeight * ppi / 96));
  }
  vorel::TVorelTreeColumns& columns = stMainView->Header().Columns();
  bool all = false;
  if (static_cast<int32_t>(Settings.ColumnWidths.size()) == columns.Count()) {
    all = true;
    for (int32_t i = 0; i < columns.Count(); ++i) {
      const int32_t width = Settings.ColumnWidths[static_cast<size_t>(i)];
      if (width >= 24) {
        columns.Items(i)->SetWidth(width * ppi / 96);
      } else {
        all = false;
      }
    }
  }
  // Stored widths are the user's, but never cut a caption: text measured
  // at another scale or in another language may need more.
  if (all) GrowColumnsToTheirTexts();
  if (!all) AutoSizeColumns();
  // A first start opens wide enough for the tool bar's and the list's
  // captions in the language chosen (several run longer than English), within
  // the work area. Stored sizes are the user's and stay as they are.
  if (firstStart) SetWidth(std::min(std::max(680 * ppi / 96, CaptionsWidth()), work.Width()));
  MoveToDefaultPosition();
}

void TfmMainView::AutoSizeColumns() {
  vorel::TVorelTreeColumns& columns = stMainView->Header().Columns();
  if (!stMainView->MeasuringCanvas()) return;
  for (int32_t i = 0; i + 1 < columns.Count(); ++i)
    columns.Items(i)->SetWidth(ColumnCaptionWidth(*stMainView, columns.Items(i)->Text()));
  GrowColumnsToTheirTexts();
}

void TfmMainView::GrowColumnsToTheirTexts() {
  if (!stMainView->MeasuringCanvas()) return;
  // The usage column shows a word in place of the bar of a disk whose mount
  // is pending or whose space the engine did not tell: it holds those whole
  // too, as the header does its captions.
  vorel::TVorelTreeColumn* usage = stMainView->Header().Columns().Items(mcUsage);
  for (const char* word : {"Mount pending", "No answer"})
    usage->SetWidth(
        std::max(usage->Width(), ColumnCaptionNeed(*stMainView, core::Translate(word))));
  GrowColumnsToCaptions(*stMainView);
}

int32_t TfmMainView::CaptionsWidth() {
  // The tool bar wraps its buttons where the window is narrower, but is
  // meant to show them in one row.
  const int32_t bar = tbMain->RowWidth();
  // The list's vertical scroll bar counts whether it shows now or not: it
  // comes with more disks than the list shows at once and takes its room
  // from the last column, whose caption must stay whole.
  int32_t list =
      HeaderWidthForCaptions(*stMainView) + stMainView->Width() - stMainView->ClientWidth();
  if (!stMainView->ScrollBarVisible(SB_VERT)) list += GetSystemMetrics(SM_CXVSCROLL);
  return std::max(bar, list) + Width() - ClientWidth();
}

void TfmMainView::GrowToCaptions() {
  // The captions may need more room than the window has: it grows as far as
  // the work area lets it, and never shrinks here.
  if (LayoutApplied && Width() < CaptionsWidth())
    SetWidth(std::min(CaptionsWidth(), Screen->WorkAreaRect().Width()));
}

void TfmMainView::SaveWindowLayout() {
  if (!LayoutApplied) return;
  const int32_t ppi = PixelsPerInch();
  // The size of the window when it is not maximised: the next start opens
  // at the user's own size, not at the screen's.
  const int32_t width = RestoredWidth() >= 1 ? RestoredWidth() : Width();
  const int32_t height = RestoredHeight() >= 1 ? RestoredHeight() : Height();
  Settings.ViewWidth = width * 96 / ppi;
  Settings.ViewHeight = height * 96 / ppi;
  vorel::TVorelTreeColumns& columns = stMainView->Header().Columns();
  Settings.ColumnWidths.assign(static_cast<size_t>(columns.Count()), 0);
  for (int32_t i = 0; i < columns.Count(); ++i)
    Settings.ColumnWidths[static_cast<size_t>(i)] = columns.Items(i)->Width() * 96 / ppi;
  SaveSettings();
}

// ---- translation -----------------------------------------------------------

void TfmMainView::TranslateComponent(TComponent* Component) {
  auto translate = [this, Component](int slot, const std::string& current,
                                     const std::function<void(const std::string&)>& write) {
    // Texts are translated from their English source, kept the first time,
    // so that a second language switch still finds them in the table.
    TTranslatedText& kept = translated_[{Component, slot}];
    if (current != kept.Translated || kept.Source.empty())
      kept.Source = StripHotKeys(Trim(current));
    if (kept.Source.empty()) return;
    kept.Translated = core::Translate(kept.Source);
    write(kept.Translated);
  };
  if (auto* action = dynamic_cast<TCustomAction*>(Component)) {
    translate(0, action->Caption(), [action](const std::string& t) { action->SetCaption(t); });
    translate(1, action->Hint(), [action](const std::string& t) { action->SetHint(t); });
  } else if (auto* item = dynamic_cast<TMenuItem*>(Component)) {
    if (!item->Action() && !item->IsLine() && item->Parent() != mmiLanguage)
      translate(0, item->Caption(), [item](const std::string& t) { item->SetCaption(t); });
  } else if (auto* button = dynamic_cast<TToolButton*>(Component)) {
    (void)button;  // linked to its action
  } else if (auto* control = dynamic_cast<TControl*>(Component)) {
    if (dynamic_cast<TCustomForm*>(control) != this)
      translate(0, control->Caption(), [control](const std::string& t) { control->SetCaption(t); });
    translate(1, control->Hint(), [control](const std::string& t) { control->SetHint(t); });
    if (auto* edit = dynamic_cast<TCustomEdit*>(control))
      translate(2, edit->TextHint(), [edit](const std::string& t) { edit->SetTextHint(t); });
  }
  if (auto* tree = dynamic_cast<vorel::TVorelStringTree*>(Component)) {
    vorel::TVorelTreeColumns& columns = tree->Header().Columns();
    columns.BeginUpdate();
    for (int32_t i = 0; i < columns.Count(); ++i) {
      vorel::TVorelTreeColumn* column = columns.Items(i);
      translate(10 + i, column->Text(), [column](const std::string& t) { column->SetText(t); });
    }
    columns.EndUpdate();
  }
  if (auto* combo = dynamic_cast<TCustomComboBox*>(Component)) {
    const int32_t index = combo->ItemIndex();
    TStrings& items = combo->Items();
    for (int32_t i = 0; i < items.Count(); ++i)
      translate(100 + i, items[i], [&items, i](const std::string& t) { items.SetStrings(i, t); });
    combo->SetItemIndex(index);
  }
}

void TfmMainView::TranslateComponentTree(TComponent* Component) {
  TranslateComponent(Component);
  for (int32_t i = 0; i < Component->ComponentCount(); ++i)
    TranslateComponentTree(Component->Components(i));
}

void TfmMainView::BuildLanguageMenu() {
  std::vector<std::string> names;
  core::Language().GetLanguageNames(names);
  TMenuItem* current = nullptr;
  for (const std::string& name : names) {
    TMenuItem* item = Create<TMenuItem>(mmMainMenu);
    item->SetCaption(name);
    item->SetRadioItem(true);
    item->SetAutoCheck(true);
    item->SetGroupIndex(1);
    item->OnClick = [this](TObject* sender) { LanguageClick(sender); };
    mmiLanguage->Add(item);
    if (name == core::Language().LanguageName()) current = item;
  }
  if (current) current->Click();
}

void TfmMainView::LanguageClick(TObject* Sender) {
  auto* item = dynamic_cast<TMenuItem*>(Sender);
  if (!item) return;
  core::Language().SetLanguage(StripHotKeys(item->Caption()));
  TranslateComponentTree(this);
  AutoSizeColumns();
  GrowToCaptions();
  RefreshView();
  SaveSettings();
}

void TfmMainView::SetStatusNotice(const std::string& Text) {
  StatusNotice = Text;
  BuildStatusHtml();
}

// ---- status strip ----------------------------------------------------------

void TfmMainView::tmMainTimer(TObject* /*Sender*/) {
  if (EngineStarting) {
    if (!EngineStart->Busy()) AskEngineStart();
    // A refusal is an answer: its words stay.
    if (EngineRefusal == 0 && (Now() - EngineAskedAt) * 86400000.0 >= kUnansweredMs)
      SetStatusNotice(core::Translate("No answer"));
    return;
  }
  FollowUnansweredCalls();
  if (!IsWaitDialogOpen()) FollowDiskList();
  if (IsWaitDialogOpen() || !Visible()) {
    PreviousCounters = {};
    return;
  }
  RepaintList();
  UpdateIoStatistics();
}

void TfmMainView::NoteUnansweredCalls() {
  const uint32_t uncertain = core::UncertainEngineCalls();
  if (uncertain == uncertainCallsSeen_) return;
  uncertainCallsSeen_ = uncertain;
  DiskListWanted = true;
  FollowingUnanswered = true;
  FollowAnsweredAt = 0;
}

void TfmMainView::FollowUnansweredCalls() {
  NoteUnansweredCalls();
  // A mount or resize the engine left unanswered may land late: the list
  // looks for what it did at each tick until it is found or given up.
  if (core::UnansweredMountsPending() || core::UnansweredResizesPending()) DiskListWanted = true;
  if (!FollowingUnanswered) return;
  if (FollowAnsweredAt != 0 && (Now() - FollowAnsweredAt) * 86400000.0 >= kFollowUpMs) {
    FollowingUnanswered = false;
    return;
  }
  DiskListWanted = true;
  AskSettings();
}

void TfmMainView::AskSettings() {
  if (!SettingsQuestion || SettingsQuestion->Busy()) return;
  SettingsQuestion->Ask([this]() -> std::function<void()> {
    EngineSettings settings{};
    if (!ZeploGetSettings(&settings)) return {};
    return [this, allowed = settings.AllowStandardUsers != 0] {
      StandardUsersAllowed = allowed;
      EngineAnsweredFollowUp();
    };
  });
}

void TfmMainView::EngineAnsweredFollowUp() {
  if (FollowingUnanswered && FollowAnsweredAt == 0) FollowAnsweredAt = Now();
}

void TfmMainView::UpdateIoStatistics() {
  TIoCounters current{};
  if (EngineInitialised && !EngineStarting && ReadIoCounters(current)) {
    IoHtml = IoFiguresHtml(Settings.StatSpeed ? SpeedIconSvg : TotalsIconSvg, current,
                           PreviousCounters, Settings.StatSpeed);
    PreviousCounters = current;
    StatusNotice.clear();
  }
  BuildStatusHtml();
}

std::string TfmMainView::BuildMemoryBarHtml() {
  uint64_t available = 0, total = 0;
  if (!platform::OSUtilInstance()->GetMemoryStatus(available, total)) available = total = 0;
  return MemoryBarHtml(available, total, ReadAllocatedMemory());
}

void TfmMainView::BuildStatusHtml() {
  // While the window is being shown counts as visible: its first page
  // comes with it rather than a second later.
  if (!TThread::IsMainThread() || !(Visible() || FormState().Contains(fsShowing))) return;
  if (StatusMouseDownTick != 0 && TickMs() - StatusMouseDownTick < 2000) return;
  const std::string page = StatusPageHtml(BuildMemoryBarHtml(), StatusNotice, IoHtml);
  const std::string key = page + FormFontCss(*hvStatus);
  if (key == LastStatusKey) return;
  LastStatusKey = key;
  ShowHtmlPage(*hvStatus, page, StatusStyleSheet);
}

void TfmMainView::hvStatusAnchorClick(const std::string& Url) {
  if (Url != StatusStatsUrl) return;
  Settings.StatSpeed = !Settings.StatSpeed;
  IoHtml = Settings.StatSpeed ? SpeedIconSvg : TotalsIconSvg;
  SaveSettings();
  Application->QueueAsyncCall([this](PtrInt) { BuildStatusHtml(); }, 0, this);
}

void TfmMainView::CheckTempVariables(const std::set<char>& MemoryLetters) {
  auto isMemory = [&MemoryLetters](char letter) { return MemoryLetters.count(letter) != 0; };
  bool warn = false;
  for (const char* name : {"TMP", "TEMP"}) {
    const char* value = std::getenv(name);
    if (value && TempIsRamDiskRoot(value, isMemory)) warn = true;
  }
  if (warn) {
    core::ShowWarning(core::Translate(
        "The application has detected that you have the TMP/TEMP environment variables set to "
        "use the root of a RAM disk. Some programs may not work correctly in this case. It is "
        "recommended to create a folder on the RAM disk and then update the variables to point "
        "to that folder, e.g. R:\\TEMP."));
  }
}

// ---- disk list -------------------------------------------------------------

void TfmMainView::VolumesNotify(core::TCommonUserVolume* Item, core::TListNotification Action) {
  if (Action == core::lnAdded) {
    vorel::PVorelNode node = stMainView->AddChild(nullptr);
    *stMainView->GetNodeData<core::TCommonUserVolume*>(node) = Item;
  } else if (Action == core::lnDeleted) {
    if (vorel::PVorelNode node = FindNode(Item)) stMainView->DeleteNode(node);
  }
}

core::TUserVolume* TfmMainView::GetNodeDisk(vorel::PVorelNode Node) {
  if (!Node) return nullptr;
  auto** data = stMainView->GetNodeData<core::TCommonUserVolume*>(Node);
  return data ? dynamic_cast<core::TUserVolume*>(*data) : nullptr;
}

vorel::PVorelNode TfmMainView::FindNode(const core::TCommonUserVolume* Disk) {
  for (vorel::PVorelNode node = stMainView->GetFirst(); node; node = stMainView->GetNext(node)) {
    if (*stMainView->GetNodeData<core::TCommonUserVolume*>(node) == Disk) return node;
  }
  return nullptr;
}

std::string TfmMainView::CellText(core::TUserVolume* Disk, vorel::TColumnIndex Column) {
  const TLearnedFacts* learned = FactsOf(Disk);
  switch (Column) {
    case mcLetter:
      return Disk->GetDriveName();
    case mcSize: {
      // An image's own size once the reader has told it.
      int64_t size = Disk->Size;
      if (!Disk->ImageFile.empty() && learned && learned->Facts.ImageContentSize != 0)
        size = learned->Facts.ImageContentSize;
      std::string text = core::FormatSize(static_cast<uint64_t>(std::max<int64_t>(size, 0)));
      TVolumeSpace space;
      if (GetVolumeSpace(Disk, space) && static_cast<uint64_t>(size) < space.TotalBytes)
        text += " \u25B2";
      return text;
    }
    case mcUsage:
      // In place of the usage bar, which a disk whose mount failed has not,
      // nor one whose space the engine did not tell.
      if (Disk->GetMounted() && Disk->AwaitsMount) return core::Translate("Mount pending");
      return DiskUnanswered(Disk) ? core::Translate("No answer") : "";
    case mcFileSystem: {
      // An image carries its own file system, as its mounted volume reports it.
      core::TFileSystem fileSystem = Disk->FileSystem;
      core::TFileSystem reported;
      if (!Disk->ImageFile.empty() && learned &&
          core::FileSystemFromName(learned->Facts.FileSystemName, reported))
        fileSystem = reported;
      return std::string(core::FileSystemNames[fileSystem]);
    }
    case mcFlags:
      return OptionLetters(*Disk);
    case mcImage:
      return ImageColumnText(Disk->ImageFile, Disk->LastSaved, Now());
    default:
      return "";
  }
}

const TfmMainView::TLearnedFacts* TfmMainView::FactsOf(core::TUserVolume* Disk) const {
  auto it = LearnedFacts.find(DiskFactsKey(Disk->GetRootPath(), Disk->ImageFile));
  return it == LearnedFacts.end() ? nullptr : &it->second;
}

bool TfmMainView::GetVolumeSpace(core::TUserVolume* Disk, TVolumeSpace& Space) {
  if (!ShowsMounted(*Disk)) return false;
  const TLearnedFacts* learned = FactsOf(Disk);
  if (!learned || !learned->Facts.SpaceKnown) return false;
  Space = learned->Facts.Space;
  return true;
}

bool TfmMainView::DiskUnanswered(core::TUserVolume* Disk) {
  if (!ShowsMounted(*Disk)) return false;
  const TLearnedFacts* learned = FactsOf(Disk);
  if (!learned) return false;
  // A question out for long says so; one just asked leaves the row as the
  // last answer had it (no flicker between the two).
  if (learned->AskedAt != 0 && (Now() - learned->AskedAt) * 86400000.0 >= kUnansweredMs)
    return true;
  return learned->Facts.SpaceFailed;
}

void TfmMainView::PaintUsageBar(marro::TMarroDrawingCanvas* Canvas, core::TUserVolume* Disk,
                                const TRect& CellRect) {
  TVolumeSpace space;
  if (!Canvas || !Canvas->Target || DiskUnanswered(Disk) || !GetVolumeSpace(Disk, space) ||
      space.TotalBytes == 0)
    return;
  const float left = CellRect.Left + 1, top = CellRect.Top + 5;
  const float width = CellRect.Width() - 2.0f, height = CellRect.Height() - 10.0f;
  if (width <= 2 || height <= 2) return;
  const int32_t percent = UsagePercent(space.FreeBytes, space.TotalBytes);
  const bool dark = DarkMode && DarkMode->Applied();
  const TColor back = dark ? TDarkMode::WindowColor() : ColorToRGB(clWindow);
  const TColor text = dark ? TDarkMode::WindowTextColor() : ColorToRGB(clWindowText);
  auto web = [](TColor c) { return marro::TMarroWebColor::Create(Red(c), Green(c), Blue(c), 255); };
  marro::TMarroLinearGradientLayer gradient;
  const uint8_t stops[2][3][3] = {{{113, 206, 36}, {255, 204, 0}, {255, 72, 0}},
                                  {{90, 165, 29}, {204, 163, 0}, {204, 58, 0}}};
  for (int i = 0; i < 3; ++i) {
    const uint8_t* rgb = stops[dark ? 1 : 0][i];
    marro::TMarroColorPoint point;
    marro::InitColorPoint(point, i * 0.5f,
                          marro::TMarroWebColor::Create(rgb[0], rgb[1], rgb[2], 255));
    gradient.ColorPoints.push_back(point);
  }
  gradient.StartPoint = {left + 1, top};
  gradient.EndPoint = {left + width - 1, top};
  marro::TMarroCanvas* target = Canvas->Target;
  target->FillRect(left, top, width, height, web(back));
  Canvas->SaveState();
  marro::TMarroPosition clip;
  clip.Init(left + 1, top + 1, (width - 2) * percent / 100.0f, height - 2);
  target->PushClipRect(clip, marro::TMarroBorderRadii());
  target->FillLinearGradient(left + 1, top + 1, width - 2, height - 2, marro::TMarroBorderRadii(),
                             &gradient);
  Canvas->RestoreState();
  Canvas->Font.Color = web(text);
  marro::TMarroTextFormat format;
  format.WordWrap = false;
  format.HAlign = marro::mthCenter;
  format.VAlign = marro::kMarroTextVAlignCenter;
  marro::TMarroTextLayout layout;
  Canvas->DrawText(layout, left, top, width, height, std::to_string(percent) + "%", format);
}

void TfmMainView::AskDiskFacts(bool Force) {
  if (!FactsReader || !Volumes) return;
  std::vector<TDiskQuestion> questions;
  std::vector<std::string> asked;
  for (int32_t i = 0; i < Volumes->Count(); ++i) {
    core::TUserVolume* disk = Volumes->GetItem(i);
    TDiskQuestion question;
    question.RootPath = disk->GetRootPath();
    question.ImageFile = disk->ImageFile;
    question.Key = DiskFactsKey(question.RootPath, question.ImageFile);
    question.AskSpace = ShowsMounted(*disk);
    asked.push_back(question.Key + (question.AskSpace ? "\n+" : "\n-"));
    questions.push_back(std::move(question));
  }
  const platform::TDateTime now = Now();
  if (!Force && asked == AskedQuestions && FactsAskedAt != 0 &&
      (now - FactsAskedAt) * 86400000.0 < kFactsKeptMs)
    return;
  ++FactsRound;
  // Answers of disks no longer listed go; the others stay shown until new
  // ones come.
  std::map<std::string, TLearnedFacts> kept;
  for (TDiskQuestion& question : questions) {
    question.Round = FactsRound;
    TLearnedFacts& learned = kept[question.Key];
    if (auto it = LearnedFacts.find(question.Key); it != LearnedFacts.end()) learned = it->second;
    if (learned.AskedAt == 0) {
      learned.AskedAt = now;
      learned.AskedRound = FactsRound;
    }
  }
  LearnedFacts = std::move(kept);
  FactsAskedAt = now;
  AskedQuestions = std::move(asked);
  FactsReader->Ask(std::move(questions));
}

bool TfmMainView::LearningDiskFacts() const {
  for (const auto& [key, learned] : LearnedFacts)
    if (learned.AskedAt != 0) return true;
  return false;
}

void TfmMainView::DiskFactsAnswered(const TDiskQuestion& Question, const TDiskFacts& Facts) {
  auto it = LearnedFacts.find(Question.Key);
  // A disk that went while its question was out, or an answer older than
  // the one shown.
  if (it == LearnedFacts.end() || Question.Round < it->second.AnsweredRound) return;
  TLearnedFacts& learned = it->second;
  // What an answer could not tell stays as learned before: while the
  // engine is silent the row keeps its size mark and its image's file
  // system, and says that the engine does not answer.
  const TDiskFacts before = learned.Facts;
  learned.Facts = Facts;
  if (Facts.SpaceFailed && before.SpaceKnown) {
    learned.Facts.Space = before.Space;
    learned.Facts.SpaceKnown = true;
  }
  if (Facts.FileSystemName.empty()) learned.Facts.FileSystemName = before.FileSystemName;
  if (Facts.ImageContentSize == 0) learned.Facts.ImageContentSize = before.ImageContentSize;
  learned.AnsweredRound = Question.Round;
  // An answer to a question asked before the one that waits answers nothing.
  if (Question.Round >= learned.AskedRound) learned.AskedAt = 0;
  stMainView->Invalidate();
}

void TfmMainView::RepaintList() {
  AskDiskFacts(false);
  stMainView->Invalidate();
}

void TfmMainView::RefreshView() {
  RepaintList();
}

void TfmMainView::AskDiskList() {
  DiskListWanted = true;
  FollowDiskList();
}

bool TfmMainView::LearningDiskList() const {
  return DiskListWanted || PendingDiskList || (ListReader && ListReader->Busy());
}

void TfmMainView::FollowDiskList() {
  if (!ListReader || !Volumes) return;
  NoteUnansweredCalls();
  // Only while no action or dialog holds a disk.
  if (PendingDiskList && ActionsRunning == 0 && Application->ModalLevel() == 0) {
    const std::shared_ptr<TDiskListAnswer> answer = std::move(PendingDiskList);
    ShowDiskList(*answer);
  }
  if (DiskListWanted && !ListReader->Busy()) {
    DiskListWanted = false;
    ListReader->Ask();
  }
}

void TfmMainView::DiskListAnswered(const std::shared_ptr<TDiskListAnswer>& Answer) {
  if (!Answer->Answered) {
    // Asked again at the next tick of the timer, until the engine answers.
    DiskListWanted = true;
    return;
  }
  EngineAnsweredFollowUp();
  PendingDiskList = Answer;
  FollowDiskList();
}

bool TfmMainView::HasSelection() {
  return stMainView->SelectedCount() > 0;
}

int32_t TfmMainView::CountSelectedMounted() {
  int32_t count = 0;
  for (core::TUserVolume* disk : SelectedDisks())
    if (ShowsMounted(*disk)) ++count;
  return count;
}

std::vector<core::TUserVolume*> TfmMainView::SelectedDisks() {
  std::vector<core::TUserVolume*> disks;
  for (vorel::PVorelNode node = stMainView->GetFirstSelected(); node;
       node = stMainView->GetNextSelected(node)) {
    if (core::TUserVolume* disk = GetNodeDisk(node)) disks.push_back(disk);
  }
  return disks;
}

TActionState TfmMainView::CurrentActionState() {
  TActionState state;
  // Nothing that needs the engine before it has answered.
  state.EngineInitialised = EngineInitialised && !EngineStarting;
  state.RunningAsAdmin = core::RunningAsAdmin;
  state.StandardUsersAllowed = StandardUsersAllowed;
  state.SelectedCount = static_cast<int32_t>(stMainView->SelectedCount());
  state.SelectedMounted = CountSelectedMounted();
  for (core::TUserVolume* disk : SelectedDisks())
    if (disk->GetMounted() && disk->AwaitsMount) ++state.SelectedAwaitingMount;
  state.VolumeCount = Volumes ? Volumes->Count() : 0;
  return state;
}

// ---- disk jobs -------------------------------------------------------------

void TfmMainView::RunJob(const std::string& text, const std::function<void()>& job) {
  TWaitDialog dialog(core::Translate(text), job);
  dialog.Execute();
}

void TfmMainView::RunEngineJob(const std::function<void()>& job) {
  RunJob("Please wait", job);
}

std::string TfmMainView::LetterFolder(const std::string& RootPath) {
  std::string folder;
  RunEngineJob([&folder, RootPath] { folder = LetterFolderOf(RootPath); });
  return folder;
}

bool TfmMainView::MountDisk(core::TUserVolume* Disk) {
  // A disk the engine holds is mounted, unless its file system is still
  // waiting for its mount.
  if (Disk->GetMounted()) return !Disk->AwaitsMount;
  std::error_code ec;
  if (!Disk->ImageFile.empty() && !std::filesystem::exists(Disk->ImageFile, ec)) {
    std::string fmt = core::Translate("Specified image file does not exist");
    std::string doubled;
    for (char c : fmt) doubled += c == '%' ? std::string("%%") : std::string(1, c);
    throw core::EFormattedError::CreateFmt(doubled + ": %s", {Disk->ImageFile});
  }
  if (std::filesystem::is_directory(Disk->GetMountPath(), ec))
    throw core::EFormattedError::CreateFmt(
        core::Translate("Drive letter or mount point (%s) is already in use."),
        {Disk->GetRootPath()});
  RunJob("Mounting...", [this, Disk] {
    // A mount the engine carried out late may have given the disk its
    // volume meanwhile: it is not made twice.
    Disk->Refresh();
    if (!Disk->Mounted) Disk->Mount();
    Volumes->Update(Disk, Disk->Letter);
  });
  RefreshView();
  return !Disk->AwaitsMount;
}

bool TfmMainView::UnmountVolume(core::TDismountable* Volume) {
  if (!Volume->GetMounted()) return true;
  auto* handled = dynamic_cast<core::IVolumeHandle*>(Volume);
  const uint64_t handle = handled ? handled->GetVolumeHandle() : 0;
  auto* disk = dynamic_cast<core::TCommonUserVolume*>(Volume);
  const bool save = disk && disk->SaveToImage && !disk->ImageFile.empty();
  auto wait = [this, handle] { WaitForVolumeHandle(HandleList, handle, SleepMs); };
  // Read after the dialog has joined its worker.
  bool saveFailed = false;
  try {
    RunJob("Unmounting...", [Volume, disk, save, wait, &saveFailed] {
      if (save) {
        saveFailed = true;
        disk->SaveImage();
        saveFailed = false;
      }
      Volume->Unmount(false);
      wait();
    });
    return true;
  } catch (const core::EVolumeError& e) {
    // A failed save is reported as itself and the disk stays mounted: the
    // forced unmount offered below would throw the unsaved content away.
    // An unmount the engine left unanswered may still be carried out:
    // forcing it would be a second guess, and its own words say more.
    if (saveFailed || core::EngineMayStillCarryOut(e.ErrorCode)) throw;
    // A refusal of the caller is what a forced unmount would get too: its
    // reason is told, and no force offered.
    if (core::EngineRefusedCaller(e.ErrorCode)) {
      core::ShowErrorFmt(core::Translate("Unable to unmount volume %s"), {Volume->GetRootPath()},
                         e.Cause);
      return false;
    }
  }
  if (!core::AskWarningFmt(
          core::Translate("Unable to unmount volume %s. It may contain open files or be locked. "
                          "Force unmount?"),
          {Volume->GetRootPath()}, core::Translate("Force Unmount"), core::Translate("Cancel")))
    return false;
  try {
    RunJob("Unmounting...", [Volume, wait] {
      Volume->Unmount(true);
      wait();
    });
  } catch (const core::EVolumeError& e) {
    if (core::EngineMayStillCarryOut(e.ErrorCode)) throw;
    core::ShowErrorFmt(core::Translate("Unable to unmount volume %s"), {Volume->GetRootPath()},
                       e.Cause);
    return false;
  }
  return true;
}

bool TfmMainView::UnmountOrDeleteDisk(core::TUserVolume* Disk, bool Delete) {
  bool result = !Disk->GetMounted();
  if (!Delete && result) return true;
  EnsureNotTempDisk(Disk);
  if (UnmountVolume(Disk)) {
    if (Delete) {
      const char letter = Disk->Letter;
      RunEngineJob([letter] { core::DeleteAutoVolume(letter); });
      Volumes->RemoveStored(Disk);
    } else {
      RunEngineJob([this, Disk] { Volumes->Update(Disk, Disk->Letter); });
    }
    result = true;
  }
  RefreshView();
  return result;
}

void TfmMainView::EnsureNotTempDisk(core::TUserVolume* Disk) {
  if (!Disk->GetMounted()) return;
  const std::string diskDrive = DrivePart(Disk->GetRootPath());
  std::vector<std::string> values;
  // The user's environment file is what the next session gets; without one
  // the registry's mirror of it is all there is.
  if (std::optional<TUserTempEnvironment> user = ReadUserTempEnvironment()) {
    values = {user->Temp, user->Tmp};
  } else {
    sys::TRegistry registry(sys::HKEY_CURRENT_USER);
    if (registry.OpenKeyReadOnly("Environment")) {
      for (const char* name : {"TEMP", "TMP"})
        values.push_back(registry.ReadString(name).value_or(""));
    }
  }
  for (const std::string& value : values) {
    const std::string drive = DrivePart(value);
    if (!drive.empty() && base::SameTextAscii(drive, diskDrive)) {
      throw ENotPermitted(core::Translate(
          "Please revert the TEMP and TMP environment variables to their original paths before "
          "removing the RAM disk. Neglecting this step can lead to system instability and "
          "application errors due to invalid temporary file locations."));
    }
  }
}

void TfmMainView::SaveDiskToImage(core::TUserVolume* Disk, bool SaveAs) {
  std::string target;
  if (!SaveAs && !Disk->ImageFile.empty()) {
    if (!Disk->SaveToImage &&
        !core::AskQuestion(core::Translate("Save the disk contents to the image file now?"),
                           core::Translate("Save Now"), core::Translate("Cancel")))
      return;
  } else {
    TSaveDialog dialog(nullptr);
    dialog.Filter = core::GetSaveImageFilter();
    dialog.DefaultExt = ".img";
    if (!dialog.Execute()) return;
    target = dialog.FileName;
  }
  const platform::TDateTime previous = Disk->LastSaved;
  SetSavingState(Disk, ssSaving);
  try {
    RunJob("Saving to image...", [Disk, target] {
      if (target.empty()) {
        Disk->SaveImage();
      } else {
        Disk->SaveImageAs(target);
      }
    });
  } catch (...) {
    // Nothing was saved: the row keeps the time of the last save that was.
    Disk->LastSaved = previous;
    RefreshView();
    throw;
  }
  SetSavingState(Disk, ssSaved);
}

void TfmMainView::SetSavingState(core::TUserVolume* Disk, int32_t State) {
  if (State == ssSaving) {
    Disk->LastSaved = -1;
  } else if (State == ssSaved) {
    Disk->LastSaved = Now();
  }
  RefreshView();
}

void TfmMainView::MountAllDisks() {
  // The disks whose file systems wait for their mounts are named: they are
  // not mounted, whatever the engine holds.
  std::string pending;
  for (int32_t i = 0; i < Volumes->Count(); ++i) {
    core::TUserVolume* disk = Volumes->GetItem(i);
    if (!MountDisk(disk)) pending += (pending.empty() ? "" : ", ") + disk->GetDriveName();
  }
  if (pending.empty()) {
    ShowTimedNotice(core::Translate("All RAM disks have been mounted successfully"));
  } else {
    core::ShowWarning(pending + " " + core::Translate("Mount pending"));
  }
}

void TfmMainView::UnmountAllDisks() {
  int32_t failed = 0;
  for (int32_t i = 0; i < Volumes->Count(); ++i) {
    if (!UnmountOrDeleteDisk(Volumes->GetItem(i), false)) ++failed;
  }
  if (failed == 0)
    ShowTimedNotice(core::Translate("All RAM disks have been unmounted successfully"));
}

void TfmMainView::ShowTimedNotice(const std::string& Text) {
  std::function<void(uint32_t)> sleep = SleepMs;
  TWaitDialog dialog(Text, [sleep] { sleep(1000); });
  dialog.Execute();
}

namespace {

// The fields the add/edit dialog edits, kept to compare and to restore.
struct TEditedFields {
  int64_t Size = 0;
  std::string ImageFile;
  bool SaveToImage = false;
  core::TFileSystem FileSystem = core::fsRAW;
  std::string Folders;
  bool AutoFlush = false;
  int32_t FlushInterval = 0;
  char Letter = 0;
  bool HddEmulation = false;
  bool Dynamic = false;
  bool Trim = false;
  int32_t ClusterSize = 0;
  std::string VolumeLabel;
  bool Compression = false;
  bool FlushOnSleep = false;
  int32_t NumaNode = 0;
  bool NumaSpecified = false;
  bool Mountable = false;

  static std::string FolderText(const std::vector<std::string>& folders) {
    std::string text;
    for (const std::string& folder : folders) text += folder + "\n";
    return text;
  }
  static TEditedFields Of(const core::TUserVolume& d) {
    return {d.Size,      d.ImageFile,     d.SaveToImage, d.FileSystem,   FolderText(d.Folders),
            d.AutoFlush, d.FlushInterval, d.Letter,      d.HddEmulation, d.Dynamic,
            d.Trim,      d.ClusterSize,   d.VolumeLabel, d.Compression,  d.FlushOnSleep,
            d.NumaNode,  d.NumaSpecified, d.Mountable};
  }
  void RestoreTo(core::TUserVolume& d, const std::vector<std::string>& folders) const {
    d.Size = Size;
    d.ImageFile = ImageFile;
    d.SaveToImage = SaveToImage;
    d.FileSystem = FileSystem;
    d.Folders = folders;
    d.AutoFlush = AutoFlush;
    d.FlushInterval = FlushInterval;
    d.Letter = Letter;
    d.HddEmulation = HddEmulation;
    d.Dynamic = Dynamic;
    d.Trim = Trim;
    d.ClusterSize = ClusterSize;
    d.VolumeLabel = VolumeLabel;
    d.Compression = Compression;
    d.FlushOnSleep = FlushOnSleep;
    d.NumaNode = NumaNode;
    d.NumaSpecified = NumaSpecified;
    d.Mountable = Mountable;
  }
  bool SameExceptSize(const TEditedFields& o) const {
    TEditedFields a = *this;
    a.Size = o.Size;
    return a == o;
  }
  bool operator==(const TEditedFields&) const = default;
};

// A menu caption as running text: no hot-key marks, no trailing dots or "…".
std::string PlainMenuCaption(const std::string& caption) {
  std::string text;
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&') {
      if (i + 1 < caption.size() && caption[i + 1] == '&') text += caption[++i];
      continue;
    }
    text += caption[i];
  }
  static const std::string kEllipsis = "\u2026";
  for (;;) {
    if (!text.empty() && text.back() == '.') {
      text.pop_back();
    } else if (text.ends_with(kEllipsis)) {
      text.resize(text.size() - kEllipsis.size());
    } else {
      return text;
    }
  }
}

// The folder of `path`: up to its last separator, which only a root keeps.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void TfmMainView::ShowDiskList(TDiskListAnswer& Answer) {
  // A disk whose letter the engine still lists keeps its object and its row
  // (its selection and what only the window knows of it, as when it was
  // saved) and takes what the engine told; the others go, and new ones come.
  std::map<char, std::unique_ptr<core::TUserVolume>> told;
  std::vector<char> order;
  for (std::unique_ptr<core::TUserVolume>& disk : Answer.Disks) {
    order.push_back(disk->Letter);
    told[disk->Letter] = std::move(disk);
  }
  for (int32_t i = Volumes->Count() - 1; i >= 0; --i) {
    core::TUserVolume* disk = Volumes->GetItem(i);
    auto it = told.find(disk->Letter);
    if (it == told.end()) {
      Volumes->RemoveStored(disk);
      continue;
    }
    core::TUserVolume& fresh = *it->second;
    TEditedFields::Of(fresh).RestoreTo(*disk, fresh.Folders);
    disk->Mounted = fresh.Mounted;
    disk->AwaitsMount = fresh.AwaitsMount;
    disk->MemoryVolume = std::move(fresh.MemoryVolume);
    told.erase(it);
  }
  for (char letter : order)
    if (auto it = told.find(letter); it != told.end()) Volumes->AddStored(std::move(it->second));
  RefreshView();
}

std::set<char> TfmMainView::HeldLetters(const core::TUserVolume* Except) {
  std::set<char> held;
  for (int32_t i = 0; Volumes && i < Volumes->Count(); ++i)
    if (Volumes->GetItem(i) != Except) held.insert(Volumes->GetItem(i)->Letter);
  return held;
}

bool TfmMainView::EditDiskDialog(core::TUserVolume& Disk, bool NewDisk) {
  // A letter another configured disk holds, mounted or not, is not offered:
  // the engine keeps one disk's settings a letter, and taking the letter
  // would replace that disk's.
  const std::set<char> held = HeldLetters(&Disk);
  const bool mounted = !NewDisk && Disk.Mounted;
  TFreeLetters free;
  uint64_t allocated = 0;
  RunEngineJob([&] {
    free = AskFreeDriveLetters(held);
    if (mounted)
      allocated = Disk.Dynamic
                      ? static_cast<uint64_t>(std::max<int64_t>(Disk.GetAllocatedBytes(), 0))
                      : static_cast<uint64_t>(Disk.Size);
  });
  std::unique_ptr<TfmAddDisk> form(CreateForm<TfmAddDisk>(this, allocated));
  form->SetFreeLetters(free);
  if (!free.Known) form->FollowFreeLetters(held);
  if (NewDisk) {
    form->SetSize(1073741824);
    form->FlushInterval = 60;
    form->SetDynamic(true);
    form->SetTrim(true);
  } else {
    form->SetSize(static_cast<uint64_t>(Disk.Size));
    form->SetImageFile(Disk.ImageFile);
    form->SetSaveToImage(Disk.SaveToImage);
    form->SetFileSystem(Disk.FileSystem);
    form->mmCreateFolders->Lines().Clear();
    for (const std::string& folder : Disk.Folders) form->mmCreateFolders->Lines().Add(folder);
    form->AutoFlush = Disk.AutoFlush;
    form->FlushInterval = Disk.FlushInterval;
    form->SetLetter(Disk.Letter);
    form->SetHddEmulation(Disk.HddEmulation);
    form->SetDynamic(Disk.Dynamic);
    form->SetTrim(Disk.Trim);
    form->ClusterSize = static_cast<uint32_t>(Disk.ClusterSize);
    form->VolumeLabel = Disk.VolumeLabel;
    form->Compression = Disk.Compression;
    form->FlushOnSleep = Disk.FlushOnSleep;
    form->NumaNode = Disk.NumaNode;
    form->NumaSpecified = Disk.NumaSpecified;
    form->SetMountable(Disk.Mountable);
  }
  if (ShowDialog(*form) != mrOk) return false;
  const char letter = base::ToAsciiUpper(form->Letter());
  if ((NewDisk || letter != Disk.Letter) && held.count(letter)) {
    core::ShowError(
        base::Format(core::Translate("Drive letter or mount point (%s) is already in use."),
                     {std::string(1, letter) + ":\\"}));
    return false;
  }
  Disk.Size = static_cast<int64_t>(form->Size());
  Disk.ImageFile = form->ImageFile();
  Disk.SaveToImage = form->SaveToImage();
  Disk.FileSystem = form->FileSystem();
  Disk.Folders = form->Folders();
  Disk.AutoFlush = form->AutoFlush;
  Disk.FlushInterval = form->FlushInterval;
  Disk.SetLetter(form->Letter());
  Disk.HddEmulation = form->HddEmulation();
  Disk.Dynamic = form->Dynamic();
  Disk.Trim = form->Trim();
  Disk.ClusterSize = static_cast<int32_t>(form->ClusterSize);
  Disk.VolumeLabel = form->VolumeLabel;
  Disk.Compression = Disk.FileSystem == core::fsNTFS && form->Compression;
  Disk.FlushOnSleep = form->FlushOnSleep;
  Disk.NumaNode = form->NumaNode;
  Disk.NumaSpecified = form->NumaSpecified;
  Disk.Mountable = form->Mountable();
  return true;
}

void TfmMainView::acAddExecute() {
  auto disk = std::make_unique<core::TUserVolume>();
  if (!EditDiskDialog(*disk, true)) return;
  core::TUserVolume* raw = disk.get();
  // A refused store frees the new disk; nothing is listed or mounted.
  RunEngineJob([raw] { core::StoreAutoVolume(*raw); });
  Volumes->AddStored(std::move(disk));
  if (raw->Mountable) MountDisk(raw);
}

void TfmMainView::ResizeDisk(core::TUserVolume* Disk) {
  if (!Disk->GetMounted()) return;
  // An image's content size and the file system its volume reports are the
  // engine's to tell: asked behind the wait dialog. A question it did not
  // answer raises its own words, never shows as a file system it lacks.
  uint64_t currentSize = 0;
  core::TFileSystem fileSystem = Disk->FileSystem;
  RunEngineJob([Disk, &currentSize, &fileSystem] {
    if (!Disk->ImageFile.empty()) {
      std::string volumeName, name;
      if (!platform::GetVolumeInformation(Disk->GetRootPath(), volumeName, name))
        throw core::EVolumeError::CreateRead("Error reading volume info by letter");
      core::TFileSystem reported;
      if (core::FileSystemFromName(name, reported)) fileSystem = reported;
    }
    currentSize = static_cast<uint64_t>(Disk->GetEffectiveSize());
  });
  std::unique_ptr<TfmResizeVolume> form(CreateForm<TfmResizeVolume>(this));
  form->Setup(Disk->GetDriveName(), currentSize, fileSystem);
  if (ShowDialog(*form) != mrOk) return;
  const uint64_t newSize = form->NewSize();
  const int64_t oldSize = Disk->Size;
  try {
    RunEngineJob([Disk, newSize] { Disk->Resize(static_cast<int64_t>(newSize)); });
  } catch (const core::EVolumeError& e) {
    Disk->Size = oldSize;
    if (ResizeLeftUnanswered(Disk, currentSize, e)) return;
    // Refused: nothing changed on the engine's side, so nothing may here.
    const bool virtualDisk = core::IsVirtualDiskFileName(Disk->ImageFile);
    if (virtualDisk && e.ErrorCode == 50) {
      core::ShowError(
          core::Translate("This image cannot be grown in place. Save the disk as a "
                          "new VHDX image and use that instead."));
    } else if (virtualDisk && e.ErrorCode == 223) {
      core::ShowError(core::Translate("The image cannot hold a disk of this size."));
    } else {
      core::ShowError(core::Translate("Failed to resize volume"));
    }
    return;
  }
  RunEngineJob([this, Disk] { Volumes->Update(Disk, Disk->Letter); });
  RefreshView();
}

bool TfmMainView::ResizeLeftUnanswered(core::TUserVolume* Disk, uint64_t FromSize,
                                       const core::EVolumeError& Error) {
  if (!core::EngineMayStillCarryOut(Error.ErrorCode)) return false;
  // The engine may grow the disk yet: the list looks at its size until it
  // has, and then stores it in the disk's boot entry; the box says that the
  // resize may still be carried out.
  core::RecordUnansweredResize(Disk->Letter, FromSize);
  AskDiskList();
  core::ShowException(Error);
  return true;
}

void TfmMainView::EditDiskProperties(core::TUserVolume* Disk) {
  const TEditedFields old = TEditedFields::Of(*Disk);
  const std::vector<std::string> oldFolders = Disk->Folders;
  try {
    if (!EditDiskDialog(*Disk, false)) return;
    const TEditedFields now = TEditedFields::Of(*Disk);
    if (now == old) return;
    if (old.SameExceptSize(now) && now.Size > old.Size && Disk->Mounted &&
        Disk->FileSystem == core::fsNTFS && Disk->ImageFile.empty()) {
      try {
        RunEngineJob([Disk] { Disk->Resize(Disk->Size); });
      } catch (const core::EVolumeError& e) {
        // The disk keeps what it had, so that a later store does not record
        // a size the engine does not hold (yet).
        old.RestoreTo(*Disk, oldFolders);
        if (ResizeLeftUnanswered(Disk, static_cast<uint64_t>(old.Size), e)) return;
        core::ShowError(core::Translate("Failed to resize volume"));
        return;
      }
      RunEngineJob([this, Disk, &old] { Volumes->Update(Disk, old.Letter); });
      RefreshView();
      return;
    }
    RunEngineJob([this, Disk, &old] { Volumes->Update(Disk, old.Letter); });
    RefreshView();
    if (!Disk->Mounted) return;
    if (core::AskQuestion(
            core::Translate("Would you like to remount the disk now to apply the changes?") +
                "\r\n\r\n" +
                core::Translate("This will cause the disk to be unmounted and then mounted again "
                                "with the new settings. Unless the disk is associated with an "
                                "image file, all its content will be lost."),
            core::Translate("Remount Now"), core::Translate("Not Now"))) {
      if (UnmountOrDeleteDisk(Disk, false)) MountDisk(Disk);
    } else if (Disk->Letter != old.Letter) {
      // The volume stays under its old letter until the next mount, and so
      // must the stored disk.
      const char newLetter = Disk->Letter;
      Disk->Letter = old.Letter;
      RunEngineJob([this, Disk, newLetter] { Volumes->Update(Disk, newLetter); });
      RefreshView();
    }
  } catch (const ENotPermitted& e) {
    core::ShowWarning(e.what());
  }
}

void TfmMainView::acCreateImageExecute() {
  std::string fileName;
  if (!CreateImageDialog(this, fileName)) return;
  core::ShowSuccessFmt(core::Translate("Image file created in '%0:s'. You can now use it for a new "
                                       "RAM disk by choosing %1:s > %2:s."),
                       {FolderOf(fileName), PlainMenuCaption(mmiDisk->Caption()),
                        PlainMenuCaption(mmiAdd->Caption())});
}

void TfmMainView::acMountImageExecute() {
  // A configured disk's letter is that disk's, mounted or not: its own
  // mount would find the image there.
  const std::set<char> held = HeldLetters(nullptr);
  TFreeLetters free;
  RunEngineJob([&free, &held] { free = AskFreeDriveLetters(held); });
  std::unique_ptr<TfmMountImage> form(CreateForm<TfmMountImage>(this));
  form->SetFreeLetters(free);
  if (!free.Known) form->FollowFreeLetters(held);
  if (ShowDialog(*form) != mrOk) return;
  core::TDiskVolume volume;
  volume.ImageFile = form->FileName();
  volume.Dynamic = false;
  volume.Letter = form->Letter();
  volume.HddEmulation = form->HardDisk;
  std::string folder;
  try {
    RunJob("Mounting...", [&volume, &folder] {
      volume.Mount();
      // The image is mounted: a folder the engine does not tell now only
      // goes unopened.
      if (!platform::MapDrivePath(std::string(1, volume.Letter) + ":\\", folder)) folder.clear();
    });
  } catch (const core::EVolumeError& e) {
    core::ShowException(e);
    return;
  }
  if (!folder.empty()) platform::OSUtilInstance()->OpenDocument(folder);
}

void TfmMainView::acSetTempFolderExecute() {
  std::unique_ptr<TfmTempFolder> form(CreateForm<TfmTempFolder>(this, Settings.TempBackup));
  if (ShowDialog(*form) != mrOk) return;
  Settings.TempBackup = form->Backup;
  SaveSettings();
}

void TfmMainView::acSettingsExecute() {
  std::unique_ptr<TfmSettings> form(Create<TfmSettings>(nullptr));
  form->AfterConstruction();
  form->cbLoadWithWindows->SetChecked(platform::AutoStart().GetEnabled());
  form->cbAllowUserAccess->SetChecked(StandardUsersAllowed);
  form->cbAllowUserAccess->SetEnabled(core::RunningAsAdmin);
  form->cmbTrayIconStyle->SetItemIndex(Settings.TrayIconStyle);
  if (form->ShowModal() != mrOk) return;
  // The engine is asked only for a change: an OK that changes nothing there
  // never waits for it.
  if (core::RunningAsAdmin && form->cbAllowUserAccess->Checked() != StandardUsersAllowed)
    SetStandardUsersAllowed(form->cbAllowUserAccess->Checked());
  Settings.TrayIconStyle = static_cast<uint8_t>(std::max(form->cmbTrayIconStyle->ItemIndex(), 0));
  UpdateTrayIcon();
  SaveSettings();
  platform::AutoStart().SetEnabled(form->cbLoadWithWindows->Checked());
}

void TfmMainView::SetStandardUsersAllowed(bool Value) {
  try {
    RunEngineJob([Value] {
      EngineSettings settings{};
      settings.AllowStandardUsers = Value ? 1 : 0;
      if (!ZeploSetSettings(&settings))
        throw core::EVolumeError::Create("Error storing the engine settings");
    });
  } catch (const core::EVolumeError& e) {
    // One the engine left unanswered is read again once it answers (the
    // timer follows unanswered calls), and the box shows what it holds.
    core::ShowException(e);
    return;
  }
  // A read of the setting asked before this store tells an older value.
  SettingsQuestion->Forget();
  StandardUsersAllowed = Value;
}

// ---- notification-area icon ------------------------------------------------

void TfmMainView::CreateTrayIcon() {
  TrayIcon = Create<TTrayIcon>(this);
  TrayIcon->OnClick = [this](TObject*) { ShowApp(); };
  TrayIcon->SetPopupMenu(pmTray);
  TrayIcon->SetHint(Caption());
  TrayIcon->OnTrayChanged = [this](TObject*) { KeepReachable(); };
  Application->QueueAsyncCall([this](PtrInt) { UpdateTrayIcon(); }, 0, this);
}

bool TfmMainView::CanHideToTray() const {
  if (!TrayIcon) return false;
  const TTrayState state = TrayIcon->TrayState();
  return TrayIcon->Searching() || state == tsStatusNotifier || state == tsXTray;
}

void TfmMainView::KeepReachable() {
  if (!hiddenToTray_ || Visible() || ReallyClosing || CanHideToTray()) return;
  hiddenToTray_ = false;
  // Minimised before it maps (the window needs its handle for that), and
  // shown without being brought to the front, which would restore it.
  HandleNeeded();
  SetWindowState(wsMinimized);
  SetVisible(true);
}

void TfmMainView::UpdateTrayIcon() {
  if (!TrayIcon) return;
  const int32_t size = TrayIconSize(TrayIcon->GetIconSize());
  // The program's icon in the user's style, drawn at the icon's size.
  const std::string svg = core::LoadResourceText(TrayIconResourceName(Settings.TrayIconStyle));
  const std::vector<uint8_t> png = RenderSvgPng(svg, size);
  if (!png.empty()) TrayIcon->SetIconPng(png);
}

// ---- export and import -----------------------------------------------------

void TfmMainView::acExportDisksExecute() {
  TSaveDialog dialog(nullptr);
  dialog.Filter = "JSON|*.json";
  dialog.DefaultExt = ".json";
  if (!dialog.Execute()) return;
  ExportDisks(*Volumes, dialog.FileName);
}

void TfmMainView::acImportDisksExecute() {
  if (Volumes->Count() > 0 &&
      !core::AskWarningFmt(
          core::Translate("This will unmount and delete all the disks currently configured. "
                          "Continue?"),
          {}, core::Translate("Continue"), core::Translate("Cancel")))
    return;
  TOpenDialog dialog(nullptr);
  dialog.Filter = "JSON|*.json";
  if (!dialog.Execute()) return;
  ImportDisksFromFile(dialog.FileName);
}

void TfmMainView::ImportDisksFromFile(const std::string& FileName) {
  std::vector<std::unique_ptr<core::TUserVolume>> imported;
  try {
    ImportDisks(FileName, imported);
    // Delete and Unmount refuse the disk TEMP or TMP points to; so does the
    // import, before anything is unmounted.
    for (int32_t i = 0; i < Volumes->Count(); ++i) EnsureNotTempDisk(Volumes->GetItem(i));
    // The engine's part behind the wait dialog; the rows follow on this
    // thread. A failure part way leaves the engine's list as far as it got,
    // and the rows are read from there.
    try {
      RunEngineJob([this, &imported] {
        Volumes->SaveAndUnmountAll();
        Volumes->DeleteAll();
        for (const std::unique_ptr<core::TUserVolume>& disk : imported)
          core::StoreAutoVolume(*disk);
      });
    } catch (...) {
      AskDiskList();
      throw;
    }
    Volumes->Clear();
    for (std::unique_ptr<core::TUserVolume>& disk : imported) Volumes->AddStored(std::move(disk));
  } catch (const std::exception& e) {
    core::ShowException(e);
  }
  RefreshView();
}

// ---- engine events ---------------------------------------------------------

void TfmMainView::EngineCallback(const ::EngineEvent& Event) {
  // The event travels by value: nothing to free when the window drops it.
  const ::EngineEvent copy = Event;
  Application->QueueAsyncCall([this, copy](PtrInt) { DispatchEngineEvent(copy); }, 0, this);
}

void TfmMainView::DispatchEngineEvent(const ::EngineEvent& Event) {
  // An unmount asked for holds its disk across the wait dialog's loop.
  ++ActionsRunning;
  struct TDone {
    int32_t& Running;
    ~TDone() { --Running; }
  } done{ActionsRunning};
  core::TUserVolume* disk = nullptr;
  switch (Event.Kind) {
    case 0:
      UnmountRequested(Event.Value);
      break;
    case 2:
      // Read on the list's own thread: the engine may be slow to tell, and
      // a disk being edited must not take its state under a letter it does
      // not have yet.
      AskDiskList();
      break;
    case 4:
      HandleList.Lock();
      HandleList.Add(Event.Value);
      HandleList.Unlock();
      RefreshView();
      break;
    case 5:
      if (FindDiskByHandle(Event.Value, disk)) SetSavingState(disk, ssSaving);
      break;
    case 6:
      if (FindDiskByHandle(Event.Value, disk)) SetSavingState(disk, ssSaved);
      break;
    default:
      break;
  }
}

void TfmMainView::UnmountRequested(uint64_t Handle) {
  for (int32_t i = 0; i < Volumes->Count(); ++i) {
    core::TUserVolume* disk = Volumes->GetItem(i);
    if (disk->GetVolumeHandle() != Handle) continue;
    if (UnmountVolume(disk)) RunEngineJob([this, disk] { Volumes->Update(disk, disk->Letter); });
    RefreshView();
  }
}

bool TfmMainView::FindDiskByHandle(uint64_t Handle, core::TUserVolume*& Disk) {
  for (int32_t i = 0; i < Volumes->Count(); ++i) {
    if (Volumes->GetItem(i)->GetVolumeHandle() == Handle) {
      Disk = Volumes->GetItem(i);
      return true;
    }
  }
  return false;
}

}  // namespace gui
