// The engine's transfer statistics, kept for the programs in the machine
// registry as the engine service keeps them: under VolatileStatistics the
// bytes moved since the engine started (image files: DiskRead, DiskWrite;
// RAM disks: MemoryRead, MemoryWrite) and the memory its RAM disks hold
// (AllocatedMemory); under LifetimeStatistics the RAM-disk bytes and the
// highest transfer rates ever seen (MemoryRead, MemoryWrite, MaxReadSpeed,
// MaxWriteSpeed). All are REG_QWORD values.
//
// The figures come from the engine's own image transfers (loads and saves)
// and, for a volume whose file system a FUSE driver serves, from the I/O
// counters of that driver process (every byte it reads or writes, on the
// kernel side and on the volume's side alike). They are gathered under the
// engine root (file "statistics"), so every process adds to one set, and
// published by the engine thread of any process about once a second.
// Publishing needs the registry's machine hive folder to exist and be
// writable; otherwise it is skipped without a word.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

inline constexpr char kVolatileStatisticsKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\KorvexEngine\\VolatileStatistics";
inline constexpr char kLifetimeStatisticsKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\KorvexEngine\\LifetimeStatistics";

struct Transfers {
  uint64_t diskRead = 0;
  uint64_t diskWrite = 0;
  uint64_t memoryRead = 0;
  uint64_t memoryWrite = 0;
};

// Adds transfers the engine made to the figures of the engine at `root`.
// Never throws: statistics are not worth failing an operation for.
void AddTransfers(const std::string& root, const Transfers& transfers);

// Gathers the drivers' counters and the memory held, and publishes the
// figures when they changed. Never throws.
void UpdateStatistics(const std::string& root);

// Creates the two keys (the engine's install does, as a service's install
// creates its keys). Never throws; false when the hive cannot be written.
bool CreateStatisticsKeys();

}  // namespace engine
