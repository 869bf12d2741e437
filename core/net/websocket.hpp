// WebSocket client (RFC 6455) over Boost.Beast, as C++20 coroutines on the caller's executor.
//
// Thread contract: a WebSocket and every coroutine it returns run on one single-threaded
// io_context (the engine thread for the live client); nothing here is thread-safe except the
// stop flag, which other threads raise.
//
// One receive and one send may be in flight at the same time; further sends wait their turn
// (one write in flight). A send that misses its time limit, or abort(), tears the connection
// down: every pending operation then completes with an error.
//
// Security: wss verifies the peer chain against the trust given (the system store by default),
// checks the host name and sends SNI. Error texts never contain the address or its query, which
// may carry a key.
#pragma once

#include "core/net/url.hpp"
#include "core/util/result.hpp"
#include "core/util/secret_bytes.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quillon::net {

// Whom a wss connection trusts.
struct TlsTrust {
  // Empty: the system trust store. Otherwise PEM text of the only certificate authorities
  // trusted (tests pass the CA they generated).
  std::string ca_pem;
};

struct WsConnectOptions {
  Url url;  // ws or wss
  // Value of the Host header; the URL's host (and explicit port) when empty.
  std::string host_header;
  // Headers sent after Host, Upgrade, Connection, Sec-WebSocket-Key and Sec-WebSocket-Version,
  // in order. Names and values must not contain CR, LF or NUL.
  std::vector<std::pair<std::string, std::string>> extra_headers;
  TlsTrust trust;
  // Bounds the whole connect (resolve, TCP, TLS, upgrade).
  std::chrono::milliseconds timeout{30000};
  // How often the stop flag is looked at while connecting.
  std::chrono::milliseconds stop_poll{250};
  // Optional; raising it abandons the connect within `stop_poll`.
  std::shared_ptr<const std::atomic<bool>> stop;
};

// Why a connect failed. `message` is the description to show: "IO error: ...",
// "TLS error: ...", "HTTP error: 403 Forbidden", "WebSocket error: ...", "Request builder
// error: ...", "Timed out after 30000 ms" or "Stopped".
struct WsConnectError {
  enum class Kind { Request, Io, Tls, Http, Protocol, Timeout, Stopped };
  Kind kind = Kind::Io;
  std::string message;
  int http_status = 0;  // Kind::Http only
};

// One item taken from the receiving side.
struct WsReceived {
  enum class Kind {
    Text,    // `data` holds the frame's text
    Binary,  // `data` holds the frame's bytes
    Close,   // the peer's close frame; `close_code` absent when it carried no payload
    Ended,   // the connection ended without a close frame
    Error,   // `data` holds the description
  };
  Kind kind = Kind::Error;
  std::string data;
  std::optional<std::uint16_t> close_code;
  std::string close_reason;
};

class WebSocket {
 public:
  class Impl;  // internal

  // Connects and upgrades. The result carries the upgrade response's status and reason phrase
  // through status()/reason().
  static boost::asio::awaitable<std::variant<std::unique_ptr<WebSocket>, WsConnectError>> connect(
      WsConnectOptions options);

  explicit WebSocket(std::shared_ptr<Impl> impl);
  // Aborts the connection when it is still open; pending operations complete with errors.
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Status code and reason phrase of the upgrade answer (101 "Switching Protocols").
  [[nodiscard]] int status() const noexcept;
  [[nodiscard]] const std::string& reason() const noexcept;

  // The next frame or end. At most one receive at a time.
  boost::asio::awaitable<WsReceived> receive();
  // Sends one frame, waiting at most `limit` (queue time included).
  boost::asio::awaitable<Status> send_text(std::string text, std::chrono::milliseconds limit);
  boost::asio::awaitable<Status> send_binary(std::string bytes, std::chrono::milliseconds limit);
  // send_text for a frame that carries a key: the frame's bytes are wiped once it has gone.
  boost::asio::awaitable<Status> send_secret_text(SecretBytes text,
                                                  std::chrono::milliseconds limit);
  // Sends a Close frame (with `code` and `reason` when a code is given, else without payload),
  // waits at most `limit` for the close handshake, then shuts the connection down. Never fails:
  // the connection is gone afterwards either way.
  boost::asio::awaitable<void> close(std::chrono::milliseconds limit,
                                     std::optional<std::uint16_t> code = std::nullopt,
                                     std::string reason = {});
  // Tears the connection down at once.
  void abort() noexcept;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quillon::net
