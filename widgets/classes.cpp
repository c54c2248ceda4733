/*
 * Implements the base classes the widgets build on: owned components, string lists, threads and
 * collections. A component deletes the components it owns and tells those linked by free
 * notification when it dies, so that they can drop their pointers. TStrings and TCollection report
 * changes through OnChange and hold them back between BeginUpdate and EndUpdate, so a batch gives
 * one call. A thread runs Execute on its own pthread and passes OnTerminate through Synchronize
 * before it counts as finished. TStringList keeps itself ordered while sorted, and its bulk loads
 * go through Add so that the duplicate rule applies.
 */
#include "widgets/classes.h"

#include <pthread.h>

#include <algorithm>
#include <stdexcept>

#include "base/ascii.h"
#include "widgets/main_queue.h"

namespace widgets {

// --- TComponent ---

TComponent::TComponent(TComponent* AOwner) {
  // The owner's Notification runs while only the TComponent part of this object exists, so it must
  // not use the derived class.
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  Destroying();
  // Tell everyone who holds a reference, then forget them.
  while (!freeNotifies_.empty()) {
    // The link is removed on both sides before the call, so FreeNotify may change either list; the
    // loop looks at the list afresh each round.
    TComponent* other = freeNotifies_.back();
    freeNotifies_.pop_back();
    std::erase(other->freeNotifies_, this);
    other->FreeNotify(this);
  }
  DestroyComponents();
  if (owner_) owner_->RemoveComponent(this);
}

// Searches direct children only, ignoring case. An empty name finds nothing, since it would
// otherwise match the first unnamed component.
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

// A component has one owner at a time: it leaves the old one first, and inserting it again under
// the same owner does nothing.
void TComponent::InsertComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->owner_ == this) return;
  if (AComponent->owner_) AComponent->owner_->RemoveComponent(AComponent);
  components_.push_back(AComponent);
  AComponent->owner_ = this;
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->owner_ != this) return;
  // Sent while the component is still in the list and still has its owner.
  Notification(AComponent, opRemove);
  std::erase(components_, AComponent);
  AComponent->owner_ = nullptr;
}

// Deletes the newest component first. Each is unlinked before the delete; with owner_ still set,
// its destructor would call RemoveComponent and notify a second time.
void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* c = components_.back();
    components_.pop_back();
    c->owner_ = nullptr;
    Notification(c, opRemove);
    delete c;
  }
}

// The link is mutual: whichever of the two dies first tells the other. Repeated calls add no
// second entry.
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

// The component must have been created with new.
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
  // at throws for a bad index, negative ones included, before anything is reported as changed.
  items_.at(Index) = S;
  Changed();
}

int32_t TStrings::Add(const std::string& S) {
  items_.push_back(S);
  Changed();
  return Count() - 1;
}

void TStrings::Insert(int32_t Index, const std::string& S) {
  // Index may equal Count, which appends.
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

// Each line gets a line feed, the last one too: "a" and "b" give "a\nb\n".
std::string TStrings::Text() const {
  std::string s;
  for (const std::string& line : items_) {
    s += line;
    s += '\n';
  }
  return s;
}

// Splits at CR, LF or CR LF. "a\r\n\nb" gives "a", "" and "b": the pair counts as one break and
// the second LF ends an empty line. A break at the very end adds no empty line, so the result of
// Text reads back as the same lines.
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
    // Cleared before the call, so a handler may open an update block of its own.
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
  // pthreads rejects a stack below PTHREAD_STACK_MIN, so smaller sizes are raised to it; 0 keeps
  // the system's default.
  if (stackSize_ > 0)
    pthread_attr_setstacksize(&attr, std::max<size_t>(stackSize_, PTHREAD_STACK_MIN));
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &TThread::ThreadMain, this);
  pthread_attr_destroy(&attr);
  // started_ is still false here, so Start may be tried again after a failure.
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
    // The thread may need the main thread for Synchronize, as OnTerminate does; going straight to
    // pthread_join would leave both waiting for each other.
    if (detail::IsMainThread()) detail::WaitWhileServing([this] { return finished_.load(); });
    pthread_join(static_cast<pthread_t>(handle_), nullptr);
    // A pthread may be joined only once; later calls just return ReturnValue.
    joined_ = true;
  }
  return ReturnValue;
}

void* TThread::ThreadMain(void* self) {
  static_cast<TThread*>(self)->Run();
  return nullptr;
}

// An exception from Execute is kept in fatalException_ and OnTerminate still runs. Neither may
// escape, since that would end the whole program.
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
  // Set after OnTerminate is done and before the waiters are woken, so that they find it true.
  finished_.store(true);
  detail::NotifyWaiters();
}

void TThread::DoTerminate() {
  if (OnTerminate) Synchronize([this] { OnTerminate(this); });
}

void TThread::Synchronize(TThread*, const std::function<void()>& Call) {
  detail::Synchronize(Call);
}

// On the main thread the call runs at once, ahead of calls still queued. Elsewhere AThread goes
// along, so that RemoveQueuedEvents can find the thread's calls.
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

namespace widgets {

// --- TPersistent ---

void TPersistent::Assign(const TPersistent& Source) {
  // A class that does not know Source ends up here and lets Source try to copy itself into the
  // target; the base AssignTo throws.
  Source.AssignTo(*this);
}

void TPersistent::AssignTo(TPersistent&) const {
  throw EListError("Cannot assign an object to one of an unrelated class");
}

// --- TStringList ---

int TStringList::Compare(const std::string& a, const std::string& b) const {
  if (caseSensitive_) return a.compare(b);
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char x = base::ToAsciiLower(a[i]), y = base::ToAsciiLower(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

void TStringList::Sort() {
  std::stable_sort(
      items_.begin(), items_.end(),
      [this](const std::string& a, const std::string& b) { return Compare(a, b) < 0; });
}

void TStringList::SetSorted(bool Value) {
  if (sorted_ == Value) return;
  sorted_ = Value;
  if (sorted_) Sort();
}

void TStringList::SetCaseSensitive(bool Value) {
  if (caseSensitive_ == Value) return;
  caseSensitive_ = Value;
  // The order depends on case: "a", "B" without it becomes "B", "a" with it. Find needs the items
  // in the current order.
  if (sorted_) Sort();
}

// A binary search, valid only while the items are ordered by Compare. Index is set even on a miss,
// to the place where S belongs: "b" in "a", "c" gives 1 and false.
bool TStringList::Find(const std::string& S, int32_t& Index) const {
  auto it = std::lower_bound(
      items_.begin(), items_.end(), S,
      [this](const std::string& a, const std::string& b) { return Compare(a, b) < 0; });
  Index = static_cast<int32_t>(it - items_.begin());
  return it != items_.end() && Compare(*it, S) == 0;
}

int32_t TStringList::IndexOf(const std::string& S) const {
  if (sorted_) {
    int32_t index = 0;
    return Find(S, index) ? index : -1;
  }
  for (int32_t i = 0; i < Count(); ++i)
    if (Compare(items_[i], S) == 0) return i;
  return -1;
}

// Duplicates matters only in a sorted list. An accepted duplicate goes in front of its equals, and
// an ignored one returns the index of the existing item.
int32_t TStringList::Add(const std::string& S) {
  if (!sorted_) {
    items_.push_back(S);
    return Count() - 1;
  }
  int32_t index = 0;
  if (Find(S, index)) {
    if (Duplicates == dupIgnore) return index;
    if (Duplicates == dupError) throw EListError("String list does not allow duplicates");
  }
  items_.insert(items_.begin() + index, S);
  return index;
}

void TStringList::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count())
    throw EListError("List index (" + std::to_string(Index) + ") out of bounds");
  items_.erase(items_.begin() + Index);
}

std::string TStringList::CommaText() const {
  std::string out;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i) out += ',';
    const std::string& s = items_[i];
    // An empty item among others needs quotes to be seen; a list of just one empty string gives
    // empty text.
    bool quote = s.empty() && items_.size() > 1;
    for (unsigned char c : s)
      if (c <= ' ' || c == ',' || c == '"') quote = true;
    if (!quote) {
      out += s;
      continue;
    }
    out += '"';
    for (char c : s) {
      // A quote inside an item is doubled: x"y is written as "x""y".
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

// Blanks separate items as commas do: "a b,c" gives three items. Two commas in a row enclose an
// empty item, and an opening quote without a closing one takes the rest of the text.
void TStringList::SetCommaText(const std::string& Value) {
  std::vector<std::string> items;
  size_t i = 0, n = Value.size();
  auto skipSpaces = [&] {
    while (i < n && static_cast<unsigned char>(Value[i]) <= ' ') ++i;
  };
  skipSpaces();
  while (i < n) {
    std::string item;
    if (Value[i] == '"') {
      ++i;
      while (i < n) {
        if (Value[i] == '"') {
          if (i + 1 < n && Value[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += Value[i++];
      }
      // Text glued to a closing quote belongs to the item.
      while (i < n && Value[i] != ',' && static_cast<unsigned char>(Value[i]) > ' ')
        item += Value[i++];
    } else {
      while (i < n && Value[i] != ',' && static_cast<unsigned char>(Value[i]) > ' ')
        item += Value[i++];
    }
    items.push_back(item);
    skipSpaces();
    if (i < n && Value[i] == ',') {
      ++i;
      skipSpaces();
      // A comma at the end is followed by an empty item: "a," gives "a" and "".
      if (i == n) items.push_back("");
    }
  }
  // Value is no longer read from here on, so it may refer to an item of this list.
  items_.clear();
  for (const std::string& s : items) Add(s);
}

void TStringList::Assign(const TPersistent& Source) {
  if (auto* other = dynamic_cast<const TStringList*>(&Source)) {
    // Clearing first would empty the source as well.
    if (other == this) return;
    items_.clear();
    // Only the strings are copied; this list's own sorting and duplicate settings apply to them.
    for (const std::string& s : other->items_) Add(s);
    return;
  }
  TPersistent::Assign(Source);
}

// --- TCollection ---

int32_t TCollectionItem::Index() const {
  if (!collection_) return -1;
  for (int32_t i = 0; i < collection_->Count(); ++i)
    if (collection_->items_[i].get() == this) return i;
  return -1;
}

void TCollectionItem::SetIndex(int32_t Value) {
  int32_t current = Index();
  if (current < 0 || Value == current) return;
  auto& items = collection_->items_;
  if (Value < 0 || Value >= static_cast<int32_t>(items.size()))
    throw EListError("List index (" + std::to_string(Value) + ") out of bounds");
  std::unique_ptr<TCollectionItem> item = std::move(items[current]);
  items.erase(items.begin() + current);
  // Value is the final position, counted after the removal: moving A to 2 in A, B, C leaves B, C
  // and then A. Only the owning pointer moves, so pointers to the item stay valid.
  items.insert(items.begin() + Value, std::move(item));
  collection_->Changed();
}

TCollectionItem* TCollection::Items(int32_t Index) const {
  if (Index < 0 || Index >= Count())
    throw EListError("List index (" + std::to_string(Index) + ") out of bounds");
  return items_[Index].get();
}

TCollectionItem* TCollection::Add() {
  items_.push_back(factory_(this));
  Changed();
  return items_.back().get();
}

void TCollection::Delete(int32_t Index) {
  Items(Index);  // checks the index
  items_.erase(items_.begin() + Index);
  Changed();
}

void TCollection::Clear() {
  if (items_.empty()) return;
  items_.clear();
  Changed();
}

// New items are made by this collection's factory and each copies its counterpart, with OnChange
// held back until the end.
void TCollection::Assign(const TPersistent& Source) {
  auto* other = dynamic_cast<const TCollection*>(&Source);
  if (!other) {
    TPersistent::Assign(Source);
    return;
  }
  if (other == this) return;
  BeginUpdate();
  try {
    items_.clear();
    for (const auto& item : other->items_) Add()->Assign(*item);
  } catch (...) {
    // Balances BeginUpdate; otherwise a failed copy would silence OnChange for good.
    EndUpdate();
    throw;
  }
  // An empty source adds nothing, so the clearing alone must be marked as a change.
  changed_ = true;
  EndUpdate();
}

void TCollection::EndUpdate() {
  // An EndUpdate without a BeginUpdate is ignored, and inner blocks of a nest report nothing.
  if (updateCount_ > 0 && --updateCount_ == 0 && changed_) {
    changed_ = false;
    if (OnChange) OnChange(this);
  }
}

void TCollection::Changed() {
  if (updateCount_ > 0) {
    changed_ = true;
    return;
  }
  if (OnChange) OnChange(this);
}

}  // namespace widgets
