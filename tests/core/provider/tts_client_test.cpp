// The text-to-speech request against the loopback HTTP fake.
#include "core/provider/soniox/tts_client.hpp"

#include "tests/support/fake_http_server.hpp"
#include "tests/support/run_coro.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace quillon::soniox {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::FakeResponse;

// Sets the policy that admits plain http on loopback, since the fake's URL is plain http; an
// endpoint left at its default policy refuses it, as the last test shows.
TtsEndpoint endpoint_of(const FakeHttpServer& server, std::chrono::milliseconds timeout = 5s) {
  TtsEndpoint endpoint;
  endpoint.url = server.url("/tts");
  endpoint.scheme_policy = net::SchemePolicy::https_or_loopback_http;
  endpoint.timeout = timeout;
  return endpoint;
}

// Blocks until the request is done, on an io_context of its own. The closure must stay a named
// local, because the running coroutine reaches its captures through it. It can be called once
// only, since it moves the text out.
Result<std::vector<std::uint8_t>> synthesize(const TtsEndpoint& endpoint, std::string text = "Hi") {
  using Outcome = Result<std::vector<std::uint8_t>>;
  // Completion values must be default-constructible: the result travels in an optional.
  auto request = [&]() -> asio::awaitable<std::optional<Outcome>> {
    co_return co_await synthesize_speech(endpoint, SecretBytes(std::string_view("tts-key")),
                                         std::move(text), "de", "Maya");
  };
  asio::io_context io;
  // Success and failure both come back as an Outcome, so the optional is filled by the time it is
  // dereferenced.
  return *test::run_coro(io, request());
}

FakeResponse reply(int status, std::string reason, std::string body,
                   std::string content_type = "text/plain") {
  FakeResponse r;
  r.status = status;
  r.reason = std::move(reason);
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

TEST(TtsRequest, PostsTheRequestAndAnswersTheBodyAsSpeech) {
  FakeHttpServer server;
  // The length is given because the second byte is zero and would otherwise end the string after
  // one byte.
  const std::string pcm("\x01\x00\xff\x7f\x00\x80", 6);
  server.enqueue(reply(200, "OK", pcm, "application/octet-stream"));
  const auto speech = synthesize(endpoint_of(server), "Guten Tag");
  ASSERT_TRUE(speech.ok()) << speech.error();
  EXPECT_EQ(std::string(speech->begin(), speech->end()), pcm);

  // Asserted, not just expected: indexing the list below needs at least one request.
  ASSERT_EQ(server.request_count(), 1u);
  const auto request = server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/tts");
  EXPECT_EQ(request.header("Authorization"), "Bearer tts-key");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  // Compared as text, not as parsed JSON, so a change in field order or spacing fails here too.
  EXPECT_EQ(request.body,
            R"({"model":"tts-rt-v1","language":"de","voice":"Maya","audio_format":"pcm_s16le",)"
            R"("sample_rate":24000,"text":"Guten Tag"})");
}

TEST(TtsRequest, AnEmptySuccessfulReplyIsEmptySpeech) {
  FakeHttpServer server;
  // 204 shows that success is wider than 200, and that a missing body gives an empty vector and
  // not an error.
  server.enqueue(reply(204, "No Content", ""));
  const auto speech = synthesize(endpoint_of(server));
  ASSERT_TRUE(speech.ok()) << speech.error();
  EXPECT_TRUE(speech->empty());
}

TEST(TtsRequest, StatusesOutsideSuccessBecomeTheServiceError) {
  struct Case {
    FakeResponse response;
    std::string expected;
  };
  // Has to stay longer than kMaxErrorBodyBytes: substr would otherwise return the whole body and
  // the last case would no longer show a cut.
  const std::string long_body(5000, 'x');
  // The reason in the message comes from the status number, not from the reply: 599 is sent with
  // "Whatever" but reported as unknown.
  const Case cases[] = {
      {reply(401, "Unauthorized", "bad key"), "Soniox TTS error (401 Unauthorized): bad key"},
      {reply(599, "Whatever", "x"), "Soniox TTS error (599 <unknown status code>): x"},
      {reply(500, "Internal Server Error", ""), "Soniox TTS error (500 Internal Server Error): "},
      // The body is read in its charset; invalid bytes of UTF-8 become U+FFFD.
      {reply(400, "Bad Request", "caf\xE9", "text/plain; charset=iso-8859-1"),
       "Soniox TTS error (400 Bad Request): caf\xC3\xA9"},
      {reply(400, "Bad Request", "a\xFF"), "Soniox TTS error (400 Bad Request): a\xEF\xBF\xBD"},
      // A key echoed by the service is not shown; long bodies are capped.
      {reply(403, "Forbidden", "key tts-key refused"), "Soniox TTS error (403 Forbidden): key *** refused"},
      {reply(413, "Payload Too Large", long_body),
       "Soniox TTS error (413 Payload Too Large): " + long_body.substr(0, kMaxErrorBodyBytes)},
  };
  for (const Case& c : cases) {
    FakeHttpServer server;
    server.enqueue(c.response);
    const auto speech = synthesize(endpoint_of(server));
    ASSERT_FALSE(speech.ok());
    EXPECT_EQ(speech.error(), c.expected);
  }
}

TEST(TtsRequest, ATimeOutOrAnUnreachableServiceIsTheClientsError) {
  FakeHttpServer server;
  FakeResponse slow = reply(200, "OK", "late");
  // Far past the 200 ms limit used below yet within the 5 s default, so it is the short limit that
  // makes this request fail.
  slow.delay = 3s;
  server.enqueue(slow);
  const auto timed_out = synthesize(endpoint_of(server, 200ms));
  ASSERT_FALSE(timed_out.ok());
  EXPECT_NE(timed_out.error().find("timed out"), std::string::npos) << timed_out.error();

  TtsEndpoint production;  // https only: the loopback fake's plain http is refused
  production.url = server.url("/tts");
  const auto refused = synthesize(production);
  ASSERT_FALSE(refused.ok());
  // The wording of the refusal is left open; what counts is that the key passed to the request
  // does not show up in it.
  EXPECT_EQ(refused.error().find("tts-key"), std::string::npos);
}

}  // namespace
}  // namespace quillon::soniox
