#include "core/provider/soniox/chunk_channel.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace quillon::soniox {

namespace asio = boost::asio;

namespace detail {

class ChunkChannelState {
 public:
  static constexpr std::chrono::milliseconds kStopPoll{10};

  explicit ChunkChannelState(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

  bool send(AudioBytes chunk, const std::atomic<bool>* stop) {
    std::function<void()> wake;
    {
      std::unique_lock lock(mutex_);
      const auto free = [&] { return !receiver_open_ || queue_.size() < capacity_; };
      if (stop == nullptr) {
        space_.wait(lock, free);
      } else {
        // Nothing signals the flag: it is looked at between short waits.
        while (!space_.wait_for(lock, kStopPoll, free)) {
          if (stop->load()) return false;
        }
      }
      if (!receiver_open_) return false;
      queue_.push_back(std::move(chunk));
      wake = std::exchange(waiter_, nullptr);
    }
    if (wake) wake();
    return true;
  }

  void close_sender() {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      sender_open_ = false;
      wake = std::exchange(waiter_, nullptr);
    }
    if (wake) wake();
  }

  void close_receiver() {
    {
      std::lock_guard lock(mutex_);
      receiver_open_ = false;
      queue_.clear();
    }
    space_.notify_all();
  }

  // A chunk, the end (an empty optional with `ended`), or nothing yet.
  struct Take {
    std::optional<AudioBytes> chunk;
    bool ended = false;
  };
  Take try_take() {
    Take taken;
    {
      std::lock_guard lock(mutex_);
      if (!queue_.empty()) {
        taken.chunk = std::move(queue_.front());
        queue_.pop_front();
      } else {
        taken.ended = !sender_open_;
        return taken;
      }
    }
    space_.notify_one();
    return taken;
  }

  // Arms `wake` to run once a chunk or the end is there; runs it at once when one already is.
  void on_ready(std::function<void()> wake) {
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() && sender_open_) {
        waiter_ = std::move(wake);
        return;
      }
    }
    wake();
  }

  std::size_t queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable space_;
  std::deque<AudioBytes> queue_;
  bool sender_open_ = true;
  bool receiver_open_ = true;
  std::function<void()> waiter_;  // resumes the waiting receive, through its executor
};

}  // namespace detail

ChunkSender::ChunkSender(std::shared_ptr<detail::ChunkChannelState> state)
    : state_(std::move(state)) {}

ChunkSender& ChunkSender::operator=(ChunkSender&& other) noexcept {
  if (this != &other) {
    if (state_) state_->close_sender();
    state_ = std::move(other.state_);
  }
  return *this;
}

ChunkSender::~ChunkSender() {
  if (state_) state_->close_sender();
}

bool ChunkSender::send(AudioBytes chunk) { return state_ && state_->send(std::move(chunk), nullptr); }

bool ChunkSender::send(AudioBytes chunk, const std::atomic<bool>& stop) {
  return state_ && state_->send(std::move(chunk), &stop);
}

ChunkReceiver::ChunkReceiver(std::shared_ptr<detail::ChunkChannelState> state)
    : state_(std::move(state)) {}

ChunkReceiver& ChunkReceiver::operator=(ChunkReceiver&& other) noexcept {
  if (this != &other) {
    if (state_) state_->close_receiver();
    state_ = std::move(other.state_);
  }
  return *this;
}

ChunkReceiver::~ChunkReceiver() {
  if (state_) state_->close_receiver();
}

std::size_t ChunkReceiver::queued() const { return state_ ? state_->queued() : 0; }

asio::awaitable<std::optional<AudioBytes>> ChunkReceiver::receive() {
  if (!state_) co_return std::nullopt;
  auto state = state_;
  auto ex = co_await asio::this_coro::executor;
  while (true) {
    auto taken = state->try_take();
    if (taken.chunk) co_return std::move(taken.chunk);
    if (taken.ended) co_return std::nullopt;
    // Suspends until the producer (another thread) reports a chunk or the end; the coroutine
    // is resumed by a post to its own executor, never on the producer's thread.
    // Named, not temporaries inside the co_await expression: GCC 12 mishandles their lifetime
    // across the suspension.
    // The waiting counts as outstanding work of the executor, as any pending operation does.
    auto initiation = [state, ex](auto handler) {
      auto held = std::make_shared<decltype(handler)>(std::move(handler));
      auto work = asio::prefer(ex, asio::execution::outstanding_work.tracked);
      state->on_ready([work, held] { asio::post(work, [held] { std::move (*held)(); }); });
    };
    auto ready = asio::async_initiate<decltype(asio::use_awaitable), void()>(
        std::move(initiation), asio::use_awaitable);
    co_await std::move(ready);
  }
}

std::pair<ChunkSender, ChunkReceiver> make_chunk_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChunkChannelState>(capacity);
  return {ChunkSender(state), ChunkReceiver(state)};
}

}  // namespace quillon::soniox
