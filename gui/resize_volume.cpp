/*
 * Builds the modal form that asks for a larger volume size and judges, as the input changes,
 * whether that size can be applied. ShowResizeDialog creates the form, has Setup fill in the
 * volume, runs it modally and reads NewSize after OK. The unit chosen in cbSizeUnit sets the
 * limits of seNewSize and how its number becomes bytes, so a unit change goes through SelectUnit
 * before UpdateStatus. UpdateStatus compares with CurrentSize and FileSystem, which Setup has to
 * store first, and it decides whether OK is enabled.
 */
#include "gui/resize_volume.h"

#include <algorithm>
#include <memory>

#include "core/gui_common.h"
#include "core/lang.h"
#include "gui/dialog_support.h"

namespace gui {

using namespace widgets;
using core::Translate;

namespace {

// The range and step of seNewSize, counted in the selected unit and not in bytes.
struct TUnitLimits {
  int32_t MinValue;
  int32_t MaxValue;
  int32_t Increment;
};

// Both units share the ceiling MaxVolumeSize, divided down to whole units. A unit other than suGB
// is treated as MB: at least 16, in steps of 64.
TUnitLimits LimitsOf(int32_t unit) {
  if (unit == suGB) return {1, static_cast<int32_t>(core::MaxVolumeSize / core::SizeGB), 1};
  return {16, static_cast<int32_t>(core::MaxVolumeSize / core::SizeMB), 64};
}

// Owner and parent differ on purpose: the form owns the label, while x and y count from the parent
// it sits in, often a group box.
TLabel* MakeLabel(TComponent* owner, TWinControl* parent, const char* name,
                  const std::string& caption, int32_t x, int32_t y, int32_t w) {
  TLabel* label = Create<TLabel>(owner);
  label->SetName(name);
  label->SetParent(parent);
  label->SetCaption(caption);
  label->SetBounds(x, y, w, 17);
  return label;
}

// The right-hand column of the info box. Auto-size is off so that the label keeps its width of 170
// and right alignment has room to work in.
TLabel* MakeValue(TComponent* owner, TWinControl* parent, const char* name, int32_t y) {
  TLabel* label = MakeLabel(owner, parent, name, "", 170, y, 170);
  label->SetAutoSize(false);
  label->SetAlignment(taRightJustify);
  label->Font().SetStyle(TFontStyles{fsBold});
  return label;
}

}  // namespace

TfmResizeVolume::TfmResizeVolume(TComponent* AOwner) : TForm(AOwner) {
  SetName("fmResizeVolume");
  SetCaption(Translate("Resize"));
  SetBorderStyle(bsDialog);
  SetBorderIcons({biSystemMenu});
  SetBorderWidth(15);
  SetPosition(poOwnerFormCenter);
  SetClientWidth(385);
  SetClientHeight(300);

  gbVolumeInfo = Create<TGroupBox>(this);
  gbVolumeInfo->SetName("gbVolumeInfo");
  gbVolumeInfo->SetParent(this);
  gbVolumeInfo->SetCaption(Translate("Disk Information"));
  gbVolumeInfo->SetBounds(15, 15, 355, 100);
  lbVolume = MakeLabel(this, gbVolumeInfo, "lbVolume", Translate("Drive Letter"), 12, 8, 150);
  lbVolumeValue = MakeValue(this, gbVolumeInfo, "lbVolumeValue", 8);
  lbCurrentSize =
      MakeLabel(this, gbVolumeInfo, "lbCurrentSize", Translate("Current Size"), 12, 32, 150);
  lbCurrentSizeValue = MakeValue(this, gbVolumeInfo, "lbCurrentSizeValue", 32);
  lbFileSystem =
      MakeLabel(this, gbVolumeInfo, "lbFileSystem", Translate("File System"), 12, 56, 150);
  lbFileSystemValue = MakeValue(this, gbVolumeInfo, "lbFileSystemValue", 56);

  gbNewSize = Create<TGroupBox>(this);
  gbNewSize->SetName("gbNewSize");
  gbNewSize->SetParent(this);
  gbNewSize->SetCaption(Translate("New Size"));
  gbNewSize->SetBounds(15, 125, 355, 64);
  seNewSize = Create<TSpinEdit>(this);
  seNewSize->SetName("seNewSize");
  seNewSize->SetParent(gbNewSize);
  seNewSize->SetBounds(12, 8, 200, 26);
  cbSizeUnit = Create<TComboBox>(this);
  cbSizeUnit->SetName("cbSizeUnit");
  cbSizeUnit->SetParent(gbNewSize);
  cbSizeUnit->SetStyle(csDropDownList);
  cbSizeUnit->SetBounds(220, 8, 120, 26);

  lbResizeStatus = MakeLabel(this, this, "lbResizeStatus", "", 15, 200, 355);

  fmModalCtrl = Create<TfmModalCtrl>(this);
  fmModalCtrl->SetParent(this);
  fmModalCtrl->btOK->SetCaption(Translate("Resize"));
  // TfmModalCtrl makes btOK the default button; that is taken back here, so Enter does not start a
  // resize by itself.
  fmModalCtrl->btOK->SetDefault(false);
  fmModalCtrl->btCancel->SetCaption(Translate("Cancel"));
  fmModalCtrl->SetBounds(98, 230, 272, 36);
  // The buttons are anchored to the right, so they are placed after the row got its final width of
  // 272. Cancel ends at 184 + 88 = 272, and OK ends at 176, which leaves a gap of 8.
  fmModalCtrl->btCancel->SetBounds(184, 0, 88, 34);
  fmModalCtrl->btOK->SetBounds(16, 0, 160, 34);

  // The item index is passed on as the unit, so the order here has to match suMB and suGB.
  cbSizeUnit->Items().Assign({Translate("MB"), Translate("GB")});
  SelectUnit(suGB);
  for (TLabel* value : {lbVolumeValue, lbCurrentSizeValue, lbFileSystemValue})
    value->Font().SetStyle(TFontStyles{fsBold});

  seNewSize->OnChange = [this](TObject*) { UpdateStatus(); };
  cbSizeUnit->OnChange = [this](TObject*) {
    SelectUnit(cbSizeUnit->ItemIndex());
    UpdateStatus();
  };
}

// Serves both Setup and the combo box's own change handler; in the latter case the index already
// matches and is left alone. The number in seNewSize is not converted: 20 entered as GB becomes 20
// MB.
void TfmResizeVolume::SelectUnit(int32_t Unit) {
  if (cbSizeUnit->ItemIndex() != Unit) cbSizeUnit->SetItemIndex(Unit);
  const TUnitLimits limits = LimitsOf(Unit);
  seNewSize->SetMinValue(limits.MinValue);
  seNewSize->SetMaxValue(limits.MaxValue);
  seNewSize->SetIncrement(limits.Increment);
}

void TfmResizeVolume::Setup(const std::string& DriveText, uint64_t ACurrentSize,
                            core::TFileSystem AFileSystem) {
  lbVolumeValue->SetCaption(DriveText);
  lbCurrentSizeValue->SetCaption(core::FormatSize(ACurrentSize));
  lbFileSystemValue->SetCaption(std::string(core::FileSystemNames[AFileSystem]));
  CurrentSize = ACurrentSize;
  FileSystem = AFileSystem;
  // Whole gigabytes are offered in GB, one more than now: 4 GB starts at 5. Other sizes are
  // offered in MB, 512 more: 1536 MB starts at 2048.
  const bool wholeGiB = ACurrentSize % core::SizeGB == 0;
  SelectUnit(wholeGiB ? suGB : suMB);
  const uint64_t start =
      wholeGiB ? ACurrentSize / core::SizeGB + 1 : ACurrentSize / core::SizeMB + 512;
  // MaxValue is that of the unit just selected, so SelectUnit has to run first. The minimum is
  // taken in 64 bits, before the cast could cut the value. A volume already at the maximum starts
  // there and is refused by UpdateStatus as not larger.
  seNewSize->SetValue(static_cast<int32_t>(
      std::min<uint64_t>(static_cast<uint64_t>(seNewSize->MaxValue()), start)));
  UpdateStatus();
}

uint64_t TfmResizeVolume::NewSize() const {
  return static_cast<uint64_t>(SizeInBytes(*seNewSize, cbSizeUnit->ItemIndex()));
}

// The first reason that applies wins: file system, then size, then memory.
void TfmResizeVolume::UpdateStatus() {
  const uint64_t newSize = NewSize();
  const char* status;
  if (FileSystem != core::fsNTFS) {
    status = "Incompatible file system in use";
  } else if (newSize > CurrentSize) {
    // One gigabyte of memory is to stay free. With 6 GB available, growing from 4 to 8 GB needs 4
    // of the usable 5 and passes; growing to 10 GB needs 6 and is refused.
    const uint64_t reserve = static_cast<uint64_t>(core::SizeGB);
    uint64_t avail = 0, total = 0;
    // The comparison with the reserve comes before the subtraction, which is unsigned and would
    // wrap to a huge number. If GetMemoryStatus returns false, memory does not count against the
    // resize.
    if (GetMemoryStatus(avail, total) &&
        (avail <= reserve || avail - reserve < newSize - CurrentSize))
      status = "Not enough free memory";
    else
      status = "Ready to resize";
  } else {
    // Also a field emptied or holding no number: its size is 0.
    status = "New size must be larger than the current size";
  }
  lbResizeStatus->SetCaption(Translate(status));
  // Compares the untranslated text, so the button does not depend on the language. Changing the
  // wording above means changing it here too.
  fmModalCtrl->btOK->SetEnabled(std::string_view(status) == "Ready to resize");
}

bool ShowResizeDialog(TComponent* Owner, const std::string& DriveText, uint64_t CurrentSize,
                      core::TFileSystem FileSystem, uint64_t& NewSize) {
  NewSize = 0;
  std::unique_ptr<TfmResizeVolume> form(CreateForm<TfmResizeVolume>(Owner));
  form->Setup(DriveText, CurrentSize, FileSystem);
  if (form->ShowModal() != mrOk) return false;
  // The size is read from the controls, so this has to happen while the form still exists.
  NewSize = form->NewSize();
  return true;
}

}  // namespace gui
