// The partition table of a whole disk: finding the one data partition of a
// virtual hard disk (a classic MBR with its extended partitions, or a GUID
// partition table), and laying out the table of a new disk whose one
// partition starts at 1 MiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace engine {

// Reads `size` bytes of the disk at `offset`; false when the disk cannot give
// them.
using DiskReader = std::function<bool(void* buffer, size_t size, uint64_t offset)>;

struct DataPartition {
  uint32_t status = 0;  // image status: 0 one data partition, 14 none or several, 16 damaged table
  uint64_t offset = 0;  // bytes from the start of the disk
  uint64_t size = 0;
};

// Finds the disk's data partition. Microsoft reserved partitions of a GUID
// table and extended-partition containers are not data partitions.
DataPartition FindDataPartition(const DiskReader& read, uint64_t diskSize);

// A new disk: its size, the place of its one partition, and the bytes of the
// partition table.
struct DiskPlan {
  uint64_t diskSize = 0;
  uint64_t partitionOffset = 0;
  uint64_t partitionSize = 0;
  std::vector<uint8_t>
      head;  // from offset 0: the MBR (protective with GPT), GPT header and entries
  std::vector<uint8_t> tail;  // GPT only: the backup entries and header, ending at diskSize
};

// A disk that holds `volumeSize` bytes (a multiple of 512) in its partition;
// an MBR while the partition fits one, else a GUID partition table.
DiskPlan PlanDiskForVolume(uint64_t volumeSize, uint8_t mbrType);
// A disk of `diskSize` bytes (a multiple of 512, above 1 MiB) whose
// partition fills the rest.
DiskPlan PlanDiskOfSize(uint64_t diskSize, uint8_t mbrType);

// A random (version 4) GUID in its on-disk byte order.
void RandomGuid(uint8_t* out16);

}  // namespace engine
