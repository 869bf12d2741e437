/*
 * Runs a scripted WebSocket peer on loopback, one thread driving one io_context for the accept
 * loop and all connections. An accepted socket goes through an optional TLS handshake, then its
 * upgrade request is read and recorded, and a script picked by accept order drives the connection
 * through FakeConnection. What the script receives is appended to that connection's record. The
 * records and the two counters are shared with the calling threads and are touched only under one
 * mutex, with a condition variable announcing finished scripts.
 */
#include "tests/support/fake_ws_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <condition_variable>
#include <thread>

namespace quillon::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;
using asio::ip::tcp;

namespace {
// Errors come back as the first tuple element instead of being thrown, so a lost connection is an
// ordinary result here.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
}

// The count covers the whole connection, not this call: after one text frame, receive_texts(2)
// waits for just one more. A Close frame doesn't end the loop itself, but the next receive() then
// returns nothing.
asio::awaitable<bool> FakeConnection::receive_texts(std::size_t count) {
  while (texts_ < count) {
    auto frame = co_await receive();
    if (!frame) co_return false;
  }
  co_return true;
}

asio::awaitable<void> FakeConnection::drain() {
  while (true) {
    auto frame = co_await receive();
    if (!frame || frame->kind == RecordedFrame::Kind::Close) co_return;
  }
}

asio::awaitable<void> FakeConnection::wait(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  (void)co_await timer.async_wait(kTuple);
}

std::size_t FakeConnection::text_frames_received() const { return texts_; }

class FakeWsServer::Impl {
 public:
  explicit Impl(std::vector<FakeScript> scripts, FakeWsServerOptions options)
      : scripts_(std::move(scripts)),
        acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), options.port)) {
    if (options.tls) {
      tls_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
      tls_->use_certificate_chain(asio::buffer(options.tls->cert_pem));
      tls_->use_private_key(asio::buffer(options.tls->key_pem), asio::ssl::context::pem);
    }
    // Read back from the socket because the requested port may be 0. It is set before the thread
    // starts and not changed later, so port() needs no lock.
    port_ = acceptor_.local_endpoint().port();
    // Queued before run(), which would return at once if it had no work.
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }

  ~Impl() {
    // Posted so that the acceptor is touched on the server thread only. Scripts still suspended
    // after stop() are not resumed; their coroutines are destroyed with io_.
    asio::post(io_, [this] {
      error_code ignored;
      acceptor_.close(ignored);
      io_.stop();
    });
    thread_.join();
  }

  std::uint16_t port() const { return port_; }
  bool secure() const { return tls_ != nullptr; }

  std::vector<RecordedConnection> snapshot() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::size_t accepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  bool wait_finished(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The predicate is checked before waiting, so scripts that finished earlier count and there is
    // no wakeup to miss.
    return changed_.wait_for(lock, limit, [&] { return finished_ >= count; });
  }

 private:
  template <class Next>
  class Connection final : public FakeConnection {
   public:
    // Keeps references to the stream and request held by the serving coroutines, so a script must
    // not keep the connection after it returns.
    Connection(websocket::stream<Next>& ws, http::request<http::string_body>& request,
               std::function<void(std::function<void(RecordedConnection&)>)> edit)
        : FakeConnection(std::move(edit)), ws_(ws), request_(request) {}

    std::string target() const override { return std::string(request_.target()); }
    asio::awaitable<void> accept() override {
      ws_.set_option(websocket::stream_base::decorator(
          [](websocket::response_type& response) { response.erase(http::field::server); }));
      // run_script has already taken the request off the stream, so it is passed in; otherwise the
      // accept would wait for a second one.
      auto [ec] = co_await ws_.async_accept(request_, kTuple);
      open_ = !ec;
    }
    // Writes plain HTTP to the layer below the WebSocket stream, since no upgrade has happened.
    // The body is set before prepare_payload(), which derives Content-Length from it.
    asio::awaitable<void> refuse(int status, std::string body) override {
      http::response<http::string_body> response{static_cast<http::status>(status), 11};
      response.body() = std::move(body);
      response.set(http::field::connection, "close");
      response.prepare_payload();
      auto [ec, n] = co_await http::async_write(ws_.next_layer(), response, kTuple);
      (void)ec;
      (void)n;
      drop();
    }
    asio::awaitable<void> send_text(std::string text) override {
      co_await send(std::move(text), true);
    }
    asio::awaitable<void> send_binary(std::string bytes) override {
      co_await send(std::move(bytes), false);
    }
    asio::awaitable<std::optional<RecordedFrame>> receive() override {
      if (!open_) co_return std::nullopt;
      beast::flat_buffer buffer;
      auto [ec, n] = co_await ws_.async_read(buffer, kTuple);
      (void)n;
      RecordedFrame frame;
      if (!ec) {
        frame.kind = ws_.got_text() ? RecordedFrame::Kind::Text : RecordedFrame::Kind::Binary;
        frame.data = beast::buffers_to_string(buffer.data());
        if (frame.kind == RecordedFrame::Kind::Text) ++texts_;
      } else if (ec == websocket::error::closed) {
        open_ = false;
        frame.kind = RecordedFrame::Kind::Close;
        if (ws_.reason().code != websocket::close_code::none) {
          frame.close_code = static_cast<std::uint16_t>(ws_.reason().code);
        }
        frame.data = std::string(ws_.reason().reason.data(), ws_.reason().reason.size());
      } else {
        open_ = false;
        co_return std::nullopt;
      }
      // Recorded before it is returned, so once a script sees a frame, connections() shows it too.
      record([frame](RecordedConnection& r) { r.frames.push_back(frame); });
      co_return frame;
    }
    asio::awaitable<void> close(std::uint16_t code, std::string reason) override {
      if (!open_) co_return;
      // Cleared before the await, so a second close() does nothing. async_close discards data
      // frames that arrive while it waits, and they are not recorded.
      open_ = false;
      websocket::close_reason why(code);
      why.reason = reason;
      auto [ec] = co_await ws_.async_close(why, kTuple);
      (void)ec;
    }
    // Acts on the TCP socket beneath any TLS, so the client gets neither a close frame nor a TLS
    // shutdown. Errors are ignored, which lets run_script call it again after a script that
    // already did.
    void drop() override {
      open_ = false;
      error_code ignored;
      beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(ws_).socket().close(ignored);
    }

   private:
    // Taken by value so the bytes live in the coroutine frame until the write ends.
    asio::awaitable<void> send(std::string data, bool text) {
      if (!open_) co_return;
      ws_.text(text);
      auto [ec, n] = co_await ws_.async_write(asio::buffer(data), kTuple);
      (void)n;
      if (ec) open_ = false;
    }

    websocket::stream<Next>& ws_;
    http::request<http::string_body>& request_;
    bool open_ = false;
  };

  asio::awaitable<void> accept_loop() {
    while (true) {
      auto [ec, socket] = co_await acceptor_.async_accept(kTuple);
      if (ec) co_return;
      std::size_t index;
      {
        std::lock_guard lock(mutex_);
        // Counted before any handshake, so a connection that fails TLS still uses up its place in
        // the script list.
        index = accepted_++;
      }
      asio::co_spawn(io_, serve(std::move(socket), index), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket, std::size_t index) {
    if (tls_) {
      websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(std::move(socket), *tls_);
      auto [ec] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server, kTuple);
      if (ec) co_return;  // the client refused the certificate, or it was not TLS
      co_await run_script(ws, index);
    } else {
      websocket::stream<beast::tcp_stream> ws(std::move(socket));
      co_await run_script(ws, index);
    }
  }

  template <class Next>
  asio::awaitable<void> run_script(websocket::stream<Next>& ws, std::size_t index) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    auto [ec, n] = co_await http::async_read(ws.next_layer(), buffer, request, kTuple);
    (void)n;
    if (ec) co_return;
    RecordedConnection record;
    record.requested_at = std::chrono::steady_clock::now();
    record.request_line = std::string(request.method_string()) + " " +
                          std::string(request.target()) + " HTTP/" +
                          std::to_string(request.version() / 10) + "." +
                          std::to_string(request.version() % 10);
    for (const auto& field : request) {
      record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    // An index rather than a pointer, because a later push_back may move the records. It can
    // differ from index: if connection 0 fails TLS, connection 1 gets slot 0.
    std::size_t slot;
    {
      std::lock_guard lock(mutex_);
      slot = records_.size();
      records_.push_back(std::move(record));
    }
    // The change runs with mutex_ held, so it must not call anything that locks it again.
    auto edit = [this, slot](std::function<void(RecordedConnection&)> change) {
      std::lock_guard lock(mutex_);
      change(records_[slot]);
    };
    Connection<Next> connection(ws, request, edit);
    // With two scripts, connections 0, 1, 2 and 3 run scripts 0, 1, 1 and 1.
    const FakeScript& script = scripts_.empty() ? idle_script() : scripts_[std::min(index, scripts_.size() - 1)];
    try {
      co_await script(connection);
    } catch (const std::exception&) {
      // a script that failed leaves its recording as it is
    }
    {
      // Reached after a script that threw as well, so wait_finished() counts it. The socket is
      // dropped afterwards, so a waiter may wake before the client sees the end.
      std::lock_guard lock(mutex_);
      records_[slot].finished = true;
      ++finished_;
    }
    changed_.notify_all();
    connection.drop();
  }

  static const FakeScript& idle_script() {
    static const FakeScript script = [](FakeConnection& c) -> asio::awaitable<void> {
      co_await c.accept();
      co_await c.drain();
    };
    return script;
  }

  // Declared ahead of io_ so it is destroyed later: suspended script coroutines may still refer to
  // their closure's captures.
  std::vector<FakeScript> scripts_;
  std::unique_ptr<asio::ssl::context> tls_;  // outlives the connections in io_
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;

  // Guards records_, accepted_ and finished_.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedConnection> records_;
  std::size_t accepted_ = 0;
  std::size_t finished_ = 0;
};

FakeWsServer::FakeWsServer(std::vector<FakeScript> scripts, FakeWsServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(scripts), std::move(options))) {}

FakeWsServer::~FakeWsServer() = default;

std::uint16_t FakeWsServer::port() const noexcept { return impl_->port(); }

std::string FakeWsServer::url(const std::string& path_and_query, const std::string& host) const {
  return std::string(impl_->secure() ? "wss://" : "ws://") + host + ":" + std::to_string(port()) +
         path_and_query;
}

std::vector<RecordedConnection> FakeWsServer::connections() const { return impl_->snapshot(); }
std::size_t FakeWsServer::accepted() const { return impl_->accepted(); }
bool FakeWsServer::wait_finished(std::size_t count, std::chrono::milliseconds limit) const {
  return impl_->wait_finished(count, limit);
}

}  // namespace quillon::test
