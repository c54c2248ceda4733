// What a user can make the engine's processes log as often as it likes (a
// refused connection, a malformed request, a failed call) is told once a
// while with how many there were: a user's flood is no flood of lines, and
// the system log's own rate limit never drops the service's other lines
// for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace engine {

// Occurrences of each kind, told once in ten seconds. Not locked: each
// holder keeps it under a lock of its own where threads share it.
class RefusalTallies {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kTellEvery = std::chrono::seconds(10);

  // How many of `kind` there were since the last told (these `count`
  // more among them), when they are to be told now; nothing while one of
  // that kind was told within the last ten seconds.
  std::optional<size_t> Due(const std::string& kind, size_t count = 1,
                            Clock::time_point now = Clock::now()) {
    Forget(now);
    Tally& tally = tallies_[kind];
    const bool first = tally.told == Clock::time_point();
    tally.count += count;
    if (!first && now - tally.told < kTellEvery) return std::nullopt;
    const size_t due = tally.count;
    tally.told = now;
    tally.count = 0;
    return due;
  }

  // The line to log for `count` more of `kind`, `text` with how many
  // there were, or nothing while a line of that kind went within the last
  // ten seconds.
  std::optional<std::string> Line(const std::string& kind, const std::string& text,
                                  size_t count = 1, Clock::time_point now = Clock::now()) {
    Forget(now);
    const bool first = tallies_.find(kind) == tallies_.end();
    const std::optional<size_t> due = Due(kind, count, now);
    if (!due) return std::nullopt;
    return text + " (" + std::to_string(*due) + (first ? "" : " such since the last such line") +
           ")";
  }

 private:
  struct Tally {
    Clock::time_point told;
    size_t count = 0;
  };

  // Kinds name users and calls: those told long ago with nothing counted
  // since go, once there are many (looked for once a while), so that the
  // table stays small however many users there are.
  void Forget(Clock::time_point now) {
    constexpr size_t kManyKinds = 1024;
    if (tallies_.size() < kManyKinds || now - forgotten_ < kTellEvery) return;
    forgotten_ = now;
    std::erase_if(tallies_, [now](const auto& entry) {
      return entry.second.count == 0 && now - entry.second.told >= kTellEvery;
    });
  }

  std::map<std::string, Tally> tallies_;
  Clock::time_point forgotten_;
};

}  // namespace engine
