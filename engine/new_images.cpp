// New image files that a client asks for (create-image): the content is
// laid out in the service's RAM folder, then written into the client's
// folder on a step watched for progress, as the client's user.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/errors.h"
#include "engine/file_system_step.h"
#include "engine/formats.h"
#include "engine/images.h"
#include "engine/partitions.h"
#include "engine/state.h"
#include "engine/user_file_steps.h"
#include "engine/virtual_disks.h"
#include "engine/volume_operations.h"

namespace engine {

namespace {

// Checks common to the new images: their format, then that the file does
// not exist yet, then that its writer may create it there, before any work
// is done for it as the service.
ImageTarget NewImageTarget(wire::FileArg& folder) {
  if (folder.state == wire::FileArg::kNone || folder.path.empty()) Fail(87, "a path is required");
  ImageTarget target = ImageTarget::FromClient(folder, CallerIdentity());
  struct stat st;
  if (StatTarget(target, st, false)) Fail(183, target.path + " exists already");
  AsUser as(target.owner);
  // AT_EACCESS: the rights of the file-system identity just taken on.
  if (::faccessat(target.dir.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    FailErrno("cannot create", target.path);
  }
  return target;
}

// While alive, the one image that a user other than root may have the root
// service create at a time: each is formatted in RAM as the service, so a
// user's calls must not add up.
class CreationSlot {
 public:
  CreationSlot() {
    if (::geteuid() != 0 || CallerIdentity().uid == 0) return;
    std::lock_guard<std::mutex> lock(Mutex());
    if (!Users().insert(CallerIdentity().uid).second) {
      Fail(170, "an image of user " + std::to_string(CallerIdentity().uid) +
                    " is being created already");
    }
    uid_ = CallerIdentity().uid;
  }
  ~CreationSlot() {
    if (!uid_) return;
    std::lock_guard<std::mutex> lock(Mutex());
    Users().erase(*uid_);
  }
  CreationSlot(const CreationSlot&) = delete;
  CreationSlot& operator=(const CreationSlot&) = delete;

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::set<uid_t>& Users() {
    static std::set<uid_t> users;
    return users;
  }
  std::optional<uid_t> uid_;
};

// NewImageTarget on a step within the bound: the folder is the user's.
std::shared_ptr<const ImageTarget> NewImageTargetWithin(wire::FileArg& folder) {
  const std::string path = folder.path;
  const StepPlace place = StepPlace::OfDescriptor(folder.fd.get(), CallerIdentity().uid, path);
  auto arg = std::make_shared<wire::FileArg>(std::move(folder));
  // The folder is the caller's, reached with its rights.
  std::optional<Caller> asked;
  if (const Caller* caller = CurrentCaller()) {
    asked = *caller;
    asked->socket = -1;
  }
  return RunOnUserFileSystem<std::shared_ptr<const ImageTarget>>(
      "the folder of " + path,
      [arg, asked] {
        std::optional<CallerScope> scope;
        if (asked) scope.emplace(*asked);
        return std::make_shared<const ImageTarget>(NewImageTarget(*arg));
      },
      place);
}

// A scratch file of the service's own in its RAM folder, laid out by `fill`
// (given its path and the RAM folder) and opened for reading; removed when
// the last user lets it go.
struct NewImageContent {
  ~NewImageContent() {
    if (!path.empty()) ::unlink(path.c_str());
  }
  std::string path;
  Fd fd;
};

std::shared_ptr<const NewImageContent> FormattedScratch(
    uint64_t size, const std::function<void(const std::string&, const std::string&)>& fill) {
  const std::string dir = RamFolder();
  auto scratch = std::make_shared<NewImageContent>();
  scratch->path = dir + "/.create-" + WriterTag() + "-" + std::to_string(std::random_device{}()) +
                  std::to_string(std::random_device{}()) + ".tmp";
  {
    Fd fd = OpenOrFail(scratch->path, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
      FailErrno("cannot size", scratch->path);
    }
  }
  fill(scratch->path, dir);
  scratch->fd = OpenOrFail(scratch->path, O_RDONLY);
  return scratch;
}

// Writes a new image at the target with `write` on a step watched for
// progress, which holds the user's creation slot and the image's marker
// until it ends: a folder that stops answering fails the call at the bound,
// its write never lands later (it claims its landing first), and its
// temporary file goes once the folder answers.
void WriteNewImageWatched(std::shared_ptr<const ImageTarget> target,
                          std::shared_ptr<const CreationSlot> slot,
                          std::function<void(const ImageTarget&)> write) {
  auto pending = std::make_shared<const PendingSave>(RootDir(), 0, *target);
  const StepPlace place = StepPlace::OfDescriptor(target->dir.get(), target->owner.uid,
                                                  "the folder of " + target->path);
  RunWhileMoving(
      "the folder of " + target->path,
      [target, slot, pending, write = std::move(write)] { write(*target); }, place);
}

}  // namespace

void CreateVhdxImage(wire::FileArg& folder, uint64_t size, uint32_t formatWord,
                     const std::string& label) {
  if (size % kSectorSize != 0 || size <= 2 * kPartitionStart) {
    Fail(87, "a disk is whole sectors and larger than 2 MiB");
  }
  if (size > kMaxVhdxDiskSize) Fail(223, "a VHDX holds at most 64 TiB");
  const auto plan =
      std::make_shared<const DiskPlan>(PlanDiskOfSize(size, MbrPartitionType(formatWord)));
  CheckFormat(formatWord, 0, plan->partitionSize, false);
  const std::shared_ptr<const ImageTarget> target = NewImageTargetWithin(folder);
  auto slot = std::make_shared<const CreationSlot>();
  const std::string fitted = FitLabel(formatWord & ZEPLO_FORMAT_FS_MASK, label);
  // The volume is laid out in a scratch file, then placed in its partition.
  const auto format = [&](const std::string& scratch, const std::string& dir) {
    FormatVolume(scratch, 0, plan->partitionSize, formatWord, 0, fitted,
                 plan->partitionOffset / kSectorSize, dir);
  };
  const std::shared_ptr<const NewImageContent> volume =
      FormattedScratch(plan->partitionSize, format);
  WriteNewImageWatched(target, slot, [plan, volume](const ImageTarget& t) {
    std::vector<DiskPiece> pieces(3);
    pieces[0].length = plan->head.size();
    pieces[0].bytes = plan->head.data();
    pieces[1].offset = plan->partitionOffset;
    pieces[1].length = plan->partitionSize;
    pieces[1].fd = volume->fd.get();
    pieces[2].offset = plan->diskSize - plan->tail.size();
    pieces[2].length = plan->tail.size();
    pieces[2].bytes = plan->tail.data();
    WriteVhdx(t, plan->diskSize, pieces, false, true);
  });
}

void CreateOwnFormatImage(wire::FileArg& folder, bool hdd, uint64_t size, uint32_t formatWord,
                          const std::string& label) {
  CheckFormat(formatWord, 0, size, hdd);
  const std::shared_ptr<const ImageTarget> target = NewImageTargetWithin(folder);
  auto slot = std::make_shared<const CreationSlot>();
  const std::string fitted = FitLabel(formatWord & ZEPLO_FORMAT_FS_MASK, label);
  const std::shared_ptr<const NewImageContent> content =
      FormattedScratch(size, [&](const std::string& scratch, const std::string& dir) {
        LayOutContent(scratch, 0, size, hdd, formatWord, 0, fitted, dir);
      });
  WriteNewImageWatched(
      target, slot, [content, size, hdd, formatWord, fitted](const ImageTarget& t) {
        WriteOwnImage(t, content->fd.get(), 0, size, hdd, formatWord, fitted, true);
      });
}

}  // namespace engine
