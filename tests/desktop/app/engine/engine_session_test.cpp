// Whole sessions: start_translation through the engine thread, source choice, session runner,
// event bridge and level reports, and the stop and close paths, against scripted fakes.
#include "core/util/base64.hpp"
#include "core/util/log.hpp"
#include "desktop/native/app/engine/engine_thread.hpp"
#include "desktop/native/app/engine/stop_commands.hpp"
#include "tests/desktop/app/engine/engine_fakes.hpp"
#include "tests/desktop/app/engine/fake_capture.hpp"
#include "desktop/native/app/engine/session_server.hpp"
#include "tests/support/fake_engine_player.hpp"
#include "tests/support/fake_session_server.hpp"
#include "tests/support/recording_emitter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace quillon {
namespace {

using namespace std::chrono_literals;
using test::PageEvent;

// Payloads are compared as JSON text, so the quotes are part of the expected value.
const PageEvent kConnecting{"engine-state", R"("Connecting")"};
const PageEvent kStreaming{"engine-state", R"("Streaming")"};
const PageEvent kStopping{"engine-state", R"("Stopping")"};
const PageEvent kIdle{"engine-state", R"("Idle")"};
const PageEvent kError{"engine-state", R"("Error")"};

// Built through the JSON helper and then relabelled as plain text. The loopback test expects this
// body to turn up as the last part of the error message.
test::FakeResponse FakeResponseFor401() {
  test::FakeResponse r = test::FakeResponse::json(401, "no such account");
  r.content_type = "text/plain";
  return r;
}

// Runs real sessions on the real engine thread with only the outer services replaced: emitter,
// capture, connector, provider and player. Tests start a session, wait for an event or the Idle
// phase, and then read what the fakes recorded. A test that needs another service copies the
// context and replaces that one.
class EngineSession : public ::testing::Test {
 protected:
  EngineSession() {
    auto ctx = std::make_shared<EngineContext>();
    ctx->services.emitter = emitter;
    ctx->services.capture = test::fake_capture(capture);
    ctx->services.connect = test::fake_connector(connect);
    ctx->services.make_provider = test::scripted_provider(provider);
    // Short enough that even a session of a few milliseconds can produce level reports.
    ctx->services.level_interval = 5ms;
    ctx->shared.audio_player->set(player);
    context = ctx;
  }
  ~EngineSession() override {
    // The engine thread holds the context: wait for it here, so the session manager is never
    // destroyed on the thread it would wait for.
    auto& session = *context->shared.session;
    // Allows about 5 s (1000 polls of 5 ms) for a session that is still ending. A test whose
    // provider waits for the stop flag has to stop the session itself, or this wait runs out.
    for (int i = 0; i < 1000 && session.phase() != SessionPhase::Idle; ++i) {
      std::this_thread::sleep_for(5ms);
    }
    // A claim that succeeds is given back at once, so the manager is not left busy when it is
    // destroyed.
    if (session.start()) session.finish();
  }

  static StartRequest request(std::string mode = "translate") {
    StartRequest r;
    r.target_lang = "vi";
    r.source_lang = "en";
    r.mode = std::move(mode);
    r.server_url = "wss://sessions.example.test/";
    r.api_key = SecretBytes(std::string_view("account-key"));
    r.platform = "desktop";
    return r;
  }

  Status start(StartRequest r) { return start_translation(context, std::move(r)); }
  bool wait_for_idle_event() const { return emitter->wait_for("engine-state", R"("Idle")"); }
  // Polls for about 2 s and then returns without failing, so a test that depends on the phase has
  // to assert it afterwards. The Idle event alone is not enough to wait for, because the runner
  // still has steps to do around it.
  void wait_for_idle_phase() const {
    for (int i = 0; i < 2000 && context->shared.session->phase() != SessionPhase::Idle; ++i) {
      std::this_thread::sleep_for(1ms);
    }
  }
  EngineState state() const { return context->shared.engine_state->get(); }

  // These initialisers run before the constructor body, which can therefore hand the fakes to the
  // context. They are shared pointers because the engine side keeps using them while the test
  // reads them.
  std::shared_ptr<test::RecordingEmitter> emitter = std::make_shared<test::RecordingEmitter>();
  std::shared_ptr<test::CaptureCalls> capture = std::make_shared<test::CaptureCalls>();
  std::shared_ptr<test::ConnectScript> connect = std::make_shared<test::ConnectScript>();
  std::shared_ptr<test::ProviderScript> provider = std::make_shared<test::ProviderScript>();
  std::shared_ptr<test::FakeEnginePlayer> player = std::make_shared<test::FakeEnginePlayer>();
  std::shared_ptr<EngineContext> context;
};

TEST_F(EngineSession, AWholeSessionRunsConnectingStreamingLevelsThenIdle) {
  // 1920 bytes of speech are 40 ms at 48 bytes per millisecond. The chunk comes first, so both
  // text events after it must carry total_ms 40.
  provider->events = {engine_event::AudioChunk{base64::encode(std::string(1920, '\0'))},
                      engine_event::TextDelta{"Xin ch\xC3\xA0o"},
                      engine_event::SentenceSegment{"Xin ch\xC3\xA0o."},
                      engine_event::TurnStarted{}, engine_event::ResponseCompleted{}};
  log::Capture logs;
  ASSERT_TRUE(start(request()).ok());
  ASSERT_TRUE(wait_for_idle_event());
  wait_for_idle_phase();

  const auto events = emitter->events();
  // Stops the test before the indexing below if events are missing.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], kConnecting);
  EXPECT_EQ(events[1], kStreaming);
  EXPECT_EQ(events.back(), kIdle);  // nothing, "audio-level" included, after the end
  // Level reports fall between the other events at times that vary from run to run, so only their
  // presence is checked here. The exact order is checked on the list without them.
  EXPECT_GE(std::count_if(events.begin(), events.end(),
                          [](const PageEvent& e) { return e.name == "audio-level"; }),
            1);
  EXPECT_EQ(emitter->without_levels(),
            (std::vector<PageEvent>{
                kConnecting, kStreaming,
                {"translation-delta", "{\"text\":\"Xin ch\xC3\xA0o\",\"total_ms\":40}"},
                {"sentence-segment", "{\"text\":\"Xin ch\xC3\xA0o.\",\"total_ms\":40}"},
                {"turn-start", "null"}, {"translation-done", "null"}, kIdle}));

  EXPECT_EQ(state(), EngineState::idle());
  EXPECT_EQ(context->shared.session->phase(), SessionPhase::Idle);
  EXPECT_EQ(player->played().size(), 1u);
  EXPECT_EQ(player->stops_.load(), 1);
  // The capture flag published for the session is raised at its end, the runner's last step
  // (after the Idle phase).
  const StopFlag flag = context->shared.capture_stop->get();
  ASSERT_TRUE(flag);
  // Compares pointers: the published flag must be the very object the capture was opened with, or
  // raising it would not reach the capture.
  EXPECT_EQ(flag, capture->last_stop);
  for (int i = 0; i < 5000 && !flag->load(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(flag->load());
  // The request names no device, so the default microphone is opened.
  EXPECT_EQ(capture->take(), std::vector<std::string>{"mic:<default>"});

  EXPECT_EQ(connect->url, "wss://sessions.example.test/");
  EXPECT_EQ(connect->account_key, "account-key");
  EXPECT_EQ(connect->platform, "desktop");
  EXPECT_EQ(provider->key, "live-key");
  // Recorded by the provider's destructor, so it also shows that the provider has been destroyed
  // by now.
  EXPECT_TRUE(provider->key_wiped_before_release);
  ASSERT_TRUE(provider->config);
  EXPECT_EQ(provider->config->target_language, "vi");
  EXPECT_EQ(provider->config->source_language, "en");
  EXPECT_EQ(provider->config->voice, "Tina");
  EXPECT_EQ(provider->config->modalities, (std::vector<std::string>{"audio", "text"}));
  EXPECT_EQ(provider->config->agent_text, std::nullopt);
  EXPECT_EQ(provider->config->sample_rate, 16000u);
  // The prompt must hold the language's name, not the code "vi" that the request carries.
  EXPECT_NE(provider->config->system_prompt.find("into Vietnamese."), std::string::npos);

  EXPECT_TRUE(logs.contains("[START] Attempting to start translation session"));
  EXPECT_TRUE(logs.contains("[START] Session acquired: 1"));
  EXPECT_TRUE(logs.contains("[START] Engine thread spawned successfully"));
  EXPECT_TRUE(logs.contains("[ENGINE] Starting engine for session 1"));
  EXPECT_TRUE(logs.contains("[ENGINE] Done session 1"));
  // Neither the account key sent to the session server nor the live key it gives may show up in
  // the log.
  EXPECT_FALSE(logs.contains("account-key"));
  EXPECT_FALSE(logs.contains("live-key"));
}

TEST_F(EngineSession, EachSessionCountsSpeechFromZero) {
  provider->events = {engine_event::AudioChunk{base64::encode(std::string(1920, '\0'))},
                      engine_event::TextDelta{"a"}};
  // If the counter were carried over, the second round would report total_ms 80 instead of 40.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(start(request()).ok());
    ASSERT_TRUE(wait_for_idle_event());
    wait_for_idle_phase();
    EXPECT_EQ(emitter->payloads_of("translation-delta").back(), R"({"text":"a","total_ms":40})");
  }
}

TEST_F(EngineSession, SessionServerFailureEndsInErrorWithoutAStateEventAndAdmitsTheNextStart) {
  connect->failure = "Connect failed (401 Unauthorized): bad key";
  ASSERT_TRUE(start(request()).ok());
  ASSERT_TRUE(emitter->wait_for("engine-error"));
  wait_for_idle_phase();
  // "Streaming" is sent before the connector has answered, so it precedes the error. No "Idle" or
  // "Error" state event follows; the page learns of this end from engine-error alone, while the
  // stored state does become an error.
  EXPECT_EQ(emitter->without_levels(),
            (std::vector<PageEvent>{
                kConnecting, kStreaming,
                {"engine-error", R"("Connect failed (401 Unauthorized): bad key")"}}));
  EXPECT_EQ(state(), EngineState::error("Connect failed (401 Unauthorized): bad key"));
  EXPECT_EQ(provider->sessions, 0);
  EXPECT_EQ(player->stops_.load(), 0);
  // The failure has to release the capture, but it is not a user stop, so the provider's stop flag
  // stays down.
  EXPECT_TRUE(context->shared.capture_stop->get()->load());
  EXPECT_FALSE(context->shared.session->provider_stop()->load());

  connect->failure.clear();
  log::Capture logs;
  ASSERT_TRUE(start(request()).ok());
  ASSERT_TRUE(wait_for_idle_event());
  // The failed session used up number 1, so numbering goes on from there.
  EXPECT_TRUE(logs.contains("[START] Session acquired: 2"));
}

TEST_F(EngineSession, LiveFailureIsReportedOnceByTheRunnerAndEndsIdle) {
  // The text grows on its way out: "x" becomes "Network error: x", and the runner puts "Provider
  // session error: " in front. Unlike a connect failure, this one ends with an "Idle" event and
  // the Idle state.
  provider->outcome = EngineErrorKind::network("x");
  log::Capture logs;
  ASSERT_TRUE(start(request()).ok());
  ASSERT_TRUE(wait_for_idle_event());
  wait_for_idle_phase();
  EXPECT_EQ(emitter->without_levels(),
            (std::vector<PageEvent>{kConnecting, kStreaming,
                                    {"engine-error", R"("Provider session error: Network error: x")"},
                                    kIdle}));
  EXPECT_EQ(state(), EngineState::idle());
  EXPECT_TRUE(logs.contains("[CONNECT] Provider session error: Network error: x"));
}

TEST_F(EngineSession, SourceFailuresEndInErrorWithBothEventsAndNoPublishedFlag) {
  struct Case {
    const char* input_mode;
    std::optional<std::uint32_t> pid;
    std::optional<EngineErrorKind> device_error;
    const char* message;
  };
  // A pid of 0 counts as no application picked, just like a missing pid. The third row lets the
  // device itself fail, and its error text gets the "Microphone Error: " prefix.
  const Case table[] = {
      {"Application", 0u, std::nullopt, "Please pick an application to capture from"},
      {"Application", std::nullopt, std::nullopt, "Please pick an application to capture from"},
      {"Microphone", std::nullopt, EngineErrorKind::audio("busy"),
       "Microphone Error: Audio hardware error: busy"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.message);
    capture->fail_with = c.device_error;
    // Puts a flag from an earlier session in place, so the null check below proves that a failed
    // start clears it and does not merely leave it unset.
    context->shared.capture_stop->set(std::make_shared<std::atomic<bool>>(true));  // an old one
    StartRequest r = request();
    r.input_mode = c.input_mode;
    r.app_pid = c.pid;
    log::Capture logs;
    // The emitter keeps its events across the rows of the table, so each row compares only what
    // was added after this point.
    const auto before = emitter->events().size();
    ASSERT_TRUE(start(std::move(r)).ok());
    ASSERT_TRUE(emitter->wait_for("engine-state", R"("Error")"));
    wait_for_idle_phase();
    auto events = emitter->events();
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(before));
    // The source is opened before "Streaming" is sent, so a failure there goes straight from
    // "Connecting" to the error.
    EXPECT_EQ(events, (std::vector<PageEvent>{
                          kConnecting, {"engine-error", "\"" + std::string(c.message) + "\""},
                          kError}));
    EXPECT_EQ(state(), EngineState::error(c.message));
    EXPECT_EQ(context->shared.capture_stop->get(), nullptr);
    EXPECT_TRUE(logs.contains(std::string("[ENGINE] Audio source error: ") + c.message));
    // The session server is not contacted for a session that has no source.
    EXPECT_EQ(connect->calls, 0);
  }
  capture->fail_with.reset();
  ASSERT_TRUE(start(request()).ok());  // admitted again
  ASSERT_TRUE(wait_for_idle_event());
}

TEST_F(EngineSession, ReadAloudModeWithTextOpensNoDeviceAndPublishesAFreshFlag) {
  StartRequest r = request("agent_read");
  // Empty but present: having a value is what selects reading aloud, not having text in it. The
  // config must therefore hold an empty string and not nullopt.
  r.agent_text = "";
  ASSERT_TRUE(start(std::move(r)).ok());
  ASSERT_TRUE(wait_for_idle_event());
  wait_for_idle_phase();
  EXPECT_TRUE(capture->take().empty());
  const StopFlag flag = context->shared.capture_stop->get();
  ASSERT_TRUE(flag);
  for (int i = 0; i < 5000 && !flag->load(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(flag->load());  // raised at the end (the runner's last step) like every other session's
  ASSERT_TRUE(provider->config);
  EXPECT_EQ(provider->config->agent_text, std::optional<std::string>(""));
  EXPECT_GT(provider->config->system_prompt.size(), 600u);

  // Without agent text, or with another spelling of the mode, the microphone is captured.
  StartRequest again = request("Agent_read");
  again.agent_text = "hello";
  // Counts the state events so far, so the wait below is for the second session's own three and
  // cannot be met by those of the first.
  const auto idle_events = emitter->payloads_of("engine-state").size();
  ASSERT_TRUE(start(std::move(again)).ok());
  for (int i = 0; i < 2000 && emitter->payloads_of("engine-state").size() < idle_events + 3; ++i) {
    std::this_thread::sleep_for(5ms);  // Connecting, Streaming, Idle of the second session
  }
  // The mode is compared with its exact case, so "Agent_read" falls back to the microphone
  // although agent text was given.
  EXPECT_EQ(capture->take(), std::vector<std::string>{"mic:<default>"});
}

TEST_F(EngineSession, ASessionWhoseCaptureAlreadyEndedDoesNothing) {
  capture->script.clear();
  // The fake opens sources whose flag the test raises before the runner looks at it.
  auto inner = context->services.capture.open_microphone;
  // The copy replaces one service but shares the session, state and flags with the fixture's
  // context. That is why the helpers, which look at `context`, can still follow a session started
  // on `ctx`.
  auto ctx = std::make_shared<EngineContext>(*context);
  ctx->services.capture.open_microphone = [inner](const std::optional<std::string>& name,
                                                  InputLevel level) {
    auto opened = inner(name, level);
    // The flag goes up after the source was opened successfully but before the runner gets it.
    // std::get would throw if the inner fake had returned an error instead.
    std::get<OpenedSource>(opened).stop->store(true);
    return opened;
  };
  ASSERT_TRUE(start_translation(ctx, request()).ok());
  wait_for_idle_phase();
  EXPECT_TRUE(emitter->wait_for("engine-state", R"("Connecting")"));
  // Leaves time for a late event to show up before the list is checked to hold nothing but
  // "Connecting".
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(emitter->events(), std::vector<PageEvent>{kConnecting});
  // The runner returns before its first report, so the state stays as start_translation left it,
  // although the session phase is Idle again.
  EXPECT_EQ(state(), EngineState::connecting());
  EXPECT_EQ(connect->calls, 0);
}

TEST_F(EngineSession, ASecondStartWhileRunningIsRefusedAndChangesNothing) {
  // Keeps the provider running until it is stopped, so the first session is certain to be active
  // when the second start arrives.
  provider->wait_for_stop = true;
  ASSERT_TRUE(start(request()).ok());
  ASSERT_TRUE(emitter->wait_for("engine-state", R"("Streaming")"));
  const StopFlag flag = context->shared.capture_stop->get();
  log::Capture logs;
  const auto second = start(request());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Already running");
  EXPECT_TRUE(logs.contains("[START] Already running"));
  EXPECT_EQ(state(), EngineState::streaming());
  // Pointer comparison again: if the refused start replaced the flag, a later stop would raise one
  // that the running capture does not watch.
  EXPECT_EQ(context->shared.capture_stop->get(), flag);
  EXPECT_EQ(emitter->payloads_of("engine-state"),
            (std::vector<std::string>{R"("Connecting")", R"("Streaming")"}));
  // The provider would otherwise run on, and the fixture's destructor would wait out its whole
  // limit.
  stop_translation(*context);
}

TEST_F(EngineSession, StopWhileStreamingReportsStoppingThenIdleAndLogsThreeLines) {
  provider->wait_for_stop = true;
  ASSERT_TRUE(start(request()).ok());
  ASSERT_TRUE(emitter->wait_for("engine-state", R"("Streaming")"));
  log::Capture logs;
  stop_translation(*context);

  // Read without any waiting: stop_translation returns only after the thread has exited and "Idle"
  // is out.
  const auto states = emitter->payloads_of("engine-state");
  ASSERT_GE(states.size(), 4u);
  // Index 2 follows "Connecting" and "Streaming". "Idle" is looked for at the end because the
  // count of state events is only bounded from below.
  EXPECT_EQ(states[2], R"("Stopping")");
  EXPECT_EQ(states.back(), R"("Idle")");
  EXPECT_EQ(state(), EngineState::idle());
  EXPECT_TRUE(context->shared.session->was_user_stopped());
  EXPECT_TRUE(context->shared.capture_stop->get()->load());
  EXPECT_GE(player->stops_.load(), 1);
  // Other parts may log while the session winds down, so only the lines tagged [STOP] are
  // compared.
  std::vector<std::string> stop_lines;
  for (const auto& line : logs.texts()) {
    if (line.find("[STOP]") != std::string::npos) stop_lines.push_back(line);
  }
  // A first start logs session 1, yet the stop line names session 2: the number has already moved
  // on by the time the stop logs it.
  EXPECT_EQ(stop_lines, (std::vector<std::string>{"[STOP] Received stop request",
                                                  "[STOP] Thread for session 2 has exited",
                                                  "[STOP] Done \xE2\x80\x94 state is Idle"}));
  // A second stop finds nothing running and only logs.
  const auto before = emitter->events().size();
  log::Capture again;
  stop_translation(*context);
  EXPECT_EQ(emitter->events().size(), before);
  EXPECT_EQ(again.texts(), (std::vector<std::string>{"[STOP] Received stop request",
                                                     "[STOP] No session running, ignoring"}));
}

// Start and stop over and over, stopping at once (while connecting), once the provider runs,
// and once "Streaming" is out: every cycle ends Idle with its capture released, and the next
// start is admitted. Under the sanitizers this is the leak, race and deadlock check of the
// start/stop paths.
TEST_F(EngineSession, TwoHundredStartStopCyclesEachEndIdle) {
  provider->wait_for_stop = true;
  // Keeps the connector pending for a moment, so that an immediate stop can land while it is still
  // connecting.
  connect->delay = 1ms;
  int reached_provider = 0;
  for (int cycle = 0; cycle < 200; ++cycle) {
    SCOPED_TRACE(cycle);
    const auto streaming_before = emitter->payloads_of("engine-state").size();
    ASSERT_TRUE(start(request()).ok());
    // The remainder picks the moment of the stop: 0 stops at once, 1 waits for the provider, and 2
    // waits for the second state event of this cycle, "Streaming".
    if (cycle % 3 == 1) {
      ++reached_provider;
      for (int i = 0; i < 2000; ++i) {
        {
          // The lock is taken anew for each poll and released before the sleep; held any longer,
          // it would keep the provider from counting its session.
          std::lock_guard lock(provider->mutex);
          if (provider->sessions >= reached_provider) break;
        }
        std::this_thread::sleep_for(1ms);
      }
    } else if (cycle % 3 == 2) {
      for (int i = 0; i < 2000 && emitter->payloads_of("engine-state").size() < streaming_before + 2; ++i) {
        std::this_thread::sleep_for(1ms);
      }
    }
    stop_translation(*context);
    wait_for_idle_phase();
    ASSERT_EQ(state(), EngineState::idle());
    ASSERT_EQ(context->shared.session->phase(), SessionPhase::Idle);
    // No flag may be published after a very early stop, and then there is nothing to check. A
    // published one must be up, or its capture would still be running.
    if (const StopFlag flag = context->shared.capture_stop->get()) {
      ASSERT_TRUE(flag->load());
    }
    {
      std::lock_guard lock(provider->mutex);
      // Cycles of the other two kinds may or may not get as far as the provider, so the count is
      // read afresh here. The next waiting cycle then waits for exactly one more session.
      reached_provider = provider->sessions;
    }
  }
  EXPECT_EQ(emitter->payloads_of("engine-state").back(), R"("Idle")");
  std::lock_guard lock(provider->mutex);
  // Of the cycles 0 to 199, 67 have remainder 1 (1, 4, up to 199) and wait for the provider, so 66
  // leaves room for one that ran out of time.
  EXPECT_GE(provider->sessions, 66);
  EXPECT_TRUE(provider->key_wiped_before_release);
}

TEST_F(EngineSession, StopDuringASlowSessionServerReturnsQuicklyWithoutAnError) {
  // Far longer than the 3 s limit below, so the test passes only if the stop flag cuts the connect
  // short.
  connect->delay = 20s;
  ASSERT_TRUE(start(request()).ok());
  ASSERT_TRUE(emitter->wait_for("engine-state", R"("Streaming")"));
  const auto began = std::chrono::steady_clock::now();
  stop_translation(*context);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);  // the server would hold it for 20 s
  // The stopped connector does return a failure text, but after a user's stop it must not reach
  // the page as an error.
  EXPECT_TRUE(emitter->payloads_of("engine-error").empty());
  EXPECT_EQ(provider->sessions, 0);
  EXPECT_EQ(emitter->payloads_of("engine-state").back(), R"("Idle")");
  EXPECT_EQ(state(), EngineState::idle());
}

TEST_F(EngineSession, ClosingCancelsOnceWithoutWaitingAndIdleClosesOnlyLog) {
  {
    log::Capture logs;
    // With no session running, closing the window logs one line and sends the page nothing.
    on_window_closing(*context);
    EXPECT_TRUE(emitter->events().empty());
    EXPECT_EQ(logs.texts(), std::vector<std::string>{
                                "[SHUTDOWN] Window closing \xE2\x80\x94 cancelling session if running"});
  }
  connect->delay = 20s;
  ASSERT_TRUE(start(request()).ok());
  ASSERT_TRUE(emitter->wait_for("engine-state", R"("Streaming")"));
  log::Capture logs;
  const auto began = std::chrono::steady_clock::now();
  on_window_closing(*context);  // the close request
  // Taken between the two calls, so the "Idle" checked below can only have been sent by the time
  // the first one returned.
  const auto states = emitter->payloads_of("engine-state");
  on_window_closing(*context);  // then the window's destruction
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);  // the server would hold it for 20 s
  ASSERT_GE(states.size(), 3u);  // "Idle" was sent before the handler returned
  // Closing goes from "Streaming" straight to "Idle", without the "Stopping" that stop_translation
  // reports.
  EXPECT_EQ(states[2], R"("Idle")");
  const auto lines = logs.texts();
  // The second call finds the session already cancelled and must not cancel it again.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[SHUTDOWN] Engine cancelled"), 1);
  EXPECT_TRUE(context->shared.capture_stop->get()->load());
  EXPECT_GE(player->stops_.load(), 1);
  // The ending engine thread may still report its own end; it never reports anything else.
  wait_for_idle_event();
  for (const auto& state : emitter->payloads_of("engine-state")) {
    EXPECT_TRUE(state == R"("Connecting")" || state == R"("Streaming")" || state == R"("Idle")")
        << state;
  }
  EXPECT_TRUE(emitter->payloads_of("engine-error").empty());
}

TEST_F(EngineSession, AnEngineThreadThatCannotBeCreatedLeavesTheManagerIdle) {
  // Stands in for the thread's creation and fails the way std::thread does when the system has no
  // threads left, by throwing std::system_error.
  const ThreadSpawner refuse = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "no threads");
  };
  const Status result = start_translation(context, request(), refuse);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("no threads"), std::string::npos);
  // One text goes three ways: it is returned to the caller, stored in the state and sent to the
  // page.
  EXPECT_EQ(state(), EngineState::error(result.error()));
  EXPECT_EQ(emitter->events(),
            (std::vector<PageEvent>{kConnecting,
                                    {"engine-error", "\"" + result.error() + "\""},
                                    kError}));
  // The session was claimed before the thread was to be created, so the failure has to give it
  // back, or later starts would be refused as already running.
  EXPECT_EQ(context->shared.session->phase(), SessionPhase::Idle);
  ASSERT_TRUE(start(request()).ok());
  ASSERT_TRUE(wait_for_idle_event());
}

TEST_F(EngineSession, AgainstTheLoopbackSessionServerTheProviderGetsTheUnscrambledKey) {
  test::FakeHttpServer server;
  // Replies are used in the order they are queued: the first session gets a key, the second the
  // 401.
  server.enqueue(test::session_reply("AIza-live", true));
  server.enqueue(FakeResponseFor401());
  auto ctx = std::make_shared<EngineContext>(*context);
  // The real connector replaces the fake one, so this session makes an HTTP request to the local
  // server.
  ctx->services.connect = make_session_connector();
  StartRequest r = request();
  r.server_url = server.url("/");
  ASSERT_TRUE(start_translation(ctx, std::move(r)).ok());
  ASSERT_TRUE(wait_for_idle_event());
  wait_for_idle_phase();
  EXPECT_EQ(provider->key, "AIza-live");
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer account-key");

  StartRequest again = request();
  // This time without the trailing slash; the 401 that comes back shows that both forms of the
  // address reach the server.
  again.server_url = server.url();
  ASSERT_TRUE(start_translation(ctx, std::move(again)).ok());
  ASSERT_TRUE(emitter->wait_for("engine-error"));
  wait_for_idle_phase();
  EXPECT_EQ(state(), EngineState::error("Connect failed (401 Unauthorized): no such account"));
  // Still the one session from the first start, since the refused connect never got as far as a
  // provider.
  EXPECT_EQ(provider->sessions, 1);
}

// An exception that ends the engine thread ends the session as an error the page sees, and the
// capture already started is told to stop; the next session is admitted.
class EngineException : public EngineSession {
 protected:
  // `ctx` carries the service that throws. `capture_opened` tells whether the fake microphone was
  // opened before that, because only then is there a flag whose raising can be checked.
  void expect_an_error_end(const std::shared_ptr<EngineContext>& ctx, bool capture_opened) {
    log::Capture logs;
    ASSERT_TRUE(start_translation(ctx, request()).ok());
    ASSERT_TRUE(emitter->wait_for("engine-state", R"("Error")"));
    wait_for_idle_phase();
    const EngineState expected = EngineState::error("Internal error: driver bug");
    for (int i = 0; i < 2000 && state() != expected; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(state(), expected);  // set right after the events
    EXPECT_TRUE(logs.contains("[ENGINE] Engine thread ended by an exception: driver bug"));
    const auto events = emitter->without_levels();
    ASSERT_GE(events.size(), 2u);
    // Only the last two events are compared, because the ones before them depend on how far the
    // session got before the exception.
    EXPECT_EQ(events[events.size() - 2],
              (PageEvent{"engine-error", R"("Internal error: driver bug")"}));
    EXPECT_EQ(events.back(), kError);
    if (capture_opened) {
      ASSERT_TRUE(capture->last_stop);
      EXPECT_TRUE(capture->last_stop->load());
    }
    EXPECT_EQ(context->shared.session->phase(), SessionPhase::Idle);
    // Uses the fixture's own context, whose services do not throw, to show that the failed session
    // was given back.
    ASSERT_TRUE(start(request()).ok());  // the next session is admitted and runs
    ASSERT_TRUE(wait_for_idle_event());
  }
};

TEST_F(EngineException, WhileOpeningTheCapture) {
  auto ctx = std::make_shared<EngineContext>(*context);
  // Throws where a device failure would normally come back as an EngineErrorKind value, so the
  // usual source error path is not taken.
  ctx->services.capture.open_microphone = [](const std::optional<std::string>&, InputLevel)
      -> std::variant<OpenedSource, EngineErrorKind> { throw std::runtime_error("driver bug"); };
  expect_an_error_end(ctx, false);
}

TEST_F(EngineException, WhileTheCaptureRuns) {
  auto ctx = std::make_shared<EngineContext>(*context);
  // The provider is made after the microphone was opened, so here the exception has a running
  // capture to clean up.
  ctx->services.make_provider = [](const SecretBytes&) -> std::unique_ptr<LiveProvider> {
    throw std::runtime_error("driver bug");
  };
  expect_an_error_end(ctx, true);
}

TEST(RestartApp, EndsTheProcessWithExitCodeZero) {
  // GoogleTest runs the statement in a child process, so the exit does not end the test run
  // itself.
  EXPECT_EXIT(restart_app(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillon
