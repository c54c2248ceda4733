// voladm: the command table, the option grammar, the usage text and the
// helpers every command shares (error numbers and their texts, the engine
// error mapping, sizes, file-system names, the drive-letter rule, engine
// initialisation and the mount-result check).
//
// voladm is plain procedural code: every operation returns an error number,
// 0 or negative in the manner of errno values, that its command turns into a
// message and an exit status. Nothing here raises.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/include/zeplo.h"

namespace cli {

// Error numbers.
enum : int {
  kErrImageInUse = -139,
  kErrStateFolderFull = -122,
  kErrStateDamaged = -117,
  kErrImageChanged = -118,
  kErrLockNotFree = -110,
  kErrNoAnswer = -104,
  kErrReadUnanswered = -61,  // -ENODATA: a question (that changes nothing) went unanswered
  kErrServiceEnded = -103,
  kErrServiceCut = -108,
  kErrServiceStopping = -115,  // -EINPROGRESS: its saves at shutdown are under way
  kErrFolderSilent = -62,
  kErrUnsupportedFs = -129,
  kErrSaveEnded = -125,
  kErrNotSupported = -40,
  kErrNoResources = -11,
  kErrTooManyConnections = -87,  // -EUSERS: the engine takes no more of this user's
  kErrEngineBusy = -111,         // -ECONNREFUSED: it is busy with other users' connections
  kErrNotLarger = -34,
  kErrTooManyDisks = -28,
  kErrInvalid = -22,
  kErrNoSuchDisk = -19,
  kErrExists = -17,
  kErrBusy = -16,
  kErrNoMemory = -12,
  kErrIo = -5,
  kErrNotFound = -2,
};

// Longest option text (letter, volume label) and image path in bytes; longer
// values are refused rather than cut, so that no command ever works on a
// shortened name.
constexpr size_t kMaxText = 63;
constexpr size_t kMaxPath = 255;
// A path converted for the engine, terminator included.
constexpr size_t kPathUnits = 260;
// Room for one formatted size.
constexpr size_t kSizeTextSize = 32;

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kMinimumSize = 64 * kMiB;

// File-system codes of "--fs" and of a volume.
enum : int {
  kFsRaw = 0,
  kFsExt2 = 1,
  kFsExt4 = 2,
  kFsXfs = 3,
  kFsBtrfs = 4,
  kFsFat32 = 5,
  kFsExfat = 6,
  kFsNtfs = 7,
  kFsHfsPlus = 8,
  kFsApfs = 9,
};

// The text of an error number (strerror of the positive number for those
// without their own text).
const char* ErrorText(int error);

// The error number of a Win32 code from ZeploGetErrorCode.
int MapEngineError(uint32_t win32Code);
// MapEngineError of the engine's code for the last failed call.
int LastEngineError();
// The error of a failed call that works on an image file (load, mount, save,
// resize): a damaged file there may be the image rather than the engine's
// state, which only a call that reads the state alone tells apart.
int ImageCallError();
// True for a failure of the engine itself rather than of the disk a call
// names (its state folder full or its state damaged, its lock not free, no
// answer, no thread or process the machine gave it for the call): told as
// such on every path, never as a busy or missing disk.
bool IsEngineFailure(int error);
// True when the last failed call was cut by the end of the engine service
// (during the call, or since an earlier call of this run found it).
bool EngineServiceEnded();

// "--size" and "--cluster-size": decimal digits, optionally followed by one
// of k, m, g, t (either case) as a binary multiplier. 0 when the text is not
// such a size: no digits, a sign, another character after the digits, or a
// value that does not fit 64 bits. 0 counts as a missing value.
uint64_t ParseSize(const char* text);

// "1023 KB", "1.0 MB", "4.0 GB", "2.5 TB".
void FormatSize(uint64_t bytes, char (&out)[kSizeTextSize]);

struct FileSystemChoice {
  int code;         // kFs*
  bool compressed;  // "ntfsc", "btrfsc"
};

// The code of an "--fs" name, compared case-insensitively; kFsRaw for any
// name not in the table.
FileSystemChoice ParseFileSystem(const char* name);
// "raw", "ext2", ... "apfs"; "unknown" for any other code.
const char* FileSystemDisplayName(int code);
// The engine's format code of a creatable file system (fat32 2, exfat 4,
// ntfs 3); 0 for the others.
uint32_t EngineFormatCode(int code);

// False, after printing why, when `size` is below the smallest disk overall or
// for file system `code`.
bool CheckMinimumSize(uint64_t size, int code);

// The drive-letter rule: the first character of `text`, upper-cased by the
// engine, must be A-Z; otherwise kErrInvalid, and with `report` the letter
// message is printed first.
int ResolveLetter(const char* text, bool report, char16_t& letter);

// "X:" and "X:\" of a letter.
void DeviceText(char16_t letter, char (&out)[4]);
void MountPointText(char16_t letter, char (&out)[4]);

// Initialises the engine once per process. When it cannot be initialised:
// the engine's own failure in its words (the command's failure line says
// it, once), else kErrIo after printing the engine's code.
int InitializeEngine();

// The outcome of a create or mount call that returned true. A volume the
// engine made for a failed mount is removed again.
int CheckMountResult(const MountResult& result);

// Copies `value` into `dst` (capacity `capacity`, terminator included);
// kErrInvalid when it does not fit.
int CopyText(char* dst, size_t capacity, const char* value);

// Copies at most `capacity` - 1 bytes of UTF-8 `text` into `dst`, never
// cutting inside a character.
void CopyTextCut(char* dst, size_t capacity, const char* text, size_t length);

// A UTF-8 path as NUL-terminated UTF-16 for the engine; kErrInvalid when it
// is longer than kMaxPath bytes, is not valid UTF-8 or does not fit
// kPathUnits.
int PathToUtf16(const char* path, char16_t (&out)[kPathUnits]);
// An engine path as UTF-8 for printing, at most kMaxPath bytes.
void PathFromUtf16(const char16_t* path, char (&out)[kMaxPath + 1]);

// The file-system code of the volume on `letter` as the system reports it
// (kFsNtfs, kFsFat32, kFsExfat, else kFsRaw), and its label (UTF-8, cut to
// kMaxText bytes; empty when there is none) when `label` is given; with
// `awaitsMount`, whether its file system is not mounted on its letter
// because its mount failed (the engine tries it again).
int FileSystemOfLetter(char16_t letter, char (*label)[kMaxText + 1], bool* awaitsMount = nullptr);

// Option grammar. A value option is "name=value" in one argument or "name"
// followed by the value; on a match `i` moves past what was used.
bool MatchValueOption(int argc, char** argv, int& i, const char* name, const char*& value);

void PrintUsage();
// Reports an argument that is not an option of the command; returns the exit
// status 1.
int UnknownOption(const char* arg);
// Reports "voladm: <command> failed: <text>"; returns the exit status 1.
int ReportFailure(const char* command, int error);
// Reports "voladm: <command> requires <what>" for a missing argument; returns
// the exit status 1.
int MissingArgument(const char* command, const char* what);

// The whole program: the command word in argv[1], its arguments after it.
// Returns the exit status.
int RunVoladm(int argc, char** argv);

// The exit status once standard output is flushed: 1 with a message when
// anything written there was lost (a full disk, a closed pipe), else
// `status`.
int FinishOutput(int status);

}  // namespace cli
