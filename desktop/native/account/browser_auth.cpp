/*
 * Trades a session code for the account key in one coroutine. The first POST yields the code,
 * which goes percent-encoded into both the browser's sign-in address and each poll's query. A
 * failure before polling starts ends the call, while a failed or unreadable poll only uses up its
 * round. Both kinds of reply pass through `read_reply` and `string_member`, so a missing or
 * mistyped member becomes an empty optional instead of an exception.
 */
#include "desktop/native/account/browser_auth.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/net/http/curl_http_client.hpp"
#include "core/net/url.hpp"
#include "core/util/json.hpp"

namespace quillon {
namespace {

// Applies to each request, not to the whole sign-in: with the default polling, 90 rounds of a 2 s
// wait and up to 10 s of request can take 1080 s.
constexpr std::chrono::seconds kTimeout{10};
constexpr const char* kSessionPath = "/api/customer/desktop-session";

// The reply body as JSON, whatever the HTTP status.
Result<nlohmann::json> read_reply(const net::HttpResponse& response) {
  return json::read_strict(response.text());
}

// Checks the type before `find` and `get`, so a reply that is an array, or {"code": 5}, gives
// nullopt.
std::optional<std::string> string_member(const nlohmann::json& value, const char* name) {
  if (!value.is_object()) return std::nullopt;
  const auto found = value.find(name);
  if (found == value.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

boost::asio::awaitable<Result<std::string>> desktop_browser_auth(AccountServer server,
                                                                 UrlOpener opener,
                                                                 BrowserAuthPolling polling) {
  net::HttpClientOptions options;
  options.timeout = kTimeout;
  options.scheme_policy = server.scheme_policy;
  options.ca_file = server.ca_file;
  auto created = net::CurlHttpClient::create(std::move(options));
  if (!created) co_return fail("Client: {}", created.error());
  std::shared_ptr<net::HttpClient> client = std::move(*created);

  net::HttpRequest start;
  start.method = "POST";
  start.url = server.origin + kSessionPath;
  // Awaitables are named first throughout: GCC 12 mishandles temporaries inside a co_await
  // expression.
  auto starting = net::async_send(client, std::move(start));
  auto started = co_await std::move(starting);
  if (!started) co_return fail("Network: {}", started.error());
  auto session = read_reply(*started);
  if (!session) co_return fail("Parse: {}", session.error());
  const std::optional<std::string> code = string_member(*session, "code");
  if (!code) co_return fail("Server error");
  const std::string encoded_code = net::encode_query_value(*code);

  // A browser that cannot be started is no reason to stop: the user may sign in otherwise.
  if (opener) (void)opener(server.origin + "/signin?redirect=/auth/desktop?code=" + encoded_code);

  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(executor);
  // The wait comes first, so even an immediate sign-in is noticed only after one interval; zero
  // rounds time out without polling.
  for (int round = 0; round < polling.rounds; ++round) {
    timer.expires_after(polling.interval);
    auto waiting = timer.async_wait(boost::asio::use_awaitable);
    co_await std::move(waiting);

    net::HttpRequest poll;
    poll.url = server.origin + kSessionPath + "?code=" + encoded_code;
    auto polling_request = net::async_send(client, std::move(poll));
    auto polled = co_await std::move(polling_request);
    if (!polled) continue;
    auto status = read_reply(*polled);
    if (!status) continue;
    const std::optional<std::string> state = string_member(*status, "status");
    // A missing status (nullopt) equals neither word, so it leads to another round, as does any
    // other state.
    if (state == "expired") co_return fail("Session expired");
    if (state == "authorized") {
      std::optional<std::string> key = string_member(*status, "fullKey");
      // An empty key would read as success to the page, which then overwrites the stored key.
      if (!key || key->empty()) co_return fail("Server error");
      co_return std::move(*key);
    }
  }
  co_return fail("Timed out");
}

}  // namespace quillon
