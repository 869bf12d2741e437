// The product's page in the real window, closed the way a window manager closes it (Alt+F4, a
// task bar's Close): the test build of the app, its page driven through the page hook, no
// session, no outside service. The test plays the window manager's part itself.
#include "tests/e2e/e2e_harness.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/x_client.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace quillon::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

json read_json(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return json::parse(s.str(), nullptr, false);
}

class ProductWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before any thread exists: the app and its page share the namespace, so the page's flag
    // pictures and update check reach nothing outside.
    isolation_error_ = isolate_network();
  }

  void SetUp() override {
    ASSERT_FALSE(isolation_error_) << "the test needs a network namespace of its own (run as root): "
                                   << *isolation_error_;
    if (!std::getenv("DISPLAY")) {
      if (test::running_in_ci()) FAIL() << "no X display (CI=true needs one; run through scripts/services)";
      GTEST_SKIP() << "no X display: run through scripts/services";
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    home_ = fs::temp_directory_path() / ("quillon-e2e-window-" + std::to_string(getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / "config" / "Quillon");
    const fs::path artifacts = fs::path(QUILLON_ARTIFACTS_DIR) / "e2e";
    fs::create_directories(artifacts);
    log_ = artifacts / (std::string(info->name()) + ".log");
    fs::remove(log_);
  }

  void TearDown() override {
    app_.reset();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  void start() {
    app_ = std::make_unique<App>(home_, log_);
    ASSERT_TRUE(wait_for([&] { return app_->install_helpers() || !app_->process().running(); }, 90s))
        << "the page never came up; see " << log_;
    ASSERT_TRUE(app_->process().running()) << "the app ended; see " << log_;
  }

  static inline std::optional<std::string> isolation_error_;
  fs::path home_;
  fs::path log_;
  std::unique_ptr<App> app_;
};

// A settings change that still waits for its delayed save (half a second) when the window
// manager asks the window to close: the page's close handler runs, the change is written, and
// the app ends with 0.
TEST_F(ProductWindow, AWindowManagersCloseRequestRunsThePagesCloseFlow) {
  const fs::path config_file = home_ / "config" / "Quillon" / "config.json";
  json config = read_json(QUILLON_DEFAULT_CONFIG);
  ASSERT_TRUE(config.is_object());
  config["auto_stop_minutes"] = 15;
  std::ofstream(config_file) << config.dump(2);
  start();

  // The stored settings are loaded once the Options dialog (first run: no key) shows them.
  ASSERT_TRUE(app_->page_until("document.querySelector('#options-auto-stop')?.value === '15'", 20s))
      << "see " << log_;
  std::string id = capture("xdotool search --onlyvisible --name '^Quillon$' 2>/dev/null | head -n 1");
  while (!id.empty() && id.back() == '\n') id.pop_back();
  ASSERT_FALSE(id.empty());

  app_->page("e2e.setValue('#options-auto-stop', '30', 'change');");
  ASSERT_TRUE(test::send_window_close_request(std::stoul(id)));

  const auto status = app_->process().wait(20s);
  ASSERT_TRUE(status.has_value()) << "the app did not end; see " << log_;
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_EQ(read_json(config_file).value("auto_stop_minutes", -1), 30) << "see " << log_;
}

}  // namespace
}  // namespace quillon::e2e
