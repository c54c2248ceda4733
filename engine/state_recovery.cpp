#include "engine/state_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/ascii.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/fd.h"
#include "engine/formats.h"
#include "engine/include/zeplo.h"
#include "engine/mounts.h"

namespace engine {

namespace {

// The letter folders with a file system mounted on them.
std::vector<std::pair<char16_t, std::string>> MountedLetterFolders() {
  std::vector<std::pair<char16_t, std::string>> found;
  for (const std::string& point : MountPointsIn(DrivesDir())) {
    const std::string name = point.substr(point.find_last_of('/') + 1);
    if (name.size() == 1 && base::IsAsciiUpper(name[0])) {
      found.emplace_back(static_cast<char16_t>(name[0]), point);
    }
  }
  return found;
}

bool LetterFreeForAdoption(const State& s, char16_t letter, bool mounting) {
  if (s.IsSystemLetter(letter) || s.FindByLetter(letter)) return false;
  return !mounting || !LetterFolderTaken(LetterFolder(letter));
}

std::string DescribeAdopted(const Volume& v) {
  const char* fs = FileSystemName(v.formatWord & ZEPLO_FORMAT_FS_MASK);
  std::string text = "disk " + std::to_string(v.handle) + " (" + (*fs ? fs : "raw") +
                     (v.hdd() ? " in an emulated disk" : "") + ", " + std::to_string(v.size >> 20) +
                     " MiB";
  if (!v.label.empty()) text += ", label \"" + v.label + "\"";
  return text + ")";
}

// The file system (and whether the file is an emulated disk, which holds it
// in a partition) from the content; what a readable record says of the rest.
void TakeFromContent(Volume& v, int fd, const struct stat& st, const Volume* known) {
  v.size = static_cast<uint64_t>(st.st_size);
  bool hdd = known ? known->hdd() : false;
  DetectedFs fs = DetectFileSystem(fd, 0, v.size, hdd);
  if (fs.fs == 0 && !known) {
    // A volume's own boot sector first, then a disk's partition.
    hdd = HoldsPartitionTable(fd, 0);
    if (hdd) fs = DetectFileSystem(fd, 0, v.size, true);
    if (fs.fs == 0) hdd = false;
  }
  if (!known) {
    v.createFlags = ZEPLO_VOLUME_MEMORY | (hdd ? ZEPLO_VOLUME_HDD : 0u);
    // A static disk has all its memory from the start.
    if (static_cast<uint64_t>(st.st_blocks) * 512 < v.size) v.createFlags |= ZEPLO_VOLUME_DYNAMIC;
  }
  // The allocation unit is kept only while the file system is the one
  // recorded.
  const uint32_t recordedFs = known ? known->formatWord & ZEPLO_FORMAT_FS_MASK : 0;
  v.formatWord = recordedFs == fs.fs ? (known ? known->formatWord : fs.fs) : fs.fs;
  if (!fs.label.empty() || !known) v.label = fs.label;
}

enum class MountFound { None, Taken, ElsewhereTaken };

// The letter folder that still has the file mounted: the volume takes it
// with its mount, unless another disk has that letter (the file is then
// mounted, so it is mounted nowhere else).
MountFound TakeMountedLetter(const State& s, Volume& v, const struct stat& st) {
  for (const auto& [letter, point] : MountedLetterFolders()) {
    MountedFileSystem found;
    if (!MountReadsFile(point, st, found)) continue;
    if (s.IsSystemLetter(letter) || s.FindByLetter(letter)) return MountFound::ElsewhereTaken;
    v.letter = letter;
    v.mountDir = point;
    v.fuseMounted = true;
    v.fusePid = found.driver.pid;
    v.fuseStart = found.driver.start;
    v.device = found.device;
    return MountFound::Taken;
  }
  return MountFound::None;
}

// Gives the volume `letter` and mounts it there, as a link does; a mount
// that fails leaves the letter without a folder (said in `note`).
void LinkAdopted(const State& s, Volume& v, char16_t letter, const MountOnLetterCall& mountOnLetter,
                 std::string& note) {
  v.letter = letter;
  const bool formatted = (v.formatWord & ZEPLO_FORMAT_FS_MASK) != 0;
  if (!MountingEnabled() || !(formatted || !s.limits.fuse)) return;
  const std::string folder = LetterFolder(letter);
  const bool made = !FileExists(folder);
  try {
    MakeDirs(folder, 0755);
    v.mountDir = RealFolder(folder);
    mountOnLetter(s, v);
  } catch (const EngineError& e) {
    note += "; it could not be mounted there: " + std::string(e.what());
    if (made) ::rmdir(folder.c_str());
    v.mountDir.clear();
  }
}

// Takes the mount on the volume's letter folder when it serves the volume's
// `file`: the copy may name a driver that a resize or a revival replaced
// since (a save would then find "its" driver ended), or miss a mount made
// after it was written. A volume whose resize is still recorded is left to
// that resize's finish, which mounts it anew.
void TakeRunningMount(Volume& v, const struct stat& file, const std::string& name,
                      std::vector<std::string>& changed) {
  if (v.mountDir.empty() || v.letter == 0 || v.resizingTo != 0) return;
  MountedFileSystem found;
  if (!MountReadsFile(v.mountDir, file, found)) return;
  if (v.fuseMounted && found.driver.pid == v.fusePid && found.driver.start == v.fuseStart &&
      found.device == v.device) {
    return;
  }
  changed.push_back(name + " is served by " +
                    (found.driver.pid > 0 ? "driver process " + std::to_string(found.driver.pid)
                                          : std::string("the kernel")) +
                    " on " + v.mountDir + ", not by what the copy of the state names: " +
                    "its mount was made again after the copy was written");
  v.fuseMounted = true;
  v.fusePid = found.driver.pid;
  v.fuseStart = found.driver.start;
  v.device = found.device;
}

}  // namespace

std::vector<std::string> AdoptRamFiles(State& s, const std::vector<std::string>& files,
                                       const std::vector<Volume>& known,
                                       const MountOnLetterCall& mountOnLetter) {
  struct Adopted {
    Volume volume;
    const Volume* record = nullptr;
    struct stat st = {};
    std::string note;
  };
  std::vector<Adopted> adopted;
  for (const std::string& file : files) {
    const Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    Adopted a;
    if (!fd.valid() || ::fstat(fd.get(), &a.st) != 0 || !S_ISREG(a.st.st_mode)) continue;
    for (const Volume& k : known) {
      if (k.memory && k.file == file) a.record = &k;
    }
    Volume& v = a.volume;
    if (a.record) {
      v = *a.record;
      // What the record says of a mount is looked up again.
      v.letter = 0;
      v.mountDir.clear();
      v.device.clear();
      v.fuseMounted = false;
      v.fusePid = 0;
      v.fuseStart = 0;
      v.resizingTo = 0;
      v.creatorPid = 0;
      v.creatorStart = 0;
    }
    v.memory = true;
    v.file = file;
    v.handle = HandleOfRamFile(file);
    bool taken = s.FindVolume(v.handle) != nullptr;
    for (const Adopted& other : adopted) taken = taken || other.volume.handle == v.handle;
    if (v.handle == 0 || taken) v.handle = s.nextHandle;
    s.nextHandle = std::max(s.nextHandle, v.handle + 1);
    TakeFromContent(v, fd.get(), a.st, a.record);
    adopted.push_back(std::move(a));
  }
  // Letters in order of trust: the folder a disk is still mounted on, then
  // its record's, then the first free one that no boot-time entry names. Each
  // taken is recorded at once.
  const auto record = [&s](const Adopted& a) { s.volumes.push_back(a.volume); };
  std::vector<Adopted*> left;
  for (Adopted& a : adopted) {
    const MountFound mount = TakeMountedLetter(s, a.volume, a.st);
    if (mount == MountFound::Taken) {
      a.note = "at " + std::string(1, static_cast<char>(a.volume.letter)) +
               ": where it is still mounted";
      record(a);
    } else if (mount == MountFound::ElsewhereTaken) {
      a.note = "without a letter: it is mounted on a letter folder that another disk has";
      record(a);
    } else {
      left.push_back(&a);
    }
  }
  const bool mounting = s.limits.fuse && MountingEnabled();
  std::vector<Adopted*> unlettered;
  for (Adopted* a : left) {
    const char16_t letter = a->record ? a->record->letter : 0;
    if (letter && LetterFreeForAdoption(s, letter, mounting)) {
      a->note = "at " + std::string(1, static_cast<char>(letter)) + ": as its record says";
      LinkAdopted(s, a->volume, letter, mountOnLetter, a->note);
      record(*a);
    } else {
      unlettered.push_back(a);
    }
  }
  // A letter that the boot-time list gives a disk is that disk's, mounted or
  // not: a disk adopted there would show in its place.
  for (Adopted* a : unlettered) {
    char16_t letter = 0;
    for (char16_t l = u'A'; l <= u'Z' && !letter; ++l) {
      if (LetterFreeForAdoption(s, l, mounting) && !s.FindAuto(l)) letter = l;
    }
    if (letter) {
      a->note = "at " + std::string(1, static_cast<char>(letter)) +
                ": no letter of its own was found, so it was given the first free one that no "
                "boot-time entry names";
      LinkAdopted(s, a->volume, letter, mountOnLetter, a->note);
    } else {
      a->note = "without a letter: none is free that no boot-time entry names";
    }
    record(*a);
  }
  std::vector<std::string> report;
  for (const Adopted& a : adopted) {
    const Volume* v = s.FindVolume(a.volume.handle);
    report.push_back(DescribeAdopted(*v) + " " + a.note);
  }
  return report;
}

std::vector<std::string> MatchVolumesToRamFiles(State& s) {
  std::vector<std::string> changed;
  const auto nameOf = [](const Volume& v) {
    return "volume " + std::to_string(v.handle) +
           (v.letter ? " (" + std::string(1, static_cast<char>(v.letter)) + ":)" : std::string());
  };
  std::erase_if(s.volumes, [&changed, &nameOf](Volume& v) {
    if (!v.memory) return false;
    const std::string name = nameOf(v);
    struct stat st;
    if (::lstat(v.file.c_str(), &st) != 0) {
      if (errno != ENOENT) return false;
      changed.push_back(name + " left the list: its RAM file " + v.file +
                        " is gone (it was destroyed after the copy of the state was written)");
      return true;
    }
    const uint64_t fileEnd = static_cast<uint64_t>(st.st_size);
    if (S_ISREG(st.st_mode) && v.resizingTo == 0 && fileEnd > v.offset + v.size) {
      changed.push_back(name + " has the size of its RAM file, " +
                        std::to_string(fileEnd - v.offset) + " bytes, not the " +
                        std::to_string(v.size) +
                        " of the copy of the state: it was resized after the copy was written");
      v.size = fileEnd - v.offset;
    }
    if (S_ISREG(st.st_mode)) TakeRunningMount(v, st, name, changed);
    return false;
  });
  // A served image is known by the device and inode recorded at its mount:
  // its path is a user's, which is not walked here.
  for (Volume& v : s.volumes) {
    if (v.memory || v.fileInode == 0) continue;
    struct stat recorded {};
    recorded.st_dev = static_cast<dev_t>(v.fileDevice);
    recorded.st_ino = static_cast<ino_t>(v.fileInode);
    TakeRunningMount(v, recorded, nameOf(v), changed);
  }
  return changed;
}

bool ServesUnnamedRamFile(const State& s, const std::string& point) {
  const std::string ram = RamDir();
  if (!RamFolderProblem(ram).empty()) return false;
  for (const std::string& name : NamesIn(ram)) {
    const std::string path = ram + "/" + name;
    if (HandleOfRamFile(name) == 0 || s.IsDiscarded(path)) continue;
    bool named = false;
    for (const Volume& v : s.volumes) named = named || v.file == path;
    struct stat st;
    MountedFileSystem found;
    if (!named && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        MountReadsFile(point, st, found)) {
      return true;
    }
  }
  return false;
}

}  // namespace engine
