// A fake AudioSource for consumers' tests: delivers a fixed list of outcomes, then the end.
// Like a capture source it has a stop flag: once raised, every pull delivers the end.
#pragma once

#include "core/audio/audio_source.hpp"

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>

namespace quillon {

class ScriptedAudioSource final : public AudioSource {
 public:
  explicit ScriptedAudioSource(std::deque<Chunk> script) : script_(std::move(script)) {}

  boost::asio::awaitable<Chunk> next_chunk() override {
    ++pulls_;
    if (stop_->load() || script_.empty()) co_return Chunk::end();
    Chunk next = std::move(script_.front());
    script_.pop_front();
    co_return next;
  }
  [[nodiscard]] std::uint32_t sample_rate() const override { return 16000; }
  [[nodiscard]] std::uint16_t channels() const override { return 1; }

  [[nodiscard]] std::shared_ptr<std::atomic<bool>> stop_flag() const { return stop_; }
  [[nodiscard]] std::size_t pulls() const { return pulls_; }

 private:
  std::deque<Chunk> script_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::size_t pulls_ = 0;
};

}  // namespace quillon
