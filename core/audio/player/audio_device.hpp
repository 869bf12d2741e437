// The audio device layer under AudioPlayer: the default output device, its configurations and
// output streams. PulseAudio serves it in the application (pulse_output.hpp); tests use the fake
// in tests/support/fake_audio_device.hpp.
//
// A stream does not know about samples sources: once opened it calls its OutputRenderer on the
// layer's output thread for every block it needs, and renders silence while none is attached.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/util/result.hpp"

namespace quillon {

enum class SampleFormat { I16, U16, F32, Other };

[[nodiscard]] std::string_view sample_format_name(SampleFormat format) noexcept;

// One output configuration: interleaved frames of `channels` values at `sample_rate`.
struct OutputConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::F32;
  friend bool operator==(const OutputConfig&, const OutputConfig&) = default;
};

// A range of supported configurations: any rate in [min_rate, max_rate].
struct OutputConfigRange {
  std::uint16_t channels = 0;
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;
  SampleFormat format = SampleFormat::F32;

  [[nodiscard]] bool contains(std::uint32_t rate) const noexcept {
    return min_rate <= rate && rate <= max_rate;
  }
  [[nodiscard]] OutputConfig at(std::uint32_t rate) const noexcept {
    return OutputConfig{channels, rate, format};
  }
};

// Fills output blocks. Runs on the device layer's output thread, one call at a time.
class OutputRenderer {
 public:
  virtual ~OutputRenderer() = default;
  // `out` holds whole interleaved frames of the stream's channel count, as 32-bit floats in
  // [-1, 1]; the renderer writes every value. Audio thread: no lock, no allocation, no I/O.
  virtual void render(std::span<float> out, std::uint16_t channels) noexcept = 0;
};

// An open output stream. Created paused; destroying it closes it.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  [[nodiscard]] virtual const OutputConfig& config() const noexcept = 0;
  // Attaches `renderer` (nullptr: silence). On return the previous renderer is no longer called
  // and will not be again, so its owner may destroy it. Control threads only.
  virtual void attach(OutputRenderer* renderer) = 0;
  // Runs `action` while the renderer cannot run (used to retune a renderer's state that the
  // output thread reads). Control threads only; `action` must not block.
  virtual void exclusive(const std::function<void()>& action) = 0;
  // Starts playing (the renderer is called from now on).
  virtual Status play() = 0;
};

// One output device.
class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  [[nodiscard]] virtual Result<OutputConfig> default_output_config() = 0;
  // In the layer's order.
  [[nodiscard]] virtual Result<std::vector<OutputConfigRange>> supported_output_configs() = 0;
  [[nodiscard]] virtual Result<std::unique_ptr<OutputStream>> open_output_stream(
      const OutputConfig& config) = 0;
};

// Entry point of the layer.
class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // The default output device, or nullptr when there is none (no server counts as none).
  [[nodiscard]] virtual std::unique_ptr<AudioDevice> default_output_device() = 0;
};

}  // namespace quillon
