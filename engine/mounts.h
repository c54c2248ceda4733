// Mounting a volume's file system on its letter's folder: the file system's
// byte range of the backing file is attached to a loop device, and the
// kernel's driver mounts it where the running kernel has one (mount(2) loads
// its module), else the file system's FUSE driver (ntfs-3g, exfat-fuse,
// fusefat), which the engine runs as its own child.
//
// Every mount is nodev and nosuid, and one access rule holds for every file
// system: where the driver keeps an owner per file (NTFS), the root folder
// is like /tmp (root's, 1777: everyone creates files, only a file's owner
// deletes or replaces it); where it cannot (FAT32, exFAT), the whole disk
// belongs to its owner (umask 022: everyone else reads), so that nobody else
// can change anything on it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// False when mounting is off (ZEPLO_MOUNT=off, a private service without
// root): volumes then stay unmounted and get no letter folder at all.
bool MountingEnabled();

// A FUSE driver the engine started: its process id and its start time
// (clock ticks after boot), which tell it from a later process that got the
// same number.
struct DriverProcess {
  int pid = 0;
  uint64_t start = 0;
};

// A mounted file system: the FUSE driver serving it (pid 0 when the kernel
// does) and the loop device it reads ("" when none).
struct MountedFileSystem {
  DriverProcess driver;
  std::string device;
};

// The owner of a disk whose file system keeps no owner per file.
struct DiskOwner {
  uid_t uid = 0;
  gid_t gid = 0;
};

// Mounts the file system `fs` held by the open file `fd` (named `file`) in
// [offset, offset + size) on `dir`, for `owner` where the file system keeps
// no owner per file; with `discard`, a kernel driver passes the blocks of
// deleted files to the loop device, which frees them in the file.
// `ownFile` says that `file` is the engine's own (a RAM file in its private
// folder), which a driver may open by its name. Throws EngineError when it
// cannot: 5 without the rights to attach a loop device or mount, 50 when no
// driver handles `fs`, 1005 when the driver refused the content (its output
// goes to the log).
MountedFileSystem MountFileSystem(int fd, const std::string& file, uint64_t offset, uint64_t size,
                                  uint32_t fs, const std::string& dir, bool discard,
                                  const DiskOwner& owner, bool ownFile = false);

// How long a driver may take to mount its file system before it is ended.
constexpr int kMountWaitSeconds = 30;

// Unmounts `dir`; with force, detaches even while files are open. Returns 0,
// or 32 when the file system is busy. The driver may still be writing its
// last data afterwards: WaitForDriver waits for it. Without force a kernel
// file system is first made read-only for every mount of it (a copy of the
// mount in another mount namespace would go on writing its file), so it is
// busy too while a file on it is open for writing in any namespace; once
// it is unmounted, its loop device, which such a copy keeps attached, is
// given no size, as EndDriverAfterUnmount does with a FUSE driver's.
uint32_t UnmountFileSystem(const std::string& dir, bool force);

// Unmounts `dir` as UnmountFileSystem does, watched as a flush is: a FUSE
// `driver` that shows no progress for `stillSeconds` while the unmount
// waits on it is ended as a driver that died (`what` names the disk in the
// log), which ends the unmount's wait, so the call that unmounts answers.
// Once a plain unmount has gone through, the driver is ended as
// EndDriverAfterUnmount says.
uint32_t UnmountWatched(const std::string& dir, bool force, const DriverProcess& driver,
                        const std::string& device, int stillSeconds, const std::string& what);

// How long an unmounted file system's driver is given to write its last data.
constexpr int kDriverWaitSeconds = 60;

// Ends the FUSE `driver`, flushed, once its mount on `dir` is gone from this
// mount namespace (a plain unmount went through): a copy of the mount in
// another namespace (a user's `unshare -m` made while the disk was mounted,
// which the kernel keeps locked there) would otherwise keep it serving for
// as long as its holder likes, and the disk could not be mounted again
// while it runs. So a disk's own driver whose mount this namespace no
// longer holds never outlives its unmount: it writes what it holds and ends
// (asked to, as at a shutdown, where it does not end by itself at once),
// and is killed where it shows no activity for the stall bound or has not
// ended within kDriverWaitSeconds; its loop device `device`, which the
// copy keeps attached, then writes what it holds to the file and is given
// no size, so that nothing writes the file through it any more and the
// disk may be mounted again through another. The copies elsewhere then
// fail for their holders. False when it still runs.
bool EndDriverAfterUnmount(const DriverProcess& driver, const std::string& dir,
                           const std::string& device, const std::string& what);

// The service's own use of the file system mounted on `dir` (a flush, a
// trim), from now until the mark goes: an unmount that finds it busy
// meanwhile waits for the use to end (within the stall bound) rather than
// say the disk is in use. A use made by a worker is marked for as long as
// the worker runs.
std::shared_ptr<const void> MarkOwnUse(const std::string& dir);
// How many of the service's own uses have ended so far.
uint64_t OwnUsesEnded();
// True when a use of the service's own ended since OwnUsesEnded() said
// `endedBefore` (or one holds `dir` now), and none holds `dir` any more
// within the stall bound: an unmount that found `dir` busy is worth another
// try.
bool WaitForOwnUseEnd(const std::string& dir, uint64_t endedBefore);

// A figure that changes whenever `driver` does anything: its I/O and the
// state of its threads (CPU time among them), and the requests its loop
// device `device` served. A stopped driver's stays the same.
uint64_t DriverActivity(const DriverProcess& driver, const std::string& device);

// Waits, at most `seconds`, for `driver` (when any) to end. False when it
// was still running at the end.
bool WaitForDriver(const DriverProcess& driver, int seconds);

// True while `driver` runs.
bool DriverRuns(const DriverProcess& driver);

// True while `driver` is on its way out (killed, say): it answers no more,
// and its last close of its loop device passes on what the device holds
// to the file before it has ended.
bool DriverEnding(const DriverProcess& driver);

// Ends `driver` (when it still runs), stopped or not: the kernel then aborts
// its FUSE connection, and every call waiting on the file system fails at
// once. Waits at most kEndDriverSeconds for its end.
void EndDriver(const DriverProcess& driver);
constexpr int kEndDriverSeconds = 5;

// Detaches `device` at once when it still serves the file `backing` (device
// and inode, as stat gave them) and nobody else has it open (its driver has
// ended), rather than when the kernel gets to it.
void ReleaseLoopDevice(const std::string& device, const struct stat& backing);

// Makes sure that no FUSE driver the engine started serves the file
// `backing` (`file` names it) before it is mounted again, its volume's
// record saying that it is not mounted: a driver whose start the engine
// could not confirm, or one that a killed service left, may. One that
// serves a mount of the file (on a folder that no volume records, then) is
// ended and its mount detached; one that serves no mount of it (it has not
// mounted yet, or still writes its last data after its unmount) fails the
// mount (EngineError 32), which is tried again once it has gone.
void EndDriversOfFile(int backing, const std::string& file);

// Refuses (EngineError 32) to serve the file `backing` (`file` names it)
// through a second loop device while one still serves it: the device of a
// mount whose driver still writes its last data, which the file's folder
// holds, say. Two drivers would write the one file system at once. A device
// that lets go within a second (its driver just ended) is waited for; one
// of no size (the old device of a mount that a copy in another namespace
// keeps attached, once nothing writes through it) writes nothing, and one
// that such a copy keeps after its FUSE driver died is given no size first.
void RefuseFileOnLoopDevice(int backing, const std::string& file);

bool IsMountPoint(const std::string& dir);

// A driver the engine started: a process wholly of the engine's user (real
// and saved ids too), running one of the engine's FUSE drivers, whose
// parent is a process of the engine's user; its last argument is the
// folder it serves, the one before it what it reads. A user's program
// that took root's rights (su), or root's own that is no driver, is not
// taken, whatever its arguments.
struct DriverSeen {
  DriverProcess process;
  std::string source;
  std::string dir;
};
std::vector<DriverSeen> FuseDriversRunning();

// The FUSE driver serving `dir` as the engine starts them (pid 0 when
// none): one that has not mounted yet, or whose mount was detached, too.
DriverProcess FuseDriverServing(const std::string& dir);

// A driver's start whose answer was lost (its launcher ended with the
// order): the driver may run and mount all the same, unknown to whoever
// started it. Recent for as long as such a driver may take to mount.
void NoteUnconfirmedDriverStart();
bool UnconfirmedDriverStartRecent();

// True when `dir` is mounted but its FUSE `driver` is gone: the folder
// answers "transport endpoint is not connected" until it is detached.
bool DriverIsDead(const std::string& dir, const DriverProcess& driver);

// Detaches whatever is mounted on `dir` without waiting for its users.
void DetachMount(const std::string& dir);

// A mount as the mount table names it: its id and its file system's device.
// Both may go to the next mount as soon as this one has gone: they tell a
// mount from others there now, not from one that took its place.
struct MountIdentity {
  uint64_t id = 0;
  uint64_t device = 0;
};
// The mount `dir` shows (the last made there); none when nothing is
// mounted on it.
std::optional<MountIdentity> MountOn(const std::string& dir);
// Detaches the mount on `dir`, as DetachMount does, only while it is the
// one `seen`; false when another has taken its place (or none is there).
bool DetachMountSeen(const std::string& dir, const MountIdentity& seen);

// Ends `driver` as EndDriver does, only while it is the process seen (its
// start) and a driver the engine started (FuseDriversRunning's rule); false
// when it is not.
bool EndDriverSeen(const DriverProcess& driver);

// Every mount point directly inside `parent` (real paths).
std::vector<std::string> MountPointsIn(const std::string& parent);

// True when the file system mounted on `dir` reads the file `file` (its
// device and inode, as stat gave them), through a loop device or from the
// file itself: `found` then holds the loop device ("" when none) and the
// FUSE driver serving the mount (pid 0 when the kernel does).
bool MountReadsFile(const std::string& dir, const struct stat& file, MountedFileSystem& found);

// True when `source` (a loop device or a file) reads the file `file` (its
// device and inode); `device` gets the loop device.
bool SourceReadsFile(const std::string& source, const struct stat& file, std::string& device);

// Asks the file system mounted on `dir` to discard its free blocks (FITRIM,
// as fstrim does); the loop device turns the discards into holes punched in
// the backing file. False when the driver cannot.
bool TrimFileSystem(const std::string& dir);

// Flushes what the driver has written so that the file is consistent: the
// file system, then the loop device's cache (`device`, when known). Returns
// 0, or the errno of what failed: the file system's (ENOTCONN once its
// driver has ended), or a write that could not be kept (the loop device's
// file ran out of room, say): the file then lacks data its writer was told
// was written, unless the writer synced.
int SyncFileSystem(const std::string& dir, const std::string& device);

// True when SyncFileSystem's error `err` says that the file system could not
// be reached (its driver ended or answered nothing) rather than that writes
// were lost.
bool IsDriverFailure(int err);

// Runs `call`, which waits on the file system that `driver` serves through
// `device`, on a thread of its own, and returns what it returns; ETIMEDOUT
// when the driver showed no progress (CPU time, I/O, its loop device's
// counters) for the stall bound meanwhile. The call then goes on in the
// background, and if the driver stays still until the dead bound it is
// ended (`what` names the disk in the log), which lets the call end.
int CallIntoFileSystem(const DriverProcess& driver, const std::string& device,
                       const std::string& what, const std::function<int()>& call);

}  // namespace engine
