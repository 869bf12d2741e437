/*
 * Trades the account key for a live-service key in one HTTP exchange. The connector builds a
 * client for each call and passes it to connect_session, which checks the key, posts the request
 * and turns the reply into a ConnectOutcome, with detected failures carried as text in its result.
 * A successful body goes through key_from_reply, which undoes the scrambling when the reply flags
 * it. Transport errors and non-success replies go through masked, so the account key is cut from
 * their text.
 */
#include "desktop/native/app/engine/session_server.hpp"

#include "core/net/http/curl_http_client.hpp"
#include "core/net/http/status_phrase.hpp"
#include "core/util/base64.hpp"
#include "core/util/json.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace quillon {

std::string connect_url(std::string_view server_url) {
  while (!server_url.empty() && server_url.back() == '/') server_url.remove_suffix(1);
  std::string base;
  constexpr std::string_view kFrom = "wss://";
  std::size_t at = 0;
  while (true) {
    const std::size_t found = server_url.find(kFrom, at);
    base.append(server_url.substr(at, found - at));
    if (found == std::string_view::npos) break;
    base.append("https://");
    at = found + kFrom.size();
  }
  return base + "/v1/connect";
}

std::string scramble_api_key(std::string_view key) {
  std::string reversed(key.rbegin(), key.rend());
  std::string encoded = base64::encode(reversed);
  // The reversed copy is as readable as the key itself, so it is wiped before its memory is
  // released. "abc" becomes "cba" and is returned as "Y2Jh".
  secure_wipe(reversed.data(), reversed.size());
  return encoded;
}

SecretBytes unscramble_api_key(std::string_view scrambled) {
  auto decoded = base64::decode(scrambled);
  if (!decoded) return {};
  std::string& bytes = decoded.value();
  std::reverse(bytes.begin(), bytes.end());
  return SecretBytes(std::move(bytes));
}

namespace {

bool has_control_bytes(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20; the cast
    // keeps UTF-8 text acceptable.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// Error texts are the client's or the reader's own wording, which never quotes a header or the
// body; this masks the key anyway should it ever appear in one.
std::string masked(std::string text, std::string_view key) {
  // An empty key matches at every position, so the loop below would insert stars without end.
  if (key.empty()) return text;
  // The search resumes after the three stars just written, so a key that itself consists of stars
  // cannot match its own replacement forever.
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 3)) {
    text.replace(at, key.size(), "***");
  }
  return text;
}

ConnectOutcome failure(std::string text) {
  ConnectOutcome outcome;
  outcome.result = std::move(text);
  return outcome;
}

// The live-service key from a successful reply. Non-objects and keys of another type count as
// missing: an empty key, not a failure.
std::variant<SecretBytes, std::string> key_from_reply(std::string& body) {
  json::ReadOptions options;
  options.allow_duplicate = [](std::string_view) { return true; };  // the later value wins
  auto read = json::read_strict_detailed(body, options);
  // Wiped before the result is checked, so the raw reply is cleared on the parse failure path too.
  secure_wipe(body.data(), body.size());
  if (!read.ok()) {
    return fmt::format("Parse connect response failed: {}", read.error.text());
  }
  nlohmann::json& reply = *read.value;
  SecretBytes key;
  bool scrambled = false;
  if (reply.is_object()) {
    if (auto it = reply.find("api_key"); it != reply.end() && it->is_string()) {
      key = SecretBytes(std::move(it->get_ref<std::string&>()));
    }
    // A flag that is absent or not a boolean leaves the key as received; a JSON string "true" does
    // not trigger unscrambling.
    if (auto it = reply.find("api_key_scrambled"); it != reply.end() && it->is_boolean()) {
      scrambled = it->get<bool>();
    }
  }
  if (scrambled) return unscramble_api_key(key.view());
  return key;
}

}  // namespace

boost::asio::awaitable<ConnectOutcome> connect_session(std::shared_ptr<net::HttpClient> client,
                                                       std::string server_url,
                                                       SecretBytes account_key,
                                                       std::string platform, StopFlag stop,
                                                       const SessionServerOptions& options) {
  // A line break inside the key could end the Authorization header early and start another, so the
  // key is checked before a request is built.
  if (has_control_bytes(account_key.view())) {
    co_return failure("Connect request failed: invalid bearer token");
  }
  net::HttpRequest request;
  request.method = "POST";
  request.url = connect_url(server_url);
  request.headers = {{"Content-Type", "application/json"}};
  // A clone, because account_key is still needed after the send to mask error texts.
  request.bearer = account_key.clone();
  request.body = SecretBytes(json::write_compact(nlohmann::json{{"platform", platform}}));
  request.timeout = options.timeout;
  request.max_body_bytes = options.max_body_bytes;
  // The request holds only a raw pointer; the stop parameter in this coroutine's frame keeps the
  // flag alive until the send has finished. It must not be null.
  request.stop = stop.get();

  auto sending = net::async_send(std::move(client), std::move(request));
  Result<net::HttpResponse> reply = co_await std::move(sending);
  if (!reply) {
    ConnectOutcome outcome = failure(
        fmt::format("Connect request failed: {}", masked(reply.error(), account_key.view())));
    // Read after the failure, so any failure that coincides with a raised stop also counts as
    // stopped. A reply that arrived in full is still handled by its status.
    outcome.stopped = stop->load();
    co_return outcome;
  }
  net::HttpResponse& response = reply.value();
  if (response.success()) {
    ConnectOutcome outcome;
    outcome.result = key_from_reply(response.body);
    co_return outcome;
  }
  // Takes the text before the buffer is wiped. The server's own words end up in the failure text,
  // and they could echo the key, hence the masking.
  std::string body = response.text();
  secure_wipe(response.body.data(), response.body.size());
  co_return failure(fmt::format("Connect failed ({}): {}", net::http_status_text(response.status),
                                masked(std::move(body), account_key.view())));
}

SessionConnector make_session_connector(SessionServerOptions options) {
  // The coroutine reads options through the closure, so the returned connector must stay alive
  // until the exchange it started has finished.
  return [options](std::string server_url, SecretBytes account_key, std::string platform,
                   StopFlag stop) -> boost::asio::awaitable<ConnectOutcome> {
    net::HttpClientOptions client_options;
    client_options.timeout = options.timeout;
    client_options.scheme_policy = net::SchemePolicy::https_or_loopback_http;
    client_options.ca_file = options.ca_file;
    auto client = net::CurlHttpClient::create(std::move(client_options));
    if (!client) co_return failure(fmt::format("Connect request failed: {}", client.error()));
    std::shared_ptr<net::HttpClient> shared = std::move(client).value();
    auto exchange = connect_session(std::move(shared), std::move(server_url),
                                    std::move(account_key), std::move(platform), std::move(stop),
                                    options);
    co_return co_await std::move(exchange);
  };
}

}  // namespace quillon
