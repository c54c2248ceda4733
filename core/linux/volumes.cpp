/*
 * Keeps the user's RAM disks in step with the engine, which holds both their boot entries and
 * their running volumes. StoreAutoVolume packs a TUserVolume into a boot entry and
 * CreateFromAutoVolume unpacks it, so the two must change together. A TUserVolume holds the
 * settings and drives its own TMemoryVolume: a mount copies the settings in, makes or adopts the
 * volume, then applies properties, folders and save interval. Refresh instead reads the state back
 * from the engine. TUserVolumeList changes the boot entry first and its own rows after, so a
 * refused call leaves the rows as they were.
 */
#include "core/linux/volumes.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "base/ascii.h"
#include "base/string_list.h"
#include "base/utf.h"
#include "core/lang.h"
#include "platform/drives.h"
#include "platform/os_util.h"

namespace core {

namespace {

char16_t LetterToUtf16(char letter) {
  return static_cast<char16_t>(static_cast<unsigned char>(letter));
}

// Seconds of a minute count, in the engine's 32 bits.
uint32_t MinutesToSeconds(int32_t minutes) {
  // Widened to 64 bits first, because the product can exceed a signed 32-bit value: 35791395
  // minutes are 2147483700 seconds, which still fits the unsigned result.
  return static_cast<uint32_t>(static_cast<int64_t>(minutes) * 60);
}

// A folder name as a path below the drive's root: "." steps go and ".."
// steps stop at the root, as they do on a drive, so that no folder is made
// outside the disk. Empty when nothing below the root is left.
std::string FolderBelowRoot(const std::string& name) {
  std::string path;
  for (const std::string& step : base::PathSteps(name, "\\/")) {
    if (!path.empty()) path += '\\';
    path += step;
  }
  return path;
}

// Makes each folder with its missing parents. File system errors are ignored, so a folder that
// cannot be made does not fail a mount that has already succeeded; names that come down to the
// root itself are skipped.
void CreateFolders(char letter, const std::vector<std::string>& folders) {
  for (const std::string& name : folders) {
    const std::string below = FolderBelowRoot(name);
    if (below.empty()) continue;
    const std::string path = platform::MapDrivePath(std::string(1, letter) + ":\\" + below);
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
  }
}

}  // namespace

// Serves for adding and for editing. The disk itself is not touched: only what the engine does
// with it at a later start changes.
void StoreAutoVolume(const TUserVolume& item) {
  uint32_t flags = ZEPLO_AUTO_BASE;
  if (item.Compression) flags |= ZEPLO_AUTO_COMPRESSION;
  if (item.Dynamic) flags |= ZEPLO_AUTO_DYNAMIC;
  if (item.Trim) flags |= ZEPLO_AUTO_TRIM;
  if (item.HddEmulation) flags |= ZEPLO_AUTO_HDD;
  if (item.NumaSpecified) flags |= ZEPLO_AUTO_NUMA;
  if (!item.Mountable) flags |= ZEPLO_AUTO_NOT_MOUNTED;

  uint32_t options = 0;
  if (item.SaveToImage) options |= ZEPLO_OPTION_SAVE_TO_IMAGE;
  if (item.FlushOnSleep) options |= ZEPLO_OPTION_SAVE_ON_SLEEP;
  const uint32_t numaNode =
      platform::IsWindows8OrLater() ? static_cast<uint32_t>(item.NumaNode) : 0;
  // An interval of 0 stands for no automatic save, and CreateFromAutoVolume reads it back that
  // way. A disk without an image gets 0 below whatever AutoFlush says.
  const uint32_t interval = item.AutoFlush ? MinutesToSeconds(item.FlushInterval) : 0;
  const std::string label = SanitizeVolumeLabel(item.FileSystem, item.VolumeLabel);

  ZeploBool stored;
  // An entry with an image carries the path and the save interval but no folders; one without
  // carries the folders instead.
  if (!item.ImageFile.empty()) {
    const std::u16string image = base::Utf8ToUtf16Lossy(item.ImageFile);
    stored = ZeploAddAutoVolumeEx(LetterToUtf16(item.Letter), 0, 0, flags, numaNode, options,
                                  static_cast<uint64_t>(item.Size), item.GetFormatWord(),
                                  label.c_str(), image.c_str(), nullptr, 0, 3, interval);
  } else {
    if (item.HddEmulation) flags |= ZEPLO_AUTO_HDD_NO_IMAGE;
    std::vector<std::u16string> folders;
    std::vector<const char16_t*> folderArray;
    for (const std::string& name : item.Folders) {
      // Entries hold folder names with a leading backslash: "Temp" is stored as "\Temp", and
      // CreateFromAutoVolume cuts that first character off again.
      folders.push_back(u"\\" + base::Utf8ToUtf16Lossy(name));
    }
    // The pointers are taken in a second pass, once `folders` has stopped growing. Growth moves
    // the strings, and a short string keeps its characters inside itself, so pointers taken
    // earlier could dangle.
    for (const std::u16string& folder : folders) folderArray.push_back(folder.c_str());
    stored =
        ZeploAddAutoVolumeEx(LetterToUtf16(item.Letter), 0, 0, flags, numaNode, options,
                             static_cast<uint64_t>(item.Size), item.GetFormatWord(), label.c_str(),
                             nullptr, folderArray.empty() ? nullptr : folderArray.data(),
                             static_cast<uint32_t>(folderArray.size()), 0, 0);
  }
  if (!stored) throw EVolumeError::Create("Error adding/editing boot volume");
}

void DeleteAutoVolume(char letter) {
  if (!ZeploDeleteAutoVolume(LetterToUtf16(letter))) {
    // The engine's reason goes with the letter: a box without it cannot
    // tell a refused call from one that may still be carried out.
    const uint32_t code = ZeploGetErrorCode();
    throw EVolumeError(
        base::Format(Translate("Error deleting boot volume by letter '%s'"), {letter}), code);
  }
}

// ---------------------------------------------------------------------------
// TUserVolume

TUserVolume::TUserVolume() : MemoryVolume(std::make_unique<TMemoryVolume>()) {}

// Rebuilds the settings alone. Whether the disk is mounted is not asked here; Refresh finds that
// out.
std::unique_ptr<TUserVolume> TUserVolume::CreateFromAutoVolume(const AutoVolumeInfo& entry) {
  auto volume = std::make_unique<TUserVolume>();
  const uint32_t formatWord = entry.FormatWord;
  const uint32_t fileSystem = formatWord & ZEPLO_FORMAT_FS_MASK;
  // A file system number above fsExFAT is not cast, and FileSystem keeps its default.
  if (fileSystem <= fsExFAT) volume->FileSystem = static_cast<TFileSystem>(fileSystem);
  // The upper part of the format word holds the cluster size as a power of two: 12 gives 1 << 12 =
  // 4096 bytes. Zero means no size was chosen, and ClusterSize keeps its default.
  if ((formatWord >> ZEPLO_FORMAT_UNIT_SHIFT) != 0) {
    volume->ClusterSize = static_cast<int32_t>(
        uint32_t{1} << ((formatWord >> ZEPLO_FORMAT_UNIT_SHIFT) & ZEPLO_FORMAT_UNIT_MASK));
  }

  const uint32_t options = entry.Options;
  volume->SaveToImage = (options & ZEPLO_OPTION_SAVE_TO_IMAGE) != 0;
  volume->FlushOnSleep = (options & ZEPLO_OPTION_SAVE_ON_SLEEP) != 0;

  volume->Letter = static_cast<char>(entry.Letter);
  volume->Size = static_cast<int64_t>(entry.Size);

  if (const char16_t* image = ZeploGetAutoVolumeImagePath(&entry)) {
    volume->ImageFile = base::Utf16ToUtf8Lossy(image);
  }
  if (const char* label = ZeploGetAutoVolumeLabel(&entry)) volume->VolumeLabel = label;

  char16_t** folders = nullptr;
  uint32_t count = 0;
  if (ZeploGetInitialFolders(&entry, &folders, &count) && folders != nullptr) {
    for (uint32_t i = 0; i < count; ++i) {
      if (folders[i] == nullptr) continue;
      const std::u16string_view folder = folders[i];
      // The test for an empty name is needed because substr(1) on an empty view throws.
      volume->Folders.push_back(base::Utf16ToUtf8Lossy(folder.empty() ? folder : folder.substr(1)));
    }
    ZeploFree(&folders);
  }

  const uint32_t flags = entry.Flags;
  volume->Compression = (flags & ZEPLO_AUTO_COMPRESSION) != 0;
  volume->Dynamic = (flags & ZEPLO_AUTO_DYNAMIC) != 0;
  volume->Trim = (flags & ZEPLO_AUTO_TRIM) != 0;
  volume->Mountable = (flags & ZEPLO_AUTO_NOT_MOUNTED) == 0;
  volume->HddEmulation = (flags & ZEPLO_AUTO_HDD_BIT) != 0;
  volume->NumaSpecified = (flags & ZEPLO_AUTO_NUMA) != 0;
  volume->NumaNode = entry.NumaNode;

  const uint32_t interval = entry.SaveInterval;
  if (interval != 0) {
    // Seconds become whole minutes, rounded down: 600 gives 10 and 90 gives 1.
    volume->FlushInterval = static_cast<int32_t>(interval / 60);
    volume->AutoFlush = true;
  }
  return volume;
}

void TUserVolume::Unmount(bool force) {
  if (!Mounted) return;
  // Throws when the engine refuses, and Mounted then stays true, matching the volume that is still
  // there.
  MemoryVolume->Unmount(force);
  Mounted = false;
  AwaitsMount = false;
}

std::string TUserVolume::GetRootPath() {
  return std::string(1, Letter) + ":\\";
}

std::string TUserVolume::GetMountPath() {
  return GetRootPath();
}

std::string TUserVolume::GetFileSystemName() {
  std::string volumeName, fileSystemName;
  if (!platform::GetVolumeInformation(GetRootPath(), volumeName, fileSystemName)) return {};
  return fileSystemName;
}

bool TUserVolume::IsLetter(std::string_view value) {
  // Only the first character counts, so "r", "R:" and "R:\Temp" all match a disk on R.
  return !value.empty() && base::ToAsciiUpper(value[0]) == base::ToAsciiUpper(Letter);
}

void TUserVolume::Refresh() {
  // Cleared up front so that the early returns below cannot leave an old value behind; only a
  // successful read of the volume sets it again.
  AwaitsMount = false;
  if (!ZeploIsMemoryVolume(LetterToUtf16(Letter))) {
    Mounted = false;
    return;
  }
  try {
    MemoryVolume->AttachByLetter(Letter);
  } catch (const EVolumeError& e) {
    // The volume went between the two questions: an unmount that ran
    // meanwhile (the window's own, slow behind its wait dialog, or another
    // program's) took it. Unmounted is what the disk is, not a failure.
    if (e.ErrorCode != ZEPLO_ERROR_FILE_NOT_FOUND) throw;
    Mounted = false;
    return;
  }
  Mounted = true;
  std::string volumeName, fileSystemName;
  bool awaits = false;
  if (platform::GetVolumeInformation(GetRootPath(), volumeName, fileSystemName, awaits))
    AwaitsMount = awaits;
}

void TUserVolume::Mount() {
  PrepareMemoryVolume();
  MemoryVolume->Mount(GetFormatWord(), GetCompressFlag(),
                      SanitizeVolumeLabel(FileSystem, VolumeLabel));
  FinishDiskMount();
}

// Same steps as Mount, but the volume exists already, so no format word, compression or label is
// passed. The link to Letter is made inside Adopt.
void TUserVolume::AdoptLateMount(uint64_t handle) {
  PrepareMemoryVolume();
  MemoryVolume->Adopt(handle);
  FinishDiskMount();
}

// Copied anew for each mount, so that settings edited since the last one take effect. File system,
// compression and label are missing here because Mount passes them as arguments.
void TUserVolume::PrepareMemoryVolume() {
  TMemoryVolume& volume = *MemoryVolume;
  volume.Letter = Letter;
  volume.Size = Size;
  volume.ImageFile = ImageFile;
  volume.Dynamic = Dynamic;
  volume.Trim = Trim;
  volume.NumaSpecified = NumaSpecified;
  volume.NumaNode = NumaNode;
  volume.HddEmulation = HddEmulation;
  volume.EngineFlag4 = true;
}

void TUserVolume::FinishDiskMount() {
  TMemoryVolume& volume = *MemoryVolume;
  volume.SetProperties(SaveToImage);
  Mounted = true;
  // The engine holds the disk now, but its file system may not have come
  // onto the letter: then the mount waits to be tried again, and the
  // letter's folder is an empty one that the folders do not belong in.
  std::string volumeName, fileSystemName;
  bool awaits = false;
  if (platform::GetVolumeInformation(GetRootPath(), volumeName, fileSystemName, awaits))
    AwaitsMount = awaits;

  // A raw disk has no file system to hold folders.
  if (FileSystem != fsRAW && !AwaitsMount) CreateFolders(Letter, Folders);
  // Safe to call for a RAM-only disk too, as SetFlushInterval returns at once without an image.
  // Zero is passed when automatic saving is off.
  volume.SetFlushInterval(AutoFlush && FlushInterval != 0 ? MinutesToSeconds(FlushInterval) : 0);
}

void TUserVolume::Resize(int64_t newSize) {
  if (!Mounted) return;
  uint64_t resultingSize = 0;
  if (!ZeploResizeVolume(GetVolumeHandle(), static_cast<uint64_t>(newSize), &resultingSize)) {
    throw EVolumeError::Create("Failed to resize volume");
  }
  // The engine reports the size it really gave, which need not equal newSize, so that value is
  // kept. On failure Size is unchanged.
  Size = static_cast<int64_t>(resultingSize);
  Refresh();
}

void TUserVolume::SaveImage() {
  if (Mounted) MemoryVolume->SaveImage();
}

void TUserVolume::SaveImageAs(const std::string& path) {
  if (Mounted) MemoryVolume->SaveImageAs(path);
}

std::string TUserVolume::GetDriveName() {
  return std::string(1, Letter) + ":";
}

uint64_t TUserVolume::GetVolumeHandle() {
  return MemoryVolume->MountResult.Handle;
}

int64_t TUserVolume::GetAllocatedBytes() {
  return Mounted ? MemoryVolume->GetAllocatedBytes() : 0;
}

void TUserVolume::SetLetter(char c) {
  Letter = base::ToAsciiUpper(c);
}

void TUserVolume::Update() {
  Refresh();
}

uint32_t TUserVolume::GetFormatWord() const {
  uint32_t word = FileSystem;
  if (ClusterSize > 0) {
    // The nearest power of two is taken: 4096 gives exponent 12, and 3000, with a logarithm of
    // about 11.55, gives 12 as well. A ClusterSize of 0 leaves the upper part at 0.
    const auto exponent = static_cast<uint32_t>(std::nearbyint(std::log2(ClusterSize)));
    word += exponent << ZEPLO_FORMAT_UNIT_SHIFT;
  }
  return word;
}

uint32_t TUserVolume::GetCompressFlag() const {
  return Compression ? 1 : 0;
}

// ---------------------------------------------------------------------------
// TUserVolumeList

int32_t TUserVolumeList::Add(std::unique_ptr<TUserVolume> item) {
  // Stored first: if the engine refuses, the exception leaves the list without the new row.
  StoreAutoVolume(*item);
  return Append(std::move(item));
}

int32_t TUserVolumeList::Remove(TUserVolume* item) {
  // The entry goes first, so a refused call throws while the row is still listed. The disk is not
  // unmounted here.
  DeleteAutoVolume(item->Letter);
  return TCommonVolumeList::Remove(item);
}

void TUserVolumeList::Update(TUserVolume* item, char oldLetter) {
  // The new entry first: a refused store must not cost the disk its old
  // entry, or it would be gone at the next start.
  StoreAutoVolume(*item);
  // Compared without ASCII case, since "r" and "R" name the same drive: deleting the old letter
  // would then remove the entry just stored.
  if (base::ToAsciiUpper(item->Letter) != base::ToAsciiUpper(oldLetter))
    DeleteAutoVolume(oldLetter);
}

// Clears the engine's boot entries only; the rows of this list stay.
void TUserVolumeList::DeleteAll() {
  if (!ZeploDeleteAllAutoVolumes()) throw EVolumeError::Create("Failed to clear disk configuration");
}

// Reads everything before appending, so an entry that throws leaves the list unchanged. Existing
// rows are kept, and when the engine does not answer nothing is added, without an error.
void TUserVolumeList::LoadFromEngine() {
  std::vector<std::unique_ptr<TUserVolume>> disks;
  ReadEngineList(disks);
  for (std::unique_ptr<TUserVolume>& disk : disks) Append(std::move(disk));
}

void TUserVolumeList::Replace(std::vector<std::unique_ptr<TUserVolume>> disks) {
  Clear();
  for (std::unique_ptr<TUserVolume>& disk : disks) Append(std::move(disk));
}

// False means that the engine gave no list; true with empty `disks` means that it holds no
// entries. Callers must tell the two apart before replacing rows.
bool TUserVolumeList::ReadEngineList(std::vector<std::unique_ptr<TUserVolume>>& disks) {
  disks.clear();
  AutoVolumeInfo* first = nullptr;
  uint32_t count = 0;
  if (!ZeploGetAutoVolumes(&first, &count)) return false;
  // The chain is released also when reading an entry fails.
  struct TChain {
    // A reference to `first`, so that ZeploFree gets the address of the head pointer itself. The
    // walk uses the separate `entry` for the same reason: the head must not be lost.
    AutoVolumeInfo*& First;
    ~TChain() { ZeploFree(&First); }
  } chain{first};
  const AutoVolumeInfo* entry = first;
  for (uint32_t i = 0; i < count && entry != nullptr; ++i) {
    // The step to the next entry is taken only when another one is due, so the chain is never
    // followed beyond `count`; a null link ends the walk early.
    if (i > 0) {
      entry = ZeploGetNextAutoVolume(entry);
      if (entry == nullptr) break;
    }
    disks.push_back(TUserVolume::CreateFromAutoVolume(*entry));
  }
  return true;
}

void TUserVolumeList::RefreshAll() {
  for (int32_t i = 0; i < Count(); ++i) GetItem(i)->Refresh();
}

void TUserVolumeList::SaveAndUnmountAll() {
  for (int32_t i = 0; i < Count(); ++i) {
    TUserVolume* item = GetItem(i);
    if (!item->Mounted) continue;
    // Must come before the forced unmount, which gives up the disk's memory. If saving throws, the
    // loop ends and this disk and those after it stay mounted.
    if (item->SaveToImage) item->SaveImage();
    item->Unmount(true);
  }
}

int32_t TUserVolumeList::GetMountedCount() const {
  int32_t count = 0;
  for (int32_t i = 0; i < Count(); ++i) count += GetItem(i)->Mounted ? 1 : 0;
  return count;
}

bool TUserVolumeList::IsMemoryVolumeLetter(char c) const {
  // Asks the engine rather than the list, so a RAM disk that has no row here is recognised too.
  return ZeploIsMemoryVolume(LetterToUtf16(c)) != 0;
}

}  // namespace core
