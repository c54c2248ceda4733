// The resize, create image and mount image dialogs: their status texts,
// enabling rules and OK checks, on a private engine and configuration.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "gui/create_image.h"
#include "gui/dialog_support.h"
#include "gui/mount_image.h"
#include "gui/resize_volume.h"
#include "gui/tests/dialogs/recording_box.h"
#include "tests/support/user_env.h"
#include "widgets/forms.h"

namespace {

using namespace widgets;

// Each dialog is made with MakeForm, filled through its controls and judged by its captions, its
// enabled controls and the result of clicking OK. The fixture supplies the memory figures through
// a replaced function and makes image files below root_, some with a partition table. Resizing
// depends on those figures, while creating and mounting depend on the file name and on what is on
// disk. Messages are caught by a RecordingBox, which also supplies the answer to the overwrite
// question.
constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr uint64_t kMiB = uint64_t{1} << 20;

class ImageDialogs : public testsupport::UserEnvTest {
 protected:
  void SetUp() override {
    UserEnvTest::SetUp();
    // The function reads available_ each time it is called, so a test changes the free memory by
    // assigning the member. It holds a pointer to this fixture and must be replaced before the
    // fixture goes, which TearDown does.
    previousMemory_ = gui::SetMemoryStatusFunc([this](uint64_t& avail, uint64_t& total) {
      avail = available_;
      total = 16 * kGiB;
      return true;
    });
  }
  void TearDown() override {
    gui::SetMemoryStatusFunc(std::move(previousMemory_));
    UserEnvTest::TearDown();
  }

  // Makes a zero-filled file of the given length in total, header area included. With a partition
  // table it must have at least 4096 + 512 = 4608 bytes, or writing the sector would lengthen it.
  std::string MakeFile(const std::string& name, uint64_t bytes, bool partitionTable = false) {
    const std::string path = (root_ / name).string();
    std::ofstream(path).close();
    std::filesystem::resize_file(path, bytes);
    if (partitionTable) {
      // One partition from sector 2048 in the content's first sector.
      uint8_t sector[512] = {};
      sector[446 + 4] = 0x07;
      // The first entry of an MBR partition table is at byte 446, with the start sector 8 bytes in
      // and the sector count 12 bytes in, both little-endian. The last two bytes of the sector are
      // the boot signature.
      base::PutLe32(sector + 446 + 8, 2048);
      base::PutLe32(sector + 446 + 12, 100000);
      sector[510] = 0x55;
      sector[511] = 0xAA;
      // Opened for reading and writing together, because opening for output alone would truncate
      // the file to nothing.
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      // The content follows the 4096-byte header area, so its first sector goes there and not at
      // the start of the file.
      file.seekp(4096);
      file.write(reinterpret_cast<const char*>(sector), sizeof sector);
    }
    return path;
  }

  uint64_t available_ = 8 * kGiB;
  gui::TMemoryStatusFunc previousMemory_;
};

// The dialog opens with a size it would accept: 2 GiB proposes 3 GB, and 1.5 GiB, 1536 MB,
// proposes 2048 MB.
TEST_F(ImageDialogs, ResizeOpensOneStepAboveTheCurrentSize) {
  struct Case {
    uint64_t current;
    const char* unit;
    int32_t value;
  };
  for (const Case& c : {Case{2 * kGiB, "GB", 3}, Case{kGiB + kGiB / 2, "MB", 2048}}) {
    auto form = MakeForm<gui::TfmResizeVolume>();
    form->Setup("R:", c.current, core::fsNTFS);
    EXPECT_EQ(form->cbSizeUnit->Text(), c.unit);
    EXPECT_EQ(form->seNewSize->Value(), c.value);
    EXPECT_EQ(form->lbResizeStatus->Caption(), "Ready to resize");
    EXPECT_TRUE(form->fmModalCtrl->btOK->Enabled());
  }
}

// Every case starts from 2 GiB. Growing to 3 needs 1 GiB for the growth and another 1 GiB to stay
// free, so 2 GiB available is enough and one byte less is not. Of the file systems tried, NTFS
// alone can be resized.
TEST_F(ImageDialogs, ResizeStatusWhileTyping) {
  struct Case {
    const char* what;
    core::TFileSystem fileSystem;
    uint64_t available;
    int32_t typedGiB;
    const char* status;
  };
  const Case cases[] = {
      {"one more GiB with 2 GiB free", core::fsNTFS, 2 * kGiB, 3, "Ready to resize"},
      {"one more GiB with 2 GiB less a byte", core::fsNTFS, 2 * kGiB - 1, 3,
       "Not enough free memory"},
      {"any growth with 1 GiB free", core::fsNTFS, kGiB, 3, "Not enough free memory"},
      {"the current size", core::fsNTFS, 8 * kGiB, 2,
       "New size must be larger than the current size"},
      {"less than the current size", core::fsNTFS, 8 * kGiB, 1,
       "New size must be larger than the current size"},
      {"FAT32", core::fsFAT32, 8 * kGiB, 3, "Incompatible file system in use"},
      {"exFAT", core::fsExFAT, 8 * kGiB, 3, "Incompatible file system in use"},
      {"unknown file system", core::fsRAW, 8 * kGiB, 3, "Incompatible file system in use"},
  };
  for (const Case& c : cases) {
    // Set before the form is made, so its first status already uses this case's memory.
    available_ = c.available;
    auto form = MakeForm<gui::TfmResizeVolume>();
    form->Setup("R:", 2 * kGiB, c.fileSystem);
    form->seNewSize->SetValue(c.typedGiB);
    form->UpdateStatus();
    EXPECT_EQ(form->lbResizeStatus->Caption(), c.status) << c.what;
    EXPECT_EQ(form->fmModalCtrl->btOK->Enabled(), std::string(c.status) == "Ready to resize")
        << c.what;
    // NewSize gives the typed size even when the status refuses it; the disabled OK button is what
    // holds a bad value back.
    EXPECT_EQ(form->NewSize(), c.typedGiB * kGiB) << c.what;
  }
  auto form = MakeForm<gui::TfmResizeVolume>();
  form->Setup("R:", 2 * kGiB, core::fsRAW);
  EXPECT_EQ(form->lbFileSystemValue->Caption(), "");
  EXPECT_EQ(form->fmModalCtrl->btOK->Caption(), "Resize");
  EXPECT_EQ(form->fmModalCtrl->btOK->Width(), 160);
}

// OK needs a full path: a drive, a network share or an absolute path, but not a bare name or
// sub\disk.img. A .vhd or .vhdx ending, in either case, settles the image type, so the type list
// is disabled.
TEST_F(ImageDialogs, CreateImageNameRules) {
  auto form = MakeForm<gui::TfmCreateImage>();
  TButton* ok = form->fmModalCtrl->btOK;
  EXPECT_FALSE(ok->Enabled());
  EXPECT_EQ(form->FileSystem(), core::fsNTFS);
  struct Case {
    std::string name;
    bool okEnabled;
    bool typeListEnabled;
  };
  const Case cases[] = {
      {"disk.img", false, true},
      {"sub\\disk.img", false, true},
      {(root_ / "disk.img").string(), true, true},
      {"R:\\disk.img", true, true},
      {"\\\\server\\share\\disk.img", true, true},
      {(root_ / "disk.vhdx").string(), true, false},
      {(root_ / "disk.VHD").string(), true, false},
  };
  for (const Case& c : cases) {
    // Setting the name is enough to update the controls; the test calls no update method.
    form->feFileName->SetFileName(c.name);
    EXPECT_EQ(ok->Enabled(), c.okEnabled) << c.name;
    EXPECT_EQ(form->cmbImageType->Enabled(), c.typeListEnabled) << c.name;
  }
  form->feFileName->SetFileName("relative.img");
  EXPECT_FALSE(form->lbSize->Visible());
}

TEST_F(ImageDialogs, CreateImageOKChecksAndTheOverwriteQuestion) {
  // Exactly 4096 bytes, so the last check can tell whether a click on OK touched the file.
  const std::string existing = MakeFile("old.img", 4096);
  struct Case {
    const char* what;
    std::string name;
    int32_t sizeGiB;
    core::TFileSystem fileSystem;
    int32_t answer;  // 0 replaces, 1 cancels
    const char* expected;
  };
  const Case cases[] = {
      {"size 0", (root_ / "a.img").string(), 0, core::fsNTFS, 0, "Image size must be between"},
      {"FAT32 at 40 GiB", (root_ / "a.img").string(), 40, core::fsFAT32, 0,
       "requires the disk to be"},
      {"NTFS at 40 GiB", (root_ / "a.img").string(), 40, core::fsNTFS, 0, "closed"},
      {"a .vhd name", (root_ / "a.vhd").string(), 1, core::fsNTFS, 0, "Use the .vhdx extension."},
      {"an existing file, not replaced", existing, 1, core::fsNTFS, 1, "already exists"},
      {"an existing file, replaced", existing, 1, core::fsNTFS, 0, "closed after a box"},
  };
  for (const Case& c : cases) {
    auto form = MakeForm<gui::TfmCreateImage>();
    form->feFileName->SetFileName(c.name);
    form->seSize->SetValue(c.sizeGiB);
    // The list starts with FAT and follows the order of the enumeration, so the index is the
    // distance from fsFAT.
    form->cmbFileSystem->SetItemIndex(c.fileSystem - core::fsFAT);
    dialogtest::RecordingBox box;
    box.Answer = c.answer;
    form->fmModalCtrl->btOK->Click();
    // Starts as the message shown and is replaced if the form closed. A refused overwrite
    // therefore yields the question's text, and an accepted one "closed after a box".
    std::string result = box.Only();
    if (form->ModalResult() == mrOk)
      result = box.Messages.empty() ? "closed" : "closed after a box";
    EXPECT_NE(result.find(c.expected), std::string::npos) << c.what << ": " << result;
  }
  // The question names the file; nothing is written before it is answered.
  EXPECT_EQ(std::filesystem::file_size(existing), 4096u);
}

TEST_F(ImageDialogs, CreateImageHintFollowsTheType) {
  auto form = MakeForm<gui::TfmCreateImage>();
  EXPECT_EQ(form->lbImageTypeHint->Caption(),
            "Recommended for most uses. Mounts directly as a drive letter.");
  form->cmbImageType->SetItemIndex(gui::itHardDisk);
  // The handler is called by hand after the index is set, and the hint is read after it.
  form->cmbImageTypeChange(form.get());
  EXPECT_EQ(form->lbImageTypeHint->Caption(),
            "Creates an MBR. Use only if you need hard disk emulation.");
  EXPECT_TRUE(form->HardDisk());
  // An index of -1 means no file system is selected, and a volume label makes no sense without
  // one.
  form->cmbFileSystem->SetItemIndex(-1);
  form->cmbFileSystemChange(form.get());
  EXPECT_FALSE(form->leLabel->Enabled());
}

// The type comes from the content: a partition table after the header area means a hard disk, and
// none means a volume. A file of 1000 bytes is shorter than the 4608 a header and one sector take,
// so it cannot be mounted. A missing file has no type, and OK then depends on the path being
// absolute.
TEST_F(ImageDialogs, MountImageDetectsTheImageType) {
  struct Case {
    const char* what;
    std::string name;
    const char* type;
    bool okEnabled;
    bool hardDisk;
  };
  const Case cases[] = {
      {"partition table at 4096", MakeFile("disk.img", 4 * kMiB, true), "Hard Disk", true, true},
      {"no partition table", MakeFile("volume.img", 4 * kMiB), "Volume", true, false},
      {"smaller than a header and a sector", MakeFile("tiny.img", 1000), "File too small", false,
       false},
      {"missing, absolute", (root_ / "none.img").string(), "", true, false},
      {"missing, relative", "none.img", "", false, false},
  };
  for (const Case& c : cases) {
    auto form = MakeForm<gui::TfmMountImage>();
    // One fixed letter keeps the cases independent of the drives on the machine.
    form->SetFreeLetters({true, {'M'}});
    EXPECT_FALSE(form->fmModalCtrl->btOK->Enabled());
    form->feFileName->SetFileName(c.name);
    EXPECT_EQ(form->lbImageTypeValue->Caption(), c.type) << c.what;
    EXPECT_EQ(form->fmModalCtrl->btOK->Enabled(), c.okEnabled) << c.what;
    EXPECT_EQ(form->HardDisk, c.hardDisk) << c.what;
  }
}

// Typing the name of a missing file leaves OK enabled; its existence is checked on the click. The
// same form is then given a real file, which shows that a refusal leaves it usable.
TEST_F(ImageDialogs, MountImageOKKeepsTheDialogOpenForAMissingFile) {
  auto form = MakeForm<gui::TfmMountImage>();
  form->SetFreeLetters(gui::AskFreeDriveLetters({}));
  form->feFileName->SetFileName((root_ / "none.img").string());
  dialogtest::RecordingBox box;
  form->fmModalCtrl->btOK->Click();
  EXPECT_EQ(form->ModalResult(), mrNone);
  EXPECT_NE(box.Only().find("Specified image file does not exist"), std::string::npos);
  form->feFileName->SetFileName(MakeFile("volume.img", 4 * kMiB));
  form->fmModalCtrl->btOK->Click();
  EXPECT_EQ(form->ModalResult(), mrOk);
  // A letter must have been selected, so this test needs at least one free letter on the system.
  EXPECT_NE(form->Letter(), '\0');
}

}  // namespace
