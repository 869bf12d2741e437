// A lane for credential-store calls: they run on a thread of the lane's own, one at a time and in
// the order they were handed in, and a coroutine awaits each answer without holding its thread.
// A call may wait minutes for the person at the keyring's unlock prompt; meanwhile the command
// thread and the asynchronous pool go on answering.
//
// The awaiting coroutine looks for the answer every `tick` rather than being resumed by the
// lane's thread: that thread may outlive the io_context the coroutine runs on (a prompt still
// open when the window closes) and so never touches it.
//
// Thread-safety: `run` and `run_until` may be called from any number of coroutines at once. The
// lane's thread ends when it has nothing left to do; the lane object may go away while calls
// are still running on it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillon {

class SecretLane {
 public:
  explicit SecretLane(std::chrono::milliseconds tick = std::chrono::milliseconds(10));

  // Runs `call` on the lane and returns what it returned (or throws what it threw).
  template <class T>
  boost::asio::awaitable<T> run(std::function<T()> call) {
    // Named, not a temporary inside the co_await expression: GCC 12 destroys such temporaries
    // twice across the suspension.
    auto waiting = run_until(std::move(call), nullptr);
    std::optional<T> answer = co_await std::move(waiting);
    co_return std::move(*answer);
  }

  // The same, but gives up waiting (nothing) once `stop` is raised; the call itself still runs
  // to its end on the lane and its answer is dropped. A null `stop` never gives up.
  template <class T>
  boost::asio::awaitable<std::optional<T>> run_until(
      std::function<T()> call, std::shared_ptr<const std::atomic<bool>> stop) {
    const std::chrono::milliseconds tick = tick_;  // the lane object may go while this waits
    auto answer = std::make_shared<Answer<T>>();
    start([call = std::move(call), answer] {
      std::optional<T> value;
      std::exception_ptr thrown;
      try {
        value.emplace(call());
      } catch (...) {
        thrown = std::current_exception();
      }
      std::lock_guard lock(answer->mutex);
      answer->value = std::move(value);
      answer->thrown = thrown;
      answer->done = true;
    });
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (true) {
      bool done = false;
      std::optional<T> value;
      std::exception_ptr thrown;
      {
        std::lock_guard lock(answer->mutex);
        done = answer->done;
        if (done) {
          value = std::move(answer->value);
          thrown = answer->thrown;
        }
      }
      if (thrown) std::rethrow_exception(thrown);
      if (done) co_return value;
      if (stop && stop->load()) co_return std::nullopt;
      timer.expires_after(tick);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
  }

 private:
  template <class T>
  struct Answer {
    std::mutex mutex;
    bool done = false;
    std::optional<T> value;
    std::exception_ptr thrown;
  };

  struct Queue {
    std::mutex mutex;
    std::deque<std::function<void()>> calls;
    bool draining = false;  // a thread is taking calls from the queue
  };

  // Queues `call` and starts the lane's thread when none runs. When no thread can be started,
  // the caller's thread takes the queued calls instead.
  void start(std::function<void()> call);

  std::chrono::milliseconds tick_;
  std::shared_ptr<Queue> queue_;
};

}  // namespace quillon
