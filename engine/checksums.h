// The two CRC-32 variants of the disk formats: the IEEE polynomial of GUID
// partition tables and the Castagnoli polynomial (CRC-32C) of VHDX.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

uint32_t Crc32(const void* data, size_t size);
uint32_t Crc32c(const void* data, size_t size);

}  // namespace engine
