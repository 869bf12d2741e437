// `desktop_email_login`: signs in on the account server with e-mail and password and returns the
// account key. One HTTP client per call (15 s overall time-out); nothing is stored or logged.
#pragma once

#include "core/util/result.hpp"
#include "desktop/native/account/account_server.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace quillon {

// The key, or one of: "Client error: {}", "Connection: {}", "Parse: {}", the reply's own `error`
// text, "Invalid credentials" (also for an empty key). The reply's HTTP status is not looked at.
[[nodiscard]] boost::asio::awaitable<Result<std::string>> desktop_email_login(
    AccountServer server, std::string email, std::string password);

}  // namespace quillon
