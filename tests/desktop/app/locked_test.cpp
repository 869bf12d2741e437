#include "desktop/native/app/locked.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quillon {
namespace {

TEST(Locked, ALockIsReleasedWhenAnAccessThrows) {
  Locked<int> value(1);
  EXPECT_THROW(value.with([](int& v) {
    v = 2;
    throw std::runtime_error("fail");
  }),
               std::runtime_error);
  EXPECT_EQ(value.get(), 2);  // the last stored value stays, and the lock can be taken again
  EXPECT_EQ(value.with([](int& v) { return v + 1; }), 3);
}

}  // namespace
}  // namespace quillon
