#include "core/linux/images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/utf.h"
#include "core/common_volumes.h"
#include "core/lang.h"
#include "core/linux/virtual_volume.h"

namespace core {

namespace {

constexpr size_t kSectorSize = 512;
constexpr size_t kPartitionTableOffset = 446;
constexpr size_t kPartitionEntrySize = 16;
constexpr uint8_t kProtectiveGptType = 0xEE;

uint32_t ReadU32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

std::string ErrnoText(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in `buffer`.
  return strerror_r(code, buffer, sizeof buffer);
}

// The partition-table test of one sector.
bool HoldsPartitionTable(const unsigned char* sector) {
  if (sector[510] != 0x55 || sector[511] != 0xAA) return false;
  int active = 0;
  bool used = false;
  for (size_t i = 0; i < 4; ++i) {
    const unsigned char* entry = sector + kPartitionTableOffset + i * kPartitionEntrySize;
    const uint8_t status = entry[0];
    const uint8_t type = entry[4];
    const uint32_t firstSector = ReadU32(entry + 8);
    const uint32_t sectorCount = ReadU32(entry + 12);
    if (status != 0 && status != 0x80) return false;
    if (status == 0x80) ++active;
    if (type != 0) {
      if ((firstSector == 0 && type != kProtectiveGptType) || sectorCount == 0) return false;
      used = true;
    } else if (firstSector != 0 || sectorCount != 0) {
      return false;
    }
  }
  return active <= 1 && used;
}

class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool ProbeImageFile(const std::string& fileName, ProbeInfo& info) {
  info = ProbeInfo{};
  const std::u16string path = base::Utf8ToUtf16Lossy(fileName);
  if (!ZeploProbeImage(path.c_str(), &info)) {
    info = ProbeInfo{};
    info.ImageStatus = 7;
    return false;
  }
  return info.Recognised != 0;
}

bool InspectRawImage(const std::string& fileName, bool& isDisk, std::string& errorText) {
  errorText.clear();
  isDisk = false;
  struct stat st;
  if (::stat(fileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    errorText = "File not found";
    return false;
  }
  // O_NONBLOCK: a FIFO or device swapped in after the stat must not hold the
  // open; the type is checked again on the descriptor itself.
  TFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    errorText = ErrnoText(errno);
    return false;
  }
  if (::fstat(fd.get(), &st) != 0) {
    errorText = ErrnoText(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    errorText = "Not a regular file";
    return false;
  }
  if (st.st_size < static_cast<off_t>(OwnImageHeaderAreaSize + kSectorSize)) {
    errorText = "File too small";
    return false;
  }
  unsigned char sector[kSectorSize];
  size_t got = 0;
  while (got < sizeof sector) {
    const ssize_t n = ::pread(fd.get(), sector + got, sizeof sector - got,
                              static_cast<off_t>(OwnImageHeaderAreaSize + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      errorText = ErrnoText(errno);
      return false;
    }
    if (n == 0) {
      errorText = "Stream read error";
      return false;
    }
    got += static_cast<size_t>(n);
  }
  isDisk = HoldsPartitionTable(sector);
  return true;
}

void TImageCreator::Execute() {
  uint32_t kind;
  if (IsVhdxFileName(FileName)) {
    kind = ZEPLO_IMAGE_VHDX;
  } else if (IsVirtualDiskFileName(FileName)) {
    throw EVolumeError(
        Translate("New virtual hard disks are created as VHDX. Use the .vhdx extension."), 0);
  } else {
    kind = HardDisk ? ZEPLO_IMAGE_HARD_DISK : ZEPLO_IMAGE_VOLUME;
  }
  const std::u16string path = base::Utf8ToUtf16Lossy(FileName);
  if (!ZeploCreateImage(path.c_str(), Option, kind, static_cast<uint64_t>(Size), FormatWord,
                        VolumeLabel.c_str())) {
    throw EVolumeError::Create("Creation of image file failed");
  }
}

}  // namespace core
