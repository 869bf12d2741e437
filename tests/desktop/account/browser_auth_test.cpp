/*
 * Runs desktop_browser_auth to its end against a fake HTTP server on this machine. A POST obtains
 * a session code, the sign-in page carrying that code goes to an opener, and GET polls follow
 * until a key, a final status or the round limit ends them. Replies are queued before the call in
 * the order the requests will consume them, so the order of the enqueue lines is the script of a
 * test. Since the coroutine is run synchronously, opened pages and recorded requests can be read
 * as soon as the call returns.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/util/log.hpp"
#include "desktop/native/account/browser_auth.hpp"
#include "tests/desktop/account/run_coroutine.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/scoped_env.hpp"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::FakeResponse;

// One millisecond between polls and at most six rounds. The pending-replies test needs all six,
// five inconclusive answers and then the key, so a lower limit would time out there.
constexpr BrowserAuthPolling kQuick{1ms, 6};

class BrowserAuthTest : public ::testing::Test {
 protected:
  // Runs one whole sign-in. The opener records the page before it reports failure, so opened_
  // counts attempts, including failed ones.
  Result<std::string> sign_in(BrowserAuthPolling polling = kQuick, bool opener_fails = false) {
    AccountServer server{server_.url(), net::SchemePolicy::https_or_loopback_http, {}};
    UrlOpener opener = [this, opener_fails](const std::string& url) -> Status {
      opened_.push_back(url);
      if (opener_fails) return fail("cannot start xdg-open: No such file or directory");
      return {};
    };
    return test::run_coroutine(desktop_browser_auth(server, opener, polling));
  }
  // The session start is a POST, so filtering on GET leaves the polls, in the order the server
  // recorded them.
  std::vector<test::RecordedRequest> polls() const {
    std::vector<test::RecordedRequest> found;
    for (const auto& request : server_.requests()) {
      if (request.method == "GET") found.push_back(request);
    }
    return found;
  }

  // Both spellings are overridden while the fixture lives, so that a proxy configured on the
  // machine cannot come between the client and the fake server.
  test::ScopedEnv no_proxy_[2] = {{"http_proxy", nullptr}, {"HTTP_PROXY", nullptr}};
  FakeHttpServer server_;
  std::vector<std::string> opened_;
};

// The JSON factory just fills in status and text here; the body is not JSON and the type is
// replaced, as when a gateway answers with its own error page.
FakeResponse html(int status) {
  FakeResponse reply = FakeResponse::json(status, "<html>Internal error</html>");
  reply.content_type = "text/html";
  return reply;
}

TEST_F(BrowserAuthTest, PollsThroughPendingRepliesUntilAuthorized) {
  // The space and the ampersand must be escaped wherever the code enters an address: "a b&c"
  // becomes "a%20b%26c", both in the page and in the poll query.
  server_.enqueue(FakeResponse::json(200, R"({"code":"a b&c","other":1})"));
  server_.enqueue(FakeResponse::json(200, R"({"status":"pending"})"));
  // From here to the dropped connection, nothing ends the polling: an unparsable body, JSON
  // without a status, "Expired" with a capital (the match is case-sensitive) and a closed
  // connection each use up one round.
  server_.enqueue(html(500));
  server_.enqueue(FakeResponse::json(500, R"({"message":"busy"})"));
  server_.enqueue(FakeResponse::json(200, R"({"status":"Expired"})"));
  FakeResponse dropped;
  dropped.close_without_reply = true;
  server_.enqueue(dropped);
  server_.enqueue(FakeResponse::json(200, R"({"status":"authorized","fullKey":"key-9"})"));
  // Must exist before the sign-in starts, or lines logged during it would escape the check for the
  // key.
  log::Capture capture;

  auto key = sign_in();
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(*key, "key-9");
  EXPECT_FALSE(capture.contains("key-9"));

  const auto all = server_.requests();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0].method, "POST");
  EXPECT_EQ(all[0].target, "/api/customer/desktop-session");
  EXPECT_EQ(all[0].body, "");
  EXPECT_EQ(all[0].header("Content-Type"), std::nullopt);
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], server_.url("/signin?redirect=/auth/desktop?code=a%20b%26c"));
  const auto seen = polls();
  // Five inconclusive answers plus the authorized one: an answer arriving in the last permitted
  // round still counts.
  ASSERT_EQ(seen.size(), 6u);
  for (const auto& poll : seen) {
    EXPECT_EQ(poll.target, "/api/customer/desktop-session?code=a%20b%26c");
  }
}

// The app hands its sign-in to the shell's own opener: the page reaches the desktop's handler (a
// stand-in on PATH that records its arguments) as one argument, never through a shell.
TEST_F(BrowserAuthTest, TheAppsOpenerHandsTheSignInPageToTheDesktopHandler) {
  namespace fs = std::filesystem;
  // mkdtemp writes the generated name over the X's, so this has to be a writable array.
  char pattern[] = "/tmp/quillon-signin-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  // The script writes the argument count and the arguments to a temporary name and then renames
  // it, so once "args" exists it is complete. mv needs its full path because PATH will hold
  // nothing but this directory.
  std::ofstream(dir / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" << (dir / "args.tmp").string()
                                  << "\"\n/bin/mv \"" << (dir / "args.tmp").string() << "\" \"" << (dir / "args").string()
                                  << "\"\n";
  fs::permissions(dir / "xdg-open", fs::perms::owner_all);
  // Replaces PATH instead of extending it, so an installed xdg-open cannot be picked up.
  test::ScopedEnv path("PATH", dir.c_str());
  // Both forms of shell command substitution are in the code; a shell on the way would run them
  // and change the text.
  server_.enqueue(FakeResponse::json(200, R"({"code":"a b&$(id)`id`"})"));
  server_.enqueue(FakeResponse::json(200, R"({"status":"expired"})"));

  AccountServer server{server_.url(), net::SchemePolicy::https_or_loopback_http, {}};
  auto result = test::run_coroutine(desktop_browser_auth(server, open_url, kQuick));
  EXPECT_EQ(result.error(), "Session expired");
  std::string args;
  // The handler may still be running when the sign-in has returned, so wait up to 500 times 10 ms,
  // five seconds.
  for (int i = 0; i < 500 && !fs::exists(dir / "args"); ++i) std::this_thread::sleep_for(10ms);
  std::ifstream in(dir / "args");
  // The text holds no NUL, so this reads the whole file, newlines included.
  std::getline(in, args, '\0');
  EXPECT_EQ(args, "1\n" + server_.url("/signin?redirect=/auth/desktop?code=a%20b%26%24%28id%29%60id%60") + "\n");
  fs::remove_all(dir);
}

// An authorized reply without a non-empty string key is final, unlike the malformed replies that
// polling rides out. Each case queues one session and one poll reply, leaving nothing over for the
// next case on the shared server.
TEST_F(BrowserAuthTest, EndsOfThePolling) {
  struct Case {
    const char* poll_reply;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"status":"expired"})", "Session expired"},
      {R"({"status":"authorized"})", "Server error"},
      {R"({"status":"authorized","fullKey":""})", "Server error"},
      {R"({"status":"authorized","fullKey":5})", "Server error"},
  };
  for (const Case& c : cases) {
    server_.enqueue(FakeResponse::json(200, R"({"code":"c1"})"));
    server_.enqueue(FakeResponse::json(200, c.poll_reply));
    auto result = sign_in();
    ASSERT_FALSE(result.ok()) << c.poll_reply;
    EXPECT_EQ(result.error(), c.expected) << c.poll_reply;
  }
}

TEST_F(BrowserAuthTest, SessionStartFailuresOpenNoPage) {
  struct Case {
    FakeResponse reply;
    const char* expected;  // whole text, or a prefix ending in ": "
  };
  const Case cases[] = {
      {FakeResponse::json(200, R"({"status":"ok"})"), "Server error"},
      {FakeResponse::json(200, R"({"code":12345})"), "Server error"},
      {FakeResponse::json(200, R"(["code"])"), "Server error"},
      {html(503), "Parse: "},
  };
  for (const Case& c : cases) {
    server_.enqueue(c.reply);
    auto result = sign_in();
    ASSERT_FALSE(result.ok());
    const std::string expected = c.expected;
    // "Parse: " is followed by the parser's own wording, so a trailing space selects a prefix
    // match; "Server error" is compared whole.
    if (expected.back() == ' ') {
      EXPECT_EQ(result.error().rfind(expected, 0), 0u) << result.error();
    } else {
      EXPECT_EQ(result.error(), expected);
    }
  }
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(polls().empty());
}

TEST_F(BrowserAuthTest, UnopenedBrowserStillPollsEveryRoundThenTimesOut) {
  server_.enqueue(FakeResponse::json(200, R"({"code":"c2"})"));
  // The queued reply serves the POST; this handler answers the polls after it.
  server_.set_handler([](const test::RecordedRequest&) {
    return FakeResponse::json(200, R"({"status":"pending"})");
  });
  auto result = sign_in(BrowserAuthPolling{1ms, 4}, /*opener_fails=*/true);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Timed out");
  EXPECT_EQ(opened_.size(), 1u);
  EXPECT_EQ(polls().size(), 4u);
}

TEST_F(BrowserAuthTest, WaitsTheIntervalBeforeEveryPoll) {
  server_.enqueue(FakeResponse::json(200, R"({"code":"c3"})"));
  server_.set_handler([](const test::RecordedRequest&) {
    return FakeResponse::json(200, R"({"status":"pending"})");
  });
  const auto started = std::chrono::steady_clock::now();
  auto result = sign_in(BrowserAuthPolling{50ms, 3});
  EXPECT_EQ(result.error(), "Timed out");
  // Three waits of 50 ms give at least 150 ms. Were the first poll sent at once, 100 ms would be
  // enough. There is no upper bound, as a loaded machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
}

TEST_F(BrowserAuthTest, UnreachableServerAndUnbuildableClient) {
  std::string gone_origin;
  {
    // Leaving the scope destroys this server, which leaves an address where nothing listens.
    FakeHttpServer gone;
    gone_origin = gone.url();
  }
  auto network = test::run_coroutine(desktop_browser_auth(
      AccountServer{gone_origin, net::SchemePolicy::https_or_loopback_http, {}},
      [this](const std::string& url) -> Status {
        opened_.push_back(url);
        return {};
      },
      kQuick));
  ASSERT_FALSE(network.ok());
  EXPECT_EQ(network.error().rfind("Network: ", 0), 0u) << network.error();

  // The certificate file does not exist, so building the client fails before a page could be
  // opened, and the null opener is never called.
  auto client = test::run_coroutine(desktop_browser_auth(
      AccountServer{server_.url(), net::SchemePolicy::https_or_loopback_http, "/nonexistent.pem"},
      nullptr, kQuick));
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().rfind("Client: ", 0), 0u) << client.error();
  EXPECT_TRUE(opened_.empty());
}

}  // namespace
}  // namespace quillon
