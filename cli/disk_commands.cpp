#include "cli/disk_commands.h"

#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ascii.h"
#include "base/control_escape.h"
#include "base/utf.h"
#include "platform/engine_texts.h"

namespace cli {

namespace {

constexpr int kMaxListedDisks = 32;
constexpr uint32_t kMinClusterSize = 512;
constexpr uint32_t kMaxClusterSize = 32u << 20;

// One disk as list and status show it.
struct DiskRow {
  uint64_t size;
  uint64_t allocatedBytes;
  uint64_t allocatedPages;
  uint64_t gcFreedPages;
  uint64_t gcPasses;
  uint32_t flags;
  int fsCode;
  char letter[2];
  char device[4];
  char mountPoint[16];
  char label[kMaxText + 1];
  char image[kMaxPath + 1];
};

// The two volume flags voladm reports: 4 dynamic allocation, 8 TRIM.
uint32_t OutputFlags(uint32_t volumeFlags) {
  uint32_t flags = 0;
  if (volumeFlags & ZEPLO_VOLINFO_DYNAMIC) flags |= 4;
  if (volumeFlags & ZEPLO_VOLINFO_TRIM) flags |= 8;
  return flags;
}

int FindVolume(const char* letterText, uint64_t& handle, char16_t& letter) {
  int error = InitializeEngine();
  if (error == 0) error = ResolveLetter(letterText, false, letter);
  if (error != 0) return error;
  // The disk is not "not there" when the service that knows it has ended,
  // or when the engine could not look.
  if (!ZeploFindVolumeByLetter(letter, &handle)) {
    if (EngineServiceEnded()) return kErrServiceEnded;
    const int failure = LastEngineError();
    return IsEngineFailure(failure) ? failure : kErrNoSuchDisk;
  }
  return 0;
}

// The error of a call on a volume that FindVolume found: a handle the
// engine no longer knows means that another program removed the disk since.
int VolumeCallError() {
  const int error = LastEngineError();
  return error == -EBADF ? kErrNoSuchDisk : error;
}

// VolumeCallError of a call that works on the volume's image too.
int ImageVolumeCallError() {
  const int error = ImageCallError();
  return error == -EBADF ? kErrNoSuchDisk : error;
}

// The error of a call that only asks about a volume FindVolume found: one
// cut by the service's end changed nothing.
int QueryError() {
  return EngineServiceEnded() ? kErrServiceEnded : VolumeCallError();
}

// The image bound to a volume, as the engine names it; empty when none is
// bound or the engine cannot say.
std::u16string BoundImage(uint64_t handle) {
  std::u16string bound;
  char16_t* path = nullptr;
  if (ZeploGetImageFilePath(handle, &path) && path != nullptr) bound = path;
  if (path != nullptr) ZeploFree(&path);
  return bound;
}

bool ReadClusterSize(const char* value, uint32_t& clusterSize) {
  const uint64_t size = ParseSize(value);
  if (size < kMinClusterSize || size > kMaxClusterSize || !std::has_single_bit(size)) {
    std::fprintf(stderr, "voladm: --cluster-size must be a power of 2 between %u and %uM\n",
                 kMinClusterSize, kMaxClusterSize >> 20);
    return false;
  }
  clusterSize = static_cast<uint32_t>(size);
  return true;
}

bool ReadNumaNode(const char* value, int& node) {
  errno = 0;
  char* end = nullptr;
  const long number = std::strtol(value, &end, 10);
  if (end == value || *end != '\0' || errno == ERANGE || number < 0 || number > INT_MAX) {
    std::fprintf(stderr, "voladm: --numa expects a non-negative integer (got '%s')\n", value);
    return false;
  }
  node = static_cast<int>(number);
  return true;
}

// ---- create

int CreateOperation(const DiskOptions& o, char (&device)[4], char (&mountPoint)[4]) {
  int error = InitializeEngine();
  char16_t letter = 0;
  if (error == 0) error = ResolveLetter(o.letter, true, letter);
  if (error != 0) return error;
  if (o.fsCode != kFsFat32 && o.fsCode != kFsExfat && o.fsCode != kFsNtfs) return kErrUnsupportedFs;
  if (ZeploIsLetterUsed(letter)) return kErrExists;

  uint32_t flags = ZEPLO_VOLUME_MEMORY;
  if (o.dynamic) flags |= ZEPLO_VOLUME_DYNAMIC;
  if (o.trim) flags |= ZEPLO_VOLUME_TRIM;
  if (o.numaNode >= 0) flags |= ZEPLO_VOLUME_NUMA;
  if (o.hardDisk) flags |= ZEPLO_VOLUME_HDD;
  uint32_t formatWord = EngineFormatCode(o.fsCode);
  if (o.clusterSize != 0) {
    formatWord += static_cast<uint32_t>(std::countr_zero(o.clusterSize)) << ZEPLO_FORMAT_UNIT_SHIFT;
  }
  const uint32_t compress = o.fsCode == kFsNtfs && o.compressed ? 1 : 0;
  const uint32_t numaNode = o.numaNode >= 0 ? static_cast<uint32_t>(o.numaNode) : 0;

  MountResult result;
  std::memset(&result, 0, sizeof result);
  if (!ZeploCreateMemoryVolumeEx(o.size, nullptr, flags, numaNode, formatWord, compress,
                                 o.volumeLabel, &result)) {
    return LastEngineError();
  }
  error = CheckMountResult(result);
  if (error == 0) error = LinkVolume(result.Handle, letter);
  if (error != 0) return error;
  DeviceText(letter, device);
  MountPointText(letter, mountPoint);
  return 0;
}

// ---- list and status

// A disk whose mount failed (the engine tries it again) shows no mount
// point until it is mounted.
void FillRowLetter(DiskRow& row, char16_t letter, bool awaitsMount) {
  std::snprintf(row.letter, sizeof row.letter, "%c", static_cast<char>(letter));
  DeviceText(letter, row.device);
  if (awaitsMount) {
    std::snprintf(row.mountPoint, sizeof row.mountPoint, "(not mounted)");
  } else {
    char text[4];
    MountPointText(letter, text);
    std::snprintf(row.mountPoint, sizeof row.mountPoint, "%s", text);
  }
}

int GatherRows(DiskRow (&rows)[kMaxListedDisks], int& count) {
  count = 0;
  const int error = InitializeEngine();
  if (error != 0) return error;
  uint32_t volumeCount = 0;
  uint64_t* handles = nullptr;
  // "No disks." only where the engine said so: the engine lists no disks
  // with a success, so a listing it refused is a failure, whatever its
  // error, never an empty list.
  if (!ZeploGetVolumes(&volumeCount, &handles)) {
    return EngineServiceEnded() ? kErrServiceEnded : LastEngineError();
  }
  const uint32_t used = volumeCount < kMaxListedDisks ? volumeCount : kMaxListedDisks;
  for (uint32_t i = 0; i < used && handles != nullptr; ++i) {
    VolumeInfo info;
    std::memset(&info, 0, sizeof info);
    // A volume removed meanwhile is left out; a volume the engine could not
    // describe for any other reason fails the list rather than go missing.
    if (!ZeploQueryVolumeInformation(handles[i], &info)) {
      const int failure = QueryError();
      if (failure == kErrNoSuchDisk) continue;
      ZeploFree(&handles);
      return failure;
    }
    DiskRow& row = rows[count++];
    std::memset(&row, 0, sizeof row);
    row.size = info.Size;
    row.allocatedBytes = info.AllocatedBytes;
    row.flags = OutputFlags(info.Flags);
    const char16_t letter = info.Letter;
    if (letter != 0) {
      bool awaitsMount = false;
      row.fsCode = FileSystemOfLetter(letter, &row.label, &awaitsMount);
      FillRowLetter(row, letter, awaitsMount);
    }
    char16_t* path = nullptr;
    if (ZeploGetImageFilePath(handles[i], &path) && path != nullptr && path[0] != u'\0') {
      PathFromUtf16(path, row.image);
    }
    if (path != nullptr) ZeploFree(&path);
  }
  ZeploFree(&handles);
  return 0;
}

int StatusRow(const char* letterText, DiskRow& row) {
  uint64_t handle = 0;
  char16_t letter = 0;
  const int error = FindVolume(letterText, handle, letter);
  if (error != 0) return error;
  VolumeInfo info;
  std::memset(&info, 0, sizeof info);
  if (!ZeploQueryVolumeInformation(handle, &info)) return QueryError();
  std::memset(&row, 0, sizeof row);
  row.size = info.Size;
  row.allocatedBytes = info.AllocatedBytes;
  row.allocatedPages = info.AllocatedPages;
  row.gcFreedPages = info.GcFreedPages;
  row.gcPasses = info.GcPasses;
  row.flags = OutputFlags(info.Flags);
  bool awaitsMount = false;
  row.fsCode = FileSystemOfLetter(letter, nullptr, &awaitsMount);
  FillRowLetter(row, letter, awaitsMount);
  return 0;
}

// ---- resize

// True when the volume has a bound image that the engine recognises as a
// virtual hard disk.
bool HasRecognisedImage(uint64_t handle) {
  char16_t* path = nullptr;
  bool recognised = false;
  if (ZeploGetImageFilePath(handle, &path) && path != nullptr && path[0] != u'\0') {
    ProbeInfo probe;
    std::memset(&probe, 0, sizeof probe);
    recognised = ZeploProbeImage(path, &probe) && probe.Recognised != 0;
  }
  if (path != nullptr) ZeploFree(&path);
  return recognised;
}

int ResizeOperation(const char* letterText, uint64_t size) {
  uint64_t handle = 0;
  char16_t letter = 0;
  const int error = FindVolume(letterText, handle, letter);
  if (error != 0) return error;
  if (FileSystemOfLetter(letter, nullptr) != kFsNtfs) return kErrUnsupportedFs;
  VolumeInfo info;
  std::memset(&info, 0, sizeof info);
  if (!ZeploQueryVolumeInformation(handle, &info)) return QueryError();
  if (info.Size >= size) return kErrNotLarger;
  uint64_t resulting = 0;
  if (ZeploResizeVolume(handle, size, &resulting)) return 0;
  const int failure = ImageVolumeCallError();
  if ((failure == kErrNotSupported || failure == -EFBIG) && HasRecognisedImage(handle)) {
    std::fputs(failure == kErrNotSupported
                   ? "voladm: this image cannot be grown in place; save the disk as a new .vhdx "
                     "and use that\n"
                   : "voladm: the image cannot hold a disk of this size\n",
               stderr);
  }
  return failure;
}

int RunResizeCommand(int argc, char** argv, const char* command, const char* verb) {
  if (argc < 1) return MissingArgument(command, "a label or letter");
  uint64_t size = 0;
  for (int i = 1; i < argc; ++i) {
    const char* value = nullptr;
    if (!MatchValueOption(argc, argv, i, "--size", value)) return UnknownOption(argv[i]);
    size = ParseSize(value);
  }
  if (size == 0) {
    std::fprintf(stderr, "voladm: --size is required for %s\n", command);
    return 1;
  }
  const int error = ResizeOperation(argv[0], size);
  if (error != 0) return ReportFailure(command, error);
  char sizeText[kSizeTextSize];
  FormatSize(size, sizeText);
  std::printf("%s [%s] to %s\n", verb, argv[0], sizeText);
  return 0;
}

// ---- save

// True when `path` names the very file the engine has bound to the volume.
// File names are case-sensitive here, so the test is the file's identity.
bool IsBoundImage(uint64_t handle, const char* path) {
  const std::u16string bound = BoundImage(handle);
  if (bound.empty()) return false;
  const auto boundPath = base::Utf16ToUtf8(bound);
  struct stat target;
  struct stat image;
  return boundPath && ::stat(path, &target) == 0 && ::stat(boundPath->c_str(), &image) == 0 &&
         target.st_dev == image.st_dev && target.st_ino == image.st_ino;
}

int SaveOperation(const char* letterText, const char* to) {
  uint64_t handle = 0;
  char16_t letter = 0;
  const int error = FindVolume(letterText, handle, letter);
  if (error != 0) return error;
  if (to != nullptr) {
    char16_t path[kPathUnits];
    if (PathToUtf16(to, path) != 0) return kErrInvalid;
    if (!IsBoundImage(handle, to)) {
      if (base::EndsWithNoCase(to, ".vhd")) {
        std::fputs("voladm: new virtual hard disks are written as VHDX; use a .vhdx name\n",
                   stderr);
        return kErrInvalid;
      }
      const uint32_t kind = base::EndsWithNoCase(to, ".vhdx") ? ZEPLO_SAVE_VHDX : ZEPLO_SAVE_OWN;
      if (ZeploSaveImageEx(handle, kind, path)) return 0;
      const int failure = ImageVolumeCallError();
      if (kind == ZEPLO_SAVE_VHDX && failure == kErrNotSupported) {
        std::fputs("voladm: a RAM disk with hard disk emulation cannot be saved as a VHDX\n",
                   stderr);
      }
      return failure;
    }
  } else {
    char16_t* path = nullptr;
    const bool answered = ZeploGetImageFilePath(handle, &path);
    const bool bound = answered && path != nullptr && path[0] != u'\0';
    const int failure = answered ? kErrNotFound : QueryError();
    if (path != nullptr) ZeploFree(&path);
    if (!bound) return failure;
  }
  return ZeploSaveImage(handle, 1) ? 0 : ImageVolumeCallError();
}

}  // namespace

int ParseDiskOptions(int argc, char** argv, int first, unsigned allowed, const char* command,
                     const char* compressedMessage, DiskOptions& o) {
  for (int i = first; i < argc; ++i) {
    const char* arg = argv[i];
    const char* value = nullptr;
    if ((allowed & kOptSize) && MatchValueOption(argc, argv, i, "--size", value)) {
      o.size = ParseSize(value);
    } else if ((allowed & kOptFs) && MatchValueOption(argc, argv, i, "--fs", value)) {
      const FileSystemChoice choice = ParseFileSystem(value);
      if (compressedMessage != nullptr && choice.compressed) {
        std::fputs(compressedMessage, stderr);
        return 1;
      }
      o.fsCode = choice.code;
      o.compressed = choice.compressed;
      o.fsGiven = true;
    } else if ((allowed & kOptLetter) && (MatchValueOption(argc, argv, i, "--label", value) ||
                                          MatchValueOption(argc, argv, i, "--letter", value))) {
      if (CopyText(o.letter, sizeof o.letter, value) != 0)
        return ReportFailure(command, kErrInvalid);
    } else if ((allowed & kOptVolumeLabel) &&
               MatchValueOption(argc, argv, i, "--volume-label", value)) {
      if (CopyText(o.volumeLabel, sizeof o.volumeLabel, value) != 0) {
        return ReportFailure(command, kErrInvalid);
      }
    } else if ((allowed & kOptClusterSize) &&
               MatchValueOption(argc, argv, i, "--cluster-size", value)) {
      if (!ReadClusterSize(value, o.clusterSize)) return 1;
    } else if ((allowed & kOptNuma) && MatchValueOption(argc, argv, i, "--numa", value)) {
      if (!ReadNumaNode(value, o.numaNode)) return 1;
    } else if ((allowed & kOptHdd) && std::strcmp(arg, "--hdd") == 0) {
      o.hardDisk = true;
    } else if ((allowed & kOptDynamic) && std::strcmp(arg, "--dynamic") == 0) {
      o.dynamic = true;
    } else if ((allowed & kOptTrim) && std::strcmp(arg, "--trim") == 0) {
      o.trim = true;
    } else {
      return UnknownOption(arg);
    }
  }
  return -1;
}

int LinkVolume(uint64_t handle, char16_t letter) {
  if (ZeploCreateLink(handle, 0, letter, 0)) return 0;
  const int error = LastEngineError();
  ZeploUnmount(handle, 1);
  return error;
}

// A refused unmount says "try --force" only where the disk is busy; any
// other failure is told as what it is, and with force a busy disk is an I/O
// error, for "try --force" would be no help. An
// unmount cut by the service's end is neither: the disk is looked for again
// (root's call starts the next service), and one that is gone now was
// unmounted (0), one that is still there is unchanged. Where the engine
// cannot say (no service answers, as for a user who cannot start one), the
// disk may be gone: the user is told to look, never that it is unchanged.
int UnmountFailure(bool force, char16_t letter, uint64_t handle) {
  if (EngineServiceEnded()) {
    uint64_t now = 0;
    if (ZeploFindVolumeByLetter(letter, &now)) return now == handle ? kErrServiceEnded : 0;
    return ZeploGetErrorCode() == ZEPLO_ERROR_FILE_NOT_FOUND ? 0 : kErrServiceCut;
  }
  const int error = VolumeCallError();
  return force && error == kErrBusy ? kErrIo : error;
}

int RunRemoveCommand(int argc, char** argv, const char* command, const char* doneFormat) {
  if (argc < 1) return MissingArgument(command, "a label or letter");
  bool force = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--force") != 0) return UnknownOption(argv[i]);
    force = true;
  }
  uint64_t handle = 0;
  char16_t letter = 0;
  int error = FindVolume(argv[0], handle, letter);
  if (error == 0 && !ZeploUnmount(handle, force ? 1 : 0)) {
    error = UnmountFailure(force, letter, handle);
  }
  if (error != 0) return ReportFailure(command, error);
  std::printf(doneFormat, argv[0]);
  return 0;
}

int RunCreate(int argc, char** argv) {
  DiskOptions o;
  const int status =
      ParseDiskOptions(argc, argv, 0,
                       kOptSize | kOptFs | kOptLetter | kOptVolumeLabel | kOptClusterSize |
                           kOptNuma | kOptHdd | kOptDynamic | kOptTrim,
                       "create", nullptr, o);
  if (status >= 0) return status;
  if (o.size == 0 || o.letter[0] == '\0' || !o.fsGiven) {
    std::fputs("voladm: --size, --label or --letter, and --fs are required\n", stderr);
    return 1;
  }
  if (o.trim && !o.dynamic) {
    std::fputs("voladm: --trim requires --dynamic\n", stderr);
    return 1;
  }
  if (!CheckMinimumSize(o.size, o.fsCode)) return 1;
  char device[4];
  char mountPoint[4];
  const int error = CreateOperation(o, device, mountPoint);
  if (error != 0) return ReportFailure("create", error);
  std::printf("Created [%s]: %s mounted at %s\n", o.letter, device, mountPoint);
  return 0;
}

int RunDestroy(int argc, char** argv) {
  return RunRemoveCommand(argc, argv, "destroy", "Removed [%s]\n");
}

int RunList(int, char**) {
  DiskRow rows[kMaxListedDisks];
  int count = 0;
  const int error = GatherRows(rows, count);
  if (error != 0) return ReportFailure("list", error);
  if (count == 0) {
    std::printf("No disks.\n");
    return 0;
  }
  const char* const format = "%-12s %-10s %-6s %-12s %-28s %-12s %s\n";
  std::printf(format, "LABEL", "SIZE", "FS", "DEVICE", "MOUNT POINT", "ALLOCATED", "IMAGE");
  for (int i = 0; i < count; ++i) {
    const DiskRow& row = rows[i];
    char size[kSizeTextSize];
    char allocated[kSizeTextSize];
    FormatSize(row.size, size);
    FormatSize(row.allocatedBytes, allocated);
    // Labels and image paths are any user's: no control character of theirs
    // reaches the terminal.
    const std::string label =
        base::EscapeControlCharacters(row.label[0] != '\0' ? row.label : row.letter);
    const std::string image = base::EscapeControlCharacters(row.image);
    std::printf(format, label.c_str(), size, FileSystemDisplayName(row.fsCode), row.device,
                row.mountPoint, allocated, image.c_str());
  }
  return 0;
}

int RunStatus(int argc, char** argv) {
  if (argc < 1) return MissingArgument("status", "a label or letter");
  DiskRow row;
  const int error = StatusRow(argv[0], row);
  if (error != 0) return ReportFailure("status", error);
  char size[kSizeTextSize];
  char allocated[kSizeTextSize];
  FormatSize(row.size, size);
  FormatSize(row.allocatedBytes, allocated);
  std::printf("Disk [%s]:\n", row.letter);
  std::printf("  Device:          %s\n", row.device);
  std::printf("  Virtual size:    %s (%llu bytes)\n", size,
              static_cast<unsigned long long>(row.size));
  std::printf("  Allocated:       %s (%llu pages)\n", allocated,
              static_cast<unsigned long long>(row.allocatedPages));
  std::printf("  File system:     %s\n", FileSystemDisplayName(row.fsCode));
  std::printf("  Mount point:     %s\n", row.mountPoint);
  std::printf("  GC freed:        %llu pages\n", static_cast<unsigned long long>(row.gcFreedPages));
  std::printf("  GC passes:       %llu\n", static_cast<unsigned long long>(row.gcPasses));
  std::printf("  Flags:           0x%04x\n", row.flags);
  return 0;
}

int RunResize(int argc, char** argv) {
  return RunResizeCommand(argc, argv, "resize", "Resized");
}

int RunResizeImage(int argc, char** argv) {
  return RunResizeCommand(argc, argv, "resize-image", "Resized image");
}

int RunSave(int argc, char** argv) {
  if (argc < 1) return MissingArgument("save", "a label or letter");
  const char* to = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!MatchValueOption(argc, argv, i, "--to", to)) return UnknownOption(argv[i]);
  }
  const int error = SaveOperation(argv[0], to);
  if (error == kErrNotFound && to == nullptr) {
    std::fputs("voladm: no image is bound to this disk; use --to <PATH> to specify one\n", stderr);
    return 1;
  }
  if (error == kErrIo && ZeploGetErrorCode() == platform::kEngineLostWrites) {
    std::fprintf(stderr,
                 "voladm: %s (its files stay readable: copy what you need, then destroy it)\n",
                 platform::EngineErrorText(platform::kEngineLostWrites));
  }
  if (error != 0) return ReportFailure("save", error);
  std::printf("Saved [%s]%s%s\n", argv[0], to != nullptr ? " to " : "", to != nullptr ? to : "");
  return 0;
}

int RunSaveAll(int, char**) {
  int error = InitializeEngine();
  uint32_t count = 0;
  uint64_t* handles = nullptr;
  if (error == 0 && !ZeploGetVolumes(&count, &handles)) error = LastEngineError();
  if (error != 0) return ReportFailure("save-all", error);
  int failures = 0;
  for (uint32_t i = 0; i < count && handles != nullptr; ++i) {
    char16_t* path = nullptr;
    const bool bound =
        ZeploGetImageFilePath(handles[i], &path) && path != nullptr && path[0] != u'\0';
    if (path != nullptr) ZeploFree(&path);
    if (bound && !ZeploSaveImage(handles[i], 1)) ++failures;
  }
  ZeploFree(&handles);
  if (failures != 0) {
    std::fprintf(stderr, "voladm: save-all completed with %d failure(s)\n", failures);
    return 1;
  }
  std::printf("Save-all completed.\n");
  return 0;
}

int RunGetSettings(int, char**) {
  int error = InitializeEngine();
  EngineSettings settings;
  std::memset(&settings, 0, sizeof settings);
  if (error == 0 && !ZeploGetSettings(&settings)) error = LastEngineError();
  if (error != 0) return ReportFailure("get-settings", error);
  std::printf("admin_only: %s\n", settings.AllowStandardUsers == 0 ? "yes" : "no");
  return 0;
}

int RunSetSettings(int argc, char** argv) {
  if (argc < 1) return MissingArgument("set-settings", "--admin-only=<yes|no>");
  const char* value = nullptr;
  for (int i = 0; i < argc; ++i) {
    if (!MatchValueOption(argc, argv, i, "--admin-only", value)) return UnknownOption(argv[i]);
  }
  // Only the words that plainly say yes or no are taken: anything else
  // might open disk management to every user by mistake.
  bool adminOnly = false;
  if (base::SameTextAscii(value, "yes") || base::SameTextAscii(value, "true") ||
      std::strcmp(value, "1") == 0) {
    adminOnly = true;
  } else if (!base::SameTextAscii(value, "no") && !base::SameTextAscii(value, "false") &&
             std::strcmp(value, "0") != 0) {
    return ReportFailure("set-settings", kErrInvalid);
  }
  int error = InitializeEngine();
  if (error == 0) {
    uint8_t buffer[32] = {};
    const uint32_t allowStandardUsers = adminOnly ? 0 : 1;
    std::memcpy(buffer, &allowStandardUsers, sizeof allowStandardUsers);
    if (!ZeploSetSettings(reinterpret_cast<const EngineSettings*>(buffer)))
      error = LastEngineError();
  }
  if (error != 0) return ReportFailure("set-settings", error);
  std::printf("admin_only set to %s\n", adminOnly ? "yes" : "no");
  return 0;
}

}  // namespace cli
