// StreamingSource: the pull source that the output drains, one sample per call, from the read
// end of a SampleRing. It bridges underruns so that a late chunk does not click:
//   Streaming -> Holding (H pulls of the last sample) -> Fading (F pulls of a raised-cosine fall
//   to 0) -> Silent (0.0 until data returns); data returning in any of these -> Cross-fading
//   (X pulls from the last returned value to the ring's samples) -> Streaming.
// With rate r: H = max(1, r*30/1000), F = max(1, r*15/1000), X = max(2, r*4/1000) (integer);
// 720/360/96 at 24 kHz. The source ends when `finished` is raised and the ring is empty.
//
// Thread contract: constructed and destroyed off the audio thread (the constructor allocates the
// fade buffer; destruction may free the ring). next_sample() and pull() run on the output thread:
// no lock, no allocation, no system call. One thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/audio/ring/sample_ring.hpp"

namespace quillon {

class StreamingSource {
 public:
  // `finished` is shared with the player, which raises it to end the stream once the queued
  // samples have played. `sample_rate` and `channels` are only reported: every pull returns one
  // value, and a sink reading C channels takes C consecutive values as one frame.
  StreamingSource(SampleConsumer consumer, std::shared_ptr<const std::atomic<bool>> finished,
                  std::uint32_t sample_rate, std::uint16_t channels);

  // The next value, or nothing once the stream has ended. Audio-thread safe.
  std::optional<float> next_sample() noexcept;

  // Fills `out` with next_sample() values; returns how many were written, fewer than out.size()
  // only when the stream ended. Audio-thread safe.
  std::size_t pull(std::span<float> out) noexcept;

  [[nodiscard]] std::uint32_t sample_rate() const noexcept { return sample_rate_; }
  [[nodiscard]] std::uint16_t channels() const noexcept { return channels_; }

 private:
  SampleConsumer consumer_;
  std::shared_ptr<const std::atomic<bool>> finished_;
  std::uint32_t sample_rate_;
  std::uint16_t channels_;
  std::uint32_t hold_;       // H
  std::uint32_t crossfade_;  // X

  // The underrun fade: F samples, built when holding ends, consumed front first. Preallocated so
  // that building it on the output thread allocates nothing.
  std::vector<float> fade_tail_;
  std::size_t fade_next_ = 0;
  bool fade_present_ = false;

  float last_sample_ = 0.0f;
  std::uint32_t underrun_count_ = 0;
  std::uint32_t crossfade_left_ = 0;
  float current_ = 0.0f;
  bool in_underrun_ = false;
};

}  // namespace quillon
