// One running voldesk per desktop session: the first process becomes the
// server of the session's instance channel, a later one sends it its
// parameters and ends, and a process started with "restart" takes the server
// role over from one that is still ending. TAppInstance holds what does not
// depend on the transport; TLinuxAppInstance (app_instance_linux.h) is the
// channel itself.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class TAppInstance;

// Sender is the instance object; Params the later process's path and
// parameters, path first.
using TSecondInstanceEvent =
    std::function<void(TAppInstance* Sender, const std::vector<std::string>& Params)>;

// How listener threads reach the main thread: runs a call there later. The
// widget layer's queue is installed by the program; without one, a message
// that arrives is dropped.
using TMainThreadQueue = std::function<void(std::function<void()> call)>;
void SetMainThreadQueue(TMainThreadQueue queue);

// How Activate reaches the program's main window, which lives in the widget
// layer above this one: restores it when minimised, shows it and brings it
// to the front. Installed by the program; without one Activate does nothing.
using TMainWindowActivator = std::function<void()>;
void SetMainWindowActivator(TMainWindowActivator activator);

// True when one of params[1..] is "-" or "/" followed by exactly `name`
// (letter case included); params[0] is the program path.
bool FindCmdLineSwitch(const std::vector<std::string>& params, std::string_view name);

// The instance id: the MD5 digest (RFC 1321) of the program's full path, as
// 32 lower-case hexadecimal digits.
std::string AppInstanceId(const std::string& programPath);

// The parameter list as the channel carries it: every item followed by CR LF.
std::string EncodeInstanceMessage(const std::vector<std::string>& params);
// Items split at CR LF, LF or CR; a final line break makes no empty item.
std::vector<std::string> DecodeInstanceMessage(std::string_view bytes);

// A thread with a 4 MiB stack, created suspended and freed by its owner.
class TAppInstanceThread {
 public:
  explicit TAppInstanceThread(TAppInstance* owner);
  virtual ~TAppInstanceThread();
  TAppInstanceThread(const TAppInstanceThread&) = delete;
  TAppInstanceThread& operator=(const TAppInstanceThread&) = delete;

  // False when the thread cannot be created.
  bool Start();
  // Asks the thread to end and wakes it from WaitForTermination and from a
  // hand-over to the main thread.
  virtual void Terminate();
  bool Terminated() const;
  // Waits for the thread to end; nothing when it never started.
  void WaitFor();

 protected:
  virtual void Execute() = 0;
  // Waits `timeout` or until Terminate; true when termination was asked.
  bool WaitForTermination(std::chrono::milliseconds timeout);
  // Runs the owner's DoSecondInstance(params) on the main thread and waits
  // until it has run there, or until termination is asked (then the list
  // is dropped if the main thread has not taken it yet).
  void DeliverToMainThread(std::vector<std::string> params);

  TAppInstance* owner_;

 private:
  struct TSignal {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Terminated = false;
  };
  static void* ThreadMain(void* self);

  std::shared_ptr<TSignal> signal_ = std::make_shared<TSignal>();
  pthread_t handle_{};
  bool started_ = false;
  bool joined_ = false;
};

// Retries TryAcquire every 50 ms until it succeeds or termination is asked.
class TLockAcquireThread : public TAppInstanceThread {
 public:
  using TAppInstanceThread::TAppInstanceThread;

 protected:
  void Execute() override;
};

class TAppInstance {
 public:
  explicit TAppInstance(std::string Id);
  // Stops the threads; a transport's destructor does so before it closes
  // what its threads use.
  virtual ~TAppInstance();
  TAppInstance(const TAppInstance&) = delete;
  TAppInstance& operator=(const TAppInstance&) = delete;

  const std::string& Id() const { return id_; }
  // True while this process holds (or, during a restart hand-over, claims)
  // the session's instance lock.
  bool Locked() const { return locked_.load(); }

  // Unbound until the main window binds it.
  TSecondInstanceEvent OnSecondInstance;

  // Main thread: OnSecondInstance(this, Params) when bound.
  virtual void DoSecondInstance(const std::vector<std::string>& Params);
  // Ends and frees the listener thread, when there is one.
  virtual void StopListener();
  // Main thread: brings the program's main window forward (see
  // SetMainWindowActivator). voldesk's own second-instance handling shows
  // its window itself and does not call it.
  virtual void Activate();
  // Becomes the server of the session's channel; true when this process
  // now holds the lock.
  virtual bool TryAcquire() = 0;
  // True when the message was written to the running instance.
  virtual bool SendToFirstInstance(const std::vector<std::string>& Params) = 0;

  // Claims the lock at once and becomes server in the background as soon
  // as the previous holder lets go.
  void StartLockAcquire();

 protected:
  // Ends and frees the lock-acquire thread, when there is one.
  void StopLockAcquire();
  void SetLocked(bool value) { locked_.store(value); }

  std::unique_ptr<TAppInstanceThread> listener_;

 private:
  std::string id_;
  std::atomic<bool> locked_{false};
  std::unique_ptr<TLockAcquireThread> lockAcquire_;
};

// Module start-up: computes the id of `params[0]`'s program, creates the
// channel object, and either claims the lock ("restart"), becomes server,
// or sends `params` to the running instance (Locked stays false).
std::unique_ptr<TAppInstance> StartAppInstance(const std::vector<std::string>& params);

}  // namespace platform
