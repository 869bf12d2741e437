// `desktop_browser_auth`: signs in through the account web site in the default browser. Asks
// the account server for a sign-in session, opens its sign-in page, then polls until the session
// is authorized or expired or the rounds run out. One HTTP client per call (10 s overall
// time-out); nothing is stored or logged. The call cannot be cancelled.
#pragma once

#include "core/util/result.hpp"
#include "desktop/native/account/account_server.hpp"
#include "desktop/native/account/url_opener.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>

namespace quillon {

struct BrowserAuthPolling {
  std::chrono::milliseconds interval{2000};  // waited before every poll
  int rounds = 90;
};

// The key, or one of: "Client: {}", "Network: {}", "Parse: {}", "Server error" (no session code,
// or authorized without a key), "Session expired", "Timed out". A failure to open the browser
// is not reported: polling goes on.
[[nodiscard]] boost::asio::awaitable<Result<std::string>> desktop_browser_auth(
    AccountServer server, UrlOpener opener = open_url, BrowserAuthPolling polling = {});

}  // namespace quillon
