// Mounts and drivers that outlive what recorded them: a worker or a
// service killed between mounting and recording the mount, a launcher that
// ended with the start of a driver, a disk destroyed while a user kept a
// file open on it. Each is found afterwards and ended, or counted for what
// it holds.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "engine/mounts.h"
#include "engine/state.h"

namespace engine {

// Ends the mounts the service made that no record knows, with their FUSE
// drivers: a mount on a letter folder that no volume records, and one in
// the engine's own folders that reads a volume's file or its loop device.
// The mount of a disk whose record was lost stays for its adoption, and a
// driver whose folder is not mounted (writing its last data after its
// unmount, or of a disk destroyed while in use) is let be. The detaches are
// workers' (a served image's waits on its folder) and run without the
// engine lock, which is taken only to check the records again; what a
// volume's lock held by another call covers is left for the next look.
// Returns how many it ended.
int EndStrayMounts();

// True when the timer's look for them is due: once at the service's start,
// then each time for as long as a driver whose start was not confirmed may
// still mount.
bool StrayMountsLookDue();

// A disk destroyed while files on it were open: its mount was detached
// lazily, and its driver (or its loop device, for a kernel's driver) keeps
// the deleted RAM file, `bytes` of memory, until the last one closes. It
// counts against the memory cap until then.
void CountDepartedDisk(const DriverProcess& driver, const std::string& device,
                       const struct stat& backing, uint64_t bytes);
// The memory the departed disks still hold.
uint64_t DepartedDiskMemory();

// Without a service (an engine in a program's own process), under the
// engine lock: detaches the letter mounts under `drivesDir` that no volume
// records, what a process killed between mounting and committing left.
// In a service only the mounts of its own RAM files are detached here;
// EndStrayMounts ends the rest.
void RemoveUntrackedMounts(const State& state, const std::string& drivesDir);

}  // namespace engine
