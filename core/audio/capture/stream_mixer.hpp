// StreamMixer: mixes the playback streams of one application, recorded separately, into one
// stream of 16-bit mono PCM that keeps the pace of real time.
//
// Each stream arrives in pieces of its own sizes at moments of its own, so the streams are
// aligned by queue: every stream has one, and mix() hands on only the span that every active
// stream has queued, summed sample by sample and clipped to 16 bits. A stream is active while it
// has delivered within the last `stall_limit`; one that stays quiet longer (paused, corked, ended,
// moved and not yet back) holds the others back no more and adds silence once its queue is
// empty, until it delivers again. With no active stream left, what is still queued goes out.
//
// A stream that comes back with a burst (its pieces were held up on their way, not paused) brings
// audio whose time the others have already filled. Of what it delivers within `stall_limit` of
// coming back, the part beyond `stall_limit` of queue is dropped, up to as much as it was counted
// as silence: the stream stays in step, and the mix keeps the pace of real time (the burst would
// otherwise come out on top of it later). A stream that was paused comes back at the pace of
// real time and loses nothing.
//
// Thread contract: one thread (the capture thread) does everything; no locks inside.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <vector>

namespace quillon {

class StreamMixer {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::milliseconds kStallLimit{100};
  static constexpr std::size_t kSamplesPerMs = 16;  // 16 kHz
  // A queue longer than this (1 s at 16 kHz) loses its oldest samples: a stream that runs ahead
  // of another active one for so long would otherwise grow without bound.
  static constexpr std::size_t kMaxQueued = 16000;

  explicit StreamMixer(std::chrono::milliseconds stall_limit = kStallLimit,
                       std::size_t max_queued = kMaxQueued)
      : stall_limit_(stall_limit), max_queued_(max_queued) {}

  // Queues the samples of stream `id` (16-bit little-endian, a whole number of samples) that
  // arrived at `now`. A stream is known from its first delivery on.
  void push(std::uint32_t id, std::span<const std::uint8_t> pcm, Clock::time_point now);

  // The stream has gone for good: it holds nothing back from now on, and what it queued is still
  // mixed in.
  void remove(std::uint32_t id);

  // Appends the span ready at `now` to `out` as 16-bit little-endian PCM; returns its samples.
  std::size_t mix(Clock::time_point now, std::vector<std::uint8_t>& out);

  [[nodiscard]] std::size_t streams() const noexcept { return streams_.size(); }

 private:
  struct Stream {
    std::deque<std::int16_t> queue;
    Clock::time_point last_delivery;
    std::size_t silence = 0;  // samples mixed as silence for it since it last delivered
    std::size_t stale = 0;    // of that silence when it came back, what a burst may still cover
    Clock::time_point back;   // when it came back after a stall
    bool gone = false;
  };

  std::chrono::milliseconds stall_limit_;
  std::size_t max_queued_;
  std::map<std::uint32_t, Stream> streams_;
  std::vector<std::int32_t> sum_;
};

}  // namespace quillon
