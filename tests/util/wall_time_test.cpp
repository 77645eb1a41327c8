#include "util/wall_time.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(WallTime, NowIsAfter2020AndOrdersBySecondsThenNanoseconds) {
  const WallTime t = WallTime::now();
  EXPECT_GT(t.seconds, 1577836800);
  EXPECT_LT(t.nanoseconds, 1'000'000'000u);
  EXPECT_LT((WallTime{5, 999}), (WallTime{6, 0}));
  EXPECT_LT((WallTime{-1, 5}), (WallTime{0, 0}));
  EXPECT_LT((WallTime{6, 1}), (WallTime{6, 2}));
}

}  // namespace
}  // namespace corvane
