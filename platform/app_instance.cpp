/*
 * Decides at start-up whether this process serves the instance channel or passes its parameters to
 * the process that does. StartAppInstance derives an id from the program path and then claims,
 * acquires or sends. Background threads share a base that handles start, termination and joining
 * through one mutex and condition variable. Received parameters travel from a background thread
 * through the installed queue to DoSecondInstance on the main thread, while the sending thread
 * waits.
 */
#include "platform/app_instance.h"

#include <glib.h>

#include <utility>

#include "base/c_handle.h"
#include "platform/app_instance_linux.h"

namespace platform {

namespace {

// Guards gMainThreadQueue, which background threads read while another thread may be replacing it.
std::mutex gQueueLock;
TMainThreadQueue gMainThreadQueue;
TMainWindowActivator gMainWindowActivator;  // main thread only

constexpr size_t kThreadStackSize = 4 * 1024 * 1024;
constexpr std::chrono::milliseconds kLockRetryInterval{50};

using GChecksumPtr = base::CHandle<GChecksum, &g_checksum_free>;

}  // namespace

void SetMainThreadQueue(TMainThreadQueue queue) {
  std::lock_guard lock(gQueueLock);
  gMainThreadQueue = std::move(queue);
}

void SetMainWindowActivator(TMainWindowActivator activator) {
  gMainWindowActivator = std::move(activator);
}

// One leading character is removed and the rest must match, so "-restart" and "/restart" are found
// but "--restart" is not.
bool FindCmdLineSwitch(const std::vector<std::string>& params, std::string_view name) {
  for (size_t i = 1; i < params.size(); ++i) {
    std::string_view param = params[i];
    if (param.empty() || (param[0] != '-' && param[0] != '/')) continue;
    if (param.substr(1) == name) return true;
  }
  return false;
}

std::string AppInstanceId(const std::string& programPath) {
  GChecksumPtr checksum(g_checksum_new(G_CHECKSUM_MD5));
  g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(programPath.data()),
                    static_cast<gssize>(programPath.size()));
  // GLib owns the returned text, so it is copied into the result before the checksum is freed at
  // the end of the function.
  return g_checksum_get_string(checksum.get());  // lower-case hexadecimal
}

std::string EncodeInstanceMessage(const std::vector<std::string>& params) {
  std::string bytes;
  for (const std::string& item : params) {
    bytes += item;
    bytes += "\r\n";
  }
  return bytes;
}

std::vector<std::string> DecodeInstanceMessage(std::string_view bytes) {
  std::vector<std::string> items;
  size_t start = 0;
  size_t i = 0;
  while (i < bytes.size()) {
    const char c = bytes[i];
    if (c != '\r' && c != '\n') {
      ++i;
      continue;
    }
    items.emplace_back(bytes.substr(start, i - start));
    // CR LF is consumed as one break, otherwise "a\r\nb" would yield an empty item between "a" and
    // "b". A genuinely empty item, as in "a\r\n\r\nb", is kept.
    i += (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ? 2 : 1;
    start = i;
  }
  if (start < bytes.size()) items.emplace_back(bytes.substr(start));
  return items;
}

// --- TAppInstanceThread ---

TAppInstanceThread::TAppInstanceThread(TAppInstance* owner) : owner_(owner) {}

// By now the derived part is gone, so a subclass's Execute must have ended earlier. StopListener
// and StopLockAcquire ensure this by joining before they reset the pointer.
TAppInstanceThread::~TAppInstanceThread() {
  Terminate();
  WaitFor();
}

bool TAppInstanceThread::Start() {
  if (started_) return true;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, kThreadStackSize);
  const int rc = pthread_create(&handle_, &attr, &ThreadMain, this);
  pthread_attr_destroy(&attr);
  started_ = rc == 0;
  return started_;
}

void* TAppInstanceThread::ThreadMain(void* self) {
  static_cast<TAppInstanceThread*>(self)->Execute();
  return nullptr;
}

void TAppInstanceThread::Terminate() {
  {
    std::lock_guard lock(signal_->Lock);
    // Set under the lock so that a waiter cannot test the flag, miss the notification and then
    // sleep on.
    signal_->Terminated = true;
  }
  signal_->Changed.notify_all();
}

bool TAppInstanceThread::Terminated() const {
  std::lock_guard lock(signal_->Lock);
  return signal_->Terminated;
}

void TAppInstanceThread::WaitFor() {
  // Joining a pthread twice is undefined, hence the joined_ flag.
  if (!started_ || joined_) return;
  pthread_join(handle_, nullptr);
  joined_ = true;
}

bool TAppInstanceThread::WaitForTermination(std::chrono::milliseconds timeout) {
  std::unique_lock lock(signal_->Lock);
  return signal_->Changed.wait_for(lock, timeout, [&] { return signal_->Terminated; });
}

void TAppInstanceThread::DeliverToMainThread(std::vector<std::string> params) {
  TMainThreadQueue queue;
  {
    std::lock_guard lock(gQueueLock);
    // Works on a copy so that gQueueLock is not held while the queue's own code runs.
    queue = gMainThreadQueue;
  }
  if (!queue) return;

  // The queued call may run after this thread has given up waiting (the
  // program is ending): it then finds the hand-over abandoned and leaves
  // the owner alone, which may be gone by then.
  struct THandOver {
    bool Done = false;
    bool Abandoned = false;
  };
  auto handOver = std::make_shared<THandOver>();
  // A local copy keeps the signal alive for the queued call; naming signal_ in the lambda would
  // capture this instead, and the thread object may be gone by then.
  std::shared_ptr<TSignal> signal = signal_;
  TAppInstance* owner = owner_;
  queue([signal, handOver, owner, params = std::move(params)] {
    {
      std::lock_guard lock(signal->Lock);
      if (handOver->Abandoned) return;
    }
    // Reports completion from a destructor, so the waiting thread is released even if
    // DoSecondInstance throws.
    struct TDone {
      TSignal& Signal;
      THandOver& HandOver;
      ~TDone() {
        {
          std::lock_guard lock(Signal.Lock);
          HandOver.Done = true;
        }
        Signal.Changed.notify_all();
      }
    } done{*signal, *handOver};
    owner->DoSecondInstance(params);
  });

  std::unique_lock lock(signal_->Lock);
  // Termination must end this wait too: a main thread that is joining this thread in StopListener
  // cannot run the queued call, and both would wait forever.
  signal_->Changed.wait(lock, [&] { return handOver->Done || signal_->Terminated; });
  // The lock is still held here, so the queued call sees either no abandonment or a complete one.
  if (!handOver->Done) handOver->Abandoned = true;
}

void TLockAcquireThread::Execute() {
  while (!Terminated()) {
    // Tries before the first wait, so a free lock is taken without delay.
    if (owner_->TryAcquire()) return;
    if (WaitForTermination(kLockRetryInterval)) return;
  }
}

// --- TAppInstance ---

TAppInstance::TAppInstance(std::string Id) : id_(std::move(Id)) {}

// TryAcquire is pure virtual here, so a derived destructor has to stop the lock thread before this
// one runs.
TAppInstance::~TAppInstance() {
  StopLockAcquire();
  TAppInstance::StopListener();
}

void TAppInstance::DoSecondInstance(const std::vector<std::string>& Params) {
  if (OnSecondInstance) OnSecondInstance(this, Params);
}

void TAppInstance::Activate() {
  if (gMainWindowActivator) gMainWindowActivator();
}

void TAppInstance::StopListener() {
  if (!listener_) return;
  listener_->Terminate();
  listener_->WaitFor();
  listener_.reset();
}

void TAppInstance::StartLockAcquire() {
  // Set before the thread starts, so Locked() is already true when the caller looks, even though
  // the channel may not be acquired yet.
  SetLocked(true);
  lockAcquire_ = std::make_unique<TLockAcquireThread>(this);
  lockAcquire_->Start();
}

void TAppInstance::StopLockAcquire() {
  if (!lockAcquire_) return;
  lockAcquire_->Terminate();
  lockAcquire_->WaitFor();
  lockAcquire_.reset();
}

std::unique_ptr<TAppInstance> StartAppInstance(const std::vector<std::string>& params) {
  const std::string programPath = params.empty() ? std::string() : params[0];
  auto instance = std::make_unique<TLinuxAppInstance>(AppInstanceId(programPath));
  // Tested first, so a restarted process does not send its parameters to the one that is ending.
  if (FindCmdLineSwitch(params, "restart")) {
    instance->StartLockAcquire();
  } else if (!instance->TryAcquire()) {
    instance->SendToFirstInstance(params);
  }
  return instance;
}

}  // namespace platform
