#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/net/http/curl_http_client.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/scoped_env.hpp"

namespace quillon::net {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::FakeResponse;
using test::ScopedEnv;

// Every test starts without proxy settings from the machine it runs on.
class CurlHttpClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<CurlHttpClient> client(std::chrono::milliseconds timeout = 5s) {
    HttpClientOptions options;
    options.timeout = timeout;
    options.connect_timeout = 2s;
    options.scheme_policy = SchemePolicy::https_or_loopback_http;
    auto created = CurlHttpClient::create(options);
    EXPECT_TRUE(created.ok());
    return std::move(created).value();
  }

  HttpRequest get(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    return request;
  }

  ScopedEnv proxies_[8] = {{"http_proxy", nullptr},  {"HTTP_PROXY", nullptr},
                           {"https_proxy", nullptr}, {"HTTPS_PROXY", nullptr},
                           {"all_proxy", nullptr},   {"ALL_PROXY", nullptr},
                           {"no_proxy", nullptr},    {"NO_PROXY", nullptr}};
  FakeHttpServer server_;
};

TEST_F(CurlHttpClientTest, PostSendsHeadersBearerAndBodyAndReturnsTheReply) {
  FakeResponse reply = FakeResponse::json(201, R"({"ok":true})");
  reply.reason = "Created";
  server_.enqueue(reply);

  HttpRequest request;
  request.method = "POST";
  request.url = server_.url("/v1/connect?x=1");
  request.headers = {{"Content-Type", "application/json"}, {"X-Extra", "yes"}};
  request.bearer = SecretBytes(std::string_view("tok-123"));
  request.body = SecretBytes(std::string_view(R"({"a":"b"})"));
  auto response = client()->send(request);

  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->status_phrase(), "Created");
  EXPECT_EQ(response->content_type, "application/json");
  EXPECT_EQ(response->body, R"({"ok":true})");
  EXPECT_EQ(find_header(response->headers, "content-length"), "11");

  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1/connect");
  EXPECT_EQ(seen[0].query, "x=1");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("X-Extra"), "yes");
  EXPECT_EQ(seen[0].header("Expect"), std::nullopt);
  EXPECT_EQ(seen[0].header("User-Agent"), std::nullopt);
  EXPECT_EQ(seen[0].body, R"({"a":"b"})");
}

TEST_F(CurlHttpClientTest, EmptyPostCarriesNoContentTypeOfItsOwn) {
  server_.enqueue(FakeResponse::json(200, "{}"));
  HttpRequest request;
  request.method = "POST";
  request.url = server_.url("/session");
  ASSERT_TRUE(client()->send(request).ok());
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("Content-Type"), std::nullopt);
  EXPECT_EQ(seen[0].header("Content-Length"), "0");
}

TEST_F(CurlHttpClientTest, RedirectIsReturnedNotFollowed) {
  FakeResponse redirect = FakeResponse::json(307, "");
  redirect.reason = "Temporary Redirect";
  redirect.headers = {{"Location", server_.url("/elsewhere")}};
  server_.enqueue(redirect);
  HttpRequest request;
  request.method = "POST";
  request.url = server_.url("/login");
  request.body = SecretBytes(std::string_view("password"));
  auto response = client()->send(request);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 307);
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(CurlHttpClientTest, RefusedRequestsNeverReachTheServer) {
  HttpClientOptions strict;
  auto https_only = CurlHttpClient::create(strict);
  ASSERT_TRUE(https_only.ok());
  EXPECT_FALSE((*https_only)->send(get(server_.url("/x"))).ok());

  HttpRequest bad_header = get(server_.url("/x"));
  bad_header.headers = {{"X-Injected", "a\r\nEvil: 1"}};
  EXPECT_FALSE(client()->send(bad_header).ok());

  HttpRequest bad_token = get(server_.url("/x"));
  bad_token.bearer = SecretBytes(std::string_view("SECRET\nEvil: 1"));
  auto refused = client()->send(bad_token);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().find("SECRET"), std::string::npos);

  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(CurlHttpClientTest, FailuresNameNeitherTheAddressNorItsQuery) {
  FakeResponse slow = FakeResponse::json(200, "{}");
  slow.delay = 3s;
  server_.enqueue(slow);
  FakeResponse dropped;
  dropped.close_without_reply = true;
  server_.enqueue(dropped);
  FakeResponse truncated = FakeResponse::json(200, "{\"a\":");
  truncated.announced_length = 100;
  server_.enqueue(truncated);

  for (int i = 0; i < 3; ++i) {
    auto response = client(300ms)->send(get(server_.url("/path?key=SECRET-KEY")));
    ASSERT_FALSE(response.ok()) << i;
    EXPECT_EQ(response.error().find("SECRET-KEY"), std::string::npos) << response.error();
    EXPECT_EQ(response.error().find("/path"), std::string::npos) << response.error();
  }
}

TEST_F(CurlHttpClientTest, ConnectionRefusedIsAnError) {
  std::string closed_url;
  {
    FakeHttpServer gone;
    closed_url = gone.url("/x");
  }
  EXPECT_FALSE(client()->send(get(closed_url)).ok());
}

TEST_F(CurlHttpClientTest, StopFlagAbortsAWaitingRequestPromptly) {
  FakeResponse slow = FakeResponse::json(200, "{}");
  slow.delay = 10s;
  server_.enqueue(slow);
  std::atomic<bool> stop{false};
  HttpRequest request = get(server_.url("/slow"));
  request.stop = &stop;
  std::thread stopper([&] {
    ASSERT_TRUE(server_.wait_for_requests(1, 5s));
    stop = true;
  });
  const auto started = std::chrono::steady_clock::now();
  auto response = client(0ms)->send(request);
  stopper.join();
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error(), "request stopped");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(CurlHttpClientTest, BodyOverTheLimitFails) {
  server_.enqueue(FakeResponse::json(200, std::string(1000, 'x')));
  HttpRequest request = get(server_.url("/big"));
  request.max_body_bytes = 999;
  auto response = client()->send(request);
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error(), "reply body larger than 999 bytes");
}

TEST_F(CurlHttpClientTest, StreamsTheBodyWithProgress) {
  FakeResponse trickle = FakeResponse::json(200, std::string(3000, 'z'));
  trickle.content_type = "application/octet-stream";
  trickle.trickle_bytes = 1000;
  trickle.trickle_pause = 20ms;
  server_.enqueue(trickle);

  std::optional<int> head_status;
  std::string streamed;
  std::vector<std::uint64_t> progress;
  std::optional<std::uint64_t> announced;
  HttpRequest request = get(server_.url("/installer"));
  request.on_head = [&](const HttpResponse& head) {
    head_status = head.status;
    EXPECT_TRUE(streamed.empty());
    return true;
  };
  request.on_body = [&](std::string_view block) -> Status {
    streamed.append(block);
    return {};
  };
  request.on_progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
    progress.push_back(received);
    announced = total;
  };
  auto response = client()->send(request);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(head_status, 200);
  EXPECT_EQ(streamed, std::string(3000, 'z'));
  EXPECT_TRUE(response->body.empty());
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 3000u);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(announced, 3000u);
}

TEST_F(CurlHttpClientTest, HeadCallbackCanDeclineTheBodyAndSinkErrorsPassThrough) {
  FakeResponse missing = FakeResponse::json(404, "not here");
  missing.reason = "Not Found";
  server_.enqueue(missing);
  server_.enqueue(FakeResponse::json(200, "data"));

  HttpRequest declined = get(server_.url("/a"));
  bool body_seen = false;
  declined.on_head = [](const HttpResponse& head) { return head.success(); };
  declined.on_body = [&](std::string_view) -> Status {
    body_seen = true;
    return {};
  };
  auto first = client()->send(declined);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->status, 404);
  EXPECT_FALSE(first->body_read);
  EXPECT_FALSE(body_seen);

  HttpRequest failing = get(server_.url("/b"));
  failing.on_body = [](std::string_view) -> Status { return fail("disk full"); };
  auto second = client()->send(failing);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "disk full");
}

TEST_F(CurlHttpClientTest, TextDecodesTheDeclaredCharset) {
  FakeResponse latin = FakeResponse::json(500, "Fehler: \xFC" "berlastet");
  latin.content_type = "text/plain; charset=ISO-8859-1";
  server_.enqueue(latin);
  auto response = client()->send(get(server_.url("/err")));
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status_phrase(), "Internal Server Error");
  EXPECT_EQ(response->text(), "Fehler: \xC3\xBC" "berlastet");
}

// The fake stands in for a proxy: a proxied request arrives with the absolute address as its
// target. Port 9 has no listener, so a request that bypasses the proxy fails.
TEST_F(CurlHttpClientTest, ProxyVariablesAreHonouredInBothCases) {
  const std::string target = "http://127.0.0.1:9/over?q=1";
  for (const char* variable : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    ScopedEnv proxy(variable, server_.url().c_str());
    server_.enqueue(FakeResponse::json(200, "{}"));
    auto response = client()->send(get(target));
    ASSERT_TRUE(response.ok()) << variable << ": " << response.error();
    const auto seen = server_.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().target, target) << variable;
  }
  const std::size_t before = server_.request_count();
  for (const char* exclusion : {"no_proxy", "NO_PROXY"}) {
    ScopedEnv proxy("HTTP_PROXY", server_.url().c_str());
    ScopedEnv bypass(exclusion, "127.0.0.1");
    EXPECT_FALSE(client()->send(get(target)).ok()) << exclusion;
  }
  EXPECT_EQ(server_.request_count(), before);
}

TEST_F(CurlHttpClientTest, AsyncSendResumesTheCoroutineWithTheReply) {
  server_.enqueue(FakeResponse::json(200, R"({"n":1})"));
  boost::asio::io_context context;
  std::optional<Result<HttpResponse>> outcome;
  auto shared = client();
  boost::asio::co_spawn(
      context,
      [&]() -> boost::asio::awaitable<void> {
        HttpRequest request = get(server_.url("/async"));
        auto reply = co_await async_send(shared, std::move(request));
        outcome.emplace(std::move(reply));
      },
      boost::asio::detached);
  context.run();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(outcome->ok()) << outcome->error();
  EXPECT_EQ((*outcome)->body, R"({"n":1})");
}

TEST(CurlHttpClientCreate, UnreadableCertificateFileFails) {
  HttpClientOptions options;
  options.ca_file = "/nonexistent/quillon-ca.pem";
  EXPECT_FALSE(CurlHttpClient::create(options).ok());
}

}  // namespace
}  // namespace quillon::net
