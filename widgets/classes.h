// Components with ownership and free notification, a small string list, and
// threads that hand work back to the GUI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/enum_set.h"
#include "base/exception.h"
#include "widgets/lcl_type.h"

namespace widgets {

enum TComponentStateEnum : uint8_t {
  csLoading,
  csReading,
  csWriting,
  csDestroying,
  csDesigning,
  csAncestor,
  csUpdating,
  csFixups,
  csFreeNotification,
  csInline,
  csDesignInstance
};
using TComponentState = base::EnumSet<TComponentStateEnum>;

enum TOperation : uint8_t { opInsert, opRemove };

// A component belongs to its owner, which frees it (last created first) when
// the owner is freed. A component without owner belongs to whoever created it.
// Components that asked for a free notification of each other are told when
// the other one goes, so they can drop their references.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  virtual void SetName(const std::string& AName) { name_ = AName; }
  TComponentState ComponentState() const { return state_; }

  int32_t ComponentCount() const { return static_cast<int32_t>(components_.size()); }
  TComponent* Components(int32_t Index) const { return components_.at(Index); }
  TComponent* FindComponent(const std::string& AName) const;

  // Moves a component to this owner (from its old owner, if any).
  void InsertComponent(TComponent* AComponent);
  // Takes a component from this owner; nobody frees it then but its holder.
  void RemoveComponent(TComponent* AComponent);
  // Frees every owned component, last created first.
  void DestroyComponents();

  // Asks to be told (Notification with opRemove) when AComponent is freed, and
  // the other way round.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  // Frees this component: an owned one leaves its owner first.
  void Free();

  // Called after the component's properties were set up as a whole.
  virtual void Loaded();

  PtrInt Tag = 0;

 protected:
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  void SetState(TComponentStateEnum S, bool On);
  // Marks the component as being destroyed; every destructor level calls it.
  void Destroying() { state_.Include(csDestroying); }

 private:
  void FreeNotify(TComponent* c) { Notification(c, opRemove); }

  TComponent* owner_ = nullptr;
  std::string name_;
  TComponentState state_;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> freeNotifies_;
};

// Creates a component that AOwner owns (and frees).
template <typename T, typename... Args>
T* Create(TComponent* AOwner, Args&&... args) {
  return new T(AOwner, std::forward<Args>(args)...);
}

// A list of strings with a change notification.
class TStrings : public TObject {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  const std::string& operator[](int32_t Index) const { return items_.at(Index); }
  const std::string& Strings(int32_t Index) const { return items_.at(Index); }
  void SetStrings(int32_t Index, const std::string& S);
  int32_t Add(const std::string& S);
  void Insert(int32_t Index, const std::string& S);
  void Delete(int32_t Index);
  void Clear();
  int32_t IndexOf(const std::string& S) const;
  void Assign(const std::vector<std::string>& Items);
  const std::vector<std::string>& Items() const { return items_; }
  // Every line followed by a line feed; setting splits at CR LF, CR and LF.
  std::string Text() const;
  void SetText(const std::string& Value);
  // Suppresses OnChange until the outermost EndUpdate, which fires it once.
  void BeginUpdate();
  void EndUpdate();

  TNotifyEvent OnChange;

 private:
  void Changed();

  std::vector<std::string> items_;
  int32_t updateCount_ = 0;
  bool changedWhileUpdating_ = false;
};

// A bad argument to a list or collection (an index outside it, a duplicate
// refused, an assignment between unrelated classes).
class EListError : public base::Exception {
 public:
  using base::Exception::Exception;
};

// An object whose contents can be copied from another (Assign). A class
// copies what it knows in Assign or, for sources it does not know, lets the
// source copy itself in AssignTo; when neither knows the other, Assign
// raises EListError.
class TPersistent : public TObject {
 public:
  virtual void Assign(const TPersistent& Source);

 protected:
  virtual void AssignTo(TPersistent& Dest) const;
};

enum TDuplicates : uint8_t { dupIgnore, dupAccept, dupError };

// A list of strings that can keep itself sorted (case-insensitively unless
// CaseSensitive), ignore or refuse duplicates, and read and write comma text.
class TStringList : public TPersistent {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  const std::string& operator[](int32_t Index) const { return items_.at(Index); }
  const std::vector<std::string>& Items() const { return items_; }
  // Adds S (at its sorted place when Sorted); returns its index. A
  // duplicate in a sorted list is ignored (the index of the one there) or
  // refused by EListError, as Duplicates says.
  int32_t Add(const std::string& S);
  void Delete(int32_t Index);
  void Clear() { items_.clear(); }
  int32_t IndexOf(const std::string& S) const;
  // Sorted lists: whether S is there and where it is or would go.
  bool Find(const std::string& S, int32_t& Index) const;

  bool Sorted() const { return sorted_; }
  void SetSorted(bool Value);
  bool CaseSensitive() const { return caseSensitive_; }
  void SetCaseSensitive(bool Value);
  TDuplicates Duplicates = dupIgnore;

  // The items separated by commas; an item with a space, comma, quotation
  // mark or control character is quoted, its quotation marks doubled.
  std::string CommaText() const;
  // Reads comma text: items end at commas and at spaces outside quotes.
  void SetCommaText(const std::string& Value);

  void Assign(const TPersistent& Source) override;

 private:
  int Compare(const std::string& a, const std::string& b) const;
  void Sort();

  std::vector<std::string> items_;
  bool sorted_ = false;
  bool caseSensitive_ = false;
};

class TCollection;

// An item of a collection; the collection owns it.
class TCollectionItem : public TPersistent {
 public:
  explicit TCollectionItem(TCollection* Collection) : collection_(Collection) {}
  TCollection* Collection() const { return collection_; }
  int32_t Index() const;
  // Moves the item within its collection.
  void SetIndex(int32_t Value);

 private:
  friend class TCollection;
  TCollection* collection_;
};

// An owning list of items of one class, made by the collection itself.
class TCollection : public TPersistent {
 public:
  using TItemFactory = std::function<std::unique_ptr<TCollectionItem>(TCollection*)>;
  explicit TCollection(TItemFactory Factory) : factory_(std::move(Factory)) {}
  template <typename T>
  static TCollection Of() {
    return TCollection([](TCollection* c) { return std::make_unique<T>(c); });
  }

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TCollectionItem* Items(int32_t Index) const;
  TCollectionItem* Add();
  void Delete(int32_t Index);
  void Clear();
  // Makes this collection a copy of Source: as many items, each assigned
  // from the item at the same index.
  void Assign(const TPersistent& Source) override;
  // Suppresses OnChange until the outermost EndUpdate.
  void BeginUpdate() { ++updateCount_; }
  void EndUpdate();

  TNotifyEvent OnChange;

 private:
  friend class TCollectionItem;
  void Changed();

  TItemFactory factory_;
  std::vector<std::unique_ptr<TCollectionItem>> items_;
  int32_t updateCount_ = 0;
  bool changed_ = false;
};

// A worker thread. Descendants put the work into Execute, which should look
// at Terminated now and then. Synchronize runs a call on the GUI thread and
// waits for it; OnTerminate runs on the GUI thread after Execute has ended
// (also by an exception, which FatalException then holds).
//
// A descendant whose Execute uses the descendant's own members must stop the
// thread in its own destructor (Terminate, WaitFor): when the base destructor
// runs, those members are gone.
class TThread : public TObject {
 public:
  // StackSize 0 takes the system's default.
  explicit TThread(bool CreateSuspended, size_t StackSize = 0);
  ~TThread() override;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts a thread created suspended; nothing when it runs already.
  void Start();
  void Terminate();
  bool Terminated() const { return terminated_.load(); }
  bool Finished() const { return finished_.load(); }
  bool Started() const { return started_; }
  // Waits for the thread to end and returns ReturnValue. On the GUI thread the
  // wait keeps serving Synchronize calls and sent messages, so a thread that
  // waits for the GUI thread can still finish.
  int32_t WaitFor();

  std::exception_ptr FatalException() const { return fatalException_; }
  uint64_t ThreadID() const { return threadId_.load(); }

  // Runs Call on the GUI thread (at once when called there) and waits for it.
  static void Synchronize(TThread* AThread, const std::function<void()>& Call);
  // Runs Call on the GUI thread later without waiting.
  static void Queue(TThread* AThread, std::function<void()> Call);
  // Drops the queued calls of AThread that have not run yet.
  static void RemoveQueuedEvents(TThread* AThread);
  static bool IsMainThread();

  TNotifyEvent OnTerminate;
  int32_t ReturnValue = 0;

 protected:
  virtual void Execute() = 0;
  // On the worker thread after Execute: runs OnTerminate on the GUI thread.
  virtual void DoTerminate();
  void Synchronize(const std::function<void()>& Call) { Synchronize(this, Call); }
  void Queue(std::function<void()> Call) { Queue(this, std::move(Call)); }

 private:
  static void* ThreadMain(void* self);
  void Run();

  size_t stackSize_;
  bool started_ = false;
  bool joined_ = false;
  uintptr_t handle_ = 0;  // pthread_t
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<uint64_t> threadId_{0};
  std::exception_ptr fatalException_;
};

// A list shared between threads; LockList gives it to one thread at a time.
template <typename T>
class TThreadList {
 public:
  std::vector<T>& LockList() {
    mutex_.lock();
    return list_;
  }
  void UnlockList() { mutex_.unlock(); }
  void Add(const T& Item) {
    std::lock_guard lock(mutex_);
    for (const T& x : list_)
      if (x == Item) return;
    list_.push_back(Item);
  }
  void Remove(const T& Item) {
    std::lock_guard lock(mutex_);
    std::erase(list_, Item);
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    list_.clear();
  }

 private:
  std::recursive_mutex mutex_;
  std::vector<T> list_;
};

}  // namespace widgets
