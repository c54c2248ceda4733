// The position cache and the one worker thread per process that builds it
// for every tree with more than CacheThreshold visible nodes.
//
// The worker never changes a tree's states itself: it sends WM_CHANGESTATE to
// the tree's window and waits, so every change is made on the GUI thread in
// order. It reads node links and heights without locks; every change of
// what it reads on the GUI thread first stops the walk (StopCacheValidation)
// and waits until the worker has left the tree. The walk follows the links
// only: it never initialises or measures a node and never asks the owner
// anything, so no owner code runs on the worker.
#include <algorithm>
#include <atomic>
#include <memory>

#include "vorel-tree/core.h"
#include "widgets/classes.h"
#include "widgets/gui_wait.h"
#include "widgets/lcl_intf.h"

namespace vorel {

namespace {

constexpr size_t WorkerStackSize = 4 * 1024 * 1024;

TVorelTreeStates StatesOfBits(uint32_t Bits) {
  TVorelTreeStates states;
  if (Bits & CS_STOPVALIDATION) states.Include(tsStopValidation);
  if (Bits & CS_USECACHE) states.Include(tsUseCache);
  if (Bits & CS_VALIDATING) states.Include(tsValidating);
  if (Bits & CS_VALIDATIONNEEDED) states.Include(tsValidationNeeded);
  return states;
}

}  // namespace

class TWorkerThread : public widgets::TThread {
 public:
  explicit TWorkerThread(widgets::TEvent& WorkEvent)
      : TThread(true, WorkerStackSize), workEvent_(WorkEvent) {}
  ~TWorkerThread() override {
    Terminate();
    workEvent_.SetEvent();
    WaitFor();
  }

  // GUI thread. Queues the tree once; the caller signals the work event.
  void AddTree(TBaseVorelTree* Tree) {
    Tree->DoStateChange({}, {tsStopValidation});
    waiters_.Add(Tree);
  }

  // GUI thread. Takes the tree off the queue and returns once the worker no
  // longer walks it; true when it was walking it.
  bool RemoveTree(TBaseVorelTree* Tree) {
    waiters_.Remove(Tree);
    if (currentTree_.load() != Tree) return false;
    // Called from the handling of the worker's own state change for this
    // tree (the owner changed the tree in OnStateChange): the worker is
    // parked in that send, outside the walk, and sees the stop request once
    // the handling returns. Waiting here would wait for ourselves.
    if (Tree->handlingWorkerMessage_) return true;
    // State changes posted rather than sent are stale by now: drop them.
    const widgets::HWND wnd = Tree->workerWindow_.load();
    if (wnd != 0) {
      widgets::TMsg msg;
      while (widgets::PeekMessage(msg, wnd, WM_CHANGESTATE, WM_CHANGESTATE, widgets::PM_REMOVE)) {
      }
    }
    // The worker may be blocked sending its last state change to this very
    // thread; the wait delivers it.
    widgets::WaitServingSentMessages([&] { return currentTree_.load() != Tree; });
    return true;
  }

  uint32_t QueueLength() {
    auto& list = waiters_.LockList();
    const uint32_t n = static_cast<uint32_t>(list.size());
    waiters_.UnlockList();
    return n;
  }

  int32_t References = 0;

 protected:
  void Execute() override {
    while (!Terminated()) {
      workEvent_.WaitFor(widgets::INFINITE);
      if (Terminated()) break;
      TBaseVorelTree* tree = nullptr;
      {
        auto& list = waiters_.LockList();
        if (!list.empty()) {
          tree = list.front();
          list.erase(list.begin());
          if (!list.empty()) workEvent_.SetEvent();
        }
        // Set under the list lock: RemoveTree either finds the tree still
        // queued or sees it as the current one.
        currentTree_.store(tree);
        waiters_.UnlockList();
      }
      if (tree == nullptr) continue;
      uint32_t enterAfter = 0;
      try {
        tree->SendTreeStateChange(CS_VALIDATING, CS_USECACHE | CS_VALIDATIONNEEDED);
        if (!tree->StopValidationRequested() && tree->RunCacheValidation())
          enterAfter = CS_USECACHE;
      } catch (...) {
        // A failed walk leaves the cache unused; the worker serves on.
        enterAfter = 0;
      }
      tree->SendTreeStateChange(enterAfter, CS_VALIDATING | CS_STOPVALIDATION);
      currentTree_.store(nullptr);
      widgets::WakeServingWaiters();
    }
  }

 private:
  widgets::TEvent& workEvent_;
  widgets::TThreadList<TBaseVorelTree*> waiters_;
  std::atomic<TBaseVorelTree*> currentTree_{nullptr};
};

namespace {

// GUI thread only; the worker gets its event by reference.
std::unique_ptr<widgets::TEvent> gWorkEvent;
std::unique_ptr<TWorkerThread> gWorker;

}  // namespace

bool WorkerThreadExists() {
  return gWorker != nullptr;
}

uint32_t WorkerQueueLength() {
  return gWorker ? gWorker->QueueLength() : 0;
}

void AddThreadReference() {
  if (!gWorker) {
    gWorkEvent = std::make_unique<widgets::TEvent>(false, false);
    gWorker = std::make_unique<TWorkerThread>(*gWorkEvent);
    gWorker->Start();
  }
  ++gWorker->References;
}

void ReleaseThreadReference(TBaseVorelTree* Tree) {
  if (!gWorker) return;
  --gWorker->References;
  Tree->StopCacheValidation();
  if (gWorker->References <= 0) {
    gWorker.reset();  // ends the thread and waits for it
    gWorkEvent.reset();
  }
}

// --- tree states ---

void TBaseVorelTree::DoStateChange(TVorelTreeStates Enter, TVorelTreeStates Leave) {
  std::lock_guard lock(statesLock_);
  if (OnStateChange) {
    const TVorelTreeStates actual = (Enter - states_) | (states_ & Leave);
    if (!actual.Empty()) OnStateChange(this, Enter, Leave);
  }
  states_ = (states_ | Enter) - Leave;
  stopRequested_.store(states_.Contains(tsStopValidation), std::memory_order_relaxed);
}

TVorelTreeStates TBaseVorelTree::TreeStates() {
  std::lock_guard lock(statesLock_);
  return states_;
}

bool TBaseVorelTree::StopValidationRequested() {
  std::lock_guard lock(statesLock_);
  return states_.Contains(tsStopValidation);
}

void TBaseVorelTree::SendTreeStateChange(uint32_t EnterBits, uint32_t LeaveBits) {
  const widgets::HWND wnd = workerWindow_.load();
  if (wnd != 0)
    widgets::SendMessage(wnd, WM_CHANGESTATE, EnterBits, static_cast<widgets::LPARAM>(LeaveBits));
}

void TBaseVorelTree::WMChangeState(TLMessage& Message) {
  const TVorelTreeStates enter = StatesOfBits(static_cast<uint32_t>(Message.WParam));
  const TVorelTreeStates leave = StatesOfBits(static_cast<uint32_t>(Message.LParam));
  const uint64_t generation = cacheGeneration_;
  handlingWorkerMessage_ = true;
  try {
    DoStateChange(enter, leave);
  } catch (...) {
    handlingWorkerMessage_ = false;
    throw;
  }
  handlingWorkerMessage_ = false;
  // The owner changed the tree while this change was being reported: the
  // worker's news is older than that change, so the cache is stale again.
  if (cacheGeneration_ != generation) DoStateChange({tsValidationNeeded}, {tsUseCache});
  // With variable heights the finished cache may have changed what the
  // scroll bars show; they belong to the GUI thread, so they are updated here.
  if (enter.Contains(tsUseCache) && options_->MiscOptions().Contains(toVariableNodeHeight))
    UpdateScrollBars(true);
  Message.Result = 0;
}

// --- GUI side ---

void TBaseVorelTree::StopCacheValidation() {
  DoStateChange({tsStopValidation}, {tsUseCache});
  if (!gWorker) return;
  const bool wasValidating = TreeStates().Contains(tsValidating);
  // Also a walk whose first state change had not arrived yet counts: it has
  // cleared tsValidationNeeded meanwhile, and its cache is incomplete.
  const bool wasWalked = gWorker->RemoveTree(this);
  if (wasValidating || wasWalked) InvalidateCache();
}

void TBaseVorelTree::InvalidateCache() {
  ++cacheGeneration_;
  DoStateChange({tsValidationNeeded}, {tsUseCache});
  MarkVisibleRootIndexDirty();
}

void TBaseVorelTree::ValidateCache() {
  StopCacheValidation();
  startIndex_ = 0;
  if (TreeStates().Contains(tsValidationNeeded) && visibleCount_ > CacheThreshold && gWorker) {
    gWorker->AddTree(this);
    gWorkEvent->SetEvent();
  }
}

// --- the walk, on the worker ---

PVorelNode TBaseVorelTree::NextVisibleForCache(PVorelNode Node) {
  return GetNextVisibleNoInit(Node, true);
}

bool TBaseVorelTree::RunCacheValidation() {
  if (StopValidationRequested()) return false;
  if (startIndex_ == 0) positionCache_.clear();
  const uint32_t visible = visibleCount_;
  const size_t length = visible < 2 ? 0 : (size_t{visible} + CacheThreshold - 1) / CacheThreshold;
  positionCache_.resize(length);
  startIndex_ = std::min<uint32_t>(startIndex_, static_cast<uint32_t>(length));
  if (StopValidationRequested()) return false;

  PVorelNode node;
  uint64_t top;
  size_t entry;
  if (startIndex_ > 0 && positionCache_[startIndex_ - 1].Node != nullptr) {
    entry = startIndex_ - 1;
    node = positionCache_[entry].Node;
    top = positionCache_[entry].AbsoluteTop;
  } else {
    entry = 0;
    node = GetFirstVisibleNoInit(nullptr, true, false);
    top = 0;
  }
  PVorelNode last = nullptr;
  uint64_t lastTop = 0;
  bool full = false;
  uint32_t count = 0;
  while (node != nullptr) {
    if (stopRequested_.load(std::memory_order_relaxed)) return false;
    if (count % CacheThreshold == 0) {
      if (entry >= positionCache_.size()) {
        full = true;
        break;
      }
      positionCache_[entry++] =
          TCacheEntry{node, static_cast<uint32_t>(std::min<uint64_t>(top, UINT32_MAX))};
    }
    // The stored height: an uninitialised node is neither initialised nor
    // measured here; the GUI thread does that and then invalidates the cache.
    last = node;
    lastTop = top;
    top += node->NodeHeight;
    ++count;
    node = NextVisibleForCache(node);
  }
  if (StopValidationRequested()) return false;
  if (entry < positionCache_.size()) {
    // Fewer visible nodes than announced: the last slot takes the last node
    // reached, at its own top, and the rest goes.
    positionCache_.resize(entry + 1);
    if (full) {
      positionCache_[entry] =
          TCacheEntry{node, static_cast<uint32_t>(std::min<uint64_t>(top, UINT32_MAX))};
    } else if (last != nullptr) {
      positionCache_[entry] =
          TCacheEntry{last, static_cast<uint32_t>(std::min<uint64_t>(lastTop, UINT32_MAX))};
    } else {
      positionCache_.resize(entry);
    }
  }
  return count > 1;
}

}  // namespace vorel
