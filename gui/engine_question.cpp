#include "gui/engine_question.h"

#include <cstdint>
#include <mutex>
#include <thread>

#include "widgets/forms.h"

namespace gui {

// Shared by the question and its thread, which may outlive it.
struct TEngineQuestion::TShared {
  std::mutex Mutex;
  bool Closed = false;  // the question is gone: nothing more is handed over
  // GUI thread only.
  bool Out = false;
  uint64_t Round = 0;  // of the newest question
  TAsk Waiting;

  static void Start(const std::shared_ptr<TShared>& shared, TAsk ask) {
    shared->Out = true;
    const uint64_t round = shared->Round;
    std::thread([shared, ask = std::move(ask), round] {
      auto answer = std::make_shared<std::function<void()>>();
      try {
        *answer = ask();
      } catch (...) {
        // A question that failed has no answer to show.
      }
      std::lock_guard lock(shared->Mutex);
      if (shared->Closed) return;
      widgets::Application->QueueAsyncCall(
          [shared, answer, round](widgets::PtrInt) {
            shared->Out = false;
            if (shared->Waiting) {
              TAsk next = std::move(shared->Waiting);
              shared->Waiting = nullptr;
              Start(shared, std::move(next));
              return;
            }
            if (round == shared->Round && *answer) (*answer)();
          },
          0, shared.get());
    }).detach();
  }
};

TEngineQuestion::TEngineQuestion() : shared_(std::make_shared<TShared>()) {}

TEngineQuestion::~TEngineQuestion() {
  {
    std::lock_guard lock(shared_->Mutex);
    shared_->Closed = true;
  }
  // The answer is queued under the mutex while the question is open: none
  // comes after this.
  widgets::Application->RemoveAsyncCalls(shared_.get());
}

void TEngineQuestion::Ask(TAsk ask) {
  ++shared_->Round;
  if (shared_->Out) {
    shared_->Waiting = std::move(ask);
    return;
  }
  TShared::Start(shared_, std::move(ask));
}

void TEngineQuestion::Forget() {
  ++shared_->Round;
  shared_->Waiting = nullptr;
}

bool TEngineQuestion::Busy() const {
  return shared_->Out || static_cast<bool>(shared_->Waiting);
}

}  // namespace gui
