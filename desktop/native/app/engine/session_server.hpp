// The session server: where each session gets its live-service key in exchange for the account
// key ("POST {base}/v1/connect").
#pragma once

#include "core/net/http/http_client.hpp"
#include "core/util/secret_bytes.hpp"
#include "desktop/native/app/engine/engine_context.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quillon {

// The request address: `server_url` without its trailing slashes, every "wss://" turned into
// "https://", then "/v1/connect". Nothing else is rewritten (a ws:// address stays and is then
// refused by the HTTP client).
[[nodiscard]] std::string connect_url(std::string_view server_url);

// The scrambled form in which the session server may send a key (marked "api_key_scrambled"):
// the key's bytes in reverse order, in standard padded Base64. A keyless, reversible encoding
// that only keeps the key from being read at a glance; it is no protection.
[[nodiscard]] std::string scramble_api_key(std::string_view key);
// Undoes scramble_api_key. A text that is no such encoding gives the empty key (the live
// service then refuses the session).
[[nodiscard]] SecretBytes unscramble_api_key(std::string_view scrambled);

// How the session server is reached. Production uses the defaults; tests shorten the time limit.
struct SessionServerOptions {
  // Whole exchange: connecting, sending, and receiving the whole reply.
  std::chrono::milliseconds timeout{30000};
  // The largest reply body read.
  std::uint64_t max_body_bytes = 1024 * 1024;
  // Trusted authorities instead of the system store (tests); empty: the system store.
  std::string ca_file;
};

// One exchange with the session server: POST "{connect_url}" with "Authorization: Bearer
// <account key>" and {"platform": ...}. The key goes only over https (plain http only to a
// loopback host); a key with control bytes is refused before anything is sent. Runs the request
// on a helper thread, so the io_context keeps running; a raised `stop` ends it within about
// 100 ms with `stopped` set. Failure texts never carry the key. Logs nothing.
[[nodiscard]] boost::asio::awaitable<ConnectOutcome> connect_session(
    std::shared_ptr<net::HttpClient> client, std::string server_url, SecretBytes account_key,
    std::string platform, StopFlag stop, const SessionServerOptions& options = {});

// The connector the engine uses in production: a new HTTP client (libcurl) per session.
[[nodiscard]] SessionConnector make_session_connector(SessionServerOptions options = {});

}  // namespace quillon
