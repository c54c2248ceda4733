/*
 * Lets the user edit one RAM disk's settings, and keeps the controls consistent with each other
 * while they do. Changes to the size, file system, allocation or image name lead to UpdateState,
 * which works out again what is enabled, OK included. A chosen image is read in the background and
 * its facts come back through ShowImageFacts. The getters combine ticks with enabled states, so a
 * caller gets the values that apply. OK closes the dialog only after CheckValues has accepted
 * everything.
 */
#include "gui/add_disk.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "base/ascii.h"
#include "core/gui_common.h"
#include "core/lang.h"
#include "core/linux/images.h"
#include "core/linux/virtual_volume.h"
#include "gui/add_disk_more_settings.h"
#include "gui/create_image.h"
#include "gui/dialog_support.h"
#include "gui/wait_dialog.h"

namespace gui {

using namespace widgets;
using core::Translate;

namespace {

// The part of the machine's total memory that CheckValues keeps out of the largest disk it
// accepts.
constexpr int64_t kReservedMemory = core::SizeGB;

// The owner and the parent differ on purpose: the form owns the label, while the group box or page
// given as parent shows it and is the origin of x and y.
TLabel* MakeLabel(TComponent* owner, TWinControl* parent, const char* name,
                  const std::string& caption, int32_t x, int32_t y, int32_t w) {
  TLabel* label = Create<TLabel>(owner);
  label->SetName(name);
  label->SetParent(parent);
  label->SetCaption(caption);
  label->SetBounds(x, y, w, 17);
  return label;
}

TCheckBox* MakeCheckBox(TComponent* owner, TWinControl* parent, const char* name,
                        const std::string& caption, int32_t y) {
  TCheckBox* box = Create<TCheckBox>(owner);
  box->SetName(name);
  box->SetParent(parent);
  box->SetCaption(caption);
  box->SetBounds(12, y, 400, 22);
  return box;
}

void MakeBold(TLabel* label) {
  label->Font().SetStyle(TFontStyles{fsBold});
}

// Follows links, as opening the file would.
bool FileExists(const std::string& name) {
  // A link whose target is gone counts as missing, and so does a directory. Anything else that
  // stat can reach passes, not just regular files.
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

TfmAddDisk::TfmAddDisk(TComponent* AOwner, uint64_t AOwnMemory)
    : TForm(AOwner), OwnMemory(AOwnMemory) {
  SetName("fmAddDisk");
  SetCaption(Translate("Add/Edit Disk"));
  SetBorderStyle(bsDialog);
  SetBorderIcons({biSystemMenu});
  SetBorderWidth(15);
  SetPosition(poOwnerFormCenter);
  SetClientWidth(460);
  SetClientHeight(625);

  gbDiskInfo = Create<TGroupBox>(this);
  gbDiskInfo->SetName("gbDiskInfo");
  gbDiskInfo->SetParent(this);
  gbDiskInfo->SetCaption(Translate("Disk Information"));
  gbDiskInfo->SetBounds(15, 15, 430, 175);

  lbSize = MakeLabel(this, gbDiskInfo, "lbSize", Translate("Size"), 12, 8, 150);
  seSize = Create<TSpinEdit>(this);
  seSize->SetName("seSize");
  seSize->SetParent(gbDiskInfo);
  seSize->SetBounds(12, 28, 150, 26);
  cbSizeUnit = Create<TComboBox>(this);
  cbSizeUnit->SetName("cbSizeUnit");
  cbSizeUnit->SetParent(gbDiskInfo);
  cbSizeUnit->SetStyle(csDropDownList);
  // The order of the items must match suMB and suGB, because the item index is passed on as the
  // unit to ConfigureSizeEdit and SizeInBytes.
  cbSizeUnit->Items().Assign({Translate("MB"), Translate("GB")});
  cbSizeUnit->SetItemIndex(suGB);
  cbSizeUnit->SetBounds(170, 28, 80, 26);
  lbSizeInfo = MakeLabel(this, gbDiskInfo, "lbSizeInfo", "", 256, 33, 160);
  lbSizeInfo->SetAutoSize(false);
  lbSizeInfo->SetAlignment(taRightJustify);

  lbImageFile = MakeLabel(this, gbDiskInfo, "lbImageFile", Translate("Image File Name (optional)"),
                          12, 62, 400);
  feImageFile = Create<TFileNameEdit>(this);
  feImageFile->SetName("feImageFile");
  feImageFile->SetParent(gbDiskInfo);
  feImageFile->SetBounds(12, 82, 340, 34);
  sbCreateImage = Create<TSpeedButton>(this);
  sbCreateImage->SetName("sbCreateImage");
  sbCreateImage->SetParent(gbDiskInfo);
  sbCreateImage->SetCaption("+");
  sbCreateImage->SetHint(Translate("Create Image File"));
  sbCreateImage->SetTabStop(true);
  sbCreateImage->SetBounds(372, 82, 34, 34);
  lbImageSize = MakeLabel(this, gbDiskInfo, "lbImageSize", "", 12, 124, 200);
  lbImageType = MakeLabel(this, gbDiskInfo, "lbImageType", "", 214, 124, 200);
  lbImageSize->SetAutoSize(false);
  lbImageSize->SetAlignment(taRightJustify);
  lbImageType->SetAutoSize(false);
  lbImageType->SetAlignment(taRightJustify);
  lbImageSize->SetVisible(false);
  lbImageType->SetVisible(false);

  gbMountOptions = Create<TGroupBox>(this);
  gbMountOptions->SetName("gbMountOptions");
  gbMountOptions->SetParent(this);
  gbMountOptions->SetCaption(Translate("Mount Options"));
  gbMountOptions->SetBounds(15, 200, 430, 180);
  nbIdent = Create<TNotebook>(this);
  nbIdent->SetName("nbIdent");
  nbIdent->SetParent(gbMountOptions);
  nbIdent->SetBounds(12, 8, 200, 56);
  pgLetter = nbIdent->AddPage("pgLetter");
  lbDriveLetter = MakeLabel(this, pgLetter, "lbDriveLetter", Translate("Drive Letter"), 0, 0, 190);
  cmbDriveLetter = Create<TComboBox>(this);
  cmbDriveLetter->SetName("cmbDriveLetter");
  cmbDriveLetter->SetParent(pgLetter);
  cmbDriveLetter->SetStyle(csDropDownList);
  cmbDriveLetter->SetDropDownCount(20);
  cmbDriveLetter->SetBounds(0, 20, 120, 26);
  lbCreation = MakeLabel(this, gbMountOptions, "lbCreation", Translate("Creation"), 220, 8, 190);
  cmbCreation = Create<TComboBox>(this);
  cmbCreation->SetName("cmbCreation");
  cmbCreation->SetParent(gbMountOptions);
  cmbCreation->SetStyle(csDropDownList);
  // Mountable and SetMountable rely on this order: index 0 is creation at startup, index 1 is
  // manual.
  cmbCreation->Items().Assign({Translate("At Startup"), Translate("Manual")});
  cmbCreation->SetItemIndex(0);
  cmbCreation->SetBounds(220, 28, 196, 26);
  cbDynamicAllocation = MakeCheckBox(this, gbMountOptions, "cbDynamicAllocation",
                                     Translate("Dynamic memory allocation"), 64);
  cbAutomaticTrim = MakeCheckBox(this, gbMountOptions, "cbAutomaticTrim",
                                 Translate("Automatically release memory (TRIM)"), 88);
  cbDiskEmulation = MakeCheckBox(this, gbMountOptions, "cbDiskEmulation",
                                 Translate("Hard Disk Emulation (slower)"), 112);
  cbSaveToImage = MakeCheckBox(this, gbMountOptions, "cbSaveToImage",
                               Translate("Save to File on Shutdown"), 136);

  gbFileSystem = Create<TGroupBox>(this);
  gbFileSystem->SetName("gbFileSystem");
  gbFileSystem->SetParent(this);
  gbFileSystem->SetCaption(Translate("File System Options"));
  gbFileSystem->SetBounds(15, 390, 430, 170);
  lbFileSystem =
      MakeLabel(this, gbFileSystem, "lbFileSystem", Translate("File System"), 12, 8, 150);
  cmbFileSystem = Create<TComboBox>(this);
  cmbFileSystem->SetName("cmbFileSystem");
  cmbFileSystem->SetParent(gbFileSystem);
  cmbFileSystem->SetStyle(csDropDownList);
  cmbFileSystem->SetBounds(12, 28, 150, 26);
  lbCreateFolders =
      MakeLabel(this, gbFileSystem, "lbCreateFolders", Translate("Create Folders"), 12, 62, 400);
  mmCreateFolders = Create<TMemo>(this);
  mmCreateFolders->SetName("mmCreateFolders");
  mmCreateFolders->SetParent(gbFileSystem);
  mmCreateFolders->SetWordWrap(false);
  mmCreateFolders->SetWantReturns(true);
  mmCreateFolders->SetScrollBars(ssAutoBoth);
  mmCreateFolders->SetBounds(12, 82, 406, 60);

  btAdvanced = Create<TButton>(this);
  btAdvanced->SetName("btAdvanced");
  btAdvanced->SetParent(this);
  btAdvanced->SetCaption(Translate("Advanced"));
  btAdvanced->SetBounds(15, 575, 110, 34);
  btAdvanced->Constraints().SetMinWidth(100);
  btAdvanced->Constraints().SetMinHeight(31);

  fmModalCtrl = Create<TfmModalCtrl>(this);
  fmModalCtrl->SetParent(this);
  fmModalCtrl->btOK->SetCaption(Translate("OK"));
  fmModalCtrl->btCancel->SetCaption(Translate("Cancel"));
  // Enter belongs to the folder memo; only a click confirms.
  fmModalCtrl->btOK->SetDefault(false);
  // With mrNone a click does not close the dialog by itself. The click handler sets mrOk once the
  // values have passed.
  fmModalCtrl->btOK->SetModalResult(mrNone);
  fmModalCtrl->SetBounds(245, 575, 200, 36);

  // The handlers are attached after all the controls exist, since UpdateState reaches into each of
  // the three groups and the OK button.
  feImageFile->OnChange = [this](TObject* s) { feImageFileChange(s); };
  cmbFileSystem->OnChange = [this](TObject*) { UpdateState(); };
  cbDynamicAllocation->OnChange = [this](TObject*) { UpdateState(); };
  seSize->OnChange = [this](TObject*) { UpdateState(); };
  cbSizeUnit->OnChange = [this](TObject*) { ConfigureSizeEdit(cbSizeUnit->ItemIndex(), *seSize); };
  sbCreateImage->OnClick = [this](TObject* s) { sbCreateImageClick(s); };
  btAdvanced->OnClick = [this](TObject* s) { btAdvancedClick(s); };
  fmModalCtrl->btOK->OnClick = [this](TObject* s) { fmModalCtrlbtOkClick(s); };
  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
}

void TfmAddDisk::FormCreate(TObject*) {
  MakeBold(lbSizeInfo);
  // With 3 GB available and a disk being edited that holds 2 GB, the label says 5 GB are free.
  // When the memory status cannot be read the label stays empty.
  uint64_t avail = 0, total = 0;
  if (GetMemoryStatus(avail, total))
    lbSizeInfo->SetCaption(
        base::Format(Translate("%s free"), {core::FormatSize(avail + OwnMemory)}));
  else
    lbSizeInfo->SetCaption("");
  MakeBold(lbImageSize);
  MakeBold(lbImageType);
  lbImageType->SetVisible(false);

  cmbFileSystem->Items().Clear();
  // Items are added in enum order from fsFAT, so an item's index is its enum value minus fsFAT.
  // FileSystem and SetFileSystem convert with that offset, so a change in the order or the first
  // entry must be made in all three places.
  for (int32_t fs = core::fsFAT; fs <= core::fsExFAT; ++fs)
    cmbFileSystem->Items().Add(std::string(core::FileSystemNames[fs]));
  SetFileSystem(core::fsNTFS);

  nbIdent->SetPageIndex(0);
  ConfigureSizeEdit(cbSizeUnit->ItemIndex(), *seSize);
  feImageFile->Filter = core::GetOpenImageFilter();
  UpdateState();
}

void TfmAddDisk::FormShow(TObject*) {
  UpdateState();
}

// Derives the enabled states from the current values alone, so it can be called at any time and in
// any order. An image brings its own size and content, which is why the size and file system
// fields are switched off while one is named.
void TfmAddDisk::UpdateState() {
  const bool hasImage = HasImage();
  for (TControl* c :
       std::initializer_list<TControl*>{lbSize, seSize, cbSizeUnit, lbFileSystem, cmbFileSystem})
    c->SetEnabled(!hasImage);
  // An index of -1 stands for fsRAW, and without a file system there is nothing to create folders
  // in.
  const bool folders = cmbFileSystem->ItemIndex() >= 0 && !hasImage;
  lbCreateFolders->SetEnabled(folders);
  mmCreateFolders->SetEnabled(folders);
  cbSaveToImage->SetEnabled(hasImage);
  // Releasing memory depends on dynamic allocation. If that is unticked, the TRIM box keeps its
  // tick but is disabled, and Trim() then returns false.
  cbAutomaticTrim->SetEnabled(cbDynamicAllocation->Checked() && cbDynamicAllocation->Enabled());
  // Without an image the size is the field's: an emptied field gives none.
  // Without a letter (the engine did not tell which are free) there is
  // nothing to store the disk under.
  fmModalCtrl->btOK->SetEnabled((hasImage || !seSize->ValueEmpty()) && Letter() != '\0');
}

uint64_t TfmAddDisk::Size() const {
  return static_cast<uint64_t>(SizeInBytes(*seSize, cbSizeUnit->ItemIndex()));
}

// Picks the larger unit when it fits exactly: 2 GB is shown as 2 with GB, while 1536 MB is no
// whole number of GB and is shown as 1536 with MB. Zero counts as a whole number of GB. A
// remainder smaller than 1 MB is dropped by the division.
void TfmAddDisk::SetSize(uint64_t Value) {
  const bool wholeGiB = Value % core::SizeGB == 0;
  cbSizeUnit->SetItemIndex(wholeGiB ? suGB : suMB);
  ConfigureSizeEdit(cbSizeUnit->ItemIndex(), *seSize);
  seSize->SetValue(static_cast<int32_t>(Value / (wholeGiB ? core::SizeGB : core::SizeMB)));
}

std::string TfmAddDisk::ImageFile() const {
  return feImageFile->FileName();
}
void TfmAddDisk::SetImageFile(const std::string& Value) {
  feImageFile->SetFileName(Value);
}

char TfmAddDisk::Letter() const {
  return ChosenDriveLetter(*cmbDriveLetter);
}

void TfmAddDisk::SetFreeLetters(const TFreeLetters& Letters) {
  // Letters told late keep the one chosen meanwhile (the edited disk's own).
  const char chosen = Letter();
  FillFreeDriveLetters(*cmbDriveLetter, Letters);
  // Refilling the list loses the selection, so the letter is put back, and SetLetter adds it if
  // the new list lacks it. With no letter chosen, '\0', the selection is left as the refill made
  // it.
  if (chosen) SetLetter(chosen);
  UpdateState();
}

void TfmAddDisk::FollowFreeLetters(std::set<char> held) {
  // The callback uses this form, so the follower is owned by the form and does not outlive it. A
  // second call replaces the earlier follower.
  lettersFollower_ = std::make_unique<TFreeLettersFollower>(
      std::move(held), [this](const TFreeLetters& Letters) { SetFreeLetters(Letters); });
}

// Selects the letter, adding it first if needed, so the caller must pass a real letter and not
// '\0'. It does not refresh the OK button; that waits for the next UpdateState, which
// SetFreeLetters and FormShow both call.
void TfmAddDisk::SetLetter(char Value) {
  // The edited disk's own letter is its to keep, whatever the engine told.
  if (!cmbDriveLetter->Enabled()) {
    // A disabled field holds no letters to choose from, so its content is cleared before the first
    // real item goes in.
    cmbDriveLetter->Items().Clear();
    cmbDriveLetter->SetEnabled(true);
  }
  const std::string item = std::string(1, Value) + ":";
  int32_t index = cmbDriveLetter->Items().IndexOf(item);
  if (index < 0) {
    // Keep the list in alphabetical order when the edited disk's own letter joins it.
    const auto& items = cmbDriveLetter->Items().Items();
    // The binary search needs a list that is already sorted. With "C:" and "E:" present, 'D'
    // becomes "D:" and gets index 1, between the two.
    index =
        static_cast<int32_t>(std::lower_bound(items.begin(), items.end(), item) - items.begin());
    cmbDriveLetter->Items().Insert(index, item);
  }
  cmbDriveLetter->SetItemIndex(index);
}

bool TfmAddDisk::Mountable() const {
  return cmbCreation->ItemIndex() == 0;
}
void TfmAddDisk::SetMountable(bool Value) {
  cmbCreation->SetItemIndex(Value ? 0 : 1);
}

// No selection means fsRAW, and index 0 means fsFAT. This is the reverse of SetFileSystem, which
// turns fsRAW into -1.
core::TFileSystem TfmAddDisk::FileSystem() const {
  const int32_t index = cmbFileSystem->ItemIndex();
  return index < 0 ? core::fsRAW : static_cast<core::TFileSystem>(core::fsFAT + index);
}

void TfmAddDisk::SetFileSystem(core::TFileSystem Value) {
  cmbFileSystem->SetItemIndex(Value == core::fsRAW ? -1 : Value - core::fsFAT);
  // The folder memo depends on the file system, so its state is refreshed here as well as when the
  // user picks another item.
  UpdateState();
}

std::vector<std::string> TfmAddDisk::Folders() {
  TStrings& lines = mmCreateFolders->Lines();
  // Going from the last line to the first keeps the indexes still to be visited valid after a
  // deletion.
  for (int32_t i = lines.Count() - 1; i >= 0; --i) {
    const std::string& line = lines[i];
    // An empty line passes this test too, since all_of is true for an empty range. The cast
    // matters for UTF-8 text: bytes above 127 can be negative as plain char and would otherwise
    // count as blank.
    if (std::all_of(line.begin(), line.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= ' '; }))
      lines.Delete(i);
  }
  return lines.Items();
}

// A tick counts only while its box is enabled. Trim and SaveToImage follow the same rule, so a
// tick left in a disabled box never reaches the caller.
bool TfmAddDisk::Dynamic() const {
  return cbDynamicAllocation->Checked() && cbDynamicAllocation->Enabled();
}
void TfmAddDisk::SetDynamic(bool Value) {
  cbDynamicAllocation->SetChecked(Value);
}
bool TfmAddDisk::Trim() const {
  return cbAutomaticTrim->Checked() && cbAutomaticTrim->Enabled();
}
void TfmAddDisk::SetTrim(bool Value) {
  cbAutomaticTrim->SetChecked(Value);
}
bool TfmAddDisk::SaveToImage() const {
  return cbSaveToImage->Checked() && cbSaveToImage->Enabled();
}
void TfmAddDisk::SetSaveToImage(bool Value) {
  cbSaveToImage->SetChecked(Value);
}
// Unlike the other ticks this one counts even while its box is disabled. ShowImageFacts sets it
// from the image's content and then locks the box, so for a hard disk image the result must be
// true although the user cannot change it.
bool TfmAddDisk::HddEmulation() const {
  return cbDiskEmulation->Checked();
}
void TfmAddDisk::SetHddEmulation(bool Value) {
  cbDiskEmulation->SetChecked(Value);
}

// What the engine and the file tell of a chosen image.
struct TImageFacts {
  bool Probed = false;  // the engine recognises the file
  ProbeInfo Info{};
  // Filled only when the probe did not recognise the file; 0 then means that there is no content
  // to describe.
  int64_t ContentSize = 0;
  bool Inspected = false;
  // Has a meaning only when Inspected is true.
  bool IsDisk = false;
};

namespace {

// Runs off the GUI thread, so it must not touch any control. It stops at the first answer: a
// recognised file needs no raw inspection, and a file without content is not inspected either.
TImageFacts ReadImageFacts(const std::string& name) {
  TImageFacts facts;
  facts.Probed = core::ProbeImageFile(name, facts.Info);
  if (facts.Probed) return facts;
  facts.ContentSize = core::GetImageContentSize(name);
  if (facts.ContentSize != 0) {
    std::string error;
    // The error text is not passed on; a failed inspection shows only as Inspected being false,
    // and then no image type is displayed.
    facts.Inspected = core::InspectRawImage(name, facts.IsDisk, error);
  }
  return facts;
}

}  // namespace

void TfmAddDisk::feImageFileChange(TObject*) {
  // Done before the image is read, so the size fields and the OK button follow the name at once.
  UpdateState();
  const std::string name = feImageFile->FileName();
  // What the labels showed was of another name: they wait for this one's.
  lbImageSize->SetVisible(false);
  lbImageType->SetVisible(false);
  if (name.empty()) {
    // Drops the question still open for the former name, so that its answer does not fill the
    // labels of an empty field. The default facts passed next lead to the last case of
    // ShowImageFacts.
    imageQuestion_.Forget();
    ShowImageFacts(name, TImageFacts{});
    return;
  }
  // The engine reads the file: asked off the GUI thread, so typing never
  // waits for it; an answer for an older name is dropped.
  imageQuestion_.Ask([this, name]() -> std::function<void()> {
    // The reading happens here, in the outer function, and the controls are left to the function
    // it returns. The facts are shared between the two through the pointer.
    auto facts = std::make_shared<TImageFacts>(ReadImageFacts(name));
    return [this, name, facts] { ShowImageFacts(name, *facts); };
  });
}

bool TfmAddDisk::CheckingImage() const {
  return imageQuestion_.Busy();
}

// Handles three cases in order: a file the engine recognises, a raw file with content, and a name
// that tells nothing. The first two lock the emulation box, because the image decides that
// setting; the last may give it back to the user.
void TfmAddDisk::ShowImageFacts(const std::string& name, const TImageFacts& facts) {
  if (facts.Probed) {
    const ProbeInfo& info = facts.Info;
    lbImageSize->SetCaption(
        base::Format(Translate("Size %s"), {core::FormatSize(info.ContentSize)}));
    // A nonzero status means that the image has a problem. The size is then hidden and the type
    // label carries the status text instead.
    lbImageSize->SetVisible(info.ContentSize != 0 && info.ImageStatus == 0);
    if (info.ImageStatus != 0)
      lbImageType->SetCaption(Translate(core::GetImageStatusShortText(info.ImageStatus)));
    else
      lbImageType->SetCaption(Translate("Image Type") + ": " +
                              (info.Recognised == 1 ? "VHD" : "VHDX"));
    lbImageType->SetVisible(true);
    cbDiskEmulation->SetChecked(false);
    cbDiskEmulation->SetEnabled(false);
    return;
  }
  if (facts.ContentSize != 0) {
    lbImageSize->SetCaption(base::Format(
        Translate("Size %s"), {core::FormatSize(static_cast<uint64_t>(facts.ContentSize))}));
    lbImageSize->SetVisible(true);
    if (facts.Inspected) {
      // The tick follows the content: set for a whole disk, cleared for a single volume. When the
      // inspection failed the tick keeps its former value, though the box is locked all the same.
      cbDiskEmulation->SetChecked(facts.IsDisk);
      lbImageType->SetCaption(Translate("Image Type") + ": " +
                              Translate(facts.IsDisk ? "Hard Disk" : "Volume"));
      lbImageType->SetVisible(true);
    } else {
      lbImageType->SetVisible(false);
    }
    cbDiskEmulation->SetEnabled(false);
    return;
  }
  lbImageSize->SetVisible(false);
  lbImageType->SetVisible(false);
  // With no facts to go by, the name decides: one that belongs to a virtual disk file keeps the
  // box locked.
  cbDiskEmulation->SetEnabled(!core::IsVirtualDiskFileName(name));
}

void TfmAddDisk::sbCreateImageClick(TObject*) {
  try {
    std::string fileName;
    // When no image was created the field keeps its present name. Exceptions are shown here and do
    // not leave the click handler.
    if (CreateImageDialog(this, fileName)) feImageFile->SetFileName(fileName);
  } catch (const std::exception& e) {
    core::ShowException(e);
  }
}

void TfmAddDisk::btAdvancedClick(TObject*) {
  // The pointer deletes the dialog on every way out, including the early return after a cancel.
  std::unique_ptr<TfmAddDiskMoreSettings> more(CreateForm<TfmAddDiskMoreSettings>(this));
  const core::TFileSystem fs = FileSystem();
  const bool hasImage = HasImage();
  // Decides which options make sense for the present choice. A new exFAT disk gets the format
  // options but neither compression nor the flush options; an image that is saved on shutdown gets
  // only the flush options.
  more->FormatOptionsEnabled = fs != core::fsRAW && !hasImage;
  more->CompressionEnabled = fs == core::fsNTFS && !hasImage;
  more->AutoFlushEnabled = hasImage && SaveToImage();
  more->FlushOnSleepEnabled = hasImage && SaveToImage();
  more->SetVolumeLabel(VolumeLabel);
  more->SetCompression(Compression);
  more->SetNumaNode(NumaNode);
  more->SetNumaSpecified(NumaSpecified);
  more->SetClusterSize(ClusterSize);
  more->SetFlushOnSleep(FlushOnSleep);
  more->SetAutoFlush(AutoFlush);
  more->SetFlushInterval(FlushInterval);
  // The values were copied into the dialog and come back only after OK, so a cancel leaves the
  // fields of this form as they were.
  if (more->ShowModal() != mrOk) return;
  VolumeLabel = more->VolumeLabel();
  Compression = more->Compression();
  NumaNode = more->NumaNode();
  NumaSpecified = more->NumaSpecified();
  ClusterSize = more->ClusterSize();
  FlushOnSleep = more->FlushOnSleep();
  AutoFlush = more->AutoFlush();
  FlushInterval = more->FlushInterval();
}

// Refuses a value in two ways: it shows the error and returns false, or it throws and leaves the
// message to fmModalCtrlbtOkClick. Holding Shift skips the engine probe, the existence test, the
// size limits and the folder name test. The file system's own size check still runs for a disk
// without an image.
bool TfmAddDisk::CheckValues() {
  const std::string imageFile = ImageFile();
  // Read once at the start, so releasing the key during the wait does not change which checks
  // apply.
  const bool bypass = ShiftKeyDown();
  uint64_t size = 0;
  if (imageFile.empty()) {
    size = Size();
    // Outside what the file system can hold, the disk cannot be formatted at all.
    core::CheckSizeForFileSystem(FileSystem(), size);
  } else {
    // The engine reads the image: asked off the GUI thread.
    ProbeInfo info{};
    bool probed = false;
    int64_t contentSize = 0;
    // The work writes to these locals by reference, and they are read as soon as Execute returns.
    // The work must therefore be finished by then.
    TWaitDialog(Translate("Please wait"), [&] {
      probed = !bypass && core::ProbeImageFile(imageFile, info);
      contentSize = core::GetImageContentSize(imageFile);
    }).Execute();
    if (probed && info.ImageStatus != 0) {
      core::ShowError(Translate(core::GetImageStatusText(info.ImageStatus)));
      return false;
    }
    if (!bypass && !FileExists(imageFile)) {
      core::ShowError(Translate("Specified image file does not exist"));
      return false;
    }
    // A negative content size becomes 0. Cast directly, -1 would turn into an enormous unsigned
    // size.
    size = static_cast<uint64_t>(std::max<int64_t>(contentSize, 0));
  }
  if (!bypass) {
    if (size < static_cast<uint64_t>(core::MinVolumeSize) ||
        size > static_cast<uint64_t>(core::MaxVolumeSize))
      throw core::EFormattedError::CreateFmt(
          Translate("RAM disk size must be between %s and %s"),
          {core::FormatSize(core::MinVolumeSize), core::FormatSize(core::MaxVolumeSize)});
    uint64_t avail = 0, total = 0;
    // The limit comes from total memory, not from what is free now: with 16 GB in the machine, 15
    // GB is accepted and anything larger is refused. The comparison with the reserve comes first
    // because the unsigned subtraction would wrap on a smaller machine. If the memory status
    // cannot be read, this limit is not applied.
    if (GetMemoryStatus(avail, total) && total > static_cast<uint64_t>(kReservedMemory) &&
        size > total - kReservedMemory)
      throw core::EFormattedError::CreateFmt(
          Translate("The maximum RAM disk size on this system is %s"),
          {core::FormatSize(total - kReservedMemory)});
  }
  if (!imageFile.empty()) {
    // An image already has its content, so the file system and folders chosen earlier are
    // discarded and the caller reads back fsRAW and no folders. This happens only after the checks
    // above have passed, so a refused image leaves those choices in place.
    SetFileSystem(core::fsRAW);
    mmCreateFolders->Lines().Clear();
  } else if (!bypass) {
    // The backslash is not in this set, so a nested folder such as Temp\Cache is accepted, while
    // Temp/Cache and C:\Temp are refused. Blank lines pass as well, since Folders() removes them
    // later.
    for (const std::string& line : mmCreateFolders->Lines().Items())
      if (line.find_first_of("<>:\"/|?*") != std::string::npos)
        throw core::EFormattedError::CreateFmt(Translate("Incorrect parameter: \"%s\""), {line});
  }
  return true;
}

// The one place where the dialog is given mrOk. After a refusal or an exception the result stays
// unset and the dialog remains open with the values as entered.
void TfmAddDisk::fmModalCtrlbtOkClick(TObject*) {
  try {
    if (CheckValues()) SetModalResult(mrOk);
  } catch (const std::exception& e) {
    core::ShowException(e);
  }
}

}  // namespace gui
