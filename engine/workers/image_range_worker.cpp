#include "engine/workers/image_range_worker.h"

#include <fcntl.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/file_system_step.h"
#include "engine/include/zeplo.h"
#include "engine/sys_util.h"
#include "engine/workers/load_worker.h"

namespace engine {

namespace {

// The workers on served images that were given up on, per volume, until
// they have gone.
class AbandonedImageWorkers {
 public:
  static AbandonedImageWorkers& Instance() {
    // Never destroyed: a worker that ends while the process exits still
    // lets its marker go.
    static AbandonedImageWorkers& workers = *new AbandonedImageWorkers;
    return workers;
  }
  void Keep(uint64_t handle, Worker& worker) {
    // The worker holds the marker until it ends (one that ended already
    // holds nothing, and the marker goes with this scope); its end wakes
    // the waits.
    const std::shared_ptr<const void> marker(new int(0), [this](const int* p) {
      delete p;
      std::lock_guard<std::mutex> lock(mutex_);
      ended_.notify_all();
    });
    worker.KeepUntilEnded(marker);
    std::lock_guard<std::mutex> lock(mutex_);
    markers_[handle].push_back(marker);
  }
  bool Ended(uint64_t handle, std::chrono::steady_clock::duration within) {
    std::unique_lock<std::mutex> lock(mutex_);
    return ended_.wait_for(lock, within, [&] {
      const auto it = markers_.find(handle);
      if (it == markers_.end()) return true;
      std::erase_if(it->second, [](const std::weak_ptr<const void>& m) { return m.expired(); });
      if (!it->second.empty()) return false;
      markers_.erase(it);
      return true;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::map<uint64_t, std::vector<std::weak_ptr<const void>>> markers_;
};

}  // namespace

ServedImageRange::ServedImageRange(const Volume& v)
    : handle_(v.handle),
      owner_(StoredIdentity(v.imageOwner)),
      file_(v.file),
      image_(ServedImageFields(v)) {}

void ServedImageRange::CopyOut(uint64_t offset, uint64_t length, int scratch) {
  Run({"copy-out", NumberField(offset), NumberField(length)}, scratch);
}

void ServedImageRange::CopyOver(const CopyBack& record, int scratch) {
  Run({"copy-back", NumberField(record.offset), NumberField(record.length)}, scratch);
}

void ServedImageRange::SetEnd(uint64_t end, bool grow, uint64_t headerSize) {
  Run({grow ? "grow" : "shrink", NumberField(end), NumberField(headerSize)});
}

void ServedImageRange::Run(std::vector<std::string> fields, int scratch) {
  // What an earlier worker given up on began is never raced: it is
  // waited for within the bound.
  if (!ImageWorkersEnded(handle_, UserFileSystemBound())) {
    Fail(ZEPLO_ERROR_SEM_TIMEOUT, "the folder of " + file_ +
                                      " still does not answer: earlier work on the image has "
                                      "not ended");
  }
  fields.insert(fields.end(), image_.begin(), image_.end());
  std::vector<int> fds;
  if (scratch >= 0) fds.push_back(scratch);
  Worker worker(kImageRangeJob, owner_, "the image " + file_, fields, fds);
  try {
    WorkerMessage result;
    const Worker::Wait wait = worker.Next(result);
    if (wait != Worker::Wait::Ended) worker.FailWait(wait);
  } catch (...) {
    // What a worker given up on began may still land once its folder
    // answers; one that told its failure has done all it will.
    if (!worker.Answered()) AbandonedImageWorkers::Instance().Keep(handle_, worker);
    throw;
  }
}

bool ImageWorkersEnded(uint64_t handle, std::chrono::steady_clock::duration within) {
  return AbandonedImageWorkers::Instance().Ended(handle, within);
}

std::vector<std::string> RunImageRangeJob(WorkerMessage& job, const Identity& as) {
  if (job.fields.size() != 3 + kServedImageFields || job.fds.size() > 1) {
    Fail(87, "work on an image without its image");
  }
  const Fd opened = OpenServedImage(job.fields, 3, as, O_RDWR);
  const int image = opened.get();
  const int scratch = job.fds.empty() ? -1 : job.fds[0].get();
  const std::string& step = job.fields[0];
  const uint64_t at = FieldNumber(job.fields[1]);
  const uint64_t length = FieldNumber(job.fields[2]);
  if (step == "copy-out" && scratch >= 0) {
    SparseCopy(image, at, scratch, 0, length);
  } else if (step == "copy-back" && scratch >= 0) {
    CopyScratchOver(scratch, image, at, length);
  } else if (step == "grow" || step == "shrink") {
    SetVolumeFileEnd(image, at, step == "grow", length);
  } else {
    Fail(87, "a worker was given work on an image it does not know: " + step);
  }
  return {};
}

const WorkerJob kImageRangeJob = {"image-range", RunImageRangeJob};

}  // namespace engine
