// The ThreadSanitizer suppression file must keep hiding only reports that start inside the
// libraries it names: a race between two of our own accesses is reported even when one side runs
// in a GLib main-loop callback, where every frame below ours belongs to GLib.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/child_process.hpp"

namespace quillon::test {
namespace {

constexpr int kReportExitCode = 66;

TEST(TsanSuppressions, RaceBetweenMainLoopCallbackAndThreadIsReported) {
  const auto output = std::filesystem::temp_directory_path() /
                      ("quillon-tsan-guard-" + std::to_string(::getpid()) + ".log");
  std::filesystem::remove(output);
  std::optional<int> status;
  {
    Child child({QUILLON_MAIN_LOOP_RACE}, std::filesystem::current_path(),
                {"TSAN_OPTIONS=suppressions=" QUILLON_TSAN_SUPPRESSIONS " exitcode=" +
                 std::to_string(kReportExitCode)},
                output);
    status = child.wait(std::chrono::seconds(60));
  }
  const std::string report = read_file(output);
  std::filesystem::remove(output);

  ASSERT_TRUE(status.has_value()) << "the race program did not end";
  ASSERT_TRUE(WIFEXITED(*status)) << report;
  EXPECT_EQ(WEXITSTATUS(*status), kReportExitCode) << report;
  EXPECT_NE(report.find("WARNING: ThreadSanitizer: data race"), std::string::npos) << report;
  // Both sides of the one report, so the race was not merely seen through some other frame.
  EXPECT_NE(report.find("guard_loop_writes"), std::string::npos) << report;
  EXPECT_NE(report.find("guard_thread_writes"), std::string::npos) << report;
}

}  // namespace
}  // namespace quillon::test
