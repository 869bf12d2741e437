// A whole session from the page's start_translation through the real command bodies, session
// server client and live provider, against the loopback fake session and live servers.
#include "desktop/native/app/app_services.hpp"

#include "desktop/native/app/engine/session_server.hpp"
#include "tests/support/fake_session_server.hpp"
#include "tests/support/fake_ws_server.hpp"
#include "tests/support/recording_emitter.hpp"
#include "tests/support/run_coro.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace quillon {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::FakeConnection;

google::LiveTimings fast_timings() {
  google::LiveTimings t;
  t.connect = 5s;
  t.connect_poll = 10ms;
  t.setup = 2s;
  t.tick = 10ms;
  t.silence = 300ms;
  t.send = 2s;
  t.close = 1s;
  t.retry_base = 100ms;
  return t;
}

TEST(AppSession, StartTranslationRunsAWholeSessionAgainstTheFakeServers) {
  test::FakeHttpServer sessions;
  sessions.enqueue(test::session_reply("live-key", true));
  test::FakeWsServer live({[](FakeConnection& c) -> asio::awaitable<void> {
    co_await c.accept();
    co_await c.receive_texts(1);  // the setup
    co_await c.send_text(R"({"setupComplete":{}})");
    co_await c.receive_texts(2);  // the text to read
    co_await c.send_text(R"({"serverContent":{"outputTranscription":{"text":"Xin chao ban."}}})");
    co_await c.drain();
  }});

  AppServices services;
  services.connect = make_session_connector();
  google::LiveEndpoint endpoint;
  endpoint.base_url = live.url("/ws/live");
  services.make_provider = google_provider_factory(endpoint, fast_timings());
  // "agent_read" with text opens no capture device: any call would fail the session.
  services.capture.open_microphone = [](const std::optional<std::string>&, InputLevel) {
    ADD_FAILURE() << "microphone opened";
    return std::variant<OpenedSource, EngineErrorKind>(EngineErrorKind::audio("none"));
  };

  test::RecordingEmitter events;
  const TranslateState state = TranslateState::create(AppConfig{});
  auto engine = make_engine_context(state, events, services);
  // The engine thread goes on briefly after "Idle" and holds the context, so it may be the last
  // owner of the session manager, which then lets it go rather than wait for itself. It is waited
  // for here (a stop joins a running one, a start the one that ended) before this test's emitter
  // and servers go: it never outlives the test.
  struct EngineThreadJoiner {
    const TranslateState& state;
    ~EngineThreadJoiner() {
      state.session->stop();
      if (state.session->start()) state.session->finish();
    }
  } joiner{state};
  CommandRegistry registry;
  ASSERT_TRUE(register_app_commands(registry, engine, services).ok());

  const nlohmann::json args = {{"targetLang", "vi"},     {"mode", "agent_read"},
                               {"serverUrl", sessions.url()}, {"apiKey", "acct-key"},
                               {"platform", "desktop"},  {"agentText", "Hello there."}};
  asio::io_context io;
  const CommandOutcome started =
      test::run_coro(io, registry.find("start_translation")->run_async(args));
  EXPECT_TRUE(started.ok) << started.json;

  for (int i = 0; i < 1000; ++i) {
    const auto states = events.payloads_of("engine-state");
    if (!states.empty() && states.back() == "\"Idle\"") break;
    std::this_thread::sleep_for(10ms);
  }
  // The engine thread still ends its session after "Idle".
  for (int i = 0; i < 2000 && state.session->phase() != SessionPhase::Idle; ++i) {
    std::this_thread::sleep_for(5ms);
  }
  const auto states = events.payloads_of("engine-state");
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states.front(), "\"Connecting\"");
  EXPECT_NE(std::find(states.begin(), states.end(), "\"Streaming\""), states.end());
  EXPECT_EQ(states.back(), "\"Idle\"");
  std::string translated;
  for (const auto& e : events.without_levels()) {
    if (e.name == "translation-delta" || e.name == "sentence-segment") translated += e.payload;
  }
  EXPECT_NE(translated.find("Xin chao ban."), std::string::npos) << translated;
  ASSERT_EQ(sessions.request_count(), 1u);
  EXPECT_EQ(sessions.requests()[0].header("Authorization"), "Bearer acct-key");
  const auto connections = live.connections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_NE(connections[0].request_line.find("key=live-key"), std::string::npos);

  // Stop on an idle engine only logs: no further event.
  const auto before = events.events().size();
  EXPECT_TRUE(registry.find("stop_translation")->run_sync(nlohmann::json::object()).ok);
  EXPECT_EQ(events.events().size(), before);
}

}  // namespace
}  // namespace quillon
