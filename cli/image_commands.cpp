#include "cli/image_commands.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/ascii.h"
#include "base/byte_order.h"
#include "cli/command_line.h"
#include "cli/disk_commands.h"

namespace cli {

namespace {

constexpr int kOpenAttempts = 20;
constexpr uint32_t kOpenRetryMs = 250;

// The sector that holds a disk image's partition table: right behind the
// header area of the own image format.
constexpr off_t kPartitionSectorOffset = ZEPLO_IMAGE_HEADER_SIZE;
constexpr size_t kSectorSize = 512;
constexpr size_t kPartitionEntries = 446;
constexpr size_t kPartitionEntrySize = 16;

void SleepMilliseconds(uint32_t milliseconds) {
  timespec remaining{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

SleepProcedure sleepProcedure = SleepMilliseconds;

bool IsVolumeFileSystem(int code) {
  return code == kFsFat32 || code == kFsExfat || code == kFsNtfs;
}

// Load (`mount` false) or mount-image (`mount` true) of the image at `path`
// on the letter of `o`.
int ImageOperation(const char* path, const DiskOptions& o, bool mount, char (&device)[4],
                   char (&mountPoint)[4]) {
  int error = InitializeEngine();
  char16_t letter = 0;
  if (error == 0) error = ResolveLetter(o.letter, true, letter);
  if (error != 0) return error;
  if (ZeploIsLetterUsed(letter)) return kErrExists;
  char16_t path16[kPathUnits];
  if (PathToUtf16(path, path16) != 0) return kErrInvalid;
  // The engine refuses anything but a regular file on its own descriptor;
  // this only names the reason.
  struct stat target;
  if (::stat(path, &target) == 0 && !S_ISREG(target.st_mode)) {
    std::fprintf(stderr, "voladm: %s is not a regular file\n", path);
    return kErrInvalid;
  }

  MountResult result;
  std::memset(&result, 0, sizeof result);
  bool called = false;
  if (mount) {
    WaitForExclusiveOpen(path);
    const uint32_t flags = IsDiskImage(path) ? ZEPLO_VOLUME_HDD : 0;
    called = ZeploMountImage(path16, flags, &result);
  } else {
    struct stat st;
    if (::stat(path, &st) != 0) return kErrNotFound;
    WaitForExclusiveOpen(path);
    ProbeInfo probe;
    std::memset(&probe, 0, sizeof probe);
    const bool probed = ZeploProbeImage(path16, &probe);
    uint32_t flags = ZEPLO_VOLUME_MEMORY;
    if (o.dynamic) flags |= ZEPLO_VOLUME_DYNAMIC;
    if (o.trim) flags |= ZEPLO_VOLUME_TRIM;
    if (o.numaNode >= 0) flags |= ZEPLO_VOLUME_NUMA;
    if ((!probed || probe.Recognised == 0) && IsDiskImage(path)) flags |= ZEPLO_VOLUME_HDD;
    const uint32_t numaNode = o.numaNode >= 0 ? static_cast<uint32_t>(o.numaNode) : 0;
    called = ZeploCreateMemoryVolumeEx(0, path16, flags, numaNode, 0, 0, nullptr, &result);
  }
  if (!called) return ImageCallError();
  error = CheckMountResult(result);
  if (error == 0) error = LinkVolume(result.Handle, letter);
  if (error != 0) return error;
  DeviceText(letter, device);
  MountPointText(letter, mountPoint);
  // Content without a file system the engine knows gets its letter but no
  // mount: the result line leaves the mount point out.
  if (FileSystemOfLetter(letter, nullptr) == kFsRaw) mountPoint[0] = '\0';
  return 0;
}

int CreateImageOperation(const char* path, const DiskOptions& o) {
  const int error = InitializeEngine();
  if (error != 0) return error;
  if (!IsVolumeFileSystem(o.fsCode)) return kErrUnsupportedFs;
  if (base::EndsWithNoCase(path, ".vhd")) {
    std::fputs("voladm: new virtual hard disks are written as VHDX; use a .vhdx name\n", stderr);
    return kErrInvalid;
  }
  char16_t path16[kPathUnits];
  if (PathToUtf16(path, path16) != 0) return kErrInvalid;
  struct stat st;
  if (::lstat(path, &st) == 0) return kErrExists;
  const uint32_t kind = base::EndsWithNoCase(path, ".vhdx") ? ZEPLO_IMAGE_VHDX : ZEPLO_IMAGE_VOLUME;
  if (!ZeploCreateImage(path16, 0, kind, o.size, EngineFormatCode(o.fsCode), o.volumeLabel)) {
    return LastEngineError();
  }
  return 0;
}

}  // namespace

void SetSleepProcedure(SleepProcedure procedure) {
  sleepProcedure = procedure != nullptr ? procedure : SleepMilliseconds;
}

void WaitForExclusiveOpen(const char* path) {
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    // O_NONBLOCK: a FIFO in place of the image must not hold the command.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    const int locked = ::flock(fd, LOCK_EX | LOCK_NB);
    const int error = errno;
    ::close(fd);
    if (locked == 0 || error != EWOULDBLOCK) return;
    sleepProcedure(kOpenRetryMs);
  }
}

bool IsDiskImage(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  uint8_t sector[kSectorSize];
  size_t have = 0;
  while (have < sizeof sector) {
    const ssize_t n = ::pread(fd, sector + have, sizeof sector - have,
                              kPartitionSectorOffset + static_cast<off_t>(have));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  ::close(fd);
  if (have < sizeof sector) return false;
  if (sector[510] != 0x55 || sector[511] != 0xAA) return false;
  int active = 0;
  bool used = false;
  for (size_t i = 0; i < 4; ++i) {
    const uint8_t* entry = sector + kPartitionEntries + i * kPartitionEntrySize;
    const uint8_t status = entry[0];
    const uint8_t type = entry[4];
    const uint32_t firstSector = base::GetLe32(entry + 8);
    const uint32_t sectorCount = base::GetLe32(entry + 12);
    if (status != 0 && status != 0x80) return false;
    if (status == 0x80) ++active;
    if (type != 0) {
      // A protective entry of a GPT disk may start at sector 0.
      if ((firstSector == 0 && type != 0xEE) || sectorCount == 0) return false;
      used = true;
    } else if (firstSector != 0 || sectorCount != 0) {
      return false;
    }
  }
  return active <= 1 && used;
}

int RunLoad(int argc, char** argv) {
  if (argc < 1) return MissingArgument("load", "an image path");
  DiskOptions o;
  const int status = ParseDiskOptions(
      argc, argv, 1,
      kOptLetter | kOptFs | kOptVolumeLabel | kOptClusterSize | kOptNuma | kOptTrim | kOptDynamic,
      "load", nullptr, o);
  if (status >= 0) return status;
  if (o.letter[0] == '\0') {
    std::fputs("voladm: --label or --letter is required for load\n", stderr);
    return 1;
  }
  if (o.trim && !o.dynamic) {
    std::fputs("voladm: --trim requires --dynamic\n", stderr);
    return 1;
  }
  char device[4];
  char mountPoint[4];
  const int error = ImageOperation(argv[0], o, false, device, mountPoint);
  if (error != 0) return ReportFailure("load", error);
  std::printf("Loaded [%s]: %s", o.letter, device);
  if (mountPoint[0] != '\0') std::printf(" mounted at %s", mountPoint);
  std::printf("\n");
  return 0;
}

int RunCreateImage(int argc, char** argv) {
  if (argc < 1) return MissingArgument("create-image", "an image path");
  DiskOptions o;
  const int status =
      ParseDiskOptions(argc, argv, 1, kOptSize | kOptFs | kOptVolumeLabel, "create-image",
                       "voladm: ntfsc/btrfsc are create/load only; create-image stores the base "
                       "FS\n",
                       o);
  if (status >= 0) return status;
  if (o.size == 0 || !o.fsGiven) {
    std::fputs("voladm: --size and --fs are required\n", stderr);
    return 1;
  }
  if (!CheckMinimumSize(o.size, o.fsCode)) return 1;
  const int error = CreateImageOperation(argv[0], o);
  if (error != 0) return ReportFailure("create-image", error);
  std::printf("Created image %s\n", argv[0]);
  return 0;
}

int RunMountImage(int argc, char** argv) {
  if (argc < 1) return MissingArgument("mount-image", "an image path");
  DiskOptions o;
  const int status =
      ParseDiskOptions(argc, argv, 1, kOptLetter | kOptFs, "mount-image",
                       "voladm: ntfsc/btrfsc are create/load only; the image already carries its "
                       "compression state\n",
                       o);
  if (status >= 0) return status;
  if (o.letter[0] == '\0') {
    std::fputs("voladm: --label or --letter is required for mount-image\n", stderr);
    return 1;
  }
  char device[4];
  char mountPoint[4];
  const int error = ImageOperation(argv[0], o, true, device, mountPoint);
  if (error != 0) return ReportFailure("mount-image", error);
  std::printf("Mounted [%s]: %s", o.letter, device);
  if (mountPoint[0] != '\0') std::printf(" at %s", mountPoint);
  std::printf("\n");
  return 0;
}

int RunUnmountImage(int argc, char** argv) {
  return RunRemoveCommand(argc, argv, "unmount-image", "Unmounted [%s]\n");
}

}  // namespace cli
