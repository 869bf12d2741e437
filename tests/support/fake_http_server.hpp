// A loopback HTTP/1.1 server for tests of HTTP clients: plain HTTP (or HTTPS with a test
// certificate) on 127.0.0.1 at a random port, one connection per request (every reply closes its
// connection). It records each request
// and answers from a script: queued replies in order, then a handler, then 404.
//
// Thread-safety: every member may be called from any thread while the server runs; requests are
// served on threads of the server's own, which the destructor stops and joins.
#pragma once

#include "tests/support/test_pki.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quillon::test {

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: "/path?query", or the absolute URL when sent to a proxy
  std::string path;    // the target up to '?' (for a proxy request: the whole URL up to '?')
  std::string query;   // after '?', without it; "" when there is none
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;

  // The first value of header `name` (ASCII case ignored), or nothing.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct FakeResponse {
  int status = 200;
  std::string reason = "OK";  // sent on the status line as is
  // Content-Type header (may carry "; charset=..."); empty: no Content-Type header.
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // further headers
  std::string body;
  std::chrono::milliseconds delay{0};  // wait before the status line
  // Body in pieces of `trickle_bytes` (0: at once) with `trickle_pause` between pieces.
  std::size_t trickle_bytes = 0;
  std::chrono::milliseconds trickle_pause{0};
  // Content-Length to announce; more than the body's size makes a truncated reply.
  std::optional<std::size_t> announced_length;
  // Send no Content-Length: the body ends when the connection closes.
  bool omit_length = false;
  // Read the request, then close the connection without a reply.
  bool close_without_reply = false;

  // A reply with `body` and status `status` (reason "OK" or "Error" by class).
  static FakeResponse json(int status, std::string body);
};

class FakeHttpServer {
 public:
  using Handler = std::function<FakeResponse(const RecordedRequest&)>;

  // Listening when constructed, on `port` (0: a free one); aborts the program if it cannot.
  // With `tls`, every connection is HTTPS presenting that certificate.
  explicit FakeHttpServer(std::uint16_t port = 0, const std::optional<TestCertificate>& tls = std::nullopt);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
  // "http://127.0.0.1:<port>" (https with a certificate) followed by `path`.
  [[nodiscard]] std::string url(std::string_view path = "") const;

  // Queues one reply; queued replies are used first, one per request, in order.
  void enqueue(FakeResponse response);
  // Answers every request that finds the queue empty.
  void set_handler(Handler handler);

  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  [[nodiscard]] std::size_t request_count() const;
  // Waits until at least `count` requests have been recorded; false on time-out.
  [[nodiscard]] bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void accept_loop();
  void serve(int fd);
  FakeResponse next_response(const RecordedRequest& request);
  // Sleeps up to `duration`; false when the server is stopping.
  bool pause(std::chrono::milliseconds duration);

  struct TlsContext;
  std::unique_ptr<TlsContext> tls_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::deque<FakeResponse> queue_;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace quillon::test
