// A bounded channel of audio chunks from one producer thread to one consumer coroutine.
//
// The producer (the capture pump's thread) blocks in send() while every slot is taken; nothing is
// ever dropped or merged, empty chunks included, unless the producer's stop flag ends the wait
// for a slot. The consumer awaits receive() on any executor;
// it is resumed through that executor when a chunk arrives or the channel closes.
//
// Each end closes when its handle is released: a released sender lets the receiver drain what
// is queued and then see the end; a released receiver makes every send (a blocked one included)
// fail at once, and the queued chunks are dropped.
//
// Thread contract: the two handles may live on different threads; each handle is used by one
// thread (or strand) at a time, and at most one receive() is in flight.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quillon::soniox {

using AudioBytes = std::vector<std::uint8_t>;

namespace detail {
class ChunkChannelState;
}

class ChunkSender {
 public:
  explicit ChunkSender(std::shared_ptr<detail::ChunkChannelState> state);
  ChunkSender(ChunkSender&&) noexcept = default;
  ChunkSender& operator=(ChunkSender&& other) noexcept;
  ChunkSender(const ChunkSender&) = delete;
  ChunkSender& operator=(const ChunkSender&) = delete;
  ~ChunkSender();  // closes the sending end

  // Queues `chunk`, waiting (blocking the calling thread) for a free slot. False, the chunk
  // discarded, when the receiving end is gone.
  [[nodiscard]] bool send(AudioBytes chunk);
  // The same, but also false, the chunk discarded, once `stop` is raised while the slots are
  // full (it is looked at every few milliseconds then): a receiver that stalls cannot keep the
  // producer past a stop.
  [[nodiscard]] bool send(AudioBytes chunk, const std::atomic<bool>& stop);

 private:
  std::shared_ptr<detail::ChunkChannelState> state_;
};

class ChunkReceiver {
 public:
  explicit ChunkReceiver(std::shared_ptr<detail::ChunkChannelState> state);
  ChunkReceiver(ChunkReceiver&&) noexcept = default;
  ChunkReceiver& operator=(ChunkReceiver&& other) noexcept;
  ChunkReceiver(const ChunkReceiver&) = delete;
  ChunkReceiver& operator=(const ChunkReceiver&) = delete;
  ~ChunkReceiver();  // closes the receiving end

  // The next chunk in order, or nothing once the sending end is gone and the queue is empty.
  boost::asio::awaitable<std::optional<AudioBytes>> receive();

  // Chunks queued now (tests and diagnostics).
  [[nodiscard]] std::size_t queued() const;

 private:
  std::shared_ptr<detail::ChunkChannelState> state_;
};

// A channel with `capacity` slots (at least 1).
[[nodiscard]] std::pair<ChunkSender, ChunkReceiver> make_chunk_channel(std::size_t capacity);

inline constexpr std::size_t kSttChannelSlots = 64;

}  // namespace quillon::soniox
