// Resampler: converts mono PCM (16-bit little-endian, or float) from a device's rate to another
// rate (the microphone and each recorded application stream use it towards 16000 Hz) with a
// Speex-design converter at quality 10, and hands out 16-bit little-endian PCM.
//
// Input that the converter has not consumed yet is kept for the next call, so blocks of any size
// convert without gaps: feeding one long block or the same samples in pieces gives the same
// output. Thread contract: process() may be called from any thread; calls are serialized by an
// internal lock (pending input first, then the converter state). Not for a hard real-time thread:
// it allocates its output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

struct SpeexResamplerState_;

namespace quillon {

class Resampler {
 public:
  // A converter from input_rate to output_rate, one channel; nullptr when the converter state
  // can't be created (a rate of 0).
  [[nodiscard]] static std::unique_ptr<Resampler> create(std::uint32_t input_rate,
                                                         std::uint32_t output_rate);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Takes 16-bit little-endian samples at the input rate (an odd last byte is ignored) and returns
  // 16-bit little-endian samples at the output rate.
  [[nodiscard]] std::vector<std::uint8_t> process(std::span<const std::uint8_t> bytes);

  // The same for float samples at the input rate, full scale at ±1. The output is rounded to 16
  // bits with saturation (float_to_i16).
  [[nodiscard]] std::vector<std::uint8_t> process_f32(std::span<const float> samples);

  // The output room (in samples) that one call with `pending` unconsumed input samples offers the
  // converter: ceil(pending / ratio) × 1.1, truncated, plus 16.
  [[nodiscard]] std::size_t output_room(std::size_t pending) const;

  [[nodiscard]] std::uint32_t input_rate() const noexcept { return input_rate_; }
  [[nodiscard]] std::uint32_t output_rate() const noexcept { return output_rate_; }

 private:
  struct StateDeleter {
    void operator()(SpeexResamplerState_* state) const noexcept;
  };

  Resampler(std::unique_ptr<SpeexResamplerState_, StateDeleter> state, std::uint32_t input_rate,
            std::uint32_t output_rate);

  // Converts what pending_ holds (pending_mutex_ held) and keeps what the converter left.
  std::vector<std::uint8_t> convert_pending();

  std::mutex pending_mutex_;  // taken before state_mutex_
  std::vector<float> pending_;
  std::mutex state_mutex_;
  std::unique_ptr<SpeexResamplerState_, StateDeleter> state_;
  std::uint32_t input_rate_;
  std::uint32_t output_rate_;
  double ratio_;  // input rate / output rate
};

// Rounds a float sample in [-1, 1] (clamped first, so ±Inf saturates) to 16 bits:
// round(x × 32767), halves away from zero. NaN becomes 0.
[[nodiscard]] std::int16_t float_to_i16(float x) noexcept;

}  // namespace quillon
