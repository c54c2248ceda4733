// The add/edit disk dialog and its advanced dialog on a private engine: the
// OK checks, the property conversions and which controls are enabled.
#include "gui/add_disk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/utf.h"
#include "engine/include/zeplo.h"
#include "gui/add_disk_more_settings.h"
#include "gui/dialog_support.h"
#include "gui/tests/dialogs/recording_box.h"
#include "platform/os_util.h"
#include "tests/support/user_env.h"
#include "widgets/forms.h"
#include "widgets/lcl_intf.h"
#include "widgets/lmessages.h"

namespace {

using namespace widgets;

// The dialogs are driven from code: a test makes a form with MakeForm, sets properties and reads
// the controls back, with no user input. The fixture swaps the memory query for fixed figures, so
// size limits and the free-memory text do not depend on the machine, and image files are named
// under root_. The OK checks go through one helper that clicks the button and turns the outcome
// into a string, either the message shown or "closed". The advanced dialog is tested for value
// conversion and for enabled controls.
constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr uint64_t kMiB = uint64_t{1} << 20;

class AddDiskDialog : public testsupport::UserEnvTest {
 protected:
  // SetMemoryStatusFunc hands back the function it replaces, which is kept for TearDown. The base
  // fixture goes first here and last in TearDown, so the two are undone in reverse order.
  void SetUp() override {
    UserEnvTest::SetUp();
    // A computer with 8 GiB, 6 GiB of it available.
    previousMemory_ = gui::SetMemoryStatusFunc([](uint64_t& avail, uint64_t& total) {
      avail = 6 * kGiB;
      total = 8 * kGiB;
      return true;
    });
  }
  // The simulated Shift key and the memory function are both shared by the whole process, so both
  // are reset here or they would leak into later tests.
  void TearDown() override {
    UpdateKeyState(VK_SHIFT, false);
    gui::SetMemoryStatusFunc(std::move(previousMemory_));
    UserEnvTest::TearDown();
  }

  // A raw volume image of `contentBytes` after the 4096-byte header area.
  std::string MakeImage(const std::string& name, uint64_t contentBytes) {
    const std::string path = (root_ / name).string();
    // resize_file works on an existing file, hence the empty one created first. The growth reads
    // as zeros, so the image holds no partition table.
    std::ofstream(path).close();
    std::filesystem::resize_file(path, contentBytes + 4096);
    return path;
  }

  // Presses OK; the shown message (empty when none) or "closed".
  std::string PressOK(gui::TfmAddDisk& form, bool shift) {
    dialogtest::RecordingBox box;
    UpdateKeyState(VK_SHIFT, shift);
    // Cleared first, because a result left over from an earlier press on the same form would read
    // as a close.
    form.SetModalResult(mrNone);
    form.fmModalCtrl->btOK->Click();
    UpdateKeyState(VK_SHIFT, false);
    if (form.ModalResult() == mrOk) return box.Messages.empty() ? "closed" : "closed after a box";
    return box.Only();
  }

  gui::TMemoryStatusFunc previousMemory_;
};

// Shift lifts the general size limits, the folder name check and the check that the image file
// exists. It does not lift a file system's own size range: 63 MiB with NTFS and 40 GiB with FAT32
// are refused either way.
TEST_F(AddDiskDialog, OKRefusalsAndTheShiftBypass) {
  const std::string missing = (root_ / "missing.img").string();
  struct Case {
    const char* what;
    uint64_t size;
    core::TFileSystem fileSystem;
    std::string imageFile;
    std::vector<std::string> folders;
    bool shift;
    const char* expected;  // a part of the message, or "closed"
  };
  // With 8 GiB in total the limit is 7 GB: 7680 MiB is refused and 7 GiB passes, although the
  // memory function reports just 6 GiB available. The available figure therefore does not set this
  // limit.
  const Case cases[] = {
      {"64 MiB less 1 MiB, NTFS",
       63 * kMiB,
       core::fsNTFS,
       "",
       {},
       false,
       "requires the disk to be"},
      {"63 MiB with Shift", 63 * kMiB, core::fsNTFS, "", {}, true, "requires the disk to be"},
      {"FAT32 at 40 GiB", 40 * kGiB, core::fsFAT32, "", {}, false, "requires the disk to be"},
      {"FAT32 at 40 GiB with Shift",
       40 * kGiB,
       core::fsFAT32,
       "",
       {},
       true,
       "requires the disk to be"},
      {"32 MiB without a file system",
       32 * kMiB,
       core::fsRAW,
       "",
       {},
       false,
       "RAM disk size must be between"},
      {"32 MiB without a file system, Shift", 32 * kMiB, core::fsRAW, "", {}, true, "closed"},
      {"7.5 GiB of 8 GiB",
       7680 * kMiB,
       core::fsNTFS,
       "",
       {},
       false,
       "The maximum RAM disk size on this system is <b>7 GB</b>"},
      {"7.5 GiB of 8 GiB with Shift", 7680 * kMiB, core::fsNTFS, "", {}, true, "closed"},
      {"7 GiB of 8 GiB", 7 * kGiB, core::fsNTFS, "", {}, false, "closed"},
      {"folder data:1",
       kGiB,
       core::fsNTFS,
       "",
       {"docs", "data:1"},
       false,
       "Incorrect parameter: &quot;<b>data:1</b>&quot;"},
      {"folder data:1 with Shift", kGiB, core::fsNTFS, "", {"data:1"}, true, "closed"},
      {"nested folder a\\b", kGiB, core::fsNTFS, "", {"a\\b", "", "  "}, false, "closed"},
      {"missing image file",
       0,
       core::fsNTFS,
       missing,
       {},
       false,
       "Specified image file does not exist"},
      {"missing image file with Shift", 0, core::fsNTFS, missing, {}, true, "closed"},
  };
  for (const Case& c : cases) {
    auto form = MakeForm<gui::TfmAddDisk>(uint64_t{0});
    form->SetImageFile(c.imageFile);
    // A size of 0 marks the cases about an image file; the dialog then keeps the size it starts
    // with.
    if (c.size) form->SetSize(c.size);
    form->SetFileSystem(c.fileSystem);
    form->mmCreateFolders->Lines().Assign(c.folders);
    const std::string result = PressOK(*form, c.shift);
    // The expected text is a fragment, because the messages carry more wording and markup around
    // it.
    EXPECT_NE(result.find(c.expected), std::string::npos) << c.what << ": " << result;
  }
}

TEST_F(AddDiskDialog, BlankFolderLinesAreDroppedWhenRead) {
  auto form = MakeForm<gui::TfmAddDisk>(uint64_t{0});
  form->mmCreateFolders->Lines().Assign({"a\\b", "", "  ", "docs"});
  EXPECT_EQ(form->Folders(), (std::vector<std::string>{"a\\b", "docs"}));
  // Counted after Folders() has been called: four lines went in and the two blank ones are gone
  // from the memo itself, not just from the returned list.
  EXPECT_EQ(form->mmCreateFolders->Lines().Count(), 2);
}

// Whole gibibytes are shown in GB, everything else here in MB with the remainder dropped: 1.5 GiB
// gives 1536 MB, and 1 GiB plus one byte gives 1024 MB.
TEST_F(AddDiskDialog, SizeChoosesTheUnit) {
  struct Case {
    uint64_t bytes;
    const char* unit;
    int32_t value;
  };
  for (const Case& c :
       {Case{3 * kGiB, "GB", 3}, Case{kGiB + kGiB / 2, "MB", 1536}, Case{kGiB + 1, "MB", 1024}}) {
    auto form = MakeForm<gui::TfmAddDisk>(uint64_t{0});
    form->SetSize(c.bytes);
    EXPECT_EQ(form->cbSizeUnit->Text(), c.unit) << c.bytes;
    EXPECT_EQ(form->seSize->Value(), c.value) << c.bytes;
  }
}

TEST_F(AddDiskDialog, StartsWithFreeLettersNtfsAndTheFreeMemory) {
  auto form = MakeForm<gui::TfmAddDisk>(kGiB);
  EXPECT_EQ(form->Caption(), "Add/Edit Disk");
  EXPECT_EQ(form->lbSizeInfo->Caption(), "7 GB free");  // 6 GiB available + the disk's own 1 GiB
  EXPECT_EQ(form->FileSystem(), core::fsNTFS);
  EXPECT_EQ(form->cbSizeUnit->Text(), "GB");
  EXPECT_FALSE(form->fmModalCtrl->btOK->Default());
  // The letters come from the running system, so the checks below compare with this answer instead
  // of fixed letters.
  const gui::TFreeLetters letters = gui::AskFreeDriveLetters({});
  ASSERT_TRUE(letters.Known);
  const std::set<char>& free = letters.Letters;
  // This has to stop the test, since *free.begin() on an empty set is undefined.
  ASSERT_FALSE(free.empty());
  form->SetFreeLetters(letters);
  ASSERT_EQ(form->cmbDriveLetter->Items().Count(), static_cast<int32_t>(free.size()));
  // The set is sorted, so its first element is the lowest free letter, and the dialog preselects
  // that one.
  EXPECT_EQ(form->Letter(), *free.begin());
  // The edited disk's own letter joins the list when it is in use.
  if (!free.count('C')) {
    // Done just when C is not free; a free C would already be in the list and the count would not
    // grow by one.
    form->SetLetter('C');
    EXPECT_EQ(form->Letter(), 'C');
    EXPECT_EQ(form->cmbDriveLetter->Items().Count(), static_cast<int32_t>(free.size()) + 1);
  }
}

TEST_F(AddDiskDialog, AnImageDisablesSizeAndFileSystemAndOKClearsThem) {
  auto form = MakeForm<gui::TfmAddDisk>(uint64_t{0});
  form->SetDynamic(false);
  form->UpdateState();
  // Automatic trim depends on the dynamic setting: off disables the check box, on enables it
  // again.
  EXPECT_FALSE(form->cbAutomaticTrim->Enabled());
  form->SetDynamic(true);
  EXPECT_TRUE(form->cbAutomaticTrim->Enabled());
  EXPECT_FALSE(form->cbSaveToImage->Enabled());

  // Entered before the image is chosen, so that OK has a folder to clear.
  form->mmCreateFolders->Lines().Assign({"docs"});
  form->SetImageFile(MakeImage("disk.img", 128 * kMiB));
  for (TControl* c : std::vector<TControl*>{form->seSize, form->cbSizeUnit, form->cmbFileSystem,
                                            form->mmCreateFolders})
    EXPECT_FALSE(c->Enabled()) << c->Name();
  EXPECT_TRUE(form->cbSaveToImage->Enabled());
  EXPECT_TRUE(form->lbImageSize->Visible());
  // The file is 134221824 bytes long, 128 MiB plus the 4096-byte header area, and the caption
  // gives the size of the content.
  EXPECT_EQ(form->lbImageSize->Caption(), "Size 128 MB");
  EXPECT_EQ(form->lbImageType->Caption(), "Image Type: Volume");
  EXPECT_FALSE(form->cbDiskEmulation->Enabled());
  EXPECT_EQ(PressOK(*form, false), "closed");
  // The dialog starts with NTFS and "docs" was typed above. After OK with an image both are gone,
  // so a caller reading the properties gets no format options for an existing image.
  EXPECT_EQ(form->FileSystem(), core::fsRAW);
  EXPECT_EQ(form->mmCreateFolders->Lines().Count(), 0);
}

TEST_F(AddDiskDialog, AVirtualHardDiskShowsItsKindAndTurnsOffDiskEmulation) {
  const std::string vhdx = (root_ / "disk.vhdx").string();
  // A real VHDX file is made, because the type label is expected to name the kind of an existing
  // image. Without it the later checks mean nothing, hence the assertion.
  ASSERT_TRUE(ZeploCreateImage(base::Utf8ToUtf16Lossy(vhdx).c_str(), 1, ZEPLO_IMAGE_VHDX,
                               128 * kMiB, ZEPLO_FS_NTFS, ""));
  auto form = MakeForm<gui::TfmAddDisk>(uint64_t{0});
  // Switched on before the image is set, so that the false read below is the effect of the image
  // and not the starting value.
  form->SetHddEmulation(true);
  form->SetImageFile(vhdx);
  EXPECT_EQ(form->lbImageType->Caption(), "Image Type: VHDX");
  EXPECT_TRUE(form->lbImageType->Visible());
  EXPECT_FALSE(form->HddEmulation());
  EXPECT_FALSE(form->cbDiskEmulation->Enabled());
  // A virtual-disk name that does not exist yet: no emulation either.
  form->SetImageFile((root_ / "new.vhd").string());
  EXPECT_FALSE(form->lbImageType->Visible());
  EXPECT_FALSE(form->cbDiskEmulation->Enabled());
  // Neither new.vhd nor new.img exists, so the extension alone makes the difference here.
  form->SetImageFile((root_ / "new.img").string());
  EXPECT_TRUE(form->cbDiskEmulation->Enabled());
}

TEST_F(AddDiskDialog, AdvancedSettingsReadBackAndEnable) {
  auto more = MakeForm<gui::TfmAddDiskMoreSettings>();
  EXPECT_EQ(more->Caption(), "Advanced Disk Properties");
  // 3000 is not an offered cluster size. The list falls back to its default entry, which reads
  // back as 0.
  more->SetClusterSize(3000);
  EXPECT_EQ(more->cmbClusterSize->Text(), "Default allocation size");
  EXPECT_EQ(more->ClusterSize(), 0u);
  more->SetClusterSize(4096);
  EXPECT_EQ(more->cmbClusterSize->Text(), "4K");
  EXPECT_EQ(more->ClusterSize(), 4096u);
  more->SetNumaNode(1000);
  EXPECT_EQ(more->NumaNode(), 0);
  // Out-of-range intervals are corrected in two ways: 0 becomes 60, while 5000 is cut to 1440.
  more->SetFlushInterval(0);
  EXPECT_EQ(more->FlushInterval(), 60);
  more->SetFlushInterval(5000);
  EXPECT_EQ(more->FlushInterval(), 1440);
  uint32_t highest = 0;
  // The node list is enabled exactly when the system can report its highest node; the number
  // itself is not used.
  EXPECT_EQ(more->cmbNumaNode->Enabled(), platform::GetHighestNumaNode(highest));

  // Without an image the saving interval stays disabled even when checked.
  more->SetAutoFlush(true);
  more->UpdateState();
  EXPECT_FALSE(more->cbAutoFlush->Enabled());
  EXPECT_FALSE(more->seAutoFlushTime->Enabled());
  // AutoFlushEnabled and FormatOptionsEnabled are plain switches set by the caller. The tests call
  // UpdateState after each change before looking at the controls.
  more->AutoFlushEnabled = true;
  more->UpdateState();
  EXPECT_TRUE(more->seAutoFlushTime->Enabled());
  more->FormatOptionsEnabled = false;
  more->UpdateState();
  EXPECT_FALSE(more->leVolumeLabel->Enabled());
  EXPECT_FALSE(more->cmbClusterSize->Enabled());
}

}  // namespace
