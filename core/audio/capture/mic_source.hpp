// RealMicrophoneSource: a microphone as an AudioSource, delivering 16000 Hz mono 16-bit PCM.
//
// A PulseAudio record stream on the chosen source (its own rate, channel count and float32 or
// s16 samples) calls on_input_f32 / on_input_i16 on the PulseAudio main-loop thread; each block is
// mixed down to mono, converted to 16 bits, resampled to 16000 Hz and appended to the buffer, and
// the block's level is stored in the shared input level. next_chunk (owner's thread) hands the
// buffer out in chunks of at most 320 bytes (10 ms). The buffer keeps the newest 160000 bytes
// (5 s) at most, so a source nobody reads costs bounded memory.
//
// Locks: the converter's lock (callback only) is released before the buffer's lock is taken.
#pragma once

#include "core/audio/audio_source.hpp"
#include "core/audio/capture/capture_level.hpp"
#include "core/audio/capture/resampler.hpp"
#include "core/util/result.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillon {

// One microphone for the page; id and name both hold the device's name (its description).
// JSON: {"id", "name"} in this order.
struct MicDevice {
  std::string id;
  std::string name;

  friend bool operator==(const MicDevice&, const MicDevice&) = default;
};

[[nodiscard]] nlohmann::ordered_json to_json(const MicDevice& device);

// A running device stream; releasing it stops capture and no callback runs afterwards.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
};

class RealMicrophoneSource final : public AudioSource {
 public:
  // The most bytes the buffer keeps; older bytes are dropped when a block would exceed it.
  static constexpr std::size_t kMaxBuffered = 160000;
  static constexpr std::size_t kMaxChunk = 320;

  // Opens the input device named `device_name` (compared byte for byte with the devices'
  // descriptions), or the server's default source without a name, and starts capturing. Monitor
  // sources are never opened: they would feed our own output back. Every failure is an audio
  // error (wrap it as EngineErrorKind::audio): "Device '<name>' not found", "No input device",
  // "Unsupported sample format: <fmt>", "Build stream: <reason>" or the server's text.
  [[nodiscard]] static Result<std::unique_ptr<RealMicrophoneSource>> start(
      const std::optional<std::string>& device_name, SharedLevel input_level);
  [[nodiscard]] static Result<std::unique_ptr<RealMicrophoneSource>> start_default(
      SharedLevel input_level) {
    return start(std::nullopt, std::move(input_level));
  }

  // A source without a device stream for a device at `device_rate` Hz with `device_channels`
  // channels: blocks arrive through on_input_f32 / on_input_i16 only (tests, other feeds).
  RealMicrophoneSource(std::uint32_t device_rate, std::uint16_t device_channels,
                       SharedLevel input_level);
  ~RealMicrophoneSource() override;
  RealMicrophoneSource(const RealMicrophoneSource&) = delete;
  RealMicrophoneSource& operator=(const RealMicrophoneSource&) = delete;

  // Data callbacks: one block of interleaved samples of all device channels. Run on the device's
  // callback thread (one at a time); they lock, and allocate only while the buffer grows.
  void on_input_f32(std::span<const float> block);
  void on_input_i16(std::span<const std::int16_t> block);

  boost::asio::awaitable<Chunk> next_chunk() override;
  [[nodiscard]] std::uint32_t sample_rate() const override { return 16000; }
  [[nodiscard]] std::uint16_t channels() const override { return 1; }

  // The stop flag: raising it (from any thread) makes every later pull deliver the end.
  [[nodiscard]] const std::shared_ptr<std::atomic<bool>>& stop_flag() const { return stop_; }

 private:
  void deliver(std::span<const std::int16_t> mono, const char* tag);
  void attach(std::unique_ptr<CaptureStream> stream) { stream_ = std::move(stream); }

  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  SharedLevel input_level_;
  std::uint16_t device_channels_;

  std::mutex converter_mutex_;
  std::unique_ptr<Resampler> converter_;  // none for a device rate of 0
  std::vector<float> mono_f32_;           // callback scratch, reused
  std::vector<std::int16_t> mono_;        // callback scratch, reused
  std::vector<std::uint8_t> mono_bytes_;  // callback scratch, reused

  std::mutex buffer_mutex_;
  std::vector<std::uint8_t> buffer_;

  // Last member: released first, so no callback runs into a half-destroyed source.
  std::unique_ptr<CaptureStream> stream_;
};

// The microphones: every PulseAudio source that is not a monitor, in the server's order, by
// description. Empty when the server can't be reached; never fails.
[[nodiscard]] std::vector<MicDevice> list_input_devices();

}  // namespace quillon
