/*
 * Implements a WebSocket client over plain TCP or TLS with coroutines. connect checks the options,
 * then supervises a spawned coroutine that resolves, connects, does the TLS handshake where needed
 * and upgrades, while it watches the deadline and the stop flag. Sends and the closing handshake
 * take turns through a write slot in the shared Impl and run under a watchdog. Cancellation works
 * by closing the socket, which makes the pending operation complete with an error. Most failures
 * travel as error codes and end up as texts prefixed with their layer.
 */
#include "core/net/websocket.hpp"

#include "core/net/status_phrase.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <deque>
#include <exception>

namespace quillon::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace http = boost::beast::http;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// Makes an awaited operation return its error code as the first tuple element instead of throwing.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A truncated stream has an error category of its own, so it is compared by value.
bool is_tls_error(const error_code& ec) {
  return ec.category() == asio::error::get_ssl_category() ||
         ec == asio::ssl::error::stream_truncated;
}

// A description of `ec` with the prefix of its layer.
std::string describe(const error_code& ec) {
  if (is_tls_error(ec)) return fmt::format("TLS error: {}", ec.message());
  // Categories are compared by identity; the error code built here serves only to get hold of the
  // category.
  if (ec.category() == websocket::make_error_code(websocket::error::closed).category()) {
    return fmt::format("WebSocket error: {}", ec.message());
  }
  if (ec.category() == http::make_error_code(http::error::end_of_stream).category()) {
    return fmt::format("HTTP error: {}", ec.message());
  }
  return fmt::format("IO error: {}", ec.message());
}

bool header_text_ok(std::string_view text) {
  // The explicit length 3 is needed to include the NUL, which would otherwise end the literal. A
  // CR or LF in a header value would start a new header line.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Expects an address without brackets, as Url::host_name gives it.
bool is_ip_literal(const std::string& host) {
  error_code ec;
  (void)asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

// The connection, shared by the WebSocket handle and every coroutine working on it so that a
// pending operation keeps it alive until it completes.
class WebSocket::Impl : public std::enable_shared_from_this<WebSocket::Impl> {
 public:
  virtual ~Impl() = default;

  virtual asio::awaitable<WsReceived> receive() = 0;
  virtual asio::awaitable<error_code> write(const std::string& data, bool text) = 0;
  virtual asio::awaitable<error_code> close_handshake(websocket::close_reason reason) = 0;
  // Closes the socket; pending operations complete with operation_aborted.
  virtual void teardown() noexcept = 0;

  // Waits until this caller may write, or until `deadline`. False on time-out.
  asio::awaitable<bool> acquire_write(Clock::time_point deadline) {
    // A loop, because a wake-up does not hand over the slot: another coroutine may have taken it
    // before this one resumes.
    while (writing_) {
      auto ex = co_await asio::this_coro::executor;
      // The wait ends at the deadline or when release_write cancels the timer; the checks below
      // tell the two apart, so its result is ignored.
      auto waiter = std::make_shared<asio::steady_timer>(ex, deadline);
      waiters_.push_back(waiter);
      (void)co_await waiter->async_wait(kTuple);
      std::erase(waiters_, waiter);
      // Gives up only while the slot is still taken; one that is free at the deadline is granted.
      if (writing_ && Clock::now() >= deadline) co_return false;
    }
    writing_ = true;
    co_return true;
  }
  void release_write() {
    writing_ = false;
    // Wakes only the longest waiting coroutine. It removes its own timer from the queue and takes
    // the slot itself.
    if (!waiters_.empty()) waiters_.front()->cancel();
  }

  int status = 0;
  std::string reason;
  // Set by close once it holds the write slot; from then on send_frame refuses new messages.
  bool closing = false;
  bool torn_down = false;

 private:
  bool writing_ = false;
  std::deque<std::shared_ptr<asio::steady_timer>> waiters_;
};

namespace {

// Next is the layer under the WebSocket: a bare TCP stream, or TLS over one. The supervisor and
// the handle work through the base class and need not know which it is.
template <class Next>
class StreamImpl final : public WebSocket::Impl {
 public:
  template <class... Args>
  explicit StreamImpl(std::shared_ptr<asio::ssl::context> tls, Args&&... args)
      : tls_(std::move(tls)), ws_(std::forward<Args>(args)...) {}

  websocket::stream<Next>& ws() { return ws_; }

  asio::awaitable<WsReceived> receive() override {
    auto self = shared_from_this();  // keeps the stream alive while the read is pending
    beast::flat_buffer buffer;
    // Reads one whole message, however many frames it came in. Beast also answers pings during
    // this call, so a caller has to keep receiving for them to be answered.
    auto [ec, bytes] = co_await ws_.async_read(buffer, kTuple);
    (void)bytes;
    WsReceived item;
    if (!ec) {
      item.kind = ws_.got_text() ? WsReceived::Kind::Text : WsReceived::Kind::Binary;
      item.data = beast::buffers_to_string(buffer.data());
    } else if (ec == websocket::error::closed) {
      item.kind = WsReceived::Kind::Close;
      const auto& why = ws_.reason();
      // A close frame may come without a code; close_code then keeps its default.
      if (why.code != websocket::close_code::none) {
        item.close_code = static_cast<std::uint16_t>(why.code);
      }
      item.close_reason = std::string(why.reason.data(), why.reason.size());
    } else if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
               ec == http::error::end_of_stream) {
      // The peer went away without a closing handshake. This is kept apart from Error, which
      // carries a text.
      item.kind = WsReceived::Kind::Ended;
    } else {
      item.kind = WsReceived::Kind::Error;
      item.data = describe(ec);
    }
    co_return item;
  }

  asio::awaitable<error_code> write(const std::string& data, bool text) override {
    auto self = shared_from_this();
    // The text or binary mode is a setting of the stream, not of one call, so the caller must hold
    // the write slot. `data` must stay alive until the write completes.
    ws_.text(text);
    auto [ec, bytes] = co_await ws_.async_write(asio::buffer(data), kTuple);
    (void)bytes;
    co_return ec;
  }

  asio::awaitable<error_code> close_handshake(websocket::close_reason why) override {
    auto self = shared_from_this();
    auto [ec] = co_await ws_.async_close(why, kTuple);
    co_return ec;
  }

  // Goes straight to the TCP socket, with no close frame and no TLS shutdown, so it does not wait
  // for the peer. Errors are dropped, which lets several paths call it on the same connection.
  void teardown() noexcept override {
    torn_down = true;
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  std::shared_ptr<asio::ssl::context> tls_;  // outlives the stream that refers to it
  websocket::stream<Next> ws_;
};

using PlainImpl = StreamImpl<beast::tcp_stream>;
using TlsImpl = StreamImpl<beast::ssl_stream<beast::tcp_stream>>;

// Shared between the connect coroutine and its supervisor.
struct ConnectState {
  explicit ConnectState(const asio::any_io_executor& ex) : resolver(ex), wake(ex) {}
  asio::ip::tcp::resolver resolver;
  asio::steady_timer wake;
  // Set as soon as the stream exists, so that the supervisor can close the socket in the middle of
  // a connect or handshake. Before that, cancelling the resolver is what stops the attempt.
  std::shared_ptr<WebSocket::Impl> impl;
  // Empty while the attempt runs; being filled is what ends the supervisor's loop.
  std::optional<std::variant<std::shared_ptr<WebSocket::Impl>, WsConnectError>> outcome;
  bool aborted = false;
};

WsConnectError error_of(WsConnectError::Kind kind, std::string message) {
  return WsConnectError{kind, std::move(message), 0};
}

WsConnectError classify(const error_code& ec) {
  if (is_tls_error(ec)) return error_of(WsConnectError::Kind::Tls, describe(ec));
  const std::string text = describe(ec);
  // Sorts by the prefix that describe put in front, so the two must change together. A refused TCP
  // connection becomes Io; WebSocket and HTTP errors become Protocol.
  if (text.rfind("IO error: ", 0) == 0) return error_of(WsConnectError::Kind::Io, text);
  return error_of(WsConnectError::Kind::Protocol, text);
}

// The TLS failure with OpenSSL's reason for a refused certificate, when it has one.
WsConnectError tls_failure(const error_code& ec, SSL* ssl) {
  std::string text = describe(ec);
  if (ssl != nullptr) {
    // OpenSSL keeps the verification result apart from the handshake error. It stays X509_V_OK
    // when the failure had another cause, and the text then gets no suffix.
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      text += fmt::format(" ({})", X509_verify_cert_error_string(verify));
    }
  }
  return error_of(WsConnectError::Kind::Tls, std::move(text));
}

// Runs the HTTP upgrade on a stream whose lower layers are connected. It is a template because
// ws() has a different type for plain and TLS connections.
template <class ImplT>
asio::awaitable<std::variant<std::shared_ptr<WebSocket::Impl>, WsConnectError>> upgrade(
    std::shared_ptr<ImplT> impl, const WsConnectOptions& o) {
  auto& ws = impl->ws();
  // The decorator takes its own copy of the headers. Extra ones are inserted, not set, so a
  // repeated name yields several fields.
  ws.set_option(websocket::stream_base::decorator(
      [extra = o.extra_headers](websocket::request_type& request) {
        request.set(http::field::connection, "Upgrade");
        for (const auto& [name, value] : extra) request.insert(name, value);
      }));
  websocket::response_type response;
  const std::string host = o.host_header.empty() ? o.url.host_header() : o.host_header;
  auto [ec] = co_await ws.async_handshake(response, host, o.url.target(), kTuple);
  // The server answered with ordinary HTTP instead of switching protocols. A 403 gives "HTTP
  // error: 403 Forbidden" and http_status 403, so callers can act on the number.
  if (ec == websocket::error::upgrade_declined) {
    const int code = static_cast<int>(response.result_int());
    const std::string_view phrase = status_phrase(code);
    WsConnectError err = error_of(WsConnectError::Kind::Http,
                                  phrase.empty() ? fmt::format("HTTP error: {}", code)
                                                 : fmt::format("HTTP error: {} {}", code, phrase));
    err.http_status = code;
    co_return err;
  }
  if (ec) co_return classify(ec);
  impl->status = static_cast<int>(response.result_int());
  impl->reason = std::string(status_phrase(impl->status));
  co_return std::shared_ptr<WebSocket::Impl>(impl);
}

// `o` belongs to the frame of WebSocket::connect, which must not finish before this coroutine
// does.
asio::awaitable<std::variant<std::shared_ptr<WebSocket::Impl>, WsConnectError>> run_connect(
    std::shared_ptr<ConnectState> state, const WsConnectOptions& o) {
  auto ex = co_await asio::this_coro::executor;
  const std::string host = o.url.host_name();
  auto [rec, endpoints] =
      co_await state->resolver.async_resolve(host, std::to_string(o.url.effective_port()), kTuple);
  if (rec) co_return classify(rec);
  // The cancel may arrive when the resolver has already finished, and then has no effect; the flag
  // covers that gap before a socket is opened.
  if (state->aborted) co_return error_of(WsConnectError::Kind::Stopped, "Stopped");

  if (!o.url.secure()) {
    auto impl = std::make_shared<PlainImpl>(nullptr, ex);
    // Stored before the first wait on the socket, or a time-out would find nothing to tear down.
    state->impl = impl;
    auto [cec, endpoint] =
        co_await beast::get_lowest_layer(impl->ws()).async_connect(endpoints, kTuple);
    (void)endpoint;
    if (cec) co_return classify(cec);
    co_return co_await upgrade(impl, o);
  }

  auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  error_code tec;
  // Either the system's certificates or the given ones, not both: with ca_pem set, the default
  // paths are not loaded.
  if (o.trust.ca_pem.empty()) {
    tls->set_default_verify_paths(tec);
  } else {
    tls->add_certificate_authority(asio::buffer(o.trust.ca_pem), tec);
  }
  if (tec) co_return error_of(WsConnectError::Kind::Tls, describe(tec));
  // Must come before the stream is created below, because an SSL object takes over the context's
  // verify mode at that moment.
  tls->set_verify_mode(asio::ssl::verify_peer);

  auto impl = std::make_shared<TlsImpl>(tls, ex, *tls);
  state->impl = impl;
  SSL* ssl = impl->ws().next_layer().native_handle();
  // The peer must prove this host name (or address); OpenSSL checks it during verification.
  if (is_ip_literal(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    // The first call names the host to the server, which may choose its certificate by it; the
    // second sets the name the certificate must match. Server name indication carries no IP
    // addresses, hence the separate branch above. Both must precede the handshake.
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
  }
  auto [cec, endpoint] =
      co_await beast::get_lowest_layer(impl->ws()).async_connect(endpoints, kTuple);
  (void)endpoint;
  if (cec) co_return classify(cec);
  auto [hec] = co_await impl->ws().next_layer().async_handshake(asio::ssl::stream_base::client,
                                                               kTuple);
  if (hec) co_return tls_failure(hec, ssl);
  co_return co_await upgrade(impl, o);
}

}  // namespace

asio::awaitable<std::variant<std::unique_ptr<WebSocket>, WsConnectError>> WebSocket::connect(
    WsConnectOptions options) {
  using Outcome = std::variant<std::unique_ptr<WebSocket>, WsConnectError>;
  // parse_url also accepts http and https, so the scheme is checked again here, before any network
  // work.
  if (options.url.scheme != "ws" && options.url.scheme != "wss") {
    co_return Outcome(error_of(WsConnectError::Kind::Request,
                               "Request builder error: not a WebSocket address"));
  }
  for (const auto& [name, value] : options.extra_headers) {
    if (name.empty() || !header_text_ok(name) || !header_text_ok(value)) {
      co_return Outcome(error_of(WsConnectError::Kind::Request,
                                 "Request builder error: invalid header name or value"));
    }
  }
  if (!header_text_ok(options.host_header) || !header_text_ok(options.url.target())) {
    co_return Outcome(error_of(WsConnectError::Kind::Request,
                               "Request builder error: invalid request target or host"));
  }

  auto ex = co_await asio::this_coro::executor;
  auto state = std::make_shared<ConnectState>(ex);
  // The completion handler shares ownership of the state and turns each ending, an exception
  // included, into an outcome. Cancelling the timer then wakes the loop below at once instead of
  // at its next poll.
  asio::co_spawn(ex, run_connect(state, options),
                 [state](std::exception_ptr error,
                         std::variant<std::shared_ptr<Impl>, WsConnectError> result) {
                   if (error) {
                     state->outcome = error_of(WsConnectError::Kind::Io, "IO error: connect failed");
                   } else {
                     state->outcome = std::move(result);
                   }
                   state->wake.cancel();
                 });

  const auto deadline = Clock::now() + options.timeout;
  std::optional<WsConnectError> abandoned;
  // Goes on until the coroutine has ended, even after a stop or time-out, because that coroutine
  // still refers to `options` in this frame.
  while (!state->outcome) {
    if (!abandoned) {
      if (options.stop && options.stop->load()) {
        abandoned = error_of(WsConnectError::Kind::Stopped, "Stopped");
      } else if (Clock::now() >= deadline) {
        abandoned = error_of(WsConnectError::Kind::Timeout,
                             fmt::format("Timed out after {} ms", options.timeout.count()));
      }
      if (abandoned) {
        state->aborted = true;
        state->resolver.cancel();
        if (state->impl) state->impl->teardown();
        continue;  // the connect coroutine now ends promptly; wait for it below
      }
      // Sleeps until the next look at the stop flag, but not past the deadline: with 30 ms left
      // and a poll interval of 100 ms, it wakes after 30 ms.
      const auto next = std::min(deadline, Clock::now() + options.stop_poll);
      state->wake.expires_at(next);
    } else {
      state->wake.expires_after(options.stop_poll);
    }
    (void)co_await state->wake.async_wait(kTuple);
  }

  if (abandoned) {
    // The attempt may have succeeded just as it was given up. The caller still gets the stop or
    // time-out error, so the unused connection is closed here.
    if (auto* ready = std::get_if<std::shared_ptr<Impl>>(&*state->outcome)) (*ready)->teardown();
    co_return Outcome(std::move(*abandoned));
  }
  if (auto* failed = std::get_if<WsConnectError>(&*state->outcome)) {
    co_return Outcome(std::move(*failed));
  }
  co_return Outcome(std::make_unique<WebSocket>(std::get<std::shared_ptr<Impl>>(*state->outcome)));
}

WebSocket::WebSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Coroutines still at work hold their own reference to the Impl; closing the socket makes their
// pending operations complete with an error.
WebSocket::~WebSocket() { abort(); }

int WebSocket::status() const noexcept { return impl_->status; }
const std::string& WebSocket::reason() const noexcept { return impl_->reason; }

asio::awaitable<WsReceived> WebSocket::receive() {
  // The local copy keeps the connection alive if this handle is destroyed during the wait.
  auto impl = impl_;
  co_return co_await impl->receive();
}

namespace {

// Runs `op` (which must use `impl`) with a watchdog that tears the connection down at `deadline`.
// Returns true when the watchdog fired.
template <class Op>
asio::awaitable<std::pair<bool, error_code>> guarded(std::shared_ptr<WebSocket::Impl> impl,
                                                     Clock::time_point deadline, Op op) {
  auto ex = co_await asio::this_coro::executor;
  auto fired = std::make_shared<bool>(false);
  asio::steady_timer watchdog(ex, deadline);
  // The weak pointer keeps the timer from prolonging the connection's life. An error code here
  // means the timer was cancelled because the operation finished first.
  watchdog.async_wait([weak = std::weak_ptr(impl), fired](error_code ec) {
    if (ec) return;
    if (auto alive = weak.lock()) {
      *fired = true;
      alive->teardown();
    }
  });
  const error_code ec = co_await op();
  watchdog.cancel();
  // After a teardown the operation reports a mere abort; the flag lets the caller name the
  // time-out instead.
  co_return std::pair{*fired, ec};
}

// `data` is the caller's, alive until this completes (callers await it at once).
asio::awaitable<Status> send_frame(std::shared_ptr<WebSocket::Impl> impl, const std::string& data,
                                   bool text, std::chrono::milliseconds limit) {
  // One deadline covers both the wait for the slot and the write: with a limit of 5000 ms and 3000
  // ms spent waiting, 2000 ms remain for the write.
  const auto deadline = Clock::now() + limit;
  if (impl->closing || impl->torn_down) co_return fail("WebSocket error: connection closed");
  const bool my_turn = co_await impl->acquire_write(deadline);
  if (!my_turn) {
    // Running out of time here means an earlier write still holds the slot. The whole connection
    // is given up, which also ends that write.
    impl->teardown();
    co_return fail("Send timed out after {} ms", limit.count());
  }
  auto [fired, ec] = co_await guarded(impl, deadline, [&]() { return impl->write(data, text); });
  // Comes before the results are looked at, so that a failed send also frees the slot and wakes
  // the next writer.
  impl->release_write();
  if (fired) co_return fail("Send timed out after {} ms", limit.count());
  if (ec) co_return Error{describe(ec)};
  co_return Status{};
}

}  // namespace

asio::awaitable<Status> WebSocket::send_text(std::string text, std::chrono::milliseconds limit) {
  // Keeps the message in this coroutine's frame, since send_frame takes it by reference.
  const std::string frame = std::move(text);
  co_return co_await send_frame(impl_, frame, true, limit);
}

asio::awaitable<Status> WebSocket::send_binary(std::string bytes,
                                               std::chrono::milliseconds limit) {
  const std::string frame = std::move(bytes);
  co_return co_await send_frame(impl_, frame, false, limit);
}

asio::awaitable<Status> WebSocket::send_secret_text(SecretBytes text,
                                                    std::chrono::milliseconds limit) {
  std::string frame(text.view());
  text.wipe();
  // The frame is sent from this buffer (Beast writes it without a copy of its own).
  Status sent = co_await send_frame(impl_, frame, true, limit);
  // Reached after a failed or timed-out send too, because send_frame reports those as a Status.
  // Wiping any earlier would change the bytes while they are being written.
  secure_wipe(frame.data(), frame.size());
  co_return sent;
}

asio::awaitable<void> WebSocket::close(std::chrono::milliseconds limit,
                                       std::optional<std::uint16_t> code, std::string reason) {
  auto impl = impl_;
  // A second close does not wait for the first handshake; it cuts the connection at once.
  if (impl->closing || impl->torn_down) {
    impl->teardown();
    co_return;
  }
  const auto deadline = Clock::now() + limit;
  const bool my_turn = co_await impl->acquire_write(deadline);
  if (my_turn) {
    // Set only with the slot in hand, so the close frame follows a message already being written
    // instead of breaking into it.
    impl->closing = true;
    websocket::close_reason why;
    // Without a code the reason text is not sent either, as a close frame can carry a reason only
    // after a code.
    if (code) {
      why.code = *code;
      why.reason = reason;
    }
    (void)co_await guarded(impl, deadline, [&]() { return impl->close_handshake(why); });
    impl->release_write();
  }
  // Runs whether the handshake succeeded, failed or did not get its turn, so the socket is closed
  // when close returns.
  impl->teardown();
}

void WebSocket::abort() noexcept {
  if (impl_) impl_->teardown();
}

}  // namespace quillon::net
