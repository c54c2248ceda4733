/*
 * Builds a dialog that takes an image file name and a drive letter and shows what kind of image
 * the file holds. The constructor creates the controls and hooks up the handlers, and FormCreate
 * leaves OK disabled. From then on feFileNameChange decides whether OK is enabled: it runs when
 * the file name changes, and again from SetFreeLetters once the letters are filled in. The click
 * on OK makes one last check before the dialog closes with mrOk.
 */
#include "gui/mount_image.h"

#include <sys/stat.h>

#include "core/gui_common.h"
#include "core/lang.h"
#include "core/linux/images.h"
#include "gui/dialog_support.h"

namespace gui {

using namespace widgets;
using core::Translate;

namespace {

// Follows links, as opening the file would.
bool FileExists(const std::string& name) {
  // A name stat cannot resolve, the empty one included, counts as missing, and so does a folder.
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

TLabel* MakeLabel(TComponent* owner, TWinControl* parent, const char* name,
                  const std::string& caption, int32_t x, int32_t y, int32_t w) {
  TLabel* label = Create<TLabel>(owner);
  label->SetName(name);
  label->SetParent(parent);
  label->SetCaption(caption);
  label->SetBounds(x, y, w, 17);
  return label;
}

}  // namespace

TfmMountImage::TfmMountImage(TComponent* AOwner) : TForm(AOwner) {
  SetName("fmMountImage");
  SetCaption(Translate("Mount Image"));
  SetBorderStyle(bsDialog);
  SetBorderIcons({biSystemMenu});
  SetBorderWidth(15);
  SetPosition(poOwnerFormCenter);
  SetClientWidth(440);
  SetClientHeight(205);

  lbFileName = MakeLabel(this, this, "lbFileName", Translate("Image File Name"), 15, 15, 410);
  feFileName = Create<TFileNameEdit>(this);
  feFileName->SetName("feFileName");
  feFileName->SetParent(this);
  feFileName->SetBounds(15, 35, 380, 34);

  nbIdent = Create<TNotebook>(this);
  nbIdent->SetName("nbIdent");
  nbIdent->SetParent(this);
  nbIdent->SetBounds(15, 76, 200, 58);
  pgLetter = nbIdent->AddPage("pgLetter");
  lbDriveLetter = MakeLabel(this, pgLetter, "lbDriveLetter", Translate("Drive Letter"), 0, 0, 190);
  cmbDriveLetter = Create<TComboBox>(this);
  cmbDriveLetter->SetName("cmbDriveLetter");
  cmbDriveLetter->SetParent(pgLetter);
  cmbDriveLetter->SetStyle(csDropDownList);
  cmbDriveLetter->SetDropDownCount(20);
  cmbDriveLetter->SetBounds(0, 20, 120, 26);

  lbImageType = MakeLabel(this, this, "lbImageType", Translate("Image Type"), 225, 72, 200);
  // Right justification needs the fixed width, as an auto-sized label shrinks to its text. The
  // right edge is 225 + 200 = 425, the client width of 440 less a margin of 15.
  lbImageType->SetAutoSize(false);
  lbImageType->SetAlignment(taRightJustify);
  lbImageType->SetBounds(225, 76, 200, 17);
  lbImageTypeValue = MakeLabel(this, this, "lbImageTypeValue", "", 225, 100, 200);
  lbImageTypeValue->SetAutoSize(false);
  lbImageTypeValue->SetAlignment(taRightJustify);
  lbImageTypeValue->Font().SetStyle(TFontStyles{fsBold});

  fmModalCtrl = Create<TfmModalCtrl>(this);
  fmModalCtrl->SetParent(this);
  fmModalCtrl->btOK->SetCaption(Translate("OK"));
  fmModalCtrl->btCancel->SetCaption(Translate("Cancel"));
  fmModalCtrl->SetBounds(225, 150, 200, 36);
  // The OK button closes only through its check.
  fmModalCtrl->btOK->SetModalResult(mrNone);

  feFileName->OnChange = [this](TObject* s) { feFileNameChange(s); };
  fmModalCtrl->btOK->OnClick = [this](TObject* s) { ModalCtrlFramebtOkClick(s); };
  OnCreate = [this](TObject* s) { FormCreate(s); };
}

void TfmMountImage::FormCreate(TObject*) {
  nbIdent->SetPageIndex(0);
  lbImageTypeValue->SetCaption("");
  feFileName->Filter = Translate("Quorlyn Volume Image") + "|*.img";
  feFileName->DefaultExt = ".img";
  fmModalCtrl->btOK->SetEnabled(false);
}

char TfmMountImage::Letter() const {
  return ChosenDriveLetter(*cmbDriveLetter);
}

void TfmMountImage::SetFreeLetters(const TFreeLetters& Letters) {
  FillFreeDriveLetters(*cmbDriveLetter, Letters);
  // OK depends on the letter too: a good file entered before the letters arrived enables it only
  // now.
  feFileNameChange(this);
}

void TfmMountImage::FollowFreeLetters(std::set<char> held) {
  // The follower calls back into this dialog, so the dialog owns it; a second call replaces the
  // first follower.
  lettersFollower_ = std::make_unique<TFreeLettersFollower>(
      std::move(held), [this](const TFreeLetters& Letters) { SetFreeLetters(Letters); });
}

void TfmMountImage::feFileNameChange(TObject*) {
  const std::string name = FileName();
  if (FileExists(name)) {
    bool isDisk = false;
    std::string error;
    if (core::InspectRawImage(name, isDisk, error)) {
      HardDisk = isDisk;
      lbImageTypeValue->SetCaption(Translate(isDisk ? "Hard Disk" : "Volume"));
      fmModalCtrl->btOK->SetEnabled(IsAbsoluteImagePath(name) && Letter() != '\0');
    } else {
      // The reason takes the place of the kind, and OK goes off whatever the letter.
      lbImageTypeValue->SetCaption(error);
      fmModalCtrl->btOK->SetEnabled(false);
    }
    return;
  }
  lbImageTypeValue->SetCaption("");
  // A missing file does not disable OK: given an absolute path and a letter, the click reports it.
  fmModalCtrl->btOK->SetEnabled(IsAbsoluteImagePath(name) && Letter() != '\0');
}

void TfmMountImage::ModalCtrlFramebtOkClick(TObject*) {
  // Returning without a modal result keeps the dialog open for another name.
  if (!FileExists(FileName())) {
    core::ShowError(Translate("Specified image file does not exist"));
    return;
  }
  SetModalResult(mrOk);
}

}  // namespace gui
