#include "core/audio/capture/data_ready.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quillon {

void DataReady::notify() {
  std::lock_guard lock(mutex_);
  permit_ = true;
  // Posted while the lock is held: a waiter is registered only while its coroutine (and so its
  // io_context) is alive, and it unregisters under this lock, so the executor is valid here. Timers
  // are not thread-safe, hence the cancel runs on the waiter's own executor; the handler keeps
  // the timer alive until it has run or the io_context has discarded it.
  if (waiter_) boost::asio::post(waiter_->get_executor(), [timer = waiter_] { timer->cancel(); });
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
  // Unregisters however the wait ends, also when the suspended coroutine is destroyed with its
  // io_context: a producer must never post to a gone executor.
  struct Unregister {
    DataReady* self;
    ~Unregister() {
      std::lock_guard lock(self->mutex_);
      self->waiter_.reset();
    }
  };
  {
    Unregister guard{this};
    boost::system::error_code ec;
    co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }
  std::lock_guard lock(mutex_);
  // A notify that raced with the time-out still counts: its permit is there.
  const bool signalled = permit_;
  permit_ = false;
  co_return signalled;
}

}  // namespace quillon
