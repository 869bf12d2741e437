// A loopback WebSocket server for tests: plain ws:// or TLS, on 127.0.0.1 and a free port,
// running on a thread of its own. Each accepted connection runs the next script of a list (the
// last one repeats), which decides how to answer the upgrade and what to send; everything the
// client sent (request line, headers in order, frames, its close frame) is recorded.
//
// Scripts run on the server's thread; the recordings are read from the test thread through
// connections(), which copies them under a lock.
#pragma once

#include "tests/support/test_pki.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillon::test {

struct RecordedFrame {
  enum class Kind { Text, Binary, Close };
  Kind kind = Kind::Text;
  std::string data;                        // text or bytes; the reason for Close
  std::optional<std::uint16_t> close_code;  // Close only; absent for an empty close frame
};

struct RecordedConnection {
  std::chrono::steady_clock::time_point requested_at;  // when the upgrade request was read
  std::string request_line;  // "GET /path?query HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::vector<RecordedFrame> frames;  // as received, the client's close frame included
  bool finished = false;              // the script has returned
};

// The server side of one connection, handed to a script.
class FakeConnection {
 public:
  virtual ~FakeConnection() = default;

  // The upgrade request's target: "/path?query".
  [[nodiscard]] virtual std::string target() const = 0;
  // Answers the upgrade with 101.
  virtual boost::asio::awaitable<void> accept() = 0;
  // Answers the upgrade with an HTTP error status (and its reason phrase) and closes.
  virtual boost::asio::awaitable<void> refuse(int status, std::string body = {}) = 0;
  virtual boost::asio::awaitable<void> send_text(std::string text) = 0;
  virtual boost::asio::awaitable<void> send_binary(std::string bytes) = 0;
  // The next frame from the client, recorded; a Close frame ends the connection's reading.
  // Nothing when the connection ended or failed.
  virtual boost::asio::awaitable<std::optional<RecordedFrame>> receive() = 0;
  // Receives until the client's text frame count reaches `count` (recorded); false if the
  // connection ends first.
  boost::asio::awaitable<bool> receive_texts(std::size_t count);
  // Receives and records everything until the client closes or the connection ends.
  boost::asio::awaitable<void> drain();
  // Sends a close frame with `code` and `reason` and waits for the client's answer.
  virtual boost::asio::awaitable<void> close(std::uint16_t code, std::string reason) = 0;
  // Drops the TCP connection without a close frame.
  virtual void drop() = 0;
  // Stays silent for `duration` (nothing read, nothing sent).
  boost::asio::awaitable<void> wait(std::chrono::milliseconds duration);

  // Frames recorded so far on this connection (server thread only).
  [[nodiscard]] std::size_t text_frames_received() const;

 protected:
  explicit FakeConnection(std::function<void(std::function<void(RecordedConnection&)>)> edit)
      : edit_(std::move(edit)) {}
  void record(std::function<void(RecordedConnection&)> change) { edit_(std::move(change)); }

  std::size_t texts_ = 0;

 private:
  std::function<void(std::function<void(RecordedConnection&)>)> edit_;
};

using FakeScript = std::function<boost::asio::awaitable<void>(FakeConnection&)>;

struct FakeWsServerOptions {
  // Serve TLS with this certificate chain and key; plain ws:// when absent.
  std::optional<TestCertificate> tls;
  // Listen on this port of 127.0.0.1; 0: a free one.
  std::uint16_t port = 0;
};

class FakeWsServer {
 public:
  explicit FakeWsServer(std::vector<FakeScript> scripts, FakeWsServerOptions options = {});
  ~FakeWsServer();
  FakeWsServer(const FakeWsServer&) = delete;
  FakeWsServer& operator=(const FakeWsServer&) = delete;

  [[nodiscard]] std::uint16_t port() const noexcept;
  // "ws://127.0.0.1:<port>" or "wss://<host>:<port>" followed by `path_and_query`.
  [[nodiscard]] std::string url(const std::string& path_and_query,
                                const std::string& host = "127.0.0.1") const;
  // Copies of the recordings so far, one per connection that reached the upgrade request.
  [[nodiscard]] std::vector<RecordedConnection> connections() const;
  // TCP connections accepted so far (TLS failures included).
  [[nodiscard]] std::size_t accepted() const;
  // Waits until `count` scripts have finished; false after `limit`.
  bool wait_finished(std::size_t count, std::chrono::milliseconds limit) const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quillon::test
