// The engine's image reading: its own format, raw files, VHD and VHDX, and
// the partition table (MBR, GPT) of a whole disk. Checksums the formats carry
// are sealed again after mutation, so that changes reach the structures
// behind them instead of stopping at the checksum.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "engine/checksums.h"
#include "engine/errors.h"
#include "engine/formats.h"
#include "engine/image_readers.h"
#include "engine/images.h"
#include "engine/partitions.h"

namespace {

// Seals an input's VHD, VHDX and GPT checksums in a private copy, then reads that copy in two
// ways: the partition search straight from memory, and the image opener through an in-memory file.
// The sealing steps change bytes in place and leave alone structures whose signature is missing or
// whose range does not fit. They must run before both readers, which see the same sealed bytes.
constexpr size_t kSector = 512;

// Ones' complement of the byte sum, stored big-endian. The four checksum bytes are skipped, so the
// old value has no influence: bytes summing to 1 store FFFFFFFE.
void SealVhdChecksum(uint8_t* p, size_t size, size_t checksumAt) {
  uint32_t sum = 0;
  for (size_t i = 0; i < size; ++i)
    if (i < checksumAt || i >= checksumAt + 4) sum += p[i];
  base::PutBe32(p + checksumAt, ~sum);
}

void SealVhd(std::vector<uint8_t>& b) {
  // Needs at least one sector, or the subtraction wraps; the entry point's size check ensures it.
  for (size_t at : {size_t{0}, b.size() - kSector}) {
    uint8_t* footer = b.data() + at;
    if (std::memcmp(footer, "conectix", 8) != 0) continue;
    SealVhdChecksum(footer, kSector, 64);
    const uint64_t headerAt = base::GetBe64(footer + 16);
    // The offset comes from the input, so it is compared with the size before the subtraction,
    // which could otherwise wrap.
    if (headerAt <= b.size() && b.size() - headerAt >= 1024 &&
        std::memcmp(b.data() + headerAt, "cxsparse", 8) == 0)
      SealVhdChecksum(b.data() + headerAt, 1024, 36);
  }
}

void SealVhdxCrc(std::vector<uint8_t>& b, size_t at, size_t size, const char* magic) {
  if (b.size() < at + size || std::memcmp(b.data() + at, magic, 4) != 0) return;
  // The CRC covers its own field, which has to count as zero.
  base::PutLe32(b.data() + at + 4, 0);
  base::PutLe32(b.data() + at + 4, engine::Crc32c(b.data() + at, size));
}

void SealVhdx(std::vector<uint8_t>& b) {
  for (size_t at : {size_t{64} << 10, size_t{128} << 10}) SealVhdxCrc(b, at, 4 << 10, "head");
  for (size_t at : {size_t{192} << 10, size_t{256} << 10}) SealVhdxCrc(b, at, 64 << 10, "regi");
}

// The primary GUID partition table of a raw disk: entries, then header.
void SealGpt(std::vector<uint8_t>& b) {
  if (b.size() < 2 * kSector || std::memcmp(b.data() + kSector, "EFI PART", 8) != 0) return;
  uint8_t* h = b.data() + kSector;
  const uint64_t entriesAt = base::GetLe64(h + 72) * kSector;
  const uint64_t entriesSize = uint64_t{base::GetLe32(h + 80)} * base::GetLe32(h + 84);
  // The entries' CRC lies inside the header, so it has to be written before the header's own CRC
  // is taken.
  if (entriesAt < b.size() && entriesSize <= b.size() - entriesAt)
    base::PutLe32(h + 88, engine::Crc32(b.data() + entriesAt, entriesSize));
  const uint32_t headerSize = base::GetLe32(h + 12);
  // At least 92 bytes take in the entries' CRC at 88 to 91; at most a sector stays inside the
  // buffer.
  if (headerSize >= 92 && headerSize <= kSector) {
    base::PutLe32(h + 16, 0);
    base::PutLe32(h + 16, engine::Crc32(h, headerSize));
  }
}

// One descriptor serves every input and stays open for the life of the process.
int ImageFile() {
  static const int fd = memfd_create("image-fuzz", MFD_CLOEXEC);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kSector) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  SealVhd(bytes);
  SealVhdx(bytes);
  SealGpt(bytes);

  // Whole sectors only: 1300 bytes give 1024.
  const uint64_t diskSize = bytes.size() / kSector * kSector;
  engine::FindDataPartition(
      [&bytes](void* buffer, size_t length, uint64_t offset) {
        if (offset > bytes.size() || length > bytes.size() - offset) return false;
        std::memcpy(buffer, bytes.data() + offset, length);
        return true;
      },
      diskSize);

  const int fd = ImageFile();
  // Emptying the file first keeps the tail of a longer earlier input out of this one.
  if (fd < 0 || ftruncate(fd, 0) != 0 ||
      pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    return 0;
  // An EngineError counts as a normal rejection of the input; other exceptions escape.
  try {
    const engine::OpenedImage image = engine::OpenImage(fd);
    if (image.status != 0) return 0;
    const engine::ImageLayout& layout = image.layout;
    if (layout.disk) {
      std::vector<uint8_t> content(4096);
      const size_t length =
          static_cast<size_t>(std::min<uint64_t>(content.size(), layout.contentSize));
      layout.disk->Read(fd, content.data(), length, layout.diskOffset);
    } else if (layout.contiguous) {
      engine::DetectFileSystem(fd, layout.contentOffset, layout.contentSize, layout.hardDisk);
    }
  } catch (const engine::EngineError&) {
  }
  return 0;
}
