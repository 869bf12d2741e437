// A scripted audio device layer for AudioPlayer tests: what the default device reports, which
// rates fail to open, and every stream opened. Tests drive the output thread themselves by
// calling render() on the open stream. Link quillon::player.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/audio/player/audio_device.hpp"

namespace quillon::test {

class FakeOutputStream;

// Shared by the fake host, its devices and streams; configure it before creating a player.
struct FakeAudioBackend {
  bool has_device = true;
  Result<OutputConfig> default_config = OutputConfig{2, 48000, SampleFormat::F32};
  Result<std::vector<OutputConfigRange>> ranges =
      std::vector<OutputConfigRange>{{2, 8000, 192000, SampleFormat::F32}};
  std::map<std::uint32_t, std::string> rejected_rates;  // rate → open error text
  // Runs inside every stream's play(), on the caller's thread (lets a test act at that point).
  std::function<void()> on_play;

  // Recorded by the fake.
  std::vector<OutputConfig> open_attempts;
  int range_queries = 0;
  std::vector<FakeOutputStream*> open_streams;  // oldest first

  std::mutex mutex;  // stands for the server's loop lock: render() and exclusive() take it

  [[nodiscard]] FakeOutputStream* newest_stream() {
    std::lock_guard lock(mutex);
    return open_streams.empty() ? nullptr : open_streams.back();
  }
  // The output thread's call for whichever stream is open now (streams may close meanwhile).
  // False when none is open.
  bool render_newest(std::span<float> out);
};

class FakeOutputStream final : public OutputStream {
 public:
  FakeOutputStream(std::shared_ptr<FakeAudioBackend> backend, const OutputConfig& config)
      : backend_(std::move(backend)), config_(config) {
    std::lock_guard lock(backend_->mutex);
    backend_->open_streams.push_back(this);
  }
  ~FakeOutputStream() override {
    std::lock_guard lock(backend_->mutex);
    auto& streams = backend_->open_streams;
    streams.erase(std::remove(streams.begin(), streams.end(), this), streams.end());
  }

  [[nodiscard]] const OutputConfig& config() const noexcept override { return config_; }
  void attach(OutputRenderer* renderer) override {
    std::lock_guard lock(backend_->mutex);
    renderer_ = renderer;
  }
  void exclusive(const std::function<void()>& action) override {
    std::lock_guard lock(backend_->mutex);
    action();
  }
  Status play() override {
    playing_ = true;
    if (backend_->on_play) backend_->on_play();
    return {};
  }
  [[nodiscard]] bool playing() const { return playing_; }

  // The output thread's call: fills `out` (whole frames) the way the device would. Allocates
  // nothing itself.
  void render(std::span<float> out) {
    std::lock_guard lock(backend_->mutex);
    render_locked(out);
  }
  void render_locked(std::span<float> out) {
    if (playing_ && renderer_ != nullptr) {
      renderer_->render(out, config_.channels);
    } else {
      std::fill(out.begin(), out.end(), 0.0f);
    }
  }
  [[nodiscard]] std::vector<float> render_frames(std::size_t frames) {
    std::vector<float> out(frames * config_.channels);
    render(out);
    return out;
  }

 private:
  std::shared_ptr<FakeAudioBackend> backend_;
  OutputConfig config_;
  OutputRenderer* renderer_ = nullptr;
  std::atomic<bool> playing_{false};
};

inline bool FakeAudioBackend::render_newest(std::span<float> out) {
  std::lock_guard lock(mutex);
  if (open_streams.empty()) return false;
  open_streams.back()->render_locked(out);
  return true;
}

class FakeAudioDevice final : public AudioDevice {
 public:
  explicit FakeAudioDevice(std::shared_ptr<FakeAudioBackend> backend) : backend_(std::move(backend)) {}
  Result<OutputConfig> default_output_config() override { return backend_->default_config; }
  Result<std::vector<OutputConfigRange>> supported_output_configs() override {
    ++backend_->range_queries;
    return backend_->ranges;
  }
  Result<std::unique_ptr<OutputStream>> open_output_stream(const OutputConfig& config) override {
    backend_->open_attempts.push_back(config);
    if (auto it = backend_->rejected_rates.find(config.sample_rate); it != backend_->rejected_rates.end()) {
      return Error{it->second};
    }
    return std::unique_ptr<OutputStream>(std::make_unique<FakeOutputStream>(backend_, config));
  }

 private:
  std::shared_ptr<FakeAudioBackend> backend_;
};

class FakeAudioHost final : public AudioHost {
 public:
  explicit FakeAudioHost(std::shared_ptr<FakeAudioBackend> backend) : backend_(std::move(backend)) {}
  std::unique_ptr<AudioDevice> default_output_device() override {
    if (!backend_->has_device) return nullptr;
    return std::make_unique<FakeAudioDevice>(backend_);
  }

 private:
  std::shared_ptr<FakeAudioBackend> backend_;
};

inline std::shared_ptr<AudioHost> make_fake_host(const std::shared_ptr<FakeAudioBackend>& backend) {
  return std::make_shared<FakeAudioHost>(backend);
}

}  // namespace quillon::test
