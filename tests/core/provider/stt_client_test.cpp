// The speech-to-text session against the loopback WebSocket fake over TLS.
#include "core/provider/soniox/stt_client.hpp"
#include "core/provider/soniox/tts_client.hpp"

#include "core/util/log.hpp"
#include "tests/support/fake_ws_server.hpp"
#include "tests/support/run_coro.hpp"
#include "tests/support/test_pki.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::soniox {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::FakeConnection;
using test::FakeWsServer;
using test::RecordedFrame;

// Generated on the first call and then shared, so the certificate the fake server presents and the
// CA the client trusts belong together. Separate calls to generate() would not match, which the
// last test relies on.
const test::TestPki& pki() {
  static const test::TestPki generated = test::TestPki::generate();
  return generated;
}

test::FakeWsServerOptions tls() {
  test::FakeWsServerOptions options;
  options.tls = pki().server;
  return options;
}

// Transcripts are collected twice, from the callback and from the log, so that a test can check
// that both tell the same story.
struct SessionRun {
  Status outcome;
  std::vector<std::string> transcripts;
  std::string log;
  std::vector<std::string> logged_transcripts;  // the "[STT] Transcript: " lines, in order
};

// One session over `chunks`, queued before it starts; the channel ends after them.
SessionRun run_session(const FakeWsServer& server, std::vector<AudioBytes> chunks, bool stopped = false,
                std::string language = "de") {
  auto [sender, receiver] = make_chunk_channel(kSttChannelSlots);
  // Nothing takes chunks out until the session runs, so their number has to fit into
  // kSttChannelSlots. The sender is then moved into an inner block, whose end destroys it and so
  // closes the channel; otherwise the session would keep waiting for more audio.
  for (auto& chunk : chunks) EXPECT_TRUE(sender.send(std::move(chunk)));
  { ChunkSender closing = std::move(sender); }
  SttEndpoint endpoint;
  endpoint.url = server.url("/transcribe-websocket", "localhost");
  endpoint.trust.ca_pem = pki().ca_pem;
  // The flag has its final value before the session starts; no test here raises it halfway.
  auto stop = std::make_shared<std::atomic<bool>>(stopped);
  SessionRun run;
  // Has to exist before the session runs and stay alive until its lines have been read below.
  log::Capture capture;
  asio::io_context io;
  // Returns once the session is over, so the callback's reference to run stays valid for as long
  // as it can be called.
  run.outcome = test::run_coro(
      io, run_stt_session(endpoint, SecretBytes(std::string_view("key-123")), std::move(language),
                          std::move(receiver), stop,
                          [&run](const std::string& t) { run.transcripts.push_back(t); }));
  run.log = capture.joined();
  const std::string_view tag = "[STT] Transcript: ";
  for (const std::string& line : capture.texts()) {
    // rfind with position 0 is a prefix test: only lines that begin with the tag count, and the
    // rest of the line is the transcript.
    if (line.rfind(tag, 0) == 0) run.logged_transcripts.push_back(line.substr(tag.size()));
  }
  return run;
}

// The client may return before the server has recorded the last frame, hence the wait of up to 5
// seconds. Without a connection the result is empty, so the caller's check of the frame count
// fails instead of an index running out of range.
std::vector<RecordedFrame> frames_of(const FakeWsServer& server) {
  EXPECT_TRUE(server.wait_finished(1, 5s));
  const auto connections = server.connections();
  EXPECT_EQ(connections.size(), 1u);
  return connections.empty() ? std::vector<RecordedFrame>{} : connections[0].frames;
}

TEST(SttSession, SendsConfigAudioAndEndMarkAndBuildsTheTranscriptFromFinalTokens) {
  FakeWsServer server(
      {[](FakeConnection& c) -> asio::awaitable<void> {
        co_await c.accept();
        co_await c.receive_texts(2);  // the configuration, then the end of the audio
        // The final pieces join to "Hello world", and "?" is left out because it is not final. One
        // message gives one transcript, however many tokens it has.
        co_await c.send_text(
            R"({"tokens":[{"text":"Hel","is_final":true},{"text":"lo","is_final":true},)"
            R"({"text":" world","is_final":true},{"text":"?","is_final":false}]})");
        // The text grows to "Hello world  " but is trimmed for sending, so the same "Hello world"
        // is reported a second time.
        co_await c.send_text(R"({"tokens":[{"text":"  ","is_final":true},{"is_final":true}]})");
        // This message and the next two must neither produce a transcript nor end the session: no
        // tokens, an unreadable member, and a Binary frame.
        co_await c.send_text(R"({"tokens":null})");
        co_await c.send_text(R"({"finished":"unreadable"})");
        co_await c.send_binary("ignored");
        // Tokens are used before "finished" takes effect, so "!" still makes it into the last
        // transcript, while the message after it is never read.
        co_await c.send_text(R"({"tokens":[{"text":"!","is_final":true}],"finished":true})");
        co_await c.send_text(R"({"tokens":[{"text":"late","is_final":true}]})");
        co_await c.drain();
      }},
      tls());
  // The two empty chunks must leave no trace among the frames, and the empty language must still
  // be sent as a hint.
  const SessionRun run = run_session(server, {{1, 2, 3, 4}, {}, {5, 6}, {}}, false, "");

  EXPECT_TRUE(run.outcome.ok()) << run.outcome.error();
  // The blank token stays inside the transcript once text follows it.
  const std::vector<std::string> expected = {"Hello world", "Hello world", "Hello world  !"};
  EXPECT_EQ(run.transcripts, expected);
  EXPECT_EQ(run.logged_transcripts, expected) << run.log;
  // The key travels in the first frame, but must not show up in anything logged.
  EXPECT_EQ(run.log.find("key-123"), std::string::npos);

  const auto connections = server.connections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].request_line, "GET /transcribe-websocket HTTP/1.1");
  const auto frames = frames_of(server);
  ASSERT_EQ(frames.size(), 4u);  // no empty Binary frame, no Close frame
  EXPECT_EQ(frames[0].kind, RecordedFrame::Kind::Text);
  EXPECT_EQ(frames[0].data,
            R"({"api_key":"key-123","model":"stt-rt-v5","audio_format":"pcm_s16le",)"
            R"("sample_rate":16000,"num_channels":1,"language_hints":[""],)"
            R"("enable_endpoint_detection":true})");
  EXPECT_EQ(frames[1].kind, RecordedFrame::Kind::Binary);
  // The literal is read up to its first zero byte, so the test audio avoids zeros; a chunk
  // containing one would need an explicit length here.
  EXPECT_EQ(frames[1].data, std::string("\x01\x02\x03\x04"));
  EXPECT_EQ(frames[2].kind, RecordedFrame::Kind::Binary);
  EXPECT_EQ(frames[2].data, std::string("\x05\x06"));
  EXPECT_EQ(frames[3].kind, RecordedFrame::Kind::Text);
  // An empty Text frame is the mark that ends the audio.
  EXPECT_EQ(frames[3].data, "");
}

TEST(SttSession, TheTranscriptKeepsTheSpacesTheServiceSentAndLosesOnlyThoseAtItsEnds) {
  struct Case {
    const char* name;
    std::vector<std::string> messages;     // the service's, before it finishes
    std::vector<std::string> transcripts;  // emitted and logged, in order
  };
  // Tokens are joined as they are and only the emitted copy is trimmed. " Hi" and " there " give
  // "Hi there"; adding "you\t" gives "Hi there you", with the inner space still in place. Trimming
  // also covers the ideographic space and the no-break space, which the last row sends as JSON
  // escapes.
  const Case cases[] = {
      {"a space as a token of its own",
       {R"({"tokens":[{"text":"How","is_final":true},{"text":" ","is_final":true},)"
        R"({"text":"are","is_final":true}]})"},
       {"How are"}},
      {"spaces at the ends, kept inside once more text follows",
       {R"({"tokens":[{"text":" Hi","is_final":true},{"text":" there ","is_final":true}]})",
        R"({"tokens":[{"text":"you\t","is_final":true}]})"},
       {"Hi there", "Hi there you"}},
      {"an empty token",
       {R"({"tokens":[{"text":"Hi","is_final":true},{"text":"","is_final":true},)"
        R"({"text":"!","is_final":true}]})"},
       {"Hi!"}},
      {"only white space so far is not sent",
       {R"({"tokens":[{"text":" ","is_final":true},{"text":"\n\u3000","is_final":true}]})",
        R"({"tokens":[{"text":"Ja","is_final":true},{"text":"\u00a0","is_final":true}]})"},
       {"Ja"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own server. The script refers to the row, which lives in the table and so
    // outlasts the server.
    FakeWsServer server({[&c](FakeConnection& conn) -> asio::awaitable<void> {
                          co_await conn.accept();
                          co_await conn.receive_texts(2);
                          for (const std::string& message : c.messages) co_await conn.send_text(message);
                          co_await conn.send_text(R"({"finished":true})");
                          co_await conn.drain();
                        }},
                        tls());
    const SessionRun run = run_session(server, {{9, 9}});
    EXPECT_TRUE(run.outcome.ok()) << run.outcome.error();
    EXPECT_EQ(run.transcripts, c.transcripts);
    EXPECT_EQ(run.logged_transcripts, c.transcripts) << run.log;
  }
}

TEST(SttSession, EndsAsTheServiceSaysErrorsFailAndEverythingElseSucceeds) {
  struct Case {
    const char* name;
    std::function<asio::awaitable<void>(FakeConnection&)> answer;  // after the configuration
    // Compared with the complete error text when not empty.
    std::string error;  // empty: success
    std::vector<std::string> transcripts;
  };
  auto say = [](std::string text) {
    // The coroutine reads text from the closure, not from a copy of its own. That works because
    // the closure is stored in the row's answer and outlives the call.
    return [text](FakeConnection& c) -> asio::awaitable<void> { co_await c.send_text(text); };
  };
  // Text and integer codes give the same error, and a missing message leaves nothing after the
  // dash. The cap applies to the service's message alone, so the long row still has its full
  // prefix. A close or a drop without "finished" counts as success, and transcripts sent before it
  // are kept.
  const Case cases[] = {
      {"string code", say(R"({"error_code":"401","error_message":"bad key"})"),
       "Soniox STT error: 401 - bad key", {}},
      {"integer code", say(R"({"error_message":"bad key","error_code":401})"),
       "Soniox STT error: 401 - bad key", {}},
      {"no message", say(R"({"error_code":"503"})"), "Soniox STT error: 503 - ", {}},
      {"long message", say(R"({"error_code":"500","error_message":")" + std::string(5000, 'm') + "\"}"),
       "Soniox STT error: 500 - " + std::string(kMaxErrorBodyBytes, 'm'), {}},
      {"tokens beside the error are not read",
       say(R"({"tokens":[{"text":"Hi","is_final":true}],"error_code":"400","error_message":"x"})"),
       "Soniox STT error: 400 - x", {}},
      {"close frame",
       [](FakeConnection& c) -> asio::awaitable<void> { co_await c.close(1000, "bye"); }, "", {}},
      {"dropped connection",
       [](FakeConnection& c) -> asio::awaitable<void> {
         co_await c.send_text(R"({"tokens":[{"text":"Hi","is_final":true}]})");
         // Everything the client sent is read first, so the drop is a clean end of the stream
         // (unread data would turn it into a reset that may overtake the message).
         co_await c.receive_texts(2);
         c.drop();
       },
       "", {"Hi"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWsServer server({[&c](FakeConnection& conn) -> asio::awaitable<void> {
                          co_await conn.accept();
                          // Waits for the configuration only, so the answer may reach the client
                          // while it is still sending audio.
                          co_await conn.receive_texts(1);
                          co_await c.answer(conn);
                          co_await conn.drain();
                        }},
                        tls());
    const SessionRun run = run_session(server, {{9, 9}});
    if (c.error.empty()) {
      EXPECT_TRUE(run.outcome.ok()) << run.outcome.error();
    } else {
      // Stops the test at an unexpected success, since the next line needs an error to read.
      ASSERT_FALSE(run.outcome.ok());
      EXPECT_EQ(run.outcome.error(), c.error);
    }
    EXPECT_EQ(run.transcripts, c.transcripts);
  }
}

TEST(SttSession, ARaisedFlagDropsTheAudioAndEndsAtTheNextMessage) {
  FakeWsServer server({[](FakeConnection& c) -> asio::awaitable<void> {
                        co_await c.accept();
                        co_await c.receive_texts(2);
                        co_await c.send_text(R"({"tokens":[{"text":"Hi","is_final":true}]})");
                        co_await c.drain();
                      }},
                      tls());
  const SessionRun run = run_session(server, {{1, 2}, {3, 4}}, /*stopped=*/true);
  EXPECT_TRUE(run.outcome.ok()) << run.outcome.error();
  EXPECT_TRUE(run.transcripts.empty());  // the message that ends the loop is not read
  const auto frames = frames_of(server);
  // The configuration and the end mark are still sent; neither of the two queued chunks is.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].kind, RecordedFrame::Kind::Text);
  EXPECT_EQ(frames[1].data, "");
}

TEST(SttSession, AFailedConnectReportsTheClientsDescriptionAndReleasesTheAudio) {
  // A second, unrelated CA: the server presents its certificate while the client trusts only the
  // one from pki(), so the handshake has to fail.
  const test::TestPki stranger = test::TestPki::generate();
  test::FakeWsServerOptions options;
  options.tls = stranger.server;  // signed by a CA the client does not trust
  FakeWsServer server({[](FakeConnection& c) -> asio::awaitable<void> { co_await c.accept(); }},
                      options);
  // Unlike in run_session, the sender stays open here, because the last check needs it.
  auto [sender, receiver] = make_chunk_channel(4);
  SttEndpoint endpoint;
  endpoint.url = server.url("/transcribe-websocket", "localhost");
  endpoint.trust.ca_pem = pki().ca_pem;
  asio::io_context io;
  // The callback can be null because the connection fails before any transcript could arrive.
  const Status outcome = test::run_coro(
      io, run_stt_session(endpoint, SecretBytes(std::string_view("k")), "en", std::move(receiver),
                          std::make_shared<std::atomic<bool>>(false), nullptr));
  ASSERT_FALSE(outcome.ok());
  // Only the prefix is fixed; the detail after it is free to vary.
  EXPECT_EQ(outcome.error().rfind("TLS error: ", 0), 0u) << outcome.error();
  // The receiver was moved into the session and is gone with it, which makes send return false.
  // Nothing was queued in the four slots before, so a full channel cannot be the reason.
  EXPECT_FALSE(sender.send({1, 2}));  // the pump's next send fails
}

}  // namespace
}  // namespace quillon::soniox
