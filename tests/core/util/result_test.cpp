/*
 * Exercises a result type that holds either a value or an error text, including move-only values
 * and the form without a value.
 */
#include "core/util/result.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace quillon {
namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return fail("not positive: {}", v);
  return v;
}

TEST(Result, CarriesValueOrFormattedError) {
  auto good = parse_positive(3);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 3);

  auto bad = parse_positive(-2);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "not positive: -2");
  EXPECT_EQ(bad.value_or(7), 7);
}

TEST(Result, MovesOutMoveOnlyValues) {
  Result<std::unique_ptr<int>> r(std::make_unique<int>(5));
  // The move is applied to r itself, so that value() can give up a pointer that cannot be copied.
  std::unique_ptr<int> owned = std::move(r).value();
  EXPECT_EQ(*owned, 5);
}

TEST(Result, VoidResultIsOkByDefault) {
  Status ok;
  EXPECT_TRUE(ok.ok());
  Status bad = fail("disk full");
  EXPECT_EQ(bad.error(), "disk full");
}

}  // namespace
}  // namespace quillon
