/*
 * Looks up the command word in a table, hands the remaining arguments to its handler, and supplies
 * the conversions that handlers share. Text from the command line becomes sizes, file-system
 * codes, drive letters and UTF-16 paths, with bad input answered by a reserved value or a negative
 * error number instead of an exception. Engine failures take one route: a Win32 code is mapped to
 * an error number, which is turned into words only when the failure line is printed. The only
 * mutable state kept here is the flag set by a successful engine initialisation, and it also
 * changes how later engine codes are read.
 */
#include "cli/command_line.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ascii.h"
#include "base/utf.h"
#include "cli/disk_commands.h"
#include "cli/image_commands.h"
#include "platform/drives.h"
#include "platform/engine_texts.h"

namespace cli {

namespace {

// Kept by hand beside kCommands and kFileSystemNames: a command or option added there does not
// show up here by itself.
const char kUsage[] =
    "Usage: voladm <command> [options]\n"
    "\n"
    "Disk commands:\n"
    "  create         Create a new RAM disk\n"
    "  destroy        Destroy a RAM disk\n"
    "  list           List all RAM disks\n"
    "  status         Show one disk's info\n"
    "  resize         Grow a RAM disk (NTFS / ext4 / xfs / btrfs)\n"
    "\n"
    "Image-file commands:\n"
    "  save           Dump a disk's contents to a .img file\n"
    "  save-all       Save every disk that has a configured image\n"
    "  load           Create a RAM disk pre-populated from a .img\n"
    "  create-image   Create an empty formatted .img file\n"
    "  mount-image    Mount a .img file directly (image-backed, not RAM)\n"
    "  unmount-image  Unmount an image-backed disk\n"
    "  resize-image   Grow an image-backed disk\n"
    "\n"
    "Settings commands:\n"
    "  get-settings\n"
    "  set-settings --admin-only=<yes|no>\n"
    "\n"
    "Examples:\n"
    "  voladm create --size 4G --fs ntfs --letter R --volume-label Work\n"
    "  voladm create-image C:\\images\\scratch.img --size 1G --fs ntfs\n"
    "  voladm mount-image C:\\images\\scratch.img --letter M\n"
    "  voladm destroy R --force\n"
    "\n"
    "create / load options:\n"
    "  --size <SIZE>          e.g. 128m, 4g, 1t\n"
    "  --fs <TYPE>            ntfs, ntfsc, fat32, exfat (required for create)\n"
    "                         ntfsc = NTFS with volume-level compression\n"
    "  --letter <X>           drive letter A-Z (required for create)\n"
    "  --volume-label <NAME>  filesystem volume label (shown in Explorer)\n"
    "  --cluster-size <SIZE>  power-of-2 between 512 and 32M\n"
    "  --numa <N>             pin allocation to NUMA node N\n"
    "  --dynamic              sparse on-demand page allocation\n"
    "  --trim                 enable DISCARD (NTFS/exFAT; combine with --dynamic)\n"
    "  --hdd                  emulate hard disk (create only; load and\n"
    "                         mount-image auto-detect a disk image)\n"
    "\n"
    "mount-image accepts --letter, --fs.\n"
    "create-image accepts --size, --fs, --volume-label.\n"
    "\n"
    "save options:\n"
    "  voladm save <LETTER> [--to <PATH>]\n"
    "  --to <PATH>            output image file; defaults to the\n"
    "                         image bound to this disk by load /\n"
    "                         mount-image. Required for memory-only\n"
    "                         disks.\n"
    "\n"
    "save / load are RAM-backed: load copies the image into a fresh RAM\n"
    "disk; save writes a live RAM disk back to its image file.\n"
    "mount-image is image-backed: I/O goes to the file on disk and the\n"
    "image is the backing store, with no RAM allocation.\n";

// One row per error number that has its own wording; a number without a row gets the system's
// errno text.
struct ErrorEntry {
  int error;
  const char* text;
};

const ErrorEntry kErrorTexts[] = {
    {kErrImageInUse, "the image file is in use by another process"},
    // The engine's own failures in the words voldesk gives for them too.
    {kErrStateFolderFull, platform::EngineErrorText(ZEPLO_ERROR_HANDLE_DISK_FULL)},
    {kErrStateDamaged, platform::EngineErrorText(ZEPLO_ERROR_FILE_CORRUPT)},
    {kErrImageChanged, platform::kEngineImageChanged},
    {kErrLockNotFree, platform::EngineErrorText(ZEPLO_ERROR_TIMEOUT)},
    {kErrNoAnswer, platform::EngineErrorText(ZEPLO_ERROR_CALL_FAILED)},
    {kErrReadUnanswered, platform::EngineReadErrorText(ZEPLO_ERROR_CALL_FAILED)},
    {kErrServiceEnded, "the engine service ended during the call; the disk is unchanged"},
    {kErrServiceCut, platform::EngineErrorText(ZEPLO_ERROR_PROCESS_ABORTED)},
    {kErrFolderSilent, platform::EngineErrorText(ZEPLO_ERROR_SEM_TIMEOUT)},
    {kErrNoResources, platform::EngineErrorText(ZEPLO_ERROR_NO_SYSTEM_RESOURCES)},
    {kErrTooManyConnections, platform::EngineErrorText(ZEPLO_ERROR_CONNECTION_COUNT_LIMIT)},
    {kErrEngineBusy, platform::EngineErrorText(ZEPLO_ERROR_REQ_NOT_ACCEP)},
    {kErrSaveEnded, platform::EngineErrorText(ZEPLO_ERROR_OPERATION_ABORTED)},
    {kErrServiceStopping, platform::EngineErrorText(ZEPLO_ERROR_SHUTDOWN_IN_PROGRESS)},
    {kErrUnsupportedFs, "unsupported file system"},
    {kErrNotSupported, "command not supported"},
    {kErrNotLarger, "new size must be larger than current (resize is grow-only)"},
    {kErrTooManyDisks, "maximum number of disks reached"},
    {kErrInvalid, "invalid parameters"},
    {kErrNoSuchDisk, "no disk with this label"},
    {kErrExists, "already exists"},
    {kErrBusy, "device is busy (try --force)"},
    {kErrNoMemory, "out of memory"},
    {kErrIo, "I/O error"},
    {kErrNotFound, "not found"},
};

// Maps one Win32 code to one error number. Several codes may share a number, as 32, 33 and 170 all
// become kErrBusy, so the mapping cannot be run backwards.
struct EngineErrorEntry {
  uint32_t win32Code;
  int error;
};

// No row yields kErrIo, so that result from MapEngineError means the code is not listed.
// InitializeEngine relies on this to tell known failures from unknown ones.
const EngineErrorEntry kEngineErrors[] = {
    {2, kErrNotFound},
    {3, kErrNotFound},
    {5, -EACCES},
    {6, -EBADF},
    {8, kErrNoMemory},
    {21, kErrNoSuchDisk},
    {4319, kErrNoSuchDisk},
    {32, kErrBusy},
    {33, kErrBusy},
    {170, kErrBusy},
    {50, kErrNotSupported},
    {87, kErrInvalid},
    {112, kErrTooManyDisks},
    {183, kErrExists},
    {223, -EFBIG},
    // The engine's own failures, told as what they are rather than as an
    // I/O error or a full machine.
    {ZEPLO_ERROR_HANDLE_DISK_FULL, kErrStateFolderFull},
    {ZEPLO_ERROR_FILE_CORRUPT, kErrStateDamaged},
    {ZEPLO_ERROR_TIMEOUT, kErrLockNotFree},
    {ZEPLO_ERROR_CALL_FAILED, kErrNoAnswer},
    {ZEPLO_ERROR_SEM_TIMEOUT, kErrFolderSilent},
    {ZEPLO_ERROR_PROCESS_ABORTED, kErrServiceCut},
    {ZEPLO_ERROR_NO_SYSTEM_RESOURCES, kErrNoResources},
    {ZEPLO_ERROR_CONNECTION_COUNT_LIMIT, kErrTooManyConnections},
    {ZEPLO_ERROR_REQ_NOT_ACCEP, kErrEngineBusy},
    {ZEPLO_ERROR_OPERATION_ABORTED, kErrSaveEnded},
    {ZEPLO_ERROR_SHUTDOWN_IN_PROGRESS, kErrServiceStopping},
};

// An accepted "--fs" spelling. Compression is a flag beside the code, so "ntfs" and "ntfsc" share
// kFsNtfs and differ only in the flag.
struct FileSystemName {
  const char* name;
  int code;
  bool compressed;
};

const FileSystemName kFileSystemNames[] = {
    {"ntfsc", kFsNtfs, true},    {"btrfsc", kFsBtrfs, true}, {"ext2", kFsExt2, false},
    {"ext4", kFsExt4, false},    {"xfs", kFsXfs, false},     {"btrfs", kFsBtrfs, false},
    {"fat32", kFsFat32, false},  {"vfat", kFsFat32, false},  {"msdos", kFsFat32, false},
    {"exfat", kFsExfat, false},  {"ntfs", kFsNtfs, false},   {"hfs", kFsHfsPlus, false},
    {"hfs+", kFsHfsPlus, false}, {"apfs", kFsApfs, false},
};

// Indexed directly by the kFs* codes, so the order must follow their values 0 to 9: kFsNtfs is 7
// and finds "ntfs".
const char* const kDisplayNames[] = {"raw",   "ext2",  "ext4", "xfs",  "btrfs",
                                     "fat32", "exfat", "ntfs", "hfs+", "apfs"};

// ZeploInitialize is given a callback; voladm has no use for the notifications, so this one does
// nothing.
void IgnoreNotification(uint64_t, uint32_t) {}

// Set after the first successful ZeploInitialize and not cleared again. Besides preventing a
// second initialisation, it lets EngineServiceEnded tell a service that has gone from one that was
// not there at the start.
bool engineInitialised = false;

// A handler receives only the arguments after its command word, so its argv[0] is already the
// first option or operand.
struct Command {
  const char* word;
  int (*run)(int argc, char** argv);
};

const Command kCommands[] = {
    {"create", RunCreate},
    {"destroy", RunDestroy},
    {"list", RunList},
    {"status", RunStatus},
    {"save", RunSave},
    {"load", RunLoad},
    {"save-all", RunSaveAll},
    {"resize", RunResize},
    {"resize-image", RunResizeImage},
    {"get-settings", RunGetSettings},
    {"set-settings", RunSetSettings},
    {"create-image", RunCreateImage},
    {"mount-image", RunMountImage},
    {"unmount-image", RunUnmountImage},
};

}  // namespace

const char* ErrorText(int error) {
  for (const ErrorEntry& e : kErrorTexts) {
    if (e.error == error) return e.text;
  }
  // Numbers such as -EACCES, -EBADF and -EFBIG from kEngineErrors have no row above and get their
  // text here; strerror wants the positive value.
  return std::strerror(-error);
}

int MapEngineError(uint32_t win32Code) {
  for (const EngineErrorEntry& e : kEngineErrors) {
    if (e.win32Code == win32Code) return e.error;
  }
  return kErrIo;
}

// The service check has to come before the table. After initialisation,
// ZEPLO_ERROR_SERVICE_NOT_ACTIVE has no row in kEngineErrors and would otherwise be reported as a
// plain I/O error.
int LastEngineError() {
  // A call cut by the service's end is told as such, not as the code the
  // library was left with.
  if (EngineServiceEnded()) return kErrServiceCut;
  return MapEngineError(ZeploGetErrorCode());
}

// The engine's code is fetched before the state is probed, because the probe is itself an engine
// query. If the state can be read, the damage must be in the image, hence kErrImageChanged; if it
// cannot, the original error stands.
int ImageCallError() {
  const int error = LastEngineError();
  if (error != kErrStateDamaged) return error;
  // A damaged state fails every call until it is repaired.
  return platform::EngineStateReads() ? kErrImageChanged : kErrStateDamaged;
}

// The list is explicit: a new error number for an engine failure has to be added here too, or it
// will be treated as a failure of the disk.
bool IsEngineFailure(int error) {
  return error == kErrStateFolderFull || error == kErrStateDamaged || error == kErrLockNotFree ||
         error == kErrNoAnswer || error == kErrServiceCut || error == kErrFolderSilent ||
         error == kErrNoResources || error == kErrServiceStopping;
}

bool EngineServiceEnded() {
  const uint32_t code = ZeploGetErrorCode();
  // The service answered the initialisation: not finding it since (nor
  // one started in its place) means that it ended.
  return code == ZEPLO_ERROR_PROCESS_ABORTED ||
         (engineInitialised &&
          (code == ZEPLO_ERROR_SERVICE_NOT_ACTIVE || code == ZEPLO_ERROR_SERVICE_REQUEST_TIMEOUT));
}

uint64_t ParseSize(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p != '\0' && std::strchr(" \t\n\v\f\r", *p) != nullptr) ++p;
  // A sign is refused: the unsigned conversion would turn "-1" into 2^64 - 1.
  if (*p < '0' || *p > '9') return 0;
  // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would make
  // a valid size look too large.
  errno = 0;
  char* end = nullptr;
  const unsigned long long number = std::strtoull(p, &end, 10);
  if (errno == ERANGE) return 0;
  uint64_t unit = 1;
  // `end` stands on the first character after the digits. For "4g" that is 'g', so the unit is
  // 2^30 and the result 4294967296; for "4x" the default case refuses the text.
  switch (*end) {
    case '\0':
      break;
    case 'k':
    case 'K':
      unit = uint64_t{1} << 10;
      break;
    case 'm':
    case 'M':
      unit = uint64_t{1} << 20;
      break;
    case 'g':
    case 'G':
      unit = uint64_t{1} << 30;
      break;
    case 't':
    case 'T':
      unit = uint64_t{1} << 40;
      break;
    default:
      return 0;
  }
  // Dividing first avoids the overflow being tested for. With 't' the largest number accepted is
  // 16777215, since 16777216 times 2^40 is exactly 2^64.
  if (number > UINT64_MAX / unit) return 0;
  return static_cast<uint64_t>(number) * unit;
}

void FormatSize(uint64_t bytes, char (&out)[kSizeTextSize]) {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  constexpr uint64_t kTiB = uint64_t{1} << 40;
  if (bytes < kMiB) {
    std::snprintf(out, sizeof out, "%llu KB", static_cast<unsigned long long>(bytes / 1024));
  } else if (bytes < kGiB) {
    std::snprintf(out, sizeof out, "%.1f MB",
                  static_cast<double>(bytes) / static_cast<double>(kMiB));
  } else if (bytes < kTiB) {
    std::snprintf(out, sizeof out, "%.1f GB",
                  static_cast<double>(bytes) / static_cast<double>(kGiB));
  } else {
    std::snprintf(out, sizeof out, "%.1f TB",
                  static_cast<double>(bytes) / static_cast<double>(kTiB));
  }
}

FileSystemChoice ParseFileSystem(const char* name) {
  for (const FileSystemName& f : kFileSystemNames) {
    if (base::SameTextAscii(name, f.name)) return {f.code, f.compressed};
  }
  // An unknown name gives the same code as no file system, so a caller that must refuse
  // misspellings has to test for kFsRaw.
  return {kFsRaw, false};
}

const char* FileSystemDisplayName(int code) {
  // Negative codes are refused as well, since the code is used directly as an array index.
  if (code < 0 || code >= static_cast<int>(sizeof kDisplayNames / sizeof kDisplayNames[0])) {
    return "unknown";
  }
  return kDisplayNames[code];
}

uint32_t EngineFormatCode(int code) {
  switch (code) {
    case kFsFat32:
      return ZEPLO_FS_FAT32;
    case kFsExfat:
      return ZEPLO_FS_EXFAT;
    case kFsNtfs:
      return ZEPLO_FS_NTFS;
    default:
      return 0;
  }
}

// The general floor is tested first, then the higher one of the file system: 100 MiB passes the 64
// MiB floor but is refused for btrfs, which needs 110.
bool CheckMinimumSize(uint64_t size, int code) {
  if (size < kMinimumSize) {
    std::fprintf(stderr, "voladm: --size too small (minimum %llu MB)\n",
                 static_cast<unsigned long long>(kMinimumSize / kMiB));
    return false;
  }
  uint64_t minimumMiB = 0;
  if (code == kFsXfs) minimumMiB = 300;
  if (code == kFsBtrfs) minimumMiB = 110;
  if (minimumMiB != 0 && size < minimumMiB * kMiB) {
    std::fprintf(stderr, "voladm: --size too small for %s (minimum %llu MB)\n",
                 FileSystemDisplayName(code), static_cast<unsigned long long>(minimumMiB));
    return false;
  }
  return true;
}

int ResolveLetter(const char* text, bool report, char16_t& letter) {
  // Null or empty text leaves 0 here, which fails the A-Z test below, so neither needs a branch of
  // its own.
  letter = 0;
  if (text != nullptr && text[0] != '\0') {
    // Going through unsigned char keeps a byte of 0x80 or above from being sign-extended into a
    // 0xFFxx code unit. Only this first character counts, so "R", "r:" and "R:\\" all give R.
    letter = ZeploLetterToUpper(static_cast<char16_t>(static_cast<unsigned char>(text[0])));
  }
  if (base::IsAsciiUpper(letter)) return 0;
  if (report) std::fputs("voladm: --label or --letter must be A-Z\n", stderr);
  // `letter` may still hold the rejected character, so callers must go by the return value and not
  // by whether it is zero.
  return kErrInvalid;
}

void DeviceText(char16_t letter, char (&out)[4]) {
  std::snprintf(out, sizeof out, "%c:", static_cast<char>(letter));
}

// Three characters and the terminator fill the four-byte buffer exactly; a longer form would be
// cut by snprintf.
void MountPointText(char16_t letter, char (&out)[4]) {
  std::snprintf(out, sizeof out, "%c:\\", static_cast<char>(letter));
}

int InitializeEngine() {
  if (engineInitialised) return 0;
  if (!ZeploInitialize(IgnoreNotification)) {
    const uint32_t code = ZeploGetErrorCode();
    // The engine's own failure is told once, by the command's failure line,
    // in the engine's words: the initialisation only asks, so an unanswered
    // one left nothing to carry out.
    const int error = code == ZEPLO_ERROR_CALL_FAILED ? kErrReadUnanswered : MapEngineError(code);
    // Returning without printing leaves the message to the command's failure line. This needs both
    // a row in kEngineErrors and a text from the engine; any other code is printed here as a
    // number, because kErrIo alone would hide it.
    if (error != kErrIo && platform::EngineErrorText(code) != nullptr) return error;
    std::fprintf(stderr, "voladm: cannot initialise zeplo (err %lu)\n",
                 static_cast<unsigned long>(code));
    // Only root's programs start the machine's service.
    if (code == ZEPLO_ERROR_SERVICE_NOT_ACTIVE && ::geteuid() != 0) {
      std::fputs("voladm: the engine service is not running; root must start it\n", stderr);
    }
    return kErrIo;
  }
  // Set only on success, so a failed initialisation is tried again by the next call.
  engineInitialised = true;
  return 0;
}

// The call returning true is not enough: both the NT status and the image status must be zero.
int CheckMountResult(const MountResult& result) {
  const int32_t ntStatus = result.NtStatus;
  const uint64_t handle = result.Handle;
  const uint32_t imageStatus = result.ImageStatus;
  if (ntStatus == 0 && imageStatus == 0) return 0;
  // A handle can come back with a failed status, and the volume behind it would stay mounted if it
  // were not removed before returning.
  if (handle != 0) ZeploUnmount(handle, 1);
  // Tested before the image status, so a file held by another process gets its own error number
  // and no image message as well.
  if (ntStatus == ZEPLO_NT_SHARING_VIOLATION) return kErrImageInUse;
  if (const ZeploImageStatusText* row = ZeploFindImageStatus(imageStatus)) {
    // This gives the specific cause on standard error; the returned kErrIo carries only the
    // general one.
    if (row->VoladmMessage != nullptr) std::fputs(row->VoladmMessage, stderr);
  }
  return kErrIo;
}

int CopyText(char* dst, size_t capacity, const char* value) {
  const size_t length = std::strlen(value);
  // Equality is refused too, because the terminator needs a byte: 63 characters fit a capacity of
  // 64, and 64 do not. On refusal `dst` is left untouched.
  if (length >= capacity) return kErrInvalid;
  std::memcpy(dst, value, length + 1);
  return 0;
}

// Capacity must be at least 1, or the subtraction wraps around. With capacity 4 and "ab" followed
// by the three-byte euro sign, n starts at 3, where the next byte is a continuation byte; it backs
// off to 2 and only "ab" is copied. Text that fits whole skips the loop, since n then equals
// length.
void CopyTextCut(char* dst, size_t capacity, const char* text, size_t length) {
  size_t n = length < capacity - 1 ? length : capacity - 1;
  // Back off to the first byte of a character that does not fit whole.
  while (n > 0 && n < length && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(dst, text, n);
  dst[n] = '\0';
}

int PathToUtf16(const char* path, char16_t (&out)[kPathUnits]) {
  if (std::strlen(path) > kMaxPath) return kErrInvalid;
  const auto converted = base::Utf8ToUtf16(path);
  // UTF-16 needs no more units than UTF-8 needs bytes, so the 255-byte limit already keeps the
  // result within 260 units. This test protects the buffer should kMaxPath be raised on its own.
  if (!converted || converted->size() >= kPathUnits) return kErrInvalid;
  std::memcpy(out, converted->data(), converted->size() * sizeof(char16_t));
  // The copy above takes only the converted units, so the terminator has to be added; the size
  // test left room for it.
  out[converted->size()] = u'\0';
  return 0;
}

// Both the lossy conversion and the cut can change the path: a UTF-16 unit may take three bytes in
// UTF-8, so a long name can exceed kMaxPath. The result is for display and should not be used to
// open the file.
void PathFromUtf16(const char16_t* path, char (&out)[kMaxPath + 1]) {
  const std::string utf8 = base::Utf16ToUtf8Lossy(path);
  CopyTextCut(out, sizeof out, utf8.data(), utf8.size());
}

int FileSystemOfLetter(char16_t letter, char (*label)[kMaxText + 1], bool* awaitsMount) {
  // Emptied before the query, so the caller has a valid string even when the volume is not known.
  if (label != nullptr) (*label)[0] = '\0';
  const char root[] = {static_cast<char>(letter), ':', '\\', '\0'};
  std::string volumeName;
  std::string fileSystemName;
  bool awaits = false;
  const bool known = platform::GetVolumeInformation(root, volumeName, fileSystemName, awaits);
  // Passed on before the early return, so a caller learns of a waiting mount even when no volume
  // information was obtained.
  if (awaitsMount != nullptr) *awaitsMount = awaits;
  if (!known) return kFsRaw;
  if (label != nullptr) CopyTextCut(*label, sizeof *label, volumeName.data(), volumeName.size());
  if (base::SameTextAscii(fileSystemName, "NTFS")) return kFsNtfs;
  if (base::SameTextAscii(fileSystemName, "FAT32")) return kFsFat32;
  if (base::SameTextAscii(fileSystemName, "exFAT")) return kFsExfat;
  // A volume with another file system also ends here, but with its label already filled in, so
  // kFsRaw does not imply an empty label.
  return kFsRaw;
}

// `value` points into argv; nothing is copied. `i` is left on the last argument used, so the
// caller's loop still has to step beyond it. "--size=4G" leaves `i` alone, while "--size" "4G"
// moves it by one.
bool MatchValueOption(int argc, char** argv, int& i, const char* name, const char*& value) {
  const char* arg = argv[i];
  const size_t length = std::strlen(name);
  // Only a prefix has matched at this point. The character after it decides: "--sizes" has an 's'
  // there and falls through to false.
  if (std::strncmp(arg, name, length) != 0) return false;
  if (arg[length] == '=') {
    value = arg + length + 1;
    return true;
  }
  // The next argument is taken whatever it looks like, even if it starts with dashes. A name
  // standing last without a value does not match at all.
  if (arg[length] == '\0' && i + 1 < argc) {
    value = argv[++i];
    return true;
  }
  return false;
}

void PrintUsage() {
  std::fputs(kUsage, stderr);
}

int UnknownOption(const char* arg) {
  std::fprintf(stderr, "voladm: unknown option: %s\n", arg);
  PrintUsage();
  return 1;
}

int ReportFailure(const char* command, int error) {
  std::fprintf(stderr, "voladm: %s failed: %s\n", command, ErrorText(error));
  return 1;
}

int MissingArgument(const char* command, const char* what) {
  std::fprintf(stderr, "voladm: %s requires %s\n", command, what);
  return 1;
}

int FinishOutput(int status) {
  const bool flushFailed = std::fflush(stdout) != 0;
  // Saved at once, because later library calls, including the fprintf that reports the failure,
  // may change errno.
  const int error = errno;
  // A flush can succeed although an earlier write failed; ferror still remembers that one. Its
  // errno is long gone by then, so the second message names no reason.
  if (!flushFailed && !std::ferror(stdout)) return status;
  if (flushFailed) {
    std::fprintf(stderr, "voladm: cannot write to standard output: %s\n", std::strerror(error));
  } else {
    std::fputs("voladm: cannot write to standard output\n", stderr);
  }
  return 1;
}

// Returns the handler's status without flushing standard output; FinishOutput has to be applied to
// it afterwards for lost output to count as a failure.
int RunVoladm(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage();
    return 1;
  }
  const char* word = argv[1];
  for (const Command& command : kCommands) {
    // The comparison is exact and case-sensitive, so "List" is an unknown command. Program name
    // and command word are dropped from what the handler sees.
    if (std::strcmp(word, command.word) == 0) return command.run(argc - 2, argv + 2);
  }
  // Asking for help counts as success with status 0, while the same text after a missing or
  // unknown command goes with status 1.
  if (std::strcmp(word, "-h") == 0 || std::strcmp(word, "--help") == 0) {
    PrintUsage();
    return 0;
  }
  std::fprintf(stderr, "voladm: unknown command: %s\n", word);
  PrintUsage();
  return 1;
}

}  // namespace cli
