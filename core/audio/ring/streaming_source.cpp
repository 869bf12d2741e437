/*
 * Gives out one value per pull, taken from the ring or, when the ring is empty, made up from the
 * last sample. `underrun_count_` and the fade fields choose the stage of an underrun, and
 * `current_` remembers the last value returned, which is where the cross-fade starts when data
 * comes back.
 */
#include "core/audio/ring/streaming_source.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace quillon {
namespace {

constexpr std::uint32_t kHoldMs = 30;
constexpr std::uint32_t kFadeMs = 15;
constexpr std::uint32_t kCrossfadeMs = 4;

std::uint32_t samples_for(std::uint32_t rate, std::uint32_t ms, std::uint32_t at_least) {
  // The minimum keeps low rates from rounding to zero: 8 Hz for 15 ms gives 120 / 1000 = 0, raised
  // to 1. `crossfade_` is a divisor later.
  return std::max<std::uint32_t>(at_least, static_cast<std::uint32_t>(std::uint64_t{rate} * ms / 1000));
}

}  // namespace

StreamingSource::StreamingSource(SampleConsumer consumer,
                                 std::shared_ptr<const std::atomic<bool>> finished,
                                 std::uint32_t sample_rate, std::uint16_t channels)
    : consumer_(std::move(consumer)),
      finished_(std::move(finished)),
      sample_rate_(sample_rate),
      channels_(channels),
      hold_(samples_for(sample_rate, kHoldMs, 1)),
      crossfade_(samples_for(sample_rate, kCrossfadeMs, 2)),
      fade_tail_(samples_for(sample_rate, kFadeMs, 1), 0.0f) {}

std::optional<float> StreamingSource::next_sample() noexcept {
  float v = 0.0f;
  if (!consumer_.has_data()) {
    // The second look catches samples pushed just before the flag was raised.
    if (finished_->load(std::memory_order_acquire) && !consumer_.has_data()) return std::nullopt;
    float value = 0.0f;
    // The counter stops at `hold_` + 1, so the fade is built once per underrun. At 24 kHz pulls 1
    // to 720 hold, pull 721 builds the tail and returns its first value (the full last sample),
    // pulls 722 to 1080 return the rest, and later ones 0.
    if (underrun_count_ < hold_) {
      ++underrun_count_;
      value = last_sample_;
    } else if (underrun_count_ == hold_) {
      underrun_count_ = hold_ + 1;
      const std::size_t f = fade_tail_.size();
      for (std::size_t i = 0; i < f; ++i) {
        const float phase = std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(f);
        fade_tail_[i] = (0.5f * std::cos(phase) + 0.5f) * last_sample_;
      }
      fade_present_ = true;
      fade_next_ = 1;
      value = fade_tail_[0];
    } else if (fade_present_ && fade_next_ < fade_tail_.size()) {
      value = fade_tail_[fade_next_++];
    }
    in_underrun_ = true;
    current_ = value;
    return value;
  }

  consumer_.pop(v);
  if (in_underrun_) {
    in_underrun_ = false;
    crossfade_left_ = crossfade_;
  }
  last_sample_ = v;
  underrun_count_ = 0;
  fade_present_ = false;

  if (crossfade_left_ > 0) {
    --crossfade_left_;
    // Each step closes a share `t` of the gap that remains. With `crossfade_` 4, `t` is 0.25, 0.5,
    // 0.75 and 1, so the last step lands on the ring's sample.
    const float t = 1.0f - static_cast<float>(crossfade_left_) / static_cast<float>(crossfade_);
    current_ = current_ + (v - current_) * t;
  } else {
    current_ = v;
  }
  return current_;
}

std::size_t StreamingSource::pull(std::span<float> out) noexcept {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::optional<float> v = next_sample();
    if (!v) return i;
    out[i] = *v;
  }
  return out.size();
}

}  // namespace quillon
