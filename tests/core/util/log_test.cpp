/*
 * Checks that a log capture sees just the lines logged during its lifetime, with level and
 * formatted text, even while another thread logs.
 */
#include "core/util/log.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quillon {
namespace {

TEST(LogCapture, SeesLinesWithLevelsWhileAlive) {
  log::info("before");
  std::vector<log::Line> seen;
  {
    log::Capture capture;
    log::info("[START] session {}", 3);
    log::warn("careful");
    log::error("broken: {}", "x");
    seen = capture.lines();
    EXPECT_TRUE(capture.contains("[START] session 3"));
    EXPECT_FALSE(capture.contains("before"));
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].level, spdlog::level::warn);
  EXPECT_EQ(seen[2].text, "broken: x");
}

TEST(LogCapture, CapturesComeAndGoWhileOtherThreadsLog) {
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done.load()) log::info("tick");
  });
  for (int i = 0; i < 50; ++i) {
    log::Capture capture;
    log::info("mine {}", i);
    EXPECT_TRUE(capture.contains("mine"));
  }
  // The writer loops until this flag is set, so joining first would hang. The loop above uses
  // EXPECT, not ASSERT, so a failure still reaches the join.
  done = true;
  writer.join();
}

}  // namespace
}  // namespace quillon
