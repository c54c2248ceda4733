// A user's flood of refusals is told once a while, with how many there were.
#include "engine/refusal_tallies.h"

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using engine::RefusalTallies;
using namespace std::chrono_literals;

TEST(RefusalTallies, AKindIsToldOnceInTenSecondsWithHowManyThereWere) {
  RefusalTallies tallies;
  const RefusalTallies::Clock::time_point start{1h};
  const struct {
    std::chrono::milliseconds at;
    const char* kind;
    std::optional<std::string> told;
  } cases[] = {
      {0ms, "malformed of 65534", "malformed (1)"},
      {1ms, "malformed of 65534", std::nullopt},
      {9999ms, "malformed of 65534", std::nullopt},
      {2000ms, "malformed of 1000", "malformed (1)"},  // another user's kind
      {10000ms, "malformed of 65534", "malformed (3 such since the last such line)"},
      {10001ms, "malformed of 65534", std::nullopt},
      {30000ms, "malformed of 65534", "malformed (2 such since the last such line)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tallies.Line(c.kind, "malformed", 1, start + c.at), c.told)
        << c.kind << " at " << c.at.count() << " ms";
  }
}

// However many users' kinds there were, those long told with nothing since
// go (a kind told again is told as a first); one still counting keeps its
// count.
TEST(RefusalTallies, KindsLongToldGoButTheirCountsDoNot) {
  RefusalTallies tallies;
  const RefusalTallies::Clock::time_point start{1h};
  EXPECT_TRUE(tallies.Due("counting", 1, start));
  EXPECT_FALSE(tallies.Due("counting", 1, start + 1s));
  for (int user = 0; user < 2000; ++user) tallies.Due("user " + std::to_string(user), 1, start);
  EXPECT_EQ(tallies.Due("counting", 1, start + 20s), 2u);
  EXPECT_EQ(tallies.Line("user 7", "refused", 1, start + 21s), "refused (1)");
}

}  // namespace
