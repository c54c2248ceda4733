#include "engine/images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "base/byte_order.h"
#include "engine/errors.h"
#include "engine/formats.h"
#include "engine/state.h"
#include "engine/sys_util.h"
#include "engine/virtual_disks.h"

namespace engine {

namespace {

class OwnImageReader : public ImageReader {
 public:
  bool Matches(int fd, uint64_t fileSize) const override {
    uint8_t magic[4];
    return fileSize >= 4 && ReadAt(fd, magic, 4, 0) && base::GetLe32(magic) == ZEPLO_IMAGE_MAGIC;
  }

  uint32_t Open(int fd, uint64_t fileSize, ImageLayout& layout) const override {
    layout.ownFormat = true;
    layout.contentOffset = ZEPLO_IMAGE_HEADER_SIZE;
    uint8_t h[128];
    if (fileSize < ZEPLO_IMAGE_HEADER_SIZE || !ReadAt(fd, h, sizeof h, 0)) return 3;
    const uint32_t version = base::GetLe32(h + 4);
    if (version > kOwnImageVersion) return 4;
    layout.contentSize = base::GetLe64(h + ZEPLO_IMAGE_SIZE_OFFSET);
    if (layout.contentSize == 0) return 3;
    if (layout.contentSize % kSectorSize != 0) return 2;
    if (fileSize - ZEPLO_IMAGE_HEADER_SIZE < layout.contentSize) return 3;
    if (version == kOwnImageVersion) {
      layout.headerKnown = true;
      layout.hardDisk = base::GetLe32(h + 12) == ZEPLO_IMAGE_HARD_DISK;
      layout.formatWord = base::GetLe32(h + 16);
      const char* label = reinterpret_cast<const char*>(h + 24);
      layout.label.assign(label, strnlen(label, 64));
    }
    return 0;
  }
};

class RawImageReader : public ImageReader {
 public:
  bool Matches(int, uint64_t) const override { return true; }

  uint32_t Open(int, uint64_t fileSize, ImageLayout& layout) const override {
    layout.contentOffset = 0;
    layout.contentSize = fileSize;
    if (fileSize == 0) return 1;
    if (fileSize % kSectorSize != 0) return 2;
    return 0;
  }
};

// In the order they are tried; the raw reader takes whatever is left (a
// fixed VHD is a raw disk with a footer, so the VHD reader comes first).
const OwnImageReader kOwnReader;
const RawImageReader kRawReader;
const ImageReader* const kReaders[] = {&kOwnReader, &VhdxReader(), &VhdReader(), &kRawReader};

std::string TempBeside(const std::string& path) {
  std::random_device rd;
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".zeplo-%d-%08x.tmp", static_cast<int>(::getpid()), rd());
  return path + suffix;
}

void BuildOwnHeader(uint8_t* h, uint64_t size, bool hardDisk, uint32_t formatWord,
                    const std::string& label) {
  std::memset(h, 0, ZEPLO_IMAGE_HEADER_SIZE);
  base::PutLe32(h, ZEPLO_IMAGE_MAGIC);
  base::PutLe32(h + 4, kOwnImageVersion);
  base::PutLe32(h + 8, ZEPLO_IMAGE_HEADER_SIZE);
  base::PutLe32(h + 12, hardDisk ? ZEPLO_IMAGE_HARD_DISK : ZEPLO_IMAGE_VOLUME);
  base::PutLe32(h + 16, formatWord);
  std::memcpy(h + 24, label.data(), std::min<size_t>(label.size(), 63));
  base::PutLe64(h + ZEPLO_IMAGE_SIZE_OFFSET, size);
}

// Moves a finished temporary file to its place.
void Publish(const std::string& temp, const std::string& path, bool noReplace) {
  if (noReplace) {
    if (::link(temp.c_str(), path.c_str()) != 0) {
      const int err = errno;
      ::unlink(temp.c_str());
      errno = err;
      FailErrno("cannot create", path);
    }
    ::unlink(temp.c_str());
  } else if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    errno = err;
    FailErrno("cannot replace", path);
  }
  SyncParent(path);
}

}  // namespace

void WriteThroughTemporary(const std::string& path, uint64_t initialSize, bool noReplace,
                           const std::function<void(int, const std::string&)>& fill) {
  const std::string temp = TempBeside(path);
  {
    Fd fd = OpenOrFail(temp, O_RDWR | O_CREAT | O_EXCL, 0644);
    try {
      if (::ftruncate(fd.get(), static_cast<off_t>(initialSize)) != 0) {
        FailErrno("cannot size", temp);
      }
      fill(fd.get(), temp);
      TestPausePoint("save");
      if (::fsync(fd.get()) != 0) FailErrno("cannot sync", temp);
    } catch (...) {
      ::unlink(temp.c_str());
      throw;
    }
  }
  Publish(temp, path, noReplace);
}

Fd OpenImageFile(const std::string& path, int flags) {
  // O_NONBLOCK: opening a FIFO or a device must not wait for a peer; the
  // type check on the open descriptor then refuses them before any read.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) FailErrno("cannot open the image", path);
  Fd owned(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) Fail(87, "not a regular file: " + path);
  const int fileFlags = ::fcntl(fd, F_GETFL);
  if (fileFlags >= 0) ::fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK);
  return owned;
}

bool DiskMap::Read(int fd, void* buffer, size_t size, uint64_t offset) const {
  auto* out = static_cast<uint8_t*>(buffer);
  std::memset(out, 0, size);
  bool ok = true;
  ForEachRun(fd, offset, size, [&](uint64_t at, uint64_t length, uint64_t fileOffset) {
    ok = ok && ReadAt(fd, out + (at - offset), static_cast<size_t>(length), fileOffset);
  });
  return ok;
}

uint64_t ImageReader::CopyContent(int fd, const ImageLayout& layout, int dst,
                                  uint64_t dstOffset) const {
  return SparseCopy(fd, layout.contentOffset, dst, dstOffset, layout.contentSize);
}

OpenedImage OpenImage(int fd) {
  OpenedImage out;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    out.status = 7;
    return out;
  }
  const auto fileSize = static_cast<uint64_t>(st.st_size);
  for (const ImageReader* reader : kReaders) {
    if (!reader->Matches(fd, fileSize)) continue;
    out.reader = reader;
    out.status = reader->Open(fd, fileSize, out.layout);
    return out;
  }
  out.status = 1;
  return out;
}

uint64_t WriteOwnImage(const std::string& path, int src, uint64_t srcOffset, uint64_t size,
                       bool hardDisk, uint32_t formatWord, const std::string& label,
                       bool noReplace) {
  uint64_t written = 0;
  WriteThroughTemporary(
      path, ZEPLO_IMAGE_HEADER_SIZE + size, noReplace, [&](int fd, const std::string&) {
        std::vector<uint8_t> header(ZEPLO_IMAGE_HEADER_SIZE);
        BuildOwnHeader(header.data(), size, hardDisk, formatWord, label);
        WriteAt(fd, header.data(), header.size(), 0, "cannot write the image header");
        written = SparseCopy(src, srcOffset, fd, ZEPLO_IMAGE_HEADER_SIZE, size);
      });
  return written;
}

uint64_t WriteRawImage(const std::string& path, int src, uint64_t srcOffset, uint64_t size) {
  uint64_t written = 0;
  WriteThroughTemporary(path, size, false, [&](int fd, const std::string&) {
    written = SparseCopy(src, srcOffset, fd, 0, size);
  });
  return written;
}

void CreateOwnImage(const std::string& path, uint64_t size, bool hardDisk, uint32_t formatWord,
                    const std::string& label, const std::string& scratchDir) {
  WriteThroughTemporary(
      path, ZEPLO_IMAGE_HEADER_SIZE + size, true, [&](int fd, const std::string& temp) {
        std::vector<uint8_t> header(ZEPLO_IMAGE_HEADER_SIZE);
        BuildOwnHeader(header.data(), size, hardDisk, formatWord, label);
        WriteAt(fd, header.data(), header.size(), 0, "cannot write the image header");
        LayOutContent(temp, ZEPLO_IMAGE_HEADER_SIZE, size, hardDisk, formatWord, 0, label,
                      scratchDir);
      });
}

void UpdateOwnHeaderSize(int fd, uint64_t contentSize) {
  uint8_t v[8];
  base::PutLe64(v, contentSize);
  WriteAt(fd, v, sizeof v, ZEPLO_IMAGE_SIZE_OFFSET, "cannot update the image header");
}

}  // namespace engine
