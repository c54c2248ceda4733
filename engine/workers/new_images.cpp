#include "engine/workers/new_images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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
#include "engine/virtual_disks.h"
#include "engine/workers/abandoned_saves.h"
#include "engine/workers/save_worker.h"

namespace engine {

namespace {

// Checks common to the new images: their format, then that the file does
// not exist yet, then that its writer may create it there, before any work
// is done for it as the service.
ImageTarget NewImageTarget(wire::FileArg& folder, const Identity& writer) {
  if (folder.state == wire::FileArg::kNone || folder.path.empty()) Fail(87, "a path is required");
  ImageTarget target = ImageTarget::FromClient(folder, writer);
  struct stat st;
  if (StatTarget(target, st, false)) Fail(183, target.path + " exists already");
  AsUser as(target.owner);
  // AT_EACCESS: the rights of the file-system identity just taken on.
  if (::faccessat(target.dir.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    FailErrno("cannot create", target.path);
  }
  return target;
}

// While alive, the one image that a person other than root may have the
// root service create at a time: each is formatted in RAM as the service,
// so a person's calls, whichever of its ids make them, must not add up.
class CreationSlot {
 public:
  CreationSlot() {
    const Caller* caller = CurrentCaller();
    if (::geteuid() != 0 || !caller || caller->person == 0) return;
    std::lock_guard<std::mutex> lock(Mutex());
    if (!Users().insert(caller->person).second) {
      Fail(170, "an image of user " + std::to_string(caller->person) + " is being created already");
    }
    uid_ = caller->person;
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

// How a new image is written: its kind ("vhdx" or "own"), the size of its
// disk or volume, whether it is a hard disk, its format word and label.
struct NewImagePlan {
  std::string kind;
  uint64_t size = 0;
  bool hdd = false;
  uint32_t formatWord = 0;
  std::string label;

  std::vector<std::string> Fields() const {
    return {kind, NumberField(size), hdd ? "1" : "0", NumberField(formatWord), label};
  }
  static NewImagePlan From(const std::vector<std::string>& f, size_t at) {
    return {f[at], FieldNumber(f[at + 1]), f[at + 2] == "1",
            static_cast<uint32_t>(FieldNumber(f[at + 3])), f[at + 4]};
  }
};

constexpr size_t kMarkerFields = 5;

// A new image's writer: a worker that reaches the client's folder with the
// client's rights (the image must not exist yet, and its writer must be
// allowed to make it there), then writes the content the service laid out.
class NewImageWorker {
 public:
  NewImageWorker(wire::FileArg& folder, const NewImagePlan& plan)
      : what_("the folder of " + folder.path),
        worker_(kNewImageJob, CallerIdentity(), what_, JobFields(folder, plan),
                ClientFileDescriptors(&folder)) {
    // The client's descriptor only names the folder (O_PATH): its close
    // asks nothing of the folder's file system.
    folder.fd = Fd();
    WorkerMessage found;
    const Worker::Wait wait = worker_.Next(found);
    if (wait != Worker::Wait::Message || found.kind != "found" ||
        found.fields.size() != kMarkerFields) {
      worker_.FailWait(wait);
    }
    pending_ = PendingSaveOf(RootDir(), 0, CallerIdentity(), found.fields, 0);
  }

  // Writes the image from `content`, watched for progress: a folder that
  // stops answering fails the call at the bound, and the write never lands
  // later (the worker claims its landing first). What `keep` holds (and the
  // marker of the temporary file) stays until the worker has gone.
  void Write(int content, const std::vector<std::shared_ptr<const void>>& keep) {
    WorkerMessage result;
    Worker::Wait wait;
    try {
      worker_.Send("go", {}, {content});
      wait = worker_.Next(result);
    } catch (const EngineError&) {
      // A worker killed removes nothing it wrote.
      if (worker_.Ended() && !worker_.Answered() && pending_)
        RemoveTemporaryOfEndedWriter(*pending_);
      throw;
    }
    if (wait == Worker::Wait::Ended) return;
    for (const std::shared_ptr<const void>& thing : keep) worker_.KeepUntilEnded(thing);
    worker_.KeepUntilEnded(std::move(pending_));
    worker_.FailWait(wait);
  }

 private:
  static std::vector<std::string> JobFields(const wire::FileArg& folder, const NewImagePlan& plan) {
    std::vector<std::string> fields = ClientFileFields(folder);
    const std::vector<std::string> how = plan.Fields();
    fields.insert(fields.end(), how.begin(), how.end());
    return fields;
  }

  std::string what_;
  Worker worker_;
  std::shared_ptr<PendingSave> pending_;
};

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
  const std::string fitted = FitLabel(formatWord & ZEPLO_FORMAT_FS_MASK, label);
  NewImageWorker writer(folder, {"vhdx", size, false, formatWord, fitted});
  auto slot = std::make_shared<const CreationSlot>();
  // The volume is laid out in a scratch file, then placed in its partition.
  const auto format = [&](const std::string& scratch, const std::string& dir) {
    FormatVolume(scratch, 0, plan->partitionSize, formatWord, 0, fitted,
                 plan->partitionOffset / kSectorSize, dir);
  };
  const std::shared_ptr<const NewImageContent> volume =
      FormattedScratch(plan->partitionSize, format);
  writer.Write(volume->fd.get(), {slot, volume});
}

void CreateOwnFormatImage(wire::FileArg& folder, bool hdd, uint64_t size, uint32_t formatWord,
                          const std::string& label) {
  CheckFormat(formatWord, 0, size, hdd);
  const std::string fitted = FitLabel(formatWord & ZEPLO_FORMAT_FS_MASK, label);
  NewImageWorker writer(folder, {"own", size, hdd, formatWord, fitted});
  auto slot = std::make_shared<const CreationSlot>();
  const std::shared_ptr<const NewImageContent> content =
      FormattedScratch(size, [&](const std::string& scratch, const std::string& dir) {
        LayOutContent(scratch, 0, size, hdd, formatWord, 0, fitted, dir);
      });
  writer.Write(content->fd.get(), {slot, content});
}

std::vector<std::string> RunNewImageJob(WorkerMessage& job, const Identity& as) {
  if (job.fields.size() != kClientFileFields + 5) {
    Fail(87, "a new image was asked for without its place");
  }
  wire::FileArg folder = ClientFileOfJob(job, 0);
  const NewImagePlan how = NewImagePlan::From(job.fields, kClientFileFields);
  const ImageTarget target = NewImageTarget(folder, as);
  NoteDeviceReached(target.dir.get());
  const WorkerMessage go = AskService("found", MarkerFields(target));
  if (go.kind != "go" || go.fds.size() != 1) {
    Fail(ZEPLO_ERROR_SEM_TIMEOUT, "the new image " + target.path + " was not begun");
  }
  const int content = go.fds[0].get();
  if (how.kind == "vhdx") {
    const DiskPlan plan = PlanDiskOfSize(how.size, MbrPartitionType(how.formatWord));
    std::vector<DiskPiece> pieces(3);
    pieces[0].length = plan.head.size();
    pieces[0].bytes = plan.head.data();
    pieces[1].offset = plan.partitionOffset;
    pieces[1].length = plan.partitionSize;
    pieces[1].fd = content;
    pieces[2].offset = plan.diskSize - plan.tail.size();
    pieces[2].length = plan.tail.size();
    pieces[2].bytes = plan.tail.data();
    WriteVhdx(target, plan.diskSize, pieces, false, true);
  } else {
    WriteOwnImage(target, content, 0, how.size, how.hdd, how.formatWord, how.label, true);
  }
  return {};
}

const WorkerJob kNewImageJob = {"new-image", RunNewImageJob};

}  // namespace engine
