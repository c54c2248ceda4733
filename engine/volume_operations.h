// The volume operations behind the service's requests; each throws
// EngineError. Internal to the engine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/images.h"
#include "engine/include/zeplo.h"
#include "engine/mounts.h"
#include "engine/protocol.h"
#include "engine/state.h"
#include "engine/sys_util.h"

namespace engine {

// `image`, when given (not kNone), is the image the client named to load,
// or with `imageByPath` the path of an image that a worker opens as
// `imageOwner` (the boot-time list's); `imageOwner` named it (later saves to
// it use that user's rights).
void CreateMemoryVolume(uint64_t size, wire::FileArg& image, const Identity& imageOwner,
                        uint32_t flags, uint32_t numaNode, uint32_t formatWord, uint32_t compress,
                        const std::string& label, MountResult* result, bool imageByPath = false);
void MountImageFile(wire::FileArg& image, uint32_t flags, MountResult* result);
void Resize(uint64_t handle, uint64_t newSize, uint64_t* resultingSize);

// Links the volume to `letter` and mounts its file system on the letter's
// folder (mode as the caller gives it).
void LinkVolume(uint64_t handle, uint32_t mode, char16_t letter);

void FillVolumeInfo(const Volume& v, VolumeInfo* info);

// Saves the volume to the file in `explicitTarget` (a folder the client
// handed over), or to its bound image when that is null, with the save
// events around the work.
void SaveWithEvents(uint64_t handle, wire::FileArg* explicitTarget, uint32_t mode, uint32_t kind);

// Saves a volume to its bound image, as its timer or the machine's shutdown
// asks.
void SaveBoundImage(uint64_t handle, uint32_t mode);

// A volume's file system that was unmounted without the engine lock.
struct UnmountDone {
  bool stillInUse = false;  // detached while files were open on it
};

// Unlinks and forgets the volume (its RAM file too); `force` ignores a busy
// letter. `held` is the volume's lock when the caller holds it; else it is
// waited for. A mounted file system must have been unmounted already
// (`unmounted`, as UnmountVolume does), else 32.
void RemoveVolume(Transaction& t, uint64_t handle, bool force,
                  std::optional<VolumeLock> held = std::nullopt,
                  const UnmountDone* unmounted = nullptr);

// Removes the volume as RemoveVolume does, when `stillToGo` (if given)
// agrees under the engine lock (it sees the volume, or null when there is
// none). Its unmount and a save of the volume that runs are waited for
// without the engine lock: with `force`, a FUSE driver that keeps either
// waiting for kStuckDriverSeconds is ended; without, one that shows no
// progress for the stuck driver's bound (StuckDriverBounds' deadSeconds)
// while the unmount waits on it.
void UnmountVolume(uint64_t handle, bool force,
                   const std::function<bool(const State&, const Volume*)>& stillToGo = {});

// Removes the volumes that have no letter and whose maker has ended: a
// program killed between making a volume and linking it leaves none. Returns
// how many went.
int RemoveOrphanedVolumes();

// Waits, at most the stall bound each, for the drivers of mounted volumes
// that are on their way out (killed, say) to end, so that their mounts are
// found dead by the next look.
void WaitForEndingDrivers();

// True while this service unmounts the volume's file system without the
// engine lock: a mount found gone meanwhile is not mounted again.
bool UnmountUnderWay(uint64_t handle);

// How long a forced unmount waits for a driver that does not answer.
constexpr int kStuckDriverSeconds = 5;

// Mounts the file system of a linked volume on its letter's folder (the
// volume's record is updated); nothing when mounting is off. Throws
// EngineError when the file system cannot be mounted. A service leaves an
// image served from its file unmounted here: MountAwaitingServedImages
// mounts it without the engine lock, once the change is recorded.
void MountOnLetter(const State& state, Volume& volume);

// Mounts, each without the engine lock, the served images that await their
// mount and whose next try is due (a link, a change, a revival or an
// earlier service left them unmounted): its worker may wait on the image's
// folder and on the driver's first reads for their bounds, which holds up
// no other call. Each mount is recorded under the lock if the volume's
// record is still the one it was made for, and undone otherwise.
void MountAwaitingServedImages();

// What the image a client handed over holds, read on a step within the
// bound (EngineError ZEPLO_ERROR_SEM_TIMEOUT when its file system does not
// answer).
OpenedImage ProbeClientImage(wire::FileArg& image);

// Where the file system lies in the volume's file: an emulated disk holds it
// in its data partition. Throws when it cannot be found.
void FileSystemRange(const Volume& v, uint64_t& offset, uint64_t& size);

// The RAM file that holds a RAM disk's content, the service's own. A served
// image is never opened in the service: its workers open it again.
Fd OpenVolumeFile(const Volume& v, int flags);
// Forgets the descriptors of the loop devices watched for lost writes (a
// reset).
void ForgetWatchedDevices();

// MountOnLetter after a change of the volume, logging instead of throwing.
void RemountAfterChange(const State& state, Volume& volume);

// The error of a save refused because the disk lost writes
// (ERROR_LOST_WRITEBEHIND_DATA); voladm tells why.
constexpr uint32_t kLostWritesCode = 596;

// Flushes the volume's mounted file system into its file, within the bounds
// for a driver that does not answer (StuckDriverBounds). Throws EngineError
// 1117 when the flush did not complete (its driver ended, or answered
// nothing), kLostWritesCode when the volume lost writes (now, or at any time
// before: the mark stays until the volume is destroyed): the caller records
// that in the state (RecordLostWrites) where it holds no volume lock.
void FlushVolume(const Volume& volume);

// Records in the state that the volume lost writes: it is never saved
// again (a file-system checker mends records, not the files' data), and its
// files stay readable through its mount until it is destroyed.
void RecordLostWrites(uint64_t handle);

// Logs, once each time it fills, that the RAM folder is full while dynamic
// RAM disks are mounted: their writes beyond what they hold fail. While the
// folder cannot hold what they may still take, a write their loop devices
// dropped is recorded at once (RecordLostWrites).
void NoteFullRamFolder();

// Lets the mounted file systems of dynamic RAM disks with TRIM give their
// free blocks back; returns the bytes of memory that came free. Runs without
// the engine lock.
uint64_t TrimVolumes();

// True when a volume recorded as mounted is not (its FUSE driver died, or
// its mount is missing from the mount table), or when a volume whose mount
// failed is due to be tried again.
bool AnyDeadMount(const State& state);

// Mounts again the volumes recorded as mounted that are not, and tries
// again each volume whose mount failed (after a driver died, a resize, or
// in an earlier service) when its next try is due: one second after the
// first failure, then twice as long each time up to a minute; true when any
// changed.
bool ReviveDeadMounts(State& state);

// True when the volume's file system belongs on its letter folder but is
// not mounted there: its last mount failed, and it is tried again.
bool AwaitsMount(const State& state, const Volume& volume);

// Makes every volume that awaits its mount due to be tried at the next
// ReviveDeadMounts (`zeploctl settle`).
void RetryMountsNow();

// True when the state records a resize that a killed service left and
// that FinishInterruptedResizes finishes.
bool AnyInterruptedResize(const State& state);

// Finishes or undoes the resizes of RAM disks that a killed service left
// (the file system grown: the volume takes the new size; else the file
// goes back to the old) and mounts the volumes again; true when any
// changed. A served image's is left to FinishInterruptedImageResizes, but
// where no service runs.
bool FinishInterruptedResizes(State& state);

// Finishes or undoes the resizes of served images that a killed service
// left, each without the engine lock, as the image's owner within the
// bound of a step on that user's file system, and checked again under the
// lock before the volume takes its size and is mounted. An image that the
// killed service (or a tool of its) still has open, or whose folder does
// not answer, is left as it is and its disk unmounted, for a later pass.
// Returns how many are left. It waits on users' file systems: never under
// the engine lock, and in a service only once it serves. With `wait`, a
// finish another thread has under way is waited for rather than left.
int FinishInterruptedImageResizes(bool wait = false);

// The same for the resizes of served images that a call of this service
// left when it failed after its copy back was recorded: each pass of the
// service's timer, for as long as one is left.
void FinishServedResizesLeft();

}  // namespace engine
