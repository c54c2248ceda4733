#include "engine/checksums.h"

#include <array>

namespace engine {

namespace {

// Table of the reflected polynomial; both CRCs start from all ones and end
// inverted.
struct CrcTable {
  std::array<uint32_t, 256> entries{};
  explicit constexpr CrcTable(uint32_t polynomial) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ polynomial : c >> 1;
      entries[i] = c;
    }
  }
  uint32_t Compute(const void* data, size_t size) const {
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) crc = entries[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
  }
};

constexpr CrcTable kIeee(0xEDB88320u);
constexpr CrcTable kCastagnoli(0x82F63B78u);

}  // namespace

uint32_t Crc32(const void* data, size_t size) {
  return kIeee.Compute(data, size);
}
uint32_t Crc32c(const void* data, size_t size) {
  return kCastagnoli.Compute(data, size);
}

}  // namespace engine
