// EffectsChain: the last processing step of the output path. Twelve stages run in a fixed order
// over blocks of mono 32-bit float samples at the output device's rate, in place:
//   DcBlocker, HighPassFilter (80 Hz), Equalizer (10 bands), DeEsser (never on), NoiseGate,
//   Denoiser, Compressor, HarmonicExciter, SpectralEnhancer, LoudnessNormalizer, Limiter,
//   BreathController.
// On at creation: DcBlocker, HighPassFilter, Equalizer, SpectralEnhancer, Limiter.
//
// Thread contract: the chain has no lock of its own; one thread at a time (the player guards
// every call with its effects lock). The constructor and destructor allocate and free (the 400 ms
// loudness window) and belong off the audio thread. Every other method is real-time safe: no
// allocation, no lock, no I/O. Filter memories, envelopes and the loudness window persist across
// blocks until reset().
//
// Units: gains, thresholds and the loudness target in dB relative to full scale 1.0 (LUFS for
// the target), times in milliseconds, frequencies in Hz. Latency: none (every stage is causal
// and sample-by-sample). Setters clamp into the ranges below and store the clamped value; time
// setters recompute their one-pole coefficient exp(-1 / (ms * rate / 1000)) at once.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "equalizer/stages.hpp"

namespace quillon {

class EffectsChain {
 public:
  static constexpr std::size_t kBandCount = effects::kEqBandCount;

  // `sample_rate` in Hz; fixed for the chain's life.
  explicit EffectsChain(float sample_rate);

  [[nodiscard]] float sample_rate() const noexcept { return rate_; }

  // Runs every switched-on stage over `samples` in place; an empty block changes nothing.
  // Flushes denormals to zero on the calling thread for its duration. Real-time safe.
  void process(std::span<float> samples) noexcept;

  // Returns every filter memory, envelope, gain state and the loudness window to their creation
  // values; switches, parameters, gains and coefficients stay.
  void reset() noexcept;

  // Equalizer. Centres 31.25, 62.5, 125 ... 16000 Hz (band 0 to 9). A band above 9 is ignored;
  // the gain is clamped to [-12, 12] and the band's coefficients recomputed (its memory stays).
  // A band whose centre is at or above half the sample rate stays pass-through; its gain is still
  // stored and reported.
  void eq_set_gain(std::size_t band, float gain_db) noexcept;
  // The first min(size, 10) values go to bands 0, 1, 2 ... as eq_set_gain; others are ignored
  // and bands beyond the list keep their gains.
  void eq_set_all_gains(std::span<const float> gains_db) noexcept;
  [[nodiscard]] std::array<float, kBandCount> eq_get_all_gains() const noexcept;
  [[nodiscard]] bool eq_is_enabled() const noexcept { return eq_.enabled; }
  void eq_set_enabled(bool on) noexcept { eq_.enabled = on; }

  // NoiseGate: threshold [-60, 0] dB, attack [0.1, 100] ms, release [1, 500] ms.
  [[nodiscard]] bool noise_gate_is_enabled() const noexcept { return gate_.enabled; }
  void noise_gate_set_enabled(bool on) noexcept { gate_.enabled = on; }
  [[nodiscard]] float noise_gate_threshold() const noexcept { return gate_.threshold_db; }
  void noise_gate_set_threshold(float db) noexcept;
  [[nodiscard]] float noise_gate_attack() const noexcept { return gate_.attack_ms; }
  void noise_gate_set_attack(float ms) noexcept;
  [[nodiscard]] float noise_gate_release() const noexcept { return gate_.release_ms; }
  void noise_gate_set_release(float ms) noexcept;

  // Denoiser: threshold [-80, 0] dB.
  [[nodiscard]] bool denoiser_is_enabled() const noexcept { return denoiser_.enabled; }
  void denoiser_set_enabled(bool on) noexcept { denoiser_.enabled = on; }
  [[nodiscard]] float denoiser_threshold() const noexcept { return denoiser_.threshold_db; }
  void denoiser_set_threshold(float db) noexcept;

  // Compressor: threshold [-60, 0] dB, ratio [1, 20], attack [0.1, 100] ms, release [1, 500] ms.
  [[nodiscard]] bool compressor_is_enabled() const noexcept { return compressor_.enabled; }
  void compressor_set_enabled(bool on) noexcept { compressor_.enabled = on; }
  [[nodiscard]] float compressor_threshold() const noexcept { return compressor_.threshold_db; }
  void compressor_set_threshold(float db) noexcept;
  [[nodiscard]] float compressor_ratio() const noexcept { return compressor_.ratio; }
  void compressor_set_ratio(float ratio) noexcept;
  [[nodiscard]] float compressor_attack() const noexcept { return compressor_.attack_ms; }
  void compressor_set_attack(float ms) noexcept;
  [[nodiscard]] float compressor_release() const noexcept { return compressor_.release_ms; }
  void compressor_set_release(float ms) noexcept;

  // HarmonicExciter: amount [0, 1].
  [[nodiscard]] bool exciter_is_enabled() const noexcept { return exciter_.enabled; }
  void exciter_set_enabled(bool on) noexcept { exciter_.enabled = on; }
  [[nodiscard]] float exciter_amount() const noexcept { return exciter_.amount; }
  void exciter_set_amount(float amount) noexcept;

  // SpectralEnhancer: amount [0, 1] (a treble lift of 6 x amount dB), frequency [2000, 16000] Hz.
  [[nodiscard]] bool spectral_enhancer_is_enabled() const noexcept { return enhancer_.enabled; }
  void spectral_enhancer_set_enabled(bool on) noexcept { enhancer_.enabled = on; }
  [[nodiscard]] float spectral_enhancer_amount() const noexcept { return enhancer_.amount; }
  void spectral_enhancer_set_amount(float amount) noexcept;
  [[nodiscard]] float spectral_enhancer_frequency() const noexcept { return enhancer_.frequency; }
  void spectral_enhancer_set_frequency(float hz) noexcept;

  // LoudnessNormalizer: target [-30, -6] LUFS.
  [[nodiscard]] bool loudness_is_enabled() const noexcept { return loudness_.enabled; }
  void loudness_set_enabled(bool on) noexcept { loudness_.enabled = on; }
  [[nodiscard]] float loudness_target() const noexcept { return loudness_.target_lufs; }
  void loudness_set_target(float lufs) noexcept;

  // Limiter: threshold [-6, 0] dB, release [1, 100] ms.
  [[nodiscard]] bool limiter_is_enabled() const noexcept { return limiter_.enabled; }
  void limiter_set_enabled(bool on) noexcept { limiter_.enabled = on; }
  [[nodiscard]] float limiter_threshold() const noexcept { return limiter_.threshold_db; }
  void limiter_set_threshold(float db) noexcept;
  [[nodiscard]] float limiter_release() const noexcept { return limiter_.release_ms; }
  void limiter_set_release(float ms) noexcept;

  // BreathController: amount [0, 1].
  [[nodiscard]] bool breath_controller_is_enabled() const noexcept { return breath_.enabled; }
  void breath_controller_set_enabled(bool on) noexcept { breath_.enabled = on; }
  [[nodiscard]] float breath_controller_amount() const noexcept { return breath_.amount; }
  void breath_controller_set_amount(float amount) noexcept;

 private:
  float rate_;
  effects::DcBlocker dc_;
  effects::HighPassFilter high_pass_;
  effects::Equalizer eq_;
  effects::DeEsser de_esser_;
  effects::NoiseGate gate_;
  effects::Denoiser denoiser_;
  effects::Compressor compressor_;
  effects::HarmonicExciter exciter_;
  effects::SpectralEnhancer enhancer_;
  effects::LoudnessNormalizer loudness_;
  effects::Limiter limiter_;
  effects::BreathController breath_;
};

}  // namespace quillon
