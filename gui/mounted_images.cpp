/*
 * Lists the mounted images and lets the user unmount, resize or open them. ReadMountedImages
 * gathers the engine's list together with one row of extra facts per volume, and SetImages hands
 * both to the tree, whose nodes find their volume and row by index through VolumeOf. Engine work
 * started from the dialog runs as a job behind a wait dialog, and its results are used after
 * Execute has returned. A resize that succeeded, or may still be carried out, ends in Refresh,
 * which reads everything again.
 */
#include "gui/mounted_images.h"

#include "gui/common_tree.h"
#include "gui/dark_mode.h"

#include "core/gui_common.h"
#include "core/lang.h"
#include "engine/include/zeplo.h"
#include "gui/resize_volume.h"
#include "gui/wait_dialog.h"
#include "platform/drives.h"
#include "platform/os_util.h"

namespace gui {

using namespace widgets;
using namespace vorel;
using core::Translate;

namespace {

constexpr int32_t kDriveImage = 2;

// The drive as the list and the messages show it: letter 'R' gives "R:".
std::string DriveText(const core::TOpenVolume& volume) {
  return std::string(1, volume.GetLetter()) + ":";
}

// The root path of `letter` as a path of this machine; asks the engine.
// Empty when it did not tell: the drive's path is never handed on, to be
// asked about again where nothing shows that the engine is awaited.
std::string LocalRootPath(char letter) {
  std::string path;
  // For 'R' the path asked about is "R:\"; whatever a failed call may have left in the result is
  // cleared, so callers need to test only for empty.
  if (!platform::MapDrivePath(std::string(1, letter) + ":\\", path)) path.clear();
  return path;
}

}  // namespace

// Rows is filled in step with Images, so row i describes volume i; code that uses either relies on
// that order. The facts are collected here once, so drawing a cell takes them from the row instead
// of looking up the file size again.
TMountedImagesRead ReadMountedImages() {
  TMountedImagesRead read;
  read.Images = std::make_unique<core::TOpenVolumeList>(2);
  for (int32_t i = 0; i < read.Images->Count(); ++i) {
    core::TOpenVolume* volume = read.Images->GetItem(i);
    TMountedImageRow row;
    row.ImageFile = volume->GetImageFileName();
    // Without an image file there is no size to ask for, and the On Disk cell stays blank.
    if (!row.ImageFile.empty()) row.OnDiskBytes = platform::GetFileSizeOnDisk(row.ImageFile);
    row.FileSystemName = volume->GetFileSystemName();
    read.Rows.push_back(std::move(row));
  }
  return read;
}

TfmMountedImages::TfmMountedImages(TComponent* AOwner) : TForm(AOwner) {
  SetName("fmMountedImages");
  SetCaption(Translate("Mounted Images"));
  SetBorderStyle(bsDialog);
  SetBorderIcons({biSystemMenu});
  SetBorderWidth(15);
  SetPosition(poOwnerFormCenter);
  SetClientWidth(700);
  SetClientHeight(330);

  stImages = Create<TVorelStringTree>(this);
  stImages->SetName("stImages");
  stImages->SetParent(this);
  stImages->SetBounds(15, 15, 670, 250);
  TVRHeader& header = stImages->Header();
  const char* captions[] = {"Drive Letter", "Size", "On Disk", "Image File"};
  const int32_t widths[] = {120, 150, 150, 240};
  for (int i = 0; i < 4; ++i) {
    TVorelTreeColumn* column = header.Columns().Add();
    column->SetText(Translate(captions[i]));
    column->SetWidth(widths[i]);
  }
  // Columns count from 0, so 3 is the image file, whose paths vary most in length. The widths add
  // up to 660 of the list's 670, and this column takes up the difference.
  header.SetAutoSizeIndex(3);
  // Comes after the captions are set, since a translated caption may need more than the width
  // given above.
  GrowColumnsToCaptions(*stImages);
  header.SetOptions(header.Options() | TVRHeaderOptions{hoVisible, hoAutoResize});
  UseDarkHeaderPainter(*stImages);
  UseVisibleUnfocusedSelection(*stImages);
  TCustomVorelTreeOptions& options = stImages->TreeOptions();
  options.SetSelectionOptions(options.SelectionOptions() |
                              TVRSelectionOptions{toFullRowSelect, toMultiSelect});

  btResize = Create<TButton>(this);
  btResize->SetName("btResize");
  btResize->SetParent(this);
  btResize->SetCaption(Translate("Resize"));
  btResize->SetBounds(15, 280, 120, 34);

  fmModalCtrl = Create<TfmModalCtrl>(this);
  fmModalCtrl->SetParent(this);
  // The right edge, 408 + 277 = 685, meets that of the list, 15 + 670. Inside the frame Cancel
  // ends at 189 + 88 = 277 as well.
  fmModalCtrl->SetBounds(408, 280, 277, 36);
  fmModalCtrl->btOK->SetCaption(Translate("Unmount"));
  fmModalCtrl->btOK->SetBounds(16, 0, 165, 34);
  fmModalCtrl->btCancel->SetCaption(Translate("Cancel"));
  fmModalCtrl->btCancel->SetBounds(189, 0, 88, 34);

  stImages->OnGetText = [this](TBaseVorelTree*, PVorelNode Node, TColumnIndex Column, TVSTTextType,
                               std::string& Text) {
    Text.clear();
    core::TOpenVolume* volume = VolumeOf(Node);
    if (!volume) return;
    // Indexing is within range here because VolumeOf has already checked the node against Rows.
    const TMountedImageRow& row = Rows[Node->Index];
    switch (Column) {
      case 0:
        Text = DriveText(*volume);
        break;
      case 1:
        Text = core::FormatSize(volume->Info.Size);
        break;
      case 2:
        if (!row.ImageFile.empty()) Text = core::FormatSize(row.OnDiskBytes);
        break;
      case 3:
        Text = row.ImageFile;
        break;
      default:
        break;
    }
  };
  stImages->OnGetImageIndex = [](TBaseVorelTree*, PVorelNode, TVRImageKind Kind,
                                 TColumnIndex Column, bool&, int32_t& ImageIndex) {
    // Both kinds are answered so that the drive keeps its picture when its row is selected; other
    // columns leave the index untouched.
    if (Column == 0 && (Kind == ikNormal || Kind == ikSelected)) ImageIndex = kDriveImage;
  };
  stImages->OnFocusChanged = [this](TBaseVorelTree*, PVorelNode Node, TColumnIndex) {
    NodeChanged(Node);
  };
  stImages->OnChange = [this](TBaseVorelTree*, PVorelNode Node) { NodeChanged(Node); };
  stImages->OnNodeDblClick = [this](TBaseVorelTree*, const THitInfo& HitInfo) {
    core::TOpenVolume* volume = VolumeOf(HitInfo.HitNode);
    if (!volume) return;
    std::string path;
    // The letter is copied before the job starts, so the job needs nothing from the volume. A path
    // that stays empty opens nothing.
    const char letter = volume->GetLetter();
    TWaitDialog(Translate("Please wait"), [letter, &path] {
      path = LocalRootPath(letter);
    }).Execute();
    if (!path.empty()) platform::OSUtilInstance()->OpenDocument(path);
  };
  btResize->OnClick = [this](TObject* s) { btResizeClick(s); };
  fmModalCtrl->btOK->OnClick = [this](TObject* s) { fmModalCtrlbtOkClick(s); };
  OnCreate = [this](TObject* s) { FormCreate(s); };
}

void TfmMountedImages::FormCreate(TObject*) {
  stImages->SetRootNodeCount(0);
  fmModalCtrl->btOK->SetEnabled(false);
  btResize->SetEnabled(false);
}

void TfmMountedImages::SetImages(TMountedImagesRead Read) {
  stImages->BeginUpdate();
  // The tree is emptied before the lists are swapped, as its nodes are mere indexes into them: an
  // old node 4 would otherwise point into a new list of perhaps two. A null Images gives an empty
  // tree.
  stImages->SetRootNodeCount(0);
  Images = std::move(Read.Images);
  Rows = std::move(Read.Rows);
  stImages->SetRootNodeCount(Images ? static_cast<uint32_t>(Images->Count()) : 0);
  stImages->EndUpdate();
}

// Gives nullptr for no node, before the first SetImages, and for an index beyond either list.
// Don't keep the result across SetImages, which replaces the list it came from.
core::TOpenVolume* TfmMountedImages::VolumeOf(PVorelNode Node) const {
  if (!Node || !Images || static_cast<int32_t>(Node->Index) >= Images->Count() ||
      Node->Index >= Rows.size())
    return nullptr;
  return Images->GetItem(static_cast<int32_t>(Node->Index));
}

void TfmMountedImages::NodeChanged(PVorelNode Node) {
  fmModalCtrl->btOK->SetEnabled(Node != nullptr);
  btResize->SetEnabled(Node != nullptr);
}

void TfmMountedImages::Refresh() {
  TMountedImagesRead read;
  // The job fills only the local value; the tree is touched after the wait is over.
  TWaitDialog(Translate("Please wait"), [&read] { read = ReadMountedImages(); }).Execute();
  SetImages(std::move(read));
}

// Takes the selected volumes in turn, each first without force. A refusal or a declined question
// ends the whole run, and a failed forced unmount does too, through the outer catch. With three
// selected and the second refused, the first stays unmounted and the third is not tried.
void TfmMountedImages::fmModalCtrlbtOkClick(TObject*) {
  try {
    for (PVorelNode node = stImages->GetFirstSelected(); node;
         node = stImages->GetNextSelected(node)) {
      core::TOpenVolume* volume = VolumeOf(node);
      if (!volume) continue;
      auto unmount = [volume](bool force) {
        TWaitDialog(Translate("Unmounting..."), [volume, force] {
          volume->Unmount(force);
        }).Execute();
      };
      try {
        unmount(false);
      } catch (const std::exception& e) {
        // Refused to this user, a forced unmount would be refused as well.
        const auto* refused = dynamic_cast<const core::EVolumeError*>(&e);
        if (refused && core::EngineRefusedCaller(refused->ErrorCode)) {
          core::ShowErrorFmt(Translate("Unable to unmount volume %s"), {DriveText(*volume)},
                             refused->Cause);
          break;
        }
        if (!core::AskWarningFmt(
                Translate("Unable to unmount volume %s. It may contain open files or be "
                          "locked. Force unmount?"),
                {DriveText(*volume)}, Translate("Force Unmount"), Translate("Cancel")))
          break;
        unmount(true);
      }
    }
  } catch (const std::exception& e) {
    core::ShowException(e);
  }
}

void TfmMountedImages::btResizeClick(TObject*) {
  core::TOpenVolume* volume = VolumeOf(stImages->GetFirstSelected());
  if (!volume) return;
  core::TFileSystem fileSystem = core::fsRAW;
  // A name that matches no known file system is treated as raw; setting it again discards anything
  // the failed lookup may have stored. The selected node cannot be null here, since VolumeOf found
  // a volume for it.
  if (!core::FileSystemFromName(Rows[stImages->GetFirstSelected()->Index].FileSystemName,
                                fileSystem))
    fileSystem = core::fsRAW;
  uint64_t newSize = 0;
  if (!ShowResizeDialog(this, DriveText(*volume), volume->Info.Size, fileSystem, newSize)) return;
  bool resized = false;
  uint32_t code = 0;
  const uint64_t handle = volume->GetHandle();
  TWaitDialog(Translate("Please wait"), [handle, newSize, &resized, &code] {
    uint64_t resultingSize = 0;
    resized = ZeploResizeVolume(handle, newSize, &resultingSize) != 0;
    // The code is fetched inside the job, straight after the call that failed, so that it belongs
    // to that call.
    if (!resized) code = ZeploGetErrorCode();
  }).Execute();
  // Only a definite failure stops here, with the list left as it was. Success and an unanswered
  // call both go on to Refresh.
  if (!resized && !core::EngineMayStillCarryOut(code)) {
    core::ShowError(Translate("Failed to resize volume"));
    return;
  }
  // One the engine left unanswered may still be carried out: its words say
  // so, and the list shows what the engine holds once it answers.
  if (!resized) core::ShowException(core::EVolumeError(Translate("Failed to resize volume"), code));
  Refresh();
  stImages->Invalidate();
}

}  // namespace gui
