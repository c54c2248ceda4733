#include "widgets/classes.h"

#include <pthread.h>

#include <algorithm>
#include <stdexcept>

#include "widgets/main_queue.h"

namespace widgets {

// --- TComponent ---

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  Destroying();
  // Tell everyone who holds a reference, then forget them.
  while (!freeNotifies_.empty()) {
    TComponent* other = freeNotifies_.back();
    freeNotifies_.pop_back();
    std::erase(other->freeNotifies_, this);
    other->FreeNotify(this);
  }
  DestroyComponents();
  if (owner_) owner_->RemoveComponent(this);
}

TComponent* TComponent::FindComponent(const std::string& AName) const {
  if (AName.empty()) return nullptr;
  for (TComponent* c : components_)
    if (c->name_.size() == AName.size() &&
        std::equal(c->name_.begin(), c->name_.end(), AName.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        }))
      return c;
  return nullptr;
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->owner_ == this) return;
  if (AComponent->owner_) AComponent->owner_->RemoveComponent(AComponent);
  components_.push_back(AComponent);
  AComponent->owner_ = this;
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->owner_ != this) return;
  Notification(AComponent, opRemove);
  std::erase(components_, AComponent);
  AComponent->owner_ = nullptr;
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* c = components_.back();
    components_.pop_back();
    c->owner_ = nullptr;
    Notification(c, opRemove);
    delete c;
  }
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  if (std::find(freeNotifies_.begin(), freeNotifies_.end(), AComponent) == freeNotifies_.end())
    freeNotifies_.push_back(AComponent);
  if (std::find(AComponent->freeNotifies_.begin(), AComponent->freeNotifies_.end(), this) ==
      AComponent->freeNotifies_.end())
    AComponent->freeNotifies_.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent) return;
  std::erase(freeNotifies_, AComponent);
  std::erase(AComponent->freeNotifies_, this);
}

void TComponent::Free() {
  delete this;
}

void TComponent::Loaded() {
  state_.Exclude(csLoading);
}

void TComponent::Notification(TComponent*, TOperation) {}

void TComponent::SetState(TComponentStateEnum S, bool On) {
  if (On)
    state_.Include(S);
  else
    state_.Exclude(S);
}

// --- TStrings ---

void TStrings::SetStrings(int32_t Index, const std::string& S) {
  items_.at(Index) = S;
  Changed();
}

int32_t TStrings::Add(const std::string& S) {
  items_.push_back(S);
  Changed();
  return Count() - 1;
}

void TStrings::Insert(int32_t Index, const std::string& S) {
  if (Index < 0 || Index > Count()) throw std::out_of_range("List index out of bounds");
  items_.insert(items_.begin() + Index, S);
  Changed();
}

void TStrings::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count()) throw std::out_of_range("List index out of bounds");
  items_.erase(items_.begin() + Index);
  Changed();
}

void TStrings::Clear() {
  if (items_.empty()) return;
  items_.clear();
  Changed();
}

int32_t TStrings::IndexOf(const std::string& S) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i] == S) return static_cast<int32_t>(i);
  return -1;
}

void TStrings::Assign(const std::vector<std::string>& Items) {
  items_ = Items;
  Changed();
}

std::string TStrings::Text() const {
  std::string s;
  for (const std::string& line : items_) {
    s += line;
    s += '\n';
  }
  return s;
}

void TStrings::SetText(const std::string& Value) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < Value.size(); ++i) {
    if (Value[i] != '\r' && Value[i] != '\n') continue;
    lines.push_back(Value.substr(start, i - start));
    if (Value[i] == '\r' && i + 1 < Value.size() && Value[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < Value.size()) lines.push_back(Value.substr(start));
  Assign(lines);
}

void TStrings::BeginUpdate() {
  ++updateCount_;
}

void TStrings::EndUpdate() {
  if (updateCount_ == 0) return;
  if (--updateCount_ == 0 && changedWhileUpdating_) {
    changedWhileUpdating_ = false;
    if (OnChange) OnChange(this);
  }
}

void TStrings::Changed() {
  if (updateCount_ > 0) {
    changedWhileUpdating_ = true;
    return;
  }
  if (OnChange) OnChange(this);
}

// --- TThread ---

TThread::TThread(bool CreateSuspended, size_t StackSize) : stackSize_(StackSize) {
  if (!CreateSuspended) Start();
}

TThread::~TThread() {
  if (started_ && !joined_) {
    Terminate();
    WaitFor();
  }
}

void TThread::Start() {
  if (started_) return;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stackSize_ > 0)
    pthread_attr_setstacksize(&attr, std::max<size_t>(stackSize_, PTHREAD_STACK_MIN));
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &TThread::ThreadMain, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("Thread creation error");
  handle_ = static_cast<uintptr_t>(thread);
  started_ = true;
}

void TThread::Terminate() {
  terminated_.store(true);
}

int32_t TThread::WaitFor() {
  if (!started_) return ReturnValue;
  if (!joined_) {
    if (detail::IsMainThread()) detail::WaitWhileServing([this] { return finished_.load(); });
    pthread_join(static_cast<pthread_t>(handle_), nullptr);
    joined_ = true;
  }
  return ReturnValue;
}

void* TThread::ThreadMain(void* self) {
  static_cast<TThread*>(self)->Run();
  return nullptr;
}

void TThread::Run() {
  threadId_.store(static_cast<uint64_t>(pthread_self()));
  try {
    Execute();
  } catch (...) {
    fatalException_ = std::current_exception();
  }
  try {
    DoTerminate();
  } catch (...) {
    detail::ReportException(std::current_exception());
  }
  finished_.store(true);
  detail::NotifyWaiters();
}

void TThread::DoTerminate() {
  if (OnTerminate) Synchronize([this] { OnTerminate(this); });
}

void TThread::Synchronize(TThread*, const std::function<void()>& Call) {
  detail::Synchronize(Call);
}

void TThread::Queue(TThread* AThread, std::function<void()> Call) {
  if (detail::IsMainThread()) {
    Call();
    return;
  }
  detail::QueueCall(std::move(Call), AThread);
}

void TThread::RemoveQueuedEvents(TThread* AThread) {
  detail::RemoveCalls(AThread);
}

bool TThread::IsMainThread() {
  return detail::IsMainThread();
}

}  // namespace widgets
