// HttpClient: the one way the application talks HTTP (session server, account server, update
// server, text-to-speech). A seam: CurlHttpClient is the real side (curl_http_client.hpp); tests
// use it against the loopback fake in tests/support or substitute their own.
//
// Rules every implementation keeps:
// - TLS peers are always verified; no redirect is followed (a 3xx reply is returned as is, so a
//   request body such as a password is never sent on to another place).
// - Which schemes are allowed is the client's SchemePolicy (url_policy.hpp).
// - Error texts describe the fault; they never contain the URL, a header value, the body or a
//   proxy's credentials.
// - Proxies come from the environment: http_proxy / HTTP_PROXY, https_proxy / HTTPS_PROXY,
//   all_proxy / ALL_PROXY, no_proxy / NO_PROXY. When none of them is set (an empty value counts
//   as unset), the desktop's proxy settings decide for each request (desktop_proxy.hpp); their
//   lookup counts against the connect time-out.
// - Nothing is logged but a warning when the desktop's proxy settings cannot be read in time or
//   name no usable proxy; it names the request's host only.
//
// Thread-safety: one client may serve any number of requests at once from any threads; each
// request owns its own connection state.
#pragma once

#include "core/net/http/url_policy.hpp"
#include "core/util/result.hpp"
#include "core/util/secret_bytes.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::net {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The first value of header `name` (compared without regard to ASCII case), or nothing.
[[nodiscard]] std::optional<std::string_view> find_header(const HttpHeaders& headers,
                                                          std::string_view name);

// Settings of one client, fixed when it is built.
struct HttpClientOptions {
  // Whole request, from connecting until the body's last byte; zero: no limit.
  std::chrono::milliseconds timeout{0};
  // Connecting (TCP and TLS handshake); zero: the library's default (300 s).
  std::chrono::milliseconds connect_timeout{0};
  SchemePolicy scheme_policy = SchemePolicy::https_only;
  // A PEM file of trusted certificate authorities used instead of the system's; empty: the
  // system store. Must be readable when the client is built.
  std::string ca_file;
};

struct HttpResponse;

struct HttpRequest {
  std::string method = "GET";  // "GET", "POST", ... (upper case)
  std::string url;             // absolute; checked against the client's SchemePolicy
  HttpHeaders headers;         // names and values without CR, LF or NUL
  // Sent as "Authorization: Bearer <token>" when not empty. Kept out of every error text and
  // wiped from the client's own buffers after the request.
  SecretBytes bearer;
  // Request body; sent when not empty or when the method is POST/PUT/PATCH (then with
  // Content-Length 0). Held as SecretBytes because bodies may carry passwords or keys: it is
  // wiped when the request is destroyed.
  SecretBytes body;
  // Overrides the client's overall time-out for this request.
  std::optional<std::chrono::milliseconds> timeout;
  // Largest accepted reply body in bytes; a longer one fails the request.
  std::uint64_t max_body_bytes = 16u * 1024u * 1024u;
  // Raised by another thread to abort: checked at least every 100 ms; the request then fails
  // with "request stopped".
  const std::atomic<bool>* stop = nullptr;

  // Streaming (optional). Each runs on the thread that sends the request.
  // Called once with the status and headers before any body byte. Returning false ends the
  // request there: `send` returns the response with an empty body and `body_read` false.
  std::function<bool(const HttpResponse& head)> on_head;
  // Called with each block of the body as it arrives; the body is then not collected in the
  // response. An error aborts the request and `send` returns that error unchanged.
  std::function<Status(std::string_view block)> on_body;
  // Called after each block: bytes received so far and the announced length, if any.
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> on_progress;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;       // of the final reply, in arrival order
  std::string content_type;  // the Content-Type header's value, "" when absent
  std::string body;          // raw bytes (empty when streamed through on_body)
  bool body_read = true;     // false when on_head ended the request before the body

  // "Not Found" for 404, "<unknown status code>" when the code has none.
  [[nodiscard]] std::string_view status_phrase() const noexcept;
  [[nodiscard]] bool success() const noexcept { return status >= 200 && status <= 299; }
  // The body decoded to UTF-8 by the Content-Type's charset (charset.hpp).
  [[nodiscard]] std::string text() const;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends `request` and waits for the whole reply (blocking, also while the desktop's proxy
  // settings are looked up: never call it on the GTK thread). Any HTTP status is a response;
  // an error means no complete reply: refused by policy, invalid request, connection or TLS
  // failure, time-out, stop, a body over the limit, or a streaming callback's error.
  [[nodiscard]] virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

// `client.send(request)` on a thread of its own, resuming the calling coroutine on its executor
// when the reply is complete. The client is shared with that thread. The coroutine's
// io_context must keep running until the request ends (its time-out or stop flag bound that).
[[nodiscard]] boost::asio::awaitable<Result<HttpResponse>> async_send(
    std::shared_ptr<HttpClient> client, HttpRequest request);

}  // namespace quillon::net
