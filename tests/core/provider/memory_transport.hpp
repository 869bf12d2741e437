// An in-memory LiveTransport for session tests: the test queues what the "service" says, a hook
// may answer each sent text, and every sent text is recorded. Single-threaded: everything runs
// on the io_context of the test.
#pragma once

#include "core/provider/google/live_session.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace quillon::google {

class MemoryTransport final : public LiveTransport {
 public:
  explicit MemoryTransport(const boost::asio::any_io_executor& ex) : wake_(ex) {}

  // What the service says next.
  void push(net::WsReceived item) {
    items_.push_back(std::move(item));
    wake_.cancel();
  }
  void push_text(std::string text) {
    push(net::WsReceived{net::WsReceived::Kind::Text, std::move(text), {}, {}});
  }
  // Completes every pending and later receive with Ended (the connection is gone).
  void shut() {
    shut_ = true;
    wake_.cancel();
  }

  // Called for every sent text; returning an error makes that send fail.
  std::function<Status(const std::string&)> on_send;
  std::vector<std::string> sent;

  boost::asio::awaitable<net::WsReceived> receive() override {
    while (items_.empty() && !shut_) {
      wake_.expires_at(boost::asio::steady_timer::time_point::max());
      (void)co_await wake_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    if (items_.empty()) co_return net::WsReceived{net::WsReceived::Kind::Ended, {}, {}, {}};
    net::WsReceived item = std::move(items_.front());
    items_.pop_front();
    co_return item;
  }

  boost::asio::awaitable<Status> send_text(std::string text, std::chrono::milliseconds) override {
    if (aborted_) co_return fail("WebSocket error: connection closed");
    sent.push_back(text);
    while (stall_sends && !aborted_) {
      wake_.expires_at(boost::asio::steady_timer::time_point::max());
      (void)co_await wake_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    if (aborted_) co_return fail("IO error: Operation canceled");
    if (on_send) co_return on_send(text);
    co_return Status{};
  }

  // Like a torn-down socket: every pending and later operation fails or ends.
  void abort() noexcept override {
    aborted_ = true;
    shut_ = true;
    wake_.cancel();
  }
  [[nodiscard]] bool aborted() const { return aborted_; }

  // While set, a send never completes until the transport is aborted (a stalled connection).
  bool stall_sends = false;

 private:
  boost::asio::steady_timer wake_;
  std::deque<net::WsReceived> items_;
  bool shut_ = false;
  bool aborted_ = false;
};

}  // namespace quillon::google
