/*
 * Checks desktop_email_login against a fake HTTP server: what the single POST contains, how the
 * reply turns into a key or an error text, and which failures stop a login before it is sent. A
 * test queues its reply first, then runs the login synchronously and inspects the result and the
 * recorded requests. The error prefix tells the stages apart: "Client error: " for building the
 * client, "Connection: " for transport and refused addresses, "Parse: " for an unreadable body.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/util/log.hpp"
#include "desktop/native/account/email_login.hpp"
#include "tests/desktop/account/run_coroutine.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/scoped_env.hpp"

namespace quillon {
namespace {

using test::FakeHttpServer;
using test::FakeResponse;

class EmailLoginTest : public ::testing::Test {
 protected:
  // Permits plain http on loopback, which the fake server speaks. Tests of other policies or
  // certificate files build their own AccountServer.
  AccountServer fake_server() const {
    return AccountServer{server_.url(), net::SchemePolicy::https_or_loopback_http, {}};
  }
  Result<std::string> login(const std::string& email, const std::string& password) {
    return test::run_coroutine(desktop_email_login(fake_server(), email, password));
  }

  test::ScopedEnv no_proxy_[2] = {{"http_proxy", nullptr}, {"HTTP_PROXY", nullptr}};
  FakeHttpServer server_;
};

TEST_F(EmailLoginTest, PostsTheExactBodyToTheLoginPath) {
  server_.enqueue(FakeResponse::json(200, R"({"apiKey":{"fullKey":"key-1"}})"));
  log::Capture capture;
  // Outer spaces, capitals, a quote and a non-ASCII letter are there because trimming,
  // lower-casing or wrong escaping would each alter the body compared below.
  auto key = login(" Ann@Example.com ", "p\"w \xC3\xB6 ");
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(*key, "key-1");

  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/customer/desktop-login");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // Compared as text, so member order counts too. The literal is split because raw strings do not
  // process \x escapes: the two UTF-8 bytes must go out as they are, while the quote is sent with
  // a backslash.
  EXPECT_EQ(seen[0].body,
            R"({"email":" Ann@Example.com ","password":"p\"w )" "\xC3\xB6"
            R"( ","productSlug":"quillon"})");
  EXPECT_FALSE(capture.contains("p\"w"));
  EXPECT_FALSE(capture.contains("key-1"));
}

// The body decides, not the HTTP status: a non-empty string key wins even with 403 or beside an
// error member, then a string error is passed on, and other JSON gives "Invalid credentials".
TEST_F(EmailLoginTest, RepliesDecideWhateverTheStatus) {
  struct Case {
    int status;
    const char* content_type;
    const char* body;
    bool ok;
    const char* expected;  // the key, the whole error, or the error's prefix for "Parse: "
  };
  // Two rows are easy to misread. An empty fullKey counts as no key, so "Account locked" is
  // reported. In the ISO-8859-1 reply, byte FC must come out as the UTF-8 pair C3 BC, so the
  // charset in the content type has to be honoured.
  const Case cases[] = {
      {401, "application/json", R"({"error":"Wrong e-mail or password"})", false,
       "Wrong e-mail or password"},
      {200, "application/json", R"({"apiKey":{"fullKey":"k-2"},"error":"ignored"})", true, "k-2"},
      {403, "application/json", R"({"apiKey":{"fullKey":"k-3"}})", true, "k-3"},
      {200, "application/json", R"({"apiKey":{"fullKey":42}})", false, "Invalid credentials"},
      {200, "application/json", R"({"apiKey":"k-4"})", false, "Invalid credentials"},
      {200, "application/json", R"({})", false, "Invalid credentials"},
      {200, "application/json", R"([1,2])", false, "Invalid credentials"},
      {200, "application/json", R"({"error":7})", false, "Invalid credentials"},
      {200, "application/json", R"({"apiKey":{"fullKey":""}})", false, "Invalid credentials"},
      {200, "application/json", R"({"apiKey":{"fullKey":""},"error":"Account locked"})", false,
       "Account locked"},
      {500, "application/json; charset=iso-8859-1", "{\"error\":\"Gesperrt f\xFCr heute\"}", false,
       "Gesperrt f\xC3\xBCr heute"},
      {502, "text/html", "<html><body>Bad Gateway</body></html>", false, "Parse: "},
  };
  for (const Case& c : cases) {
    FakeResponse reply = FakeResponse::json(c.status, c.body);
    reply.content_type = c.content_type;
    server_.enqueue(reply);
    auto result = login("a@b.c", "pw");
    // Stops on a mismatch, because the branches below read the value or the error according to
    // c.ok.
    ASSERT_EQ(result.ok(), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(*result, c.expected) << c.body;
    } else if (std::string_view(c.expected) == "Parse: ") {
      // The rest of the message is the parser's wording, so just the prefix is fixed.
      EXPECT_EQ(result.error().rfind("Parse: ", 0), 0u) << result.error();
    } else {
      EXPECT_EQ(result.error(), c.expected) << c.body;
    }
  }
}

TEST_F(EmailLoginTest, TransportFailuresAndRefusedAddresses) {
  std::string gone_origin;
  {
    // Destroyed at the end of this scope, so the saved address no longer has a listener.
    FakeHttpServer gone;
    gone_origin = gone.url();
  }
  auto refused = test::run_coroutine(desktop_email_login(
      AccountServer{gone_origin, net::SchemePolicy::https_or_loopback_http, {}}, "a@b.c",
      "hunter2"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("Connection: ", 0), 0u) << refused.error();
  // Error texts can end up on screen or in a log, so the password must not be quoted in them.
  EXPECT_EQ(refused.error().find("hunter2"), std::string::npos);

  // The account server is https only: plain http to the fake is refused before any request.
  auto plain = test::run_coroutine(desktop_email_login(
      AccountServer{server_.url(), net::SchemePolicy::https_only, {}}, "a@b.c", "hunter2"));
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().rfind("Connection: ", 0), 0u) << plain.error();

  auto no_client = test::run_coroutine(desktop_email_login(
      AccountServer{server_.url(), net::SchemePolicy::https_or_loopback_http,
                    "/nonexistent/ca.pem"},
      "a@b.c", "hunter2"));
  ASSERT_FALSE(no_client.ok());
  EXPECT_EQ(no_client.error().rfind("Client error: ", 0), 0u) << no_client.error();

  // Checked once for the three logins above: the first went to the closed address, the second was
  // refused for its scheme and the third had no client.
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(AccountServer::production().origin.rfind("https://", 0), 0u);
  EXPECT_EQ(AccountServer::production().scheme_policy, net::SchemePolicy::https_only);
}

// A 307 tells a client to repeat the same method and body at the new address, so following it
// would send the password a second time.
TEST_F(EmailLoginTest, RedirectDoesNotCarryThePasswordOn) {
  FakeResponse redirect = FakeResponse::json(307, "");
  redirect.reason = "Temporary Redirect";
  // Points back at the same fake server, so a followed redirect would show up as a second request
  // in the count.
  redirect.headers = {{"Location", server_.url("/elsewhere")}};
  server_.enqueue(redirect);
  auto result = login("a@b.c", "hunter2");
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(server_.request_count(), 1u);
}

}  // namespace
}  // namespace quillon
