#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "voice/src/complex_f.hpp"
#include "voice/src/short_time_transform.hpp"

namespace quillon::voice {

// Spectral pitch and formant shifter (it can also change duration: the ratio of output to
// input frames of each process() call).
//
// Every `interval` output frames a block starts: the last `block` input frames are analysed
// into half-bin bands; each output band is rebuilt from the energy found at its mapped source
// position (the pitch map, scaled below the tonality frequency and offset above it, bent
// smoothly between spectral peaks), optionally re-weighted by the formant envelope moved by the
// formant factor, and phased from its own previous output and from its already-final
// neighbours; the block is then overlap-added into the output.
//
// Latency: a steady signal comes out `block` frames later; output_latency() reports the half
// of it that sits in the output ring (block / 2), which is what flush() returns.
// Silence: after 2 × block silent input frames have been processed, silent calls pass their
// input straight through without delay until sound returns.
//
// Real-time contract: configure() and the constructor allocate; process(), flush(), reset()
// and the setters never allocate, lock, block or do I/O. Not thread-safe: one caller at a time.
class StretchEngine {
 public:
  // Seeds the dither generator once from std::random_device.
  StretchEngine();
  // Deterministic output for tests.
  explicit StretchEngine(std::uint32_t seed);

  void configure(std::size_t channels, std::size_t block, std::size_t interval);

  // Interleaved frames (index f × channels + c). Consumes input_frames, writes output_frames.
  void process(const float* input, std::size_t input_frames, float* output,
               std::size_t output_frames);
  // Writes the pending tail into `frames` frames and clears the output side.
  void flush(float* output, std::size_t frames);
  void reset();

  // factor: frequency multiplier; tonality: cycles per sample (before the division by
  // √factor) above which the change becomes a constant offset, 0 for no limit.
  void set_pitch_factor(float factor, float tonality);
  void set_formant_factor(float factor, bool follow_pitch);

  [[nodiscard]] std::size_t output_latency() const { return stft_.synthesis_offset(); }
  [[nodiscard]] std::size_t channels() const { return channels_; }
  [[nodiscard]] std::size_t block() const { return stft_.block(); }
  [[nodiscard]] std::size_t interval() const { return stft_.interval(); }
  [[nodiscard]] std::size_t transform_size() const { return stft_.size(); }
  [[nodiscard]] std::size_t bands() const { return bands_; }
  [[nodiscard]] float pitch_factor() const { return pitch_factor_; }
  [[nodiscard]] float tonality_frequency() const { return tonality_frequency_; }
  [[nodiscard]] float formant_factor() const { return formant_factor_; }
  // f × pitch factor up to the tonality frequency, then shifted by the same amount as it.
  [[nodiscard]] float map_frequency(float f) const;

 private:
  struct Peak {
    float source_bin;
    float target_bin;
  };
  struct Schedule {
    std::uint64_t samples_since_block = ~std::uint64_t{0};
    bool fresh_spectrum = false;
    bool redo_previous = false;
    bool shifted = false;
    bool shape_formants = false;
    float time_ratio = 0.0F;
  };

  void append_input(std::size_t to);
  void start_block(std::size_t frame, std::size_t input_frames, std::size_t output_frames);
  void zero_band_states();

  void advance_phases(std::size_t channel);
  void smooth_energy();
  void locate_peaks();
  void build_output_map();
  void shape_formants();
  float guess_fundamental_bin();
  void predict(std::size_t channel);
  void align_phases();
  void align_phases_mono(std::size_t l, float d);
  float dither_draw(float tr);

  std::size_t channels_ = 0;
  std::size_t bands_ = 0;
  ShortTimeTransform stft_;

  float pitch_factor_ = 1.0F;
  float tonality_frequency_ = 0.5F;
  float formant_factor_ = 1.0F;
  float formant_reciprocal_ = 1.0F;
  bool follow_pitch_ = false;

  Schedule schedule_;
  std::uint64_t silent_samples_ = 0;
  bool silence_armed_ = true;
  std::int64_t previous_input_offset_ = -1;

  // Current input of the running process() call, for append_input().
  const float* call_input_ = nullptr;
  std::size_t inputs_copied_ = 0;

  // Per channel and band, channel-major.
  std::vector<Cf> current_, previous_, output_;
  std::vector<float> band_energy_;
  std::vector<float> predicted_energy_;
  std::vector<Cf> predicted_spectrum_;
  // Per band.
  std::vector<float> map_source_, map_slope_;
  std::vector<float> energy_, smoothed_energy_;
  std::vector<Cf> hop_rotation_;  // e^(i 2π · interval · (b + ½) / N)
  std::vector<Peak> peaks_;
  std::vector<float> envelope_;  // B + 2; the last two stay 0
  float fundamental_bin_ = 0.0F;
  float fundamental_weighted_ = 0.0F;
  float fundamental_weight_ = 0.0F;
  float smoothing_carry_ = 0.0F;
  std::vector<float> input_scratch_;
  // Phase relations of each band to its neighbours (one-channel path of align_phases).
  std::vector<Cf> relation_near_, relation_far_;

  std::mt19937 random_;
};

}  // namespace quillon::voice
