// The real window under X: start-up runs with the tests' page, and the page itself drives the
// bridge (commands, events, shell operations) and reports what it saw. Uses the X display of
// scripts/services when DISPLAY is set, otherwise starts an Xvfb of its own.
#include "desktop/native/app/command_table.hpp"
#include "desktop/native/platform/placement.hpp"
#include "tests/support/ci.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/desktop_keyring.hpp"
#include "tests/support/keepassxc_keyring.hpp"
#include "tests/support/silent_secret_service.hpp"
#include "tests/support/x_client.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillon {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;


std::optional<int> number_after(const std::string& text, const std::string& label) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(label + R"(\s*(-?\d+))"))) return std::nullopt;
  return std::stoi(m[1]);
}

using test::capture;
using test::Child;
using test::wait_for;
using test::read_file;

// The first visible window whose name matches `name` (a regular expression), or "".
std::string visible_window(const std::string& name) {
  std::string id = capture("xdotool search --onlyvisible --name '" + name + "' 2>/dev/null | head -n 1");
  while (!id.empty() && id.back() == '\n') id.pop_back();
  return id;
}

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

Geometry geometry(const std::string& id) {
  const std::string info = capture("xwininfo -id " + id);
  return {number_after(info, "Absolute upper-left X:").value_or(-1),
          number_after(info, "Absolute upper-left Y:").value_or(-1), number_after(info, "Width:").value_or(-1),
          number_after(info, "Height:").value_or(-1)};
}

// A real pointer drag (XTEST): press at (x, y), move by (dx, dy), release. The geometry of
// window `id` once it is `expected` (or after a few seconds).
Geometry drag_pointer(const std::string& id, int x, int y, int dx, int dy, const Geometry& expected) {
  capture("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.1 mousedown 1 sleep 0.1 " +
          "mousemove " + std::to_string(x + dx) + " " + std::to_string(y + dy) + " sleep 0.1 mouseup 1 2>&1");
  Geometry now;
  wait_for([&] { return (now = geometry(id)) == expected; }, 5s);
  return now;
}

// Where start-up places a window whose visible part is `size`, on the whole X screen.
ScreenPoint placed_at(WindowSize size) {
  const std::string root = capture("xwininfo -root");
  return place_main_window({0, 0, *number_after(root, "Width:"), *number_after(root, "Height:")}, size);
}

class WindowSmoke : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("DISPLAY")) return;
    for (int d = 150; d < 200; ++d) {
      if (fs::exists("/tmp/.X11-unix/X" + std::to_string(d)) || fs::exists("/tmp/.X" + std::to_string(d) + "-lock")) {
        continue;
      }
      const std::string display = ":" + std::to_string(d);
      own_xvfb_ = new Child({"Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, "/", {});
      wait_for([&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(d)); }, 5s);
      setenv("DISPLAY", display.c_str(), 1);
      return;
    }
  }
  static void TearDownTestSuite() {
    delete own_xvfb_;
    own_xvfb_ = nullptr;
  }

  void SetUp() override {
    home_ = fs::temp_directory_path() / ("quillon-smoke-" + std::to_string(getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / "bin");
    // The desktop URL handler, recording its argument instead of starting a browser.
    std::ofstream(home_ / "bin" / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > \"$HOME/opened.tmp\" && mv "
                                                 "\"$HOME/opened.tmp\" \"$HOME/opened\"\n";
    fs::permissions(home_ / "bin" / "xdg-open", fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(home_); }

  // `output`: the file that receives the app's standard output and error (inherited when empty).
  std::unique_ptr<Child> start_app(const std::vector<std::string>& extra_env = {}, const fs::path& output = {}) {
    fs::remove(home_ / "report.json");
    fs::remove(home_ / "quit");
    std::vector<std::string> argv = {QUILLON_FIXTURE_APP};
    // Without a session bus GTK would autolaunch one that outlives the test.
    const bool bus_given = std::any_of(extra_env.begin(), extra_env.end(), [](const std::string& kv) {
      return kv.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0;
    });
    if (!bus_given && !std::getenv("DBUS_SESSION_BUS_ADDRESS")) argv.insert(argv.begin(), {"dbus-run-session", "--"});
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    std::vector<std::string> env{"HOME=" + home_.string(), "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                                 "XDG_DATA_HOME=" + (home_ / "data").string(),
                                 "XDG_CACHE_HOME=" + (home_ / "cache").string(),
                                 "PATH=" + (home_ / "bin").string() + ":" + path,
                                 "QUILLON_TEST_REPORT=" + (home_ / "report.json").string(),
                                 "QUILLON_TEST_QUIT=" + (home_ / "quit").string(),
                                 // GTK, fontconfig and WebKit keep process-lifetime allocations that
                                 // a normal exit leaves to the system; only the app's own tests
                                 // check for leaks.
                                 "ASAN_OPTIONS=detect_leaks=0"};
    for (const auto& kv : extra_env) env.push_back(kv);
    return std::make_unique<Child>(argv, home_, env, output);
  }

  std::optional<json> wait_for_report(Child& app) {
    if (!wait_for([&] { return fs::exists(home_ / "report.json") || !app.running(); }, 120s)) return std::nullopt;
    if (!fs::exists(home_ / "report.json")) return std::nullopt;
    return json::parse(read_file(home_ / "report.json"));
  }

  // Lets the page end the run ("restart": restart_app; "close": the close flow); the exit code.
  std::optional<int> quit(Child& app, const std::string& ending) {
    std::ofstream(home_ / "quit.tmp") << ending << '\n';
    fs::rename(home_ / "quit.tmp", home_ / "quit");
    const auto status = app.wait(60s);
    if (!status || !WIFEXITED(*status)) return std::nullopt;
    return WEXITSTATUS(*status);
  }

  // The keyring prompt that shows while `app` runs (within 60 s), or "" when none does.
  static std::string keyring_prompt(Child& app) {
    std::string prompt;
    wait_for([&] { return !(prompt = test::DesktopKeyring::prompt_window()).empty() || !app.running(); }, 60s);
    return prompt;
  }
  // The person takes 4 s to answer, beyond every limit of the secure-setting calls: whether
  // `prompt` is still there for them.
  static bool still_there_when_the_person_answers(const std::string& prompt) {
    std::this_thread::sleep_for(4s);
    return test::DesktopKeyring::prompt_window() == prompt;
  }

  // The page of the "keyring-steps" mode on the bus at `bus`: it runs each command that step()
  // hands over as soon as it comes.
  std::unique_ptr<Child> start_steps_app(const std::string& bus) {
    fs::remove_all(home_ / "steps");
    fs::create_directories(home_ / "steps");
    next_step_ = 0;
    return start_app({"QUILLON_TEST_MODE=keyring-steps", "DBUS_SESSION_BUS_ADDRESS=" + bus,
                      "QUILLON_TEST_STEPS=" + (home_ / "steps").string()});
  }
  // Hands `command` to the page; the step's number, for answer().
  int step(const std::string& command, const json& args = json::object()) {
    const int id = next_step_++;
    const fs::path file = home_ / "steps" / (std::to_string(id) + ".json");
    std::ofstream(file.string() + ".tmp") << json{{"id", id}, {"command", command}, {"args", args}}.dump();
    fs::rename(file.string() + ".tmp", file);
    return id;
  }
  // The page's answer to step `id` ({"ok", "value", "error", "took": ms}), once it came within
  // `limit`.
  std::optional<json> answer(Child& app, int id, std::chrono::seconds limit = 120s) {
    const fs::path file = home_ / "steps" / (std::to_string(id) + ".answer.json");
    if (!wait_for([&] { return fs::exists(file) || !app.running(); }, limit) || !fs::exists(file)) {
      return std::nullopt;
    }
    return json::parse(read_file(file));
  }
  // Ends a "keyring-steps" run as quit() does; the exit code.
  std::optional<int> end_steps(Child& app, const std::string& ending) {
    const fs::path file = home_ / "steps" / (std::to_string(next_step_++) + ".json");
    std::ofstream(file.string() + ".tmp") << json{{"command", "end"}, {"ending", ending}}.dump();
    fs::rename(file.string() + ".tmp", file);
    const auto status = app.wait(60s);
    if (!status || !WIFEXITED(*status)) return std::nullopt;
    return WEXITSTATUS(*status);
  }
  // Waits for the answers to `ids`, sending Stop each time one of KeePassXC's dialogs shows
  // meanwhile (the person answers it later); the Stop steps sent. False when an answer did not
  // come within `limit`.
  bool await_sending_stop_per_dialog(Child& app, const test::KeePassXcPerson& person, const std::vector<int>& ids,
                                     std::vector<int>& stops, std::chrono::seconds limit = 180s) {
    std::size_t dialogs_seen = stops.size();
    return wait_for(
        [&] {
          for (std::size_t shown = person.dialogs().size(); dialogs_seen < shown; ++dialogs_seen) {
            stops.push_back(step("stop_translation"));
          }
          return !app.running() || std::all_of(ids.begin(), ids.end(), [&](int id) {
                   return fs::exists(home_ / "steps" / (std::to_string(id) + ".answer.json"));
                 });
        },
        limit);
  }
  // Whether KeePassXC showed its unlock dialog (within 60 s) while `app` ran.
  static bool asked_for_the_password(Child& app, const test::KeePassXcPerson& person) {
    return wait_for([&] { return person.shown(test::KeePassXcPerson::Kind::unlock) > 0 || !app.running(); }, 60s) &&
           app.running();
  }
  // Each Stop sent while a dialog was open answered ok within 1 s.
  void expect_each_stop_answered_within_a_second(Child& app, const std::vector<int>& stops) {
    for (const int id : stops) {
      const auto stop = answer(app, id, 30s);
      ASSERT_TRUE(stop.has_value()) << "Stop sent while a dialog was open never answered";
      EXPECT_TRUE(stop->at("ok").get<bool>()) << stop->dump();
      EXPECT_LT(stop->at("took").get<double>(), 1000.0) << "ms, Stop sent while a dialog was open";
    }
  }

  static inline Child* own_xvfb_ = nullptr;
  fs::path home_;
  int next_step_ = 0;
};

// The KeePassXC tests run wherever KeePassXC is installed, and always in CI.
#define QUILLON_REQUIRE_KEEPASSXC()                                                                     \
  do {                                                                                                  \
    if (!test::KeePassXcKeyring::available()) {                                                         \
      if (test::running_in_ci()) {                                                                      \
        FAIL() << "KeePassXC is not installed (CI=true needs it; see scripts/setup)";                   \
      }                                                                                                 \
      GTEST_SKIP() << "KeePassXC is not installed (keepassxc, keepassxc-cli, xdotool): test skipped";   \
    }                                                                                                   \
  } while (false)

// The entries of a KeePassXC database that are not in its recycle bin.
std::vector<std::string> live_entries(const test::KeePassXcKeyring& keepassxc) {
  std::vector<std::string> live;
  for (const std::string& entry : keepassxc.entries_on_disk()) {
    if (entry.rfind("Recycle Bin/", 0) != 0) live.push_back(entry);
  }
  return live;
}

// Whether the database comes to hold one entry (out of its recycle bin), with `value`: KeePassXC
// saves the file after each change.
bool one_entry_holds(const test::KeePassXcKeyring& keepassxc, const std::string& value) {
  return wait_for(
      [&] {
        const auto live = live_entries(keepassxc);
        return live.size() == 1 && keepassxc.value_on_disk(live.front()) == value;
      },
      std::chrono::seconds(10));
}

// Seconds from `from` to `to`.
double seconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

TEST_F(WindowSmoke, MainWindowShowsTheEmbeddedPageAndTheBridgeWorksBothWays) {
  auto app = start_app();
  const auto report = wait_for_report(*app);
  ASSERT_TRUE(report.has_value()) << "the page never reported";
  SCOPED_TRACE(report->dump(2));
  ASSERT_FALSE(report->contains("error"));

  // Window "main": undecorated, 486 x 929 without a shadow (no compositor here), visible at its
  // computed place, the page filling it.
  const std::string id = visible_window("^Quillon$");
  ASSERT_FALSE(id.empty());
  const std::string info = capture("xwininfo -id " + id);
  const ScreenPoint expected = placed_at(WindowSize{486, 929});
  EXPECT_EQ(geometry(id), (Geometry{expected.x, expected.y, 486, 929}));
  EXPECT_NE(info.find("IsViewable"), std::string::npos);
  EXPECT_NE(info.find("Depth: 24"), std::string::npos);
  EXPECT_EQ(report->at("viewport"), json({486, 929}));
  EXPECT_NE(capture("xprop -id " + id + " WM_NORMAL_HINTS").find("minimum size: 324 by 540"), std::string::npos);
  // Motif hints: flags = decorations, decorations = none.
  EXPECT_NE(capture("xprop -id " + id + " _MOTIF_WM_HINTS").find("= 0x2, 0x0"), std::string::npos);
  EXPECT_NE(capture("xprop -id " + id + " WM_NAME").find("\"Quillon\""), std::string::npos);
  EXPECT_NE(capture("xprop -id " + id + " _NET_WM_ICON").find("Icon (32 x 32)"), std::string::npos);

  fs::create_directories(QUILLON_ARTIFACTS_DIR);
  capture(std::string("import -window root ") + QUILLON_ARTIFACTS_DIR + "/window-main.png 2>&1");

  // The page loaded from the embedded files under its policy, without a violation.
  EXPECT_EQ(report->at("violationsAtLoad"), json::array());
  EXPECT_TRUE(report->at("nonceStyleApplied").get<bool>());
  EXPECT_TRUE(report->at("stylesheetApplied").get<bool>());
  EXPECT_TRUE(report->at("unnoncedStyleBlocked").get<bool>());
  EXPECT_EQ(report->at("refusedKinds"), json({"base-uri", "form-action", "frame-src", "object-src"}));

  // Each HTML response has its own nonce, in the page and in its policy header; the style
  // sheet comes decompressed, byte for byte, without a policy.
  const json& served = report->at("served");
  const std::string nonce1 = served["htmlNonces"][0];
  const std::string nonce2 = served["htmlNonces"][1];
  EXPECT_EQ(nonce1.size(), 24u);
  EXPECT_NE(nonce1, nonce2);
  const std::string csp1 = served["htmlCsp"][0];
  EXPECT_EQ(csp1.rfind("default-src 'self'; connect-src 'self' https://", 0), 0u) << csp1;
  EXPECT_NE(csp1.find("style-src 'self' 'unsafe-inline' 'nonce-" + nonce1 + "'; script-src 'self' 'sha256-"),
            std::string::npos)
      << csp1;
  EXPECT_NE(served["htmlCsp"][1].get<std::string>().find("'nonce-" + nonce2 + "'"), std::string::npos);
  EXPECT_TRUE(served["cssCsp"].is_null());
  EXPECT_EQ(served["cssType"], "text/css");
  EXPECT_EQ(served["cssText"], "#root { color: rgb(1, 2, 3); font: 24px sans-serif; }\n");

  // Command round trip (non-ASCII included) and the event it emitted.
  const json args = {{"text", "héllo ✓"}, {"n", 1.5}};
  EXPECT_EQ(report->at("echo"), args);
  EXPECT_EQ(report->at("events"), json::array({{{"event", "echo-event"}, {"payload", args}}}));
  EXPECT_EQ(report->at("unknownCommand"), "Command no_such_command not found");
  EXPECT_EQ(report->at("refusedOp"), "Shell operation window.setAlwaysOnTop is not permitted");
  EXPECT_EQ(report->at("refusedUrl"),
            "Refused to open 'file:///etc/hostname': only http, https, mailto and tel addresses can be opened");
  EXPECT_TRUE(report->at("openedUrl").is_null());
  EXPECT_TRUE(wait_for([&] { return fs::exists(home_ / "opened"); }, 5s));
  EXPECT_EQ(read_file(home_ / "opened"), "https://example.com/a b?c=1&d=$(id)");

  // The view never left the page's origin and opened no window.
  EXPECT_EQ(report->at("locationAfterNavigation"), "quillon://localhost/index.html");
  EXPECT_TRUE(report->at("windowOpen").get<bool>());

  // The setup hook wrote the first-run settings file.
  EXPECT_TRUE(fs::is_regular_file(home_ / "config" / "Quillon" / "config.json"));
  EXPECT_EQ(report->at("runs"), 1);

  EXPECT_EQ(quit(*app, "restart"), 0);
  EXPECT_FALSE(fs::exists(home_ / "report.json.window-events"));  // restart_app skips the window events

  // Local storage survives a restart. This time the window closes through the page's close
  // flow: close request (intercepted, handed to the page), then destroy, then a normal exit.
  app = start_app();
  const auto second = wait_for_report(*app);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->at("runs"), 2);
  EXPECT_EQ(quit(*app, "close"), 0);
  EXPECT_EQ(read_file(home_ / "report.json.window-events"), "close-requested\ndestroyed\n");
}

// On a desktop whose Secret Service never answers, the first commands still answer: the page
// reads the stored key and stops at once, as the product starts, and Stop is not held behind
// the key (which the bus alone would hold for 25 s).
TEST_F(WindowSmoke, ASecretServiceThatNeverAnswersDoesNotHoldTheFirstCommands) {
  test::SilentSecretService silent;
  ASSERT_TRUE(silent.ready()) << "no private D-Bus could be started";
  const auto started = std::chrono::steady_clock::now();
  auto app = start_app({"QUILLON_TEST_MODE=keyring", "DBUS_SESSION_BUS_ADDRESS=" + silent.address()});
  const auto report = wait_for_report(*app);
  ASSERT_TRUE(report.has_value()) << "the page never reported";
  const auto reported = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  SCOPED_TRACE(report->dump(2));
  ASSERT_FALSE(report->contains("error"));

  EXPECT_FALSE(report->at("key")["ok"].get<bool>());
  EXPECT_EQ(report->at("key")["error"].get<std::string>().rfind("Credential not found: ", 0), 0u);
  EXPECT_TRUE(report->at("stop")["ok"].get<bool>());
  const double stop_at = report->at("stop")["at"].get<double>();
  EXPECT_LT(stop_at, 3000.0) << "ms after the page started";
  // Learnt once: the second read is answered without asking the bus again.
  EXPECT_EQ(report->at("again")["error"], "Credential not found: no Secret Service answers on the session bus");
  std::printf("[ measured ] stop_translation answered %.0f ms after the page started; the page reported %lld ms "
              "after the process started; a second key read took %.0f ms\n",
              stop_at, static_cast<long long>(reported.count()), report->at("again")["took"].get<double>());

  std::string id = capture("xdotool search --onlyvisible --name '^Quillon$' | head -n 1");
  EXPECT_FALSE(id.empty()) << "the window is not shown";
  EXPECT_EQ(quit(*app, "restart"), 0);
}

// A desktop whose login keyring is locked: the page's first key read shows the keyring's unlock
// prompt, which waits for the person however long they take (here 4 s, beyond every limit of the
// secure-setting calls), and Stop answers meanwhile. The password typed gives the key; the prompt
// dismissed fails the read saying the keyring stayed locked, and the app and the keyring daemon
// run on.
TEST_F(WindowSmoke, ALockedKeyringsPromptWaitsForThePersonWithoutHoldingTheCommands) {
  for (const bool typed : {true, false}) {
    SCOPED_TRACE(typed ? "password typed" : "prompt dismissed");
    auto keyring = test::DesktopKeyring::locked({{"com.quillon.lexaro", "apiKey", "the-account-key"}});
    ASSERT_TRUE(keyring->ready()) << "no locked keyring could be set up (dbus-daemon, gnome-keyring, secret-tool?)";
    auto app = start_app({"QUILLON_TEST_MODE=keyring", "DBUS_SESSION_BUS_ADDRESS=" + keyring->address()});

    const std::string prompt = keyring_prompt(*app);
    ASSERT_FALSE(prompt.empty()) << "no unlock prompt showed";
    const auto shown = std::chrono::steady_clock::now();
    ASSERT_TRUE(still_there_when_the_person_answers(prompt)) << "the prompt went away before the person answered";
    keyring->answer_unlock_prompt(prompt, typed);
    const auto answered = std::chrono::steady_clock::now();

    // Dismissed, the page's second read meets the locked keyring again and is dismissed too.
    ASSERT_TRUE(wait_for(
        [&] {
          if (fs::exists(home_ / "report.json") || !app->running()) return true;
          if (!typed) {
            if (const std::string again = test::DesktopKeyring::prompt_window(); !again.empty()) {
              keyring->answer_unlock_prompt(again, false);
            }
          }
          return false;
        },
        60s));
    const auto report = wait_for_report(*app);
    ASSERT_TRUE(report.has_value()) << "the page never reported";
    SCOPED_TRACE(report->dump(2));
    const json& key = report->at("key");
    const json& stop = report->at("stop");
    const json& again = report->at("again");

    // Stop was answered while the read waited at the prompt.
    EXPECT_TRUE(stop["ok"].get<bool>());
    const double stop_took = stop["at"].get<double>() - report->at("asked").get<double>();
    EXPECT_LT(stop_took, 1000.0) << "ms after it was sent";
    EXPECT_LT(stop["at"].get<double>(), key["at"].get<double>());
    if (typed) {
      EXPECT_TRUE(key["ok"].get<bool>());
      EXPECT_EQ(key["value"], "the-account-key");
      EXPECT_EQ(again["value"], "the-account-key");
      EXPECT_FALSE(keyring->locked());
    } else {
      const std::string stayed = "Credential not found: the keyring stayed locked: its unlock prompt was dismissed";
      EXPECT_FALSE(key["ok"].get<bool>());
      EXPECT_EQ(key["error"], stayed);
      EXPECT_EQ(again["error"], stayed);
      EXPECT_TRUE(keyring->locked());
    }
    EXPECT_TRUE(keyring->daemon_running()) << "the keyring daemon ended";
    std::printf("[ measured ] %s: prompt answered %.1f s after it showed; stop_translation answered %.0f ms after it "
                "was sent, while the read waited\n",
                typed ? "password typed" : "prompt dismissed",
                std::chrono::duration<double>(answered - shown).count(), stop_took);
    EXPECT_EQ(quit(*app, "restart"), 0);
  }
}

// A desktop where no keyring was ever made: the sign-in's save of the account key makes the
// keyring ask for a new keyring's password, which waits for the person (here 4 s, beyond every
// limit of the secure-setting calls) while Stop answers. The password given (twice): the key is
// saved in the new keyring, whose file is written, and reads back. The prompt dismissed: the save
// fails saying no keyring was made, and the keyring daemon runs on.
TEST_F(WindowSmoke, WithNoKeyringYetASaveWaitsForThePersonToMakeOne) {
  for (const bool typed : {true, false}) {
    SCOPED_TRACE(typed ? "password given" : "prompt dismissed");
    auto keyring = test::DesktopKeyring::none();
    ASSERT_TRUE(keyring->ready()) << "no keyring daemon could be set up (dbus-daemon, gnome-keyring?)";
    auto app = start_app({"QUILLON_TEST_MODE=keyring-save", "DBUS_SESSION_BUS_ADDRESS=" + keyring->address()});

    const std::string prompt = keyring_prompt(*app);
    ASSERT_FALSE(prompt.empty()) << "no prompt for a new keyring showed";
    const auto shown = std::chrono::steady_clock::now();
    ASSERT_TRUE(still_there_when_the_person_answers(prompt)) << "the prompt went away before the person answered";
    keyring->answer_new_keyring_prompt(prompt, typed);
    const auto answered = std::chrono::steady_clock::now();

    const auto report = wait_for_report(*app);
    ASSERT_TRUE(report.has_value()) << "the page never reported";
    SCOPED_TRACE(report->dump(2));
    const json& save = report->at("save");
    const json& stop = report->at("stop");
    const json& read = report->at("read");

    EXPECT_TRUE(stop["ok"].get<bool>());
    const double stop_took = stop["at"].get<double>() - report->at("asked").get<double>();
    EXPECT_LT(stop_took, 1000.0) << "ms after it was sent";
    EXPECT_LT(stop["at"].get<double>(), save["at"].get<double>());
    const fs::path file = keyring->keyrings_dir() / "Default_keyring.keyring";
    if (typed) {
      EXPECT_TRUE(save["ok"].get<bool>()) << save.dump();
      EXPECT_EQ(read["value"], "the-new-account-key");
      EXPECT_TRUE(fs::exists(file)) << file;
      EXPECT_NE(keyring->default_collection(), "/");
    } else {
      EXPECT_FALSE(save["ok"].get<bool>());
      EXPECT_EQ(save["error"], "Failed to store credential: no keyring was made: its prompt was dismissed");
      EXPECT_EQ(read["error"], "Credential not found: No matching entry found in secure storage");
      EXPECT_FALSE(fs::exists(file));
      EXPECT_EQ(keyring->default_collection(), "/");
    }
    EXPECT_TRUE(keyring->daemon_running()) << "the keyring daemon ended";
    std::printf("[ measured ] %s: new-keyring prompt answered %.1f s after it showed; stop_translation answered "
                "%.0f ms after it was sent, while the save waited\n",
                typed ? "password given" : "prompt dismissed",
                std::chrono::duration<double>(answered - shown).count(), stop_took);
    EXPECT_EQ(quit(*app, "restart"), 0);
  }
}

// The window closes while key reads (two plays and the stored key) wait at a locked keyring's
// prompt: the process ends at once with exit 0 and leaves the prompt to the keyring.
TEST_F(WindowSmoke, ClosingWhileAKeyringPromptIsOpenEndsTheProcessAtOnce) {
  auto keyring = test::DesktopKeyring::locked({{"com.quillon.lexaro", "apiKey", "the-account-key"},
                                               {"com.quillon.lexaro", "sonioxApiKey", "the-speech-key"}});
  ASSERT_TRUE(keyring->ready()) << "no locked keyring could be set up (dbus-daemon, gnome-keyring, secret-tool?)";
  auto app = start_app({"QUILLON_TEST_MODE=keyring-close", "DBUS_SESSION_BUS_ADDRESS=" + keyring->address()});
  const std::string prompt = keyring_prompt(*app);
  ASSERT_FALSE(prompt.empty()) << "no unlock prompt showed";
  const auto report = wait_for_report(*app);
  ASSERT_TRUE(report.has_value()) << "the page never reported";
  EXPECT_TRUE(report->at("stop")["ok"].get<bool>()) << report->dump();

  const auto closing = std::chrono::steady_clock::now();
  const auto code = quit(*app, "close");
  const auto took = std::chrono::steady_clock::now() - closing;
  EXPECT_EQ(code, 0);
  EXPECT_LT(took, 2s);
  EXPECT_EQ(read_file(home_ / "report.json.window-events"), "close-requested\ndestroyed\n");
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(keyring->daemon_running()) << "the keyring daemon ended with the app";
  std::printf("[ measured ] the process ended %.0f ms after the close was asked for, with the prompt open\n",
              std::chrono::duration<double, std::milli>(took).count());
}

// A locked keyring's unlock prompt is open for the person when the keyring daemon's main loop
// hangs (its other threads, Ping's among them, run on): the read waiting at the prompt is no
// longer waited for and fails as a call the Secret Service did not answer, within about two
// limits, while Stop answers and the prompt stays for the person. Once the daemon runs again the
// person's password unlocks the keyring and a later read gives the key.
TEST_F(WindowSmoke, APromptWhoseKeyringDaemonHangsIsNoLongerWaitedFor) {
  auto keyring = test::DesktopKeyring::locked({{"com.quillon.lexaro", "apiKey", "the-account-key"}});
  ASSERT_TRUE(keyring->ready()) << "no locked keyring could be set up (dbus-daemon, gnome-keyring, secret-tool?)";
  auto app = start_steps_app(keyring->address());
  const int read = step("get_secure_setting", {{"key", "apiKey"}});
  const std::string prompt = keyring_prompt(*app);
  ASSERT_FALSE(prompt.empty()) << "no unlock prompt showed";
  // Past the limit of the secure-setting calls: the read waits for the person.
  std::this_thread::sleep_for(2s);
  ASSERT_FALSE(fs::exists(home_ / "steps" / (std::to_string(read) + ".answer.json")))
      << "the read answered before the person did";

  auto hang = keyring->stop_main_loop();
  ASSERT_TRUE(hang->stopped()) << hang->problem();
  const auto hung = std::chrono::steady_clock::now();
  const int stop = step("stop_translation");
  const auto failed = answer(*app, read, 30s);
  const double given_up = seconds(hung, std::chrono::steady_clock::now());
  ASSERT_TRUE(failed.has_value()) << "the read still waits for a daemon that does not answer";
  EXPECT_EQ(failed->at("error"), "Credential not found: the Secret Service did not answer within 1500 ms")
      << failed->dump();
  EXPECT_LT(given_up, 5.0) << "s after the daemon stopped answering (two limits are 3 s)";
  const auto stopped = answer(*app, stop, 30s);
  ASSERT_TRUE(stopped.has_value());
  EXPECT_TRUE(stopped->at("ok").get<bool>()) << stopped->dump();
  EXPECT_LT(stopped->at("took").get<double>(), 1000.0) << "ms, Stop sent while the daemon hung";
  EXPECT_EQ(test::DesktopKeyring::prompt_window(), prompt) << "the prompt went away under the person's hands";

  hang->resume();
  keyring->answer_unlock_prompt(prompt, true);
  EXPECT_TRUE(wait_for([&] { return !keyring->locked(); }, 30s)) << "the person's password did not unlock it";
  const int again = step("get_secure_setting", {{"key", "apiKey"}});
  const auto key = answer(*app, again, 30s);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->value("value", json()), "the-account-key") << key->dump();
  EXPECT_TRUE(keyring->daemon_running()) << "the keyring daemon ended";
  std::printf("[ measured ] the read at the prompt failed %.1f s after the daemon's main loop stopped; Stop answered "
              "in %.0f ms meanwhile\n",
              given_up, stopped->at("took").get<double>());
  EXPECT_EQ(end_steps(*app, "restart"), 0);
}

// KeePassXC holding the keyring, its database unlocked. KeePassXC answers every save and delete
// with a prompt of its own, which does the work when it is shown: each save and the delete answer
// ok for what they did, the reads give what was saved, and the database holds one entry for the
// key. A dialog (none is expected here) would be answered after 3 s.
TEST_F(WindowSmoke, WithKeePassXcUnlockedEachSaveAndTheDeleteAnswerOkForWhatTheyDid) {
  QUILLON_REQUIRE_KEEPASSXC();
  auto keepassxc = test::KeePassXcKeyring::unlocked({});
  ASSERT_TRUE(keepassxc->ready()) << "KeePassXC could not be set up: " << keepassxc->problem();
  test::KeePassXcPerson person(*keepassxc, true, 3s);
  auto app = start_steps_app(keepassxc->address());

  const std::string not_found = "Credential not found: No matching entry found in secure storage";
  struct Case {
    const char* command;
    json args;
    json value;                           // what it answers
    std::optional<std::string> error;     // or the error it fails with
    std::optional<std::string> on_disk;   // then the database's only live entry holds this value
    bool none_on_disk = false;            // then the database has no live entry
  };
  const Case cases[] = {
      {"set_secure_setting", {{"key", "apiKey"}, {"value", "the-first-key"}}, nullptr, {}, "the-first-key"},
      {"get_secure_setting", {{"key", "apiKey"}}, "the-first-key", {}, {}},
      {"set_secure_setting", {{"key", "apiKey"}, {"value", "the-second-key"}}, nullptr, {}, "the-second-key"},
      {"get_secure_setting", {{"key", "apiKey"}}, "the-second-key", {}, {}},
      {"delete_secure_setting", {{"key", "apiKey"}}, nullptr, {}, {}, true},
      {"get_secure_setting", {{"key", "apiKey"}}, nullptr, not_found, {}},
  };
  std::string took;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    const auto done = answer(*app, step(c.command, c.args));
    ASSERT_TRUE(done.has_value()) << "no answer";
    took += " " + std::to_string(static_cast<int>(done->at("took").get<double>()));
    if (c.error) {
      EXPECT_FALSE(done->at("ok").get<bool>());
      EXPECT_EQ(done->at("error"), *c.error);
    } else {
      EXPECT_TRUE(done->at("ok").get<bool>()) << done->dump();
      EXPECT_EQ(done->at("value"), c.value);
    }
    if (c.on_disk) {
      EXPECT_TRUE(one_entry_holds(*keepassxc, *c.on_disk)) << "entries: " << json(keepassxc->entries_on_disk()).dump();
    }
    if (c.none_on_disk) {
      EXPECT_TRUE(wait_for([&] { return live_entries(*keepassxc).empty(); }, 10s))
          << "entries: " << json(keepassxc->entries_on_disk()).dump();
    }
  }
  EXPECT_TRUE(app->running());
  std::printf("[ measured ] save, read, save, read, delete, read answered in ms:%s; KeePassXC dialogs: %zu\n",
              took.c_str(), person.dialogs().size());
  EXPECT_EQ(end_steps(*app, "restart"), 0);
}

// A second process of the app, which KeePassXC has not seen: its read of the key that the first
// saved makes KeePassXC ask the person for access (answered after 3 s, beyond the limit of the
// secure-setting calls). Allowed, the read gives the key; Stop answers within 1 s meanwhile.
TEST_F(WindowSmoke, WithKeePassXcASecondProcessReadsTheKeyOnceThePersonAllowsItAccess) {
  QUILLON_REQUIRE_KEEPASSXC();
  auto keepassxc = test::KeePassXcKeyring::unlocked({});
  ASSERT_TRUE(keepassxc->ready()) << "KeePassXC could not be set up: " << keepassxc->problem();
  test::KeePassXcPerson person(*keepassxc, true, 3s);

  auto first = start_steps_app(keepassxc->address());
  const auto saved = answer(*first, step("set_secure_setting", {{"key", "apiKey"}, {"value", "the-account-key"}}));
  ASSERT_TRUE(saved.has_value()) << "the save never answered";
  EXPECT_TRUE(saved->at("ok").get<bool>()) << saved->dump();
  ASSERT_TRUE(wait_for([&] { return live_entries(*keepassxc).size() == 1; }, 10s)) << "the key was not stored";
  EXPECT_EQ(end_steps(*first, "restart"), 0);
  ASSERT_EQ(person.dialogs().size(), 0u) << "the process that made the entry was asked for access";

  auto second = start_steps_app(keepassxc->address());
  const int read = step("get_secure_setting", {{"key", "apiKey"}});
  std::vector<int> stops;
  ASSERT_TRUE(await_sending_stop_per_dialog(*second, person, {read}, stops)) << "the read never answered";
  const auto key = answer(*second, read);
  ASSERT_TRUE(key.has_value());
  EXPECT_TRUE(key->at("ok").get<bool>()) << key->dump();
  EXPECT_EQ(key->at("value"), "the-account-key");
  const auto dialogs = person.dialogs();
  ASSERT_EQ(dialogs.size(), 1u) << "KeePassXC asked for access once";
  EXPECT_EQ(dialogs[0].kind, test::KeePassXcPerson::Kind::access);
  EXPECT_TRUE(dialogs[0].answered.has_value());
  expect_each_stop_answered_within_a_second(*second, stops);
  std::printf("[ measured ] the second process's read answered after %.1f s (access allowed %.1f s after the "
              "request showed)\n",
              key->at("took").get<double>() / 1000.0,
              dialogs[0].answered ? seconds(dialogs[0].shown, *dialogs[0].answered) : -1.0);
  EXPECT_EQ(end_steps(*second, "restart"), 0);
}

// KeePassXC holding the keyring, its database locked. The page's read at start is held by
// KeePassXC until the person has typed the password in its dialog (3 s after it shows, beyond the
// limit of the secure-setting calls) and allowed the app access: then it gives the key. A save and
// a delete sent while the dialog is open wait behind it and answer ok once the database is
// unlocked. Stop answers within 1 s while each dialog is open.
TEST_F(WindowSmoke, WithKeePassXcLockedTheCallsWaitForThePasswordAndThenAnswer) {
  QUILLON_REQUIRE_KEEPASSXC();
  auto keepassxc = test::KeePassXcKeyring::locked(
      {{"com.quillon.lexaro", "apiKey", "the-account-key"}, {"com.quillon.lexaro", "sonioxApiKey", "the-speech-key"}});
  ASSERT_TRUE(keepassxc->ready()) << "KeePassXC could not be set up: " << keepassxc->problem();
  test::KeePassXcPerson person(*keepassxc, true, 3s);

  auto app = start_steps_app(keepassxc->address());
  const int read = step("get_secure_setting", {{"key", "apiKey"}});
  ASSERT_TRUE(asked_for_the_password(*app, person)) << "KeePassXC did not ask for the password";
  const int save = step("set_secure_setting", {{"key", "apiKey"}, {"value", "the-new-account-key"}});
  const int remove = step("delete_secure_setting", {{"key", "sonioxApiKey"}});
  std::vector<int> stops;
  ASSERT_TRUE(await_sending_stop_per_dialog(*app, person, {read, save, remove}, stops)) << "no answer";

  const auto key = answer(*app, read);
  const auto saved = answer(*app, save);
  const auto removed = answer(*app, remove);
  ASSERT_TRUE(key && saved && removed);
  EXPECT_TRUE(key->at("ok").get<bool>()) << key->dump();
  EXPECT_EQ(key->at("value"), "the-account-key");
  EXPECT_TRUE(saved->at("ok").get<bool>()) << saved->dump();
  EXPECT_TRUE(removed->at("ok").get<bool>()) << removed->dump();
  // KeePassXC asked for the password first, and once; the read waited for the person.
  const auto dialogs = person.dialogs();
  ASSERT_FALSE(dialogs.empty());
  EXPECT_EQ(dialogs[0].kind, test::KeePassXcPerson::Kind::unlock);
  EXPECT_EQ(person.shown(test::KeePassXcPerson::Kind::unlock), 1u) << "KeePassXC asked for the password again";
  EXPECT_GT(key->at("took").get<double>(), 3000.0) << "ms: the read answered before the person typed the password";
  EXPECT_FALSE(keepassxc->locked());

  const auto again = answer(*app, step("get_secure_setting", {{"key", "apiKey"}}));
  const auto gone = answer(*app, step("get_secure_setting", {{"key", "sonioxApiKey"}}));
  ASSERT_TRUE(again && gone);
  EXPECT_EQ(again->at("value"), "the-new-account-key") << again->dump();
  EXPECT_EQ(gone->at("error"), "Credential not found: No matching entry found in secure storage") << gone->dump();
  EXPECT_TRUE(one_entry_holds(*keepassxc, "the-new-account-key"))
      << "entries: " << json(keepassxc->entries_on_disk()).dump();
  expect_each_stop_answered_within_a_second(*app, stops);

  std::string shown;
  for (const auto& d : dialogs) {
    shown += std::string(d.kind == test::KeePassXcPerson::Kind::unlock ? " unlock" : " access") + " answered after " +
             std::to_string(d.answered ? seconds(d.shown, *d.answered) : -1.0).substr(0, 3) + " s;";
  }
  std::printf("[ measured ] read %.1f s, save %.1f s, delete %.1f s after they were sent; dialogs:%s\n",
              key->at("took").get<double>() / 1000.0, saved->at("took").get<double>() / 1000.0,
              removed->at("took").get<double>() / 1000.0, shown.c_str());
  EXPECT_EQ(end_steps(*app, "restart"), 0);
}

// The same locked database, and the person closes KeePassXC's unlock dialog with Escape (3 s
// after it shows): the read held at start fails saying the keyring stayed locked, not that the
// key is missing; a save sent while the dialog was open follows that answer and stores nothing;
// Stop answers within 1 s meanwhile, and the app runs on.
TEST_F(WindowSmoke, WithKeePassXcLockedAndItsDialogClosedTheCallsFailSayingTheKeyringStayedLocked) {
  QUILLON_REQUIRE_KEEPASSXC();
  auto keepassxc = test::KeePassXcKeyring::locked({{"com.quillon.lexaro", "apiKey", "the-account-key"}});
  ASSERT_TRUE(keepassxc->ready()) << "KeePassXC could not be set up: " << keepassxc->problem();
  test::KeePassXcPerson person(*keepassxc, false, 3s);

  auto app = start_steps_app(keepassxc->address());
  const int read = step("get_secure_setting", {{"key", "apiKey"}});
  ASSERT_TRUE(asked_for_the_password(*app, person)) << "KeePassXC did not ask for the password";
  const int save = step("set_secure_setting", {{"key", "apiKey"}, {"value", "the-new-account-key"}});
  std::vector<int> stops;
  ASSERT_TRUE(await_sending_stop_per_dialog(*app, person, {read, save}, stops)) << "no answer";

  const std::string stayed = "the keyring stayed locked: its unlock prompt was dismissed";
  const auto key = answer(*app, read);
  const auto saved = answer(*app, save);
  ASSERT_TRUE(key && saved);
  EXPECT_FALSE(key->at("ok").get<bool>());
  EXPECT_EQ(key->at("error"), "Credential not found: " + stayed);
  EXPECT_GT(key->at("took").get<double>(), 3000.0) << "ms: the read answered before the person closed the dialog";
  EXPECT_FALSE(saved->at("ok").get<bool>());
  EXPECT_EQ(saved->at("error"), "Failed to store credential: " + stayed);
  EXPECT_EQ(person.shown(test::KeePassXcPerson::Kind::unlock), 1u) << "KeePassXC asked for the password again";
  expect_each_stop_answered_within_a_second(*app, stops);
  EXPECT_TRUE(keepassxc->locked());
  EXPECT_EQ(keepassxc->value_on_disk("com.quillon.lexaro apiKey"), "the-account-key");

  // The app runs on.
  const auto stop = answer(*app, step("stop_translation"), 30s);
  ASSERT_TRUE(stop.has_value());
  EXPECT_TRUE(stop->at("ok").get<bool>());
  EXPECT_TRUE(keepassxc->running());
  std::printf("[ measured ] dialog closed: the read answered %.1f s after it was sent, the save %.1f s\n",
              key->at("took").get<double>() / 1000.0, saved->at("took").get<double>() / 1000.0);
  EXPECT_EQ(end_steps(*app, "restart"), 0);
}

// The window closes while the read at start is held by KeePassXC's unlock dialog: the process
// ends at once with exit 0 and leaves the dialog to KeePassXC.
TEST_F(WindowSmoke, WithKeePassXcLockedClosingWhileItsDialogIsOpenEndsTheProcessAtOnce) {
  QUILLON_REQUIRE_KEEPASSXC();
  auto keepassxc = test::KeePassXcKeyring::locked({{"com.quillon.lexaro", "apiKey", "the-account-key"}});
  ASSERT_TRUE(keepassxc->ready()) << "KeePassXC could not be set up: " << keepassxc->problem();
  auto app = start_steps_app(keepassxc->address());
  const int held = step("get_secure_setting", {{"key", "apiKey"}});
  std::string dialog;
  ASSERT_TRUE(wait_for([&] { return !(dialog = test::KeePassXcKeyring::unlock_dialog()).empty(); }, 60s))
      << "KeePassXC did not ask for the password";
  // Past the limit of the secure-setting calls: the read is held, not abandoned.
  std::this_thread::sleep_for(2s);
  ASSERT_FALSE(fs::exists(home_ / "steps" / (std::to_string(held) + ".answer.json")))
      << "the read answered before the close";

  const auto closing = std::chrono::steady_clock::now();
  const auto code = end_steps(*app, "close");
  const auto took = std::chrono::steady_clock::now() - closing;
  EXPECT_EQ(code, 0);
  EXPECT_LT(took, 2s);
  EXPECT_EQ(read_file(home_ / "report.json.window-events"), "close-requested\ndestroyed\n");
  EXPECT_TRUE(keepassxc->running()) << "KeePassXC ended with the app";
  std::printf("[ measured ] the process ended %.0f ms after the close was asked for, with KeePassXC's dialog open\n",
              std::chrono::duration<double, std::milli>(took).count());
}

// A locked database and a save with nothing before it: the save finds the collection locked and
// asks KeePassXC to unlock it, whose dialog waits for the person (3 s, beyond the calls' limit).
// Password typed: the key is stored, once. Dialog closed: the save fails saying so and the
// stored key stays as it was.
TEST_F(WindowSmoke, WithKeePassXcLockedASaveAloneUnlocksThroughItsDialog) {
  QUILLON_REQUIRE_KEEPASSXC();
  for (const bool typed : {true, false}) {
    SCOPED_TRACE(typed ? "password typed" : "dialog closed");
    auto keepassxc = test::KeePassXcKeyring::locked({{"com.quillon.lexaro", "apiKey", "the-account-key"}});
    ASSERT_TRUE(keepassxc->ready()) << "KeePassXC could not be set up: " << keepassxc->problem();
    test::KeePassXcPerson person(*keepassxc, typed, 3s);

    auto app = start_steps_app(keepassxc->address());
    const int save = step("set_secure_setting", {{"key", "apiKey"}, {"value", "the-new-account-key"}});
    std::vector<int> stops;
    ASSERT_TRUE(await_sending_stop_per_dialog(*app, person, {save}, stops)) << "no answer";
    const auto saved = answer(*app, save);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(person.shown(test::KeePassXcPerson::Kind::unlock), 1u);
    EXPECT_GT(saved->at("took").get<double>(), 3000.0) << "ms: the save answered before the person did";
    expect_each_stop_answered_within_a_second(*app, stops);
    if (typed) {
      EXPECT_TRUE(saved->at("ok").get<bool>()) << saved->dump();
      EXPECT_TRUE(one_entry_holds(*keepassxc, "the-new-account-key"))
          << "entries: " << json(keepassxc->entries_on_disk()).dump();
    } else {
      EXPECT_EQ(saved->at("error"),
                "Failed to store credential: the keyring stayed locked: its unlock prompt was dismissed")
          << saved->dump();
      EXPECT_TRUE(keepassxc->locked());
      EXPECT_EQ(keepassxc->value_on_disk("com.quillon.lexaro apiKey"), "the-account-key");
    }
    std::printf("[ measured ] %s: the save answered %.1f s after it was sent\n", typed ? "typed" : "closed",
                saved->at("took").get<double>() / 1000.0);
    EXPECT_EQ(end_steps(*app, "restart"), 0);
  }
}

// The page writes one console message of each kind. A development build passes every one on to
// the app's output; a release build only the warnings and errors, debug lines left out.
TEST_F(WindowSmoke, ReleaseBuildsPassOnOnlyThePagesWarningsAndErrors) {
  for (const bool release : {false, true}) {
    SCOPED_TRACE(release ? "release" : "development");
    const fs::path output = home_ / "output.txt";
    fs::remove(output);
    auto app = start_app(release ? std::vector<std::string>{"QUILLON_TEST_PAGE_CONSOLE=release"}
                                 : std::vector<std::string>{},
                         output);
    ASSERT_TRUE(wait_for_report(*app).has_value()) << read_file(output);
    EXPECT_EQ(quit(*app, "restart"), 0);
    const std::string text = read_file(output);
    SCOPED_TRACE(text);
    const auto has = [&](const std::string& needle) { return text.find(needle) != std::string::npos; };
    EXPECT_EQ(has("[DEBUG] fixture debug line"), !release);
    EXPECT_EQ(has("[FIXTURE] an info line"), !release);
    EXPECT_TRUE(has("[FIXTURE] a warning"));
    EXPECT_TRUE(has("[FIXTURE] an error"));
    if (!release) continue;
    for (const std::string line :
         {"[PAGE] [FIXTURE] a warning {\"n\":1}", "[PAGE] [FIXTURE] an error Error: boom",
          "[PAGE] Uncaught Error: uncaught boom", "[PAGE] Unhandled rejection: Error: rejected boom",
          "[PAGE] [CSP] refused style-src-elem inline"}) {
      EXPECT_TRUE(has(line)) << line;
    }
  }
}

// Without a window manager GDK runs the resize itself, as it does for the title bar's move, so
// real pointer drags (XTEST) on the edges resize the window here.
TEST_F(WindowSmoke, EdgesAndCornersResizeTheWindowDownToItsMinimumSize) {
  auto app = start_app();
  ASSERT_TRUE(wait_for_report(*app).has_value()) << "the page never reported";
  const std::string id = visible_window("^Quillon$");
  ASSERT_FALSE(id.empty());
  const Geometry start = geometry(id);
  ASSERT_EQ(start.width, 486);

  const auto drag = [&](int x, int y, int dx, int dy, const Geometry& expected) {
    return drag_pointer(id, x, y, dx, dy, expected);
  };
  const int middle = start.y + start.height / 2;
  // The left edge, one pixel inside: 60 pixels wider to the left.
  const Geometry wider{start.x - 60, start.y, 546, 929};
  EXPECT_EQ(drag(start.x + 1, middle, -60, 0, wider), wider);
  // The bottom left corner: wider to the left and taller.
  const Geometry corner{wider.x - 40, start.y, 586, 979};
  EXPECT_EQ(drag(wider.x + 1, start.y + 929 - 1, -40, 50, corner), corner);
  // The right edge far inwards: the window stops at its minimum width; its left edge stays.
  const Geometry narrow{corner.x, start.y, 324, 979};
  EXPECT_EQ(drag(corner.x + corner.width - 2, middle, -700, 0, narrow), narrow);
  // A press away from the edges is the page's: nothing moves or resizes.
  EXPECT_EQ(drag(narrow.x + 160, middle, 30, 30, narrow), narrow);

  EXPECT_EQ(quit(*app, "restart"), 0);
}

// With a compositor the window's surface has alpha and a shadow band round the visible window,
// which keeps its size and place; the window manager learns the band from _GTK_FRAME_EXTENTS.
// The test itself claims the compositor's selection: nothing is composited, but the app sees a
// composited screen.
TEST_F(WindowSmoke, WithACompositorTheWindowDrawsAShadowRoundItself) {
  test::CompositorSelection compositor;
  ASSERT_TRUE(compositor.owned()) << "the compositor's selection is taken";
  auto app = start_app();
  const auto report = wait_for_report(*app);
  ASSERT_TRUE(report.has_value()) << "the page never reported";
  EXPECT_EQ(report->at("viewport"), json({486, 929}));
  EXPECT_EQ(report->at("violationsAtLoad"), json::array());

  const std::string id = visible_window("^Quillon$");
  ASSERT_FALSE(id.empty());
  const int band = 12;
  const ScreenPoint visible = placed_at(WindowSize{486, 929});
  EXPECT_EQ(geometry(id), (Geometry{visible.x - band, visible.y - band, 486 + 2 * band, 929 + 2 * band}));
  EXPECT_NE(capture("xwininfo -id " + id).find("Depth: 32"), std::string::npos);
  EXPECT_NE(capture("xprop -id " + id + " _GTK_FRAME_EXTENTS").find("= 12, 12, 12, 12"), std::string::npos);
  EXPECT_NE(capture("xprop -id " + id + " WM_NORMAL_HINTS").find("minimum size: 348 by 564"), std::string::npos);

  // Clear at the band's outer edge, darker towards the visible edge, opaque inside.
  const unsigned long window = std::stoul(id);
  const auto outer = test::window_pixel_alpha(window, 0, 300);
  const auto inner = test::window_pixel_alpha(window, band - 1, 300);
  const auto page = test::window_pixel_alpha(window, band + 100, 300);
  ASSERT_TRUE(outer && inner && page);
  EXPECT_LT(*outer, *inner);
  EXPECT_GT(*inner, 40);
  EXPECT_EQ(*page, 255);

  // The band grips as a whole; after the resize the band is still the window manager's to know.
  const Geometry start = geometry(id);
  const Geometry wider{start.x - 30, start.y, start.width + 30, start.height};
  EXPECT_EQ(drag_pointer(id, start.x + 2, start.y + start.height / 2, -30, 0, wider), wider);
  EXPECT_NE(capture("xprop -id " + id + " _GTK_FRAME_EXTENTS").find("= 12, 12, 12, 12"), std::string::npos);

  EXPECT_EQ(quit(*app, "restart"), 0);
}

// The page asks for a save path; the chosen name is not UTF-8 in the system's file name encoding
// (here Latin-1, so "café.txt" becomes the byte 0xE9). The page gets an error; the app goes on.
TEST_F(WindowSmoke, AChosenFileNameThatIsNotUtf8AnswersTheSaveDialogWithAnError) {
  auto app = start_app({"QUILLON_TEST_MODE=save-dialog", "G_FILENAME_ENCODING=ISO-8859-1"});
  std::string dialog;
  ASSERT_TRUE(wait_for(
      [&] {
        dialog = visible_window("^Save$");
        return !dialog.empty() || !app->running();
      },
      60s));
  ASSERT_FALSE(dialog.empty()) << "no save dialog";
  // Real key events (XTEST) to the focused dialog; Return chooses the name it offers.
  capture("xdotool windowfocus --sync " + dialog + " key Return 2>&1");
  const auto report = wait_for_report(*app);
  ASSERT_TRUE(report.has_value()) << "the app ended";
  EXPECT_EQ(report->at("answer"),
            json({{"ok", false}, {"error", "The chosen file name is not valid UTF-8; choose another name"}}));
  EXPECT_EQ(report->at("echo"), json({{"after", "save"}}));
  EXPECT_EQ(quit(*app, "restart"), 0);
}

#ifdef QUILLON_PRODUCT_APP
// The product itself on its first run (default theme, no key stored): its real window is
// pictured to test-artifacts/window-product.png, and its own Close button ends it. It runs in a
// network namespace of its own, so nothing it asks for (flag pictures, the update check) can
// leave the machine, and with a private session bus, so no keyring entry is shared.
TEST_F(WindowSmoke, ProductWindowFirstRunIsPicturedAndClosesFromItsTitleBar) {
  if (std::system("unshare --net -- true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no network namespace can be made here (needs root); the product is not started outside one";
  }
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  // An unlocked keyring on the private bus, as on a desktop (without one the bus tries to start
  // one, and the first secure-setting call gives up after its own limit).
  const std::string launch =
      "printf %s quillon-smoke | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec \"$0\"";
  Child app({"unshare", "--net", "--", "dbus-run-session", "--", "sh", "-c", launch, QUILLON_PRODUCT_APP}, home_,
            {"HOME=" + home_.string(), "XDG_CONFIG_HOME=" + (home_ / "config").string(),
             "XDG_DATA_HOME=" + (home_ / "data").string(), "XDG_CACHE_HOME=" + (home_ / "cache").string(),
             "PATH=" + (home_ / "bin").string() + ":" + path, "DBUS_SESSION_BUS_ADDRESS=",
             "ASAN_OPTIONS=detect_leaks=0"});

  std::string id;
  ASSERT_TRUE(wait_for(
      [&] {
        id = capture("xdotool search --onlyvisible --name '^Quillon$' 2>/dev/null | head -n 1");
        while (!id.empty() && id.back() == '\n') id.pop_back();
        return !id.empty() || !app.running();
      },
      120s));
  ASSERT_FALSE(id.empty()) << "the product window never showed";

  // The start document is a plain near-black surface and the bare window a plain light one; the
  // page in its default theme is mostly white with text and controls. Wait for that picture. The
  // web view draws through its own surface, so the picture is cut from the whole screen.
  const std::string info = capture("xwininfo -id " + id);
  const int left = *number_after(info, "Absolute upper-left X:");
  const int top = *number_after(info, "Absolute upper-left Y:");
  const int width = *number_after(info, "Width:");
  const int height = *number_after(info, "Height:");
  fs::create_directories(QUILLON_ARTIFACTS_DIR);
  const std::string picture = std::string(QUILLON_ARTIFACTS_DIR) + "/window-product.png";
  const std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(left) + "+" +
                           std::to_string(top);
  std::string stats;
  const bool drawn = wait_for(
      [&] {
        capture("import -window root -crop " + crop + " +repage " + picture + " 2>/dev/null");
        stats = capture("identify -format '%k %[fx:mean]' " + picture + " 2>/dev/null");
        std::istringstream in(stats);
        long colours = 0;
        double brightness = 0;
        in >> colours >> brightness;
        return colours > 200 && brightness > 0.7;
      },
      90s);
  EXPECT_TRUE(drawn) << "colours and mean brightness: " << stats;

  // The title bar's Close (top right, 38 px wide, 43 px high): with no history it ends the app.
  const int x = left + width - 19;
  const int y = top + 21;
  capture("xdotool windowraise " + id + " mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  const auto status = app.wait(60s);
  ASSERT_TRUE(status.has_value()) << "the product did not end after Close";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}
#endif

// Every command of the product answers through the real bridge: the page calls each one once
// and none is missing, refuses its arguments or stays silent. Whatever could reach a server is
// pointed at a closed loopback port (arguments) or a closed loopback proxy (built-in servers).
TEST_F(WindowSmoke, EveryProductCommandAnswersThroughTheBridge) {
  const std::string closed = "http://127.0.0.1:9";
  auto app = start_app({"QUILLON_TEST_MODE=commands", "http_proxy=" + closed, "https_proxy=" + closed,
                        "HTTP_PROXY=" + closed, "HTTPS_PROXY=" + closed, "ALL_PROXY=" + closed, "no_proxy=",
                        "NO_PROXY="});
  const auto report = wait_for_report(*app);
  ASSERT_TRUE(report.has_value()) << "the page never reported";
  SCOPED_TRACE(report->dump(2));
  ASSERT_FALSE(report->contains("error"));
  const json& results = report->at("results");

  std::size_t answered = 0;
  for (const CommandSpec& spec : command_table()) {
    const std::string name(spec.name);
    if (name == "restart_app") continue;
    SCOPED_TRACE(name);
    ASSERT_TRUE(results.contains(name));
    const json& result = results[name];
    ASSERT_FALSE(result.contains("timeout")) << "no answer within 20 s";
    if (!result["ok"].get<bool>()) {
      const std::string error = result["error"];
      EXPECT_NE(error, "Command " + name + " not found");
      EXPECT_EQ(error.rfind("invalid args", 0), std::string::npos) << error;
    }
    ++answered;
  }
  EXPECT_EQ(answered + 1, command_table().size());

  // A few answers that show the bodies ran on the app's own state and files.
  EXPECT_EQ(results["set_volume"], json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(results["read_file_content"], json({{"ok", true}, {"value", ""}}));
  EXPECT_EQ(read_file(home_ / "raw.txt"), "smoke ✓");
  EXPECT_EQ(results["save_tts_as"]["error"], "No TTS audio available. Generate TTS first.");
  EXPECT_EQ(results["install_update"]["error"], "Installer not found: " + (home_ / "no-such-installer").string());
  EXPECT_TRUE(results["get_mic_devices"]["ok"].get<bool>() || std::getenv("PULSE_SERVER") == nullptr);

  EXPECT_EQ(quit(*app, "restart"), 0);
}

}  // namespace
}  // namespace quillon
