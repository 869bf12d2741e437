/*
 * Drives the WebSocket client against a scripted server on loopback, covering the handshake,
 * frames, closing, TLS and the limits on connecting. A case gives the server a coroutine per
 * connection, or none for its default behaviour, and runs the client coroutine to its end on a
 * local io_context. Connecting yields either a socket (index 0) or an error (index 1). What the
 * server saw is read only after wait_finished, because the server may still be recording when the
 * client is done.
 */
#include "core/net/websocket.hpp"

#include "tests/support/fake_ws_server.hpp"
#include "tests/support/run_coro.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace quillon::net {
namespace {

namespace asio = boost::asio;
using quillon::test::FakeConnection;
using quillon::test::FakeWsServer;
using quillon::test::RecordedFrame;
using quillon::test::run_coro;
using quillon::test::TestPki;
using namespace std::chrono_literals;
using ConnectOutcome = std::variant<std::unique_ptr<WebSocket>, WsConnectError>;

// Trust is set only when a CA is passed. The 5 s timeout is an upper bound for cases that do not
// test timing.
WsConnectOptions options_for(const std::string& address, std::string ca_pem = {}) {
  auto url = parse_url(address);
  EXPECT_TRUE(url.ok());
  WsConnectOptions options;
  options.url = *url;
  options.trust.ca_pem = std::move(ca_pem);
  options.timeout = 5s;
  return options;
}

// Turns both outcomes into text, so comparing with "connected" prints the actual error when a
// connection fails.
std::string failure_text(const ConnectOutcome& outcome) {
  const auto* error = std::get_if<WsConnectError>(&outcome);
  return error ? error->message : std::string("connected");
}

TEST(WebSocket, ExchangesFramesAndReportsThePeersClose) {
  // The server waits for one text before it sends, which fixes the order: the client's hi goes
  // first, then the text, the binary and the close arrive in turn.
  FakeWsServer server({[](FakeConnection& c) -> asio::awaitable<void> {
    co_await c.accept();
    co_await c.receive_texts(1);
    co_await c.send_text("hello");
    co_await c.send_binary(std::string("\x01\x00\x02", 3));
    co_await c.close(4001, "bye now");
  }});
  asio::io_context io;
  // The lambda is called at once, and its closure is a temporary that lives until the whole
  // statement ends. The captured references therefore stay valid as long as run_coro finishes the
  // coroutine before returning.
  run_coro(io, [&]() -> asio::awaitable<void> {
    auto outcome = co_await WebSocket::connect(options_for(server.url("/ws/a.b?key=k1")));
    EXPECT_EQ(failure_text(outcome), "connected");
    // Coroutines leave with co_return here because the ASSERT macros use a plain return, which a
    // coroutine does not allow.
    if (outcome.index() != 0) co_return;
    auto& ws = *std::get<0>(outcome);
    EXPECT_EQ(ws.status(), 101);
    EXPECT_EQ(ws.reason(), "Switching Protocols");
    const Status sent = co_await ws.send_text("hi", 1s);
    EXPECT_TRUE(sent.ok());
    auto text = co_await ws.receive();
    EXPECT_EQ(text.kind, WsReceived::Kind::Text);
    EXPECT_EQ(text.data, "hello");
    auto binary = co_await ws.receive();
    EXPECT_EQ(binary.kind, WsReceived::Kind::Binary);
    // The length is explicit because the payload has a zero byte in the middle; a plain literal
    // would compare only the first byte.
    EXPECT_EQ(binary.data, std::string("\x01\x00\x02", 3));
    auto close = co_await ws.receive();
    EXPECT_EQ(close.kind, WsReceived::Kind::Close);
    EXPECT_EQ(close.close_code, std::optional<std::uint16_t>(4001));
    EXPECT_EQ(close.close_reason, "bye now");
  }());
  ASSERT_TRUE(server.wait_finished(1, 5s));
  const auto connections = server.connections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].request_line, "GET /ws/a.b?key=k1 HTTP/1.1");
  ASSERT_FALSE(connections[0].frames.empty());
  EXPECT_EQ(connections[0].frames[0].data, "hi");
}

TEST(WebSocket, SendsOnlyTheProtocolHeadersAndTheCallersOwn) {
  FakeWsServer server({});
  asio::io_context io;
  run_coro(io, [&]() -> asio::awaitable<void> {
    auto options = options_for(server.url("/p"));
    options.extra_headers = {{"X-Extra", "1"}};
    auto outcome = co_await WebSocket::connect(options);
    EXPECT_EQ(failure_text(outcome), "connected");
    if (outcome.index() == 0) co_await std::get<0>(outcome)->close(1s);
  }());
  ASSERT_TRUE(server.wait_finished(1, 5s));
  const auto headers = server.connections().at(0).headers;
  std::vector<std::string> names;
  for (const auto& [name, value] : headers) names.push_back(name);
  std::sort(names.begin(), names.end());
  // Compares the complete sorted list, so any header the client adds by itself makes this fail.
  // Sorting removes any dependence on the order in which they are sent.
  EXPECT_EQ(names, (std::vector<std::string>{"Connection", "Host", "Sec-WebSocket-Key",
                                             "Sec-WebSocket-Version", "Upgrade", "X-Extra"}));
  std::map<std::string, std::string> values(headers.begin(), headers.end());
  EXPECT_EQ(values["Host"], "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(values["Connection"], "Upgrade");
  EXPECT_EQ(values["Upgrade"], "websocket");
  EXPECT_EQ(values["Sec-WebSocket-Version"], "13");
  // The key is 16 random bytes in base64: six groups of four characters, 24 with padding.
  EXPECT_EQ(values["Sec-WebSocket-Key"].size(), 24u);
}

TEST(WebSocket, CloseSendsACloseFrameWithoutPayload) {
  FakeWsServer server({});
  asio::io_context io;
  run_coro(io, [&]() -> asio::awaitable<void> {
    auto outcome = co_await WebSocket::connect(options_for(server.url("/")));
    if (outcome.index() != 0) co_return;
    co_await std::get<0>(outcome)->close(2s);
  }());
  ASSERT_TRUE(server.wait_finished(1, 5s));
  const auto frames = server.connections().at(0).frames;
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].kind, RecordedFrame::Kind::Close);
  // A close frame may be empty, and then it carries no code at all, which differs from sending
  // 1000.
  EXPECT_FALSE(frames[0].close_code.has_value());
  EXPECT_EQ(frames[0].data, "");
}

TEST(WebSocket, CloseGivesUpOnAPeerThatNeverAnswers) {
  FakeWsServer server({[](FakeConnection& c) -> asio::awaitable<void> {
    co_await c.accept();
    co_await c.wait(3s);  // reads nothing, so the close handshake never completes
  }});
  asio::io_context io;
  std::chrono::steady_clock::duration took{};
  run_coro(io, [&]() -> asio::awaitable<void> {
    auto outcome = co_await WebSocket::connect(options_for(server.url("/")));
    if (outcome.index() != 0) co_return;
    const auto start = std::chrono::steady_clock::now();
    // The limit of 100 ms is far below the 3 s the server sits still, so the 2 s check below
    // separates giving up from waiting for the peer.
    co_await std::get<0>(outcome)->close(100ms);
    took = std::chrono::steady_clock::now() - start;
  }());
  EXPECT_LT(took, 2s);
}

TEST(WebSocket, ADroppedConnectionEndsTheReceivingSide) {
  FakeWsServer server({[](FakeConnection& c) -> asio::awaitable<void> {
    co_await c.accept();
    c.drop();
  }});
  asio::io_context io;
  run_coro(io, [&]() -> asio::awaitable<void> {
    auto outcome = co_await WebSocket::connect(options_for(server.url("/")));
    if (outcome.index() != 0) co_return;
    auto item = co_await std::get<0>(outcome)->receive();
    // A drop may surface as an end or as an error, and both are accepted. It must not look like a
    // Close, since the peer sent no close frame.
    EXPECT_TRUE(item.kind == WsReceived::Kind::Ended || item.kind == WsReceived::Kind::Error);
    EXPECT_NE(item.kind, WsReceived::Kind::Close);
  }());
}

TEST(WebSocket, ARefusedUpgradeNamesTheStatusButNeverTheQuery) {
  const std::pair<int, const char*> cases[] = {{403, "HTTP error: 403 Forbidden"},
                                               {429, "HTTP error: 429 Too Many Requests"},
                                               {503, "HTTP error: 503 Service Unavailable"}};
  // Each status gets its own server and io_context. The message is compared in full, so the key in
  // the address cannot appear in it unnoticed.
  for (const auto& [status, expected] : cases) {
    FakeWsServer server({[status](FakeConnection& c) -> asio::awaitable<void> {
      co_await c.refuse(status, "no");
    }});
    asio::io_context io;
    auto outcome = run_coro(io, WebSocket::connect(options_for(server.url("/p?key=SECRET"))));
    ASSERT_EQ(outcome.index(), 1u);
    const auto& error = std::get<1>(outcome);
    EXPECT_EQ(error.kind, WsConnectError::Kind::Http);
    EXPECT_EQ(error.http_status, status);
    EXPECT_EQ(error.message, expected);
  }
}

TEST(WebSocket, NothingListeningIsAnIoError) {
  std::uint16_t port;
  { port = FakeWsServer({}).port(); }  // a port that was free a moment ago
  asio::io_context io;
  auto outcome = run_coro(
      io, WebSocket::connect(options_for("ws://127.0.0.1:" + std::to_string(port) + "/?key=SECRET")));
  ASSERT_EQ(outcome.index(), 1u);
  EXPECT_EQ(std::get<1>(outcome).kind, WsConnectError::Kind::Io);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(std::get<1>(outcome).message.rfind("IO error: ", 0), 0u);
  EXPECT_EQ(std::get<1>(outcome).message.find("SECRET"), std::string::npos);
}

// Covers the two checks separately. For the unknown issuer the server's chain comes from a CA the
// client was not given. For the host mismatch the client trusts the server's own CA, so only the
// name can be at fault.
TEST(WebSocket, TlsVerifiesTheChainAndTheHostName) {
  const TestPki pki = TestPki::generate();
  const TestPki stranger = TestPki::generate();
  const TestPki elsewhere = TestPki::generate({"other.invalid"}, {});
  // The pointers refer to the key sets declared above, which must outlive the table.
  struct Case {
    const char* name;
    const TestPki* server_pki;
    const std::string* trusted_ca;
    const char* host;
    bool ok;
  };
  const Case cases[] = {
      {"trusted, by name", &pki, &pki.ca_pem, "localhost", true},
      {"trusted, by address", &pki, &pki.ca_pem, "127.0.0.1", true},
      {"unknown issuer", &stranger, &pki.ca_pem, "localhost", false},
      {"host mismatch", &elsewhere, &elsewhere.ca_pem, "localhost", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quillon::test::FakeWsServerOptions server_options;
    server_options.tls = c.server_pki->server;
    FakeWsServer server({}, server_options);
    asio::io_context io;
    run_coro(io, [&]() -> asio::awaitable<void> {
      auto outcome =
          co_await WebSocket::connect(options_for(server.url("/?key=SECRET", c.host), *c.trusted_ca));
      if (c.ok) {
        EXPECT_EQ(failure_text(outcome), "connected");
        if (outcome.index() == 0) co_await std::get<0>(outcome)->close(1s);
      } else {
        EXPECT_EQ(outcome.index(), 1u);
        if (outcome.index() != 1) co_return;
        EXPECT_EQ(std::get<1>(outcome).kind, WsConnectError::Kind::Tls);
        EXPECT_EQ(std::get<1>(outcome).message.rfind("TLS error: ", 0), 0u)
            << std::get<1>(outcome).message;
        EXPECT_EQ(std::get<1>(outcome).message.find("SECRET"), std::string::npos);
      }
    }());
  }
}

// One silent server serves both blocks: the first must end by its timeout, the second by the stop
// flag. The kind of error tells which limit acted, and the 2 s bound shows that neither waited for
// the server.
TEST(WebSocket, ConnectIsBoundedByItsTimeLimitAndTheStopFlag) {
  FakeWsServer server({[](FakeConnection& c) -> asio::awaitable<void> {
    co_await c.wait(3s);  // never answers the upgrade
  }});
  {
    asio::io_context io;
    auto options = options_for(server.url("/"));
    options.timeout = 150ms;
    options.stop_poll = 20ms;
    const auto start = std::chrono::steady_clock::now();
    auto outcome = run_coro(io, WebSocket::connect(options));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ASSERT_EQ(outcome.index(), 1u);
    EXPECT_EQ(std::get<1>(outcome).kind, WsConnectError::Kind::Timeout);
  }
  {
    asio::io_context io;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto options = options_for(server.url("/"));
    // Set far beyond the 2 s bound, so that only the stop flag can end this attempt in time.
    options.timeout = 30s;
    options.stop_poll = 20ms;
    options.stop = stop;
    // The timer sits on the same io_context as the connect, so it fires while that is pending. The
    // flag rises at about 100 ms and, with a poll every 20 ms, should be noticed at around 120 ms.
    asio::steady_timer raise(io, 100ms);
    // The handler holds its own shared pointer, which keeps the flag alive however long the
    // handler is queued.
    raise.async_wait([stop](auto) { stop->store(true); });
    const auto start = std::chrono::steady_clock::now();
    auto outcome = run_coro(io, WebSocket::connect(options));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ASSERT_EQ(outcome.index(), 1u);
    EXPECT_EQ(std::get<1>(outcome).kind, WsConnectError::Kind::Stopped);
  }
}

}  // namespace
}  // namespace quillon::net
