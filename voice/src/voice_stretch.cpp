#include "voice/src/voice_stretch.hpp"

#include <algorithm>
#include <cmath>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace quillon {
namespace {

constexpr float kChangeThreshold = 0.01F;

// Flushes denormals to zero for the duration of one call: decaying tails and smoothers would
// otherwise slow the spectral loops many times over near silence. The caller's mode is restored.
class FlushDenormals {
 public:
#if defined(__SSE__)
  FlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero); }
  ~FlushDenormals() { _mm_setcsr(saved_); }
#else
  FlushDenormals() = default;
  ~FlushDenormals() = default;
#endif
  FlushDenormals(const FlushDenormals&) = delete;
  FlushDenormals& operator=(const FlushDenormals&) = delete;

 private:
#if defined(__SSE__)
  static constexpr unsigned kFlushToZero = 0x8000;
  static constexpr unsigned kDenormalsAreZero = 0x0040;
  unsigned saved_;
#endif
};

// Clamps and applies the change rule; false when the stored value stays.
bool accept(float& stored, float value, float low, float high) {
  if (std::isnan(value)) {
    return false;
  }
  const float clamped = std::min(high, std::max(low, value));
  if (!(std::fabs(stored - clamped) > kChangeThreshold)) {
    return false;
  }
  stored = clamped;
  return true;
}

}  // namespace

VoiceStretch::VoiceStretch(std::uint32_t sample_rate)
    : VoiceStretch(sample_rate, stretch_create(1, static_cast<float>(sample_rate))) {}

VoiceStretch VoiceStretch::seeded_for_testing(std::uint32_t sample_rate, std::uint32_t seed) {
  return {sample_rate,
          voice::testing::stretch_create_seeded(1, static_cast<float>(sample_rate), seed)};
}

VoiceStretch::VoiceStretch(std::uint32_t sample_rate, StretchHandle* engine)
    : engine_(engine),
      sample_rate_(sample_rate),
      input_copy_(std::max<std::size_t>(sample_rate, 1)),
      tail_(static_cast<std::size_t>(stretch_output_latency(engine))) {
  apply();
}

void VoiceStretch::apply() {
  stretch_set_transpose_semitones(engine_.get(), semitones_, tonality_);
  stretch_set_formant_semitones(engine_.get(), formant_, 0);
}

void VoiceStretch::set_semitones(float semitones) {
  if (accept(semitones_, semitones, -24.0F, 24.0F)) {
    apply();
  }
}

void VoiceStretch::set_tonality(float tonality) {
  if (accept(tonality_, tonality, 0.0F, 1.0F)) {
    apply();
  }
}

void VoiceStretch::set_formant(float semitones) {
  if (accept(formant_, semitones, -12.0F, 12.0F)) {
    apply();
  }
}

void VoiceStretch::set_enabled(bool enabled) {
  if (enabled == enabled_) {
    return;
  }
  enabled_ = enabled;
  if (!enabled) {
    stretch_reset(engine_.get());
  }
}

bool VoiceStretch::process(std::span<float> samples) {
  if (samples.empty()) {
    return false;
  }
  const FlushDenormals flush_denormals;
  // The engine reads its input while it writes output, so it needs a copy; that copy is also
  // where a NaN or infinity is stopped before it can poison the spectra for good.
  std::size_t done = 0;
  while (done < samples.size()) {
    const std::size_t n = std::min(samples.size() - done, input_copy_.size());
    for (std::size_t i = 0; i < n; ++i) {
      const float x = samples[done + i];
      input_copy_[i] = std::isfinite(x) ? x : 0.0F;
    }
    const auto frames = static_cast<int32_t>(n / channels_);
    stretch_process(engine_.get(), input_copy_.data(), frames, samples.data() + done, frames);
    done += n;
  }
  return true;
}

std::span<const float> VoiceStretch::flush() {
  if (tail_.empty()) {
    return {};
  }
  const FlushDenormals flush_denormals;
  std::fill(tail_.begin(), tail_.end(), 0.0F);
  stretch_flush(engine_.get(), tail_.data(), static_cast<int32_t>(tail_.size() / channels_));
  return tail_;
}

void VoiceStretch::reset() { stretch_reset(engine_.get()); }

std::size_t VoiceStretch::output_latency() const {
  return static_cast<std::size_t>(stretch_output_latency(engine_.get()));
}

}  // namespace quillon
