#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "voice/src/stretch_api.h"

namespace quillon {

// The audio player's handle on one pitch and formant engine (mono, at the device rate).
//
// Thread contract: not thread-safe; every call happens under the player's voice lock. The
// constructor allocates everything; afterwards no call allocates, locks, blocks or logs, so
// process() is safe on the play path.
// Latency: a steady signal comes out 0.12 s (one block) late; output_latency() frames of it
// (0.06 s) are still in the engine at a stop and come back from flush(); the last 0.06 s of
// input before a stop are not played.
// Parameters take effect at the next block start (every 0.03 s), unsmoothed; a change of 0.01
// or less from the stored value is ignored, so calling the setters on every chunk is free.
class VoiceStretch {
 public:
  static constexpr float kInitialSemitones = -2.0F;
  static constexpr float kInitialTonality = 0.3F;
  static constexpr float kInitialFormant = 0.0F;

  explicit VoiceStretch(std::uint32_t sample_rate);
  // Same, with the engine's dither generator seeded by `seed`: reproducible output for tests.
  [[nodiscard]] static VoiceStretch seeded_for_testing(std::uint32_t sample_rate,
                                                       std::uint32_t seed);

  VoiceStretch(VoiceStretch&&) noexcept = default;
  VoiceStretch& operator=(VoiceStretch&&) noexcept = default;
  VoiceStretch(const VoiceStretch&) = delete;
  VoiceStretch& operator=(const VoiceStretch&) = delete;
  ~VoiceStretch() = default;

  // Clamped to [−24, 24] semitones; NaN is ignored.
  void set_semitones(float semitones);
  // Clamped to [0, 1]: the tonality limit as a fraction of the sample rate, 0 = no limit.
  void set_tonality(float tonality);
  // Clamped to [−12, 12] semitones.
  void set_formant(float semitones);
  // Switching off clears the engine once; switching on does nothing to it. process() does not
  // consult the flag: whether chunks go through the stretch is the caller's switch.
  void set_enabled(bool enabled);

  // Replaces the samples in place with the stretched signal, same length. Non-finite samples
  // enter the engine as 0. Returns false (and does nothing) for an empty span.
  bool process(std::span<float> samples);
  // The engine's pending tail, output_latency() samples, after which its output side is clear.
  // The view stays valid until the next call on this object. Follow it with reset().
  [[nodiscard]] std::span<const float> flush();
  void reset();

  [[nodiscard]] float semitones() const { return semitones_; }
  [[nodiscard]] float tonality() const { return tonality_; }
  [[nodiscard]] float formant() const { return formant_; }
  [[nodiscard]] bool enabled() const { return enabled_; }
  [[nodiscard]] std::uint32_t sample_rate() const { return sample_rate_; }
  [[nodiscard]] std::size_t output_latency() const;

 private:
  struct Destroy {
    void operator()(StretchHandle* handle) const { stretch_destroy(handle); }
  };

  VoiceStretch(std::uint32_t sample_rate, StretchHandle* engine);
  void apply();

  std::unique_ptr<StretchHandle, Destroy> engine_;
  std::size_t channels_ = 1;
  std::uint32_t sample_rate_;
  float semitones_ = kInitialSemitones;
  float tonality_ = kInitialTonality;
  float formant_ = kInitialFormant;
  bool enabled_ = true;
  std::vector<float> input_copy_;  // one second; longer chunks go through in pieces
  std::vector<float> tail_;
};

}  // namespace quillon
