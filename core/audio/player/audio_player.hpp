// AudioPlayer: the one output player. Everything the application plays goes through play_chunk:
// 16-bit PCM (raw or a WAV file) → mono floats at the device rate → level, smoothing, voice
// stretch, effects chain, fade-in after an underrun → a SampleRing that the output stream drains
// through a StreamingSource and a PlaybackSink (speed, volume). The output opens once 30 ms are
// queued and stays open until stop().
//
// Threads: every public method may be called from any thread while playback runs. play_chunk
// runs the stretch and the effects on the caller's thread; the output thread only pulls the ring
// and takes none of the player's locks. Locks, always taken in this order and never two at once
// except along it: play (whole play_chunk calls), voice, producer, consumer. The effects and
// output locks are never held together with another player lock. A parameter method holds one
// lock for its one action, so it waits at most for one block of the play path.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/audio/player/audio_device.hpp"
#include "core/audio/player/playback_sink.hpp"
#include "core/audio/ring/sample_ring.hpp"
#include "core/util/result.hpp"
#include "equalizer/effects_chain.hpp"
#include "voice/src/voice_stretch.hpp"

namespace quillon {

class AudioPlayer {
 public:
  // The channel count of every output stream the player opens; the server remixes to the device.
  static constexpr std::uint16_t kOutputChannels = 2;

  // Opens the default PulseAudio output to choose the output format (24 kHz where the device
  // takes it), then closes it again. Fails with "no default output audio device available. Check
  // Sound settings -> Output device.", "no usable output config (tried 24 kHz and device
  // default)" or "could not probe a usable output config".
  static Result<std::shared_ptr<AudioPlayer>> create();
  // Same over another device layer (tests).
  static Result<std::shared_ptr<AudioPlayer>> create(std::shared_ptr<AudioHost> host);

  ~AudioPlayer();
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  // Plays 16-bit little-endian PCM at `source_rate` Hz with `channels` interleaved channels, or a
  // WAV file (its header's channel count wins). Returns once the samples are queued; never fails
  // (problems are logged).
  Status play_chunk(std::span<const std::uint8_t> bytes, std::uint32_t source_rate,
                    std::uint16_t channels);

  // Milliseconds queued in the ring and not yet played; 0 before the first chunk and after stop.
  // Samples waiting beyond the ring's 10 s are not counted.
  [[nodiscard]] std::uint64_t buffered_ms();

  // Ends playback at once with a 10 ms fade, blocking its caller about 15 ms. The output then
  // plays out and closes off the caller's thread: what the server already held (at most about
  // 40 ms, ending in the fade) may still be heard just after it returns; nothing else queued
  // before it ever is. The next chunk starts a new ring and output. Never fails.
  void stop();

  // Clamped to [0, 1]; applies to the open output at once and to every later one.
  void set_volume(float volume);
  // Clamped to [0.05, 4.0]; pitch and tempo together, pitch compensated by the voice stretch.
  void set_speed(float speed);
  [[nodiscard]] float volume() const noexcept { return volume_.load(std::memory_order_relaxed); }
  [[nodiscard]] float speed() const noexcept { return speed_.load(std::memory_order_relaxed); }

  // Level 0..1 of the last chunk played; readers keep the shared cell and read it without a lock.
  [[nodiscard]] std::shared_ptr<const std::atomic<float>> output_level() const noexcept {
    return output_level_;
  }
  [[nodiscard]] std::uint32_t sample_rate() const noexcept { return sample_rate_; }
  [[nodiscard]] std::uint16_t channels() const noexcept { return channels_; }

  // Equalizer (bands 0..9, gains in dB clamped to [-12, 12]).
  [[nodiscard]] float eq_get_gain(std::size_t band);
  void eq_set_gain(std::size_t band, float gain_db);
  [[nodiscard]] std::vector<float> eq_get_all_gains();
  void eq_set_all_gains(std::span<const float> gains_db);
  [[nodiscard]] bool eq_is_enabled();
  void eq_set_enabled(bool enabled);
  void eq_reset();

  // Effect stages; setters clamp as EffectsChain documents.
  [[nodiscard]] bool noise_gate_is_enabled();
  void noise_gate_set_enabled(bool enabled);
  [[nodiscard]] float noise_gate_threshold();
  void noise_gate_set_threshold(float threshold_db);
  [[nodiscard]] float noise_gate_attack();
  void noise_gate_set_attack(float attack_ms);
  [[nodiscard]] float noise_gate_release();
  void noise_gate_set_release(float release_ms);

  [[nodiscard]] bool denoiser_is_enabled();
  void denoiser_set_enabled(bool enabled);
  void denoiser_set_threshold(float threshold_db);

  [[nodiscard]] bool compressor_is_enabled();
  void compressor_set_enabled(bool enabled);
  [[nodiscard]] float compressor_threshold();
  void compressor_set_threshold(float threshold_db);
  [[nodiscard]] float compressor_ratio();
  void compressor_set_ratio(float ratio);
  [[nodiscard]] float compressor_attack();
  void compressor_set_attack(float attack_ms);
  [[nodiscard]] float compressor_release();
  void compressor_set_release(float release_ms);

  [[nodiscard]] bool exciter_is_enabled();
  void exciter_set_enabled(bool enabled);
  [[nodiscard]] float exciter_amount();
  void exciter_set_amount(float amount);

  [[nodiscard]] bool spectral_enhancer_is_enabled();
  void spectral_enhancer_set_enabled(bool enabled);
  [[nodiscard]] float spectral_enhancer_amount();
  void spectral_enhancer_set_amount(float amount);
  [[nodiscard]] float spectral_enhancer_frequency();
  void spectral_enhancer_set_frequency(float freq);

  [[nodiscard]] bool loudness_is_enabled();
  void loudness_set_enabled(bool enabled);
  [[nodiscard]] float loudness_target();
  void loudness_set_target(float lufs);

  [[nodiscard]] bool limiter_is_enabled();
  void limiter_set_enabled(bool enabled);
  [[nodiscard]] float limiter_threshold();
  void limiter_set_threshold(float threshold_db);
  [[nodiscard]] float limiter_release();
  void limiter_set_release(float release_ms);

  [[nodiscard]] bool breath_controller_is_enabled();
  void breath_controller_set_enabled(bool enabled);
  [[nodiscard]] float breath_controller_amount();
  void breath_controller_set_amount(float amount);

  // Voice stretch. The getters read the stored values without a lock; the setters clamp, store,
  // then hand the value to the stretch under the voice lock.
  [[nodiscard]] bool get_stretch_enabled() const noexcept;
  void set_stretch_enabled(bool enabled);
  [[nodiscard]] float get_stretch_semitones() const noexcept;
  void set_stretch_semitones(float semitones);  // [-24, 24]
  [[nodiscard]] float get_stretch_formant() const noexcept;
  void set_stretch_formant(float semitones);  // [-12, 12]
  [[nodiscard]] float get_stretch_tonality() const noexcept;
  void set_stretch_tonality(float tonality);  // [0, 1]

 private:
  struct OutputState;

  AudioPlayer(std::shared_ptr<AudioHost> host, std::uint32_t sample_rate, std::uint16_t channels);

  Status build_sink();
  void ensure_sink();
  void push_locked(std::span<const float> samples);  // producer lock held

  const std::shared_ptr<AudioHost> host_;
  const std::uint32_t sample_rate_;
  const std::uint16_t channels_;
  const std::size_t ring_capacity_;

  std::mutex play_mutex_;
  std::vector<float> decoded_;  // play lock
  std::vector<float> samples_;  // play lock

  std::mutex voice_mutex_;
  std::optional<VoiceStretch> voice_;

  std::mutex output_mutex_;
  std::unique_ptr<OutputState> output_;

  std::mutex producer_mutex_;
  std::optional<SampleProducer> producer_;
  bool full_logged_ = false;  // producer lock

  std::mutex consumer_mutex_;
  std::optional<SampleConsumer> consumer_;
  // Counts stops, raised under the consumer lock: build_sink keeps the output it built only when
  // no stop came after it took the consumer.
  std::atomic<std::uint64_t> stop_generation_{0};

  std::mutex effects_mutex_;
  EffectsChain effects_;

  const std::shared_ptr<std::atomic<float>> output_level_ = std::make_shared<std::atomic<float>>(0.0f);
  const std::shared_ptr<std::atomic<bool>> finished_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<float> speed_{1.0f};
  std::atomic<float> volume_{1.0f};
  std::atomic<float> smooth_[3] = {0.0f, 0.0f, 0.0f};
  std::atomic<float> last_sample_{0.0f};  // last sample pushed into the ring
  std::atomic<bool> playing_{false};
  std::atomic<bool> sink_failed_{false};  // the claimed output could not be built
  std::atomic<bool> stretch_enabled_{false};
  std::atomic<float> stretch_semitones_{-2.0f};
  std::atomic<float> stretch_formant_{0.0f};
  std::atomic<float> stretch_tonality_{0.3f};
};

}  // namespace quillon
