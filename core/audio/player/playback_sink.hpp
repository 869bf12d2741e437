// PlaybackSink: the renderer that an output stream drains. It pulls its StreamingSource (frames of
// the source's channel count at source rate × speed), converts them to the stream's rate with a
// Speex resampler, maps the channels to the stream's and applies the volume.
//
// Speed changes pitch and tempo together (no time stretching): at speed s the source's frames
// are consumed s times as fast as their nominal rate. After the source ends the sink renders
// silence; the source stays owned by the sink until the sink is destroyed (off the audio thread).
//
// Thread contract: created, configured and destroyed on control threads. render() runs on the
// output thread: no lock, no allocation, no I/O (buffers are sized at creation). set_volume()
// may be called from any thread at any time (an atomic, ramped over the next block).
// set_speed() retunes the resampler: call it before the sink is attached to a stream, or inside
// OutputStream::exclusive once it is.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/audio/player/audio_device.hpp"
#include "core/audio/ring/streaming_source.hpp"
#include "core/util/result.hpp"

struct SpeexResamplerState_;

namespace quillon {

class PlaybackSink final : public OutputRenderer {
 public:
  // A sink for a stream of `stream` format that will play a source of `source_rate` Hz and
  // `source_channels` channels. Starts paused, at volume 1 and speed 1.
  static Result<std::unique_ptr<PlaybackSink>> create(const OutputConfig& stream,
                                                      std::uint32_t source_rate,
                                                      std::uint16_t source_channels);
  ~PlaybackSink() override;
  PlaybackSink(const PlaybackSink&) = delete;
  PlaybackSink& operator=(const PlaybackSink&) = delete;

  // Linear gain applied to every value played.
  void set_volume(float volume) noexcept;
  [[nodiscard]] float volume() const noexcept { return volume_.load(std::memory_order_relaxed); }

  // The source is played at speed × its rate. A value that is not a positive finite number
  // counts as 1.0. See the thread contract above.
  void set_speed(float speed);

  // The one source this sink plays; call before attaching the sink to a stream. A source whose
  // rate or channel count differ from those given at creation is refused.
  Status append(std::unique_ptr<StreamingSource> source);

  // Lets the sink play, starting at the volume set last; until then it renders silence without
  // pulling. Call before the sink is attached to a stream.
  void play() noexcept {
    applied_volume_ = volume_.load(std::memory_order_relaxed);
    playing_.store(true, std::memory_order_release);
  }

  // True once the source has ended (its last value has been pulled).
  [[nodiscard]] bool source_ended() const noexcept { return ended_.load(std::memory_order_acquire); }

  void render(std::span<float> out, std::uint16_t channels) noexcept override;

 private:
  static constexpr std::uint32_t kBlockFrames = 1024;

  PlaybackSink(SpeexResamplerState_* resampler, std::uint32_t output_rate,
               std::uint32_t source_rate, std::uint16_t source_channels);
  void refill(std::size_t output_frames_wanted) noexcept;

  SpeexResamplerState_* resampler_;
  std::uint32_t output_rate_;
  std::uint32_t source_rate_;
  std::uint16_t source_channels_;
  double ratio_ = 1.0;  // source frames consumed per output frame; read by render()

  std::unique_ptr<StreamingSource> source_;
  std::vector<float> input_;    // kBlockFrames source frames
  std::vector<float> resampled_;  // kBlockFrames frames at the output rate, source channels
  std::size_t input_pos_ = 0;     // frames of input_ already consumed
  std::size_t input_frames_ = 0;  // frames held in input_

  std::atomic<float> volume_{1.0f};
  float applied_volume_ = 1.0f;  // output thread only
  std::atomic<bool> playing_{false};
  std::atomic<bool> ended_{false};
};

}  // namespace quillon
