// DataReady: a wake-up signal from a producer thread to one coroutine consumer, with one stored
// permit. A notify while nobody waits is remembered and satisfies the next wait at once; several
// such notifies collapse into one.
//
// Thread contract: notify() from any thread; wait() from one coroutine at a time on a
// single-threaded executor (the wake-up is posted to that executor).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <mutex>

namespace quillon {

class DataReady {
 public:
  void notify();
  // True when signalled (now or within `timeout`), false when the time ran out.
  boost::asio::awaitable<bool> wait(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  bool permit_ = false;
  std::shared_ptr<boost::asio::steady_timer> waiter_;
};

}  // namespace quillon
