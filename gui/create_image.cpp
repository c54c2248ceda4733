/*
 * Builds the dialog for a new image file, checks the input and has the image written. The
 * constructor makes the controls and hooks up the handlers, and FormCreate sets the starting
 * values. The OK button has no modal result of its own: btOkClick closes the form only after
 * CheckValues agrees. CreateImageDialog then copies the values from the closed form into a
 * TImageCreator and runs it behind the wait dialog. List positions stand for enum values
 * throughout, so items and enums must keep the same order.
 */
#include "gui/create_image.h"

#include <sys/stat.h>

#include <memory>

#include "base/ascii.h"
#include "core/gui_common.h"
#include "core/lang.h"
#include "core/linux/images.h"
#include "core/linux/virtual_volume.h"
#include "gui/dialog_support.h"
#include "gui/wait_dialog.h"
#include "platform/os_util.h"

namespace gui {

using namespace widgets;
using core::Translate;

namespace {

TLabel* MakeLabel(TForm* form, const char* name, const std::string& caption, int32_t x, int32_t y,
                  int32_t w) {
  TLabel* label = Create<TLabel>(form);
  label->SetName(name);
  label->SetParent(form);
  label->SetCaption(caption);
  label->SetBounds(x, y, w, 17);
  return label;
}

// The drop-down list style lets the user pick an item but not type one, so ItemIndex alone carries
// the choice.
TComboBox* MakeList(TForm* form, const char* name, int32_t x, int32_t y, int32_t w) {
  TComboBox* box = Create<TComboBox>(form);
  box->SetName(name);
  box->SetParent(form);
  box->SetStyle(csDropDownList);
  box->SetBounds(x, y, w, 26);
  return box;
}

bool Exists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

}  // namespace

// Controls are created with the form as their owner, and the members are plain pointers to them.
// The handlers capture this, so they are valid only as long as the form is.
TfmCreateImage::TfmCreateImage(TComponent* AOwner) : TForm(AOwner) {
  SetName("fmCreateImage");
  SetCaption(Translate("Create Image"));
  SetBorderStyle(bsDialog);
  SetBorderIcons({biSystemMenu});
  SetBorderWidth(15);
  SetPosition(poOwnerFormCenter);
  SetClientWidth(440);
  SetClientHeight(350);

  lbFileName = MakeLabel(this, "lbFileName", Translate("Image File Name"), 15, 15, 410);
  feFileName = Create<TFileNameEdit>(this);
  feFileName->SetName("feFileName");
  feFileName->SetParent(this);
  feFileName->DialogKind = dkSave;
  feFileName->SetBounds(15, 35, 380, 34);

  lbImageSize = MakeLabel(this, "lbImageSize", Translate("Size"), 15, 72, 200);
  seSize = Create<TSpinEdit>(this);
  seSize->SetName("seSize");
  seSize->SetParent(this);
  seSize->SetBounds(15, 92, 120, 26);
  cbSizeUnit = MakeList(this, "cbSizeUnit", 140, 92, 75);
  // The item index is passed on as the unit to ConfigureSizeEdit and SizeInBytes, so the order
  // here must match the unit constants.
  cbSizeUnit->Items().Assign({Translate("MB"), Translate("GB")});
  cbSizeUnit->SetItemIndex(suGB);

  lbFileSystem = MakeLabel(this, "lbFileSystem", Translate("File System"), 225, 72, 200);
  cmbFileSystem = MakeList(this, "cmbFileSystem", 225, 92, 200);

  leLabel = Create<TLabeledEdit>(this);
  leLabel->SetName("leLabel");
  leLabel->SetParent(this);
  leLabel->EditLabel()->SetCaption(Translate("Volume Label"));
  leLabel->SetBounds(15, 148, 200, 26);

  lbImageType = MakeLabel(this, "lbImageType", Translate("Image Type"), 225, 128, 200);
  cmbImageType = MakeList(this, "cmbImageType", 225, 148, 200);
  // Same order as TImageTypeIndex, which HardDisk and the hint compare the index with.
  cmbImageType->Items().Assign({Translate("Volume"), Translate("Hard Disk")});
  lbImageTypeHint = MakeLabel(this, "lbImageTypeHint", "", 15, 186, 410);
  lbImageTypeHint->Font().SetColor(clGrayText);
  lbImageTypeHint->SetWordWrap(true);
  // Replaces the one-line height of 17 from MakeLabel, so that the wrapped hint has room for a
  // second line.
  lbImageTypeHint->SetHeight(36);
  lbSize = MakeLabel(this, "lbSize", "", 15, 230, 410);
  // Hidden until feFileNameChange has a free space figure to show.
  lbSize->SetVisible(false);

  fmModalCtrl = Create<TfmModalCtrl>(this);
  fmModalCtrl->SetParent(this);
  fmModalCtrl->btOK->SetCaption(Translate("OK"));
  fmModalCtrl->btCancel->SetCaption(Translate("Cancel"));
  fmModalCtrl->SetBounds(225, 270, 200, 36);

  cmbFileSystem->OnChange = [this](TObject* s) { cmbFileSystemChange(s); };
  cmbImageType->OnChange = [this](TObject* s) { cmbImageTypeChange(s); };
  cbSizeUnit->OnChange = [this](TObject*) { ConfigureSizeEdit(cbSizeUnit->ItemIndex(), *seSize); };
  feFileName->OnChange = [this](TObject* s) { feFileNameChange(s); };
  OnCreate = [this](TObject* s) { FormCreate(s); };
}

// Calls the change handlers directly after setting the lists, so the hint and the label field fit
// the starting choice without relying on a change event.
void TfmCreateImage::FormCreate(TObject*) {
  cmbImageType->SetItemIndex(itVolume);
  cmbImageTypeChange(this);
  lbSize->Font().SetStyle(TFontStyles{fsBold});
  ConfigureSizeEdit(suGB, *seSize);
  feFileName->DefaultExt = ".img";
  feFileName->Filter = core::GetSaveImageFilter();
  // The OK button closes only through the checks.
  fmModalCtrl->btOK->SetModalResult(mrNone);
  // No file name has been entered yet; feFileNameChange enables the button once the path is
  // absolute.
  fmModalCtrl->btOK->SetEnabled(false);
  fmModalCtrl->btOK->OnClick = [this](TObject* s) { btOkClick(s); };
  cmbFileSystem->Items().Clear();
  // Item 0 is fsFAT and the rest follow in enum order up to fsExFAT, so an index is the enum value
  // minus fsFAT. FileSystem adds fsFAT back, and the preselection of NTFS below uses the same
  // offset.
  for (int32_t fs = core::fsFAT; fs <= core::fsExFAT; ++fs)
    cmbFileSystem->Items().Add(std::string(core::FileSystemNames[fs]));
  cmbFileSystem->SetItemIndex(core::fsNTFS - core::fsFAT);
  cmbFileSystemChange(this);
}

// An empty size field counts as 0 bytes.
int64_t TfmCreateImage::Size() const {
  return SizeInBytes(*seSize, cbSizeUnit->ItemIndex());
}

core::TFileSystem TfmCreateImage::FileSystem() const {
  const int32_t index = cmbFileSystem->ItemIndex();
  // With nothing selected the index is -1, which must not be added to fsFAT; fsRAW stands for no
  // file system.
  return index < 0 ? core::fsRAW : static_cast<core::TFileSystem>(core::fsFAT + index);
}

void TfmCreateImage::cmbFileSystemChange(TObject*) {
  // A volume label needs a file system to hold it.
  leLabel->SetEnabled(cmbFileSystem->ItemIndex() >= 0);
}

void TfmCreateImage::cmbImageTypeChange(TObject*) {
  lbImageTypeHint->SetCaption(
      Translate(cmbImageType->ItemIndex() == itHardDisk
                    ? "Creates an MBR. Use only if you need hard disk emulation."
                    : "Recommended for most uses. Mounts directly as a drive letter."));
}

// Runs on each change of the name. It restarts the free space question and decides whether the
// type list and the OK button can be used.
void TfmCreateImage::feFileNameChange(TObject*) {
  const std::string name = FileName();
  const bool absolute = IsAbsoluteImagePath(name);
  // The label shows once the engine has told the drive's space: asked off
  // the GUI thread, and only the answer for the name shown now lands.
  lbSize->SetVisible(false);
  if (absolute && name.size() >= 2 && name[1] == ':') {
    const char letter = base::ToAsciiUpper(name[0]);
    // The outer function only asks and touches no control; the function it returns updates the
    // label. The letter is captured by value because the name may change meanwhile. For
    // c:\images\a.img the question is about C:\. If it fails, the empty function returned leaves
    // the label hidden.
    spaceQuestion_.Ask([this, letter]() -> std::function<void()> {
      uint64_t freeBytes = 0, totalBytes = 0;
      if (!platform::OSUtilInstance()->GetDiskSpace(std::string(1, letter) + ":\\", freeBytes,
                                                    totalBytes))
        return {};
      return [this, letter, freeBytes] {
        lbSize->SetCaption(base::Format(Translate("Free Space on %s: %s"),
                                        {std::string(1, letter), core::FormatSize(freeBytes)}));
        lbSize->SetVisible(true);
      };
    });
  } else {
    // A path such as /home/a.img names no drive. Dropping the pending question keeps a late answer
    // for the previous name from showing beside it.
    spaceQuestion_.Forget();
  }
  cmbImageType->SetEnabled(!core::IsVirtualDiskFileName(name));
  // Only the form of the path is judged here; size, extension and an existing file wait for the
  // click on OK.
  fmModalCtrl->btOK->SetEnabled(absolute);
}

// Refuses in two ways: a bad size is thrown as an exception, which btOkClick reports, while a
// wrong extension or a declined replacement returns false. The question about replacing comes
// last, so the user is not asked about a file when another value would be refused anyway.
bool TfmCreateImage::CheckValues() {
  const int64_t size = Size();
  // Both limits are themselves allowed sizes.
  if (size < core::MinVolumeSize || size > core::MaxVolumeSize)
    throw core::EFormattedError::CreateFmt(
        Translate("Image size must be between %s and %s"),
        {core::FormatSize(core::MinVolumeSize), core::FormatSize(core::MaxVolumeSize)});
  // No result is used here, so a refusal can reach the caller only as an exception.
  core::CheckSizeForFileSystem(FileSystem(), static_cast<uint64_t>(size));
  const std::string name = FileName();
  // Of the virtual disk names only VHDX passes; names that are not virtual disks skip this test.
  if (core::IsVirtualDiskFileName(name) && !core::IsVhdxFileName(name)) {
    core::ShowError(
        Translate("New virtual hard disks are created as VHDX. Use the .vhdx extension."));
    return false;
  }
  // Creating the image replaces the file; its content would be gone unasked.
  if (Exists(name) &&
      !core::AskWarningFmt(Translate("The file %s already exists. Do you want to replace it?"),
                           {name}, Translate("OK"), Translate("Cancel")))
    return false;
  return true;
}

// Exceptions end here, so after a refused value the form stays open with the input intact and can
// be corrected.
void TfmCreateImage::btOkClick(TObject*) {
  try {
    if (CheckValues()) SetModalResult(mrOk);
  } catch (const std::exception& e) {
    core::ShowException(e);
  }
}

bool CreateImageDialog(TComponent* Owner, std::string& FileName) {
  // Cleared first and set only after the creation has finished, so the caller has no name after a
  // cancel or an error.
  FileName.clear();
  std::unique_ptr<TfmCreateImage> form(CreateForm<TfmCreateImage>(Owner));
  if (form->ShowModal() != mrOk) return false;
  // The wait dialog's function holds a reference to the creator, so the creator is declared before
  // the dialog and outlives it.
  core::TImageCreator creator;
  creator.Option = 1;
  creator.FileName = form->FileName();
  creator.Size = form->Size();
  creator.FormatWord = form->FileSystem();
  // The label is adapted to the chosen file system, so both have to come from the same form state.
  creator.VolumeLabel = core::SanitizeVolumeLabel(form->FileSystem(), form->leLabel->Text());
  creator.HardDisk = form->HardDisk();
  TWaitDialog wait(Translate("Creating image..."), [&creator] { creator.Execute(); });
  wait.Execute();
  FileName = creator.FileName;
  return true;
}

}  // namespace gui
