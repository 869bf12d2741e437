// Whole translation sessions in the real window: the test build of the app, its real page driven
// through the page hook (clicks and inputs as a user makes them), the real PulseAudio server with
// a virtual microphone fed from a WAV file and the null sink's monitor recorded, and the loopback
// stand-in of the session server and the live service, with and without scripted faults.
#include "tests/e2e/e2e_harness.hpp"

#include "test_build/test_endpoints.hpp"
#include "tests/support/pulse_recorder.hpp"
#include "tests/support/pulse_server.hpp"
#include "tools/standin/standin.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace quillon::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using standin::LiveFault;
using standin::SessionFault;

// The stand-in streams them by turns as short fragments cut mid-word, its last word whole ("Và
// câu thứ ba." ends in the short piece " ba.", which must reach the history too), and as growing
// texts with one of them sent twice and the whole sentence again after generationComplete.
const std::vector<std::string> kSentences = {
    "Xin chào các bạn thân mến.", "Hôm nay trời rất đẹp.", "Và câu thứ ba.",
    "Chúng ta bắt đầu cuộc họp nhé.", "Cảm ơn mọi người đã lắng nghe.", "Hẹn gặp lại vào tuần sau."};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class EndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before any thread exists: everything this process starts shares the namespace.
    isolation_error_ = isolate_network();
  }

  void SetUp() override {
    ASSERT_FALSE(isolation_error_) << "the end-to-end test needs a network namespace of its own (run as root): "
                                   << *isolation_error_;
    if (!std::getenv("DISPLAY")) {
      if (test::running_in_ci()) FAIL() << "no X display (CI=true needs one; run through scripts/services)";
      GTEST_SKIP() << "no X display: run through scripts/services";
    }
    QUILLON_REQUIRE_PULSE_SERVER();

    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    home_ = fs::temp_directory_path() / ("quillon-e2e-" + std::to_string(getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_);
    artifacts_ = fs::path(QUILLON_ARTIFACTS_DIR) / "e2e";
    fs::create_directories(artifacts_);
    log_ = artifacts_ / (std::string(info->name()) + ".log");
    fs::remove(log_);

    const fs::path wav = artifacts_ / "microphone.wav";
    write_tone_wav(wav, 2.0, 440.0);
    mic_ = VirtualMicrophone::load("qe2emic", "QuillonE2EMic", home_ / "mic.fifo", wav);
    ASSERT_TRUE(mic_);

    standin::StandinOptions options;
    options.session_port = test_build::kSessionPort;
    options.live_port = test_build::kLivePort;
    options.live_tls = {read_file(test_build::kServerChainFile), read_file(test_build::kServerKeyFile)};
    options.account_key = kAccountKey;
    options.scrambled = true;
    options.sentences = kSentences;
    options.sentence_every = 600ms;
    options.drop_after = 30;
    standin_ = std::make_unique<standin::Standin>(options);

    app_ = std::make_unique<App>(home_, log_);
    ASSERT_TRUE(wait_for([&] { return app_->install_helpers() || !app_->process().running(); }, 90s))
        << "the page never came up; see " << log_;
    ASSERT_TRUE(app_->process().running()) << "the app ended; see " << log_;
  }

  void TearDown() override {
    // A crashed page process leaves a blank window, whatever else the test saw.
    EXPECT_EQ(read_file(log_).find("The page's web process"), std::string::npos) << "see " << log_;
    app_.reset();
    standin_.reset();
    mic_.reset();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  json page(const std::string& body) { return app_->page(body); }
  bool page_until(const std::string& condition, std::chrono::milliseconds limit) {
    return app_->page_until(condition, limit);
  }
  void set_key_and_microphone() {
    const auto failed = app_->set_key_and_microphone(kAccountKey, "QuillonE2EMic");
    ASSERT_FALSE(failed) << *failed;
  }

  void press_start() { page("e2e.click('button[aria-label=Start]');"); }
  void press_stop() { page("e2e.click('button[aria-label=Stop]');"); }

  std::vector<std::string> states() { return page("return e2e.states();").get<std::vector<std::string>>(); }
  std::vector<std::string> errors() { return page("return e2e.errors();").get<std::vector<std::string>>(); }
  // The history's texts once its typing effect has finished, without the error lines.
  std::vector<std::string> sentences_in_history() {
    EXPECT_TRUE(page_until("e2e.typing() === 0", 15s));
    std::vector<std::string> out;
    for (const auto& text : page("return e2e.history();").get<std::vector<std::string>>()) {
      if (text.rfind("Error:", 0) != 0) out.push_back(text);
    }
    return out;
  }
  std::size_t sentences_sent() { return standin_->live_tally().sentences_sent.size(); }

  // Holds back further sentences and lets those on their way arrive (each ends its turn, with
  // generationComplete and then turnComplete, each a "translation-done"), so that afterwards the
  // history must hold exactly what the service said.
  void quiet() {
    standin_->set_sentences_enabled(false);
    const std::size_t sent = sentences_sent();
    EXPECT_TRUE(page_until("e2e.events.filter((m) => m.event === 'translation-done').length >= " +
                               std::to_string(2 * sent),
                           20s))
        << "the page got fewer turns than the " << sent << " sentences sent";
  }
  void stop_after_quiet() {
    quiet();
    press_stop();
    ASSERT_TRUE(page_until("e2e.states().at(-1) === 'Idle'", 15s)) << json(states()).dump();
  }

  static constexpr const char* kAccountKey = "acct-e2e-key";
  static inline std::optional<std::string> isolation_error_;
  fs::path home_;
  fs::path artifacts_;
  fs::path log_;
  std::unique_ptr<VirtualMicrophone> mic_;
  std::unique_ptr<standin::Standin> standin_;
  std::unique_ptr<App> app_;
};

// The main road: key, microphone, Start; "Connecting" then "Streaming"; the scripted sentences
// in the history exactly once and in order; the microphone's tone, resampled by the service,
// played on the null sink; the levels move; Stop; Save writes the history; Close asks first.
TEST_F(EndToEnd, AWholeSessionFromStartToClose) {
  set_key_and_microphone();
  auto recorder = test::PulseRecorder::start("qnull.monitor");
  ASSERT_TRUE(recorder.ok()) << recorder.error();
  const auto started = std::chrono::steady_clock::now();
  press_start();
  ASSERT_TRUE(page_until("e2e.states().includes('Streaming')", 20s)) << json(states()).dump();
  const auto streaming_after = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(states().front(), "Connecting");
  EXPECT_TRUE(page_until("e2e.status() === 'Translating'", 5s)) << page("return e2e.status();");

  ASSERT_TRUE(wait_for([&] { return sentences_sent() >= 4; }, 30s)) << "sentences sent: " << sentences_sent();
  // The page keeps the output silent for 3 s after Start, then raises it over 5 s.
  std::this_thread::sleep_until(started + streaming_after + 6500ms);
  // The page may lag behind on a loaded machine; exactness is checked once the service is quiet.
  EXPECT_TRUE(page_until("e2e.history().length >= 3", 30s));
  capture("import -window root " + (artifacts_ / "streaming.png").string() + " 2>&1");
  // The service's speech on the null sink: the last second recorded while it streams.
  const std::size_t recorded = (*recorder)->wait_until_flowing(5s);
  ASSERT_GT(recorded, test::PulseRecorder::kRate) << "nothing reached the null sink";
  const auto played = (*recorder)->take(test::PulseRecorder::kRate, 10s, recorded - test::PulseRecorder::kRate);
  stop_after_quiet();

  // Nothing lost, nothing twice, in order, from turns of both forms.
  const auto tally = standin_->live_tally();
  EXPECT_EQ(sentences_in_history(), tally.sentences_sent);
  EXPECT_GT(tally.growing_turns, 0u);
  EXPECT_LT(tally.growing_turns, tally.sentences_sent.size());
  EXPECT_TRUE(errors().empty()) << json(errors()).dump();
  // Stop: "Stopping" after the last "Streaming", then "Idle" (from the stop and from the
  // session's own end) and nothing else.
  const auto all_states = states();
  const auto stopping = std::find(all_states.begin(), all_states.end(), "Stopping");
  ASSERT_NE(stopping, all_states.end()) << json(all_states).dump();
  EXPECT_EQ(std::find(stopping, all_states.end(), "Streaming"), all_states.end());
  EXPECT_TRUE(std::all_of(stopping + 1, all_states.end(), [](const std::string& s) { return s == "Idle"; }))
      << json(all_states).dump();
  EXPECT_NE(stopping + 1, all_states.end());
  EXPECT_EQ(standin_->session_requests(), 1u);
  EXPECT_EQ(tally.connections, 1u);
  ASSERT_EQ(tally.setups.size(), 1u);
  EXPECT_NE(tally.setups[0].find("\"setup\""), std::string::npos);

  // The levels: the microphone's and the player's both moved.
  const json levels = page("return e2e.levels();");
  double input = 0;
  double output = 0;
  for (const auto& level : levels) {
    input = std::max(input, level.value("input", 0.0));
    output = std::max(output, level.value("output", 0.0));
  }
  EXPECT_GT(levels.size(), 5u);
  EXPECT_GT(input, 0.05);
  EXPECT_GT(output, 0.05);

  // The tone came back: loud enough, and at 440 Hz (the median period between rising zero
  // crossings of loud cycles, which gaps in the playback cannot bend).
  ASSERT_EQ(played.size(), test::PulseRecorder::kRate);
  double peak = 0;
  std::vector<std::size_t> periods;
  std::size_t last_rise = 0;
  double cycle_peak = 0;
  for (std::size_t i = 1; i < played.size(); ++i) {
    const double v = std::fabs(played[i]);
    peak = std::max(peak, v);
    cycle_peak = std::max(cycle_peak, v);
    if (played[i - 1] < 0 && played[i] >= 0) {
      const std::size_t period = i - last_rise;
      if (last_rise > 0 && cycle_peak > 0.03 && period >= 48 && period <= 480) periods.push_back(period);
      last_rise = i;
      cycle_peak = 0;
    }
  }
  EXPECT_GT(peak, 0.05);
  ASSERT_GT(periods.size(), 20u);
  std::nth_element(periods.begin(), periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2), periods.end());
  EXPECT_NEAR(static_cast<double>(test::PulseRecorder::kRate) / static_cast<double>(periods[periods.size() / 2]),
              440.0, 25.0);

  // Save: to the file remembered from an earlier save, so no file chooser opens.
  const fs::path saved = home_ / "history.txt";
  page("await e2e.invoke('set_save_path', {path: " + json(saved.string()).dump() + "});");
  page("e2e.click('button[title=\"Save translation\"]');");
  ASSERT_TRUE(wait_for([&] { return fs::exists(saved); }, 10s));
  std::string expected;
  for (const auto& s : tally.sentences_sent) expected += (expected.empty() ? "" : "\n\n") + s;
  EXPECT_TRUE(wait_for([&] { return read_file(saved) == expected; }, 5s)) << read_file(saved);

  // Close: the history holds text, so the app asks; "No" ends it with exit code 0.
  page("e2e.click('button[aria-label=Close]');");
  std::string dialog;
  ASSERT_TRUE(wait_for([&] {
    dialog = capture("xdotool search --onlyvisible --name '^Unsaved Changes$' 2>/dev/null | head -n 1");
    return !dialog.empty();
  }, 10s)) << "no \"Unsaved Changes\" dialog";
  capture("import -window root " + (artifacts_ / "unsaved-changes.png").string() + " 2>&1");
  while (!dialog.empty() && dialog.back() == '\n') dialog.pop_back();
  // Real key events (XTEST) to the focused dialog: GTK ignores synthetic ones. Escape is "No".
  capture("xdotool windowfocus --sync " + dialog + " key Escape 2>&1");
  const auto status = app_->process().wait(20s);
  ASSERT_TRUE(status.has_value()) << "the app did not end";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);

  std::ofstream(artifacts_ / "timings.txt")
      << "start_to_streaming_ms " << std::chrono::duration_cast<std::chrono::milliseconds>(streaming_after).count()
      << "\n";
}

// The live service drops the connection mid-session: the error is shown, the state is Idle, and
// a new Start works.
TEST_F(EndToEnd, ADroppedConnectionEndsTheSessionAndANewStartWorks) {
  standin_->queue_live_fault(LiveFault::Drop);
  set_key_and_microphone();
  press_start();
  ASSERT_TRUE(page_until("e2e.errors().length > 0", 30s)) << json(states()).dump();
  ASSERT_TRUE(page_until("e2e.states().at(-1) === 'Idle'", 10s)) << json(states()).dump();
  EXPECT_NE(errors().back().find("Provider session error"), std::string::npos) << json(errors()).dump();
  EXPECT_TRUE(page_until("e2e.history().some((t) => t.startsWith('Error:'))", 5s));
  const auto before = sentences_sent();

  press_start();
  ASSERT_TRUE(page_until("e2e.states().filter((s) => s === 'Streaming').length === 2", 20s)) << json(states()).dump();
  ASSERT_TRUE(wait_for([&] { return sentences_sent() >= before + 2; }, 20s));
  stop_after_quiet();
  EXPECT_EQ(sentences_in_history(), standin_->live_tally().sentences_sent);
  EXPECT_EQ(standin_->live_tally().connections, 2u);
}

// The session server answers 500, then something unreadable: each failure is shown, and the
// page's own reconnect starts again until a session streams.
TEST_F(EndToEnd, SessionServerFailuresAreShownAndTheReconnectGetsThrough) {
  standin_->queue_session_fault(SessionFault::ServerError);
  standin_->queue_session_fault(SessionFault::Garbage);
  set_key_and_microphone();
  press_start();
  ASSERT_TRUE(wait_for([&] { return standin_->session_requests() >= 3 && sentences_sent() >= 2; }, 40s))
      << "session requests: " << standin_->session_requests() << " states: " << json(states()).dump();
  stop_after_quiet();
  const auto reported = errors();
  ASSERT_EQ(reported.size(), 2u) << json(reported).dump();
  EXPECT_NE(reported[0].find("500"), std::string::npos) << reported[0];
  EXPECT_NE(reported[1], reported[0]);
  const auto lines = page("return e2e.history();").get<std::vector<std::string>>();
  for (const auto& error : reported) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Error: " + error), lines.end()) << json(lines).dump();
  }
  EXPECT_EQ(sentences_in_history(), standin_->live_tally().sentences_sent);
  EXPECT_EQ(standin_->session_requests(), 3u);
  EXPECT_EQ(standin_->live_tally().connections, 1u);
}

// The live service refuses twice for its rate limit (closing the socket with 1011, as the public
// service does) and then sends malformed frames between its answers:
// two retries, then a session whose sentences all reach the history once.
TEST_F(EndToEnd, ConflictsAreRetriedAndMalformedFramesAreSkipped) {
  standin_->queue_live_fault(LiveFault::Conflict);
  standin_->queue_live_fault(LiveFault::Conflict);
  standin_->queue_live_fault(LiveFault::Malformed);
  set_key_and_microphone();
  press_start();
  ASSERT_TRUE(wait_for([&] { return sentences_sent() >= 3; }, 40s))
      << "connections: " << standin_->live_tally().connections << " states: " << json(states()).dump();
  // Each retry notice reaches the page as an error, which leaves the page showing Start while
  // the session streams on; end it the way Stop does.
  quiet();
  page("await e2e.invoke('stop_translation', {});");
  ASSERT_TRUE(page_until("e2e.states().at(-1) === 'Idle'", 15s)) << json(states()).dump();
  const auto tally = standin_->live_tally();
  EXPECT_EQ(tally.connections, 3u);
  EXPECT_EQ(standin_->session_requests(), 1u);
  EXPECT_EQ(sentences_in_history(), tally.sentences_sent);
  // Each conflict is reported, then its retry notice.
  const std::string refusal = "RESOURCE_EXHAUSTED: Resource has been exhausted (e.g. check quota).";
  EXPECT_EQ(errors(), (std::vector<std::string>{refusal,
                                                "API conflict \u2014 retrying in 1s (attempt 1/3)",
                                                refusal,
                                                "API conflict \u2014 retrying in 2s (attempt 2/3)"}));
}

// A service that acknowledges and then says nothing: the session ends by itself after the test
// build's silence limit.
TEST_F(EndToEnd, ASilentServiceEndsTheSessionAfterTheSilenceLimit) {
  standin_->queue_live_fault(LiveFault::Silent);
  set_key_and_microphone();
  press_start();
  ASSERT_TRUE(page_until("e2e.states().includes('Streaming')", 20s)) << json(states()).dump();
  ASSERT_TRUE(wait_for([&] { return standin_->live_tally().audio_pieces > 0; }, 10s));
  const auto streaming = std::chrono::steady_clock::now();
  ASSERT_TRUE(page_until("e2e.states().at(-1) === 'Idle'", test_build::kSilence + 10s)) << json(states()).dump();
  const auto ended_after = std::chrono::steady_clock::now() - streaming;
  EXPECT_GE(ended_after, test_build::kSilence - 1s);
  const auto seen = states();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "Stopping"), 0);  // nobody pressed Stop
  EXPECT_TRUE(sentences_in_history().empty());
}

}  // namespace
}  // namespace quillon::e2e
