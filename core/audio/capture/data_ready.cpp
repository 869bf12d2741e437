#include "core/audio/capture/data_ready.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quillon {

void DataReady::notify() {
  std::shared_ptr<boost::asio::steady_timer> waiter;
  {
    std::lock_guard lock(mutex_);
    permit_ = true;
    waiter = waiter_;
  }
  // Timers are not thread-safe: the waiter's own executor cancels it.
  if (waiter) boost::asio::post(waiter->get_executor(), [waiter] { waiter->cancel(); });
}

boost::asio::awaitable<bool> DataReady::wait(std::chrono::milliseconds timeout) {
  auto timer = std::make_shared<boost::asio::steady_timer>(
      co_await boost::asio::this_coro::executor, timeout);
  {
    std::lock_guard lock(mutex_);
    if (permit_) {
      permit_ = false;
      co_return true;
    }
    waiter_ = timer;
  }
  boost::system::error_code ec;
  co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  std::lock_guard lock(mutex_);
  waiter_.reset();
  // A notify that raced with the time-out still counts: its permit is there.
  const bool signalled = permit_;
  permit_ = false;
  co_return signalled;
}

}  // namespace quillon
