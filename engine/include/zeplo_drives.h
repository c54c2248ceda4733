/* Drive-table queries of the stand-in engine. Not part of the engine
 * interface the programs import: only the platform layer's drive functions
 * (platform/drives.h) use it, in place of the system's logical-drive mask,
 * volume information and drive-letter paths.
 *
 * Every letter in use has a folder: an engine volume's letter the folder
 * <drives>/<LETTER> (its file system is mounted there when a driver for it
 * is usable), a system letter the root folder "/".
 */
#ifndef ZEPLO_ZEPLO_DRIVES_H
#define ZEPLO_ZEPLO_DRIVES_H

#include "engine/include/zeplo.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ZEPLO_DRIVE_NONE = 0,   /* the letter is free */
  ZEPLO_DRIVE_SYSTEM = 1, /* one of the configured system letters */
  ZEPLO_DRIVE_VOLUME = 2  /* an engine volume holds the letter */
};

typedef struct ZeploDriveInfo {
  uint32_t Kind;           /* ZEPLO_DRIVE_* */
  uint32_t FormatWord;     /* engine volumes: format word of the volume */
  uint64_t Handle;         /* engine volumes: the volume's handle */
  uint64_t Size;           /* engine volumes: virtual size in bytes */
  uint64_t AllocatedBytes; /* engine volumes: memory held */
  uint8_t Mounted;         /* the file system is mounted on Folder */
  uint8_t MemoryVolume;    /* a RAM disk (not an image served from its file) */
  char FileSystem[16];     /* "FAT", "FAT32", "NTFS", "exFAT"; "" = unformatted */
  char Label[64];          /* volume label, UTF-8 */
  char Folder[4096];       /* the letter's folder, UTF-8, no trailing '/' except "/" */
  uint8_t AwaitsMount;     /* the file system belongs on Folder but its mount failed: the
                              engine tries it again */
} ZeploDriveInfo;

/* Bit n set when letter 'A' + n is in use (system letters and engine
 * volumes). 0 when the engine state cannot be read. */
ZEPLO_API uint32_t ZeploDrivesGetMask(void);

/* Fills *info for an upper- or lower-case letter A-Z; false (error code set)
 * for another character or an unreadable state. A free letter gives true with
 * Kind ZEPLO_DRIVE_NONE and its would-be folder. */
ZEPLO_API ZeploBool ZeploDrivesQuery(char16_t letter, ZeploDriveInfo* info);

/* The size and free space of the file system of the volume on `letter`, read
 * from the file system's own structures (FAT and exFAT), for drivers that
 * report none. False (error code set) for a free letter or another file
 * system. */
ZEPLO_API ZeploBool ZeploDrivesQuerySpace(char16_t letter, uint64_t* totalBytes,
                                          uint64_t* freeBytes);

#ifdef __cplusplus
}
#endif

#endif /* ZEPLO_ZEPLO_DRIVES_H */
