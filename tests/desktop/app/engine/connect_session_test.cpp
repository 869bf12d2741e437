// The session-server exchange against the loopback fake server, through the real HTTP client.
#include "desktop/native/app/engine/session_server.hpp"

#include "core/net/http/curl_http_client.hpp"
#include "tests/support/fake_session_server.hpp"
#include "tests/support/run_coro.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quillon {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::FakeResponse;

// Both texts empty means that the exchange succeeded but the reply held no usable key, which
// several rows of the reply table expect.
struct Exchange {
  std::string key;      // the live-service key, when it succeeded
  std::string failure;  // the failure text, when it failed
  bool stopped = false;
};

// Runs one whole exchange on an io_context of its own and returns when it is over. The default
// stop flag is never raised; a test that wants to stop the exchange passes its own and keeps a
// copy.
Exchange run_connect(std::string server_url, std::string account_key,
                     SessionServerOptions options = {},
                     StopFlag stop = std::make_shared<std::atomic<bool>>(false)) {
  boost::asio::io_context io;
  SessionConnector connector = make_session_connector(std::move(options));
  ConnectOutcome outcome = test::run_coro(
      io, connector(std::move(server_url), SecretBytes(std::string_view(account_key)), "desktop",
                    std::move(stop)));
  Exchange out;
  out.stopped = outcome.stopped;
  if (auto* key = std::get_if<SecretBytes>(&outcome.result)) {
    // Copied out because the secret belongs to outcome, which ends with this function.
    out.key = std::string(key->view());
  } else {
    out.failure = std::get<std::string>(outcome.result);
  }
  return out;
}

TEST(ConnectSession, SendsTheRequestOfTheSessionServer) {
  FakeHttpServer server;
  server.enqueue(test::session_reply("live-1"));
  // The address is built with two slashes, yet the request must arrive at /v1/connect without
  // doubled ones.
  const Exchange result = run_connect(server.url("//"), "acct-key");
  EXPECT_EQ(result.key, "live-1");
  ASSERT_EQ(server.request_count(), 1u);
  const auto request = server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1/connect");
  EXPECT_EQ(request.header("Authorization"), "Bearer acct-key");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.body, R"({"platform":"desktop"})");
}

// Starts from a JSON reply and then replaces the content type, so a row can also send plain text,
// HTML or no type at all.
FakeResponse reply(int status, std::string body, std::string content_type = "application/json") {
  FakeResponse r = FakeResponse::json(status, std::move(body));
  r.content_type = std::move(content_type);
  return r;
}

TEST(ConnectSession, ReplyTable) {
  struct Case {
    const char* name;
    FakeResponse response;
    const char* key;      // expected key, or nullptr
    const char* failure;  // expected failure text (prefix when it ends with '*'), or nullptr
  };
  // A 200 reply that is valid JSON succeeds even without a text key, and the key is then empty;
  // only text that is not JSON fails. The scrambled flag counts only as a JSON true, so with the
  // string "true" the key comes back unchanged. Error bodies are converted to UTF-8: byte E9
  // becomes C3 A9, and 80 becomes the euro sign, as in windows-1252. A byte-order mark outranks
  // the declared charset and is dropped.
  const Case table[] = {
      {"plain key", test::session_reply("AIza-plain"), "AIza-plain", nullptr},
      {"scrambled key", test::session_reply("AIza-scrambled", true), "AIza-scrambled", nullptr},
      {"scrambled given as a string",
       reply(200, R"({"api_key":"QUJD","api_key_scrambled":"true"})"), "QUJD", nullptr},
      {"null", reply(200, "null"), "", nullptr},
      {"array", reply(200, "[]"), "", nullptr},
      {"object without key", reply(200, "{}"), "", nullptr},
      {"key of another type", reply(200, R"({"api_key":5})"), "", nullptr},
      {"not json", reply(200, "<html>oops</html>", "text/html"), nullptr,
       "Parse connect response failed: *"},
      {"401 with a body", reply(401, "bad key", "text/plain"), nullptr,
       "Connect failed (401 Unauthorized): bad key"},
      {"401 without a body", reply(401, "", ""), nullptr, "Connect failed (401 Unauthorized): "},
      {"503", reply(503, "busy", "text/plain"), nullptr,
       "Connect failed (503 Service Unavailable): busy"},
      {"599", reply(599, "x", "text/plain"), nullptr,
       "Connect failed (599 <unknown status code>): x"},
      {"iso-8859-1 body", reply(403, "caf\xe9 \x80", "text/plain; charset=iso-8859-1"), nullptr,
       "Connect failed (403 Forbidden): caf\xC3\xA9 \xE2\x82\xAC"},
      {"byte-order mark", reply(400, "\xEF\xBB\xBFno", "text/plain; charset=utf-16le"), nullptr,
       "Connect failed (400 Bad Request): no"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    server.enqueue(c.response);
    const Exchange result = run_connect(server.url(), "acct-key");
    EXPECT_FALSE(result.stopped);
    // Tests the pointer, not the text: an expected key of "" still takes this branch and demands
    // success.
    if (c.key) {
      EXPECT_EQ(result.failure, "");
      EXPECT_EQ(result.key, c.key);
    } else {
      const std::string expected = c.failure;
      // The star stands for the JSON parser's own wording, which the test does not pin. Searching
      // backwards from position 0 finds the prefix only at the very start.
      if (expected.back() == '*') {
        EXPECT_EQ(result.failure.rfind(expected.substr(0, expected.size() - 1), 0), 0u)
            << result.failure;
      } else {
        EXPECT_EQ(result.failure, expected);
      }
    }
  }
}

TEST(ConnectSession, RefusedBeforeAnythingIsSent) {
  FakeHttpServer server;
  // Would answer any request with a key, so a request that slipped out would show up as a success
  // as well as in the count at the end.
  server.set_handler([](const test::RecordedRequest&) { return test::session_reply("k"); });
  const std::string port = std::to_string(server.port());
  // The key with a zero byte is given its length, 4 + 1 + 3 = 8, because a plain literal would be
  // cut to acct at that byte.
  const std::pair<std::string, std::string> table[] = {
      // The plain WebSocket scheme stays and is refused by the client.
      {"ws://127.0.0.1:" + port, "acct-key"},
      // The key may only travel over https, except to a loopback host.
      {"http://sessions.example.test:" + port, "acct-key"},
      // A key with control bytes cannot be a header value.
      {server.url(), "acct\r\nX-Injected: 1"},
      {server.url(), std::string("acct\0key", 8)},
      {server.url(), "acct\x7f"},
  };
  for (const auto& [url, key] : table) {
    SCOPED_TRACE(url);
    const Exchange result = run_connect(url, key);
    EXPECT_EQ(result.failure.rfind("Connect request failed: ", 0), 0u) << result.failure;
    // The three bad keys all begin with acct, and so does the good one, so this shows that the
    // message does not repeat the key.
    EXPECT_EQ(result.failure.find("acct"), std::string::npos);
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(ConnectSession, ASilentServerEndsWithTheTimeLimit) {
  FakeHttpServer server;
  FakeResponse slow = test::session_reply("k");
  slow.delay = 5s;
  server.enqueue(slow);
  SessionServerOptions options;
  options.timeout = 200ms;
  const auto began = std::chrono::steady_clock::now();
  const Exchange result = run_connect(server.url(), "acct-key", options);
  // The limit is 200 ms and the reply would come after 5 s. Three seconds leaves room for a slow
  // machine but is still too short for the late reply to have ended the exchange.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  EXPECT_EQ(result.failure.rfind("Connect request failed: ", 0), 0u) << result.failure;
  // Running out of time is a failure with a text and must not look like a stop asked for by the
  // caller.
  EXPECT_FALSE(result.stopped);
}

TEST(ConnectSession, AStopEndsTheExchangePromptly) {
  FakeHttpServer server;
  FakeResponse slow = test::session_reply("k");
  slow.delay = 5s;
  server.enqueue(slow);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread stopper([&] {
    // The flag is raised only once the server has the request, so the stop meets an exchange that
    // is waiting for its reply and not one that has yet to begin.
    ASSERT_TRUE(server.wait_for_requests(1, 5s));
    stop->store(true);
  });
  const auto began = std::chrono::steady_clock::now();
  const Exchange result = run_connect(server.url(), "acct-key", {}, stop);
  // Measured before the join, so the time covers the exchange alone. The join has to come before
  // the function ends, since destroying a running thread object would end the program.
  const auto took = std::chrono::steady_clock::now() - began;
  stopper.join();
  EXPECT_TRUE(result.stopped);
  EXPECT_LT(took, 2s);
}

TEST(ConnectSession, AReplyOverTheLimitFails) {
  FakeHttpServer server;
  // The body is a valid JSON string of 2 × 1024 × 1024 letters plus two quotes, 2097154 bytes. The
  // expected text speaks of the request and not of parsing, so the size itself must end the
  // exchange.
  server.enqueue(reply(200, "\"" + std::string(2 * 1024 * 1024, 'a') + "\""));
  const Exchange result = run_connect(server.url(), "acct-key");
  EXPECT_EQ(result.failure.rfind("Connect request failed: ", 0), 0u) << result.failure;
}

}  // namespace
}  // namespace quillon
