#include "base/enum_set.h"
#include "base/rounding.h"

#include <gtest/gtest.h>

namespace {

TEST(Rounding, RoundIsHalfToEvenAndTruncTowardZero) {
  struct Case { double in; int64_t round, trunc; };
  for (auto c : {Case{0.5, 0, 0}, Case{1.5, 2, 1}, Case{2.5, 2, 2}, Case{-0.5, 0, 0},
                 Case{-1.5, -2, -1}, Case{-2.7, -3, -2}, Case{2.4999, 2, 2}}) {
    EXPECT_EQ(base::Round(c.in), c.round) << c.in;
    EXPECT_EQ(base::Trunc(c.in), c.trunc) << c.in;
  }
}

enum class Fruit { Apple, Pear, Plum };

TEST(EnumSet, IncludeExcludeAndSetAlgebra) {
  base::EnumSet<Fruit> s{Fruit::Apple, Fruit::Plum};
  EXPECT_TRUE(s.Contains(Fruit::Apple));
  EXPECT_FALSE(s.Contains(Fruit::Pear));
  s.Exclude(Fruit::Apple).Include(Fruit::Pear);
  EXPECT_EQ(s, (base::EnumSet<Fruit>{Fruit::Pear, Fruit::Plum}));
  EXPECT_TRUE((s - base::EnumSet<Fruit>{Fruit::Pear, Fruit::Plum}).Empty());
}

}  // namespace
