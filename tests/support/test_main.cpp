// Shared main for every test program: quiet logs unless QUILLON_TEST_LOG is set.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/util/log.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (std::getenv("QUILLON_TEST_LOG") == nullptr) {
    // Lines still reach log::Capture; only the console copy is silenced.
    quillon::log::set_console_level(spdlog::level::off);
  }
  return RUN_ALL_TESTS();
}
