// The product's page in the real window: closed the way a window manager closes it (Alt+F4, a
// task bar's Close), and started on a desktop whose keyring daemon hangs. The test build of the
// app, its page driven through the page hook, no session, no outside service. The test plays the
// window manager's part itself.
#include "tests/e2e/e2e_harness.hpp"
#include "tests/support/desktop_keyring.hpp"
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

// A call to the Secret Service's main object on the bus at `bus`, made by gdbus with a limit of
// `limit_s` seconds.
struct SecretsCall {
  bool answered = false;
  std::string output;  // gdbus's answer or error
  double ms = 0;       // until gdbus ended, its own start included
};
SecretsCall call_secrets(const std::string& bus, const std::string& method, int limit_s) {
  const auto sent = std::chrono::steady_clock::now();
  std::string out = capture("env DBUS_SESSION_BUS_ADDRESS='" + bus + "' gdbus call --session --timeout " +
                            std::to_string(limit_s) +
                            " --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets --method " +
                            method + " 2>&1; echo \"exit $?\"");
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
  const bool answered = out.size() >= 7 && out.compare(out.size() - 7, 7, "exit 0\n") == 0;
  return {answered, out, ms};
}
// `value` when it is an object, else an empty one (a failed page script answers null).
json object_or_empty(json value) { return value.is_object() ? value : json::object(); }

constexpr const char* kPing = "org.freedesktop.DBus.Peer.Ping";
constexpr const char* kCollections = "org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Service Collections";

// A page script's helper: `command` sent through the bridge, its reply with the time it took
// (`took`) and when it came (`at`), both in ms on the page's clock; `{unanswered: true}` when no
// reply came within `limit` ms, so that a hung call cannot hold the page hook.
constexpr const char* kTimedInvoke = R"js(
  const timed = (command, args, limit) => {
    const sent = performance.now();
    const reply = e2e.invoke(command, args).then(
      (answer) => ({ ...answer, took: performance.now() - sent, at: performance.now() }),
      (error) => ({ ok: false, error: String(error?.message ?? error), took: performance.now() - sent,
                    at: performance.now() }));
    const late = new Promise((resolve) => setTimeout(() => resolve({ unanswered: true, took: limit }), limit));
    return Promise.race([reply, late]);
  };
)js";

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
    keyring_.reset();  // after the app, which may run on its bus
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  // `session_bus`: the D-Bus address the app runs on; empty: a private one with its own keyring.
  void start(const std::string& session_bus = {}) {
    app_ = session_bus.empty() ? std::make_unique<App>(home_, log_) : std::make_unique<App>(home_, log_, session_bus);
    ASSERT_TRUE(wait_for([&] { return app_->install_helpers() || !app_->process().running(); }, 90s))
        << "the page never came up; see " << log_;
    ASSERT_TRUE(app_->process().running()) << "the app ended; see " << log_;
  }

  static inline std::optional<std::string> isolation_error_;
  fs::path home_;
  fs::path log_;
  std::unique_ptr<test::DesktopKeyring> keyring_;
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

// A keyring daemon whose main loop hangs (stuck on storage that stopped answering, say) while its
// bus library still answers Ping on a thread of its own, holding the stored account key. The
// read of the key at start gives up within the call limit, so the first screen (the Options
// dialog, shown when no key could be read) comes; a read made then fails at the limit saying so,
// and Stop, sent while it waits, answers at once. Once the loop runs again the stored key is
// read, and the daemon runs on.
TEST_F(ProductWindow, AKeyringDaemonWhoseMainLoopHangsHoldsNeitherTheFirstScreenNorTheCommands) {
  const std::string stored = "the-stored-account-key";
  keyring_ = test::DesktopKeyring::unlocked({{"com.quillon.lexaro", "apiKey", stored}});
  ASSERT_TRUE(keyring_->ready()) << "no unlocked keyring could be set up (dbus-daemon, gnome-keyring, secret-tool?)";
  auto hang = keyring_->stop_main_loop();
  ASSERT_TRUE(hang->stopped()) << hang->problem();

  // Hung the way that matters: Ping answers, the property read the main loop answers does not.
  const SecretsCall ping = call_secrets(keyring_->address(), kPing, 3);
  ASSERT_TRUE(ping.answered) << "Ping: " << ping.output;
  const SecretsCall collections = call_secrets(keyring_->address(), kCollections, 3);
  ASSERT_FALSE(collections.answered) << "the stopped daemon answered: " << collections.output;
  ASSERT_NE(collections.output.find("Timeout was reached"), std::string::npos) << collections.output;

  const auto started = std::chrono::steady_clock::now();
  start(keyring_->address());
  if (HasFatalFailure()) return;
  const auto page_up = std::chrono::steady_clock::now();
  const auto since_start = [&] { return std::chrono::steady_clock::now() - started; };
  const auto first_screen_limit = std::chrono::duration_cast<std::chrono::milliseconds>(20s - since_start());
  const bool first_screen = app_->page_until("document.querySelector('#options-api-key')", first_screen_limit);
  const double first_screen_s = std::chrono::duration<double>(since_start()).count();
  EXPECT_TRUE(first_screen) << "no Options dialog within 20 s of the start: the key read at start still waits; see "
                            << log_;

  // A read sent now, and Stop right behind it while the read waits.
  const json during = object_or_empty(app_->page(std::string(kTimedInvoke) + R"js(
    const read = timed('get_secure_setting', { key: 'apiKey' }, 10000);
    const stop = await timed('stop_translation', {}, 10000);
    return { key: await read, stop };
  )js"));
  const json key = object_or_empty(during.value("key", json()));
  const json stop = object_or_empty(during.value("stop", json()));
  EXPECT_FALSE(key.value("unanswered", false)) << "the key read did not answer within 10 s";
  EXPECT_FALSE(key.value("ok", true)) << key.dump();
  EXPECT_EQ(key.value("error", ""), "Credential not found: the Secret Service did not answer within 1500 ms");
  EXPECT_LT(key.value("took", 1e9), 2000.0) << "ms, the key read";
  EXPECT_TRUE(stop.value("ok", false)) << stop.dump();
  EXPECT_LT(stop.value("took", 1e9), 1000.0) << "ms, Stop sent while the key read waited";
  if (!key.value("unanswered", false)) {
    EXPECT_LT(stop.value("at", 1e9), key.value("at", 0.0)) << "Stop answered only after the key read";
  }

  // The main loop runs again: the stored key is read, and the daemon runs on.
  hang->resume();
  const SecretsCall again = call_secrets(keyring_->address(), kCollections, 3);
  EXPECT_TRUE(again.answered) << "after the main loop runs again: " << again.output;
  const json later = object_or_empty(app_->page(std::string(kTimedInvoke) + R"js(
    return await timed('get_secure_setting', { key: 'apiKey' }, 10000);
  )js"));
  EXPECT_FALSE(later.value("unanswered", false)) << "the key read after the main loop ran again did not answer in 10 s";
  EXPECT_TRUE(later.value("ok", false)) << later.dump();
  EXPECT_EQ(later.value("value", json()), stored);
  EXPECT_TRUE(keyring_->daemon_running()) << "the keyring daemon ended";
  EXPECT_TRUE(app_->process().running()) << "the app ended; see " << log_;

  std::printf("[ measured ] stopped daemon: Ping answered in %.0f ms, Collections unanswered after %.0f ms (gdbus "
              "included); page up %.1f s after the start, Options dialog %s %.1f s after the start; key read %s "
              "after %.0f ms, stop_translation answered in %.0f ms while it waited; after the resume: Collections "
              "answered in %.0f ms, the key read %s in %.0f ms\n",
              ping.ms, collections.ms, std::chrono::duration<double>(page_up - started).count(),
              first_screen ? "shown" : "still not shown", first_screen_s,
              key.value("unanswered", false) ? "still unanswered" : (key.value("ok", false) ? "answered" : "failed"),
              key.value("took", 0.0), stop.value("took", 0.0), again.ms,
              later.value("ok", false) ? "answered" : "failed", later.value("took", 0.0));
}

}  // namespace
}  // namespace quillon::e2e
