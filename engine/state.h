// The engine's persistent state: volumes, letters, the boot-time list,
// settings, limits, injected faults and recent events. It lives in one text
// file under the engine root; every operation locks the root, reads the
// file, acts and writes it back atomically, so all processes see one engine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/sys_util.h"
#include "system/file_lock.h"

namespace engine {

struct Volume {
  uint64_t handle = 0;
  bool memory = true;        // a RAM disk; false: an image served from its file
  uint32_t createFlags = 0;  // the volume flag word it was created with
  uint64_t size = 0;         // virtual size in bytes
  char16_t letter = 0;       // 0 = none
  uint32_t linkMode = 0;
  uint32_t formatWord = 0;
  uint32_t compress = 0;
  std::string label;           // UTF-8
  std::string file;            // backing file: the RAM file or the image file
  uint64_t offset = 0;         // where the content starts in `file`
  std::string image;           // bound image path (UTF-8, absolute); "" = none
  uint32_t imageFormat = 0;    // ImageFormat of the bound image when it was opened
  bool contentMapped = false;  // served from a virtual hard disk whose blocks are scattered
  uint32_t numaNode = 0;
  uint32_t properties = 0;
  uint32_t flushSeconds = 0;
  uint32_t flushMode = 0;
  bool fuseMounted = false;  // its file system is mounted on the letter's folder
  int fusePid = 0;           // the FUSE driver serving that mount (0: the kernel)
  uint64_t fuseStart = 0;    // when that driver started (clock ticks after boot)
  std::string mountDir;
  std::string device;         // the loop device the mount reads, when any
  int64_t lastSaved = 0;      // Unix time of the last completed save, 0 = never
  uint64_t gcFreedPages = 0;  // 4 KiB pages TRIM gave back
  uint64_t gcPasses = 0;      // trim passes that gave pages back
  // Who named the bound image (Identity::ToText; "" = the service itself):
  // saves that name no path (ZeploSaveImage, timed and shutdown saves) work
  // in the image's folder with that user's rights.
  std::string imageOwner;
  // Who gave the volume its letter (Identity::ToText; "" = the service): a
  // file system that keeps no owner per file is theirs.
  std::string diskOwner;
  // An image served from its file: the file's device and inode, checked
  // when the file must be opened again by its path.
  uint64_t fileDevice = 0;
  uint64_t fileInode = 0;
  // The bound image file of a memory volume as it was loaded or last saved:
  // a file found in its place that is not an image of the engine's own or a
  // virtual hard disk is rewritten with the volume's raw bytes only when it
  // is this one (the engine never overwrites another file with a disk).
  uint64_t imageDevice = 0;
  uint64_t imageInode = 0;
  // The file a save reported failed may still have put in the bound
  // image's place (its rename was under way when it was given up): a later
  // save takes it for the image too. 0 when none.
  uint64_t landingDevice = 0;
  uint64_t landingInode = 0;
  // The process that made the volume, until it gets a letter: a volume
  // whose maker ended before linking it is removed.
  int creatorPid = 0;
  uint64_t creatorStart = 0;
  // The size a resize under way grows the volume to (0: none). Recorded
  // before the file and its file system grow, so that a service killed
  // meanwhile is followed by one that finishes or undoes the resize.
  uint64_t resizingTo = 0;
  // Writes to its file were lost (its RAM folder was full) after their
  // writers were told they were done: its file system is damaged, and it is
  // not saved until its checker has mended it, which the next mount runs.
  bool lostWrites = false;

  bool hdd() const;
  bool dynamic() const;
};

struct AutoVolume {
  char16_t letter = 0;
  uint32_t reserved1 = 0;
  uint32_t reserved2 = 0;
  uint32_t flags = 0;
  uint32_t numaNode = 0;
  uint32_t options = 0;
  uint64_t size = 0;
  uint32_t formatWord = 0;
  std::string label;  // 8-bit text as given
  bool hasImage = false;
  std::string image;                 // UTF-8 of the UTF-16 path
  std::vector<std::string> folders;  // UTF-8 of each "\name"
  uint32_t imageMode = 0;
  uint32_t saveInterval = 0;
  std::string owner;  // who added the entry (Identity::ToText): its image is opened as them
};

struct Fault {
  std::string function;  // exported name, e.g. "ZeploCreateLink"
  uint32_t code = 0;
  uint32_t remaining = 1;  // 0 = every call until cleared
};

struct Event {
  uint64_t seq = 0;
  uint32_t type = 0;
  uint64_t value = 0;
};

// A RAM file the state gives up: that of a volume being made, until the
// volume is recorded, or of one removed, until the file is gone. Only such a
// file is ever deleted without its volume; a RAM file that the state does
// not name at all holds a disk whose record was lost, and is adopted.
struct DiscardedFile {
  std::string file;
};

struct Limits {
  uint64_t memoryCap = 0;  // bytes of memory volumes in all; 0 = no cap
  uint32_t maxVolumes = 64;
  uint32_t highestNumaNode = 0;
  std::string systemLetters = "C";
  bool fuse = true;  // mount file systems on letter folders when possible
};

struct State {
  static constexpr uint64_t kFirstHandle = 0x0000000100000001ull;
  static constexpr size_t kEventsKept = 256;

  uint64_t generation = 0;
  uint64_t nextHandle = kFirstHandle;
  uint64_t eventSeq = 0;  // sequence number of the last event
  std::string bootId;
  std::string bootMounted;  // the boot whose boot-time list the service mounted
  uint32_t allowStandardUsers = 0;
  bool installed = true;
  std::string infPath;
  int adminOverride = -1;  // -1: effective uid decides; 0 standard user; 1 admin
  Limits limits;
  std::vector<Volume> volumes;
  std::vector<AutoVolume> autoVolumes;
  std::vector<Fault> faults;
  std::vector<DiscardedFile> discards;
  std::string busyLetters;    // letters whose volume refuses unmount without force
  std::vector<Event> events;  // the most recent, oldest first

  Volume* FindVolume(uint64_t handle);
  Volume* FindByLetter(char16_t letter);
  const Volume* FindVolume(uint64_t handle) const;
  const Volume* FindByLetter(char16_t letter) const;
  AutoVolume* FindAuto(char16_t letter);
  bool IsDiscarded(const std::string& file) const;
  bool IsSystemLetter(char16_t letter) const;
  void AddEvent(uint32_t type, uint64_t value);
};

// Text form of the state (one record a line, under a checksum of them all)
// and back. Parse returns false on a damaged file: one whose checksum does
// not match, or that holds a line it cannot read. A file of an older engine,
// without the checksum, is read as that engine read it; `checksummed` tells
// whether the file carried one (whether a file without one may be taken for
// an older engine's is the reader's to judge: see Transaction).
std::string SerializeState(const State& state);
bool ParseState(const std::string& text, State& state, bool* checksummed = nullptr);
// What a damaged state file still tells: every line that reads, whatever
// the checksum says, read into `into`.
State ReadableRecordsOf(const std::string& text, State into = State());

// Locations: the service's (context.h); without a service, read from the
// environment on every call so that a test can switch roots: ZEPLO_ROOT
// (default /var/lib/zeplo for root, $XDG_STATE_HOME/zeplo or
// ~/.local/state/zeplo otherwise), ZEPLO_RAM_DIR (default
// /dev/shm/zeplo-<uid>), ZEPLO_DRIVES (default <root>/drives).
std::string RootDir();
std::string RamDir();
std::string DrivesDir();
std::string StatePath(const std::string& root);

// The RAM folder, made when missing, once it is fit for volume data: a real
// folder of the engine's user that nobody else may write to, in folders
// that nobody else may rename it in (those others may write to are sticky,
// as /dev/shm is). A folder another user made first would otherwise let
// that user choose what the engine formats, copies and saves. Throws
// EngineError 5 (the cause logged) when it is not fit.
std::string RamFolder();
// Why the RAM folder is not fit for volume data; "" when it is.
std::string RamFolderProblem(const std::string& dir);

// The RAM file of a new memory volume. Files that processes make while they
// work (these, temporary files of saves and scratch files) carry the maker's
// process id, so that what a killed process left can be told and removed
// when the engine lock is next taken.
std::string VolumeFilePath(const std::string& ramDir, uint64_t handle);

// The handle a RAM file's name ("volume-<handle>-<writer>.img") carries;
// 0 when the name is not one of a volume's file.
uint64_t HandleOfRamFile(const std::string& name);

// A lock the engine holds, noted with what holds it in this process (the
// call, its process and user, or the service's own work) and since when,
// so that a wait for it that runs out can say who held it.
class HeldLock {
 public:
  HeldLock(std::unique_ptr<sys::TFileLock> lock, const std::string& path);
  ~HeldLock();
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  std::unique_ptr<sys::TFileLock> lock_;
  uint64_t note_;
};

// Who holds the lock file `path`, for a failure's text: the holders this
// process noted, else the processes the kernel names; "" when none is known.
std::string LockHoldersOf(const std::string& path);

// The engine's clean-ups that a transaction runs as it opens (and a repair
// runs): they mount, end drivers and adopt disks, so they live in the
// layers above the state. Every program that opens transactions installs
// them once at its start, before its first transaction (InstallCleanUps,
// engine/clean_ups.h); a transaction in a program that did not fails.
struct StateCleanUps {
  // Matches the volumes of a state taken from its copy, which may lag one
  // write behind, to their RAM files; one line per volume changed.
  std::function<std::vector<std::string>(State& state)> matchVolumesToRamFiles;
  // Adds a volume for each RAM file of `files`, which no volume names (its
  // letter from `known`, the readable records of a damaged state, where
  // free); one line per disk.
  std::function<std::vector<std::string>(State& state, const std::vector<std::string>& files,
                                         const std::vector<Volume>& known)>
      adoptRamFiles;
  // Detaches the letter mounts under `drivesDir` that no volume of the
  // state records (an exclusive transaction, once per process and folder).
  std::function<void(const State& state, const std::string& drivesDir)> removeUntrackedMounts;
  // Finishes or undoes the resizes that a killed service left; true when
  // any volume changed. The second only says whether there is any.
  std::function<bool(State& state)> finishInterruptedResizes;
  std::function<bool(const State& state)> anyInterruptedResize;
  // Mounts again the volumes recorded as mounted that are not (and those
  // whose next try is due); true when any changed. The second only says
  // whether there is any.
  std::function<bool(State& state)> reviveDeadMounts;
  std::function<bool(const State& state)> anyDeadMount;
  // Without a service: removes the temporary files that saves whose writer
  // ended left beside their images (each writer's marker under the engine
  // root `root` says where); how many markers are left.
  std::function<int(const std::string& root)> removeFilesOfAbandonedSaves;
};
void SetStateCleanUps(StateCleanUps cleanUps);

// Holds the engine lock (flock on <root>/lock) and the state read under it.
// Commit() writes the state back when it changed.
class Transaction {
 public:
  explicit Transaction(bool exclusive = true);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  State& state() { return state_; }
  const std::string& root() const { return root_; }
  // Marks the state changed: the generation goes up and a type-3 event is
  // added on commit.
  void Changed() { changed_ = true; }
  // Writes the state if anything changed (faults consumed count too); the
  // generation goes up with every write. A shared transaction never writes.
  void Commit();
  void MarkDirty() { dirty_ = true; }
  // True when the state needs a write that this shared transaction cannot
  // make (a fresh root, volumes of an earlier boot, a FUSE driver that died,
  // a resize that a killed service left unfinished, a RAM file to adopt).
  bool NeedsExclusive() const { return !exclusive_ && (dirty_ || changed_ || needsRepair_); }
  // Lets other processes in after the commit, for work that needs no lock.
  void Release() { lock_.reset(); }

 private:
  std::string root_;
  bool exclusive_;
  std::unique_ptr<HeldLock> lock_;
  State state_;
  bool changed_ = false;
  bool dirty_ = false;
  bool needsRepair_ = false;
};

// Rebuilds a state that neither its file nor its copy can be read from (or
// that is missing while disks are left): the damaged file is kept beside it,
// what its readable lines say is kept, and each RAM file in the RAM folder
// comes back as a whole disk (AdoptRamFiles), so that no disk's data is
// lost. `report` gets one line per disk. False when the state reads well
// (or its copy does) and nothing was done.
bool RepairState(std::vector<std::string>* report = nullptr);

// Reads the state without the lock (the file is replaced atomically, so a
// read sees one whole version). False when there is no readable state.
bool PeekState(const std::string& root, State& state);

// A state read once and shared: it stays valid while the snapshot lives.
// Only a named snapshot may be looked into: `ReadState()->volumes` would let
// the snapshot go before the loop or the pointer that uses it (a later
// write drops the last other reference), so that does not compile.
class StateSnapshot {
 public:
  explicit StateSnapshot(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  const State& operator*() const& { return *state_; }
  const State* operator->() const& { return state_.get(); }
  const State& operator*() const&& = delete;
  const State* operator->() const&& = delete;

 private:
  std::shared_ptr<const State> state_;
};

// The current state as a snapshot for reading: no lock is needed (every
// write replaces the file whole), and the state last read is shared, not
// copied, while the file stays the same.
StateSnapshot ReadState();

// True when the state holds an injected fault.
bool MayHaveFaults();

// The machine's boot id; memory volumes do not survive a change of it.
std::string CurrentBootId();

// A per-volume lock held while a volume's content is read or replaced, so that
// an unmount waits for a running save.
class VolumeLock {
 public:
  VolumeLock(const std::string& root, uint64_t handle);
  // The lock when it is free now; nothing is waited for.
  static std::optional<VolumeLock> TryTake(const std::string& root, uint64_t handle);
  // Waits at most `seconds` for the lock to be free, and lets it go again:
  // true when it was free in time.
  static bool WaitUntilFree(const std::string& root, uint64_t handle, int seconds);
  // Who holds it (LockHoldersOf), for a wait that ran out.
  static std::string Holders(const std::string& root, uint64_t handle);
  static void Remove(const std::string& root, uint64_t handle);

 private:
  explicit VolumeLock(std::unique_ptr<HeldLock> lock) : lock_(std::move(lock)) {}

  std::unique_ptr<HeldLock> lock_;
};

// How long the engine waits for its locks: the engine lock is held for one
// change (a mount or a resize at most), a volume's for a whole save.
constexpr int kEngineLockSeconds = 120;
constexpr int kVolumeLockSeconds = 600;

// Takes the lock file `path` or throws EngineError: 1460 when the wait ran
// past `seconds` (`what` names the lock, and the message and the log name
// what held it).
std::unique_ptr<HeldLock> TakeLock(const std::string& path, bool exclusive, int seconds,
                                   const std::string& what);

}  // namespace engine
