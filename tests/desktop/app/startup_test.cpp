/*
 * Runs code that ends the process in a child, then matches its exit code and standard error:
 * start-up with assets lacking /index.html, and a requested end while another thread spins.
 */
#include "core/util/log.hpp"
#include "desktop/native/app/startup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quillon {
namespace {

TEST(StartupDeathTest, ExitsWith101WhenTheContextCannotBeBuilt) {
  // The threadsafe style runs the test binary afresh for the child instead of continuing from a
  // bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<EmbeddedAsset> no_page = {{"/app.js", "text/javascript", {}, 0}};
  const AssetSet broken{no_page, {}, {}};
  EXPECT_EXIT(run(broken, AppWiring{}), ::testing::ExitedWithCode(101),
              "failed to create the generated application context: the embedded page has no /index.html");
}

TEST(StartupDeathTest, EndProcessFlushesTheLogAndSkipsDestructorsOfLiveThreads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Destroying a joinable std::thread calls std::terminate, so exit code 0 shows the worker's
  // destructor did not run.
  EXPECT_EXIT(
      {
        // A worker still running: a normal exit would destroy the thread object under it.
        static std::atomic<bool> spin{true};
        static std::thread worker([] {
          while (spin.load()) std::this_thread::yield();
        });
        log::set_console_level(spdlog::level::info);
        log::info("[RESTART] App restart requested by frontend sync monitor");
        end_process(0);
      },
      ::testing::ExitedWithCode(0), "\\[RESTART\\] App restart requested by frontend sync monitor");
}

}  // namespace
}  // namespace quillon
