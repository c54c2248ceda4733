// One question to the engine at a time, asked on a thread of its own so that
// the GUI thread never waits for the engine's answer.
#pragma once

#include <functional>
#include <memory>

namespace gui {

// Asks on a worker thread and hands the answer to the GUI thread through the
// application's queue. A question asked while another is out waits for it,
// replacing any question that waited before; the answer of a question that a
// newer one replaced is dropped, so what shows is always the answer to the
// newest question. Destruction never waits for the engine: a question still
// out is left to its thread, and its answer is dropped.
class TEngineQuestion {
 public:
  // Runs on the worker thread and returns what then runs on the GUI thread
  // (nothing when empty). It must touch no GUI state.
  using TAsk = std::function<std::function<void()>()>;

  TEngineQuestion();
  ~TEngineQuestion();
  TEngineQuestion(const TEngineQuestion&) = delete;
  TEngineQuestion& operator=(const TEngineQuestion&) = delete;

  // GUI thread.
  void Ask(TAsk ask);
  // Drops the question that waits and the answer to the one that is out.
  void Forget();
  // A question is out or waits (GUI thread).
  bool Busy() const;

 private:
  struct TShared;
  std::shared_ptr<TShared> shared_;
};

}  // namespace gui
