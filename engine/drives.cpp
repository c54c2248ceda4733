// Drive-table queries for the platform layer (engine/include/zeplo_drives.h).
#include "base/ascii.h"
#include "engine/include/zeplo_drives.h"

#include <fcntl.h>

#include <cstring>

#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/formats.h"
#include "engine/fs_space.h"
#include "engine/images.h"
#include "engine/mounts.h"
#include "engine/state.h"
#include "engine/volume_operations.h"

using namespace engine;

namespace {

// Cuts the text to fit and always terminates it: with a capacity of 8, a text of 10 bytes keeps 7.
// The capacity must be at least 1, since capacity - 1 would wrap at 0.
void CopyText(char* dst, size_t capacity, const std::string& text) {
  const size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

}  // namespace

extern "C" {

// Bit 0 stands for A, so letters A and C give 1 + 4 = 5. System letters and volumes may name the
// same letter, which the OR absorbs. A failure also returns 0, with its code in SetLastError.
uint32_t ZeploDrivesGetMask(void) {
  try {
    Transaction t(false);
    const State& s = t.state();
    uint32_t mask = 0;
    for (char c : s.limits.systemLetters) {
      if (base::IsAsciiUpper(c)) mask |= 1u << (c - 'A');
    }
    for (const auto& v : s.volumes) {
      if (base::IsAsciiUpper(v.letter)) mask |= 1u << (v.letter - u'A');
    }
    return mask;
  } catch (const EngineError& e) {
    SetLastError(e.code());
  } catch (...) {
    // No exception may leave through the C interface, so one without a code of its own becomes
    // 1117, ERROR_IO_DEVICE.
    SetLastError(1117);
  }
  return 0;
}

ZeploBool ZeploDrivesQuery(char16_t letter, ZeploDriveInfo* info) {
  if (!info) {
    SetLastError(87);
    return 0;
  }
  const char16_t l = base::ToAsciiUpper(letter);
  if (l < u'A' || l > u'Z') {
    SetLastError(87);
    return 0;
  }
  try {
    Transaction t(false);
    State& s = t.state();
    // Clearing first leaves fields that a branch below does not set at zero, such as Handle and
    // Size for a system letter.
    std::memset(info, 0, sizeof *info);
    // Volumes are looked up first, so a volume on a system letter is reported as a volume.
    if (const Volume* v = s.FindByLetter(l)) {
      info->Kind = ZEPLO_DRIVE_VOLUME;
      info->FormatWord = v->formatWord;
      info->Handle = v->handle;
      info->Size = v->size;
      info->AllocatedBytes = v->memory ? AllocatedBytesOf(v->file) : 0;
      info->Mounted = v->fuseMounted ? 1 : 0;
      info->MemoryVolume = v->memory ? 1 : 0;
      CopyText(info->FileSystem, sizeof info->FileSystem,
               FileSystemName(v->formatWord & ZEPLO_FORMAT_FS_MASK));
      CopyText(info->Label, sizeof info->Label, v->label);
      CopyText(info->Folder, sizeof info->Folder,
               v->mountDir.empty() ? LetterFolder(l) : v->mountDir);
    } else if (s.IsSystemLetter(l)) {
      info->Kind = ZEPLO_DRIVE_SYSTEM;
      info->Mounted = 1;
      CopyText(info->Folder, sizeof info->Folder, "/");
    } else {
      info->Kind = ZEPLO_DRIVE_NONE;
      CopyText(info->Folder, sizeof info->Folder, LetterFolder(l));
    }
    return 1;
  } catch (const EngineError& e) {
    SetLastError(e.code());
  } catch (...) {
    SetLastError(1117);
  }
  return 0;
}

ZeploBool ZeploDrivesQuerySpace(char16_t letter, uint64_t* totalBytes, uint64_t* freeBytes) {
  if (!totalBytes || !freeBytes) {
    SetLastError(87);
    return 0;
  }
  try {
    Transaction t(false);
    const Volume* v = t.state().FindByLetter(base::ToAsciiUpper(letter));
    if (!v) Fail(2, "no volume on that letter");
    // The counts are read from the image file, not through the mount, so a mounted file system is
    // synced first to bring the file up to date.
    if (v->fuseMounted) SyncFileSystem(v->mountDir, v->device);
    uint64_t offset = 0, size = 0;
    FileSystemRange(*v, offset, size);
    Fd fd = OpenImageFile(v->file, O_RDONLY);
    FileSystemSpace space;
    // The result goes to a local first, so a failed read leaves the caller's two values unchanged.
    if (!ReadFileSystemSpace(fd.get(), offset, size, space)) {
      Fail(1005, "the volume holds no FAT or exFAT file system");
    }
    *totalBytes = space.total;
    *freeBytes = space.free;
    return 1;
  } catch (const EngineError& e) {
    SetLastError(e.code());
  } catch (...) {
    SetLastError(1117);
  }
  return 0;
}

}  // extern "C"
