// What the door gives a new person's front while others hold theirs.
#include <optional>

#include <gtest/gtest.h>

#include "engine/service/front_door.h"

namespace {

using engine::service::FrontShare;
using engine::service::FrontShareFor;
using engine::service::kFrontsTasks;
using engine::service::kFullFronts;
using engine::service::kFullFrontTasks;
using engine::service::kSmallFrontTasks;

TEST(FrontShares, FullOnesLeaveWhatIsKeptForSmallOnesAndSmallOnesLastTillAllIsHeld) {
  // The answer follows the tasks held in total, not how many fronts hold them: one full share
  // below this mark a full front is still given, while a small one on top of that same count
  // already turns the answer to small.
  constexpr size_t kFullOnesHeld = kFullFronts * kFullFrontTasks;
  const struct {
    const char* held;
    size_t tasks;
    std::optional<bool> small;  // nothing: no front
  } cases[] = {
      {"nothing", 0, false},
      {"all full ones but one", kFullOnesHeld - kFullFrontTasks, false},
      {"all full ones", kFullOnesHeld, true},
      {"all full ones but one, and a small one", kFullOnesHeld - kFullFrontTasks + kSmallFrontTasks,
       true},
      {"all but one small one", kFrontsTasks - kSmallFrontTasks, true},
      {"everything", kFrontsTasks, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<FrontShare> share = FrontShareFor(c.tasks);
    // Whether there is a share is compared before its size, so an unexpected refusal shows here
    // and neither optional is read while empty.
    EXPECT_EQ(share.has_value(), c.small.has_value()) << c.held;
    if (share && c.small) {
      EXPECT_EQ(share->small, *c.small) << c.held;
    }
  }
}

}  // namespace
