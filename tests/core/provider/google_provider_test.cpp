/*
 * Runs GoogleProvider over loopback connections to a scripted WebSocket server, and checks its
 * mode choice and address building without a server. A FakeWsServer takes a list of scripts and
 * plays the next one on each new connection, so the list is also the sequence of attempts that a
 * retrying provider meets. run_provider starts one session with agent text and gathers the
 * outcome, the events with their times and the log into a SessionRun. The tests then compare that
 * with what the server recorded, which is complete only once wait_finished has returned.
 */
#include "core/provider/google/google_provider.hpp"

#include "core/provider/google/protocol.hpp"
#include "core/util/log.hpp"
#include "tests/support/engine_events.hpp"
#include "tests/support/fake_ws_server.hpp"
#include "tests/support/run_coro.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <map>

namespace quillon::google {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using engine_event::Error;
using quillon::test::FakeConnection;
using quillon::test::FakeScript;
using quillon::test::FakeWsServer;
using quillon::test::RecordedFrame;
using quillon::test::run_coro;
using quillon::test::TestPki;
using Clock = std::chrono::steady_clock;

// The key holds a plus and a slash, both of which have to be percent-encoded in a query. The
// letters in front are the same in either form, so one search for them finds the key raw or
// encoded.
constexpr const char* kKey = "TESTKEY+secret/42";
constexpr const char* kEncodedKey = "TESTKEY%2Bsecret%2F42";

// An absent agent text and an empty one are different inputs here: nullopt leaves the choice of
// mode to the prompt's length, while an empty string already counts as agent text.
ProviderConfig config_with(std::string prompt, std::optional<std::string> agent = std::nullopt) {
  ProviderConfig config;
  config.target_language = "vi";
  config.system_prompt = std::move(prompt);
  config.voice = "Puck";
  config.agent_text = std::move(agent);
  return config;
}

TEST(GoogleProvider, TranslationModeDependsOnAgentTextAndPromptBytes) {
  // One hundred characters make 300 bytes, so this prompt would pass a limit counted in characters
  // and fails the one counted in bytes.
  std::string hundred_ja;
  for (int i = 0; i < 100; ++i) hundred_ja += "\xE3\x81\x82";  // 3 bytes each
  // The limit is inclusive: 200 bytes still translate, 201 do not.
  EXPECT_TRUE(is_translation_mode(config_with(std::string(200, 'a'))));
  EXPECT_FALSE(is_translation_mode(config_with(std::string(201, 'a'))));
  EXPECT_FALSE(is_translation_mode(config_with(hundred_ja)));
  // The prompt is short enough, so only the presence of the empty agent text can switch
  // translation off.
  EXPECT_FALSE(is_translation_mode(config_with("short", std::string())));
}

TEST(GoogleProvider, ClientAddressEncodesTheKeyAndNamesAnExplicitPort) {
  struct Case {
    std::string base;
    std::string host_header;
    std::string target;
  };
  // The Host header carries a port only when the address spells one out. The key is appended as a
  // query, with the plus as %2B and the slash as %2F.
  const Case cases[] = {
      {"wss://live.example/ws/x", "live.example", std::string("/ws/x?key=") + kEncodedKey},
      {"ws://127.0.0.1:8123/ws", "127.0.0.1:8123", std::string("/ws?key=") + kEncodedKey},
  };
  for (const auto& c : cases) {
    LiveEndpoint endpoint;
    endpoint.base_url = c.base;
    auto client = GoogleLiveClient::create(kKey, endpoint);
    // Index 0 holds the client and index 1 the error. This is an ASSERT because std::get on the
    // wrong alternative throws.
    ASSERT_EQ(client.index(), 0u);
    EXPECT_EQ(std::get<0>(client).host_header(), c.host_header);
    EXPECT_EQ(std::get<0>(client).url().target(), c.target);
  }
  // The production address names no port.
  auto real = GoogleLiveClient::create("k", LiveEndpoint{});
  ASSERT_EQ(real.index(), 0u);
  EXPECT_EQ(std::get<0>(real).host_header(), std::string(kLiveServiceHost));
  EXPECT_EQ(std::get<0>(real).url().target(), std::string(kLiveServicePath) + "?key=k");

  LiveEndpoint broken;
  // The space makes the host invalid, so creation fails before any connection is tried. The
  // message must not quote the key, which creation had in hand.
  broken.base_url = "wss://bad host/ws";
  auto failed = GoogleLiveClient::create(kKey, broken);
  ASSERT_EQ(failed.index(), 1u);
  EXPECT_EQ(std::get<1>(failed).kind(), EngineErrorKind::Kind::Network);
  EXPECT_EQ(std::get<1>(failed).message().find("TESTKEY"), std::string::npos);
}

// Accepts, acknowledges the setup, then runs `then`; records everything until the client closes.
FakeScript live_script(std::function<asio::awaitable<void>(FakeConnection&)> then) {
  // The returned lambda is a coroutine that reads `then` from its own closure, so the script
  // object must outlive the connection it plays.
  return [then](FakeConnection& c) -> asio::awaitable<void> {
    co_await c.accept();
    co_await c.receive_texts(1);
    co_await c.send_text(R"({"setupComplete":{}})");
    co_await then(c);
    co_await c.drain();
  };
}

// The message is pasted into the JSON as it stands, so it must not contain quotes or backslashes.
// Code 429 is what makes the error a conflict rather than a plain server error.
FakeScript conflict_script(std::string message) {
  return live_script([message](FakeConnection& c) -> asio::awaitable<void> {
    co_await c.send_text(R"({"error":{"code":429,"message":")" + message + R"("}})");
  });
}

// Refuses the session for the rate limit the way the public service does: by closing the socket
// during the setup, not with an error message.
FakeScript rate_limit_close_script(std::string reason) {
  // No setupComplete is sent, so the close arrives while the client still waits for its
  // acknowledgement. In conflict_script the error comes after it.
  return [reason](FakeConnection& c) -> asio::awaitable<void> {
    co_await c.accept();
    co_await c.receive_texts(1);
    co_await c.close(1011, reason);
  };
}

// Takes the agent text, answers, then stays silent: the client ends the session by silence and
// closes the connection itself.
FakeScript quiet_script() {
  return live_script([](FakeConnection& c) -> asio::awaitable<void> {
    // The count includes the setup that live_script has already waited for: the client sends two
    // texts in all, the setup and the agent text.
    co_await c.receive_texts(2);
    co_await c.send_text(R"({"serverContent":{"outputTranscription":{"text":"Xin chao ban."}}})");
  });
}

// events and event_times grow together in the callback, so index i in one belongs to index i in
// the other.
struct SessionRun {
  LiveOutcome outcome;
  std::vector<EngineEvent> events;
  std::string log;
  std::vector<Clock::time_point> event_times;
};

// The connect limit stays generous because most tests need the connection to succeed. The silence
// limit is short because quiet_script relies on it: a session that succeeds lasts about 150 ms
// after the last message.
LiveTimings fast_timings() {
  LiveTimings t;
  t.connect = 5s;
  t.connect_poll = 10ms;
  t.setup = 2s;
  t.tick = 10ms;
  t.silence = 150ms;
  t.send = 2s;
  t.close = 1s;
  t.retry_base = 100ms;
  return t;
}

// The agent text "Hi" keeps the session out of translation mode and gives it something to send, so
// an audio source without sound is enough. The log capture is created before the session starts
// and read before it goes away.
SessionRun run_provider(const std::string& base_url, std::string ca_pem = {},
                 std::shared_ptr<std::atomic<bool>> stop = nullptr,
                 std::function<void(const EngineEvent&)> on_event = nullptr,
                 LiveTimings timings = fast_timings()) {
  LiveEndpoint endpoint;
  endpoint.base_url = base_url;
  endpoint.trust.ca_pem = std::move(ca_pem);
  GoogleProvider provider(kKey, endpoint, timings);
  NullAudioSource source;
  SessionRun run;
  auto callback = [&run, on_event](EngineEvent event) {
    run.event_times.push_back(Clock::now());
    // The hook has to see the event before the next line moves it into the record.
    if (on_event) on_event(event);
    run.events.push_back(std::move(event));
  };
  // A caller that passes no flag gets one that is never raised.
  if (!stop) stop = std::make_shared<std::atomic<bool>>(false);
  log::Capture capture;
  asio::io_context io;
  run.outcome = run_coro(io, provider.run_session(source, config_with("p", std::string("Hi")),
                                                 callback, stop));
  run.log = capture.joined();
  return run;
}

// Counts only the provider's own notices. The service's error is reported as an event too, but
// with its bare text, such as "busy 1", which lacks the prefix. rfind with position 0 tests for a
// prefix, and the comparison adds 0 or 1.
std::size_t retry_notices(const SessionRun& run) {
  std::size_t notices = 0;
  for (const auto& event : run.events) {
    if (const auto* error = std::get_if<Error>(&event)) {
      notices += error->message.rfind("API conflict", 0) == 0;
    }
  }
  return notices;
}

// Looks in the three places where text leaves the provider: the log, the error events and the
// returned error.
void expect_no_key_anywhere(const SessionRun& run) {
  EXPECT_EQ(run.log.find("TESTKEY"), std::string::npos) << run.log;
  for (const auto& event : run.events) {
    if (const auto* error = std::get_if<Error>(&event)) {
      EXPECT_EQ(error->message.find("TESTKEY"), std::string::npos);
    }
  }
  if (run.outcome) {
    EXPECT_EQ(run.outcome->message().find("TESTKEY"), std::string::npos);
  }
}

TEST(GoogleProvider, SessionSendsFiveHeadersTheSetupAndClosesEmpty) {
  FakeWsServer server({quiet_script()});
  const SessionRun run = run_provider(server.url("/ws/live"));
  // The streamed text is evaluated only when the check fails, which is exactly when there is an
  // error to dereference.
  EXPECT_FALSE(run.outcome.has_value()) << run.outcome->display();
  // The session can return before the server has recorded the Close frame, so the records are read
  // only after the script has ended.
  ASSERT_TRUE(server.wait_finished(1, 5s));
  const auto connections = server.connections();
  ASSERT_EQ(connections.size(), 1u);
  const auto& c = connections[0];
  EXPECT_EQ(c.request_line, std::string("GET /ws/live?key=") + kEncodedKey + " HTTP/1.1");
  std::map<std::string, std::string> headers(c.headers.begin(), c.headers.end());
  // Counted on the recorded list, because the map would merge a header that was sent twice. A
  // header that is missing reads as an empty string from the map and fails its comparison below.
  EXPECT_EQ(c.headers.size(), 5u);
  EXPECT_EQ(headers["Host"], "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(headers["Upgrade"], "websocket");
  EXPECT_EQ(headers["Connection"], "Upgrade");
  EXPECT_EQ(headers["Sec-WebSocket-Version"], "13");
  // The handshake key is 16 bytes in base64: six groups of four characters, padding included.
  EXPECT_EQ(headers["Sec-WebSocket-Key"].size(), 24u);
  // Setup (not translation mode: there is agent text), the agent text, the empty Close.
  ASSERT_EQ(c.frames.size(), 3u);
  EXPECT_EQ(c.frames[0].data, build_setup_message("vi", "p", false, "Puck"));
  EXPECT_EQ(c.frames[1].data, build_client_content("Hi"));
  EXPECT_EQ(c.frames[2].kind, RecordedFrame::Kind::Close);
  EXPECT_FALSE(c.frames[2].close_code.has_value());
  EXPECT_EQ(run.events, (std::vector<EngineEvent>{engine_event::TextDelta{"Xin chao ban."},
                                                  engine_event::SentenceSegment{"Xin chao ban."},
                                                  engine_event::TurnStarted{}}));
  EXPECT_TRUE(run.log.find("[Quillon] Starting provider") != std::string::npos);
  EXPECT_TRUE(run.log.find("[Quillon] Connected! Status: 101 Switching Protocols") !=
              std::string::npos);
  expect_no_key_anywhere(run);
}

TEST(GoogleProvider, ARefusedUpgradeFailsAtOnceWithoutRetry) {
  FakeWsServer server({[](FakeConnection& c) -> asio::awaitable<void> {
    co_await c.refuse(403, "denied");
  }});
  const SessionRun run = run_provider(server.url("/ws"));
  // A refusal is not a conflict: it produces no event and no second connection, and the status
  // line ends up in the error's text.
  ASSERT_TRUE(run.outcome.has_value());
  EXPECT_EQ(run.outcome->kind(), EngineErrorKind::Kind::Network);
  EXPECT_EQ(run.outcome->message(), "[Quillon] WebSocket connect FAILED: HTTP error: 403 Forbidden");
  EXPECT_TRUE(run.events.empty());
  EXPECT_EQ(server.accepted(), 1u);
  EXPECT_NE(run.log.find("[Quillon] WebSocket connect FAILED: HTTP error: 403 Forbidden"),
            std::string::npos);
  expect_no_key_anywhere(run);
}

TEST(GoogleProvider, ConflictsAreRetriedAfterGrowingWaits) {
  FakeWsServer server({conflict_script("busy 1"), conflict_script("busy 2"), quiet_script()});
  // A longer base than the other cases, so that the one-base and two-base waits stay apart on a
  // loaded machine.
  LiveTimings timings = fast_timings();
  timings.retry_base = 400ms;
  const SessionRun run = run_provider(server.url("/ws"), {}, nullptr, nullptr, timings);
  EXPECT_FALSE(run.outcome.has_value()) << run.outcome->display();
  ASSERT_TRUE(server.wait_finished(3, 5s));
  const auto connections = server.connections();
  ASSERT_EQ(connections.size(), 3u);
  // A session that ended in a conflict closes its connection the same way as one that ended well,
  // with a Close frame without a code.
  for (const auto& c : connections) {
    ASSERT_FALSE(c.frames.empty());
    EXPECT_EQ(c.frames.back().kind, RecordedFrame::Kind::Close);
    EXPECT_FALSE(c.frames.back().close_code.has_value());
  }
  // Each conflict: the service's error, then the retry notice.
  std::vector<std::string> errors;
  std::vector<Clock::time_point> notice_times;
  for (std::size_t i = 0; i < run.events.size(); ++i) {
    if (const auto* error = std::get_if<Error>(&run.events[i])) {
      errors.push_back(error->message);
      if (error->message.rfind("API conflict", 0) == 0) notice_times.push_back(run.event_times[i]);
    }
  }
  // The notices speak of 1s and 2s although the waits here are 400 ms and 800 ms: their wording
  // does not follow retry_base.
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "busy 1", "API conflict \u2014 retrying in 1s (attempt 1/3)", "busy 2",
                        "API conflict \u2014 retrying in 2s (attempt 2/3)"}));
  EXPECT_NE(run.log.find("API conflict \u2014 retrying in 2s (attempt 2/3)"), std::string::npos);
  ASSERT_EQ(notice_times.size(), 2u);
  // Waits of one base (400 ms here, 1 s in production), then two.
  const auto first_wait = connections[1].requested_at - notice_times[0];
  const auto second_wait = connections[2].requested_at - notice_times[1];
  // Each span runs from the notice to the next upgrade request, so it holds the wait plus the time
  // to connect. The upper bound shows that the first wait is one base and not two; the second has
  // none, since a slow machine can only lengthen it.
  EXPECT_GE(first_wait, 400ms);
  EXPECT_LT(first_wait, 800ms);
  EXPECT_GE(second_wait, 800ms);
  expect_no_key_anywhere(run);
}

TEST(GoogleProvider, ARateLimitCloseIsRetriedLikeAConflict) {
  const std::string reason = "RESOURCE_EXHAUSTED: You exceeded your current quota";
  FakeWsServer server({rate_limit_close_script(reason), quiet_script()});
  const SessionRun run = run_provider(server.url("/ws"));
  EXPECT_FALSE(run.outcome.has_value()) << run.outcome->display();
  EXPECT_EQ(server.accepted(), 2u);
  std::vector<std::string> errors;
  for (const auto& event : run.events) {
    if (const auto* error = std::get_if<Error>(&event)) errors.push_back(error->message);
  }
  // The close reason is reported as the service's error, just as the message of a 429 would be,
  // and the usual notice follows.
  EXPECT_EQ(errors, (std::vector<std::string>{
                        reason, "API conflict \u2014 retrying in 1s (attempt 1/3)"}));
}

TEST(GoogleProvider, ThreeConflictsReturnTheLastOne) {
  // The limit is three attempts, not three retries: two notices are sent, and the third conflict
  // is returned without one.
  FakeWsServer server({conflict_script("a"), conflict_script("b"), conflict_script("c")});
  const SessionRun run = run_provider(server.url("/ws"));
  ASSERT_TRUE(run.outcome.has_value());
  EXPECT_EQ(run.outcome->display(), "API conflict / rate limited: c");
  EXPECT_EQ(retry_notices(run), 2u);
  EXPECT_EQ(server.accepted(), 3u);
}

TEST(GoogleProvider, StopEndsTheRetriesWithTheConflictItself) {
  struct Case {
    const char* name;
    bool raise_on_notice;  // else: raised with the service's error, before any notice
    std::size_t notices;
  };
  const Case cases[] = {{"stop during the wait", true, 1}, {"stop before the decision", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A retry would meet the quiet script and succeed, so the returned conflict and the single
    // connection both show that none was made.
    FakeWsServer server({conflict_script("first"), quiet_script()});
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // A wait far longer than the test: a stop during it must end it within a tick.
    LiveTimings timings = fast_timings();
    timings.retry_base = 20s;
    const auto start = Clock::now();
    const SessionRun run = run_provider(server.url("/ws"), {}, stop, [&](const EngineEvent& event) {
      const auto* error = std::get_if<Error>(&event);
      if (!error) return;
      const bool notice = error->message.rfind("API conflict", 0) == 0;
      // With raise_on_notice false the flag goes up on the event "first", which is no notice, so
      // the provider finds it raised before it decides to wait. With true it goes up on the
      // notice, inside the 20 s wait.
      if (notice == c.raise_on_notice) stop->store(true);
    }, timings);
    EXPECT_LT(Clock::now() - start, 5s);
    ASSERT_TRUE(run.outcome.has_value());
    EXPECT_EQ(run.outcome->display(), "API conflict / rate limited: first");
    EXPECT_EQ(retry_notices(run), c.notices);
    EXPECT_EQ(server.accepted(), 1u);
  }
}

TEST(GoogleProvider, TlsIsVerified) {
  const TestPki pki = TestPki::generate();
  const TestPki stranger = TestPki::generate();
  const TestPki elsewhere = TestPki::generate({"other.invalid"}, {});
  struct Case {
    const char* name;
    const TestPki* served;
    const std::string* trusted;
    bool ok;
  };
  // Each failing case breaks one thing. The unknown issuer signs with a different authority than
  // the trusted one; the host mismatch trusts the right authority, but its certificate names
  // another host than localhost.
  const Case cases[] = {{"trusted", &pki, &pki.ca_pem, true},
                        {"unknown issuer", &stranger, &pki.ca_pem, false},
                        {"host mismatch", &elsewhere, &elsewhere.ca_pem, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quillon::test::FakeWsServerOptions options;
    options.tls = c.served->server;
    FakeWsServer server({quiet_script()}, options);
    const SessionRun run = run_provider(server.url("/ws", "localhost"), *c.trusted);
    if (c.ok) {
      EXPECT_FALSE(run.outcome.has_value()) << run.outcome->display();
    } else {
      ASSERT_TRUE(run.outcome.has_value());
      // Only the prefix is compared, so the detail after it may differ between the two failures.
      EXPECT_EQ(run.outcome->message().rfind("[Quillon] WebSocket connect FAILED: TLS error: ", 0),
                0u)
          << run.outcome->message();
    }
    expect_no_key_anywhere(run);
  }
}

TEST(GoogleProvider, StopWhileConnectingEndsTheSessionQuietly) {
  FakeWsServer server({[](FakeConnection& c) -> asio::awaitable<void> {
    co_await c.wait(3s);  // never answers the upgrade
  }});
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread raiser([stop] {
    std::this_thread::sleep_for(100ms);
    stop->store(true);
  });
  const auto start = Clock::now();
  const SessionRun run = run_provider(server.url("/ws"), {}, stop);
  raiser.join();
  // The connect limit is 5 s here, so an end within 2 s can only come from the flag. The stop is
  // not an error, hence the empty outcome.
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_FALSE(run.outcome.has_value());
}

TEST(GoogleProvider, ASilentHostIsBoundedByTheConnectLimit) {
  FakeWsServer server({[](FakeConnection& c) -> asio::awaitable<void> {
    co_await c.wait(3s);
  }});
  LiveTimings timings = fast_timings();
  // The server accepts the connection but never answers the upgrade, so the limit has to cover the
  // handshake as well. It is shorter than the script's 3 s, and its value appears in the message.
  timings.connect = 150ms;
  const SessionRun run = run_provider(server.url("/ws"), {}, nullptr, nullptr, timings);
  ASSERT_TRUE(run.outcome.has_value());
  EXPECT_EQ(run.outcome->message(), "[Quillon] WebSocket connect FAILED: Timed out after 150 ms");
}

}  // namespace
}  // namespace quillon::google
