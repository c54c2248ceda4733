// The exported functions of libzeplo.so.
#include "engine/engine.h"
#include "base/ascii.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <unordered_map>
#include <vector>

#include "base/utf.h"
#include "engine/errors.h"
#include "engine/formats.h"
#include "engine/images.h"
#include "engine/mounts.h"
#include "engine/notifier.h"
#include "engine/partitions.h"
#include "engine/statistics.h"
#include "engine/sys_util.h"
#include "engine/virtual_disks.h"
#include "system/process.h"

namespace engine {

namespace {

thread_local uint32_t tLastError = 0;

constexpr int32_t kNtUnsuccessful = static_cast<int32_t>(0xC0000001u);

// ---- What the engine hands out, released by ZeploFree.

struct Block {
  virtual ~Block() = default;
};

struct HandleArray : Block {
  std::vector<uint64_t> handles;
};

struct Utf16String : Block {
  std::u16string text;
};

struct FolderArray : Block {
  std::vector<std::u16string> strings;
  std::vector<char16_t*> pointers;
};

struct ChainNode {
  AutoVolumeInfo info{};
  std::string label;
  std::u16string image;
  std::vector<std::u16string> folders;
};

struct AutoChain : Block {
  std::vector<ChainNode> nodes;
};

std::mutex gBlocksMutex;
std::unordered_map<const void*, std::unique_ptr<Block>> gBlocks;
// Entry pointer -> (chain, index) for the entries of live chains.
std::unordered_map<const void*, std::pair<AutoChain*, size_t>> gEntries;

void* HandOut(std::unique_ptr<Block> block, void* key) {
  std::lock_guard<std::mutex> lock(gBlocksMutex);
  if (auto* chain = dynamic_cast<AutoChain*>(block.get())) {
    for (size_t i = 0; i < chain->nodes.size(); ++i) gEntries[&chain->nodes[i].info] = {chain, i};
  }
  gBlocks[key] = std::move(block);
  return key;
}

// ---- Conversions at the boundary.

std::string PathArg(const char16_t* path) {
  if (path == nullptr || *path == 0) Fail(87, "a path is required");
  const auto utf8 = base::Utf16ToUtf8(std::u16string_view(path));
  if (!utf8) Fail(87, "the path is not valid UTF-16");
  return sys::AbsolutePath(*utf8);
}

std::u16string ToUtf16(const std::string& utf8) {
  return base::Utf8ToUtf16Lossy(utf8);
}

char16_t LetterArg(char16_t c) {
  const char16_t u = base::ToAsciiUpper(c);
  if (!base::IsAsciiUpper(u)) Fail(87, "a drive letter must be A-Z");
  return u;
}

void RequireManage(const State& s) {
  if (!IsAdministrator(s) && s.allowStandardUsers == 0) {
    Fail(5, "only administrators may manage volumes");
  }
}

void RequireAdmin(const State& s) {
  if (!IsAdministrator(s)) Fail(5, "only administrators may do this");
}

Volume& VolumeArg(State& s, uint64_t handle) {
  Volume* v = s.FindVolume(handle);
  if (!v) Fail(6, "no volume has handle " + std::to_string(handle));
  return *v;
}

std::string CanonicalPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
  return path;
}

uint64_t MemoryInUse(const State& s) {
  uint64_t total = 0;
  for (const auto& v : s.volumes) {
    if (v.memory) total += v.size;
  }
  return total;
}

// Empty when `more` bytes of memory volumes fit, else why not.
std::string MemoryShortage(const State& s, uint64_t more, bool dynamic) {
  if (s.limits.memoryCap && MemoryInUse(s) + more > s.limits.memoryCap) {
    return "the memory cap of the engine is reached";
  }
  if (!dynamic) {
    const uint64_t avail = AvailableMemory();
    if (avail && more > avail) return "not enough memory for a fully allocated volume";
  }
  return {};
}

void CheckMemory(const State& s, uint64_t more, bool dynamic) {
  const std::string shortage = MemoryShortage(s, more, dynamic);
  if (!shortage.empty()) Fail(8, shortage);
}

void CheckVolumeCount(const State& s) {
  if (s.volumes.size() >= s.limits.maxVolumes) Fail(112, "too many volumes");
}

// Deletes a file unless released: the RAM file of a volume that failed.
struct FileGuard {
  std::string path;
  ~FileGuard() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// A volume serving `path` directly holds it: nobody else may load it.
bool ImageHeldElsewhere(const State& s, int fd, const std::string& path) {
  for (const auto& v : s.volumes) {
    if (!v.memory && v.file == path) return true;
  }
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) return errno == EWOULDBLOCK;
  ::flock(fd, LOCK_UN);
  return false;
}

Fd OpenImageFile(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) FailErrno("cannot open the image", path);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    Fail(87, "not a regular file: " + path);
  }
  return Fd(fd);
}

// File system and label of content that came from an image.
void TakeFileSystemFromImage(Volume& v, int fd, const ImageLayout& layout) {
  if (layout.headerKnown) {
    v.formatWord = layout.formatWord;
    v.label = layout.label;
    return;
  }
  DetectedFs d;
  if (layout.disk) {
    uint8_t sector[kSectorSize];
    if (layout.disk->Read(fd, sector, sizeof sector, layout.diskOffset)) {
      d = DetectFileSystemInBootSector(sector);
    }
  } else {
    d = DetectFileSystem(fd, layout.contentOffset, layout.contentSize, v.hdd());
  }
  v.formatWord = d.fs;
  v.label = d.label;
}

// The image status of an opened image for a volume with or without
// hard-disk emulation: a virtual hard disk already is a disk, so it cannot
// be presented as one around its partition.
uint32_t MountStatus(const OpenedImage& oi, bool hdd) {
  if (hdd && oi.layout.format != kFormatPlain && oi.layout.diskSize != 0) return 19;
  return oi.status;
}

// Writes a new VHDX whose one partition holds `size` bytes of src.
uint64_t WriteNewVhdx(const std::string& target, int src, uint64_t srcOffset, uint64_t size,
                      uint32_t formatWord, bool dynamic) {
  const DiskPlan plan = PlanDiskForVolume(size, MbrPartitionType(formatWord));
  if (plan.diskSize > kMaxVhdxDiskSize) Fail(223, "a VHDX holds at most 64 TiB");
  std::vector<DiskPiece> pieces(3);
  pieces[0].length = plan.head.size();
  pieces[0].bytes = plan.head.data();
  pieces[1].offset = plan.partitionOffset;
  pieces[1].length = size;
  pieces[1].fd = src;
  pieces[1].fileOffset = srcOffset;
  pieces[2].offset = plan.diskSize - plan.tail.size();
  pieces[2].length = plan.tail.size();
  pieces[2].bytes = plan.tail.data();
  return WriteVhdx(target, plan.diskSize, pieces, dynamic, false);
}

// Saves to the bound VHD or VHDX: its partition is rewritten in place (in a
// copy that replaces the file); a VHDX whose partition no longer fits the
// volume (the volume grew) is written anew in its own kind.
uint64_t SaveToVirtualDisk(const std::string& target, const OpenedImage& oi, int src,
                           uint64_t srcOffset, const Volume& v) {
  if (oi.status == 0 && oi.layout.contentSize == v.size) {
    return RewritePartition(target, src, srcOffset, v.size);
  }
  if (oi.status == 0 && oi.layout.format == kFormatVhdx) {
    return WriteNewVhdx(target, src, srcOffset, v.size, v.formatWord, !oi.layout.fullyAllocated);
  }
  Fail(1392, target + " no longer holds a partition for this volume");
}

void UnmountFromLetter(Volume& v, bool force) {
  if (!v.fuseMounted) return;
  const uint32_t code = UnmountFileSystem(v.mountDir, v.fusePid, force);
  if (code) Fail(code, "the file system on " + v.mountDir + " is in use");
  v.fuseMounted = false;
  v.fusePid = 0;
}

bool LetterBusy(const State& s, char16_t letter) {
  return letter && s.busyLetters.find(static_cast<char>(letter)) != std::string::npos;
}

void RemoveVolume(Transaction& t, uint64_t handle, bool force) {
  State& s = t.state();
  Volume& v = VolumeArg(s, handle);
  if (!force && LetterBusy(s, v.letter)) Fail(32, "the volume is in use");
  UnmountFromLetter(v, force);
  {
    // Waits for a save of this volume that runs in another thread or process.
    VolumeLock lock(t.root(), handle);
    if (v.memory) ::unlink(v.file.c_str());
  }
  VolumeLock::Remove(t.root(), handle);
  if (!v.mountDir.empty()) ::rmdir(v.mountDir.c_str());
  if (v.letter) {
    const std::string busy(1, static_cast<char>(v.letter));
    const size_t at = s.busyLetters.find(busy);
    if (at != std::string::npos) s.busyLetters.erase(at, 1);
  }
  for (auto it = s.volumes.begin(); it != s.volumes.end(); ++it) {
    if (it->handle == handle) {
      s.volumes.erase(it);
      break;
    }
  }
  s.AddEvent(ZEPLO_NOTIFY_VOLUME_REMOVED, handle);
  t.Changed();
  t.Commit();
  Notifier::Instance().SetFlush(handle, 0, 0);
}

// Runs an exported operation: injected faults first, then the operation;
// every failure becomes the thread's error code and a false result.
template <typename Fn>
ZeploBool Guard(const char* function, Fn&& fn) {
  try {
    CheckInjectedFault(function);
    fn();
    return 1;
  } catch (const EngineError& e) {
    SetLastError(e.code());
  } catch (const std::bad_alloc&) {
    SetLastError(8);
  } catch (...) {
    SetLastError(1117);
  }
  return 0;
}

// Source of a save: where the volume's content lies.
struct Snapshot {
  Volume volume;
  std::string root;
};

// Removes a scratch file when the scope ends.
struct ScratchGuard {
  std::string path;
  ~ScratchGuard() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// Writes the volume's content to `target` in the format `kind` asks for (or
// the bound image's own format); returns the bytes of data written.
uint64_t SaveSnapshot(const Snapshot& snap, const std::string& target, bool toBoundImage,
                      uint32_t kind) {
  const Volume& v = snap.volume;
  VolumeLock lock(snap.root, v.handle);
  if (v.fuseMounted) SyncFileSystem(v.mountDir);
  if (!v.memory && CanonicalPath(target) == CanonicalPath(v.file)) {
    // An image served from its file is saved already; make it durable.
    Fd fd = OpenOrFail(v.file, O_RDONLY);
    if (::fsync(fd.get()) != 0) FailErrno("cannot sync", v.file);
    return 0;
  }
  Fd src;
  uint64_t srcOffset = v.offset;
  ScratchGuard scratch;
  if (!v.memory && v.contentMapped) {
    // A virtual hard disk served from its file: its partition is gathered
    // from the disk's blocks first.
    Fd img = OpenOrFail(v.file, O_RDONLY);
    const OpenedImage oi = OpenImage(img.get());
    if (oi.status || oi.layout.contentSize != v.size) Fail(1392, v.file + " changed while served");
    scratch.path =
        RamDir() + "/.save-" + std::to_string(v.handle) + "-" + std::to_string(::getpid()) + ".tmp";
    src = OpenOrFail(scratch.path, O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (::ftruncate(src.get(), static_cast<off_t>(v.size)) != 0)
      FailErrno("cannot size", scratch.path);
    oi.reader->CopyContent(img.get(), oi.layout, src.get(), 0);
    srcOffset = 0;
  } else {
    src = OpenOrFail(v.file, O_RDONLY);
  }
  if (kind == ZEPLO_SAVE_VHDX) {
    return WriteNewVhdx(target, src.get(), srcOffset, v.size, v.formatWord,
                        !v.memory || v.dynamic());
  }
  if (toBoundImage && FileExists(target)) {
    // The bound image keeps its own format: a raw image stays raw, a virtual
    // hard disk keeps its disk around the partition.
    Fd old = OpenOrFail(target, O_RDONLY);
    const OpenedImage oi = OpenImage(old.get());
    if (oi.layout.format != kFormatPlain) {
      return SaveToVirtualDisk(target, oi, src.get(), srcOffset, v);
    }
    if (oi.reader && !oi.layout.ownFormat) {
      return WriteRawImage(target, src.get(), srcOffset, v.size);
    }
  } else if (toBoundImage && v.imageFormat == kFormatVhdx) {
    return WriteNewVhdx(target, src.get(), srcOffset, v.size, v.formatWord, v.dynamic());
  } else if (toBoundImage && v.imageFormat == kFormatVhd) {
    Fail(2, "the bound VHD " + target + " is gone");
  }
  return WriteOwnImage(target, src.get(), srcOffset, v.size, v.hdd(), v.formatWord, v.label, false);
}

// Saves the volume to `target` with events 6 and 7 around the work, holding
// the engine lock only to record them.
void SaveWithEvents(uint64_t handle, const std::string* explicitTarget, uint32_t mode,
                    uint32_t kind) {
  Snapshot snap;
  std::string target;
  {
    Transaction t;
    State& s = t.state();
    RequireManage(s);
    Volume& v = VolumeArg(s, handle);
    // An emulated disk already has its partition table: a VHDX cannot wrap it.
    if (kind == ZEPLO_SAVE_VHDX && v.hdd())
      Fail(50, "an emulated hard disk cannot be saved as a VHDX");
    if (explicitTarget) {
      target = *explicitTarget;
    } else {
      if (v.image.empty()) Fail(2, "no image is bound to the volume");
      target = v.image;
    }
    if (!FileExists(ParentOf(target))) Fail(3, "the folder of " + target + " does not exist");
    snap.volume = v;
    snap.root = t.root();
    s.AddEvent(ZEPLO_NOTIFY_SAVE_STARTED, handle);
    t.MarkDirty();
    t.Commit();
  }
  Notifier::Instance().Poke();
  uint32_t failure = 0;
  std::string what;
  try {
    const uint64_t written = SaveSnapshot(snap, target, explicitTarget == nullptr, kind);
    Transfers moved;
    moved.diskWrite = written;
    (snap.volume.memory ? moved.memoryRead : moved.diskRead) = written;
    AddTransfers(snap.root, moved);
  } catch (const EngineError& e) {
    failure = e.code();
    what = e.what();
  }
  {
    Transaction t;
    State& s = t.state();
    s.AddEvent(ZEPLO_NOTIFY_SAVE_FINISHED, handle);
    if (Volume* v = s.FindVolume(handle); v && !failure && !explicitTarget) {
      v->lastSaved = static_cast<int64_t>(std::time(nullptr));
      v->flushMode = v->flushMode ? v->flushMode : mode;
    }
    t.MarkDirty();
    t.Commit();
  }
  Notifier::Instance().Poke();
  if (failure) Fail(failure, what);
}

// ---- Memory volumes and images

void CreateMemoryVolume(uint64_t size, const char16_t* imagePath, uint32_t flags, uint32_t numaNode,
                        uint32_t formatWord, uint32_t compress, const char* label,
                        MountResult* result) {
  if (!result) Fail(87, "no mount result");
  *result = MountResult{};
  Transaction t;
  State& s = t.state();
  RequireManage(s);
  if ((flags & ZEPLO_VOLUME_NUMA) && numaNode > s.limits.highestNumaNode) {
    Fail(87, "no NUMA node " + std::to_string(numaNode));
  }
  CheckVolumeCount(s);
  const bool hdd = (flags & ZEPLO_VOLUME_HDD_BIT) != 0;
  const bool dynamic = (flags & ZEPLO_VOLUME_DYNAMIC) != 0;

  Volume v;
  v.memory = true;
  v.createFlags = flags;
  v.numaNode = (flags & ZEPLO_VOLUME_NUMA) ? numaNode : 0;
  const std::string ramDir = RamDir();

  if (imagePath) {
    const std::string path = CanonicalPath(PathArg(imagePath));
    Fd img = OpenImageFile(path, O_RDONLY);
    if (ImageHeldElsewhere(s, img.get(), path)) {
      result->NtStatus = ZEPLO_NT_SHARING_VIOLATION;
      return;
    }
    const OpenedImage oi = OpenImage(img.get());
    uint32_t status = MountStatus(oi, hdd);
    // A virtual hard disk whose partition does not fit in memory says so.
    if (status == 0 && oi.layout.format != kFormatPlain &&
        !MemoryShortage(s, oi.layout.contentSize, dynamic).empty()) {
      status = 18;
    }
    if (status) {
      result->NtStatus = kNtUnsuccessful;
      result->ImageStatus = status;
      return;
    }
    v.size = oi.layout.contentSize;
    CheckMemory(s, v.size, dynamic);
    MakeDirs(ramDir, 0700);
    v.handle = s.nextHandle++;
    v.file = ramDir + "/volume-" + std::to_string(v.handle) + ".img";
    FileGuard guard{v.file};
    Fd ram = OpenOrFail(v.file, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (::ftruncate(ram.get(), static_cast<off_t>(v.size)) != 0) FailErrno("cannot size", v.file);
    if (!dynamic) Preallocate(ram.get(), 0, v.size);
    const uint64_t copied = oi.reader->CopyContent(img.get(), oi.layout, ram.get(), 0);
    ImageLayout inRam = oi.layout;
    inRam.contentOffset = 0;
    inRam.disk.reset();
    TakeFileSystemFromImage(v, ram.get(), inRam);
    v.image = path;
    v.imageFormat = oi.layout.format;
    Transfers moved;
    moved.diskRead = moved.memoryWrite = copied;
    AddTransfers(t.root(), moved);
    s.volumes.push_back(v);
    t.Changed();
    t.Commit();
    guard.path.clear();
  } else {
    CheckFormat(formatWord, compress, size, hdd);
    CheckMemory(s, size, dynamic);
    MakeDirs(ramDir, 0700);
    v.size = size;
    v.formatWord = formatWord;
    v.compress = compress;
    v.label = FitLabel(formatWord & ZEPLO_FORMAT_FS_MASK, label ? label : "");
    v.handle = s.nextHandle++;
    v.file = ramDir + "/volume-" + std::to_string(v.handle) + ".img";
    FileGuard guard{v.file};
    {
      Fd ram = OpenOrFail(v.file, O_RDWR | O_CREAT | O_EXCL, 0600);
      if (::ftruncate(ram.get(), static_cast<off_t>(size)) != 0) FailErrno("cannot size", v.file);
      if (!dynamic) Preallocate(ram.get(), 0, size);
    }
    LayOutContent(v.file, 0, size, hdd, formatWord, compress, v.label, ramDir);
    s.volumes.push_back(v);
    t.Changed();
    t.Commit();
    guard.path.clear();
  }
  result->Handle = v.handle;
}

void MountImageFile(const char16_t* imagePath, uint32_t flags, MountResult* result) {
  if (!result) Fail(87, "no mount result");
  *result = MountResult{};
  Transaction t;
  State& s = t.state();
  RequireManage(s);
  CheckVolumeCount(s);
  const std::string path = CanonicalPath(PathArg(imagePath));
  Fd img = OpenImageFile(path, O_RDWR);
  if (ImageHeldElsewhere(s, img.get(), path)) {
    result->NtStatus = ZEPLO_NT_SHARING_VIOLATION;
    return;
  }
  const OpenedImage oi = OpenImage(img.get());
  const uint32_t status = MountStatus(oi, (flags & ZEPLO_VOLUME_HDD_BIT) != 0);
  if (status) {
    result->NtStatus = kNtUnsuccessful;
    result->ImageStatus = status;
    return;
  }
  // Content that is not in one run (a dynamic virtual hard disk) is reached
  // through its disk's blocks.
  if (!oi.layout.contiguous && oi.layout.format == kFormatPlain) {
    Fail(50, "this image cannot be served from its file");
  }
  Volume v;
  v.memory = false;
  v.createFlags = flags & ~ZEPLO_VOLUME_MEMORY;
  v.size = oi.layout.contentSize;
  v.file = path;
  v.offset = oi.layout.contentOffset;
  v.contentMapped = !oi.layout.contiguous;
  v.image = path;
  v.imageFormat = oi.layout.format;
  TakeFileSystemFromImage(v, img.get(), oi.layout);
  v.handle = s.nextHandle++;
  s.volumes.push_back(v);
  t.Changed();
  t.Commit();
  result->Handle = v.handle;
}

void Resize(uint64_t handle, uint64_t newSize, uint64_t* resultingSize) {
  if (!resultingSize) Fail(87, "no place for the resulting size");
  Transaction t;
  State& s = t.state();
  RequireManage(s);
  Volume& v = VolumeArg(s, handle);
  if (newSize <= v.size) Fail(87, "a volume only grows");
  if (newSize % kSectorSize != 0 || newSize > (1ull << 48)) Fail(87, "size out of range");
  // A VHD keeps its size; a VHDX grows with the volume up to its limit (the
  // next save writes the larger disk), but not while served from its file.
  if (v.imageFormat == kFormatVhd) Fail(50, "a volume bound to a VHD cannot grow");
  if (v.imageFormat == kFormatVhdx) {
    if (PlanDiskForVolume(newSize, 0).diskSize > kMaxVhdxDiskSize) {
      Fail(223, "a VHDX cannot hold a disk of this size");
    }
    if (!v.memory) Fail(50, "a VHDX served from its file cannot grow in place");
  }
  if (v.hdd()) Fail(50, "an emulated disk cannot be grown");
  const uint32_t fs = v.formatWord & ZEPLO_FORMAT_FS_MASK;
  if (fs != 0 && fs != 3) Fail(50, std::string(FileSystemName(fs)) + " volumes cannot be grown");
  if (fs == 3 && FindTool("ntfsresize").empty()) Fail(50, "ntfsresize is not installed");
  if (v.memory) CheckMemory(s, newSize - v.size, v.dynamic());
  UnmountFromLetter(v, false);
  const uint64_t oldSize = v.size;
  {
    VolumeLock lock(t.root(), handle);
    Fd fd = OpenOrFail(v.file, O_RDWR);
    const uint64_t newEnd = v.offset + newSize;
    try {
      if (::ftruncate(fd.get(), static_cast<off_t>(newEnd)) != 0) {
        if (!v.memory && (errno == EFBIG || errno == ENOSPC)) {
          Fail(223, "the image cannot hold a volume of this size");
        }
        FailErrno("cannot grow", v.file);
      }
      if (v.memory && !v.dynamic()) Preallocate(fd.get(), oldSize, newSize - oldSize);
      GrowFileSystem(v.file, v.offset, newSize, fs, RamDir());
      if (!v.memory && v.offset == ZEPLO_IMAGE_HEADER_SIZE) UpdateOwnHeaderSize(fd.get(), newSize);
    } catch (...) {
      [[maybe_unused]] int r = ::ftruncate(fd.get(), static_cast<off_t>(v.offset + oldSize));
      if (v.letter && s.limits.fuse) MountOnLetter(s, v);
      t.Commit();
      throw;
    }
  }
  v.size = newSize;
  if (v.letter && s.limits.fuse) MountOnLetter(s, v);
  t.Changed();
  t.Commit();
  *resultingSize = newSize;
}

// A new fixed VHDX of `size` bytes whose one partition at 1 MiB holds a
// freshly formatted volume.
void CreateVhdxImage(const std::string& path, uint64_t size, uint32_t formatWord,
                     const std::string& label) {
  if (size % kSectorSize != 0 || size <= 2 * kPartitionStart) {
    Fail(87, "a disk is whole sectors and larger than 2 MiB");
  }
  if (size > kMaxVhdxDiskSize) Fail(223, "a VHDX holds at most 64 TiB");
  const DiskPlan plan = PlanDiskOfSize(size, MbrPartitionType(formatWord));
  CheckFormat(formatWord, 0, plan.partitionSize, false);
  if (FileExists(path)) Fail(183, path + " exists already");
  if (!FileExists(ParentOf(path))) Fail(3, "the folder of " + path + " does not exist");
  const std::string scratchDir = RamDir();
  MakeDirs(scratchDir, 0700);
  // The volume is laid out in a scratch file, then placed in its partition.
  ScratchGuard scratch{scratchDir + "/.create-" + std::to_string(::getpid()) + "-" +
                       std::to_string(std::random_device{}()) + ".tmp"};
  {
    Fd fd = OpenOrFail(scratch.path, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (::ftruncate(fd.get(), static_cast<off_t>(plan.partitionSize)) != 0) {
      FailErrno("cannot size", scratch.path);
    }
  }
  const std::string fitted = FitLabel(formatWord & ZEPLO_FORMAT_FS_MASK, label);
  FormatVolume(scratch.path, 0, plan.partitionSize, formatWord, 0, fitted,
               plan.partitionOffset / kSectorSize, scratchDir);
  Fd volume = OpenOrFail(scratch.path, O_RDONLY);
  std::vector<DiskPiece> pieces(3);
  pieces[0].length = plan.head.size();
  pieces[0].bytes = plan.head.data();
  pieces[1].offset = plan.partitionOffset;
  pieces[1].length = plan.partitionSize;
  pieces[1].fd = volume.get();
  pieces[2].offset = plan.diskSize - plan.tail.size();
  pieces[2].length = plan.tail.size();
  pieces[2].bytes = plan.tail.data();
  WriteVhdx(path, plan.diskSize, pieces, false, true);
}

void FillVolumeInfo(const Volume& v, VolumeInfo* info) {
  *info = VolumeInfo{};
  info->Handle = v.handle;
  uint32_t flags = 0;
  if (v.createFlags & ZEPLO_VOLUME_FLAG4) flags |= ZEPLO_VOLINFO_FLAG4;
  if (v.compress) flags |= ZEPLO_VOLINFO_COMPRESSION;
  if (v.hdd()) flags |= ZEPLO_VOLINFO_HDD;
  if (v.createFlags & ZEPLO_VOLUME_NUMA) flags |= ZEPLO_VOLINFO_NUMA;
  if (v.memory) flags |= ZEPLO_VOLINFO_MEMORY;
  if (v.memory && v.dynamic()) flags |= ZEPLO_VOLINFO_DYNAMIC;
  if (v.memory && (v.createFlags & ZEPLO_VOLUME_TRIM)) flags |= ZEPLO_VOLINFO_TRIM;
  info->Flags = flags;
  info->Size = v.size;
  info->Letter = v.letter;
  info->FormatWord = v.formatWord;
  info->NumaNode = v.numaNode;
  info->Properties = v.properties;
  info->FlushSeconds = v.flushSeconds;
  if (v.memory) {
    info->AllocatedBytes = AllocatedBytesOf(v.file);
    info->AllocatedPages = (info->AllocatedBytes + 4095) / 4096;
  }
}

// ---- Boot-time list

std::string Utf8Arg(const char16_t* text) {
  const auto utf8 = base::Utf16ToUtf8(std::u16string_view(text));
  if (!utf8) Fail(87, "text is not valid UTF-16");
  return *utf8;
}

}  // namespace

void SetLastError(uint32_t code) {
  tLastError = code;
}
uint32_t LastError() {
  return tLastError;
}

bool IsAdministrator(const State& state) {
  if (state.adminOverride >= 0) return state.adminOverride != 0;
  return ::geteuid() == 0;
}

void CheckInjectedFault(const char* function) {
  Transaction t;
  State& s = t.state();
  for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
    if (it->function != function) continue;
    const uint32_t code = it->code;
    if (it->remaining == 1) {
      s.faults.erase(it);
    } else if (it->remaining > 1) {
      --it->remaining;
    }
    t.MarkDirty();
    t.Commit();
    Fail(code, std::string("injected failure of ") + function);
  }
  t.Commit();  // a fresh root is written once
}

std::string LetterFolder(char16_t letter) {
  return DrivesDir() + "/" + std::string(1, static_cast<char>(letter));
}

void MountOnLetter(const State& state, Volume& v) {
  if (!state.limits.fuse || v.letter == 0 || v.fuseMounted) return;
  // The drivers read a file system from the start of a file only: neither
  // an emulated disk (partition at 1 MiB), an own-format image nor a virtual
  // hard disk (its partition inside its blocks) qualifies.
  if (v.hdd() || v.offset != 0 || v.contentMapped) return;
  const int pid = MountFileSystem(v.file, 0, v.formatWord & ZEPLO_FORMAT_FS_MASK, v.mountDir);
  v.fuseMounted = pid != 0;
  v.fusePid = pid > 0 ? pid : 0;
}

void SaveBoundImage(uint64_t handle, uint32_t mode) {
  SaveWithEvents(handle, nullptr, mode, ZEPLO_SAVE_OWN);
}

}  // namespace engine

using namespace engine;

extern "C" {

ZeploBool ZeploInitialize(ZeploNotifyProc notify) {
  return Guard("ZeploInitialize", [&] {
    Transaction t;
    if (!t.state().installed) Fail(1060, "the engine is not installed");
    t.Commit();
    Notifier::Instance().Start(notify, t.root(), t.state().eventSeq);
  });
}

ZeploBool ZeploFree(void* pointerAddress) {
  if (!pointerAddress) {
    SetLastError(87);
    return 0;
  }
  void*& p = *static_cast<void**>(pointerAddress);
  if (!p) return 1;
  std::unique_ptr<Block> block;
  {
    std::lock_guard<std::mutex> lock(gBlocksMutex);
    auto it = gBlocks.find(p);
    if (it == gBlocks.end()) {
      SetLastError(87);
      return 0;
    }
    block = std::move(it->second);
    gBlocks.erase(it);
    if (auto* chain = dynamic_cast<AutoChain*>(block.get())) {
      for (auto& node : chain->nodes) gEntries.erase(&node.info);
    }
  }
  p = nullptr;
  return 1;
}

uint32_t ZeploGetErrorCode(void) {
  return LastError();
}

char16_t ZeploLetterToUpper(char16_t c) {
  return base::ToAsciiUpper(c);
}

ZeploBool ZeploIsLetterUsed(char16_t letter) {
  ZeploBool used = 0;
  Guard("ZeploIsLetterUsed", [&] {
    const char16_t l = base::ToAsciiUpper(letter);
    Transaction t;
    used = t.state().IsSystemLetter(l) || t.state().FindByLetter(l) != nullptr;
    t.Commit();
  });
  return used;
}

ZeploBool ZeploIsMemoryVolume(char16_t letter) {
  ZeploBool memory = 0;
  Guard("ZeploIsMemoryVolume", [&] {
    Transaction t;
    const Volume* v = t.state().FindByLetter(base::ToAsciiUpper(letter));
    memory = v && v->memory;
    t.Commit();
  });
  return memory;
}

ZeploBool ZeploFindVolumeByLetter(char16_t letter, uint64_t* handle) {
  return Guard("ZeploFindVolumeByLetter", [&] {
    if (!handle) Fail(87, "no place for the handle");
    const char16_t l = LetterArg(letter);
    Transaction t;
    const Volume* v = t.state().FindByLetter(l);
    t.Commit();
    if (!v) Fail(2, "no volume on that letter");
    *handle = v->handle;
  });
}

ZeploBool ZeploGetVolumes(uint32_t* count, uint64_t** handles) {
  return Guard("ZeploGetVolumes", [&] {
    if (!count || !handles) Fail(87, "no place for the volumes");
    Transaction t;
    t.Commit();
    auto array = std::make_unique<HandleArray>();
    for (const auto& v : t.state().volumes) array->handles.push_back(v.handle);
    *count = static_cast<uint32_t>(array->handles.size());
    if (array->handles.empty()) {
      *handles = nullptr;
      return;
    }
    void* key = array->handles.data();
    *handles = static_cast<uint64_t*>(HandOut(std::move(array), key));
  });
}

ZeploBool ZeploQueryVolumeInformation(uint64_t handle, VolumeInfo* info) {
  return Guard("ZeploQueryVolumeInformation", [&] {
    if (!info) Fail(87, "no volume information record");
    Transaction t;
    t.Commit();
    FillVolumeInfo(VolumeArg(t.state(), handle), info);
  });
}

ZeploBool ZeploGetImageFilePath(uint64_t handle, char16_t** path) {
  return Guard("ZeploGetImageFilePath", [&] {
    if (!path) Fail(87, "no place for the path");
    Transaction t;
    t.Commit();
    const Volume& v = VolumeArg(t.state(), handle);
    if (v.image.empty()) {
      *path = nullptr;
      return;
    }
    auto text = std::make_unique<Utf16String>();
    text->text = ToUtf16(v.image);
    void* key = text->text.data();
    *path = static_cast<char16_t*>(HandOut(std::move(text), key));
  });
}

ZeploBool ZeploCreateMemoryVolumeEx(uint64_t size, const char16_t* imagePath, uint32_t flags,
                                    uint32_t numaNode, uint32_t formatWord, uint32_t compress,
                                    const char* label, MountResult* result) {
  return Guard("ZeploCreateMemoryVolumeEx", [&] {
    CreateMemoryVolume(size, imagePath, flags, numaNode, formatWord, compress, label, result);
  });
}

ZeploBool ZeploMountImage(const char16_t* path, uint32_t flags, MountResult* result) {
  return Guard("ZeploMountImage", [&] { MountImageFile(path, flags, result); });
}

ZeploBool ZeploCreateLink(uint64_t handle, uint32_t mode, char16_t letter, uint32_t reserved) {
  return Guard("ZeploCreateLink", [&] {
    if (reserved != 0) Fail(87, "the fourth argument must be 0");
    const char16_t l = LetterArg(letter);
    Transaction t;
    State& s = t.state();
    RequireManage(s);
    Volume& v = VolumeArg(s, handle);
    if (v.letter == l) {
      t.Commit();
      return;
    }
    if (s.IsSystemLetter(l) || s.FindByLetter(l)) Fail(183, "the letter is in use");
    if (v.letter) {
      UnmountFromLetter(v, false);
      if (!v.mountDir.empty()) ::rmdir(v.mountDir.c_str());
    }
    v.letter = l;
    v.linkMode = mode;
    v.mountDir = LetterFolder(l);
    MakeDirs(v.mountDir, 0755);
    MountOnLetter(s, v);
    t.Changed();
    t.Commit();
  });
}

ZeploBool ZeploUnmount(uint64_t handle, uint8_t force) {
  return Guard("ZeploUnmount", [&] {
    Transaction t;
    RequireManage(t.state());
    RemoveVolume(t, handle, force != 0);
  });
}

ZeploBool ZeploUnmountEx(uint64_t handle, uint8_t force) {
  return Guard("ZeploUnmountEx", [&] {
    Transaction t;
    RequireManage(t.state());
    RemoveVolume(t, handle, force != 0);
  });
}

ZeploBool ZeploSaveImage(uint64_t handle, uint32_t mode) {
  return Guard("ZeploSaveImage", [&] { SaveWithEvents(handle, nullptr, mode, ZEPLO_SAVE_OWN); });
}

ZeploBool ZeploSaveImageEx(uint64_t handle, uint32_t kind, const char16_t* path) {
  return Guard("ZeploSaveImageEx", [&] {
    if (kind != ZEPLO_SAVE_OWN && kind != ZEPLO_SAVE_VHDX) {
      Fail(87, "unknown image kind " + std::to_string(kind));
    }
    const std::string target = PathArg(path);
    SaveWithEvents(handle, &target, 0, kind);
  });
}

ZeploBool ZeploResizeVolume(uint64_t handle, uint64_t newSize, uint64_t* resultingSize) {
  return Guard("ZeploResizeVolume", [&] { Resize(handle, newSize, resultingSize); });
}

ZeploBool ZeploSetProperties(uint64_t handle, uint32_t set, uint32_t clear) {
  return Guard("ZeploSetProperties", [&] {
    if ((set | clear) & ~ZEPLO_PROPERTY_SAVE_TO_IMAGE) Fail(87, "unknown property bits");
    Transaction t;
    State& s = t.state();
    RequireManage(s);
    Volume& v = VolumeArg(s, handle);
    v.properties = (v.properties | set) & ~clear;
    t.Changed();
    t.Commit();
  });
}

ZeploBool ZeploSetFlushState(uint64_t handle, uint32_t seconds, uint32_t mode) {
  return Guard("ZeploSetFlushState", [&] {
    Transaction t;
    State& s = t.state();
    RequireManage(s);
    Volume& v = VolumeArg(s, handle);
    if (v.image.empty()) Fail(87, "the volume has no image to save to");
    v.flushSeconds = seconds;
    v.flushMode = mode;
    t.Changed();
    t.Commit();
    Notifier::Instance().SetFlush(handle, seconds, mode);
  });
}

ZeploBool ZeploProbeImage(const char16_t* path, ProbeInfo* info) {
  return Guard("ZeploProbeImage", [&] {
    if (!info) Fail(87, "no probe record");
    const std::string p = PathArg(path);
    Fd fd = OpenImageFile(p, O_RDONLY);
    const OpenedImage oi = OpenImage(fd.get());
    *info = ProbeInfo{};
    // Recognised: a virtual hard disk the engine can load as a volume.
    info->Recognised = oi.status == 0 ? oi.layout.format : 0;
    info->ImageStatus = oi.status;
    info->ContentSize = oi.layout.contentSize;
  });
}

ZeploBool ZeploCreateImage(const char16_t* path, uint8_t option, uint32_t kind, uint64_t size,
                           uint32_t formatWord, const char* label) {
  (void)option;  // 1 from voldesk, 0 from voladm: no difference here
  return Guard("ZeploCreateImage", [&] {
    if (kind != ZEPLO_IMAGE_VOLUME && kind != ZEPLO_IMAGE_HARD_DISK && kind != ZEPLO_IMAGE_VHDX) {
      Fail(87, "unknown image kind " + std::to_string(kind));
    }
    const std::string p = PathArg(path);
    if (kind == ZEPLO_IMAGE_VHDX) {
      CreateVhdxImage(p, size, formatWord, label ? label : "");
      return;
    }
    const bool hdd = kind == ZEPLO_IMAGE_HARD_DISK;
    CheckFormat(formatWord, 0, size, hdd);
    if (FileExists(p)) Fail(183, p + " exists already");
    if (!FileExists(ParentOf(p))) Fail(3, "the folder of " + p + " does not exist");
    const std::string scratch = RamDir();
    MakeDirs(scratch, 0700);
    const std::string fitted = FitLabel(formatWord & ZEPLO_FORMAT_FS_MASK, label ? label : "");
    CreateOwnImage(p, size, hdd, formatWord, fitted, scratch);
  });
}

ZeploBool ZeploGetSettings(EngineSettings* settings) {
  return Guard("ZeploGetSettings", [&] {
    if (!settings) Fail(87, "no settings record");
    Transaction t;
    t.Commit();
    settings->AllowStandardUsers = t.state().allowStandardUsers;
  });
}

ZeploBool ZeploSetSettings(const EngineSettings* settings) {
  return Guard("ZeploSetSettings", [&] {
    if (!settings) Fail(87, "no settings record");
    Transaction t;
    State& s = t.state();
    RequireAdmin(s);
    s.allowStandardUsers = settings->AllowStandardUsers != 0 ? 1 : 0;
    t.Changed();
    t.Commit();
  });
}

ZeploBool ZeploAddAutoVolumeEx(char16_t letter, uint32_t reserved1, uint32_t reserved2,
                               uint32_t flags, uint32_t numaNode, uint32_t options, uint64_t size,
                               uint32_t formatWord, const char* label, const char16_t* imagePath,
                               const char16_t* const* folders, uint32_t folderCount,
                               uint32_t imageMode, uint32_t saveInterval) {
  return Guard("ZeploAddAutoVolumeEx", [&] {
    AutoVolume a;
    a.letter = LetterArg(letter);
    a.reserved1 = reserved1;
    a.reserved2 = reserved2;
    a.flags = flags;
    a.numaNode = numaNode;
    a.options = options;
    a.size = size;
    a.formatWord = formatWord;
    a.label = label ? label : "";
    a.hasImage = imagePath != nullptr;
    if (imagePath) a.image = Utf8Arg(imagePath);
    if (folderCount && !folders) Fail(87, "no folder array");
    for (uint32_t i = 0; i < folderCount; ++i) {
      if (!folders[i]) Fail(87, "a folder is missing");
      a.folders.push_back(Utf8Arg(folders[i]));
    }
    a.imageMode = imageMode;
    a.saveInterval = saveInterval;
    Transaction t;
    State& s = t.state();
    RequireManage(s);
    if (AutoVolume* old = s.FindAuto(a.letter)) {
      *old = std::move(a);
    } else {
      s.autoVolumes.push_back(std::move(a));
    }
    t.Changed();
    t.Commit();
  });
}

ZeploBool ZeploGetAutoVolumes(AutoVolumeInfo** first, uint32_t* count) {
  return Guard("ZeploGetAutoVolumes", [&] {
    if (!first || !count) Fail(87, "no place for the list");
    Transaction t;
    t.Commit();
    auto chain = std::make_unique<AutoChain>();
    for (const auto& a : t.state().autoVolumes) {
      ChainNode n;
      n.info.Letter = a.letter;
      n.info.Flags = a.flags;
      n.info.NumaNode = static_cast<int32_t>(a.numaNode);
      n.info.Options = a.options;
      n.info.Size = a.size;
      n.info.FormatWord = a.formatWord;
      n.info.Reserved1 = a.reserved1;
      n.info.Reserved2 = a.reserved2;
      n.info.ImageMode = a.imageMode;
      n.info.SaveInterval = a.saveInterval;
      n.label = a.label;
      n.image = ToUtf16(a.image);
      for (const auto& f : a.folders) n.folders.push_back(ToUtf16(f));
      chain->nodes.push_back(std::move(n));
    }
    *count = static_cast<uint32_t>(chain->nodes.size());
    if (chain->nodes.empty()) {
      *first = nullptr;
      return;
    }
    void* key = &chain->nodes.front().info;
    *first = static_cast<AutoVolumeInfo*>(HandOut(std::move(chain), key));
  });
}

namespace {

const ChainNode* NodeOf(const AutoVolumeInfo* entry, AutoChain** chainOut, size_t* indexOut) {
  auto it = gEntries.find(entry);
  if (it == gEntries.end()) return nullptr;
  if (chainOut) *chainOut = it->second.first;
  if (indexOut) *indexOut = it->second.second;
  return &it->second.first->nodes[it->second.second];
}

}  // namespace

AutoVolumeInfo* ZeploGetNextAutoVolume(const AutoVolumeInfo* entry) {
  std::lock_guard<std::mutex> lock(gBlocksMutex);
  AutoChain* chain = nullptr;
  size_t index = 0;
  if (!NodeOf(entry, &chain, &index)) {
    SetLastError(87);
    return nullptr;
  }
  if (index + 1 >= chain->nodes.size()) return nullptr;
  return &chain->nodes[index + 1].info;
}

const char* ZeploGetAutoVolumeLabel(const AutoVolumeInfo* entry) {
  std::lock_guard<std::mutex> lock(gBlocksMutex);
  const ChainNode* node = NodeOf(entry, nullptr, nullptr);
  if (!node) {
    SetLastError(87);
    return nullptr;
  }
  return node->label.c_str();
}

const char16_t* ZeploGetAutoVolumeImagePath(const AutoVolumeInfo* entry) {
  std::lock_guard<std::mutex> lock(gBlocksMutex);
  const ChainNode* node = NodeOf(entry, nullptr, nullptr);
  if (!node) {
    SetLastError(87);
    return nullptr;
  }
  return node->image.c_str();
}

ZeploBool ZeploGetInitialFolders(const AutoVolumeInfo* entry, char16_t*** folders,
                                 uint32_t* count) {
  return Guard("ZeploGetInitialFolders", [&] {
    if (!folders || !count) Fail(87, "no place for the folders");
    auto array = std::make_unique<FolderArray>();
    {
      std::lock_guard<std::mutex> lock(gBlocksMutex);
      const ChainNode* node = NodeOf(entry, nullptr, nullptr);
      if (!node) Fail(87, "not an entry of a live boot-time list");
      array->strings = node->folders;
    }
    *count = static_cast<uint32_t>(array->strings.size());
    if (array->strings.empty()) {
      *folders = nullptr;
      return;
    }
    for (auto& s : array->strings) array->pointers.push_back(s.data());
    void* key = array->pointers.data();
    *folders = static_cast<char16_t**>(HandOut(std::move(array), key));
  });
}

ZeploBool ZeploDeleteAutoVolume(char16_t letter) {
  return Guard("ZeploDeleteAutoVolume", [&] {
    const char16_t l = LetterArg(letter);
    Transaction t;
    State& s = t.state();
    RequireManage(s);
    for (auto it = s.autoVolumes.begin(); it != s.autoVolumes.end(); ++it) {
      if (it->letter == l) {
        s.autoVolumes.erase(it);
        t.Changed();
        t.Commit();
        return;
      }
    }
    Fail(2, "no boot-time entry for that letter");
  });
}

ZeploBool ZeploDeleteAllAutoVolumes(void) {
  return Guard("ZeploDeleteAllAutoVolumes", [&] {
    Transaction t;
    State& s = t.state();
    RequireManage(s);
    if (!s.autoVolumes.empty()) {
      s.autoVolumes.clear();
      t.Changed();
    }
    t.Commit();
  });
}

ZeploBool ZeploInstallEngine(const char16_t* infPath, uint8_t flags, uint32_t* rebootNeeded) {
  (void)flags;
  return Guard("ZeploInstallEngine", [&] {
    const std::string p = PathArg(infPath);
    if (!base::EndsWithNoCase(p, ".inf")) Fail(87, "not a setup-information file: " + p);
    if (!FileExists(p)) Fail(2, p + " does not exist");
    Transaction t;
    State& s = t.state();
    RequireAdmin(s);
    s.installed = true;
    s.infPath = p;
    t.Changed();
    t.Commit();
    // The service's statistics keys; an engine that may not write the
    // machine hive keeps no statistics.
    CreateStatisticsKeys();
    if (rebootNeeded) *rebootNeeded = 0;
  });
}

ZeploBool ZeploUninstallEngine(const char16_t* infPath) {
  return Guard("ZeploUninstallEngine", [&] {
    const std::string p = PathArg(infPath);
    if (!base::EndsWithNoCase(p, ".inf")) Fail(87, "not a setup-information file: " + p);
    if (!FileExists(p)) Fail(2, p + " does not exist");
    Transaction t;
    State& s = t.state();
    RequireAdmin(s);
    if (!s.volumes.empty()) Fail(32, "volumes are still mounted");
    s.installed = false;
    s.infPath = p;
    t.Changed();
    t.Commit();
  });
}

}  // extern "C"
