// What the disk list shows of a disk that only the engine or the disk's
// image file can tell (free space, the image's content size, the file
// system the volume reports), learned on a worker thread. The list paints
// from the last answers and never asks while it paints or takes input: an
// engine that is alive but silent holds up the worker, not the window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/linux/volumes.h"

namespace gui {

struct TVolumeSpace {
  uint64_t FreeBytes = 0;
  uint64_t TotalBytes = 0;
};

// One disk's question: plain values, so that the worker never touches the
// list's disks.
struct TDiskQuestion {
  std::string Key;        // names the disk's answer; see DiskFactsKey
  std::string RootPath;   // "X:\"
  std::string ImageFile;  // empty: no image to read
  bool AskSpace = false;  // the disk shows mounted: its usage bar needs the space
  uint64_t Round = 0;     // counts the asker's rounds: a later answer is newer
};

struct TDiskFacts {
  // The question asked for the space, and the engine told it.
  bool SpaceAsked = false;
  bool SpaceKnown = false;
  TVolumeSpace Space;
  // The space was asked and the engine did not tell it. What the list
  // keeps of a disk holds the space learned before (SpaceKnown) then.
  bool SpaceFailed = false;
  // The image's content size; 0 when there is no image or it cannot be read.
  int64_t ImageContentSize = 0;
  // The file system the mounted volume reports; empty when none does.
  std::string FileSystemName;
};

// The key of a disk's answers: its root path and image file.
std::string DiskFactsKey(const std::string& rootPath, const std::string& imageFile);

// The answers to one question from the engine and the image file; blocks
// for as long as they take.
TDiskFacts ReadDiskFacts(const TDiskQuestion& Question);

// Asks questions on a thread of its own, one round at a time, and hands
// each answer to the GUI thread through the application's queue. Its
// destruction never waits for a question in progress: the thread finishes
// that question on its own and hands nothing over any more.
class TDiskFactsReader {
 public:
  using TRead = std::function<TDiskFacts(const TDiskQuestion&)>;
  using TAnswer = std::function<void(const TDiskQuestion& Question, const TDiskFacts& Facts)>;

  // `read` runs on the worker thread; `answer` on the GUI thread.
  TDiskFactsReader(TRead read, TAnswer answer);
  ~TDiskFactsReader();
  TDiskFactsReader(const TDiskFactsReader&) = delete;
  TDiskFactsReader& operator=(const TDiskFactsReader&) = delete;

  // Asks `questions` at once when no round runs, else once the running
  // round is over (a later call replaces questions that still wait).
  void Ask(std::vector<TDiskQuestion> questions);
  // A round runs or waits to run.
  bool Busy() const;

 private:
  struct TShared;
  static void Run(std::shared_ptr<TShared> shared);

  std::shared_ptr<TShared> shared_;
};

// The engine's boot-time list with each disk's state, as one read found it.
struct TDiskListAnswer {
  // False when the engine did not tell (it failed or did not answer).
  bool Answered = false;
  std::vector<std::unique_ptr<core::TUserVolume>> Disks;
};

// Reads the boot-time list and every disk's state; blocks for as long as
// the engine takes.
TDiskListAnswer ReadDiskList();

// Reads the list on a thread of its own, one read at a time, and hands the
// answer to the GUI thread through the application's queue. Like the facts
// reader, its destruction never waits for a read in progress.
class TDiskListReader {
 public:
  using TRead = std::function<TDiskListAnswer()>;
  using TAnswer = std::function<void(const std::shared_ptr<TDiskListAnswer>& Answer)>;

  // `read` runs on the worker thread; `answer` on the GUI thread.
  TDiskListReader(TRead read, TAnswer answer);
  ~TDiskListReader();
  TDiskListReader(const TDiskListReader&) = delete;
  TDiskListReader& operator=(const TDiskListReader&) = delete;

  // Starts a read unless one runs (GUI thread).
  void Ask();
  // A read runs, or its answer has not been handed over yet (GUI thread).
  bool Busy() const;

 private:
  struct TShared;
  std::shared_ptr<TShared> shared_;
};

}  // namespace gui
