/*
 * Chooses an output rate by probing the device, turns incoming PCM chunks into processed mono
 * floats and passes them through a ring to an output built on demand. play_chunk works on the
 * caller's thread and leaves the ring's write end in producer_ and its read end in consumer_,
 * until build_sink moves the latter into a new sink. stop takes the ring ends and the output away
 * and raises stop_generation_, so that a build running at the same time drops its result. playing_
 * is the claim on building the output: ensure_sink sets it and stop clears it.
 */
#include "core/audio/player/audio_player.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <utility>

#include "core/audio/player/pcm.hpp"
#include "core/audio/player/pulse_output.hpp"
#include "core/util/log.hpp"

namespace quillon {
namespace {

constexpr std::uint32_t kPreferredRate = 24000;
// Share of the remaining distance that each smoothing stage covers per sample. From a zero state,
// an input of 1.0 gives 0.87 after the first stage, 0.7569 after the second and about 0.6585 after
// the third.
constexpr float kSmoothing = 0.87f;

bool format_accepted(SampleFormat format) {
  return format == SampleFormat::I16 || format == SampleFormat::U16 || format == SampleFormat::F32;
}

// The argument order decides what NaN becomes: std::max(low, NaN) returns its first argument, so
// the result is `low`.
float clamp(float value, float low, float high) { return std::min(high, std::max(low, value)); }

// Keeps zero, negative and non-finite speeds away from log2 in play_chunk; the fallback 1.0 means
// no pitch compensation.
float usable_speed(float speed) { return std::isfinite(speed) && speed > 0.0f ? speed : 1.0f; }

}  // namespace

// Closing order matters: the stream first (it detaches the sink under its own lock and ends on a
// fade), then the sink with its source and the ring's read end.
struct AudioPlayer::OutputState {
  std::unique_ptr<OutputStream> stream;
  std::unique_ptr<PlaybackSink> sink;
  // Members die in reverse order of declaration, which would free the sink while the stream still
  // holds a raw pointer to it, hence the explicit reset.
  ~OutputState() { stream.reset(); }
};

Result<std::shared_ptr<AudioPlayer>> AudioPlayer::create() {
  return create(std::make_shared<PulseAudioHost>());
}

// Collects candidate configurations in order of preference, then keeps the first one the device
// really opens. Only the rate and channel count survive into the player; build_sink looks up the
// format again.
Result<std::shared_ptr<AudioPlayer>> AudioPlayer::create(std::shared_ptr<AudioHost> host) {
  std::unique_ptr<AudioDevice> device = host->default_output_device();
  if (!device) {
    return fail("no default output audio device available. Check Sound settings -> Output device.");
  }

  std::vector<OutputConfig> candidates;
  auto default_config = device->default_output_config();
  if (default_config && default_config->sample_rate == kPreferredRate) {
    candidates.push_back(*default_config);
  } else if (default_config) {
    if (auto ranges = device->supported_output_configs()) {
      for (const OutputConfigRange& range : *ranges) {
        if (range.contains(kPreferredRate) && format_accepted(range.format)) {
          candidates.push_back(range.at(kPreferredRate));
        }
      }
    }
    // The device has a default but offers no accepted format at the preferred rate, so the player
    // runs at the default rate, for example 48000 Hz.
    if (candidates.empty()) candidates.push_back(*default_config);
  } else if (auto ranges = device->supported_output_configs()) {
    // Without a default configuration, the first range that covers the preferred rate is taken,
    // whatever its format.
    const auto it = std::find_if(ranges->begin(), ranges->end(), [](const OutputConfigRange& range) {
      return range.contains(kPreferredRate);
    });
    if (it != ranges->end()) candidates.push_back(it->at(kPreferredRate));
  }
  if (candidates.empty()) return fail("no usable output config (tried 24 kHz and device default)");

  std::optional<OutputConfig> chosen;
  for (OutputConfig candidate : candidates) {
    // The device's own channel count is overridden before probing, so the probe tests the same
    // channel count that build_sink will open later.
    candidate.channels = kOutputChannels;
    auto probe = device->open_output_stream(candidate);
    if (!probe) {
      log::warn("AudioPlayer: {}Hz rejected: {}", candidate.sample_rate, probe.error());
      continue;
    }
    log::info("AudioPlayer: {}Hz, {}ch ({})", candidate.sample_rate, candidate.channels,
              sample_format_name(candidate.format));
    chosen = candidate;
    break;  // the probe stream closes here
  }
  if (!chosen) return fail("could not probe a usable output config");
  log::info("AudioPlayer::new: {}Hz native", chosen->sample_rate);
  device.reset();
  return std::shared_ptr<AudioPlayer>(
      new AudioPlayer(std::move(host), chosen->sample_rate, chosen->channels));
}

// The ring capacity counts mono samples, not bytes or frames of the output: ten seconds, so 240000
// at 24 kHz.
AudioPlayer::AudioPlayer(std::shared_ptr<AudioHost> host, std::uint32_t sample_rate,
                         std::uint16_t channels)
    : host_(std::move(host)),
      sample_rate_(sample_rate),
      channels_(channels),
      ring_capacity_(std::size_t{sample_rate} * 10),
      effects_(static_cast<float>(sample_rate)) {
  voice_.emplace(sample_rate);
}

// The output is moved out under the lock but closed after it is released, while the player's other
// members still exist. Unlike stop, this adds no fade.
AudioPlayer::~AudioPlayer() {
  std::unique_ptr<OutputState> output;
  {
    std::lock_guard lock(output_mutex_);
    output = std::move(output_);
  }
}

Status AudioPlayer::play_chunk(std::span<const std::uint8_t> bytes, std::uint32_t source_rate,
                               std::uint16_t channels) {
  if (bytes.empty()) return {};
  std::lock_guard play(play_mutex_);

  const pcm::Layout layout = pcm::locate_samples(bytes, channels);
  // Unplayable input is logged and reported as success, so callers cannot tell it from a queued
  // chunk by the status.
  if (layout.malformed_wav) {
    log::warn("play_chunk: WAV data without a \"fmt \" or \"data\" chunk, nothing played");
    return {};
  }
  pcm::decode_mono(bytes.subspan(layout.offset), layout.channels, decoded_);
  if (decoded_.empty()) return {};
  if (source_rate == 0) {
    log::warn("play_chunk: source rate 0, nothing played");
    return {};
  }
  if (source_rate != sample_rate_) {
    pcm::resample_linear(decoded_, source_rate, sample_rate_, samples_);
  } else {
    // Swapping rather than copying hands decoded_ the old samples_ buffer, so both allocations
    // stay available for later chunks.
    samples_.swap(decoded_);
  }
  if (samples_.empty()) return {};
  std::span<float> samples(samples_);

  // The level is taken before smoothing, stretch and effects, so it follows the source audio and
  // ignores their settings as well as the volume.
  output_level_->store(pcm::level(samples), std::memory_order_relaxed);

  // The filter state carries over from the previous chunk; starting each chunk from zero would put
  // a dip at every chunk boundary.
  float s1 = smooth_[0].load(std::memory_order_relaxed);
  float s2 = smooth_[1].load(std::memory_order_relaxed);
  float s3 = smooth_[2].load(std::memory_order_relaxed);
  for (float& x : samples) {
    s1 += kSmoothing * (x - s1);
    s2 += kSmoothing * (s1 - s2);
    s3 += kSmoothing * (s2 - s3);
    x = s3;
  }
  smooth_[0].store(s1, std::memory_order_relaxed);
  smooth_[1].store(s2, std::memory_order_relaxed);
  smooth_[2].store(s3, std::memory_order_relaxed);

  if (stretch_enabled_.load()) {
    std::lock_guard lock(voice_mutex_);
    if (voice_) {
      // The output's speed shifts the pitch by 12 × log2(speed) semitones; the stretch undoes it.
      const float compensation = -12.0f * std::log2(usable_speed(speed_.load()));
      // At speed 2.0 the compensation is -12, and with the initial stretch setting of -2 the
      // stretch receives -14 semitones. At speed 1.0 it receives the setting alone.
      voice_->set_semitones(compensation + stretch_semitones_.load());
      voice_->set_formant(stretch_formant_.load());
      voice_->set_tonality(stretch_tonality_.load());
      voice_->process(samples);
    }
  }

  {
    std::lock_guard lock(effects_mutex_);
    effects_.process(samples);
  }

  // Fade in from silence when the output has (almost) nothing left to play.
  {
    std::lock_guard lock(producer_mutex_);
    // About 10 ms of audio: 240 samples at 24 kHz, and never fewer than 24.
    const std::size_t low_water = std::max<std::size_t>(24, sample_rate_ / 100);
    if (!producer_ || producer_->occupancy() < low_water) {
      // The ramp lasts 12 ms, 288 samples at 24 kHz, or the whole chunk if that is shorter. Its
      // gain is 0 at k = 0 and 0.5 at k = 144, and stays just below 1 at the last sample.
      const std::size_t n = std::min<std::size_t>(samples.size(), std::size_t{sample_rate_} * 12 / 1000);
      for (std::size_t k = 0; k < n; ++k) {
        samples[k] *= static_cast<float>(
            0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(k) / static_cast<double>(n)));
      }
    }
  }

  // Declared outside the block so that an old read end, and the ring storage it may be the last to
  // hold, is freed after the producer and consumer locks are released.
  std::optional<SampleConsumer> replaced;
  {
    std::lock_guard lock(producer_mutex_);
    // No write end means this is the first chunk or the first since a stop. Both ends are
    // installed while the two locks are held, in the order producer, then consumer.
    if (!producer_) {
      SampleRing::Ends ends = SampleRing::create(ring_capacity_);
      producer_.emplace(std::move(ends.producer));
      full_logged_ = false;
      std::lock_guard consumer_lock(consumer_mutex_);
      replaced = std::move(consumer_);
      consumer_.emplace(std::move(ends.consumer));
    }
    // With no output to drain it, the ring would otherwise grow without bound in the overflow
    // queue for the rest of the session.
    if (sink_failed_.load(std::memory_order_relaxed) &&
        producer_->occupancy() + samples.size() > ring_capacity_) {
      if (!full_logged_) {
        log::warn("play_chunk: no output and the queue is full, dropping audio until stop");
        full_logged_ = true;
      }
    } else {
      push_locked(samples);
    }
  }

  ensure_sink();
  return {};
}

// Remembers the last value queued so that stop can start its fade from there instead of jumping to
// another level.
void AudioPlayer::push_locked(std::span<const float> samples) {
  if (samples.empty() || !producer_) return;
  producer_->push(samples);
  last_sample_.store(samples.back(), std::memory_order_relaxed);
}

// Opens the output once 30 ms are queued, 720 samples at 24 kHz. The first check avoids the
// producer lock in the usual case, when the output is already claimed.
void AudioPlayer::ensure_sink() {
  if (playing_.load()) return;
  {
    std::unique_lock lock(producer_mutex_);
    if (!producer_ || producer_->occupancy() < std::size_t{sample_rate_} * 30 / 1000) return;
    // The exchange lets a single caller go on to build. The producer lock ends with this block,
    // before the slow device work starts and before build_sink takes its own locks.
    if (playing_.exchange(true)) return;
  }
  if (auto status = build_sink(); !status) {
    // playing_ stays true after a failure, so later chunks do not retry the device; stop clears
    // both flags and so allows a new attempt.
    sink_failed_.store(true);
    log::warn("play_chunk: ensure_sink failed: {}", status.error());
  }
}

// Builds a complete stream, sink and source in a local state and publishes it only at the end.
// Each early return destroys that state, which closes any stream already opened.
Status AudioPlayer::build_sink() {
  {
    std::lock_guard lock(output_mutex_);
    if (output_) return {};
  }
  log::info("AudioPlayer::build_sink: building at {}Hz/{}ch", sample_rate_, channels_);
  // The default device is asked for again rather than kept from create, so each new output goes to
  // whatever is the default by then, provided it supports the player's fixed rate.
  std::unique_ptr<AudioDevice> device = host_->default_output_device();
  if (!device) return fail("no default output device");

  std::optional<OutputConfig> config;
  if (auto ranges = device->supported_output_configs()) {
    for (const OutputConfigRange& range : *ranges) {
      if (range.contains(sample_rate_) && format_accepted(range.format)) {
        config = range.at(sample_rate_);
        break;
      }
    }
  }
  if (!config) return fail("no matching output config for {}Hz", sample_rate_);
  config->channels = kOutputChannels;

  auto state = std::make_unique<OutputState>();
  auto stream = device->open_output_stream(*config);
  if (!stream) {
    return fail("opening the output stream from the device config failed at {}Hz: {}", sample_rate_,
                stream.error());
  }
  state->stream = std::move(*stream);
  auto sink = PlaybackSink::create(state->stream->config(), sample_rate_, channels_);
  if (!sink) return fail("creating the playback sink failed: {}", sink.error());
  state->sink = std::move(*sink);
  state->sink->set_volume(volume_.load());
  // stop leaves this shared flag raised, so it must be lowered before a new source that reads it
  // is created.
  finished_->store(false);
  const float speed = usable_speed(speed_.load());

  std::optional<SampleConsumer> consumer;
  std::uint64_t generation = 0;
  {
    // Taking the read end and reading the stop count under one lock leaves no gap: a stop either
    // came first and removed the consumer, or comes later and changes the count.
    std::lock_guard lock(consumer_mutex_);
    consumer.swap(consumer_);
    generation = stop_generation_.load();
  }
  if (!consumer) return fail("consumer already taken");
  auto source = std::make_unique<StreamingSource>(std::move(*consumer), finished_, sample_rate_, channels_);
  if (auto appended = state->sink->append(std::move(source)); !appended) {
    return fail("creating the playback sink failed: {}", appended.error());
  }
  // The stream has no renderer yet, so the sink can be set up here without exclusive(), which
  // set_speed needs for an attached one.
  state->sink->set_speed(speed);
  state->sink->play();
  if (auto started = state->stream->play(); !started) {
    return fail("starting the output stream failed at {}Hz: {}", sample_rate_, started.error());
  }

  // The sink is attached only once it is sure that no stop came since the consumer was taken:
  // such a stop has let go of this ring, and what it holds must never be heard. The output is
  // then dropped again at once (outside the lock, as closing may take a moment).
  std::unique_ptr<OutputState> previous;
  {
    std::lock_guard lock(output_mutex_);
    // stop raises the count before it takes the output lock. So either the change is seen here, or
    // the output is stored first and stop then finds and removes it.
    if (stop_generation_.load() == generation) {
      state->stream->attach(state->sink.get());
      previous = std::exchange(output_, std::move(state));
    } else {
      previous = std::move(state);
    }
  }
  return {};
}

// Widens to 64 bits before multiplying so the product cannot overflow. For example, 12000 queued
// samples at 24 kHz give 500 ms.
std::uint64_t AudioPlayer::buffered_ms() {
  std::lock_guard lock(producer_mutex_);
  if (!producer_) return 0;
  return static_cast<std::uint64_t>(producer_->occupancy()) * 1000 / sample_rate_;
}

// Ends the current ring and output in a fixed order: flush the stretch, queue a fade, raise the
// finished flag, detach the ring ends, then release the output and clear the claim. It does not
// take the play lock, so it need not wait for a whole play_chunk call.
void AudioPlayer::stop() {
  log::info("AudioPlayer::stop: starting");
  {
    std::lock_guard voice_lock(voice_mutex_);
    if (voice_) {
      // Only a running stretch holds audio; the tail of an idle one is silence that would cut
      // the end of the speech short before the fade.
      if (stretch_enabled_.load()) {
        const std::span<const float> tail = voice_->flush();
        if (!tail.empty()) {
          // The voice lock is still held here, which follows the lock order voice, then producer.
          // push_locked also updates last_sample_, so the fade below starts from the end of this
          // tail.
          std::lock_guard lock(producer_mutex_);
          push_locked(tail);
        }
      }
      voice_->reset();
    }
  }

  // Half a cosine over 10 ms, 240 samples at 24 kHz: the factor is 1 at i = 0, 0.5 at i = 120 and
  // nearly 0 at the end. Scaling by the last queued sample avoids a step, which would be heard as
  // a click.
  const std::size_t n = std::max<std::size_t>(8, sample_rate_ / 100);
  const float from = last_sample_.load(std::memory_order_relaxed);
  std::vector<float> fade(n);
  for (std::size_t i = 0; i < n; ++i) {
    fade[i] = (0.5f * std::cos(std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(n)) +
               0.5f) *
              from;
  }
  {
    std::lock_guard lock(producer_mutex_);
    if (producer_) producer_->push(fade);
  }
  // The pause is longer than the 10 ms fade and comes before the flag, so an open output keeps
  // pulling from the ring in the meantime.
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  finished_->store(true);

  // Ring ends and the output are released outside the locks: closing the output waits for the
  // server, and the ring's storage goes with its last end.
  std::optional<SampleProducer> producer;
  {
    std::lock_guard lock(producer_mutex_);
    // From here on play_chunk finds no write end and starts a new ring, so new audio cannot land
    // behind the old.
    producer.swap(producer_);
  }
  std::optional<SampleConsumer> consumer;
  {
    std::lock_guard lock(consumer_mutex_);
    consumer.swap(consumer_);
    // Must happen under the consumer lock and before the output is taken below; build_sink relies
    // on both to notice this stop.
    stop_generation_.fetch_add(1);
  }
  std::unique_ptr<OutputState> output;
  {
    std::lock_guard lock(output_mutex_);
    output = std::move(output_);
  }
  // Released explicitly, before playing_ is cleared, so that ensure_sink cannot claim a new output
  // on the strength of that flag while the old one is still held here.
  output.reset();

  playing_.store(false);
  sink_failed_.store(false);
  // Clears the smoothing and fade state so that the next speech does not begin with a trace of the
  // old signal.
  for (auto& state : smooth_) state.store(0.0f, std::memory_order_relaxed);
  last_sample_.store(0.0f, std::memory_order_relaxed);
  log::info("AudioPlayer::stop: done");
}

// Stores the value before looking for an output, so one built later picks it up in build_sink.
void AudioPlayer::set_volume(float volume) {
  const float clamped = clamp(volume, 0.0f, 1.0f);
  volume_.store(clamped);
  std::lock_guard lock(output_mutex_);
  if (output_) output_->sink->set_volume(clamped);
}

// A speed of 4.0 makes play_chunk compensate by -24 semitones, and 0.05 by about +52. Chunks
// already in the ring keep the compensation they were processed with.
void AudioPlayer::set_speed(float speed) {
  const float clamped = clamp(speed, 0.05f, 4.0f);
  speed_.store(clamped);
  log::info("AudioPlayer::set_speed -> {:.3f}", clamped);
  std::lock_guard lock(output_mutex_);
  if (output_) {
    PlaybackSink* sink = output_->sink.get();
    // The output thread reads the sink's speed while rendering, so the change runs with the
    // renderer held off. The sink pointer stays valid because the output lock is held throughout.
    output_->stream->exclusive([sink, clamped] { sink->set_speed(clamped); });
  }
}

// Equalizer and effect stages: one action under the effects lock each.
#define QUILLON_EFFECTS_GET(type, name) \
  type AudioPlayer::name() {              \
    std::lock_guard lock(effects_mutex_); \
    return effects_.name();               \
  }
// Works only where the player's method and the EffectsChain method share one name, since `name` is
// used for both.
#define QUILLON_EFFECTS_SET(type, name)   \
  void AudioPlayer::name(type value) {    \
    std::lock_guard lock(effects_mutex_); \
    effects_.name(value);                 \
  }

float AudioPlayer::eq_get_gain(std::size_t band) {
  std::lock_guard lock(effects_mutex_);
  // A band outside the range reads as 0 dB instead of indexing past the gains.
  return band < EffectsChain::kBandCount ? effects_.eq_get_all_gains()[band] : 0.0f;
}
void AudioPlayer::eq_set_gain(std::size_t band, float gain_db) {
  std::lock_guard lock(effects_mutex_);
  effects_.eq_set_gain(band, gain_db);
}
// Copies the gains under the lock, so the caller gets one consistent set that later changes do not
// touch.
std::vector<float> AudioPlayer::eq_get_all_gains() {
  std::lock_guard lock(effects_mutex_);
  const auto gains = effects_.eq_get_all_gains();
  return {gains.begin(), gains.end()};
}
QUILLON_EFFECTS_SET(std::span<const float>, eq_set_all_gains)
QUILLON_EFFECTS_GET(bool, eq_is_enabled)
QUILLON_EFFECTS_SET(bool, eq_set_enabled)
void AudioPlayer::eq_reset() {
  // Written out by hand because the chain's method has a different name, which the macros cannot
  // express.
  std::lock_guard lock(effects_mutex_);
  effects_.reset();
}

// Each of these calls takes the lock separately, so a chunk may be processed between two setters
// and hear only the first change.
QUILLON_EFFECTS_GET(bool, noise_gate_is_enabled)
QUILLON_EFFECTS_SET(bool, noise_gate_set_enabled)
QUILLON_EFFECTS_GET(float, noise_gate_threshold)
QUILLON_EFFECTS_SET(float, noise_gate_set_threshold)
QUILLON_EFFECTS_GET(float, noise_gate_attack)
QUILLON_EFFECTS_SET(float, noise_gate_set_attack)
QUILLON_EFFECTS_GET(float, noise_gate_release)
QUILLON_EFFECTS_SET(float, noise_gate_set_release)

QUILLON_EFFECTS_GET(bool, denoiser_is_enabled)
QUILLON_EFFECTS_SET(bool, denoiser_set_enabled)
QUILLON_EFFECTS_SET(float, denoiser_set_threshold)

QUILLON_EFFECTS_GET(bool, compressor_is_enabled)
QUILLON_EFFECTS_SET(bool, compressor_set_enabled)
QUILLON_EFFECTS_GET(float, compressor_threshold)
QUILLON_EFFECTS_SET(float, compressor_set_threshold)
QUILLON_EFFECTS_GET(float, compressor_ratio)
QUILLON_EFFECTS_SET(float, compressor_set_ratio)
QUILLON_EFFECTS_GET(float, compressor_attack)
QUILLON_EFFECTS_SET(float, compressor_set_attack)
QUILLON_EFFECTS_GET(float, compressor_release)
QUILLON_EFFECTS_SET(float, compressor_set_release)

QUILLON_EFFECTS_GET(bool, exciter_is_enabled)
QUILLON_EFFECTS_SET(bool, exciter_set_enabled)
QUILLON_EFFECTS_GET(float, exciter_amount)
QUILLON_EFFECTS_SET(float, exciter_set_amount)

QUILLON_EFFECTS_GET(bool, spectral_enhancer_is_enabled)
QUILLON_EFFECTS_SET(bool, spectral_enhancer_set_enabled)
QUILLON_EFFECTS_GET(float, spectral_enhancer_amount)
QUILLON_EFFECTS_SET(float, spectral_enhancer_set_amount)
QUILLON_EFFECTS_GET(float, spectral_enhancer_frequency)
QUILLON_EFFECTS_SET(float, spectral_enhancer_set_frequency)

QUILLON_EFFECTS_GET(bool, loudness_is_enabled)
QUILLON_EFFECTS_SET(bool, loudness_set_enabled)
QUILLON_EFFECTS_GET(float, loudness_target)
QUILLON_EFFECTS_SET(float, loudness_set_target)

QUILLON_EFFECTS_GET(bool, limiter_is_enabled)
QUILLON_EFFECTS_SET(bool, limiter_set_enabled)
QUILLON_EFFECTS_GET(float, limiter_threshold)
QUILLON_EFFECTS_SET(float, limiter_set_threshold)
QUILLON_EFFECTS_GET(float, limiter_release)
QUILLON_EFFECTS_SET(float, limiter_set_release)

QUILLON_EFFECTS_GET(bool, breath_controller_is_enabled)
QUILLON_EFFECTS_SET(bool, breath_controller_set_enabled)
QUILLON_EFFECTS_GET(float, breath_controller_amount)
QUILLON_EFFECTS_SET(float, breath_controller_set_amount)

#undef QUILLON_EFFECTS_GET
#undef QUILLON_EFFECTS_SET

bool AudioPlayer::get_stretch_enabled() const noexcept { return stretch_enabled_.load(); }
// Returns the user's setting, without the compensation that play_chunk adds for the speed.
float AudioPlayer::get_stretch_semitones() const noexcept { return stretch_semitones_.load(); }
float AudioPlayer::get_stretch_formant() const noexcept { return stretch_formant_.load(); }
float AudioPlayer::get_stretch_tonality() const noexcept { return stretch_tonality_.load(); }

// Each setter stores first, so the next block of the play path sees the value even while this
// call still waits for the voice lock.
void AudioPlayer::set_stretch_enabled(bool enabled) {
  // This stored flag decides whether play_chunk runs the stretch at all, and whether stop flushes
  // its tail.
  stretch_enabled_.store(enabled);
  std::lock_guard lock(voice_mutex_);
  if (voice_) voice_->set_enabled(enabled);
}
void AudioPlayer::set_stretch_semitones(float semitones) {
  const float clamped = clamp(semitones, -24.0f, 24.0f);
  stretch_semitones_.store(clamped);
  std::lock_guard lock(voice_mutex_);
  // This value lacks the speed compensation; play_chunk sets the compensated sum again under the
  // same lock before it processes a block.
  if (voice_) voice_->set_semitones(clamped);
}
void AudioPlayer::set_stretch_formant(float semitones) {
  const float clamped = clamp(semitones, -12.0f, 12.0f);
  stretch_formant_.store(clamped);
  std::lock_guard lock(voice_mutex_);
  if (voice_) voice_->set_formant(clamped);
}
void AudioPlayer::set_stretch_tonality(float tonality) {
  const float clamped = clamp(tonality, 0.0f, 1.0f);
  stretch_tonality_.store(clamped);
  std::lock_guard lock(voice_mutex_);
  // The voice lock makes this wait for a block in progress, so the stretch never changes in the
  // middle of one.
  if (voice_) voice_->set_tonality(clamped);
}

}  // namespace quillon
