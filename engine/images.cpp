#include "engine/images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "base/byte_order.h"
#include "base/string_list.h"
#include "engine/context.h"
#include "engine/errors.h"
#include "engine/file_system_step.h"
#include "engine/formats.h"
#include "engine/sys_util.h"
#include "engine/worker_channel.h"

namespace engine {

namespace {

class OwnImageReader : public ImageReader {
 public:
  bool Matches(int fd, uint64_t fileSize) const override {
    uint8_t magic[4];
    return fileSize >= 4 && ReadAt(fd, magic, 4, 0) && base::GetLe32(magic) == ZEPLO_IMAGE_MAGIC;
  }

  uint32_t Open(int fd, uint64_t fileSize, ImageLayout& layout) const override {
    layout.ownFormat = true;
    layout.contentOffset = ZEPLO_IMAGE_HEADER_SIZE;
    const auto refuse = [&](uint32_t status, const std::string& why) {
      layout.problem = why;
      return status;
    };
    uint8_t h[128];
    if (fileSize < ZEPLO_IMAGE_HEADER_SIZE || !ReadAt(fd, h, sizeof h, 0)) {
      return refuse(
          3, "the file of " + std::to_string(fileSize) + " bytes is shorter than the image header");
    }
    const uint32_t version = base::GetLe32(h + 4);
    if (version > kOwnImageVersion) {
      return refuse(4, "the header's version " + std::to_string(version) + " is newer than " +
                           std::to_string(kOwnImageVersion));
    }
    layout.contentSize = base::GetLe64(h + ZEPLO_IMAGE_SIZE_OFFSET);
    if (layout.contentSize == 0) return refuse(3, "the header gives a content size of 0");
    if (layout.contentSize % kSectorSize != 0) {
      return refuse(2, "the header's content size " + std::to_string(layout.contentSize) +
                           " is not a whole number of 512-byte sectors");
    }
    if (fileSize - ZEPLO_IMAGE_HEADER_SIZE < layout.contentSize) {
      return refuse(3, "the header gives " + std::to_string(layout.contentSize) +
                           " bytes of content but the file holds " +
                           std::to_string(fileSize - ZEPLO_IMAGE_HEADER_SIZE) +
                           " after the header (cut short)");
    }
    if (version == kOwnImageVersion) {
      layout.headerKnown = true;
      layout.hardDisk = base::GetLe32(h + 12) == ZEPLO_IMAGE_HARD_DISK;
      layout.formatWord = base::GetLe32(h + 16);
      const char* label = reinterpret_cast<const char*>(h + 24);
      layout.label.assign(label, strnlen(label, 64));
    }
    return 0;
  }
};

class RawImageReader : public ImageReader {
 public:
  bool Matches(int, uint64_t) const override { return true; }

  uint32_t Open(int, uint64_t fileSize, ImageLayout& layout) const override {
    layout.contentOffset = 0;
    layout.contentSize = fileSize;
    if (fileSize == 0) return 1;
    if (fileSize % kSectorSize != 0) return 2;
    return 0;
  }
};

// An unpredictable name beside `name` for the file a write goes through; it
// carries the writer's process id, so that what a killed service left can be
// told.
std::string TempNameBeside(const std::string& name) {
  std::random_device rd;
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".zeplo-%d-%08x%08x.tmp", static_cast<int>(::getpid()), rd(),
                rd());
  return name + suffix;
}

// The descriptor of an image file checked to be a regular file, ready for
// blocking reads.
Fd CheckedImageFile(Fd fd, const std::string& path) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) Fail(87, "not a regular file: " + path);
  const int fileFlags = ::fcntl(fd.get(), F_GETFL);
  if (fileFlags >= 0) ::fcntl(fd.get(), F_SETFL, fileFlags & ~O_NONBLOCK);
  return fd;
}

[[noreturn]] void FailWithErrno(int err, const std::string& what, const std::string& path) {
  errno = err;
  FailErrno(what, path);
}

// How a descriptor that only names a file (O_PATH) was opened again.
enum class Reopened {
  Opened,
  NotOfItsType,  // not a file of the type asked for: never opened
  Refused,       // the open failed (errno tells why)
  Changed,       // another file is there now
};

// Opens the file that the O_PATH descriptor `named` names, for `flags`
// (O_CLOEXEC added), through /proc/self/fd with this thread's rights, as
// the file's own path would be opened: only a file of type `type` (S_IFREG,
// S_IFDIR) is opened, and only the same file (device and inode). A client
// hands over O_PATH descriptors alone: their open, passing and close ask
// nothing of the file's file system, where any other descriptor's close
// (even a duplicate's) asks a FUSE daemon, which may never answer.
Reopened ReopenNamed(int named, mode_t type, int flags, Fd& out) {
  struct stat before;
  if (::fstat(named, &before) != 0) return Reopened::Refused;
  if ((before.st_mode & S_IFMT) != type) return Reopened::NotOfItsType;
  const std::string self = "/proc/self/fd/" + std::to_string(named);
  Fd fd(::open(self.c_str(), flags | O_CLOEXEC));
  if (!fd.valid()) return Reopened::Refused;
  struct stat after;
  if (::fstat(fd.get(), &after) != 0) {
    const int error = errno;
    fd = Fd();
    errno = error;
    return Reopened::Refused;
  }
  if (after.st_dev != before.st_dev || after.st_ino != before.st_ino) return Reopened::Changed;
  out = std::move(fd);
  return Reopened::Opened;
}

// True when someone besides `owner` and root may add, remove or rename
// entries of the folder `st` (its owner may always give itself the right).
bool OthersMayChange(const struct stat& st, uid_t owner) {
  return (st.st_uid != owner && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// True when the entry `entry` of the folder `folder` stays where it is: the
// folder is safe, or it is a sticky folder of the owner's or root's whose
// entry is the owner's or root's (which nobody else may move or remove).
bool EntryStays(const struct stat& folder, const struct stat& entry, uid_t owner) {
  if (!OthersMayChange(folder, owner)) return true;
  const auto trusted = [&](uid_t uid) { return uid == owner || uid == 0; };
  return (folder.st_mode & S_ISVTX) && trusted(folder.st_uid) && trusted(entry.st_uid);
}

std::string WhoMayChange(const std::string& folder, const struct stat& st, uid_t owner) {
  if (st.st_uid != owner && st.st_uid != 0) {
    return folder + " belongs to user " + std::to_string(st.st_uid);
  }
  return folder + " may be written to by others";
}

[[noreturn]] void RefuseWay(const std::string& path, const std::string& why) {
  const std::string text = path + " is not reached again: " + why;
  LogFailure(text);
  Fail(5, text);
}

// Opens the folder `folder` of `path` as described at ImageTarget::Open. A
// link on the way is followed only where it stays as it is (its folder and
// it are the owner's or root's), and where it leads is walked the same way.
Fd OpenFolderWithoutLinks(const std::string& folder, const std::string& path,
                          const Identity& owner) {
  if (folder.empty() || folder[0] != '/') Fail(87, "not a whole path: " + path);
  std::vector<std::string> steps = base::PathSteps(folder, "/");
  AsUser as(owner);
  const auto root = [&] {
    Fd fd(::open("/", (steps.empty() ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) FailErrno("cannot open the folder of", path);
    return fd;
  };
  Fd at = root();
  std::string walked;  // the way so far, which holds no link
  int links = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    const std::string here = walked.empty() ? "/" : walked;
    const std::string next = walked + "/" + steps[i];
    // Folders on the way are only passed through (no request reaches their
    // file system but the lookup); the last is opened to be read and
    // written in once it was looked at.
    Fd entryFd(::openat(at.get(), steps[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A worker tells where it waits before it asks that file system more.
    if (entryFd.valid()) NoteDeviceReached(entryFd.get());
    struct stat parent, entry;
    if (::fstat(at.get(), &parent) != 0) FailErrno("cannot open the folder of", path);
    if (!entryFd.valid()) {
      const int err = errno;
      if (::fstatat(at.get(), steps[i].c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISLNK(entry.st_mode)) {
        if (err == ENOENT || err == ENOTDIR) Fail(3, "the folder of " + path + " does not exist");
        FailWithErrno(err, "cannot open the folder of", path);
      }
      if (!EntryStays(parent, entry, owner.uid) ||
          (entry.st_uid != owner.uid && entry.st_uid != 0)) {
        RefuseWay(path, next + " is a link, which is not followed");
      }
      char text[PATH_MAX];
      const ssize_t length = ::readlinkat(at.get(), steps[i].c_str(), text, sizeof text - 1);
      if (length <= 0 || ++links > 8) {
        errno = length <= 0 ? errno : ELOOP;
        FailErrno("cannot follow the link", next);
      }
      // The rest of the way, from where the link leads.
      std::string to(text, static_cast<size_t>(length));
      if (to[0] != '/') to = here + "/" + to;
      for (size_t rest = i + 1; rest < steps.size(); ++rest) to += "/" + steps[rest];
      steps = base::PathSteps(to, "/");
      at = root();
      walked.clear();
      i = static_cast<size_t>(-1);
      continue;
    }
    if (::fstat(entryFd.get(), &entry) != 0 || !S_ISDIR(entry.st_mode)) {
      Fail(3, "the folder of " + path + " does not exist");
    }
    if (!EntryStays(parent, entry, owner.uid))
      RefuseWay(path, WhoMayChange(here, parent, owner.uid));
    if (i + 1 == steps.size()) {
      entryFd = Fd(::openat(entryFd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!entryFd.valid()) FailErrno("cannot open the folder of", path);
    }
    at = std::move(entryFd);
    walked = next;
  }
  return at;
}

// The file that replaces an image keeps the image's group and mode where
// the writer owns the image (a group is given only by its member). Another
// user's file stays the writer's alone, 0600, even in that user's own
// folder: whoever expects the writer to save there could have made the
// name first, open to everyone, to be handed the writer's disk. Special
// bits are never carried over.
void KeepOwnerAndMode(int fd, const struct stat& old, const Identity& writer) {
  if (old.st_uid != writer.uid) return;
  AsUser as(writer);
  ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  ::fchmod(fd, old.st_mode & 0777);
}

void BuildOwnHeader(uint8_t* h, uint64_t size, bool hardDisk, uint32_t formatWord,
                    const std::string& label) {
  std::memset(h, 0, ZEPLO_IMAGE_HEADER_SIZE);
  base::PutLe32(h, ZEPLO_IMAGE_MAGIC);
  base::PutLe32(h + 4, kOwnImageVersion);
  base::PutLe32(h + 8, ZEPLO_IMAGE_HEADER_SIZE);
  base::PutLe32(h + 12, hardDisk ? ZEPLO_IMAGE_HARD_DISK : ZEPLO_IMAGE_VOLUME);
  base::PutLe32(h + 16, formatWord);
  std::memcpy(h + 24, label.data(), std::min<size_t>(label.size(), 63));
  base::PutLe64(h + ZEPLO_IMAGE_SIZE_OFFSET, size);
}

}  // namespace

void CheckStoredPath(const std::string& path) {
  if (path.empty() || path[0] != '/') Fail(87, "not a whole path: " + path);
  const size_t slash = path.find_last_of('/');
  const std::string name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") Fail(87, "not a file name: " + path);
}

ImageTarget ImageTarget::Open(const std::string& path, const Identity& owner) {
  CheckStoredPath(path);
  ImageTarget t;
  t.path = path;
  t.owner = owner;
  const size_t slash = path.find_last_of('/');
  t.name = path.substr(slash + 1);
  t.dir = OpenFolderWithoutLinks(slash == 0 ? "/" : path.substr(0, slash), path, owner);
  t.tempName = TempNameBeside(t.name);
  return t;
}

ImageTarget ImageTarget::FromClient(wire::FileArg& folder, const Identity& owner) {
  if (folder.state == wire::FileArg::kNone || folder.path.empty()) Fail(87, "a path is required");
  if (folder.state == wire::FileArg::kFailed) {
    if (folder.error == ENOENT || folder.error == ENOTDIR) {
      Fail(3, "the folder of " + folder.path + " does not exist");
    }
    FailWithErrno(static_cast<int>(folder.error), "cannot open the folder of", folder.path);
  }
  if (folder.name.empty() || folder.name == "." || folder.name == ".." ||
      folder.name.find('/') != std::string::npos) {
    Fail(87, "not a file name: " + folder.path);
  }
  ImageTarget t;
  {
    AsUser as(owner);
    switch (ReopenNamed(folder.fd.get(), S_IFDIR, O_RDONLY | O_DIRECTORY, t.dir)) {
      case Reopened::Opened:
        break;
      case Reopened::NotOfItsType:
        Fail(3, "the folder of " + folder.path + " does not exist");
      case Reopened::Refused:
        if (errno == ENOENT || errno == ENOTDIR) {
          Fail(3, "the folder of " + folder.path + " does not exist");
        }
        FailErrno("cannot open the folder of", folder.path);
      case Reopened::Changed:
        Fail(5, "the folder of " + folder.path + " changed while it was opened");
    }
  }
  folder.fd = Fd();
  t.name = folder.name;
  t.path = folder.path;
  t.owner = owner;
  t.tempName = TempNameBeside(t.name);
  return t;
}

bool StatTarget(const ImageTarget& target, struct stat& st, bool followLink) {
  AsUser as(target.owner);
  return ::fstatat(target.dir.get(), target.name.c_str(), &st,
                   followLink ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

Fd OpenTarget(const ImageTarget& target, int flags, const RecordedFile* recorded) {
  Fd fd;
  {
    AsUser as(target.owner);
    // Looked at before it is opened, through the same file: opening a
    // device can do something by itself (a terminal would become the
    // service's own), and the name may be another user's to swap.
    const Fd named(
        ::openat(target.dir.get(), target.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (named.valid()) {
      if (::fstat(named.get(), &st) != 0) FailErrno("cannot open the image", target.path);
      if (recorded &&
          (!S_ISREG(st.st_mode) || st.st_dev != recorded->device || st.st_ino != recorded->inode)) {
        Fail(1392, target.path + " is no longer the image that was named");
      }
      if (!S_ISREG(st.st_mode)) Fail(87, "not a regular file: " + target.path);
      const std::string again = "/proc/self/fd/" + std::to_string(named.get());
      fd = Fd(::open(again.c_str(), (flags & ~O_NOFOLLOW) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    }
  }
  if (!fd.valid()) FailErrno("cannot open the image", target.path);
  return CheckedImageFile(std::move(fd), target.path);
}

void WriteThroughTemporary(const ImageTarget& target, uint64_t initialSize, bool noReplace,
                           const std::function<void(int)>& fill) {
  const int dir = target.dir.get();
  const char* temp = target.tempName.c_str();
  Fd fd;
  struct stat replaced, folder;
  bool replacing = false;
  {
    AsUser as(target.owner);
    replacing = !noReplace &&
                ::fstatat(dir, target.name.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(replaced.st_mode);
    if (replacing && ::fstat(dir, &folder) != 0)
      FailErrno("cannot inspect the folder of", target.path);
    // The rename would get round the kernel's rule for such folders: a user
    // who put the name there first must not be handed the writer's data.
    if (replacing && (folder.st_mode & S_ISVTX) && (folder.st_mode & (S_IWGRP | S_IWOTH)) &&
        replaced.st_uid != target.owner.uid && replaced.st_uid != folder.st_uid) {
      const std::string why = target.path + " belongs to user " + std::to_string(replaced.st_uid) +
                              " in a shared folder and is not replaced";
      LogFailure(why);
      Fail(5, why);
    }
    // A disk's content is its writer's alone until it says otherwise.
    fd = Fd(::openat(dir, temp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  }
  if (!fd.valid()) FailErrno("cannot create a file beside", target.path);
  // Each request its file system answers is progress for a watched step.
  NoteStepProgress();
  const auto removeTemp = [&] {
    const int err = errno;
    AsUser as(target.owner);
    ::unlinkat(dir, temp, 0);
    errno = err;
  };
  try {
    if (::ftruncate(fd.get(), static_cast<off_t>(initialSize)) != 0) {
      FailErrno("cannot size a file beside", target.path);
    }
    NoteStepProgress();
    fill(fd.get());
    if (replacing) KeepOwnerAndMode(fd.get(), replaced, target.owner);
    NoteStepProgress();
    TestPausePoint("save");
    // The data and what finds it (size, blocks); the name follows with the
    // folder's sync after the rename.
    if (::fdatasync(fd.get()) != 0) FailErrno("cannot sync a file beside", target.path);
    NoteStepProgress();
    if (target.beforeReplace) target.beforeReplace();
    if (target.beforeLanding) {
      struct stat st;
      if (::fstat(fd.get(), &st) != 0) FailErrno("cannot inspect a file beside", target.path);
      target.beforeLanding(st);
    }
    // A writer whose caller gave up on it (its file system answered too
    // slowly) never takes the image's place later: its caller has told of a
    // failure and let the disk go, and a newer save may have landed since.
    if (!ClaimStepLanding()) {
      Fail(ZEPLO_ERROR_SEM_TIMEOUT,
           "the write of " + target.path + " was abandoned: it does not replace the image");
    }
  } catch (...) {
    removeTemp();
    throw;
  }
  fd = Fd();
  bool published;
  {
    AsUser as(target.owner);
    published = noReplace ? ::linkat(dir, temp, dir, target.name.c_str(), 0) == 0
                          : ::renameat(dir, temp, dir, target.name.c_str()) == 0;
  }
  if (!published) {
    removeTemp();
    FailErrno(noReplace ? "cannot create" : "cannot replace", target.path);
  }
  NoteStepProgress();
  if (noReplace) removeTemp();
  ::fsync(dir);
}

Fd TakeClientFile(wire::FileArg& file, bool forWriting) {
  if (file.state == wire::FileArg::kNone || file.path.empty()) Fail(87, "a path is required");
  if (file.state == wire::FileArg::kFailed) {
    FailWithErrno(static_cast<int>(file.error), "cannot open the image", file.path);
  }
  // O_NONBLOCK: nothing but a regular file is opened, yet the type is
  // checked again on the file opened.
  Fd fd;
  switch (ReopenNamed(file.fd.get(), S_IFREG,
                      (forWriting ? O_RDWR : O_RDONLY) | O_NOCTTY | O_NONBLOCK, fd)) {
    case Reopened::Opened:
      break;
    case Reopened::NotOfItsType:
      Fail(87, "not a regular file: " + file.path);
    case Reopened::Refused:
      FailErrno("cannot open the image", file.path);
    case Reopened::Changed:
      Fail(5, file.path + " changed while it was opened");
  }
  file.fd = Fd();
  return CheckedImageFile(std::move(fd), file.path);
}

ImageTarget FollowLinksOfTrust(ImageTarget target, struct stat& st) {
  for (int links = 0; S_ISLNK(st.st_mode); ++links) {
    if (links == 8) {
      errno = ELOOP;
      FailErrno("cannot follow the link", target.path);
    }
    struct stat folder;
    const bool trusted =
        st.st_uid == target.owner.uid || st.st_uid == 0 ||
        (::fstat(target.dir.get(), &folder) == 0 && folder.st_uid == target.owner.uid &&
         !OthersMayChange(folder, target.owner.uid));
    if (!trusted) {
      const std::string why = target.path + " is a link of user " + std::to_string(st.st_uid) +
                              ", which is not followed";
      LogFailure(why);
      Fail(5, why);
    }
    char text[PATH_MAX];
    ssize_t length;
    struct stat again;
    {
      AsUser as(target.owner);
      length = ::readlinkat(target.dir.get(), target.name.c_str(), text, sizeof text - 1);
      if (length < 0 ||
          ::fstatat(target.dir.get(), target.name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0) {
        FailErrno("cannot follow the link", target.path);
      }
    }
    // The link read must still be the one that was judged.
    if (again.st_dev != st.st_dev || again.st_ino != st.st_ino || again.st_uid != st.st_uid) {
      Fail(5, target.path + " changed while it was followed");
    }
    std::string to(text, static_cast<size_t>(length));
    if (!to.empty() && to[0] != '/') to = ParentOf(target.path) + "/" + to;
    target = ImageTarget::Open(to, target.owner);
    if (!StatTarget(target, st, false)) FailErrno("cannot follow the link", target.path);
  }
  return target;
}

Fd OpenStoredImage(const std::string& path, const Identity& owner, int flags,
                   const RecordedFile* recorded) {
  ImageTarget target = ImageTarget::Open(path, owner);
  struct stat st;
  if (!StatTarget(target, st, false)) FailErrno("cannot open the image", path);
  // A file named again by its device and inode is that file itself: a link
  // in its place is something else.
  if (!recorded) target = FollowLinksOfTrust(std::move(target), st);
  return OpenTarget(target, flags, recorded);
}

Fd OpenImageFile(const std::string& path, int flags) {
  // O_NONBLOCK: opening a FIFO or a device must not wait for a peer; the
  // type check on the open descriptor then refuses them before any read.
  Fd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  if (!fd.valid()) FailErrno("cannot open the image", path);
  return CheckedImageFile(std::move(fd), path);
}

bool DiskMap::Read(int fd, void* buffer, size_t size, uint64_t offset) const {
  auto* out = static_cast<uint8_t*>(buffer);
  std::memset(out, 0, size);
  bool ok = true;
  ForEachRun(fd, offset, size, [&](uint64_t at, uint64_t length, uint64_t fileOffset) {
    ok = ok && ReadAt(fd, out + (at - offset), static_cast<size_t>(length), fileOffset);
  });
  return ok;
}

uint64_t ImageReader::CopyContent(int fd, const ImageLayout& layout, int dst,
                                  uint64_t dstOffset) const {
  return SparseCopy(fd, layout.contentOffset, dst, dstOffset, layout.contentSize);
}

const ImageReader& OwnReader() {
  static const OwnImageReader reader;
  return reader;
}

const ImageReader& RawReader() {
  static const RawImageReader reader;
  return reader;
}

uint64_t WriteOwnImage(const ImageTarget& target, int src, uint64_t srcOffset, uint64_t size,
                       bool hardDisk, uint32_t formatWord, const std::string& label,
                       bool noReplace) {
  uint64_t written = 0;
  WriteThroughTemporary(target, ZEPLO_IMAGE_HEADER_SIZE + size, noReplace, [&](int fd) {
    std::vector<uint8_t> header(ZEPLO_IMAGE_HEADER_SIZE);
    BuildOwnHeader(header.data(), size, hardDisk, formatWord, label);
    // What it moves in all: the header, the disk's data and its marking
    // clean.
    if (StepCountsItsTotal()) {
      NoteStepExpects(header.size() + SparseCopyBytes(src, srcOffset, size) +
                      BytesToMarkClean(src, srcOffset, size));
    }
    WriteAt(fd, header.data(), header.size(), 0, "cannot write the image header");
    written = SparseCopy(src, srcOffset, fd, ZEPLO_IMAGE_HEADER_SIZE, size);
    MarkFileSystemClean(fd, ZEPLO_IMAGE_HEADER_SIZE, size);
  });
  return written;
}

uint64_t WriteRawImage(const ImageTarget& target, int src, uint64_t srcOffset, uint64_t size) {
  uint64_t written = 0;
  WriteThroughTemporary(target, size, false, [&](int fd) {
    if (StepCountsItsTotal()) {
      NoteStepExpects(SparseCopyBytes(src, srcOffset, size) + BytesToMarkClean(src, srcOffset, size));
    }
    written = SparseCopy(src, srcOffset, fd, 0, size);
    MarkFileSystemClean(fd, 0, size);
  });
  return written;
}

void UpdateOwnHeaderSize(int fd, uint64_t contentSize) {
  uint8_t v[8];
  base::PutLe64(v, contentSize);
  WriteAt(fd, v, sizeof v, ZEPLO_IMAGE_SIZE_OFFSET, "cannot update the image header");
}

}  // namespace engine
