// The main window of voldesk: the disk list over the configured disks, the
// actions of the menus and the toolbar, the per-user settings, the engine's
// events and the disk jobs behind the wait dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/linux/virtual_volume.h"
#include "core/linux/volumes.h"
#include "gui/dark_mode.h"
#include "gui/disk_facts.h"
#include "gui/engine_question.h"
#include "gui/form_html_view.h"
#include "gui/main_rules.h"
#include "gui/main_status.h"
#include "platform/app_instance.h"
#include "system/exceptions.h"
#include "vorel-tree/string_tree.h"
#include "widgets/actn_list.h"
#include "widgets/com_ctrls.h"
#include "widgets/ext_ctrls.h"
#include "widgets/forms.h"
#include "widgets/img_list.h"
#include "widgets/menus.h"
#include "widgets/tray_icon.h"

namespace gui {

// A request the program refuses for the user's own safety.
class ENotPermitted : public sys::Exception {
 public:
  using sys::Exception::Exception;
};

// Engine volume handles that went away, appended on the GUI thread and
// awaited by unmount jobs on worker threads.
class TVolumeHandleList {
 public:
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }
  // Between Lock and Unlock.
  void Add(uint64_t handle) { items_.push_back(handle); }
  bool Contains(uint64_t handle) const;
  void RemoveFirst(uint64_t handle);

 private:
  std::mutex mutex_;
  std::vector<uint64_t> items_;
};

// Waits in steps of 100 ms until `handle` is in `list` (then takes it out)
// or more than 60 s went by; a timeout only ends the wait. `sleepMs` sleeps
// on the calling thread.
void WaitForVolumeHandle(TVolumeHandleList& list, uint64_t handle,
                         const std::function<void(uint32_t)>& sleepMs);

enum TSavingState : uint8_t { ssSaving, ssSaved };

// The list's columns, left to right.
enum TMainColumn : int32_t { mcLetter, mcSize, mcUsage, mcFileSystem, mcFlags, mcImage };

struct TEngineStartAnswer;

class TfmMainView : public widgets::TForm, public core::TEngineEventHandler {
 public:
  explicit TfmMainView(widgets::TComponent* AOwner);
  ~TfmMainView() override;

  // Form events.
  void FormCreate(widgets::TObject* Sender);
  void FormShow(widgets::TObject* Sender);
  void FormClose(widgets::TObject* Sender, widgets::TCloseAction& CloseAction);
  void FormDestroy(widgets::TObject* Sender);

  // A later instance of the session was started: shows the window.
  void SecondInstanceHandler(platform::TAppInstance* Sender,
                             const std::vector<std::string>& Params);

  void LoadSettings();
  void SaveSettings();
  void ShowApp();
  void ExitApplication();
  // The session ends (a logout, SIGTERM): the layout is stored at once, and
  // the program ends without waiting for an engine call under way.
  void EndSession();
  // The program starts with the window hidden (the hide switch): the tray
  // icon brings it back, or, where no tray shows the icon, it opens
  // minimised instead, once the icon's search for a tray has ended.
  void StartHidden();
  void TranslateComponent(widgets::TComponent* Component);
  void TranslateComponentTree(widgets::TComponent* Component);
  void SetStatusNotice(const std::string& Text);

  // Status strip.
  void tmMainTimer(widgets::TObject* Sender);
  void UpdateIoStatistics();
  std::string BuildMemoryBarHtml();
  void BuildStatusHtml();
  void hvStatusAnchorClick(const std::string& Url);
  // Warns when TMP or TEMP points at the root of a RAM disk, of which
  // `MemoryLetters` are the engine's memory volumes.
  void CheckTempVariables(const std::set<char>& MemoryLetters);
  void ApplyWindowLayout();
  void SaveWindowLayout();
  void AutoSizeColumns();
  // Widens the columns whose captions (or the usage column's words) need
  // more room than they have; never narrows one.
  void GrowColumnsToTheirTexts();
  // The window width at which every tool bar caption and every column header
  // shows whole.
  int32_t CaptionsWidth();
  void LanguageClick(widgets::TObject* Sender);

  // Disk list.
  core::TUserVolume* GetNodeDisk(vorel::PVorelNode Node);
  vorel::PVorelNode FindNode(const core::TCommonUserVolume* Disk);
  std::string CellText(core::TUserVolume* Disk, vorel::TColumnIndex Column);
  // The disk's free space as last learned; false while nothing is known or
  // when the disk does not show mounted. Never asks the engine.
  bool GetVolumeSpace(core::TUserVolume* Disk, TVolumeSpace& Space);
  // The disk shows mounted, and its space could not be learned: the engine
  // failed the question, or has not answered it for a while.
  bool DiskUnanswered(core::TUserVolume* Disk);
  void PaintUsageBar(marro::TMarroDrawingCanvas* Canvas, core::TUserVolume* Disk,
                     const widgets::TRect& CellRect);
  // Asks the reader about every disk when the last answers are older than
  // the list keeps them, when the questions changed, or with `Force`.
  void AskDiskFacts(bool Force);
  // Questions were asked that have no answer yet.
  bool LearningDiskFacts() const;
  void RepaintList();
  void RefreshView();
  // Reads the engine's boot-time list and the disks' states again, on a
  // worker thread; the rows follow once the engine has answered and no
  // action holds a disk.
  void AskDiskList();
  // A read of the list is due or under way, or its answer waits to be shown.
  bool LearningDiskList() const;
  bool HasSelection();
  int32_t CountSelectedMounted();
  std::vector<core::TUserVolume*> SelectedDisks();
  TActionState CurrentActionState();

  // Disk jobs.
  bool MountDisk(core::TUserVolume* Disk);
  bool UnmountVolume(core::TDismountable* Volume);
  bool UnmountOrDeleteDisk(core::TUserVolume* Disk, bool Delete);
  void EnsureNotTempDisk(core::TUserVolume* Disk);
  void SaveDiskToImage(core::TUserVolume* Disk, bool SaveAs);
  void SetSavingState(core::TUserVolume* Disk, int32_t State);
  void MountAllDisks();
  void UnmountAllDisks();
  void ShowTimedNotice(const std::string& Text);
  // Runs `job`, which calls the engine, behind the wait dialog: the engine
  // may take long to answer, or not answer at all.
  void RunEngineJob(const std::function<void()>& job);
  // The folder of `RootPath`'s drive, learned behind the wait dialog;
  // raises when the engine does not tell.
  std::string LetterFolder(const std::string& RootPath);
  // Fills the add/edit dialog from `Disk` (or the defaults of a new disk)
  // and copies the values back on OK.
  bool EditDiskDialog(core::TUserVolume& Disk, bool NewDisk);
  // The letters the configured disks hold, but `Except`'s.
  std::set<char> HeldLetters(const core::TUserVolume* Except);
  void ResizeDisk(core::TUserVolume* Disk);
  // After a resize of `Disk` from `FromSize` bytes failed with `Error`: when
  // the engine may still carry it out, says so and has the list follow what
  // the engine then holds (true); false for a refusal.
  bool ResizeLeftUnanswered(core::TUserVolume* Disk, uint64_t FromSize,
                            const core::EVolumeError& Error);
  void EditDiskProperties(core::TUserVolume* Disk);
  void acAddExecute();
  void acCreateImageExecute();
  void acMountImageExecute();
  void acSetTempFolderExecute();

  void acSettingsExecute();
  // Stores the engine setting; on failure shows the engine's error and
  // leaves StandardUsersAllowed as it was.
  void SetStandardUsersAllowed(bool Value);
  // Reads the engine setting again, off the GUI thread.
  void AskSettings();

  // After a call the engine left unanswered (it may still carry it out),
  // what the call may have changed is read again at each tick until the
  // engine has answered for a while: the list (with what late mounts and
  // resizes did) and the settings.
  void FollowUnansweredCalls();
  // Starts following when a call went unanswered since the last look.
  void NoteUnansweredCalls();
  void EngineAnsweredFollowUp();
  bool FollowingUnanswered = false;
  // When the engine first answered a read that follows; 0 before.
  platform::TDateTime FollowAnsweredAt = 0;

  // Notification-area icon.
  void CreateTrayIcon();
  void UpdateTrayIcon();
  // True when the icon shows in a tray, or may still (it is looking for one):
  // only then can the window hide and be brought back.
  bool CanHideToTray() const;
  // A window hidden to the tray comes back minimised when no tray shows the icon.
  void KeepReachable();

  // Export and import.
  void acExportDisksExecute();
  void acImportDisksExecute();
  // Replaces the configured disks by those of `FileName`; shows what fails.
  void ImportDisksFromFile(const std::string& FileName);

  // Engine events.
  void EngineCallback(const ::EngineEvent& Event) override;
  void DispatchEngineEvent(const ::EngineEvent& Event);
  void UnmountRequested(uint64_t Handle);
  bool FindDiskByHandle(uint64_t Handle, core::TUserVolume*& Disk);

  // Components.
  widgets::TActionList* alMain = nullptr;
  widgets::TImageList* ilImages = nullptr;
  widgets::TMainMenu* mmMainMenu = nullptr;
  widgets::TMenuItem* mmiDisk = nullptr;
  widgets::TMenuItem* mmiAdd = nullptr;
  widgets::TMenuItem* mmiLanguage = nullptr;
  widgets::TPopupMenu* pmView = nullptr;
  widgets::TPopupMenu* pmTray = nullptr;
  widgets::TToolBar* tbMain = nullptr;
  vorel::TVorelStringTree* stMainView = nullptr;
  TMarroHtmlView* hvStatus = nullptr;
  widgets::TTimer* tmMain = nullptr;

  widgets::TAction *acAdd, *acDelete, *acRefresh, *acMount, *acUnmount, *acMountAll, *acUnmountAll,
      *acSaveToImage, *acSaveAs, *acResize, *acProperties, *acBrowse, *acCreateImage, *acMountImage,
      *acMountedImages, *acExportDisks, *acImportDisks, *acSettings, *acSetTempFolder, *acShowApp,
      *acExit, *acAbout, *acUserManual, *acWebSite;

  // State.
  TDarkMode* DarkMode = nullptr;
  widgets::TTrayIcon* TrayIcon = nullptr;
  std::unique_ptr<core::TUserVolumeList> Volumes;
  TVolumeHandleList HandleList;
  // What the list last learned of each disk, by DiskFactsKey.
  struct TLearnedFacts {
    TDiskFacts Facts;
    // The time and round of the first question not answered yet; 0 when
    // answered.
    platform::TDateTime AskedAt = 0;
    uint64_t AskedRound = 0;
    // The round of the answer in Facts.
    uint64_t AnsweredRound = 0;
  };
  std::map<std::string, TLearnedFacts> LearnedFacts;
  std::unique_ptr<TDiskFactsReader> FactsReader;
  std::unique_ptr<TDiskListReader> ListReader;
  // Starts the engine and reads the disks at the window's start.
  std::unique_ptr<TEngineQuestion> EngineStart;
  // Reads the engine setting again after a call left unanswered.
  std::unique_ptr<TEngineQuestion> SettingsQuestion;
  // The engine has not answered the window's start yet: the actions that
  // need it wait, and the status strip says so.
  bool EngineStarting = false;
  platform::TDateTime EngineAskedAt = 0;
  // The engine's refusal of the start's connection (core::
  // EngineRefusedConnection), 0 when there was none: the status strip
  // says it, in the engine's words, until the engine takes the window.
  uint32_t EngineRefusal = 0;
  // A read of the list is due: the last one went unanswered, or a call the
  // engine did not answer may still change what it holds.
  bool DiskListWanted = false;
  // A list read while an action held a disk, shown once the action is over.
  std::shared_ptr<TDiskListAnswer> PendingDiskList;
  // Actions and engine events being handled now; they may hold a disk
  // across a dialog's loop.
  int32_t ActionsRunning = 0;
  // When the reader was last asked, and what.
  platform::TDateTime FactsAskedAt = 0;
  std::vector<std::string> AskedQuestions;
  uint64_t FactsRound = 0;
  bool EngineInitialised = false;
  bool StandardUsersAllowed = false;
  bool ReallyClosing = false;
  bool LayoutApplied = false;
  bool SettingsLoaded = false;
  TMainSettings Settings;
  std::string StatusNotice;
  std::string IoHtml;
  TIoCounters PreviousCounters{};
  std::string LastStatusKey;
  uint64_t StatusMouseDownTick = 0;
  std::string SpeedIconSvg;
  std::string TotalsIconSvg;

  // The clock of the list's save times and of the disks' answers; tests set
  // their own. Returns a date-time.
  std::function<platform::TDateTime()> Now;
  // Sleeps of the unmount jobs' handle wait (worker thread); tests set their own.
  std::function<void(uint32_t)> SleepMs;
  // Shows a dialog modally and returns its result; tests answer for the user.
  std::function<widgets::TModalResult(widgets::TForm&)> ShowDialog;
  // Ends the process at once (EndSession during an engine call); tests set
  // their own.
  std::function<void()> EndNow;
  // Milliseconds of a monotonic clock, for the status strip's click guard.
  std::function<uint64_t()> TickMs;

 private:
  void CreateComponents();
  // Widens the window (within the work area) when the tool bar's or the
  // list's captions need more room than it has.
  void GrowToCaptions();
  void CreateActions();
  void CreateMenus();
  void BuildLanguageMenu();
  widgets::TAction* NewRuleAction(const std::string& category, const std::string& caption,
                                  const std::string& hint, TActionRule rule);
  widgets::TMenuItem* AddMenuItem(widgets::TMenuItem* parent, widgets::TAction* action);
  void VolumesNotify(core::TCommonUserVolume* Item, core::TListNotification Action);
  void RunJob(const std::string& text, const std::function<void()>& job);
  // What the list learned of the disk; nullptr before its first question.
  const TLearnedFacts* FactsOf(core::TUserVolume* Disk) const;
  void DiskFactsAnswered(const TDiskQuestion& Question, const TDiskFacts& Facts);
  void DiskListAnswered(const std::shared_ptr<TDiskListAnswer>& Answer);
  // Asks for the list when it is due, and shows a list read when no action
  // holds a disk.
  void FollowDiskList();
  void ShowDiskList(TDiskListAnswer& Answer);
  void AskEngineStart();
  void EngineStarted(TEngineStartAnswer& Start);
  // The information box of a user who may not change the disks.
  void TellRegularUser();

  struct TTranslatedText {
    std::string Source;      // the English text
    std::string Translated;  // what was written last
  };

  // The engine calls left unanswered that the window has heard of.
  uint32_t uncertainCallsSeen_ = 0;
  // The window was hidden to the tray (closed with autostart on, or started
  // hidden); it counts while the window is not visible.
  bool hiddenToTray_ = false;
  // By component and text slot.
  std::map<std::pair<const void*, int>, TTranslatedText> translated_;
};

}  // namespace gui
