#include "gui/disk_facts.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "core/common_volumes.h"
#include "core/linux/unanswered_calls.h"
#include "engine/include/zeplo.h"
#include "platform/drives.h"
#include "platform/os_util.h"
#include "widgets/forms.h"

namespace gui {

std::string DiskFactsKey(const std::string& rootPath, const std::string& imageFile) {
  return rootPath + "\n" + imageFile;
}

TDiskFacts ReadDiskFacts(const TDiskQuestion& Question) {
  TDiskFacts facts;
  // Once the engine has left a question unanswered the others are not
  // asked: each would wait as long again, and the list keeps what it
  // learned before.
  bool silent = false;
  auto noteSilence = [&silent] { silent = core::EngineMayStillCarryOut(ZeploGetErrorCode()); };
  facts.SpaceAsked = Question.AskSpace;
  if (Question.AskSpace) {
    TVolumeSpace space;
    facts.SpaceKnown = platform::OSUtilInstance()->GetDiskSpace(Question.RootPath, space.FreeBytes,
                                                                space.TotalBytes) &&
                       space.TotalBytes != 0;
    if (facts.SpaceKnown) facts.Space = space;
    facts.SpaceFailed = !facts.SpaceKnown;
    if (!facts.SpaceKnown) noteSilence();
  }
  if (!Question.ImageFile.empty() && !silent) {
    std::string label;
    if (!platform::GetVolumeInformation(Question.RootPath, label, facts.FileSystemName)) {
      facts.FileSystemName.clear();
      noteSilence();
    }
    if (!silent) facts.ImageContentSize = core::GetImageContentSize(Question.ImageFile);
  }
  return facts;
}

// Shared by the reader and its thread, which may outlive the reader.
struct TDiskFactsReader::TShared {
  std::mutex Mutex;
  std::condition_variable Wake;
  TRead Read;
  TAnswer Answer;
  std::optional<std::vector<TDiskQuestion>> Next;
  bool Running = false;  // a round is being asked
  bool Closed = false;   // the reader is gone: nothing more is handed over
};

TDiskFactsReader::TDiskFactsReader(TRead read, TAnswer answer)
    : shared_(std::make_shared<TShared>()) {
  shared_->Read = std::move(read);
  shared_->Answer = std::move(answer);
  std::thread(Run, shared_).detach();
}

TDiskFactsReader::~TDiskFactsReader() {
  {
    std::lock_guard lock(shared_->Mutex);
    shared_->Closed = true;
    shared_->Next.reset();
  }
  shared_->Wake.notify_all();
  // Answers are queued under the mutex while the reader is open: none
  // comes after this.
  widgets::Application->RemoveAsyncCalls(shared_.get());
}

void TDiskFactsReader::Ask(std::vector<TDiskQuestion> questions) {
  {
    std::lock_guard lock(shared_->Mutex);
    shared_->Next = std::move(questions);
  }
  shared_->Wake.notify_all();
}

bool TDiskFactsReader::Busy() const {
  std::lock_guard lock(shared_->Mutex);
  return shared_->Running || shared_->Next.has_value();
}

void TDiskFactsReader::Run(std::shared_ptr<TShared> shared) {
  std::unique_lock lock(shared->Mutex);
  for (;;) {
    shared->Running = false;
    if (!shared->Next) {
      // The last answer of a round is handed over with the round done, so
      // that the list, when it hears it, sees the reader idle.
      shared->Wake.wait(lock, [&] { return shared->Closed || shared->Next.has_value(); });
    }
    if (shared->Closed) return;
    std::vector<TDiskQuestion> round = std::move(*shared->Next);
    shared->Next.reset();
    shared->Running = true;
    for (size_t i = 0; i < round.size(); ++i) {
      lock.unlock();
      TDiskFacts facts = shared->Read(round[i]);
      lock.lock();
      if (shared->Closed) return;
      if (i + 1 == round.size()) shared->Running = false;
      TShared* owner = shared.get();
      widgets::Application->QueueAsyncCall([owner, question = round[i], facts = std::move(facts)](
                                               widgets::PtrInt) { owner->Answer(question, facts); },
                                           0, owner);
    }
  }
}

namespace {

// What calls the engine left unanswered did after all: a mount that made
// its volume leaves it without a letter, and it goes onto its disk's letter
// while that disk is not mounted, else away; a resize that grew a disk has
// its size stored in the disk's boot entry. False when the engine did not
// answer.
bool SettleLateCalls(std::vector<std::unique_ptr<core::TUserVolume>>& disks) {
  auto adopt = [&disks](char letter, uint64_t handle) {
    for (std::unique_ptr<core::TUserVolume>& disk : disks) {
      if (disk->Letter != letter) continue;
      disk->Refresh();
      if (disk->Mounted) return false;
      disk->AdoptLateMount(handle);
      return true;
    }
    return false;
  };
  if (!core::SettleUnansweredMounts(adopt)) return false;
  for (std::unique_ptr<core::TUserVolume>& disk : disks) {
    disk->Refresh();
    core::TUserVolume& d = *disk;
    auto store = [&d](uint64_t size) {
      d.Size = static_cast<int64_t>(size);
      core::StoreAutoVolume(d);
    };
    if (!core::SettleUnansweredResize(d.Letter, d.Mounted ? d.GetVolumeHandle() : 0, store))
      return false;
  }
  return true;
}

}  // namespace

TDiskListAnswer ReadDiskList() {
  TDiskListAnswer answer;
  if (!core::TUserVolumeList::ReadEngineList(answer.Disks)) return answer;
  try {
    if (!SettleLateCalls(answer.Disks)) {
      answer.Disks.clear();
      return answer;
    }
  } catch (const std::exception&) {
    // A state the engine did not tell is no state to show.
    answer.Disks.clear();
    return answer;
  }
  answer.Answered = true;
  return answer;
}

struct TDiskListReader::TShared {
  std::mutex Mutex;
  TRead Read;
  TAnswer Answer;
  bool Closed = false;  // the reader is gone: nothing more is handed over
  bool Busy = false;    // GUI thread only
};

TDiskListReader::TDiskListReader(TRead read, TAnswer answer)
    : shared_(std::make_shared<TShared>()) {
  shared_->Read = std::move(read);
  shared_->Answer = std::move(answer);
}

TDiskListReader::~TDiskListReader() {
  {
    std::lock_guard lock(shared_->Mutex);
    shared_->Closed = true;
  }
  // The answer is queued under the mutex while the reader is open: none
  // comes after this.
  widgets::Application->RemoveAsyncCalls(shared_.get());
}

void TDiskListReader::Ask() {
  if (shared_->Busy) return;
  shared_->Busy = true;
  std::thread([shared = shared_] {
    auto answer = std::make_shared<TDiskListAnswer>(shared->Read());
    std::lock_guard lock(shared->Mutex);
    if (shared->Closed) return;
    TShared* owner = shared.get();
    widgets::Application->QueueAsyncCall(
        [owner, answer](widgets::PtrInt) {
          owner->Busy = false;
          owner->Answer(answer);
        },
        0, owner);
  }).detach();
}

bool TDiskListReader::Busy() const {
  return shared_->Busy;
}

}  // namespace gui
