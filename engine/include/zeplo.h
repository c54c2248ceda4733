/* The C interface of the Zeplo engine library (libzeplo.so), as voldesk and
 * voladm import it.
 *
 * Conventions
 * - Every function returns a byte-sized success flag (ZeploBool, nonzero =
 *   success) unless it names another result. After a failure,
 *   ZeploGetErrorCode() gives the Win32 error code of the failure; the code is
 *   kept per thread and set on every failure (a success leaves it unchanged).
 * - Volumes are named by a u64 handle. Handles are never reused.
 * - Letters are single UTF-16 code units; paths are NUL-terminated UTF-16
 *   (char16_t); labels are NUL-terminated 8-bit (UTF-8) text.
 * - Whatever the engine returns through a pointer (handle arrays, paths, the
 *   boot-time chain, folder arrays) is released by the caller with
 *   ZeploFree(&pointer).
 * - All records are packed and little-endian.
 *
 * Widths and forms that the callers leave open, fixed here:
 * - Counts (volume count, boot-time entry count, folder count) are u32.
 * - The fourth argument of ZeploCreateLink is a u32 and must be 0.
 * - The second and third arguments of ZeploAddAutoVolumeEx are u32 each
 *   (callers pass 0; the engine stores them).
 * - A folder array is an array of `count` pointers, each to one
 *   NUL-terminated UTF-16 string ("\name"). An array the engine returns is
 *   one block (pointers and strings together), released by one ZeploFree.
 * - ZeploInstallEngine's last argument receives a u32 that is 1 when a
 *   restart is needed to finish the install; this engine always writes 0.
 * - EngineSettings is the single u32 below: ZeploGetSettings writes exactly
 *   4 bytes, ZeploSetSettings reads exactly 4.
 * - Notification types: 1 asks the program to unmount the volume named by the
 *   value, 3 says the volumes changed (value 0), 5 says the volume with the
 *   value's handle was unmounted, 6 and 7 bracket a save of the volume named
 *   by the value. 2 and 4 are never sent.
 */
#ifndef ZEPLO_ZEPLO_H
#define ZEPLO_ZEPLO_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#define ZEPLO_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ZEPLO_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#if defined(ZEPLO_BUILDING_LIBRARY)
#define ZEPLO_API __attribute__((visibility("default")))
#else
#define ZEPLO_API
#endif

typedef uint8_t ZeploBool;

/* Notification procedure: runs on the engine's own thread, never on the
 * thread of a caller. */
typedef void (*ZeploNotifyProc)(uint64_t value, uint32_t type);

enum {
  ZEPLO_NOTIFY_UNMOUNT_REQUEST = 1,
  ZEPLO_NOTIFY_VOLUMES_CHANGED = 3,
  ZEPLO_NOTIFY_VOLUME_REMOVED = 5,
  ZEPLO_NOTIFY_SAVE_STARTED = 6,
  ZEPLO_NOTIFY_SAVE_FINISHED = 7
};

/* ---- Records ------------------------------------------------------------ */

#pragma pack(push, 1)

/* Filled by ZeploCreateMemoryVolumeEx and ZeploMountImage. A mount succeeded
 * only when the call returned true and NtStatus and ImageStatus are 0. */
typedef struct MountResult {
  int32_t NtStatus;
  uint64_t Handle;
  uint32_t ImageStatus;
} MountResult;

/* Filled by ZeploQueryVolumeInformation. */
typedef struct VolumeInfo {
  uint64_t Handle;         /* 0x00 */
  uint32_t Flags;          /* 0x08: ZEPLO_VOLINFO_* */
  uint32_t Reserved0C;     /* 0x0C */
  uint64_t Size;           /* 0x10: virtual size in bytes */
  uint16_t Letter;         /* 0x18: UTF-16 letter, 0 = none */
  uint16_t Reserved1A;     /* 0x1A */
  uint32_t FormatWord;     /* 0x1C: file system and allocation unit */
  uint32_t NumaNode;       /* 0x20 */
  uint32_t Properties;     /* 0x24: ZeploSetProperties bits */
  uint32_t FlushSeconds;   /* 0x28: automatic save interval, 0 = none */
  uint8_t Reserved2C[0x64 - 0x2C];
  uint64_t AllocatedPages; /* 0x64: 4096-byte pages of memory held */
  uint64_t AllocatedBytes; /* 0x6C: bytes of memory held */
  uint8_t Reserved74[0x7C - 0x74];
  uint64_t GcFreedPages;   /* 0x7C: pages given back by reclaiming */
  uint8_t Reserved84[0x8C - 0x84];
  uint64_t GcPasses;       /* 0x8C: reclaiming passes */
  uint8_t Reserved94[0x98 - 0x94];
} VolumeInfo;

/* Filled by ZeploProbeImage. */
typedef struct ProbeInfo {
  uint32_t Recognised; /* a usable virtual hard disk: 1 VHD, 2 VHDX; else 0 */
  uint32_t ImageStatus;
  uint8_t Reserved08[8];
  uint64_t ContentSize; /* bytes of the volume or disk the image holds (of
                           a virtual hard disk: its data partition) */
  uint8_t Reserved18[8];
} ProbeInfo;

typedef struct EngineSettings {
  uint32_t AllowStandardUsers; /* 0: administrators only; nonzero: everyone */
} EngineSettings;

/* One entry of the boot-time list. The engine owns the chain behind it. */
typedef struct AutoVolumeInfo {
  uint16_t Letter;       /* 0 */
  uint32_t Flags;        /* 2: auto flag word */
  int32_t NumaNode;      /* 6 */
  uint32_t Options;      /* 10: ZEPLO_OPTION_* */
  uint64_t Size;         /* 14 */
  uint32_t FormatWord;   /* 22 */
  uint32_t Reserved1;    /* 26: second argument of ZeploAddAutoVolumeEx */
  uint32_t Reserved2;    /* 30: third argument */
  uint32_t ImageMode;    /* 34: thirteenth argument (3 with an image) */
  uint32_t SaveInterval; /* 38: seconds, 0 = none */
} AutoVolumeInfo;

/* Built by voldesk from one notification; not produced by the engine. */
typedef struct EngineEvent {
  uint8_t Kind; /* notification type - 1 */
  uint8_t Reserved[7];
  uint64_t Value;
} EngineEvent;

#pragma pack(pop)

ZEPLO_STATIC_ASSERT(sizeof(MountResult) == 16, "MountResult size");
ZEPLO_STATIC_ASSERT(offsetof(MountResult, NtStatus) == 0, "MountResult.NtStatus");
ZEPLO_STATIC_ASSERT(offsetof(MountResult, Handle) == 4, "MountResult.Handle");
ZEPLO_STATIC_ASSERT(offsetof(MountResult, ImageStatus) == 12, "MountResult.ImageStatus");

ZEPLO_STATIC_ASSERT(sizeof(VolumeInfo) == 152, "VolumeInfo size");
ZEPLO_STATIC_ASSERT(offsetof(VolumeInfo, Handle) == 0x00, "VolumeInfo.Handle");
ZEPLO_STATIC_ASSERT(offsetof(VolumeInfo, Flags) == 0x08, "VolumeInfo.Flags");
ZEPLO_STATIC_ASSERT(offsetof(VolumeInfo, Size) == 0x10, "VolumeInfo.Size");
ZEPLO_STATIC_ASSERT(offsetof(VolumeInfo, Letter) == 0x18, "VolumeInfo.Letter");
ZEPLO_STATIC_ASSERT(offsetof(VolumeInfo, AllocatedPages) == 0x64, "VolumeInfo.AllocatedPages");
ZEPLO_STATIC_ASSERT(offsetof(VolumeInfo, AllocatedBytes) == 0x6C, "VolumeInfo.AllocatedBytes");
ZEPLO_STATIC_ASSERT(offsetof(VolumeInfo, GcFreedPages) == 0x7C, "VolumeInfo.GcFreedPages");
ZEPLO_STATIC_ASSERT(offsetof(VolumeInfo, GcPasses) == 0x8C, "VolumeInfo.GcPasses");

ZEPLO_STATIC_ASSERT(sizeof(ProbeInfo) == 32, "ProbeInfo size");
ZEPLO_STATIC_ASSERT(offsetof(ProbeInfo, Recognised) == 0, "ProbeInfo.Recognised");
ZEPLO_STATIC_ASSERT(offsetof(ProbeInfo, ImageStatus) == 4, "ProbeInfo.ImageStatus");
ZEPLO_STATIC_ASSERT(offsetof(ProbeInfo, ContentSize) == 16, "ProbeInfo.ContentSize");

ZEPLO_STATIC_ASSERT(sizeof(EngineSettings) == 4, "EngineSettings size");
ZEPLO_STATIC_ASSERT(offsetof(EngineSettings, AllowStandardUsers) == 0, "EngineSettings field");

ZEPLO_STATIC_ASSERT(sizeof(AutoVolumeInfo) == 42, "AutoVolumeInfo size");
ZEPLO_STATIC_ASSERT(offsetof(AutoVolumeInfo, Letter) == 0, "AutoVolumeInfo.Letter");
ZEPLO_STATIC_ASSERT(offsetof(AutoVolumeInfo, Flags) == 2, "AutoVolumeInfo.Flags");
ZEPLO_STATIC_ASSERT(offsetof(AutoVolumeInfo, NumaNode) == 6, "AutoVolumeInfo.NumaNode");
ZEPLO_STATIC_ASSERT(offsetof(AutoVolumeInfo, Options) == 10, "AutoVolumeInfo.Options");
ZEPLO_STATIC_ASSERT(offsetof(AutoVolumeInfo, Size) == 14, "AutoVolumeInfo.Size");
ZEPLO_STATIC_ASSERT(offsetof(AutoVolumeInfo, FormatWord) == 22, "AutoVolumeInfo.FormatWord");
ZEPLO_STATIC_ASSERT(offsetof(AutoVolumeInfo, SaveInterval) == 38, "AutoVolumeInfo.SaveInterval");

ZEPLO_STATIC_ASSERT(sizeof(EngineEvent) == 16, "EngineEvent size");
ZEPLO_STATIC_ASSERT(offsetof(EngineEvent, Kind) == 0, "EngineEvent.Kind");
ZEPLO_STATIC_ASSERT(offsetof(EngineEvent, Value) == 8, "EngineEvent.Value");

/* ---- Flag, format and options words ------------------------------------- */

/* Volume flag word: third argument of ZeploCreateMemoryVolumeEx, second of
 * ZeploMountImage. Hard-disk emulation is recognised by its 0x80 bit. */
#define ZEPLO_VOLUME_FLAG4 0x4u
#define ZEPLO_VOLUME_MEMORY 0x8u
#define ZEPLO_VOLUME_NUMA 0x100u
#define ZEPLO_VOLUME_DYNAMIC 0x800u
#define ZEPLO_VOLUME_TRIM 0x1000u
#define ZEPLO_VOLUME_HDD 0x30280u
#define ZEPLO_VOLUME_HDD_BIT 0x80u
#define ZEPLO_VOLUME_HDD_NO_IMAGE 0x80000u

/* Auto flag word (ZeploAddAutoVolumeEx, AutoVolumeInfo.Flags). */
#define ZEPLO_AUTO_BASE 0xCu
#define ZEPLO_AUTO_COMPRESSION 0x40u
#define ZEPLO_AUTO_HDD_BIT 0x80u
#define ZEPLO_AUTO_NUMA 0x100u
#define ZEPLO_AUTO_NOT_MOUNTED 0x400u
#define ZEPLO_AUTO_DYNAMIC 0x800u
#define ZEPLO_AUTO_TRIM 0x1000u
#define ZEPLO_AUTO_HDD 0x30280u
#define ZEPLO_AUTO_HDD_NO_IMAGE 0x80000u

/* VolumeInfo.Flags. Bit 11 is set for memory volumes and clear for an image
 * served directly from its file. */
#define ZEPLO_VOLINFO_FLAG4 0x4u
#define ZEPLO_VOLINFO_COMPRESSION 0x40u
#define ZEPLO_VOLINFO_HDD 0x80u
#define ZEPLO_VOLINFO_NUMA 0x100u
#define ZEPLO_VOLINFO_MEMORY 0x800u
#define ZEPLO_VOLINFO_DYNAMIC 0x1000000u /* bit 24 */
#define ZEPLO_VOLINFO_TRIM 0x2000000u    /* bit 25 */

/* Format word: bits 0-15 the file system, bits 16-31 the base-2 logarithm of
 * the allocation unit in bytes (0 = the file system's default). */
#define ZEPLO_FS_NONE 0u
#define ZEPLO_FS_FAT 1u
#define ZEPLO_FS_FAT32 2u
#define ZEPLO_FS_NTFS 3u
#define ZEPLO_FS_EXFAT 4u
#define ZEPLO_FORMAT_FS_MASK 0xFFFFu
#define ZEPLO_FORMAT_UNIT_SHIFT 16u
#define ZEPLO_FORMAT_UNIT_MASK 0x1Fu /* of bits 16-31, bits 16-20 are read */

/* Options word (AutoVolumeInfo.Options, sixth argument of
 * ZeploAddAutoVolumeEx). */
#define ZEPLO_OPTION_SAVE_TO_IMAGE 0x1u
#define ZEPLO_OPTION_SAVE_ON_SLEEP 0x2u

/* ZeploSetProperties bits. */
#define ZEPLO_PROPERTY_SAVE_TO_IMAGE 0x1u

/* Kinds of ZeploCreateImage and ZeploSaveImageEx. */
#define ZEPLO_IMAGE_VOLUME 1u
#define ZEPLO_IMAGE_HARD_DISK 2u
#define ZEPLO_IMAGE_VHDX 3u
#define ZEPLO_SAVE_OWN 1u
#define ZEPLO_SAVE_VHDX 5u

/* The engine's own image format: a 4096-byte header area, then the content. */
#define ZEPLO_IMAGE_MAGIC 0x1D475F3Eu
#define ZEPLO_IMAGE_SIZE_OFFSET 88u
#define ZEPLO_IMAGE_HEADER_SIZE 4096u

/* NT status of a mount whose image file is held by another process. */
#define ZEPLO_NT_SHARING_VIOLATION ((int32_t)0xC0000043u)

/* Win32 error codes the engine sets. */
#define ZEPLO_ERROR_FILE_NOT_FOUND 2u
#define ZEPLO_ERROR_PATH_NOT_FOUND 3u
#define ZEPLO_ERROR_ACCESS_DENIED 5u
#define ZEPLO_ERROR_INVALID_HANDLE 6u
#define ZEPLO_ERROR_NOT_ENOUGH_MEMORY 8u
#define ZEPLO_ERROR_SHARING_VIOLATION 32u
/* The engine's own state folder is full: its state cannot be written. */
#define ZEPLO_ERROR_HANDLE_DISK_FULL 39u
#define ZEPLO_ERROR_NOT_SUPPORTED 50u
/* The service took no more connections of the caller's user for what
 * other users' connections hold (it is busy with their calls); the call was
 * not made. */
#define ZEPLO_ERROR_REQ_NOT_ACCEP 71u
#define ZEPLO_ERROR_INVALID_PARAMETER 87u
#define ZEPLO_ERROR_DISK_FULL 112u /* also: too many volumes */
#define ZEPLO_ERROR_ALREADY_EXISTS 183u
#define ZEPLO_ERROR_FILE_TOO_LARGE 223u /* the image cannot hold the size */
/* A file system of a user's (an image's folder) did not answer within the
 * stall bound, or so many steps still wait on it that no more are made
 * there; the service's log names the folder. */
#define ZEPLO_ERROR_SEM_TIMEOUT 121u
/* A service started for the call never came to listen. */
#define ZEPLO_ERROR_SERVICE_REQUEST_TIMEOUT 1053u
#define ZEPLO_ERROR_SERVICE_DOES_NOT_EXIST 1060u
/* No service runs, and this caller may not start one. */
#define ZEPLO_ERROR_SERVICE_NOT_ACTIVE 1062u
/* The service took no more connections of the caller's user for what its
 * own connections hold (its share of the service's connections is taken,
 * or its programs' connections wait on what they sent); the call was not
 * made. */
#define ZEPLO_ERROR_CONNECTION_COUNT_LIMIT 1238u
/* The service ended during the call, before it answered. */
#define ZEPLO_ERROR_PROCESS_ABORTED 1067u
/* A save was ended because its disk was destroyed during it. */
#define ZEPLO_ERROR_OPERATION_ABORTED 995u
#define ZEPLO_ERROR_IO_DEVICE 1117u
#define ZEPLO_ERROR_FILE_CORRUPT 1392u
/* The machine gave the service no thread or process for the call (its
 * process ids or its memory ran out); the service's log says which. */
#define ZEPLO_ERROR_NO_SYSTEM_RESOURCES 1450u
/* An engine lock (or a volume's) was not free in time; the service's log
 * names what held it. */
#define ZEPLO_ERROR_TIMEOUT 1460u
/* The service is stopping because the machine shuts down, and saves its
 * disks meanwhile: it takes no call. */
#define ZEPLO_ERROR_SHUTDOWN_IN_PROGRESS 1115u
/* The service took the call and gave no answer: it closed the connection
 * while it still runs, or fell silent. */
#define ZEPLO_ERROR_CALL_FAILED 1726u

/* ---- Image-status codes -------------------------------------------------- */

typedef struct ZeploImageStatusText {
  uint32_t Code;
  const char* LongText;      /* shown by voldesk */
  const char* ShortText;     /* NULL: lists use the long text */
  const char* VoladmMessage; /* NULL: voladm prints nothing */
} ZeploImageStatusText;

#ifdef __cplusplus
#define ZEPLO_TABLE inline constexpr
#else
#define ZEPLO_TABLE static const __attribute__((unused))
#endif

ZEPLO_TABLE ZeploImageStatusText ZeploImageStatusTexts[] = {
    {0, "Image load succeeded", NULL, NULL},
    {1, "The file is not a Quorlyn volume image", NULL,
     "voladm: the file is not a Quorlyn volume image\n"},
    {2, "Incorrect block size detected", NULL, NULL},
    {3, "Image header is corrupted or not accessible", NULL, NULL},
    {4, "Version of the image file does not match current kernel", NULL, NULL},
    {5, "Key or password is invalid", NULL, NULL},
    {6, "Unknown algorithm detected", NULL, NULL},
    {7, "Image file could not be opened", NULL, NULL},
    {8, "Image was not formatted", NULL, NULL},
    {9, "Image is too big for the operation", NULL, NULL},
    {10, "Unknown reason", NULL, NULL},
    {12, "Differencing virtual hard disks are not supported", "Differencing disk, not supported",
     "voladm: differencing virtual hard disks are not supported\n"},
    {13, "The VHDX was not closed cleanly. Attach and detach it in Windows first.",
     "VHDX not closed cleanly",
     "voladm: the VHDX was not closed cleanly; attach and detach it in Windows first\n"},
    {14, "Only a virtual hard disk with a single data partition can be used",
     "More than one partition", "voladm: the image must hold exactly one data partition\n"},
    {15, "Virtual hard disks with 4096-byte sectors are not supported",
     "4K sectors, not supported", "voladm: images with 4096-byte sectors are not supported\n"},
    {16, "The virtual hard disk is damaged or uses an unsupported feature",
     "Damaged or unsupported",
     "voladm: the virtual hard disk is damaged or uses an unsupported feature\n"},
    {17, "The virtual hard disk is damaged or uses an unsupported feature",
     "Damaged or unsupported",
     "voladm: the virtual hard disk is damaged or uses an unsupported feature\n"},
    {18, "The virtual hard disk is too large to be loaded", "Image too large",
     "voladm: the virtual hard disk is too large to be loaded\n"},
    {19, "Hard disk emulation is not available for virtual hard disks", NULL,
     "voladm: hard disk emulation is not available for virtual hard disks\n"},
};

#define ZEPLO_IMAGE_STATUS_COUNT \
  (sizeof(ZeploImageStatusTexts) / sizeof(ZeploImageStatusTexts[0]))

/* The row of a code, or NULL for a code without texts (11, above 19). */
static inline const ZeploImageStatusText* ZeploFindImageStatus(uint32_t code) {
  for (size_t i = 0; i < ZEPLO_IMAGE_STATUS_COUNT; ++i) {
    if (ZeploImageStatusTexts[i].Code == code) return &ZeploImageStatusTexts[i];
  }
  return NULL;
}

/* ---- Functions ------------------------------------------------------------ */

ZEPLO_API ZeploBool ZeploInitialize(ZeploNotifyProc notify);
/* pointerAddress: the address of the variable holding what the engine
 * returned; the variable is set to NULL. A NULL variable is accepted. */
ZEPLO_API ZeploBool ZeploFree(void* pointerAddress);
ZEPLO_API uint32_t ZeploGetErrorCode(void);

ZEPLO_API char16_t ZeploLetterToUpper(char16_t c);
ZEPLO_API ZeploBool ZeploIsLetterUsed(char16_t letter);
ZEPLO_API ZeploBool ZeploIsMemoryVolume(char16_t letter);
ZEPLO_API ZeploBool ZeploFindVolumeByLetter(char16_t letter, uint64_t* handle);
ZEPLO_API ZeploBool ZeploGetVolumes(uint32_t* count, uint64_t** handles);
ZEPLO_API ZeploBool ZeploQueryVolumeInformation(uint64_t handle, VolumeInfo* info);
/* *path is NULL (and the call true) when no image is bound. */
ZEPLO_API ZeploBool ZeploGetImageFilePath(uint64_t handle, char16_t** path);

/* With an image (own format, raw, or a VHD or VHDX holding exactly one data
 * partition), its content (the partition's) is copied into a new RAM disk
 * and the image is bound; size, formatWord, compress and label are then not
 * used. Saving to a bound VHD or VHDX rewrites its partition in a copy of
 * the file that then replaces it. Without one, a new volume of `size` bytes is formatted with the
 * format word and label. The call returns true with a nonzero NtStatus or
 * ImageStatus when the image cannot be loaded. */
ZEPLO_API ZeploBool ZeploCreateMemoryVolumeEx(uint64_t size, const char16_t* imagePath,
                                              uint32_t flags, uint32_t numaNode,
                                              uint32_t formatWord, uint32_t compress,
                                              const char* label, MountResult* result);
/* Serves an image from its file (no RAM is used); VolumeInfo.Flags bit 11
 * is clear for such a volume. An image held by another process (an exclusive
 * flock) or served already gives NtStatus ZEPLO_NT_SHARING_VIOLATION. */
ZEPLO_API ZeploBool ZeploMountImage(const char16_t* path, uint32_t flags, MountResult* result);
ZEPLO_API ZeploBool ZeploCreateLink(uint64_t handle, uint32_t mode, char16_t letter,
                                    uint32_t reserved);
ZEPLO_API ZeploBool ZeploUnmount(uint64_t handle, uint8_t force);
ZEPLO_API ZeploBool ZeploUnmountEx(uint64_t handle, uint8_t force);

ZEPLO_API ZeploBool ZeploSaveImage(uint64_t handle, uint32_t mode);
/* Kind ZEPLO_SAVE_VHDX writes a disk with one partition at 1 MiB (a GUID
 * partition table beyond what an MBR holds) holding the volume: a dynamic
 * VHDX for a dynamically allocated volume, else a fixed one. An emulated
 * hard disk gives 50; a disk beyond 64 TiB 223. */
ZEPLO_API ZeploBool ZeploSaveImageEx(uint64_t handle, uint32_t kind, const char16_t* path);
/* A volume bound to a VHD cannot grow (50); one bound to a VHDX grows up to
 * what a VHDX holds (223 beyond), and only as a RAM disk (50 when served). */
ZEPLO_API ZeploBool ZeploResizeVolume(uint64_t handle, uint64_t newSize, uint64_t* resultingSize);
ZEPLO_API ZeploBool ZeploSetProperties(uint64_t handle, uint32_t set, uint32_t clear);
ZEPLO_API ZeploBool ZeploSetFlushState(uint64_t handle, uint32_t seconds, uint32_t mode);

ZEPLO_API ZeploBool ZeploProbeImage(const char16_t* path, ProbeInfo* info);
/* Kind ZEPLO_IMAGE_VHDX writes a fixed VHDX of `size` bytes (the disk) whose
 * one partition at 1 MiB holds the new volume. */
ZEPLO_API ZeploBool ZeploCreateImage(const char16_t* path, uint8_t option, uint32_t kind,
                                     uint64_t size, uint32_t formatWord, const char* label);

ZEPLO_API ZeploBool ZeploGetSettings(EngineSettings* settings);
ZEPLO_API ZeploBool ZeploSetSettings(const EngineSettings* settings);

/* Boot-time list. */
ZEPLO_API ZeploBool ZeploAddAutoVolumeEx(char16_t letter, uint32_t reserved1, uint32_t reserved2,
                                         uint32_t flags, uint32_t numaNode, uint32_t options,
                                         uint64_t size, uint32_t formatWord, const char* label,
                                         const char16_t* imagePath,
                                         const char16_t* const* folders, uint32_t folderCount,
                                         uint32_t imageMode, uint32_t saveInterval);
ZEPLO_API ZeploBool ZeploGetAutoVolumes(AutoVolumeInfo** first, uint32_t* count);
/* NULL after the last entry. */
ZEPLO_API AutoVolumeInfo* ZeploGetNextAutoVolume(const AutoVolumeInfo* entry);
/* Both point into the chain and live until it is released; never NULL for an
 * entry of a live chain (an entry without label or image gives ""). */
ZEPLO_API const char* ZeploGetAutoVolumeLabel(const AutoVolumeInfo* entry);
ZEPLO_API const char16_t* ZeploGetAutoVolumeImagePath(const AutoVolumeInfo* entry);
/* *folders is NULL with *count 0 when the entry has none. */
ZEPLO_API ZeploBool ZeploGetInitialFolders(const AutoVolumeInfo* entry, char16_t*** folders,
                                           uint32_t* count);
ZEPLO_API ZeploBool ZeploDeleteAutoVolume(char16_t letter);
ZEPLO_API ZeploBool ZeploDeleteAllAutoVolumes(void);

ZEPLO_API ZeploBool ZeploInstallEngine(const char16_t* infPath, uint8_t flags,
                                       uint32_t* rebootNeeded);
ZEPLO_API ZeploBool ZeploUninstallEngine(const char16_t* infPath);

#ifdef __cplusplus
}
#endif

#endif /* ZEPLO_ZEPLO_H */
